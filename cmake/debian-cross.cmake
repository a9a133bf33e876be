# SPDX-License-Identifier: MIT
# Cross-compiles for another Linux architecture with Debian's cross
# compilers (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf,
# g++-s390x-linux-gnu), the programs and tests run under qemu-user:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DLISTER_TRIPLET=s390x-linux-gnu \
#     -DLISTER_TARGET_ROOT=DIR -S . -B build-cross-s390x
# LISTER_TARGET_ROOT holds what the target's C library lacks (its terminfo,
# GoogleTest), unpacked or installed there as under /; scripts/cross-test.sh
# makes it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LISTER_TRIPLET LISTER_TARGET_ROOT)
if(NOT LISTER_TRIPLET)
  message(FATAL_ERROR "debian-cross.cmake: set LISTER_TRIPLET (such as aarch64-linux-gnu)")
endif()
string(REGEX MATCH "^[^-]+" cpu ${LISTER_TRIPLET})
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cpu})
set(CMAKE_C_COMPILER ${LISTER_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LISTER_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${LISTER_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${LISTER_TARGET_ROOT} /usr/${LISTER_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The target's headers are the cross C library's; terminfo's are the same
# on every architecture, in /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${cpu})

# qemu-user's -L would move the root the program walks from: a dynamic
# program names the cross C library's loader itself, and finds its
# libraries and theirs (an rpath, which a runpath is not) where the cross
# packages and the target root put them. CMakeLists.txt gives these to
# every dynamic program: a static PIE with an rpath does not start.
file(GLOB loader /usr/${LISTER_TRIPLET}/lib/ld*.so.[0-9])
if(NOT loader)
  message(FATAL_ERROR "debian-cross.cmake: no loader in /usr/${LISTER_TRIPLET}/lib")
endif()
set(LISTER_LOADER_LINK_OPTIONS
    -Wl,--dynamic-linker=${loader} -Wl,--disable-new-dtags
    -Wl,-rpath,/usr/${LISTER_TRIPLET}/lib:${LISTER_TARGET_ROOT}/lib/${LISTER_TRIPLET})
