#include <cwchar>

#include "platform/windows_parts.h"

namespace lister {
namespace {

// A replacement is written to ".NAME.lister-PID-N" beside the file, so that
// a later run can tell which leftovers belong to a run that is gone.
constexpr std::wstring_view temp_marker = L".lister-";

std::wstring temp_prefix(const std::string& name) {
  const std::string dir = parent_dir(name);
  return widen(dir) + L"." + widen(name.substr(dir.size())) + std::wstring(temp_marker) +
         std::to_wstring(::GetCurrentProcessId()) + L"-";
}

// True when the file already holds `bytes`: replacing it would change nothing.
bool holds_exactly(const std::wstring& path, std::string_view bytes) {
  win_handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file.valid() || ::GetFileSizeEx(file.get(), &size) == 0 ||
      static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) {
    return false;
  }
  std::string old;
  return read_all(file.get(), old, bytes.size() + 1) && old == bytes;
}

bool process_is_gone(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) {
    return ::GetLastError() == ERROR_INVALID_PARAMETER;
  }
  const bool gone = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return gone;
}

// The name as it stands on disk, so that a replaced file keeps its
// spelling ("KOLLIST.DAT" stays so) on file systems that keep the case.
std::wstring spelled_on_disk(const std::string& name) {
  std::wstring path = widen(name);
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    ::FindClose(search);
    path = widen(parent_dir(name)) + found.cFileName;
  }
  return path;
}

}  // namespace

status replace_atomically(const std::string& name, std::string_view bytes) {
  const std::wstring target = spelled_on_disk(name);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  if (replacing && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return windows_failure(name, ERROR_DIRECTORY);
  }
  if (replacing && holds_exactly(target, bytes)) {
    return std::nullopt;
  }
  const std::wstring prefix = temp_prefix(name);
  std::wstring temp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int serial = 0; serial < 100 && raw == INVALID_HANDLE_VALUE; ++serial) {
    temp = prefix + std::to_wstring(serial);
    raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
      return windows_failure(name, ::GetLastError());
    }
  }
  win_handle file(raw);
  if (!file.valid()) {
    return windows_failure(name, ERROR_FILE_EXISTS);
  }
  bool ok = write_all(file.get(), bytes);
  DWORD error = ok ? 0 : ::GetLastError();
  if (!file.close() && ok) {
    ok = false;
    error = ::GetLastError();
  }
  // The old file's attributes go with the new one. MoveFileExW replaces in
  // one step, so a reader never finds the name missing; ReplaceFileW may
  // leave a moment without it.
  if (ok && replacing) {
    (void)::SetFileAttributesW(temp.c_str(), attributes);
  }
  if (ok && ::MoveFileExW(temp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    ok = false;
    error = ::GetLastError();
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    return windows_failure(name, error);
  }
  return std::nullopt;
}

void sweep_stale_temporaries(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string dir = parent_dir(name);
    const std::wstring pattern =
        widen(dir) + L"." + widen(name.substr(dir.size())) + std::wstring(temp_marker) + L"*";
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      continue;
    }
    do {
      const std::wstring_view entry = found.cFileName;
      const std::size_t marker = entry.rfind(temp_marker);
      if (marker == std::wstring_view::npos) {
        continue;
      }
      wchar_t* end = nullptr;
      const std::wstring rest(entry.substr(marker + temp_marker.size()));
      const unsigned long pid = std::wcstoul(rest.c_str(), &end, 10);
      // Only a writer that has gone away leaves its temporary for good.
      if (end != rest.c_str() && *end == L'-' && pid != ::GetCurrentProcessId() &&
          process_is_gone(static_cast<DWORD>(pid))) {
        ::DeleteFileW((widen(dir) + std::wstring(entry)).c_str());
      }
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
  }
}

}  // namespace lister
