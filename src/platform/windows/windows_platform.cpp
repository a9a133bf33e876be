// SPDX-License-Identifier: MIT
// The primitives on Windows, on handles. Win32 opens nothing relative to a directory handle, so
// a directory handed out keeps its full path, held without delete sharing: nobody renames or
// removes it or one above it. Paths take the verbatim \\?\ form: no device names, trailing dots
// kept, no length limit. A file's share mode is the lock telling a live run's temporary from a
// leftover.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which they need.
#include <aclapi.h>
#include <bcrypt.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <new>

#include "platform/platform.h"
#include "platform/windows/console.h"

namespace lister {
namespace {

std::wstring widen(std::string_view text) {
  std::wstring out(text.size(), L'\0');  // a byte makes at most one UTF-16 unit
  const int size = static_cast<int>(text.size());
  out.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), size)));
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out(text.size() * 3, '\0');  // a UTF-16 unit makes at most three bytes
  out.resize(static_cast<std::size_t>(
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr)));
  return out;
}

// The error in the Linux build's words where it has them, else the system's.
failure error_of(DWORD code) {
  struct known {
    DWORD code, also;
    failure::kind_type kind;
    const char* words;  // "": the system's
  };
  static constexpr known table[] = {
      {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, failure::missing, "No such file or directory"},
      {ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS, failure::exists, "File exists"},
      {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, failure::busy,
       "Resource temporarily unavailable"},
      {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, failure::denied, "Permission denied"},
      {ERROR_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD, failure::not_permitted,
       "Operation not permitted"},
      {ERROR_DIRECTORY, ERROR_DIRECTORY, failure::is_directory, "Is a directory"},
      {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, failure::other, "No space left on device"},
      {ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY, failure::other, "Cannot allocate memory"},
      {ERROR_NOT_SUPPORTED, ERROR_CALL_NOT_IMPLEMENTED, failure::unsupported, ""},
  };
  failure f;
  for (const known& k : table) {
    if (code == k.code || code == k.also) {
      f = {k.kind, k.words};
    }
  }
  if (!f.message.empty()) {
    return f;
  }
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);  // NOLINT
  f.message = n > 0 ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  ::LocalFree(text);
  f.message.erase(f.message.find_last_not_of("\r\n.") + 1);
  return f;
}

failure last_error() { return error_of(::GetLastError()); }

status status_of(BOOL ok) { return ok != 0 ? status() : last_error(); }

// Where the file system lacks the newer call, the older one, in one step as well.
template <typename Older>
status or_older(BOOL newer, Older older) {
  const DWORD code = newer != 0 ? ERROR_SUCCESS : ::GetLastError();
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
      code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED) {
    return status_of(older());
  }
  return newer != 0 ? status() : error_of(code);
}

template <typename Info>
BOOL set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, Info& info) {
  return ::SetFileInformationByHandle(h, kind, &info, sizeof info);
}

HANDLE native(handle h) { return reinterpret_cast<HANDLE>(h); }  // NOLINT

std::wstring joined(const std::wstring& dir, std::wstring_view name) {
  return (dir.empty() || dir.back() == L'\\' ? dir : dir + L'\\') + std::wstring(name);
}

// What `call` writes in the buffer it is given, which it asks to be larger
// (its length with the terminator) when too small; "" when it fails.
template <typename Call>
std::wstring grown(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const auto size = static_cast<DWORD>(text.size());
    const DWORD n = call(text.data(), size);
    text.resize(n);
    if (n < size) {
      return text;
    }
  }
}

// The full path of what `h` is open on, links resolved, in the \\?\ form.
std::wstring final_path(HANDLE h) {
  return grown([h](wchar_t* text, DWORD size) {
    return ::GetFinalPathNameByHandleW(h, text, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

status write_all(HANDLE h, std::string_view bytes, OVERLAPPED* at) {
  DWORD written = 0;
  for (; !bytes.empty(); bytes.remove_prefix(written)) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (::WriteFile(h, bytes.data(), chunk, &written, at) == 0) {
      return last_error();
    }
  }
  return std::nullopt;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  // NOLINTBEGIN(cppcoreguidelines-pro-type-union-access): the offset's half of the union
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
  // NOLINTEND(cppcoreguidelines-pro-type-union-access)
  return at;
}

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || ::ConvertSidToStringSidW(sid, &text) == 0) {
    return {};
  }
  std::string out = narrow(text);
  ::LocalFree(text);
  return out;
}

result<file_info> info_of(HANDLE h, DWORD access) {
  BY_HANDLE_FILE_INFORMATION by{};
  if (::GetFileInformationByHandle(h, &by) == 0) {
    return last_error();
  }
  const DWORD a = by.dwFileAttributes;
  file_info info;
  info.type = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? file_type::symlink  // never gone through
              : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? file_type::directory
              : (a & FILE_ATTRIBUTE_DEVICE) == 0 && ::GetFileType(h) == FILE_TYPE_DISK
                  ? file_type::regular
                  : file_type::other;
  info.size = (static_cast<std::uint64_t>(by.nFileSizeHigh) << 32U) | by.nFileSizeLow;
  info.mode = a;
  info.links = by.nNumberOfLinks;
  info.identity =
      std::to_string(by.dwVolumeSerialNumber) + ":" +
      std::to_string((static_cast<std::uint64_t>(by.nFileIndexHigh) << 32U) | by.nFileIndexLow);
  PSID owner = nullptr;  // left unknown where it cannot be read
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if ((access & READ_CONTROL) != 0 &&
      ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) == ERROR_SUCCESS) {
    info.owner = sid_text(owner);
    ::LocalFree(descriptor);
  }
  return info;
}

