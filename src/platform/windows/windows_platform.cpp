// SPDX-License-Identifier: MIT
// The primitives on Windows: thin wrappers of the Win32 calls. Names are
// case-insensitive there already; a file's share mode stands in for the
// lock that tells a live run's temporary from a leftover.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which they need.
#include <aclapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/windows/console.h"

namespace lister {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

// The error in the words the Linux build uses, where there are such words.
sys_error error_of(DWORD code) {
  sys_error e;
  const char* words = nullptr;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      e.kind = sys_error::missing;
      words = "No such file or directory";
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      e.kind = sys_error::exists;
      words = "File exists";
      break;
    case ERROR_SHARING_VIOLATION:
      e.kind = sys_error::busy;
      words = "Resource temporarily unavailable";
      break;
    case ERROR_ACCESS_DENIED:
      words = "Permission denied";
      break;
    case ERROR_DIRECTORY:
      e.kind = sys_error::is_directory;
      words = "Is a directory";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      words = "No space left on device";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      words = "Cannot allocate memory";
      break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      e.kind = sys_error::unsupported;
      break;
    default:
      break;
  }
  if (words != nullptr) {
    e.words = words;
    return e;
  }
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);  // NOLINT
  e.words = n > 0 ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  ::LocalFree(text);
  while (!e.words.empty() &&
         (e.words.back() == '\n' || e.words.back() == '\r' || e.words.back() == '.')) {
    e.words.pop_back();
  }
  return e;
}

sys_error last_error() { return error_of(::GetLastError()); }

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

std::wstring wide_path(const std::string& path) { return widen(path.empty() ? "." : path); }

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (::WriteFile(h, bytes.data(), chunk, &written, nullptr) == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// Reads from the handle's position to its end, at most `limit` bytes.
bool read_all(HANDLE h, std::string& out, std::uint64_t limit) {
  try {
    out.resize(static_cast<std::size_t>(limit));
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // a file larger than memory
    return false;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1U << 30));
    if (::ReadFile(h, out.data() + done, chunk, &got, nullptr) == 0) {
      return false;
    }
    if (got == 0) {
      break;  // cut short while we read: take what is there
    }
    done += got;
  }
  out.resize(done);
  return true;
}

// 0 when the running user owns what `h` is open on, else 1.
std::uint32_t owner_code(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return 1;
  }
  std::uint32_t code = 1;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0 &&
        ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, owner) != 0) {  // NOLINT
      code = 0;
    }
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return code;
}

file_type type_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return file_type::symlink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_type::directory : file_type::regular;
}

constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

class windows_platform final : public platform {
 public:
  windows_platform() : console_(read_console_state(::GetStdHandle(STD_OUTPUT_HANDLE))) {}
  windows_platform(const windows_platform&) = delete;
  windows_platform& operator=(const windows_platform&) = delete;
  windows_platform(windows_platform&&) = delete;
  windows_platform& operator=(windows_platform&&) = delete;
  ~windows_platform() override {
    if (lock_ != nullptr) {
      ::ReleaseMutex(lock_);
      ::CloseHandle(lock_);
    }
  }

  std::string program_dir(const std::string& argv0) override {
    std::string dir = dir_of(argv0);
    if (!dir.empty()) {
      return dir;
    }
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return dir_of(narrow(path));
  }

  std::uint32_t user() override { return 0; }
  std::uint32_t process_id() override { return ::GetCurrentProcessId(); }

  std::string current_dir() override {
    std::wstring dir(32768, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
    dir.resize(n);
    return narrow(dir);
  }

  std::uint32_t new_file_mode() override { return 0; }

  sys_result<file_info> lstat(const std::string& path) override {
    sys_result<file_info> out;
    const std::wstring wide = wide_path(path);
    if (wide.find_first_of(L"*?") != std::wstring::npos) {
      return out;  // no DOS name holds a wildcard
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // A directory given with its separator, or a drive, is found this way.
      return stat_of(wide, false);
    }
    ::FindClose(search);
    file_info& info = out.value;
    info.type = type_of(found.dwFileAttributes, found.dwReserved0);
    info.spelled = narrow(found.cFileName);
    info.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32U) | found.nFileSizeLow;
    info.mode = found.dwFileAttributes & kept_attributes;
    if (info.type == file_type::symlink) {
      HANDLE link = ::CreateFileW(
          wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
          nullptr);
      info.owner = link == INVALID_HANDLE_VALUE ? 1 : owner_code(link);
      if (link != INVALID_HANDLE_VALUE) {
        ::CloseHandle(link);
      }
    }
    if (info.type == file_type::directory) {
      sys_result<file_info> dir = stat_of(wide, false);  // its identity and owner
      dir.value.spelled = info.spelled;
      return dir;
    }
    return out;
  }

