#!/usr/bin/env bash
# Measures Wendrake's runs side by side with their baselines, in one run:
#
#   -o a.sav, 10 edits, -list        against C: read, one durable replace, print
#   -o a.sav -list                   against C: read, print a 20-line report
#   -o a.sav, 10,000 edits, -list    against C: one durable replace, given
#                                    the same 20,003 arguments
#
# and prints the ratio of their medians and the peak memory of each run.
# Not part of the tests: the figures depend on the machine and the disk.
#
#   bash bench/run.sh [runs]     (default 41 runs of each)
#
# The saves are written in a folder under the working folder, so the disk
# measured is the one you run it on; run it from a real disk, not a tmpfs.
set -euo pipefail
runs=${1:-41}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
cc -O2 -o "$build/baseline" "$top/bench/baseline.c"
cc -O2 -o "$build/measure" "$top/bench/measure.c"
wendrake=$build/Wendrake
baseline=$build/baseline

work=$(mktemp -d "$PWD/bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$wendrake" -o a.sav -name Bench -hp 50 -gold 9 -time 3600

ten=(-o a.sav -x 1 -y 2 -map 3 -hp 4 -maxhp 5 -mp 6 -maxmp 7 -str 8 -gold 9
  -time 10 -list)
many=(-o a.sav)
for ((k = 0; k < 10000; ++k)); do many+=(-hp "$k"); done
many+=(-list)

# The runs, as name, command, and the name of the run it is measured against.
names=(ten replace list read many manyReplace)
declare -A command against
command[ten]="$wendrake ${ten[*]}"
command[replace]="$baseline replace a.sav"
command[list]="$wendrake -o a.sav -list"
command[read]="$baseline list a.sav"
command[many]="$wendrake ${many[*]}"
command[manyReplace]="$baseline replace a.sav ${many[*]}"
against=([ten]=replace [list]=read [many]=manyReplace)

# Each round runs every command once, so that the machine's ups and downs
# fall on all of them alike.
for name in "${names[@]}"; do : >"$name.times"; done
for ((k = 0; k < runs; ++k)); do
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086
    "$build/measure" ${command[$name]} >>"$name.times"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
time_of() { cut -d' ' -f1 <"$1.times" | median; }
peak_of() { cut -d' ' -f2 <"$1.times" | sort -n | tail -n 1; }

printf '%s runs of each, in %s\n\n' "$runs" "$work"
printf '%-34s %10s %10s %7s %6s %12s\n' run median against ratio goal "peak memory"
row() {
  local name=$1 title=$2 goal=$3 other=${against[$1]}
  local w b
  w=$(time_of "$name")
  b=$(time_of "$other")
  awk -v t="$title" -v w="$w" -v b="$b" -v g="$goal" -v p="$(peak_of "$name")" \
    'BEGIN { printf "%-34s %8.2fms %8.2fms %7.2f %6s %8d KiB\n", t, w / 1e6, b / 1e6, w / b, g, p }'
}
row ten "-o a.sav, 10 edits, -list" 1.3
row list "-o a.sav -list" 1.2
row many "-o a.sav, 10,000 edits, -list" 1.3
printf '\nbaselines: C one replace %d KiB, C report %d KiB; goal for every run: under 4096 KiB\n' \
  "$(peak_of replace)" "$(peak_of read)"

# Where valgrind is installed, the instructions each run takes, which the
# machine's noise does not move, beside its baseline's.
if command -v valgrind >/dev/null; then
  counted() {
    # shellcheck disable=SC2086
    valgrind --tool=callgrind --callgrind-out-file=/dev/null ${command[$1]} \
      2>&1 >/dev/null | sed -n 's/.*Collected : //p'
  }
  printf '\n%-34s %14s %14s %7s\n' run instructions against ratio
  for name in ten list many; do
    w=$(counted "$name") b=$(counted "${against[$name]}")
    awk -v n="$name" -v w="$w" -v b="$b" \
      'BEGIN { printf "%-34s %14d %14d %7.2f\n", n, w, b, w / b }'
  done
fi
