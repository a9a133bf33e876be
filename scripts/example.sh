#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds lister and runs it in beacon mode on a scratch copy of example/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --build-only
# The program alone: no test framework needed.
cmake -S . -B build-example -DBUILD_TESTING=OFF >/dev/null
cmake --build build-example -j "$(nproc)" --target lister make_example_header >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/box" "$scratch/work"
cp -R example/SYSTEM "$scratch/box/"
build-example/make_example_header "$scratch/box/SYSTEM/KOLMARD.DMS"
lister=$PWD/build-example/lister
show() { printf '\n== %s\n' "$1"; sed -e 's/\r$/ [CR LF]/' "$2"; printf '\n'; }
show "beacon text before (box/SYSTEM/BEACON.TXT)" "$scratch/box/SYSTEM/BEACON.TXT"
printf '\n== lister --check /B\n'
(cd "$scratch/work" && LISTER_MAILBOX="$scratch/box" "$lister" --check /B)
(cd "$scratch/work" && LISTER_MAILBOX="$scratch/box" "$lister" /B >/dev/null)
show "kollist.dat" "$scratch/work/kollist.dat"
show "aantal.lst" "$scratch/work/aantal.lst"
show "beacon text after" "$scratch/box/SYSTEM/BEACON.TXT"
printf '\n== files left in the working directory\n'
ls "$scratch/work"
