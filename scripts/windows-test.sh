#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds lister.exe with mingw-w64 and, in a fresh Wine prefix, runs
# the tests of the Windows layer (its primitives and the file rules on a
# real disk, the console clear) and the end-to-end suite against lister.exe;
# then checks the release archive.
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine's loader now and then fails to map its shared page where a randomized
# layout put something else, and the program never starts: a fixed layout.
if [ -z "${LISTER_FIXED_LAYOUT:-}" ]; then
  LISTER_FIXED_LAYOUT=1 exec setarch "$(uname -m)" -R "$0" "$@"
fi
# groff renders the manual of the archive.
scripts/deps.sh g++-mingw-w64-x86-64-posix wine64 bsdutils groff-base
jobs=$(nproc)
cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DLISTER_WERROR=ON -DLISTER_WINE_TESTS=ON \
  -S . -B build-win >/dev/null
cmake --build build-win -j "$jobs" --target lister lister_platform_tests lister_disk_tests \
  lister_console_tests
# The end-to-end tests themselves are a Linux program that starts lister.exe through Wine.
# The cross step builds the same tree: one of them at a time.
mkdir -p build
flock build/.lister-build.lock sh -c 'cmake -S . -B build -DLISTER_WERROR=ON >/dev/null &&
  cmake --build build -j "$1" --target lister_e2e_tests' sh "$jobs"
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
wine=/usr/lib/wine/wine64
trap 'wineserver=$(dirname "$(readlink -f "$wine")")/wineserver; "$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
# The first start sets the prefix up and says so; the tests start after it.
version=$("$wine" build-win/lister.exe --version 2>/dev/null | head -n 1 | tr -d '\r')
echo "windows: $version under $("$wine" --version 2>/dev/null || echo wine)"
# Wine makes no reparse points; the tests look at Unix links made here instead.
links=$(mktemp -d)
mkdir "$links/TARGET" && echo text >"$links/FILE" && ln -s TARGET "$links/DIRLINK" && ln -s FILE "$links/FILELINK"
LISTER_TEST_LINKS="Z:${links//\//\\}" "$wine" build-win/tests/windows/lister_platform_tests.exe
rm -rf "$links"
"$wine" build-win/tests/windows/lister_disk_tests.exe
# Wine gives a program a console only on a terminal: run it on one, and
# take the verdict from the report it writes.
report=$(mktemp)
script -qec "$wine build-win/tests/windows/lister_console_tests.exe --gtest_output=xml:Z:${report//\//\\\\}" \
  /dev/null >/dev/null 2>&1 || true
grep -q 'tests="1" failures="0" disabled="0" errors="0"' "$report" || {
  echo "windows: the console clear test failed:" >&2
  cat "$report" >&2
  exit 1
}
rm -f "$report"
echo "windows: console clear test passed"
# Only failures are printed: CI shows the end of the log.
LISTER_UNDER_TEST=build-win/lister.exe LISTER_RUNNER=$wine build/tests/lister_e2e_tests --gtest_brief=1
win_fail() { echo "windows: $*" >&2; exit 1; }
# What lister.exe tells a sysop: advice that works on Windows (the variable,
# never a copy into the mailbox nor a link), and whether each folder may be
# written, as Windows answers it.
box=$(mktemp -d)
mkdir "$box/MAILBOX" "$box/MAILBOX/SYSTEM" "$box/TOOLS" "$box/OTHER"
printf 'Momenteel\r\n' >"$box/MAILBOX/SYSTEM/BEACON.TXT"
cp build-win/lister.exe "$box/TOOLS/"
advice=$(cd "$box/MAILBOX" && "$wine" ../TOOLS/lister.exe 2>&1 | tr -d '\r' || true)
grep -qF '(the current directory is a mailbox: set LISTER_MAILBOX=%CD%)' <<<"$advice" ||
  win_fail "in its mailbox lister.exe advises: $advice"
advice=$(cd "$box/OTHER" && "$wine" ../TOOLS/lister.exe 2>&1 | tr -d '\r' || true)
grep -qF '(set LISTER_MAILBOX=MAILBOX, the folder that holds SYSTEM)' <<<"$advice" ||
  win_fail "outside a mailbox lister.exe advises: $advice"
! grep -qE 'ln -s|copy' <<<"$advice" || win_fail "lister.exe advises a link or a copy: $advice"
check=$(cd "$box/MAILBOX" && LISTER_MAILBOX=. "$wine" ../TOOLS/lister.exe --check /B | tr -d '\r')
# The current folder and SYSTEM, each by its own line.
[ "$(grep -cE '(MAILBOX|SYSTEM).?: writable$' <<<"$check")" = 2 ] ||
  win_fail "--check does not say that both folders may be written:"$'\n'"$check"
