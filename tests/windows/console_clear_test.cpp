// SPDX-License-Identifier: MIT
// The console clear on a screen buffer of the test's own, read back cell
// by cell.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "platform/platform.h"

namespace lister {
namespace {

TEST(ClearScreen, BlanksEveryCellWithTheStartAttributeAndHomesTheCursor) {
  // Wine gives a console to a program on a terminal; run it on one.
  DWORD mode = 0;
  if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) {
    ASSERT_NE(::AllocConsole(), 0) << ::GetLastError();
  }
  HANDLE buffer =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(buffer, INVALID_HANDLE_VALUE) << ::GetLastError();
  ASSERT_NE(::SetConsoleActiveScreenBuffer(buffer), 0) << ::GetLastError();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_NE(::GetConsoleScreenBufferInfo(buffer, &info), 0) << ::GetLastError();
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  const COORD origin{0, 0};
  ::FillConsoleOutputCharacterW(buffer, L'X', cells, origin, &done);
  ::FillConsoleOutputAttribute(buffer, FOREGROUND_RED, cells, origin, &done);
  // The cell under the cursor at start: its attribute, blink bit and all.
  const COORD cursor{5, 3};
  const WORD start = FOREGROUND_GREEN | BACKGROUND_BLUE | BACKGROUND_INTENSITY;
  ::FillConsoleOutputAttribute(buffer, start, 1, cursor, &done);
  ASSERT_NE(::SetConsoleCursorPosition(buffer, cursor), 0);

  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, buffer);
  {
    const std::unique_ptr<platform> os = make_native_platform();
    os->clear_screen();
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);

  std::vector<wchar_t> chars(cells);
  std::vector<WORD> attributes(cells);
  DWORD read = 0;
  ASSERT_NE(::ReadConsoleOutputCharacterW(buffer, chars.data(), cells, origin, &read), 0);
  ASSERT_EQ(read, cells);
  ASSERT_NE(::ReadConsoleOutputAttribute(buffer, attributes.data(), cells, origin, &read), 0);
  ASSERT_EQ(read, cells);
  const WORD expected = FOREGROUND_GREEN | BACKGROUND_BLUE;  // blink cleared
  for (DWORD i = 0; i < cells; ++i) {
    ASSERT_EQ(chars[i], L' ') << "cell " << i;
    ASSERT_EQ(attributes[i], expected) << "cell " << i;
  }
  ASSERT_NE(::GetConsoleScreenBufferInfo(buffer, &info), 0);
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, 0);
  ::CloseHandle(buffer);
}

}  // namespace
}  // namespace lister
