// SPDX-License-Identifier: MIT
// A directory of a test's own under the system's temporary directory, and
// its removal, for the tests of the Windows layer.
#pragma once

#include <windows.h>

#include <string>

namespace lister_test {

// Makes a new empty directory whose name starts with `prefix`; its path,
// or an empty one where it could not be made (GetLastError says why).
inline std::wstring make_scratch_dir(const wchar_t* prefix) {
  static int made_count = 0;
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  std::wstring dir = temp + prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(++made_count);
  return ::CreateDirectoryW(dir.c_str(), nullptr) != 0 ? dir : std::wstring();
}

// Removes `dir` and all it holds, read-only files and links included; a
// link is removed, never followed.
inline void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      const std::wstring path = L"\\\\?\\" + dir + L"\\" + name;
      if (name == L"." || name == L"..") {
        continue;
      }
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        remove_tree(dir + L"\\" + name);
      } else if (::DeleteFileW(path.c_str()) == 0) {
        ::RemoveDirectoryW(path.c_str());  // a link to a directory
      }
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace lister_test
