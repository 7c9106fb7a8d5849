#!/bin/sh
# What the Windows zip holds: the program, the page, the text for Windows
# players with Windows's line ends, and every file that the README and the
# documents it links to link to in turn.
#
#   sh zip_test.sh ZIP
set -eu
zip=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && unzip -q "$zip")
top=$(ls "$work")
cd "$work/$top"
status=0
for file in Wendrake.exe Wendrake.html Wendrake.txt README.md LICENSE; do
  [ -f "$file" ] || { echo "the zip lacks $file"; status=1; }
done
if [ -f Wendrake.txt ] && grep -q "$(printf '[^\r]$')" Wendrake.txt; then
  echo "Wendrake.txt has lines that do not end in CR LF"
  status=1
fi
# Every link to a file of the sources, from each Markdown file shipped.
for doc in $(find . -name '*.md'); do
  folder=$(dirname "$doc")
  for target in $(grep -o '](\([^):#]*\)[)#]' "$doc" | sed 's/^](//; s/[)#]$//'); do
    case $target in
    http*) continue ;;
    esac
    [ -e "$folder/$target" ] || {
      echo "$doc links to $target, which the zip lacks"
      status=1
    }
  done
done
exit $status
