#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Under Wine: what the host's files, found by their own names, cost in a
# SYSTEM folder that holds ENTRIES other entries, against one that holds
# none: "full" spelled as DOS hosts write them (KOLMARD.DMS, BEACON.TXT),
# "asked" as the run asks first (kolmard.dms, beacon.txt). Each round runs
# lister.exe (list and count), or lister.exe /B, RUNS times in a row in
# each mailbox, the order turning from round to round; it prints each
# loop's median time per run, the median over the rounds of each full
# folder's loop over the empty one's, and the getdents64 calls on SYSTEM
# (strace -f -y) of one run in each.
# Usage: bench/wine-lookup.sh [rounds, default 9] [entries, default 20000] [runs, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine's loader now and then fails to map its shared page where a randomized
# layout put something else: a fixed layout, as in windows-test.sh.
if [ -z "${LISTER_FIXED_LAYOUT:-}" ]; then
  LISTER_FIXED_LAYOUT=1 exec setarch "$(uname -m)" -R "$0" "$@"
fi
rounds=${1:-9}
entries=${2:-20000}
runs=${3:-20}
scripts/deps.sh g++-mingw-w64-x86-64-posix wine64 strace
cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DLISTER_WERROR=ON -S . -B build-win >/dev/null
cmake --build build-win -j "$(nproc)" --target lister >/dev/null
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
"$wine" build-win/lister.exe --version >/dev/null 2>&1 # sets the prefix up
"$wineserver" -w
"$wineserver" -p # one server for every run, as Windows is there already
mkdir "$scratch/tools" && cp build-win/lister.exe "$scratch/tools/"

make_box() { # make_box NAME ENTRIES HEADER BEACON: SYSTEM with the host's two files and ENTRIES others
  local box=$scratch/$1
  mkdir -p "$box/SYSTEM" "$box/WORK"
  for _ in $(seq 499); do printf 'AY\001\000%-124s' 'PI8AMS'; done >"$box/SYSTEM/$3"
  printf 'Momenteel\r\n' >"$box/SYSTEM/$4"
  (cd "$box/SYSTEM" && seq -f 'M%05g.MSG' 1 "$2" | xargs -r touch)
}
make_box empty 0 KOLMARD.DMS BEACON.TXT
make_box full "$entries" KOLMARD.DMS BEACON.TXT
make_box asked "$entries" kolmard.dms beacon.txt

run_loop() { # run_loop NAME ARGS...: ns for RUNS runs in a row
  local box=$scratch/$1
  shift
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do
    (cd "$box/WORK" && LISTER_MAILBOX="Z:${box//\//\\}" "$wine" "$scratch/tools/lister.exe" "$@" \
      >/dev/null 2>&1) || { echo "wine-lookup: lister.exe $* failed in $1" >&2; exit 1; }
  done
  end=$(date +%s%N)
  echo $((end - start))
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for args in "" "/B"; do
  # shellcheck disable=SC2086 # no argument, or one
  for box in empty full asked; do
    run_loop "$box" $args >/dev/null # outputs current from here on
    : >"$scratch/$box.ns" && : >"$scratch/$box.ratio"
  done
  for round in $(seq "$rounds"); do
    order="empty full asked"
    [ $((round % 2)) = 0 ] && order="asked full empty"
    for box in $order; do
      # shellcheck disable=SC2086
      run_loop "$box" $args >"$scratch/$box.last"
      cat "$scratch/$box.last" >>"$scratch/$box.ns"
    done
    for box in full asked; do
      echo "$(cat "$scratch/$box.last") $(cat "$scratch/empty.last")" | awk '{print $1 / $2}' >>"$scratch/$box.ratio"
    done
  done
  per_run() { median <"$scratch/$1.ns" | awk -v n="$runs" '{printf "%.1f ms", $1 / n / 1e6}'; }
  calls() { # getdents64 calls of one run on the mailbox's SYSTEM folder
    local box=$scratch/$1
    # shellcheck disable=SC2086
    (cd "$box/WORK" && LISTER_MAILBOX="Z:${box//\//\\}" strace -f -y -e trace=getdents64 \
      -o "$scratch/strace" "$wine" "$scratch/tools/lister.exe" $args >/dev/null 2>&1)
    grep -c "getdents64([0-9]*<$box/SYSTEM>" "$scratch/strace" || true
  }
  ratio() { median <"$scratch/$1.ratio" | awk '{printf "%.3f", $1}'; }
  echo "lister.exe ${args:-(list and count)}, median of $rounds rounds of $runs runs:" \
    "per run $(per_run empty) beside none, $(per_run full) beside $entries (full)," \
    "$(per_run asked) beside $entries (asked); full / empty $(ratio full), asked / empty" \
    "$(ratio asked); getdents64 calls on SYSTEM: $(calls empty) / $(calls full) / $(calls asked)"
done
