# SPDX-License-Identifier: MIT
# cmake -DINPUT=lister.1 -DOUTPUT=lister.txt -P render_manual.cmake
# The manual page as Windows reads it, where no man renders troff: plain
# ASCII without overstrike or escape sequences, with CR LF line ends.
find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR "lister.txt, the manual of the Windows package, is rendered with groff: "
    "install groff (on Debian: apt-get install groff-base)")
endif()
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u -P-o ${INPUT}
  OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "groff could not render ${INPUT}: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
