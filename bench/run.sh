#!/usr/bin/env bash
# Times Wendrake's run of ten edits and a listing against bench/baseline.c,
# which does the same durable I/O and nothing else, and measures Wendrake's
# peak memory. Not part of the tests: the figures depend on the disk.
#
#   bash bench/run.sh [runs]     (default 41 runs of each)
#
# The saves are written in a folder under the working folder, so the disk
# measured is the one you run it on; run it from a real disk, not a tmpfs.
set -euo pipefail
runs=${1:-41}
top=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$top/build-bench" --parallel >/dev/null
cc -O2 -o "$top/build-bench/baseline" "$top/bench/baseline.c"
wendrake="$top/build-bench/Wendrake"
baseline="$top/build-bench/baseline"

work=$(mktemp -d "$PWD/bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

edits=(-o a.sav -x 1 -y 2 -map 3 -hp 4 -maxhp 5 -mp 6 -maxmp 7 -str 8
  -gold 9 -time 10 -list)

# Nanoseconds that one run of the command takes.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

: >wendrake.times
: >baseline.times
for ((k = 0; k < runs; ++k)); do
  elapsed "$wendrake" "${edits[@]}" >>wendrake.times
  elapsed "$baseline" a.sav >>baseline.times
done
w=$(median <wendrake.times)
b=$(median <baseline.times)
echo "runs of each:           $runs"
echo "Wendrake, median:       $((w / 1000)) us"
echo "baseline, median:       $((b / 1000)) us"
awk -v w="$w" -v b="$b" 'BEGIN { printf "ratio:                  %.2f (goal: at most 1.2)\n", w / b }'

if [ -x /usr/bin/time ]; then
  peak=$(/usr/bin/time -f %M "$wendrake" "${edits[@]}" 2>&1 >/dev/null)
  awk -v k="$peak" 'BEGIN { printf "Wendrake, peak memory:  %d KiB = %.2f MiB (goal: under 4 MiB)\n", k, k / 1024 }'
else
  echo "Wendrake, peak memory:  not measured (GNU time is not installed)"
fi