echo "windows: lister.exe advises set LISTER_MAILBOX, and --check asks Windows who may write"
# The task's own action, its mailbox and lister.exe's path put here, run by
# Wine's cmd in its working folder: LISTER_MAILBOX reaches the run.
task_field() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" contrib/lister-task.xml | sed 's/&amp;/\&/g'; }
mailbox_dir=$(task_field WorkingDirectory)
action="$(task_field Command) $(task_field Arguments)"
action=${action//"$mailbox_dir"/"Z:${box//\//\\}\\MAILBOX"}
action=${action//'C:\Program Files\lister\lister.exe'/"Z:${box//\//\\}\\TOOLS\\lister.exe"}
printf '%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$action" >"$box/task.cmd"
(cd "$box/MAILBOX" && "$wine" cmd /c "Z:${box//\//\\}\\task.cmd" >/dev/null 2>&1) ||
  win_fail "the task's action fails: $action"
# lister.exe's own folder holds no SYSTEM: only the variable leads it to the mailbox.
{ [ -f "$box/MAILBOX/kollist.dat" ] && grep -q '^Er is post voor: ' "$box/MAILBOX/SYSTEM/BEACON.TXT"; } ||
  win_fail "the task's action did not write the mailbox's files: $action"
rm -rf "$box"
echo "windows: the task's action runs lister.exe /B with LISTER_MAILBOX set"
# The version resource, which Explorer shows, made from the project's version.
release=$(sed -n 's/^project(lister VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
x86_64-w64-mingw32-objdump -h build-win/lister.exe | grep -q '\.rsrc' || win_fail "lister.exe has no resources"
resource=$(strings -el build-win/lister.exe)
for entry in "FileVersion $release" "ProductVersion $release" "ProductName lister" \
  "LegalCopyright Copyright (c) 2026 the lister authors. License MIT."; do
  grep -qxF "${entry#* }" <<<"$(grep -xF -A1 "${entry%% *}" <<<"$resource" | tail -n 1)" ||
    win_fail "lister.exe lacks $entry in its version resource"
done
echo "windows: lister.exe has a version resource of $release"
# The release archive: lister.exe with the Windows README, the manual as
# text, the LICENSE, NEWS and the task definition, side by side; no troff
# and no Linux-first README. The two texts open in Notepad as they are.
(cd build-win && cpack >/dev/null)
zip=$(ls build-win/lister-*-windows-x86_64.zip)
listing=$(cmake -E tar tf "$zip")
top=$(basename "$zip" .zip)
zip_fail() { echo "windows: $zip $*" >&2; exit 1; }
for part in lister.exe README.txt lister.txt LICENSE NEWS.md lister-task.xml; do
  grep -qx "$top/$part" <<<"$listing" || zip_fail "lacks $part at its top"
done
! grep -E "^$top/(bin/|share/|lister\.1$|README\.md$)" <<<"$listing" || zip_fail "has Linux parts"
unpacked=build-win/unpacked
rm -rf "$unpacked" && mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "../$(basename "$zip")")
for text in README.txt lister.txt LICENSE NEWS.md lister-task.xml; do
  file=$unpacked/$top/$text
  [ -s "$file" ] || zip_fail "has an empty $text"
  ! LC_ALL=C grep -qv $'\r$' "$file" || zip_fail "has lines in $text that do not end in CR LF"
  [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || zip_fail "has a $text without a last line end"
  ! LC_ALL=C grep -q $'[\b\e]' "$file" || zip_fail "has backspace or escape bytes in $text"
  ! grep -q '@[A-Z_]*@' "$file" || zip_fail "has an unsubstituted @NAME@ in $text"
done
# The manual as rendered for this release, not its troff source, and
# written for Windows: nothing of the Linux build's setup.
grep -q "^lister $release  .*LISTER(1)"$'\r$' "$unpacked/$top/lister.txt" ||
  zip_fail "has a lister.txt that is not the rendered manual of $release"
! grep -inwE 'systemd|cron|crontab|/etc/passwd|terminfo|ln -s|symlinks?' "$unpacked/$top/lister.txt" ||
  zip_fail "has a lister.txt that speaks of Linux"
grep -q 'LISTER_MAILBOX' "$unpacked/$top/lister.txt" || zip_fail "has a lister.txt without LISTER_MAILBOX"
echo "windows: $zip holds lister.exe, README.txt, the Windows lister.txt, LICENSE, NEWS and the" \
  "task XML, every text CR LF"
