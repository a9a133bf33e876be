#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing lister needs, when it is missing.
# A package with a service (Samba's smbd, nmbd, samba-ad-dc) is installed
# without starting or enabling it: the tests start their own servers in
# scratch directories, and the machine must not serve files at its next
# boot because of them.
set -euo pipefail
# With --build-only: what building lister alone needs, not the tests.
# With --architecture ARCH (repeatable): the package lists of another
# architecture too, from which a cross build fetches the target's libraries
# (apt-get download) without installing them.
build_only=false
architectures=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-only) build_only=true ;;
    --architecture)
      architectures+=("$2")
      shift
      ;;
    *) break ;;
  esac
  shift
done
if [ "$build_only" = true ]; then
  packages=(cmake make g++ libncurses-dev "$@")
else
  packages=(cmake make g++ libgtest-dev libbenchmark-dev libncurses-dev "$@")
fi
native=$(dpkg --print-architecture)
missing=()
for p in "${packages[@]}"; do
  # Installed, or installed with its triggers still to run: there either
  # way. A name without an architecture is the native package (or one for
  # all), whatever other architectures' packages of that name there are.
  arch=${p##*:}
  [ "$arch" != "$p" ] || arch=
  installed=false
  while read -r found want state; do
    case "$want $state" in
      install\ installed | install\ triggers-pending | install\ triggers-awaited | hold\ installed)
        [ -n "$arch" ] || [ "$found" = "$native" ] || [ "$found" = all ] && installed=true
        ;;
    esac
  done < <(dpkg-query -W -f='${Architecture} ${db:Status-Want} ${db:Status-Status}\n' "$p" 2>/dev/null)
  [ "$installed" = true ] || missing+=("$p")
done
# An architecture counts as known once its lists name its C library.
new_architectures=()
for arch in "${architectures[@]}"; do
  apt-cache show "libc6:$arch" >/dev/null 2>&1 || new_architectures+=("$arch")
done
[ ${#missing[@]} -gt 0 ] || [ ${#new_architectures[@]} -gt 0 ] || exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
as_root() { "${sudo_cmd[@]}" "$@"; }

# Another apt or dpkg may hold the lock (an unattended upgrade, a second
# CI step): wait for it, up to ten minutes, rather than fail at once.
apt_wait=(-o DPkg::Lock::Timeout=600)
apt_get() {
  local tries=0
  until as_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_wait[@]}" -qq "$@"; do
    # apt-get update has a lock of its own that the time-out does not cover.
    tries=$((tries + 1))
    [ "$tries" -lt 20 ] || return 1
    echo "deps: apt-get $1 failed; trying again in 30 s" >&2
    sleep 30
  done
}

# What starts at boot, as links: systemd's wants and SysV's start links.
enabled_links() {
  { find /etc/systemd/system -type l; find /etc/rc[0-6S].d -type l -name 'S*'; } 2>/dev/null | sort
}
before=$(enabled_links)

# invoke-rc.d and deb-systemd-invoke start nothing while policy-rc.d says 101.
policy=/usr/sbin/policy-rc.d
own_policy=false
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null
  as_root chmod 755 "$policy"
  own_policy=true
fi
remove_policy() {
  if [ "$own_policy" = true ]; then
    as_root rm -f "$policy"
  fi
}
trap remove_policy EXIT

# A package of another architecture (libncurses-dev:arm64, for a cross
# build) needs that architecture's package lists.
for p in "${missing[@]}"; do
  case $p in
    *:*)
      arch=${p##*:}
      if [ "$arch" != "$native" ] && [ "$arch" != all ] && [ "$arch" != any ] &&
        ! dpkg --print-foreign-architectures | grep -qxF "$arch"; then
        as_root dpkg --add-architecture "$arch"
      fi
      ;;
  esac
done
for arch in "${new_architectures[@]}"; do
  if [ "$arch" != "$native" ] && ! dpkg --print-foreign-architectures | grep -qxF "$arch"; then
    as_root dpkg --add-architecture "$arch"
  fi
done

apt_get update
[ ${#missing[@]} -eq 0 ] || apt_get install -y --no-install-recommends "${missing[@]}"

# Whatever the new packages enabled is disabled again, through the tools
# that keep their own records, so that an upgrade keeps it disabled.
new_links=$(comm -13 <(echo "$before") <(enabled_links))
units=()
scripts=()
while read -r link; do
  [ -n "$link" ] || continue
  name=$(basename "$link")
  case "$link" in
    /etc/systemd/system/*) units+=("$name") ;;
    /etc/rc*) scripts+=("${name:3}") ;;
  esac
done <<<"$new_links"
for unit in $(printf '%s\n' "${units[@]}" | sort -u); do
  as_root deb-systemd-helper disable "$unit" 2>/dev/null || as_root systemctl disable "$unit" 2>/dev/null || true
done
for script in $(printf '%s\n' "${scripts[@]}" | sort -u); do
  as_root update-rc.d "$script" disable >/dev/null 2>&1 || true
done
left=$(comm -13 <(echo "$before") <(enabled_links))
if [ -n "$left" ]; then
  echo "deps: installing ${missing[*]} enabled what could not be disabled:" >&2
  echo "$left" >&2
  exit 1
fi
