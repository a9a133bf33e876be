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
scripts/deps.sh dosfstools mtools fusefat fuse3 samba smbnetfs exfat-fuse exfatprogs bindfs
# The tests bring their own accounts and servers, and must leave the
# machine as they found it: its accounts, kernel settings, FUSE device and
# configuration, what starts at boot, its mounts, and no process of theirs
# still running.
machine_state() {
  echo "accounts: $(cat /etc/passwd /etc/group | sha256sum)"
  for setting in /proc/sys/fs/protected_*; do
    echo "$setting: $(cat "$setting" 2>/dev/null)"
  done
  echo "/dev/fuse: $(stat -c '%a %u %g' /dev/fuse 2>/dev/null)"
  echo "/etc/fuse.conf: $(sha256sum </etc/fuse.conf 2>/dev/null)"
  { find /etc/systemd/system -type l; find /etc/rc[0-6S].d -type l -name 'S*'; } 2>/dev/null | sort
  awk '{print "mount: " $5}' /proc/self/mountinfo | sort
}
before=$(machine_state)
# Every process the tests start carries this mark in its environment (the
# script itself does not), so one still alive after them is found by it,
# whatever else the machine runs.
mark="$(id -u)-$$-$(date +%s%N)"
left_behind() {
  local environ
  for environ in /proc/[0-9]*/environ; do
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "LISTER_TEST_RUN=$mark"; then
      local pid=${environ#/proc/}
      pid=${pid%/environ}
      echo "process $pid: $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
    fi
  done
}
machine_unchanged() {
  local changed left
  changed=$(diff <(echo "$before") <(machine_state)) || true
  left=$(left_behind)
  [ -z "$changed$left" ] && return 0
  echo "test: the tests left the machine changed:" >&2
  [ -z "$changed" ] || echo "$changed" >&2
  [ -z "$left" ] || echo "$left" >&2
  return 1
}
jobs=$(nproc)
cmake -S . -B build -DLISTER_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
LISTER_TEST_RUN=$mark ctest --test-dir build --output-on-failure -LE timing -j "$((jobs + 1))"
LISTER_TEST_RUN=$mark ctest --test-dir build --output-on-failure -L timing
cmake -S . -B build-sanitize -DLISTER_WERROR=ON -DLISTER_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-sanitize -j "$jobs"
LISTER_TEST_RUN=$mark ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir build-sanitize --output-on-failure -LE timing -j "$((jobs + 1))"
machine_unchanged
