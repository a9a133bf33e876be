// Pieces of the Windows platform.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lister {

// The system's wide names for the program's UTF-8 text, and back.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// "NAME: REASON" for a Windows error, in the words the Linux build uses
// where there are such words.
failure windows_failure(const std::string& name, DWORD error);

// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND: there is no such file.
bool is_missing(DWORD error);

// Owns a handle; closes it once.
class win_handle {
 public:
  explicit win_handle(HANDLE h) : h_(h) {}
  win_handle(const win_handle&) = delete;
  win_handle& operator=(const win_handle&) = delete;
  win_handle(win_handle&&) = delete;
  win_handle& operator=(win_handle&&) = delete;
  ~win_handle();
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now: whether it went well.
  bool close();

 private:
  HANDLE h_;
};

bool write_all(HANDLE h, std::string_view bytes);

// Reads from the handle's position to its end, at most `limit` bytes.
bool read_all(HANDLE h, std::string& out, std::uint64_t limit);

// The directory part of a path, with its separator, or "" for a bare name.
std::string parent_dir(const std::string& path);

status replace_atomically(const std::string& name, std::string_view bytes);
void sweep_stale_temporaries(const std::vector<std::string>& names);

}  // namespace lister
