# Debian package: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME lister)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "lister maintainers <lister@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "lister maintainers <lister@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message list, count and beacon text for a DOS mailbox host")
set(CPACK_PACKAGE_DESCRIPTION
  "lister runs beside a DOS-era mailbox host, in an emulator or on a shared
directory. Every run reads the newest 499 records of the host's message
header file and writes the public message list (kollist.dat) and its count
(aantal.lst) into the current directory; with /B it also rewrites the
host's beacon text with the count of active messages and the addressees
with private mail waiting. Files are read and written as DOS text, letter
case in names does not matter, and every output is replaced atomically.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(LISTER_STATIC)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")  # a static binary needs nothing
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
