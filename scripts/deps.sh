#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing lister needs, when it is missing.
# A package with a service (Samba's smbd, nmbd, samba-ad-dc) is installed
# without starting or enabling it: the tests start their own servers in
# scratch directories, and the machine must not serve files at its next
# boot because of them.
set -euo pipefail
# With --build-only: what building lister alone needs, not the tests.
if [ "${1:-}" = --build-only ]; then
  shift
  packages=(cmake make g++ libncurses-dev "$@")
else
  packages=(cmake make g++ libgtest-dev libbenchmark-dev libncurses-dev "$@")
fi
missing=()
for p in "${packages[@]}"; do
  # Installed, or installed with its triggers still to run: there either way.
  case "$(dpkg-query -W -f='${db:Status-Want} ${db:Status-Status}' "$p" 2>/dev/null)" in
    install\ installed | install\ triggers-pending | install\ triggers-awaited | hold\ installed) ;;
    *) missing+=("$p") ;;
  esac
done
[ ${#missing[@]} -gt 0 ] || exit 0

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
native=$(dpkg --print-architecture)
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

apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"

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
