#!/usr/bin/env bash
# Builds the Debian package and checks what it installs: the install tree,
# the manual page, --help and --version, and the installed program run from
# PATH against a mailbox symlink. Installs the package with dpkg and removes
# it again; run it as root on a scratch machine (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh groff-base dpkg-dev
build=${1:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target lister make_example_header >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package-check: $*" >&2; exit 1; }

# The install tree.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . -type f | sort) >"$scratch/tree"
printf './bin/lister\n./share/man/man1/lister.1\n' | diff -u - "$scratch/tree" || fail "install tree"

# The manual page renders without a warning.
warnings=$(groff -man -ww -z "$scratch/prefix/share/man/man1/lister.1" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"

# --help and --version touch nothing and clear nothing.
version=$(sed -n 's/^project(lister VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir "$scratch/quiet" && cd "$scratch/quiet"
[ "$("$scratch/prefix/bin/lister" --version)" = "lister $version" ] || fail "--version"
"$scratch/prefix/bin/lister" --help | grep -q '^usage: lister \[/B\]$' || fail "--help"
"$scratch/prefix/bin/lister" -h >/dev/null || fail "-h"
[ -z "$(ls -A)" ] || fail "--help or --version wrote files"
cd - >/dev/null

# The package.
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lister_"$version"_*.deb)
dpkg-deb -f "$deb" Package Version Maintainer Description | head -n 4
depends=$(dpkg-deb -f "$deb" Depends)
[ -z "$depends" ] || fail "a static lister should depend on nothing, not: $depends"
dpkg -i "$deb" >/dev/null
trap 'dpkg -r lister >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/box/system" "$scratch/box/work"
ln -s /usr/bin/lister "$scratch/box/lister"
"$build/make_example_header" "$scratch/box/system/kolmard.dms"
printf 'Momenteel\r\n' >"$scratch/box/system/beacon.txt"
(cd "$scratch/box/work" && PATH="$scratch/box:$PATH" lister /B) || fail "installed lister failed"
[ "$(cat "$scratch/box/work/aantal.lst")" = "8" ] || fail "aantal.lst"
grep -q '^Momenteel: 8 actieve berichten\.' "$scratch/box/system/beacon.txt" || fail "beacon text"
man -w lister >/dev/null 2>&1 || [ -f /usr/share/man/man1/lister.1 ] || fail "man page not installed"
dpkg -r lister >/dev/null
echo "package-check: $deb builds, installs and runs from PATH"
