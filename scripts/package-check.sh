#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a sysop installs: the install tree of a plain source build
# and the release .tar.gz made of it, the manual page, --help and
# --version; then builds the Debian package twice (byte-identical for one
# SOURCE_DATE_EPOCH) and cross builds it for a Raspberry Pi's arm64 and
# armhf, runs lintian on each and checks that each holds a program for its
# machine (the foreign ones run under qemu); installs, upgrades and purges
# the native one in a scratch root, where its layout serves a mailbox of
# any owner; installs it with dpkg, runs the installed program through a
# symlinked mailbox, verifies and rates its systemd units and the manual
# they name, enables an instance and purges the package, which takes the
# instance's links along and nothing else. Also checks the Windows Task
# Scheduler definition. Run it as root on a scratch machine (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh groff-base dpkg-dev debhelper lintian libxml2-utils systemd man-db bsdextrautils \
  crossbuild-essential-arm64 crossbuild-essential-armhf libncurses-dev:arm64 libncurses-dev:armhf \
  libstdc++6:arm64 libstdc++6:armhf qemu-user
build=${1:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target lister make_example_header >/dev/null
scratch=$(mktemp -d)
chmod 755 "$scratch"  # the tests during the build run the program as a second user too
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package-check: $*" >&2; exit 1; }
version=$(sed -n 's/^project(lister VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The install tree of a plain source build, configured as on a machine with
# only cmake, g++ and libncurses-dev: no GoogleTest, no Google Benchmark.
cmake -S . -B "$scratch/plain" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE >/dev/null
cmake --build "$scratch/plain" -j "$(nproc)" >/dev/null
cmake --install "$scratch/plain" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . -type f | sort) >"$scratch/tree"
printf '%s\n' ./bin/lister ./lib/systemd/system/lister@.path ./lib/systemd/system/lister@.service \
  ./lib/systemd/system/lister@.timer ./share/doc/lister/LICENSE ./share/doc/lister/NEWS.md \
  ./share/doc/lister/README.md ./share/doc/lister/examples/crontab.example \
  ./share/man/man1/lister.1 | diff -u - "$scratch/tree" || fail "install tree"
# The units and the crontab run the program this install put in place.
grep -qx 'ExecStart=/usr/local/bin/lister /B' "$scratch/prefix/lib/systemd/system/lister@.service" ||
  fail "the installed service does not run /usr/local/bin/lister"
grep -qE '^[^#].* /usr/local/bin/lister /B$' "$scratch/prefix/share/doc/lister/examples/crontab.example" ||
  fail "the installed crontab example does not run /usr/local/bin/lister"

# Uninstalling from a copy leaves no file and no directory of lister's own.
cp -a "$scratch/prefix" "$scratch/prefix-copy"
sed "s#$scratch/prefix/#$scratch/prefix-copy/#" "$scratch/plain/install_manifest.txt" \
  >"$scratch/manifest-copy"
cmake -DMANIFEST="$scratch/manifest-copy" -P cmake/uninstall.cmake
left=$(cd "$scratch/prefix-copy" && find . -mindepth 1 \( -type f -o -name lister \) | sort)
[ -z "$left" ] || fail "uninstall left: $left"

# The Linux release archive holds the install tree, units and crontab
# example included. (cpack rewrites install_manifest.txt: this comes after.)
(cd "$scratch/plain" && cpack -G TGZ >/dev/null) || fail "cpack"
tarball=$(ls "$scratch/plain/lister-$version-linux-"*.tar.gz)
tar -tzf "$tarball" | grep -v '/$' | sed 's#^[^/]*/#./#' | sort | diff -u "$scratch/tree" - ||
  fail "$(basename "$tarball") does not hold the install tree"
echo "package-check: $(basename "$tarball") holds the program, the manual, the systemd units" \
  "and the crontab example"

# The manual page renders without a warning, and never breaks the count line.
man_page=$scratch/prefix/share/man/man1/lister.1
warnings=$(groff -man -ww -z "$man_page" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
for width in $(seq 60 100); do
  rendered=$(groff -man -Tascii -rLL="${width}n" "$man_page" 2>/dev/null | col -bx)
  grep -q '"Momenteel: N actieve berichten."' <<<"$rendered" ||
    fail "the count line breaks at $width columns"
done

# --help, /? and --version touch nothing and clear nothing.
mkdir "$scratch/quiet" && cd "$scratch/quiet"
[ "$("$scratch/prefix/bin/lister" --version | head -n 1)" = "lister $version" ] || fail "--version"
[ "$("$scratch/prefix/bin/lister" --version | tail -n 1)" = \
  "There is NO WARRANTY, to the extent permitted by law." ] || fail "--version licence lines"
for help in --help -h /?; do
  [[ $("$scratch/prefix/bin/lister" "$help" | head -n 1) == "Usage: lister "* ]] || fail "$help"
done
[ -z "$(ls -A)" ] || fail "--help or --version wrote files"
cd - >/dev/null

# The Windows Task Scheduler definition: well formed, and it runs lister.exe
# with the mailbox named by LISTER_MAILBOX (windows-test.sh runs it).
xmllint --noout contrib/lister-task.xml
action=$(xmllint --xpath "concat(//*[local-name()='Command'], ' ', //*[local-name()='Arguments'])" \
  contrib/lister-task.xml)
[[ $action == *cmd.exe*LISTER_MAILBOX=*'lister.exe" /B'* ]] ||
  fail "the scheduled task does not run lister.exe with LISTER_MAILBOX: $action"

# The Debian package, built twice from a copy of the tree: the same bytes.
mkdir "$scratch/src"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$scratch/src"
epoch=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
# Beside them, the packages for a Raspberry Pi (arm64, and armhf for the
# 32-bit OS), cross built each in a copy of its own while the native
# builds run; their tests would need a Pi, so none is built. Each build
# is a process group of its own, so that a failure stops it whole.
cross_arches=(arm64 armhf)
cross_pids=()
stop_cross() {
  for pid in "${cross_pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  cross_pids=()
}
trap 'stop_cross; rm -rf "$scratch"' EXIT
for arch in "${cross_arches[@]}"; do
  mkdir "$scratch/cross-$arch"
  cp -a "$scratch/src" "$scratch/cross-$arch/src"
  (cd "$scratch/cross-$arch/src" && DEB_BUILD_OPTIONS=nocheck SOURCE_DATE_EPOCH=$epoch \
    exec setsid --wait dpkg-buildpackage -us -uc -b -a"$arch" -Pcross,nocheck >../build.log 2>&1) &
  cross_pids+=($!)
done
for round in 1 2; do
  # The tests run once; the second build only has to give the same bytes.
  options=""
  [ "$round" = 2 ] && options=nocheck
  (cd "$scratch/src" && DEB_BUILD_OPTIONS=$options SOURCE_DATE_EPOCH=$epoch \
    dpkg-buildpackage -us -uc -b >"$scratch/build-$round.log" 2>&1) ||
    { tail -n 60 "$scratch/build-$round.log"; fail "dpkg-buildpackage"; }
  mkdir "$scratch/out-$round"
  mv "$scratch"/lister_* "$scratch"/lister-dbgsym_* "$scratch/out-$round/" 2>/dev/null || true
  (cd "$scratch/src" && debian/rules clean >/dev/null 2>&1)
done
deb=$(ls "$scratch"/out-1/lister_"$version"_*.deb)
cmp "$deb" "$scratch/out-2/$(basename "$deb")" || fail "two builds differ: not reproducible"
echo "package-check: $(basename "$deb") ($(stat -c %s "$deb") bytes) is reproducible"
grep -q 'tests passed' "$scratch/build-1.log" || fail "the tests did not run during the build"
lintian --fail-on error,warning "$scratch"/out-1/lister_"$version"_*.changes || fail "lintian"
echo "package-check: lintian reports no error and no warning"
dpkg-deb -f "$deb" Package Version Depends | head -n 3

# Each package holds a program for its own machine: the ELF class, the
# machine, the ABI's loader (armhf's names the hard-float ABI), and under
# qemu the foreign ones run.
elf_is() {  # elf_is DEB CLASS MACHINE LOADER [QEMU]
  local deb=$1 class=$2 machine=$3 loader=$4 qemu=${5:-} root binary
  root=$scratch/unpacked-$(dpkg-deb -f "$deb" Architecture)
  dpkg-deb -x "$deb" "$root"
  binary=$root/usr/bin/lister
  readelf -h "$binary" | grep -qE "^ *Class: +$class\$" || fail "$(basename "$deb"): not $class"
  readelf -h "$binary" | grep -qE "^ *Machine: +$machine\$" || fail "$(basename "$deb"): not $machine"
  readelf -l "$binary" | grep -qF "[Requesting program interpreter: $loader]" ||
    fail "$(basename "$deb"): its program does not ask for $loader"
  if [ -n "$qemu" ]; then
    [ "$("$qemu" -L / "$binary" --version | head -n 1)" = "lister $version" ] ||
      fail "$(basename "$deb"): its program does not run under $qemu"
  fi
}
elf_is "$deb" ELF64 "Advanced Micro Devices X86-64" /lib64/ld-linux-x86-64.so.2
for i in "${!cross_arches[@]}"; do
  arch=${cross_arches[$i]}
  wait "${cross_pids[$i]}" ||
    { tail -n 60 "$scratch/cross-$arch/build.log"; fail "dpkg-buildpackage -a $arch"; }
  cross_deb=$scratch/cross-$arch/lister_${version}_$arch.deb
  [ "$(dpkg-deb -f "$cross_deb" Architecture)" = "$arch" ] || fail "$cross_deb: not for $arch"
  lintian --fail-on error,warning "$scratch/cross-$arch/lister_${version}_$arch.changes" ||
    fail "lintian on the $arch package"
done
cross_pids=()
elf_is "$scratch/cross-arm64/lister_${version}_arm64.deb" ELF64 AArch64 /lib/ld-linux-aarch64.so.1 \
  qemu-aarch64
elf_is "$scratch/cross-armhf/lister_${version}_armhf.deb" ELF32 ARM /lib/ld-linux-armhf.so.3 qemu-arm
readelf -A "$scratch/unpacked-armhf/usr/bin/lister" | grep -qF 'Tag_ABI_VFP_args: VFP registers' ||
  fail "the armhf program does not pass floating point in VFP registers"
echo "package-check: the arm64 and armhf packages pass lintian, and their programs run under qemu"

# The package's own layout serves a mailbox of any owner. dpkg installs it
# into a scratch root, whose maintainer scripts run with DPKG_ROOT: the
# user "mailbox" and /srv/mailbox are made there by systemd-sysusers and
# systemd-tmpfiles --root, and no account of this machine changes. The runs
# see that root's accounts and /srv in a mount namespace of their own.
sysroot=$scratch/sysroot
mkdir -p "$sysroot/etc" "$sysroot/var/lib/dpkg/info" "$sysroot/var/lib/dpkg/updates"
touch "$sysroot/var/lib/dpkg/status" "$sysroot/var/lib/dpkg/available"
in_root() { dpkg --root="$sysroot" --force-script-chrootless --force-depends "$@" >/dev/null 2>&1; }
in_layout() {
  unshare --mount --propagation private sh -ec 'root=$1 && shift
    for f in /etc/passwd /etc/group /srv; do mount --bind "$root$f" "$f"; done
    exec "$@"' sh "$sysroot" "$@"
}
lister_as() {  # lister_as UID|unit MAILBOX ARGS...: a run as that user, or as the unit makes it
  local user=$1 box=$2 as=()
  shift 2
  if [ "$user" = unit ]; then
    # Root with only the capabilities the installed unit keeps.
    local unit caps
    unit=$(find "$sysroot" -name 'lister@.service' -path '*systemd/system*' | head -n 1)
    caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tr 'A-Z' 'a-z' | sed 's/cap_/+/g; s/ /,/g')
    as=(setpriv --bounding-set="-all,$caps" --inh-caps=-all)
  elif [ "$user" != 0 ]; then
    as=(setpriv --reuid="$user" --regid="$(id_in group "$user")" --init-groups)
  fi
  in_layout "${as[@]}" sh -c 'cd "$1" && shift && LISTER_MAILBOX=$PWD exec "$@"' sh "$box" \
    "$sysroot/usr/bin/lister" "$@"
}
id_in() { awk -F: -v n="$2" '$1 == n || $3 == n { print $3; exit }' "$sysroot/etc/$1"; }
layout_is() { [ "$(stat -c '%u:%g %a' "$sysroot/srv/mailbox")" = "$1" ] || fail "/srv/mailbox: $2"; }
in_root -i "$deb" || fail "dpkg --root could not install the package"
layout_is "0:0 755" "not root's 0755 after an install"
mailbox_uid=$(id_in passwd mailbox)
[ -n "$mailbox_uid" ] || fail "the package made no user mailbox"
# A mailbox of the user mailbox and one of a third account, pi8utr, each
# served by the unit as its owner, by a root run, and by the owner.
systemd-sysusers --root="$sysroot" --inline 'u pi8utr 5303 "pi8utr host" /srv/mailbox/pi8utr' >/dev/null 2>&1 ||
  fail "systemd-sysusers --root could not add pi8utr"
for box in pi8ams:"$mailbox_uid" pi8utr:5303; do
  dir=$sysroot/srv/mailbox/${box%:*}
  mkdir -p "$dir/SYSTEM"
  "$build/make_example_header" "$dir/SYSTEM/KOLMARD.DMS"
  printf 'PI8UTR\r\nMomenteel\r\n' >"$dir/SYSTEM/BEACON.TXT"
  chown -R "${box#*:}:$(id_in group "${box#*:}")" "$dir"
done
lister_as "$mailbox_uid" /srv/mailbox/pi8ams /B || fail "the user mailbox cannot serve its mailbox"
for box in pi8ams:"$mailbox_uid" pi8utr:5303; do
  dir=/srv/mailbox/${box%:*}
  rm -f "$sysroot$dir/kollist.dat"
  lister_as unit "$dir" /B || fail "the unit cannot serve $dir"
  [ "$(stat -c %u "$sysroot$dir/kollist.dat")" = "${box#*:}" ] ||
    fail "the unit's run in $dir did not write as the mailbox's owner"
done
check=$(lister_as 0 /srv/mailbox/pi8utr --check /B) || fail "--check as root on pi8utr's: $check"
grep -qF 'user: uid 0 (root), acting as uid 5303 (pi8utr), the mailbox'"'"'s owner' <<<"$check" ||
  fail "--check as root does not act as pi8utr: $check"
lister_as 0 /srv/mailbox/pi8utr /B || fail "a root run on pi8utr's mailbox failed"
lister_as 5303 /srv/mailbox/pi8utr /B || fail "pi8utr cannot serve its own mailbox"
for box in pi8ams pi8utr; do
  [ "$(cat "$sysroot/srv/mailbox/$box/aantal.lst")" = 8 ] || fail "$box: aantal.lst"
  grep -q '^Momenteel: 8 actieve berichten\.' "$sysroot/srv/mailbox/$box/SYSTEM/BEACON.TXT" ||
    fail "$box: the beacon text"
done
[ "$(stat -c %u "$sysroot/srv/mailbox/pi8utr/kollist.dat")" = 5303 ] || fail "kollist.dat not pi8utr's"
# 0.3.0 gave /srv/mailbox to the user mailbox, which stops pi8utr's runs; an
# upgrade mends it, and a purge leaves the mailboxes and their accounts.
chown "$mailbox_uid:$(id_in group mailbox)" "$sysroot/srv/mailbox"
! lister_as 5303 /srv/mailbox/pi8utr /B 2>"$scratch/old-layout" || fail "0.3.0's layout let pi8utr run"
in_root -i "$deb" || fail "dpkg --root could not upgrade the package"
layout_is "0:0 755" "not mended by an upgrade"
lister_as 5303 /srv/mailbox/pi8utr /B || fail "pi8utr cannot run after the upgrade"
in_root --purge lister || fail "dpkg --root could not purge the package"
[ ! -e "$sysroot/usr/bin/lister" ] || fail "purge left /usr/bin/lister in the scratch root"
[ -f "$sysroot/srv/mailbox/pi8utr/kollist.dat" ] || fail "purge took a mailbox's files"
echo "package-check: in a scratch root the package serves mailboxes of mailbox and of a third" \
  "account, as root too, mends 0.3.0's /srv/mailbox on upgrade and purges"

# The documented setups run the installed program and name the mailbox:
# nothing that stands in a directory others may write is executed.
grep -q '^ExecStart=/usr/bin/lister /B$' contrib/lister@.service || fail "ExecStart runs another program"
grep -q '^Environment=LISTER_MAILBOX=/srv/mailbox/%i$' contrib/lister@.service ||
  fail "the service does not name its mailbox"
! grep -E '^[^#].*\./lister' contrib/crontab.example || fail "the crontab runs a program in the mailbox"
grep -qE '^[^#].*LISTER_MAILBOX=.* /usr/bin/lister /B$' contrib/crontab.example ||
  fail "the crontab does not name its mailbox"

# Installed: run from PATH, through a symlinked mailbox and by LISTER_MAILBOX.
# What the package makes, CI removes again: only what was not there before.
had_user=$(id -u mailbox >/dev/null 2>&1 && echo yes || echo no)
had_srv=$([ -d /srv/mailbox ] && echo yes || echo no)
units=/etc/systemd/system
had_wants=$(ls -d "$units"/*.wants 2>/dev/null || true)
cleanup() {
  dpkg --purge lister >/dev/null 2>&1 || true
  rm -rf "$scratch" /srv/mailbox/lister-ci "$units"/lister@lister-ci* "$units"/*.wants/lister@lister-ci*
  for wants in "$units"/*.wants; do
    grep -qxF "$wants" <<<"$had_wants" || rmdir --ignore-fail-on-non-empty "$wants"
  done
  [ "$had_srv" = yes ] || rm -rf /srv/mailbox
  [ "$had_user" = yes ] || userdel mailbox >/dev/null 2>&1 || true
}
trap cleanup EXIT
dpkg -i "$deb" >/dev/null
id mailbox >/dev/null 2>&1 || fail "the package did not create the user mailbox"
[ "$(stat -c '%U %a' /srv/mailbox)" = "root 755" ] || fail "/srv/mailbox is not root's, mode 0755"
installed=$(command -v lister)
[ "$installed" = /usr/bin/lister ] || fail "lister is not on PATH as /usr/bin/lister"
mkdir -p "$scratch/box/system" "$scratch/box/work"
ln -s "$installed" "$scratch/box/lister"
"$build/make_example_header" "$scratch/box/system/kolmard.dms"
printf 'Momenteel\r\n' >"$scratch/box/system/beacon.txt"
(cd "$scratch/box/work" && PATH="$scratch/box:$PATH" lister /B) || fail "installed lister failed"
[ "$(cat "$scratch/box/work/aantal.lst")" = "8" ] || fail "aantal.lst"
rm "$scratch/box/work/aantal.lst"
(cd "$scratch/box/work" && LISTER_MAILBOX="$scratch/box" lister /B) || fail "lister with LISTER_MAILBOX failed"
[ "$(cat "$scratch/box/work/aantal.lst")" = "8" ] || fail "aantal.lst through LISTER_MAILBOX"
grep -q '^Momenteel: 8 actieve berichten\.' "$scratch/box/system/beacon.txt" || fail "beacon text"
man -w lister >/dev/null 2>&1 || fail "man page not installed"
for f in /lib/systemd/system/lister@.service /lib/systemd/system/lister@.timer \
  /lib/systemd/system/lister@.path /usr/share/doc/lister/examples/crontab.example; do
  [ -f "$f" ] || fail "$f not installed"
done

# The units, instantiated for a mailbox, as systemd reads them.
mkdir -p /srv/mailbox/lister-ci/system
systemd-analyze verify lister@lister-ci.service lister@lister-ci.timer lister@lister-ci.path ||
  fail "systemd-analyze verify"
# "systemctl help" shows what Documentation= names: a manual page that is
# installed, or a file the package ships (it ships README.md.gz, not README.md).
for unit in /lib/systemd/system/lister@.*; do
  docs=$(sed -n 's/^Documentation=//p' "$unit")
  [ -n "$docs" ] || fail "$unit names no documentation"
  for uri in $docs; do
    case $uri in
      man:*\(*\))
        page=${uri#man:} section=${uri##*(}
        man -w "${section%)}" "${page%(*}" >/dev/null 2>&1 || fail "$unit: $uri is not installed" ;;
      file:///*)
        { dpkg -L lister | grep -xF "${uri#file://}" >/dev/null && [ -f "${uri#file://}" ]; } ||
          fail "$unit: $uri is not a file of the package" ;;
      *) fail "$unit: $uri is neither a manual page nor a file of the package" ;;
    esac
  done
done
rating=$(systemd-analyze security --offline=true /lib/systemd/system/lister@.service 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
awk -v r="$rating" 'BEGIN { exit !(r != "" && r <= 2.0) }' || fail "security rating $rating is above 2.0"
echo "package-check: systemd-analyze security rates lister@.service $rating"

# Enabled instances, as "systemctl enable" links them (by hand where
# systemctl cannot run), and what a sysop may keep beside them: a drop-in
# directory, a unit of their own, a link to their own copy of a template.
# A remove keeps the links for a reinstall; the purge takes exactly them.
mkdir -p "$units/lister@lister-ci.service.d" "$units/timers.target.wants"
printf '[Service]\nNice=5\n' >"$units/lister@lister-ci.service.d/override.conf"
printf '[Timer]\nOnCalendar=daily\n' >"$units/lister@lister-ci-own.timer"
ln -s "$units/lister@.timer" "$units/timers.target.wants/lister@lister-ci-own.timer"
find "$units" -mindepth 1 | sort >"$scratch/units-before"
enabled=(timers.target.wants/lister@lister-ci.timer paths.target.wants/lister@lister-ci.path
  multi-user.target.wants/lister@lister-ci.service lister@lister-ci.service)
if ! { systemctl enable lister@lister-ci.timer lister@lister-ci.path &&
  systemctl add-wants multi-user.target lister@lister-ci.service; } >/dev/null 2>&1; then
  mkdir -p "$units/paths.target.wants" "$units/multi-user.target.wants"
  ln -sf /lib/systemd/system/lister@.timer "$units/${enabled[0]}"
  ln -sf /lib/systemd/system/lister@.path "$units/${enabled[1]}"
  ln -sf /lib/systemd/system/lister@.service "$units/${enabled[2]}"
fi
# A link in the directory itself, to the units' other path on a merged /usr.
ln -s /usr/lib/systemd/system/lister@.service "$units/${enabled[3]}"
for link in "${enabled[@]}"; do
  [ -L "$units/$link" ] || fail "enabling made no $units/$link"
done
dpkg --remove lister >/dev/null
for link in "${enabled[@]}"; do
  [ -L "$units/$link" ] || fail "a remove took $units/$link"
done
dpkg --purge lister >/dev/null
[ ! -e /usr/bin/lister ] || fail "purge left /usr/bin/lister"
for link in "${enabled[@]}"; do
  [ ! -L "$units/$link" ] || fail "purge left $units/$link"
done
gone=$(find "$units" -mindepth 1 | sort | comm -23 "$scratch/units-before" -)
[ -z "$gone" ] || fail "purge removed $gone"
echo "package-check: purge removes the instance links and leaves the rest of $units"
echo "package-check: $(basename "$deb") builds, passes lintian, installs, runs from PATH and purges"
