# SPDX-License-Identifier: MIT
# Removes the files an install listed in MANIFEST, then the directories of
# lister's own (named lister, such as share/doc/lister) that it left without
# a file; directories shared with other programs stay.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST}: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" installed)
set(own_dirs "")
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    file(REMOVE "${path}")
  endif()
  # The nearest directory above it named lister (share/doc/lister for
  # share/doc/lister/examples/crontab.example).
  get_filename_component(dir "${path}" DIRECTORY)
  while(dir MATCHES "/[^/]")
    get_filename_component(dir_name "${dir}" NAME)
    if(dir_name STREQUAL "lister")
      list(APPEND own_dirs "${dir}")
      break()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES own_dirs)
foreach(dir IN LISTS own_dirs)
  # Only empty directories left in it: nothing of anyone else's.
  file(GLOB_RECURSE left "${dir}/*")
  if(IS_DIRECTORY "${dir}" AND NOT left)
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()
