#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process figures for lister, side by side in one run, on the
# default (static-PIE, hardened) build:
#  1. instructions (callgrind), minor page faults (wait4 of each spawned
#     run) and system calls (strace -c) of the floor program, an empty
#     static C program, lister /B, lister --version and cat of the header,
#     in a mailbox whose outputs are current (499 records, 30-line beacon);
#  2. their wall time as ratios to the floor: ROUNDS rounds, each spawning
#     every command 200 times in a row (bench/spawn.c, no shell between);
#  3. a 5 GiB sparse header against a 64 KB one, the same way;
#  4. a 100 MB beacon text rewritten and unchanged: time and peak memory;
#  5. the in-process benchmark program.
# Usage: bench/run.sh [rounds, default 21] [lister to compare, e.g. an older build]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
other=${2:-}
scripts/deps.sh strace valgrind
build=build-bench
cmake -S . -B "$build" -DLISTER_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 6 --target lister lister_bench floor empty spawn make_example_header >/dev/null
root=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
spawn=$root/$build/bench/spawn

beacon_text() {  # the host's 30-line beacon text, before any run
  printf 'PI8AMS mailbox Amsterdam\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor: niemand.\r\n'
  for i in $(seq 4 30); do printf 'Regel %d van de bakentekst, met wat uitleg erbij.\r\n' "$i"; done
}

make_box() {  # make_box DIR RECORDS
  mkdir -p "$1/system" "$1/work"
  ln -s "$root/$build/lister" "$1/lister"
  [ -z "$other" ] || ln -s "$(realpath "$other")" "$1/other"
  "$root/$build/make_example_header" "$1/system/kolmard.dms" "$2"
  beacon_text >"$1/system/beacon.txt"
  (cd "$1/work" && ../lister /B)  # later runs find their outputs current
}
make_box "$scratch/box" 499
box=$scratch/box/work
floor=$root/$build/bench/floor
empty=$root/$build/bench/empty
commands=("$floor" "$empty" "../lister /B" "../lister --version" "/bin/cat ../system/kolmard.dms")
[ -z "$other" ] || commands+=("../other /B")

echo "== 1. instructions, page faults, system calls (steady state, 499 records, 30-line beacon)"
printf '%-34s %12s %8s %8s\n' command instructions faults syscalls
for cmd in "${commands[@]}"; do
  # shellcheck disable=SC2086 # the command's words
  ir=$(cd "$box" && valgrind --tool=callgrind --callgrind-out-file=/dev/null $cmd 2>&1 >/dev/null |
    awk '/Collected/ { print $4 }')
  # shellcheck disable=SC2086
  faults=$(cd "$box" && "$spawn" 1 50 $cmd | awk '{ print $(NF) }')
  # shellcheck disable=SC2086
  calls=$(cd "$box" && strace -f -c -o "$scratch/strace.txt" $cmd >/dev/null &&
    awk '$NF == "total" { print $4 }' "$scratch/strace.txt")
  printf '%-34s %12s %8s %8s\n' "${cmd/#$root\//}" "$ir" "$faults" "$calls"
done

echo "== 2. wall time against the floor ($rounds rounds of 200 spawned runs each)"
args=()
for cmd in "${commands[@]}"; do
  [ ${#args[@]} -eq 0 ] || args+=(";;")
  # shellcheck disable=SC2206
  args+=($cmd)
done
(cd "$box" && "$spawn" "$rounds" 200 "${args[@]}") | sed "s|$root/||"

echo "== 3. a 5 GiB sparse header against a 64 KB one ($rounds rounds of 200 runs)"
make_box "$scratch/small" 499
make_box "$scratch/big" 0
truncate -s $((5 << 30)) "$scratch/big/system/kolmard.dms"
cat "$scratch/small/system/kolmard.dms" >>"$scratch/big/system/kolmard.dms"
(cd "$scratch/big/work" && ../lister /B)
(cd "$scratch" && "$spawn" "$rounds" 200 small/lister ";;" big/lister) | sed "s|$scratch/||"

echo "== 3b. a run that writes its list, beside 100,000 entries and beside none ($rounds rounds of 50 runs)"
make_box "$scratch/none" 499
make_box "$scratch/many" 499
# The mailbox is the working directory here: a host's message files lie beside the list.
(cd "$scratch/many" && seq -f 'M%07g.MSG' 100000 | xargs touch)
(cd "$scratch" && "$spawn" -w "$rounds" 50 none/lister ";;" many/lister) | sed "s|$scratch/||"

echo "== 3c. the same beacon run, the host adding a message file to both directories and"
echo "   writing its beacon text between runs, beside 100,000 entries in each and beside none"
make_box "$scratch/none2" 499
make_box "$scratch/many2" 499
for d in none2 many2; do
  beacon_text >"$scratch/$d/system/beacon.orig"
  (cd "$scratch/$d" && ./lister /B)  # the outputs a writing run replaces
done
(cd "$scratch/many2" && seq -f 'M%07g.MSG' 100000 | xargs touch)
(cd "$scratch/many2/system" && seq -f 'M%07g.MSG' 100000 | xargs touch)
(cd "$scratch" && "$spawn" -w -a "$rounds" 50 none2/lister /B ";;" many2/lister /B) |
  sed "s|$scratch/||"

echo "== 4. a 100 MB beacon text, rewritten and unchanged (median of 7)"
make_box "$scratch/huge" 499
awk 'BEGIN { printf "PI8AMS mailbox Amsterdam\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor: niemand.\r\n";
  for (i = 4; n < 100000000 - 60; i++) { s = sprintf("Regel %d van de bakentekst, met wat uitleg erbij.\r\n", i); n += length(s); printf "%s", s } }' \
  >"$scratch/beacon.orig"
for program in lister ${other:+other}; do
  for how in rewritten unchanged; do
    for i in 1 2 3 4 5 6 7; do
      [ "$how" = unchanged ] || cp "$scratch/beacon.orig" "$scratch/huge/system/beacon.txt"
      (cd "$scratch/huge/work" && /usr/bin/time -f "%e %U %S %M" "../$program" /B 2>&1 >/dev/null)
    done | sort -g | sed -n 4p |
      awk -v p="$program" -v h="$how" '{ printf "%-7s %-10s wall %.3f s  user %.3f s  sys %.3f s  peak %d KB\n", p, h, $1, $2, $3, $4 }'
  done
done

echo "== 5. in-process benchmark"
"$build/bench/lister_bench" --benchmark_min_time=0.5
