# SPDX-License-Identifier: MIT
# Release archives (cpack in the build directory): a .tar.gz of the Linux
# build, a .zip of lister.exe. Each holds the program, the manual, the
# README and the LICENSE; the .zip has a README of its own for Windows
# (README.txt) and the manual as text (lister.txt). Debian packages come
# from debian/.
set(CPACK_PACKAGE_NAME lister)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the lister authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message list, count and beacon text for a DOS mailbox host")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