// What an entry is opened for, widest first: a file to be read, touched and removed (no
// DELETE: the host, opening its file to write without sharing delete, must not meet a sharing
// violation because the run looked), a directory to be listed; else only its identity and owner.
constexpr DWORD identity = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD file_tries[] = {FILE_GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_GENERIC_READ,
                                identity | READ_CONTROL, identity};
constexpr DWORD dir_tries[] = {FILE_LIST_DIRECTORY | FILE_TRAVERSE | identity | READ_CONTROL,
                               identity | READ_CONTROL, identity};

// FILE_LIST_DIRECTORY is the same bit.
constexpr bool reads(DWORD access) { return (access & FILE_READ_DATA) != 0; }

struct opened {
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD access = 0;
  status unreadable;
};

// Opens `path` with the widest access granted. A file nobody may read because another process
// holds it so (a live run's temporary) is busy; one the user may not read is opened for its
// identity alone.
result<opened> open_path(const std::wstring& path, bool directory, DWORD flags) {
  const DWORD* t = directory ? std::begin(dir_tries) : std::begin(file_tries);
  const DWORD* end = directory ? std::end(dir_tries) : std::end(file_tries);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (directory ? 0 : FILE_SHARE_DELETE);
  DWORD refused = ERROR_ACCESS_DENIED;  // why reading was not granted
  for (; t != end && (reads(*t) || refused != ERROR_SHARING_VIOLATION); ++t) {
    HANDLE h = ::CreateFileW(path.c_str(), *t, share, nullptr, OPEN_EXISTING,
                             flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      return opened{h, *t, reads(*t) ? status() : error_of(refused)};
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
      return error_of(code);
    }
    refused = reads(*t) ? code : refused;
  }
  return error_of(refused);
}

