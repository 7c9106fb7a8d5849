#!/bin/bash
# Runs the examples of the README and of doc/names.md as they are shown:
# each indented line that runs Wendrake (as "Wendrake ...", "$ Wendrake
# ...", or at the end of a pipe), on a folder of the saves and documents
# they name, made afresh for each. Each must end with status 0; a line shown
# after a "$" prompt must print what the lines below it show. Then the
# locked pipe of doc/save-path.md, run 20 at a time, must keep all 20 of its
# edits. Needs jq, as the examples do.
set -u
program=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$program" "$work/bin/Wendrake"
export PATH="$work/bin:$PATH"
failures=0

# The table names.md shows, as its one JSON block.
table=$(awk '/^```json$/ { on = 1; next } /^```$/ { on = 0 } on' \
  "$source/doc/names.md")

# A save with the values the examples show (an old name, 11 for x, 112
# gold, no item 3), its backup and its document, a document that moves and enriches the
# hero, the table, and two saves before and after one event.
fixtures() {
  rm -rf "$work/f"
  mkdir "$work/f"
  cd "$work/f" || exit 1
  Wendrake -o Osl0.sav -name Old -x 11 -y 40 -map 2 -hp 50 -gold 112
  cp Osl0.sav Osl0.sav~
  Wendrake -o Osl0.sav -json >old.json
  printf '{"posX": 5, "playerStats": {"GOLD": 5000}}\n' >hero.json
  printf '%s\n' "$table" >names.json
  Wendrake -o before.sav -event 56
  Wendrake -o after.sav -event 57 -item 14 1 -chest 4 1
}

# The examples of a document: "EXPECT<TAB>command", with the lines it must
# print after it, each as "OUT<TAB>line", for a "$" example.
examples() {
  awk '
    /^    \$ Wendrake / { print "EXPECT\t" substr($0, 7); out = 1; next }
    out && /^    / { print "OUT\t" substr($0, 5); next }
    { out = 0 }
    /^    (Wendrake |.*\| *Wendrake )/ &&
      !/Wendrake\.exe|FILE|\[-option/ { print "RUN\t" substr($0, 5) }
  ' "$1"
}

check() {
  local command=$1 expected=$2 shown=$3
  [ -z "$command" ] && return
  fixtures
  local printed status
  printed=$(sh -c "$command" 2>&1)
  status=$?
  if [ $status -ne 0 ]; then
    printf 'FAILED (status %d): %s\n%s\n' "$status" "$command" "$printed"
    failures=$((failures + 1))
  elif [ "$shown" = yes ] && [ "$printed" != "$expected" ]; then
    printf 'FAILED: %s\nprinted:\n%s\nshown:\n%s\n' "$command" "$printed" \
      "$expected"
    failures=$((failures + 1))
  else
    printf 'ok     %s\n' "$command"
  fi
}

for document in README.md doc/names.md; do
  command="" expected="" shown=no
  while IFS=$'\t' read -r kind text; do
    case $kind in
    OUT) expected="${expected:+$expected$'\n'}$text" ;;
    *)
      check "$command" "$expected" "$shown"
      command=$text expected="" shown=no
      [ "$kind" = EXPECT ] && shown=yes
      ;;
    esac
  done < <(examples "$source/$document")
  check "$command" "$expected" "$shown"
done

# The messages names.md shows for its table, each with the one change to
# the table that its text names, in the order it shows them; and the one it
# shows an old script.
changes=(
  's/"14": "Potion"/"45": "Potion"/'
  's/"15": "Hi-Potion"/"14": "Hi-Potion"/'
  's/"Village"/"Dorf\xe9"/'
  's/"Village"/"-Village"/'
)
k=0
while IFS= read -r message; do
  fixtures
  if [ $k -lt ${#changes[@]} ]; then
    sed -i "${changes[$k]}" names.json
    printed=$(Wendrake -names names.json -list 2>&1 >/dev/null)
  else
    printed=$(Wendrake -o Osl0.sav -names Hero 2>&1)
  fi
  if [ "$printed" = "$message" ]; then
    echo "ok     $message"
  else
    printf 'FAILED: names.md shows\n%s\nprinted:\n%s\n' "$message" "$printed"
    failures=$((failures + 1))
  fi
  k=$((k + 1))
done < <(sed -n 's/^    \(Wendrake: .*names.*\)$/\1/p' "$source/doc/names.md")
if [ $k -ne $((${#changes[@]} + 1)) ]; then
  echo "FAILED: names.md shows $k messages, of $((${#changes[@]} + 1))"
  failures=$((failures + 1))
fi

# The pipe of two runs, locked as doc/save-path.md shows it, 20 at a time:
# every edit is kept.
locked=$(sed -n 's/^ *\(flock a\.sav\.lock .*\)$/\1/p' "$source/doc/save-path.md")
if [ -z "$locked" ]; then
  echo "FAILED: doc/save-path.md shows no locked pipe"
  failures=$((failures + 1))
else
  fixtures
  Wendrake -o a.sav -gold 0
  for k in $(seq 20); do sh -c "$locked" & done
  wait
  gold=$(Wendrake -o a.sav -json | jq .playerStats.GOLD)
  if [ "$gold" = 20 ]; then
    echo "ok     20 locked pipes at once: GOLD 20"
  else
    echo "FAILED: 20 locked pipes at once left GOLD $gold"
    failures=$((failures + 1))
  fi
fi

[ $failures -eq 0 ]
