// SPDX-License-Identifier: MIT
#include "platform/windows/console.h"

namespace lister {

console_state read_console_state(HANDLE out) {
  console_state state;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(out, &info) != 0) {
    state.console = true;
    WORD attribute = info.wAttributes;
    DWORD read = 0;
    if (::ReadConsoleOutputAttribute(out, &attribute, 1, info.dwCursorPosition, &read) == 0 ||
        read != 1) {
      attribute = info.wAttributes;
    }
    state.start_attribute = attribute;
  }
  return state;
}

void clear_console(HANDLE out, const console_state& state) {
  if (!state.console) {
    return;  // a pipe or a file: nothing to clear
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(out, &info) == 0) {
    return;
  }
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const WORD attribute =
      state.start_attribute & static_cast<WORD>(~BACKGROUND_INTENSITY);  // no blink
  const COORD origin{0, 0};
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(out, L' ', cells, origin, &done);
  ::FillConsoleOutputAttribute(out, attribute, cells, origin, &done);
  ::SetConsoleCursorPosition(out, origin);
}

}  // namespace lister
