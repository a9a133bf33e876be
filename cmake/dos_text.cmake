# SPDX-License-Identifier: MIT
# cmake -DINPUT=NEWS.md -DOUTPUT=dos/NEWS.md -P dos_text.cmake
# A text file as Notepad and the DOS host read it: CR LF line ends.
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
