#!/bin/sh
# Installs a build into a scratch prefix and checks what lands there: the
# program, and a manual page that renders cleanly and names every option.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
page="$prefix/share/man/man1/Wendrake.1.gz"
test -x "$prefix/bin/Wendrake"
test -f "$page"
test -f "$prefix/share/bash-completion/completions/Wendrake"
"$prefix/bin/Wendrake" | head -n 1 | grep -qx "Wendrake: Ostrelune save file editor"
# The lower-case name is the same program, with the same page and completion.
for pair in bin/wendrake:Wendrake share/man/man1/wendrake.1.gz:Wendrake.1.gz \
  share/bash-completion/completions/wendrake:Wendrake; do
  link=$prefix/${pair%%:*}
  [ "$(readlink "$link")" = "${pair#*:}" ] ||
    { echo "$link is no link to ${pair#*:}"; exit 1; }
done
"$prefix/bin/wendrake" --version | head -n 1 | grep -q "^Wendrake "

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
status=0
for option in o list x y map hp maxhp mp maxmp name str gold agi def vit int \
  dex exp expr lvl event time item chest schest equip json import backup; do
  if ! printf '%s\n' "$rendered" | grep -q -- "^       -$option\( \|$\)"; then
    echo "the manual page does not document -$option"
    status=1
  fi
done
for section in SYNOPSIS OPTIONS NUMBERS FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES; do
  printf '%s\n' "$rendered" | grep -qx "$section" ||
    { echo "the manual page has no $section"; status=1; }
done
exit $status
