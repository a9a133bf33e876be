#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the tree against .clang-format and .clang-tidy. clang-tidy reads
# every C and C++ source: the Linux build's (tests and benchmarks
# included), the fuzz build's, and the Windows layer's from the mingw-w64
# build. A source that no build compiles is an error, not a skip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang clang-format clang-tidy libclang-rt-14-dev g++-mingw-w64-x86-64-posix \
  libbenchmark-dev
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
clang-format --dry-run -Werror "${sources[@]}"

# Compile databases only: nothing needs to be built for them.
cmake -S . -B build-lint -DLISTER_BENCH=ON >/dev/null
cmake -S . -B build-lint-fuzz -DCMAKE_CXX_COMPILER=clang++ -DLISTER_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake -S . -B build-lint-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DLISTER_WINE_TESTS=ON \
  >/dev/null
databases=(build-lint build-lint-fuzz build-lint-win)

# clang reads the mingw-w64 C++ headers, with its own compiler headers.
mingw_args=(-extra-arg-before=--target=x86_64-w64-mingw32 -extra-arg=-nostdinc++)
while read -r dir; do
  mingw_args+=("-extra-arg-before=-isystem$dir")
done < <(echo | x86_64-w64-mingw32-g++-posix -xc++ -E -v - 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list/p' | grep '^ ' |
  grep -vE '/include$|include-fixed$' | sed 's/^ *//')

# Each unit goes to the first database that compiles it.
declare -A units_of
missing=()
for unit in $(git ls-files '*.cpp' '*.c'); do
  path=$PWD/$unit
  found=""
  for db in "${databases[@]}"; do
    if grep -qF "\"file\": \"$path\"" "$db/compile_commands.json"; then
      found=$db
      break
    fi
  done
  if [ -z "$found" ]; then
    missing+=("$unit")
  else
    units_of[$found]+="$path "
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  printf 'lint: no build compiles %s\n' "${missing[@]}" >&2
  exit 1
fi

status=0
for db in "${databases[@]}"; do
  [ -n "${units_of[$db]:-}" ] || continue
  extra=()
  [ "$db" = build-lint-win ] && extra=("${mingw_args[@]}")
  # shellcheck disable=SC2086 # the unit list splits on purpose
  run-clang-tidy -quiet -p "$db" -j "$(nproc)" "${extra[@]}" ${units_of[$db]} >"$db/clang-tidy.log" 2>&1 || {
    grep -E '(warning|error):' "$db/clang-tidy.log" | sort -u
    status=1
  }
done
[ "$status" -eq 0 ] && echo "lint: clean ($(git ls-files '*.cpp' '*.c' | wc -l) units)"
exit "$status"
