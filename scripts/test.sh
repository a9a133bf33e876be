#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds lister with warnings as errors and runs every test, then builds
# and runs them again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Tests that time the program (label "timing") run alone, after the rest,
# which run side by side; under the sanitizers, whose instrumentation is
# what they would measure, they are left to the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
# With the FAT and Samba tools the tests mount a FAT image and a Samba
# share through FUSE; without /dev/fuse those tests skip and say so.
scripts/deps.sh dosfstools mtools fusefat fuse3 samba smbnetfs exfat-fuse exfatprogs
# The tests bring their own accounts and must leave the machine's alone.
accounts_before=$(cat /etc/passwd /etc/group | sha256sum)
accounts_unchanged() {
  if [ "$(cat /etc/passwd /etc/group | sha256sum)" != "$accounts_before" ]; then
    echo "test: the tests changed /etc/passwd or /etc/group" >&2
    return 1
  fi
}
jobs=$(nproc)
cmake -S . -B build -DLISTER_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -LE timing -j "$((jobs + 1))"
ctest --test-dir build --output-on-failure -L timing
cmake -S . -B build-sanitize -DLISTER_WERROR=ON -DLISTER_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -LE timing -j "$((jobs + 1))"
accounts_unchanged