// Classes of newer systems (Windows 10 1607), which the headers hide.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Attributes a file keeps from the one it replaces; the rest tell what it is.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class windows_platform final : public platform {
 public:
  windows_platform() : console_(read_console_state(::GetStdHandle(STD_OUTPUT_HANDLE))) {}
  windows_platform(const windows_platform&) = delete;
  windows_platform& operator=(const windows_platform&) = delete;
  windows_platform(windows_platform&&) = delete;
  windows_platform& operator=(windows_platform&&) = delete;
  ~windows_platform() override {
    while (!held_.empty()) {
      close(held_.begin()->first);
    }
  }

  std::string program_dir(const std::string& argv0, std::string& how) override {
    std::string path = argv0;
    how = "argv[0]";
    if (path.find_last_of("\\/") == std::string::npos) {
      how = "the program file";
      std::wstring exe(32768, L'\0');
      exe.resize(::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
      path = narrow(exe);
    }
    return path.substr(0, path.find_last_of("\\/") + 1);  // none: npos + 1, so ""
  }

  std::optional<std::string> environment(const char* name) override {
    const std::wstring wide = widen(name);
    const std::wstring value = grown([&wide](wchar_t* text, DWORD size) {
      ::SetLastError(ERROR_SUCCESS);  // which an empty value leaves
      return ::GetEnvironmentVariableW(wide.c_str(), text, size);
    });
    if (value.empty() && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return narrow(value);
  }

  std::string running_user() override {
    HANDLE token = nullptr;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) != 0 &&
                       ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    if (token != nullptr) {
      ::CloseHandle(token);
    }
    return known ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "";  // NOLINT
  }

  // Owners are SIDs and modes are attributes: paths are opened whole.
  bool unix_owners() override { return false; }

  // LocalSystem, Administrators.
  std::vector<std::string> system_owners() override { return {"S-1-5-18", "S-1-5-32-544"}; }

  std::string user_name(const std::string& owner) override {
    PSID sid = nullptr;
    if (::ConvertStringSidToSidW(widen(owner).c_str(), &sid) == 0) {
      return {};
    }
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    const bool known =
        ::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use) != 0;
    ::LocalFree(sid);
    return known ? narrow(name) : std::string();
  }

  std::string current_dir() override {
    const std::wstring dir =
        grown([](wchar_t* text, DWORD size) { return ::GetCurrentDirectoryW(size, text); });
    return dir.empty() ? "current directory" : narrow(dir);  // gone, or not to be named
  }

  std::uint64_t random_number() override {
    std::uint64_t n = 0;
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&n), sizeof n,  // NOLINT
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ||
        ::RtlGenRandom(&n, sizeof n) != FALSE) {
      return n;
    }
    // Names made from this are created exclusively: a guess costs a retry, not the files.
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return (static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ULL) ^
           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32U);
  }

  result<entry> open_dir(const std::string& path) override {
    const std::wstring wide = widen(path.empty() ? "." : path);
    result<opened> o = open_path(wide, true, 0);  // links followed, as everywhere else
    if (!o.ok()) {
      return *o.error;
    }
    result<file_info> info = info_of(o.value.h, o.value.access);
    std::wstring full = final_path(o.value.h);
    if (full.empty()) {  // some network file systems: the path as given, made full
      full = grown([&wide](wchar_t* text, DWORD size) {
        return ::GetFullPathNameW(wide.c_str(), size, text, nullptr);
      });
      if (!full.empty() && full.rfind(L"\\\\?\\", 0) != 0) {
        full = full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
      }
    }
    if (info.ok() && info.value.type != file_type::directory) {
      info.error = failure{failure::missing, "Not a directory"};
    } else if (info.ok() && full.empty()) {
      info.error = last_error();
    }
    if (!info.ok()) {
      ::CloseHandle(o.value.h);
      return *info.error;
    }
    const std::wstring_view last =
        std::wstring_view(full).substr(0, full.find_last_not_of(L'\\') + 1);
    return entry{keep(o.value.h, o.value.access, full), info.value,
                 narrow(last.substr(last.find_last_of(L'\\') + 1)), o.value.unreadable};
  }

  result<entry> open_entry(handle dir, const std::string& name) override {
    const result<std::wstring> path = path_in(dir, name);
    if (!path.ok()) {  // with a bad name, nothing stands there
      return held_of(dir) == nullptr ? result<entry>(*path.error) : result<entry>(entry{});
    }
    // The directory tells how it spells the name and whether a directory, to be held, stands
    // there; the handle tells the rest. What changed in between is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      WIN32_FIND_DATAW found{};
      HANDLE search = ::FindFirstFileW(path.value.c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) {
        const failure f = last_error();
        return f.kind == failure::missing ? result<entry>(entry{}) : result<entry>(f);
      }
      ::FindClose(search);
      const bool directory =
          (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
          FILE_ATTRIBUTE_DIRECTORY;
      result<opened> o = open_path(path.value, directory, FILE_FLAG_OPEN_REPARSE_POINT);
      if (!o.ok() && o.error->kind != failure::missing) {
        return *o.error;
      }
      const result<file_info> info = o.ok() ? info_of(o.value.h, o.value.access) : file_info{};
      if (o.ok() && info.ok() && (info.value.type == file_type::directory) == directory) {
        return entry{keep(o.value.h, o.value.access,
                          directory ? joined(held_of(dir)->path, found.cFileName) : L""),
                     info.value, narrow(found.cFileName), o.value.unreadable};
      }
      if (o.ok()) {
        ::CloseHandle(o.value.h);
      }
      if (!info.ok()) {
        return *info.error;
      }
    }
    return error_of(ERROR_SHARING_VIOLATION);  // it keeps changing
  }

  // Rights on Windows come from access lists a run cannot weigh up front.
  status check_writable(handle /*dir*/) override {
    return failure{failure::unsupported, "cannot tell"};
  }

  result<std::vector<std::string>> list_dir(handle dir) override {
    const held* object = held_of(dir);
    if (object == nullptr) {
      return error_of(ERROR_INVALID_HANDLE);
    }
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(joined(object->path, L"*").c_str(), &found);
    for (BOOL more = search != INVALID_HANDLE_VALUE ? TRUE : FALSE; more != 0;
         more = ::FindNextFileW(search, &found)) {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") {
        names.push_back(narrow(name));
      }
    }
    const DWORD code = ::GetLastError();  // the end, or nothing at all
    const DWORD end = search == INVALID_HANDLE_VALUE ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES;
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
    }
    return code == end ? result<std::vector<std::string>>(names) : error_of(code);
  }

  result<std::string> read_at(handle file, std::uint64_t offset, std::size_t max) override {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(native(file), &size) == 0) {
      return last_error();
    }
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    std::string out;
    try {
      out.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(max, length - std::min(length, offset))));
    } catch (const std::bad_alloc&) {
      return error_of(ERROR_NOT_ENOUGH_MEMORY);  // a file larger than memory
    }
    std::size_t done = 0;
    for (DWORD got = 1; got != 0 && done < out.size(); done += got) {
      OVERLAPPED at = at_offset(offset + done);
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1U << 30));
      if (::ReadFile(native(file), out.data() + done, chunk, &got, &at) == 0) {
        if (::GetLastError() != ERROR_HANDLE_EOF) {
          return last_error();
        }
        got = 0;  // cut short while we read: take what is there
      }
    }
    out.resize(done);
    return out;
  }

  result<handle> create_temporary(handle dir, const std::string& name) override {
    const result<std::wstring> path = path_in(dir, name);
    if (!path.ok()) {
      return *path.error;
    }
    // Shared with nobody: a sweep cannot open a live run's temporary.
    constexpr DWORD access =
        FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;  // NOLINT(misc-redundant-expression)
    HANDLE h = ::CreateFileW(path.value.c_str(), access, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return h == INVALID_HANDLE_VALUE ? result<handle>(last_error()) : keep(h, access, L"");
  }

  status write(handle file, std::string_view bytes) override {
    OVERLAPPED at = at_offset(UINT64_MAX);  // the end, wherever read_at left the file pointer
    return write_all(native(file), bytes, &at);
  }

  status set_mode(handle file, std::uint32_t mode) override {
    FILE_BASIC_INFO basic{};  // times of 0: left as they are
    basic.FileAttributes =
        (mode & kept_attributes) != 0 ? mode & kept_attributes : FILE_ATTRIBUTE_NORMAL;
    // A mode of 0 is what a new file gets.
    return mode == 0 ? status() : status_of(set_info(native(file), FileBasicInfo, basic));
  }

  // Through the handle, the temporary's only one; POSIX semantics replace a file held open.
  status put_in_place(handle dir, handle file, const std::string& /*from*/,
                      const std::string& to) override {
    const result<std::wstring> target = path_in(dir, to);
    if (!target.ok()) {
      return target.error;
    }
    const std::size_t name_bytes = target.value.size() * sizeof(wchar_t);
    const std::size_t bytes =
        std::max(sizeof(FILE_RENAME_INFO), offsetof(FILE_RENAME_INFO, FileName) + name_bytes + 2);
    std::vector<std::uint64_t> buffer((bytes + 7) / 8);  // aligned as the structure needs
    auto* info = new (buffer.data()) FILE_RENAME_INFO{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the name follows the structure
    std::memcpy(reinterpret_cast<unsigned char*>(info) + offsetof(FILE_RENAME_INFO, FileName),
                target.value.c_str(), name_bytes + 2);
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    const auto size = static_cast<DWORD>(bytes);
    HANDLE h = native(file);
    return or_older(::SetFileInformationByHandle(h, file_rename_info_ex, info, size), [&] {
      info->Flags = 0;               // NOLINT(cppcoreguidelines-pro-type-union-access)
      info->ReplaceIfExists = TRUE;  // NOLINT(cppcoreguidelines-pro-type-union-access)
      return ::SetFileInformationByHandle(h, FileRenameInfo, info, size);
    });
  }

  status remove(handle dir, handle file, const std::string& name) override {
    const held* object = held_of(file);
    if (object == nullptr || (object->access & DELETE) == 0) {
      const result<std::wstring> path = path_in(dir, name);
      return path.ok() ? status_of(::DeleteFileW(path.value.c_str())) : path.error;
    }
    // POSIX semantics take the name away at once, not when the last handle closes.
    FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE |
                                FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    FILE_DISPOSITION_INFO plain{TRUE};
    HANDLE h = native(file);
    return or_older(set_info(h, file_disposition_info_ex, ex),
                    [&] { return set_info(h, FileDispositionInfo, plain); });
  }

  status touch(handle file) override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return status_of(::SetFileTime(native(file), nullptr, nullptr, &now));
  }

  void close(handle h) override {
    const auto it = held_.find(h);
    if (it == held_.end()) {
      return;
    }
    if (it->second.mutex != nullptr) {
      ::ReleaseMutex(it->second.mutex);
      ::CloseHandle(it->second.mutex);
    }
    ::CloseHandle(native(h));
    held_.erase(it);
  }

  status lock_dir(handle dir, int seconds) override {
    held* object = held_of(dir);
    if (object == nullptr || object->mutex != nullptr) {
      return object == nullptr ? status(error_of(ERROR_INVALID_HANDLE)) : std::nullopt;
    }
    // A mutex named after the directory's full path: no lock file is needed.
    const std::wstring full = final_path(native(dir));
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the folded name
    for (const wchar_t c : full.empty() ? object->path : full) {
      const wchar_t folded = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
      hash = (hash ^ static_cast<std::uint64_t>(folded)) * 1099511628211ULL;
    }
    wchar_t name[64];
    (void)std::swprintf(name, 64, L"Local\\lister-%016llx", static_cast<unsigned long long>(hash));
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
      return std::nullopt;  // go on without
    }
    const std::uint64_t wait = static_cast<std::uint64_t>(std::max(seconds, 0)) * 1000U;
    const DWORD waited = ::WaitForSingleObject(
        mutex, static_cast<DWORD>(std::min<std::uint64_t>(wait, INFINITE - 1)));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      object->mutex = mutex;
      return std::nullopt;
    }
    ::CloseHandle(mutex);
    return error_of(ERROR_SHARING_VIOLATION);
  }

  // What Windows does without, or did already.
  status become(const file_info& /*owner*/) override { return error_of(ERROR_NOT_SUPPORTED); }
  std::uint32_t new_file_mode() override { return 0; }  // what a new file gets
  result<std::vector<std::string>> lock_holders(handle /*dir*/) override {
    return failure{failure::unsupported, "a named mutex has no owner to tell"};
  }
  // Entries are opened to be read where they may be.
  result<handle> open_readable(handle /*dir*/, const entry& /*e*/) override {
    return failure{failure::unsupported, "the entry reads"};
  }
  result<std::string> read_link(handle /*link*/) override {
    return failure{failure::unsupported, "reparse point (links are not followed on Windows)"};
  }
  status set_owner(handle /*file*/, std::uint32_t /*uid*/, std::uint32_t /*gid*/) override {
    return std::nullopt;  // a new file's owner is the user who replaces it
  }
  status flush(handle /*file*/) override { return std::nullopt; }  // WriteFile told already
  // The share mode locked the file when it was opened: a live run's temporary cannot be opened.
  status try_lock(handle /*file*/) override { return std::nullopt; }
  // A console program has no such signals; what Ctrl-C leaves, the next run's sweep removes.
  void hold_signals() override {}
  void release_signals() override {}

  void clear_screen() override { clear_console(::GetStdHandle(STD_OUTPUT_HANDLE), console_); }

  void report(std::string_view line) override {
    (void)write_all(::GetStdHandle(STD_ERROR_HANDLE), std::string(line) + '\n', nullptr);
  }

  status write_output(std::string_view text) override {
    return write_all(::GetStdHandle(STD_OUTPUT_HANDLE), text, nullptr);
  }

 private:
  // What the platform knows of a handle it gave out.
  struct held {
    DWORD access = 0;
    std::wstring path;       // a directory's full path, for what is opened in it
    HANDLE mutex = nullptr;  // the directory's lock, once taken
  };

  held* held_of(handle h) {
    const auto it = held_.find(h);
    return it == held_.end() ? nullptr : &it->second;
  }

  // The path of the entry `name` of `dir`. A name has no separator, stream or wildcard of
  // FindFirstFileW, which the \\?\ form would take as written.
  result<std::wstring> path_in(handle dir, const std::string& name) {
    const held* parent = held_of(dir);
    const std::wstring wide = widen(name);
    const bool entry_name = !wide.empty() && wide != L"." && wide != L".." &&
                            std::none_of(wide.begin(), wide.end(), [](wchar_t c) {
                              return c < 32 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr;
                            });
    if (parent == nullptr || !entry_name) {
      return error_of(parent == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_NAME);
    }
    return joined(parent->path, wide);
  }

  handle keep(HANDLE h, DWORD access, std::wstring path) {
    const auto key = reinterpret_cast<handle>(h);  // NOLINT
    held_[key] = held{access, std::move(path), nullptr};
    return key;
  }

  std::map<handle, held> held_;
  console_state console_;
};

}  // namespace

std::unique_ptr<platform> make_native_platform() { return std::make_unique<windows_platform>(); }

std::vector<std::string> native_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> args(static_cast<std::size_t>(count));
  std::transform(wide, wide + count, args.begin(), [](const wchar_t* arg) { return narrow(arg); });
  ::LocalFree(wide);
  return args;
}

}  // namespace lister
