
#include <cstdint>
#include <new>

#include "platform/native_platform.h"
#include "platform/windows_parts.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace lister {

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

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

failure windows_failure(const std::string& name, DWORD error) {
  const char* words = nullptr;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      words = "No such file or directory";
      break;
    case ERROR_ACCESS_DENIED:
      words = "Permission denied";
      break;
    case ERROR_DIRECTORY:
      words = "Is a directory";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      words = "No space left on device";
      break;
    default:
      break;
  }
  if (words != nullptr) {
    return failure{name + ": " + words};
  }
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);  // NOLINT
  std::string reason =
      n > 0 ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(error);
  ::LocalFree(text);
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
    reason.pop_back();
  }
  return failure{name + ": " + reason};
}

win_handle::~win_handle() {
  if (valid()) {
    ::CloseHandle(h_);
  }
}

bool win_handle::close() {
  const bool ok = ::CloseHandle(h_) != 0;
  h_ = INVALID_HANDLE_VALUE;
  return ok;
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (::WriteFile(h, bytes.data(), chunk, &written, nullptr) == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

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
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1U << 30));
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

std::string parent_dir(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

windows_platform::windows_platform()
    : start_attribute_(FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE) {
  // The attribute under the cursor now is the one the screen is cleared with.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (::GetConsoleScreenBufferInfo(out, &info) != 0) {
    console_ = true;
    WORD attribute = info.wAttributes;
    DWORD read = 0;
    if (::ReadConsoleOutputAttribute(out, &attribute, 1, info.dwCursorPosition, &read) == 0 ||
        read != 1) {
      attribute = info.wAttributes;
    }
    start_attribute_ = attribute;
  }
}

windows_platform::~windows_platform() {
  if (lock_ != nullptr) {
    ::ReleaseMutex(lock_);
    ::CloseHandle(lock_);
  }
}

std::string windows_platform::program_dir(const std::string& argv0) {
  const std::string dir = parent_dir(argv0);
  if (!dir.empty()) {
    return dir;
  }
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return parent_dir(narrow(path));
}

void windows_platform::lock_current_dir() {
  // Runs that share a working directory share its temporary files: one at a
  // time, on a mutex named after the directory, so no lock file is needed.
  std::wstring dir(32768, L'\0');
  const DWORD n = ::GetFullPathNameW(L".", static_cast<DWORD>(dir.size()), dir.data(), nullptr);
  if (n == 0 || n >= dir.size()) {
    return;
  }
  dir.resize(n);
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the folded name
  for (const wchar_t c : dir) {
    const wchar_t folded = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    hash = (hash ^ static_cast<std::uint64_t>(folded)) * 1099511628211ULL;
  }
  wchar_t name[64];
  ::wsprintfW(name, L"Local\\lister-%08lx%08lx", static_cast<unsigned long>(hash >> 32U),
              static_cast<unsigned long>(hash & 0xFFFFFFFFU));
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    return;  // go on without
  }
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    lock_ = mutex;
  } else {
    ::CloseHandle(mutex);
  }
}

void windows_platform::sweep_temporaries(const std::vector<std::string>& names) {
  sweep_stale_temporaries(names);
}

result<file_data> windows_platform::read_file(const std::string& name, start_rule rule) {
  result<file_data> out;
  const std::wstring wide = widen(name);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (!is_missing(error)) {
      out.error = windows_failure(name, error);
    }
    return out;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.error = windows_failure(name, ERROR_DIRECTORY);
    return out;
  }
  win_handle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (!is_missing(error)) {
      out.error = windows_failure(name, error);
    }
    return out;
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) == 0) {
    out.error = windows_failure(name, ::GetLastError());
    return out;
  }
  const std::uint64_t to_read =
      place_window(out.value, static_cast<std::uint64_t>(size.QuadPart), rule);
  if (to_read == 0) {
    return out;
  }
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(out.value.start);
  if (::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) == 0 ||
      !read_all(file.get(), out.value.bytes, to_read)) {
    out.error = windows_failure(name, ::GetLastError());
  }
  return out;
}

status windows_platform::replace_file(const std::string& name, std::string_view bytes) {
  return replace_atomically(name, bytes);
}

status windows_platform::write_scratch_file(const std::string& name, std::string_view bytes) {
  win_handle file(::CreateFileW(widen(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return windows_failure(name, ::GetLastError());
  }
  const bool written = write_all(file.get(), bytes);
  const DWORD error = ::GetLastError();
  if (!file.close() || !written) {
    return windows_failure(name, written ? ::GetLastError() : error);
  }
  return std::nullopt;
}

status windows_platform::remove_file(const std::string& name) {
  if (::DeleteFileW(widen(name).c_str()) == 0 && !is_missing(::GetLastError())) {
    return windows_failure(name, ::GetLastError());
  }
  return std::nullopt;
}

void windows_platform::clear_screen() {
  if (!console_) {
    return;  // a pipe or a file: nothing to clear
  }
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(out, &info) == 0) {
    return;
  }
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const WORD attribute = start_attribute_ & static_cast<WORD>(~BACKGROUND_INTENSITY);  // no blink
  const COORD origin{0, 0};
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(out, L' ', cells, origin, &done);
  ::FillConsoleOutputAttribute(out, attribute, cells, origin, &done);
  ::SetConsoleCursorPosition(out, origin);
}

void windows_platform::report(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)write_all(::GetStdHandle(STD_ERROR_HANDLE), text);
}

status windows_platform::write_output(std::string_view text) {
  if (!write_all(::GetStdHandle(STD_OUTPUT_HANDLE), text)) {
    return windows_failure("standard output", ::GetLastError());
  }
  return std::nullopt;
}

std::vector<std::string> native_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    args.push_back(narrow(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace lister
