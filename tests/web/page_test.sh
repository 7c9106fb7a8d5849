#!/bin/sh
# Runs the page's tests in the browsers, or skips them (77) where what they
# need is not installed (./tools/install-deps --web installs it).
#
#   sh page_test.sh PAGE PROGRAM
set -eu
here=$(dirname "$0")
for tool in node /usr/bin/chromium /usr/bin/firefox-esr; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: the page was not tested in the browsers"
    exit 77
  fi
done
if [ ! -d "$here/node_modules/puppeteer-core" ] || [ ! -d "$here/node_modules/axe-core" ]; then
  echo "the page tests' npm packages are not installed (npm ci --prefix tests/web)"
  exit 77
fi
exec node "$here/page_test.mjs" "$1" "$2"