  sys_result<file_info> stat(const std::string& path) override {
    return stat_of(wide_path(path), true);
  }

  sys_result<std::string> readlink(const std::string& path) override {
    // The file the link leads to, as a full path: one hop to where it ends.
    sys_result<std::string> out;
    HANDLE h = ::CreateFileW(widen(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      out.error = last_error();
      return out;
    }
    std::wstring target(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()),
                                                FILE_NAME_NORMALIZED);
    ::CloseHandle(h);
    if (n == 0 || n >= target.size()) {
      out.error = last_error();
      return out;
    }
    target.resize(n);
    if (target.rfind(L"\\\\?\\", 0) == 0) {
      target.erase(0, 4);
    }
    out.value = narrow(target);
    return out;
  }

  sys_result<std::vector<std::string>> list_dir(const std::string& dir) override {
    sys_result<std::vector<std::string>> out;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(widen(dir + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      out.error = last_error();
      return out;
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") {
        out.value.push_back(narrow(name));
      }
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
    return out;
  }

  sys_result<file_bytes> read_file(const std::string& path, start_rule rule) override {
    sys_result<file_bytes> out;
    const std::wstring wide = widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      out.error = last_error();
      return out;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      out.error = error_of(ERROR_DIRECTORY);
      return out;
    }
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      out.error = last_error();
      return out;
    }
    LARGE_INTEGER size{};
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      out.error = sys_error{sys_error::not_regular, "Not a regular file"};
    } else if (::GetFileSizeEx(h, &size) == 0) {
      out.error = last_error();
    } else {
      file_bytes& file = out.value;
      file.info.type = file_type::regular;
      file.info.size = static_cast<std::uint64_t>(size.QuadPart);
      file.info.mode = attributes & kept_attributes;
      file.length = file.info.size;
      file.start = rule(file.length);
      LARGE_INTEGER at{};
      at.QuadPart = static_cast<LONGLONG>(file.start);
      if (file.start < file.length && (::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) == 0 ||
                                       !read_all(h, file.bytes, file.length - file.start))) {
        out.error = last_error();
      }
    }
    ::CloseHandle(h);
    return out;
  }

  sys_result<file_handle> create_unnamed(const std::string& /*dir*/) override {
    sys_result<file_handle> out;
    out.error = error_of(ERROR_NOT_SUPPORTED);
    return out;
  }

  sys_result<file_handle> create_exclusive(const std::string& path) override {
    // Open to deleting and renaming only: a sweep's exclusive open of it
    // fails while this run lives.
    return handle_or_error(::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
  }

  sys_result<file_handle> open_existing(const std::string& path) override {
    // Shares nothing but deleting: busy while a live run has it open.
    return handle_or_error(::CreateFileW(widen(path).c_str(), GENERIC_READ | DELETE,
                                         FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  }

  sys_result<file_info> handle_info(file_handle h) override {
    sys_result<file_info> out;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(native(h), &info) == 0) {
      out.error = last_error();
      return out;
    }
    out.value.type = type_of(info.dwFileAttributes, 0);
    out.value.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow;
    out.value.mode = info.dwFileAttributes & kept_attributes;
    return out;
  }

  sys_status write(file_handle h, std::string_view bytes) override {
    return write_all(native(h), bytes) ? sys_status() : last_error();
  }

  sys_result<std::string> read_back(file_handle h) override {
    sys_result<std::string> out;
    LARGE_INTEGER size{};
    const LARGE_INTEGER start{};
    if (::GetFileSizeEx(native(h), &size) == 0 ||
        ::SetFilePointerEx(native(h), start, nullptr, FILE_BEGIN) == 0 ||
        !read_all(native(h), out.value, static_cast<std::uint64_t>(size.QuadPart))) {
      out.error = last_error();
    }
    return out;
  }

  sys_status set_owner(file_handle /*h*/, std::uint32_t /*owner*/,
                       std::uint32_t /*group*/) override {
    return std::nullopt;  // a new file's owner is the user who replaces it
  }

  sys_status set_mode(file_handle h, std::uint32_t mode) override {
    if (mode == 0) {
      return std::nullopt;
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = mode;
    return ::SetFileInformationByHandle(native(h), FileBasicInfo, &basic, sizeof basic) != 0
               ? sys_status()
               : last_error();
  }

  sys_status try_lock(file_handle /*h*/) override { return std::nullopt; }

  sys_status name_unnamed(file_handle /*h*/, const std::string& /*path*/) override {
    return error_of(ERROR_NOT_SUPPORTED);
  }

  sys_status flush(file_handle /*h*/) override { return std::nullopt; }

  void close(file_handle h) override {
    ::CloseHandle(native(h));
    handles_.at(static_cast<std::size_t>(h)) = INVALID_HANDLE_VALUE;
  }

  sys_status rename(const std::string& from, const std::string& to) override {
    // One step: a reader never finds the name missing, which ReplaceFileW
    // may allow.
    return ::MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
               ? sys_status()
               : last_error();
  }

  sys_status unlink(const std::string& path) override {
    return ::DeleteFileW(widen(path).c_str()) != 0 ? sys_status() : last_error();
  }

  sys_status touch(const std::string& path) override {
    HANDLE h = ::CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      return last_error();
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const bool done = ::SetFileTime(h, nullptr, nullptr, &now) != 0;
    sys_status err = done ? sys_status() : last_error();
    ::CloseHandle(h);
    return err;
  }

  sys_status lock_dir(const std::string& dir, int seconds) override {
    // A mutex named after the directory: no lock file is needed.
    std::wstring full(32768, L'\0');
    const DWORD n = ::GetFullPathNameW(wide_path(dir).c_str(), static_cast<DWORD>(full.size()),
                                       full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
      return last_error();
    }
    full.resize(n);
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the folded name
    for (const wchar_t c : full) {
      const wchar_t folded = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
      hash = (hash ^ static_cast<std::uint64_t>(folded)) * 1099511628211ULL;
    }
    wchar_t name[64];
    ::wsprintfW(name, L"Local\\lister-%08lx%08lx", static_cast<unsigned long>(hash >> 32U),
                static_cast<unsigned long>(hash & 0xFFFFFFFFU));
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
      return std::nullopt;  // go on without
    }
    const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(seconds) * 1000U);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      lock_ = mutex;
      return std::nullopt;
    }
    ::CloseHandle(mutex);
    return sys_error{sys_error::busy, "Resource temporarily unavailable"};
  }

  // A console program has no such signals; what Ctrl-C leaves, the next
  // run's sweep removes.
  void hold_signals() override {}
  void release_signals() override {}

  void clear_screen() override { clear_console(::GetStdHandle(STD_OUTPUT_HANDLE), console_); }

  void report(std::string_view line) override {
    std::string text(line);
    text += '\n';
    (void)write_all(::GetStdHandle(STD_ERROR_HANDLE), text);
  }

  sys_status write_output(std::string_view text) override {
    return write_all(::GetStdHandle(STD_OUTPUT_HANDLE), text) ? sys_status() : last_error();
  }

 private:
  [[nodiscard]] HANDLE native(file_handle h) const {
    return handles_.at(static_cast<std::size_t>(h));
  }

  sys_result<file_handle> handle_or_error(HANDLE h) {
    sys_result<file_handle> out;
    if (h == INVALID_HANDLE_VALUE) {
      out.error = last_error();
      return out;
    }
    handles_.push_back(h);
    out.value = static_cast<file_handle>(handles_.size() - 1);
    return out;
  }

  // What `wide` leads to: through links when `follow`.
  static sys_result<file_info> stat_of(const std::wstring& wide, bool follow) {
    sys_result<file_info> out;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // directories too
    if (!follow) {
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    HANDLE h = ::CreateFileW(wide.c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (!is_missing(::GetLastError())) {
        out.error = last_error();
      }
      return out;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) == 0) {
      out.error = last_error();
    } else {
      file_info& f = out.value;
      f.type = type_of(info.dwFileAttributes, 0);
      f.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow;
      f.mode = info.dwFileAttributes & kept_attributes;
      const std::size_t slash = wide.find_last_of(L"\\/");
      f.spelled = narrow(slash == std::wstring::npos ? wide : wide.substr(slash + 1));
      if (f.type == file_type::directory) {
        f.owner = owner_code(h);
        f.device = info.dwVolumeSerialNumber;
        f.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
      }
    }
    ::CloseHandle(h);
    return out;
  }

  std::vector<HANDLE> handles_;
  HANDLE lock_ = nullptr;  // the mutex held for the run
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
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(narrow(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace lister
