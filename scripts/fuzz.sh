#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh clang libclang-rt-14-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DLISTER_FUZZ=ON -DBUILD_TESTING=OFF \
  -DLISTER_WERROR=ON >/dev/null
targets=(header_scan_fuzz beacon_rewrite_fuzz)
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
for target in "${targets[@]}"; do
  corpus=${target%_fuzz}
  mkdir -p "build-fuzz/found-$corpus"
  # New inputs go to the build tree; the committed seeds stay as they are.
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    "build-fuzz/found-$corpus" "fuzz/corpus/$corpus" >"build-fuzz/$target.log" 2>&1 || {
    tail -n 40 "build-fuzz/$target.log"
    exit 1
  }
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$target.log")
  echo "fuzz: $target: $execs executions in ${seconds}s, no property broken"
done
