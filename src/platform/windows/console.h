// SPDX-License-Identifier: MIT
// Clearing the console as the DOS program cleared its text screen.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace lister {

// The attribute under the console's cursor, read when the program starts.
struct console_state {
  bool console = false;  // standard output is a console
  WORD start_attribute = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

console_state read_console_state(HANDLE out);

// Blanks every cell with the start attribute (its blink bit cleared) and
// puts the cursor at row 0, column 0; nothing when `out` is no console.
void clear_console(HANDLE out, const console_state& state);

}  // namespace lister
