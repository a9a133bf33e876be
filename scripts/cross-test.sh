#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds lister with Debian's cross compilers for arm64, armhf (32
# bits) and s390x (big-endian) and runs, under qemu-user, the unit and disk
# tests there, and the end-to-end suite: the native suite starts each
# cross-built program through qemu (LISTER_RUNNER), and compares what it
# writes, random mailboxes' included, byte for byte with the model the
# native build is held to. With arguments, only those architectures.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A triplets=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu)
architectures=("$@")
[ ${#architectures[@]} -gt 0 ] || architectures=(arm64 armhf s390x)
compilers=()
lists=()
for arch in "${architectures[@]}"; do
  [ -n "${triplets[$arch]:-}" ] || { echo "cross: no such architecture: $arch" >&2; exit 2; }
  compilers+=("g++-${triplets[$arch]}")
  lists+=(--architecture "$arch")
done
scripts/deps.sh "${lists[@]}" "${compilers[@]}" qemu-user file
jobs=$(nproc)

# The end-to-end suite is the native one; the Windows step builds the same
# tree, so one of them configures and builds it at a time.
mkdir -p build
flock build/.lister-build.lock sh -c 'cmake -S . -B build -DLISTER_WERROR=ON >/dev/null &&
  cmake --build build -j "$1" --target lister_e2e_tests' sh "$jobs"

# The targets' roots lie where every user may reach them: the tests run
# the programs as other users too, whom a clone in a private directory
# (mktemp -d) would keep from the libraries their rpath names. They go
# when the script ends; each run configures the cross builds anew.
roots=$(mktemp -d /tmp/lister-cross-XXXXXX)
trap 'rm -rf "$roots"' EXIT
chmod 755 "$roots"

# What the target's C library lacks, as under its /: its terminfo from
# Debian's packages, unpacked (not installed: a library of another
# architecture installs only at the very version of the native one), and
# GoogleTest built from the source libgtest-dev ships, with the flags the
# tests are built with.
target_root() {
  local arch=$1 triplet=${triplets[$1]} dir=build-cross-$1 root
  root=$roots/$arch
  rm -rf "$root" "$dir/debs" "$dir/googletest/CMakeCache.txt" "$dir/lister/CMakeCache.txt" &&
    mkdir -p "$root" "$dir/debs"
  (cd "$dir/debs" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" \
    "libncurses-dev:$arch" "libtinfo6:$arch")
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
  done
  # The development link names the library by its absolute path.
  ln -sfn "../../../lib/$triplet/libtinfo.so.6" "$root/usr/lib/$triplet/libtinfo.so"
  cmake -S /usr/src/googletest -B "$dir/googletest" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/debian-cross.cmake" \
    -DLISTER_TRIPLET="$triplet" -DLISTER_TARGET_ROOT="$root" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -DCMAKE_CXX_FLAGS="-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64" -DCMAKE_INSTALL_PREFIX="$root/usr" >/dev/null
  cmake --build "$dir/googletest" -j "$jobs" >/dev/null
  cmake --install "$dir/googletest" >/dev/null
}

# Each architecture builds and runs its tests beside the others: most of
# the time goes to the emulator, one process at a time in the end-to-end
# suite. Each logs to its build tree; a failing one's log is shown.
cross_one() {
  local arch=$1 triplet=${triplets[$1]} dir=build-cross-$1 began=$SECONDS status=0
  target_root "$arch"
  cmake -S . -B "$dir/lister" -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DLISTER_TRIPLET="$triplet" \
    -DLISTER_TARGET_ROOT="$roots/$arch" -DLISTER_WERROR=ON >/dev/null
  cmake --build "$dir/lister" -j "$jobs"
  linked=$(sed -n 's/^LISTER_STATIC:BOOL=//p' "$dir/lister/CMakeCache.txt")
  echo "cross: $arch: $(file -b "$dir/lister/lister" | cut -d, -f1-2), static: $linked"
  # ctest runs each test through the emulator the toolchain names.
  ctest --test-dir "$dir/lister" --output-on-failure -j "$((jobs + 1))" || status=1
  # The suite starts both by their paths, from the mailboxes it makes.
  emulator=$(command -v "qemu-${triplet%%-*}")
  LISTER_UNDER_TEST=$PWD/$dir/lister/lister LISTER_RUNNER=$emulator build/tests/lister_e2e_tests \
    --gtest_brief=1 || status=1
  echo "cross: $arch done in $((SECONDS - began)) s"
  return "$status"
}

pids=()
for arch in "${architectures[@]}"; do
  mkdir -p "build-cross-$arch"
  cross_one "$arch" >"build-cross-$arch/cross.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!architectures[@]}"; do
  arch=${architectures[$i]}
  log=build-cross-$arch/cross.log
  if wait "${pids[$i]}"; then
    # What ran, and what skipped under the emulator and why.
    grep -E '^cross: |tests passed|^\[==========\] |^\[  (PASSED  |SKIPPED )\] |^under qemu-user: ' "$log" |
      sed "/^cross: /!s/^/cross: $arch: /"
  else
    failed+=("$arch")
    # Only failures are printed: CI shows the end of the log.
    grep -vE '^\[ *[0-9]+/[0-9]+\] |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$log" | tail -n 150
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "cross: failed: ${failed[*]}" >&2
  exit 1
fi
echo "cross: ${architectures[*]}: the unit, disk and end-to-end tests pass under qemu-user"
