#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process figures for lister, side by side in one run:
#  1. a beacon run (499 records, 30-line beacon text) against cat of the same two files;
#  2. a 5 GiB sparse header file against a 64 KB one;
#  3. system calls of a normal and a beacon run;
#  4. a beacon run against bench/floor.c, a static C program that makes the
#     same system calls and does no other work, with perf stat of both;
#  5. the in-process benchmark program.
# Usage: bench/run.sh [rounds, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-30}
scripts/deps.sh hyperfine strace
cmake -S . -B build -DLISTER_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)" --target lister lister_bench floor make_example_header >/dev/null
root=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

make_box() {  # make_box DIR RECORDS
  mkdir -p "$1/system" "$1/work"
  ln -s "$root/build/lister" "$1/lister"
  "$root/build/make_example_header" "$1/system/kolmard.dms" "$2"
  {
    printf 'PI8AMS mailbox Amsterdam\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor: niemand.\r\n'
    for i in $(seq 4 30); do printf 'Regel %d van de bakentekst, met wat uitleg erbij.\r\n' "$i"; done
  } >"$1/system/beacon.txt"
}
make_box "$scratch/box" 499
make_box "$scratch/small" 499
make_box "$scratch/big" 0
truncate -s $((5 << 30)) "$scratch/big/system/kolmard.dms"
cat "$scratch/small/system/kolmard.dms" >>"$scratch/big/system/kolmard.dms"

# median of the "median" column of a hyperfine CSV, per command in order
medians() { awk -F, 'NR > 1 { print $4 }' "$1"; }
median_of() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs two commands in alternating order, `rounds` times; prints the median
# over rounds of (median time of A) / (median time of B), and both medians.
compare() {  # compare DIR A B
  local dir=$1 a=$2 b=$3 ratios="" times_a="" times_b=""
  for round in $(seq "$rounds"); do
    if ((round % 2)); then
      (cd "$dir" && hyperfine -N -w 5 -r 20 --export-csv "$scratch/r.csv" "$a" "$b" >/dev/null 2>&1)
      read -r ta tb < <(medians "$scratch/r.csv" | paste -sd' ')
    else
      (cd "$dir" && hyperfine -N -w 5 -r 20 --export-csv "$scratch/r.csv" "$b" "$a" >/dev/null 2>&1)
      read -r tb ta < <(medians "$scratch/r.csv" | paste -sd' ')
    fi
    ratios+="$(awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }')"$'\n'
    times_a+="$ta"$'\n'
    times_b+="$tb"$'\n'
  done
  printf '%s %s %s\n' "$(printf '%s' "$ratios" | median_of)" \
    "$(printf '%s' "$times_a" | median_of)" "$(printf '%s' "$times_b" | median_of)"
}

echo "== 1. beacon run against cat ($rounds alternating rounds of 20 runs each)"
(cd "$scratch/box/work" && ../lister /B)  # the first run writes; the rest find their files current
read -r ratio tl tc < <(compare "$scratch/box/work" "../lister /B" \
  "cat ../system/kolmard.dms ../system/beacon.txt")
awk -v r="$ratio" -v l="$tl" -v c="$tc" 'BEGIN {
  printf "lister /B: %.3f ms   cat: %.3f ms   median ratio: %.3f (target <= 1.0)\n", l * 1000, c * 1000, r }'

echo "== 2. 5 GiB sparse header against a 64 KB one"
(cd "$scratch/big/work" && ../lister) && (cd "$scratch/small/work" && ../lister)
read -r ratio tb ts < <(compare "$scratch" "big/lister" "small/lister")
awk -v r="$ratio" -v b="$tb" -v s="$ts" 'BEGIN {
  printf "5 GiB: %.3f ms   64 KB: %.3f ms   median ratio: %.3f (target <= 1.1)\n", b * 1000, s * 1000, r }'

echo "== 3. system calls (strace -c)"
file_io='openat|read|pread64|write|close|newfstatat|fstat|getdents64|rename|linkat|unlink|fchmod|fchown|flock'
for mode in "" "/B"; do
  (cd "$scratch/box/work" && strace -f -c -o "$scratch/strace.txt" ../lister $mode)
  total=$(awk '$NF == "total" { print $4 }' "$scratch/strace.txt")
  files=$(awk -v io="^($file_io)\$" '$NF ~ io { n += $4 } END { print n + 0 }' "$scratch/strace.txt")
  printf '%-8s %3d system calls, %3d of them file I/O\n' "${mode:-normal}" "$total" "$files"
done
for records in 12 499; do
  make_box "$scratch/n$records" "$records"
  (cd "$scratch/n$records/work" && ../lister /B && strace -f -c -o "$scratch/s.txt" ../lister /B)
  printf 'beacon run with %3d records: %s system calls\n' "$records" \
    "$(awk '$NF == "total" { print $4 }' "$scratch/s.txt")"
done

echo "== 4. beacon run against the floor program (the same system calls, no other work)"
floor=$root/build/bench/floor
read -r ratio tl tf < <(compare "$scratch/box/work" "../lister /B" "$floor")
awk -v r="$ratio" -v l="$tl" -v f="$tf" 'BEGIN {
  printf "lister /B: %.3f ms   floor: %.3f ms   median ratio: %.3f (aim <= 1.2)\n", l * 1000, f * 1000, r }'
if command -v perf >/dev/null 2>&1; then
  for cmd in "../lister /B" "$floor"; do
    (cd "$scratch/box/work" && perf stat -r 300 -e task-clock,page-faults $cmd 2>&1 >/dev/null |
      awk -v c="$([ "$cmd" = "../lister /B" ] && echo lister || echo floor)" '/task-clock|page-faults/ { printf "%-12s %s %s\n", c, $1, $2 }')
  done
fi

echo "== 5. in-process benchmark"
build/bench/lister_bench --benchmark_min_time=0.5
