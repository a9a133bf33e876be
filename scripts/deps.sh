#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing lister needs, when it is missing.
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
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
