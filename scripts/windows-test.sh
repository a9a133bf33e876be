#!/usr/bin/env bash
# Cross-builds lister.exe with mingw-w64 and runs the end-to-end tests
# against it under Wine, in a fresh Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++-mingw-w64-x86-64-posix wine64
jobs=$(nproc)
cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DLISTER_WERROR=ON -S . -B build-win >/dev/null
cmake --build build-win -j "$jobs" --target lister
# The tests themselves are a Linux program that starts lister.exe through Wine.
cmake -S . -B build -DLISTER_WERROR=ON >/dev/null
cmake --build build -j "$jobs" --target lister_e2e_tests
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
wine=/usr/lib/wine/wine64
trap 'wineserver=$(dirname "$(readlink -f "$wine")")/wineserver; "$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
# The first start sets the prefix up and says so; the tests start after it.
version=$("$wine" build-win/lister.exe --version 2>/dev/null | tr -d '\r')
echo "windows: $version under $("$wine" --version 2>/dev/null || echo wine)"
LISTER_UNDER_TEST=build-win/lister.exe LISTER_RUNNER=$wine build/tests/lister_e2e_tests
