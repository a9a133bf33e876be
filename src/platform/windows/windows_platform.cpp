// SPDX-License-Identifier: MIT
// The platform on Windows. Below a directory opened by path, all is opened, renamed and removed
// relative to a directory handle (nt.h), one name at a time, no reparse point followed: what a
// held directory reaches stays so when the way above it changes. A live run's temporary is
// shared with nobody, which tells it from a leftover.
#include "platform/windows/nt.h"

// After windows.h, which they need.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>

#include "platform/platform.h"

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

// The error in the words the Linux build gives it (strerror's), whatever language Windows
// speaks, of the kind the rules above tell apart; another code by its number (`net helpmsg`).
failure error_of(DWORD code) {
  struct known {
    const char* words = nullptr;
    DWORD codes[3] = {};  // unused places hold 0, which is no error
    failure::kind_type kind = failure::other;
  };
  static constexpr known table[] = {
      {"No such file or directory",
       {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH}},
      {"Not a directory", {ERROR_DIRECTORY}},
      {"File exists", {ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS}, failure::exists},
      {"Permission denied", {ERROR_ACCESS_DENIED}, failure::denied},
      {"Operation not supported", {ERROR_NOT_SUPPORTED}, failure::unsupported},
      {"Operation not supported", {ERROR_INVALID_FUNCTION}, failure::unsupported},
      {"Device or resource busy", {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION}},
      {"Operation not permitted", {ERROR_PRIVILEGE_NOT_HELD}},
      {"Read-only file system", {ERROR_WRITE_PROTECT}},
      {"No space left on device", {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}},
      {"Invalid argument", {ERROR_INVALID_NAME}},
      {"Bad file descriptor", {ERROR_INVALID_HANDLE}},
      {"Stale file handle", {ERROR_FILE_INVALID}},  // no longer the file it was
      {"Cannot allocate memory", {ERROR_NOT_ENOUGH_MEMORY}},
      {"Input/output error", {ERROR_IO_DEVICE, ERROR_CRC}}};
  for (const known& k : table) {
    if (code != 0 && std::find(std::begin(k.codes), std::end(k.codes), code) != std::end(k.codes)) {
      return failure{k.kind, k.words};
    }
  }
  return failure{failure::other, "Windows error " + std::to_string(code)};
}

failure last_error() { return error_of(::GetLastError()); }
status status_of(BOOL ok) { return ok != 0 ? status() : last_error(); }
status status_of(NTSTATUS s) { return NT_SUCCESS(s) ? status() : error_of(nt::error_of(s)); }

HANDLE native(const handle& h) { return reinterpret_cast<HANDLE>(h.get()); }   // NOLINT
handle owned(HANDLE h) { return handle(reinterpret_cast<std::intptr_t>(h)); }  // NOLINT
constexpr ACCESS_MASK temp_access =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;  // NOLINT(misc-redundant-expression)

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

// The entry that `h`, opened as `name`, is open on; it owns `h`. Class by class: the call that
// asks all at once asks the name too, which Wine cannot give once the directory moved.
result<entry> entry_of(HANDLE h, const std::string& name) {
  entry e;
  e.h = owned(h);
  e.spelled = name;
  FILE_ATTRIBUTE_TAG_INFORMATION tag{};
  FILE_STANDARD_INFORMATION standard{};
  FILE_BASIC_INFORMATION basic{};
  IO_STATUS_BLOCK io{};
  if (!NT_SUCCESS(
          ::NtQueryInformationFile(h, &io, &tag, sizeof tag, FileAttributeTagInformation)) ||
      !NT_SUCCESS(
          ::NtQueryInformationFile(h, &io, &standard, sizeof standard, FileStandardInformation)) ||
      !NT_SUCCESS(::NtQueryInformationFile(h, &io, &basic, sizeof basic, FileBasicInformation))) {
    return error_of(ERROR_INVALID_HANDLE);
  }
  const DWORD a = tag.FileAttributes;
  file_info& info = e.info;
  info.type = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? file_type::symlink  // never gone through
              : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? file_type::directory
              : (a & FILE_ATTRIBUTE_DEVICE) == 0 && ::GetFileType(h) == FILE_TYPE_DISK
                  ? file_type::regular
                  : file_type::other;
  info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  info.mode = a;
  // A folder's only asks Explorer to look for a desktop.ini.
  info.read_only =
      (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
  info.links = standard.NumberOfLinks;
  info.modified = basic.LastWriteTime.QuadPart / 10000000 - 11644473600LL;  // 100 ns since 1601
  const auto [index, volume] = nt::id_of(h);
  info.identity = std::to_string(volume) + ":" + std::to_string(static_cast<std::uint64_t>(index));
  PSID owner = nullptr;  // left unknown where it cannot be read
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) == ERROR_SUCCESS) {
    info.owner = sid_text(owner);
    ::LocalFree(descriptor);
  }
  return e;
}

// The file `like` is open on, opened again for `access`: by its name in `dir`, else through its
// handle; refused unless the very same file (Wine reopens by a path a move may have reassigned).
result<handle> again(const handle& like, const handle* dir, const std::string& name,
                     ACCESS_MASK access, ULONG options = 0) {
  HANDLE h = INVALID_HANDLE_VALUE;
  LISTER_TRY(status_of(nt::open_at(native(dir != nullptr ? *dir : like),
                                   dir != nullptr ? widen(name) : L"", access, nt::share_all,
                                   FILE_OPEN, options, h)));
  handle out = owned(h);
  return nt::id_of(h) == nt::id_of(native(like)) ? result<handle>(std::move(out))
                                                 : result<handle>(error_of(ERROR_FILE_INVALID));
}

// How the directory lists the file `h` is open on, asked for as `name`: the entry with its
// index, else the one spelled as asked, else the only one (file systems without indexes); asked
// by `h`'s own name where a case variant (a link's is its target's), which Wine finds unread.
nt::listed listed_as(const handle& dir, const std::wstring& name, HANDLE h) {
  std::wstring known(32768, L'\0');
  known.resize(h == nullptr ? 0 : ::GetFinalPathNameByHandleW(h, known.data(), 32768, 0));
  known = known.size() < 32768 ? known.substr(known.rfind(L'\\') + 1) : L"";
  const bool variant =
      ::CompareStringOrdinal(known.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
  std::vector<nt::listed> found;
  (void)nt::list(native(dir), variant ? known : name, found);
  const auto by = [&](auto match) { return std::find_if(found.begin(), found.end(), match); };
  auto it = by([&](const nt::listed& e) { return h != nullptr && e.id == nt::id_of(h).first; });
  it = it != found.end() ? it : by([&](const nt::listed& e) { return e.name == name; });
  return it != found.end() ? *it : found.size() == 1 ? found[0] : nt::listed{name, 0, 0};
}

// The attribute under the console's cursor at start; none where standard output is no console.
std::optional<WORD> start_attribute(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  WORD attribute = 0;
  DWORD read = 0;
  if (::GetConsoleScreenBufferInfo(out, &info) == 0) {
    return std::nullopt;
  }
  const bool under =
      ::ReadConsoleOutputAttribute(out, &attribute, 1, info.dwCursorPosition, &read) != 0;
  return under && read == 1 ? attribute : info.wAttributes;
}

// What a file keeps of the one it replaces (never read-only: a run leaves such a file alone).
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class windows_platform final : public platform {
 public:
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

  std::string whole_path(const std::string& path) override {
    std::wstring whole(32768, L'\0');
    whole.resize(::GetFullPathNameW(widen(path.empty() ? ".\\" : path).c_str(), 32768, whole.data(),
                                    nullptr));
    return whole.empty() || whole.size() >= 32768 ? path : narrow(whole);
  }

  std::optional<std::string> environment(const char* name) override {
    std::wstring value(32767, L'\0');  // the longest a variable can be
    ::SetLastError(ERROR_SUCCESS);     // which an empty value leaves
    value.resize(::GetEnvironmentVariableW(widen(name).c_str(), value.data(), 32767));
    const bool unset = value.empty() && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    return unset ? std::nullopt : std::optional<std::string>(narrow(value));
  }

  identity_info identity() override {
    identity_info who{
        {}, {"S-1-5-18", "S-1-5-32-544"}, {}, false, {}};  // LocalSystem, Administrators
    HANDLE token = nullptr;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) != 0 &&
        ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0) {
      who.user = sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);  // NOLINT
    }
    if (token != nullptr) {
      ::CloseHandle(token);
    }
    std::wstring dir(32768, L'\0');
    dir.resize(::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
    who.current_dir = dir.empty() ? "current directory" : narrow(dir);  // gone, or not to be named
    return who;
  }

  std::string user_name(const std::string& owner) override {
    PSID sid = nullptr;
    wchar_t name[256];
    wchar_t domain[256];
    DWORD sizes[2] = {256, 256};
    SID_NAME_USE use{};
    const bool known =
        ::ConvertStringSidToSidW(widen(owner).c_str(), &sid) != 0 &&
        ::LookupAccountSidW(nullptr, sid, name, &sizes[0], domain, &sizes[1], &use) != 0;
    ::LocalFree(sid);
    return known ? narrow(name) : std::string();
  }

  status become(const file_info& /*owner*/) override { return error_of(ERROR_NOT_SUPPORTED); }

  std::uint64_t random64() override {
    std::uint64_t n = 0;  // the system's generator, which does not fail from Windows 7 on
    (void)::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&n), sizeof n,  // NOLINT
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return n;
  }

  result<entry> open_dir(const std::string& path) override {
    HANDLE h =
        ::CreateFileW(widen(path.empty() ? "." : path).c_str(),
                      FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL, nt::share_all,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      return last_error();
    }
    result<entry> e = entry_of(h, path);
    if (e.ok() && e.value.info.type != file_type::directory) {
      return error_of(ERROR_DIRECTORY);
    }
    return e;
  }

  result<entry> open_at(const handle& dir, const std::string& name) override {
    const std::wstring wide = widen(name);
    if (!nt::one_component(wide)) {
      return entry{};  // with a bad name, nothing stands there
    }
    // Looked at, not opened to be read: a host's file opened without sharing stays its own.
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS s = nt::open_at(native(dir), wide, FILE_READ_ATTRIBUTES | READ_CONTROL, nt::share_all,
                             FILE_OPEN, 0, h);
    if (s == nt::access_denied) {  // its owner stays unknown
      s = nt::open_at(native(dir), wide, FILE_READ_ATTRIBUTES, nt::share_all, FILE_OPEN, 0, h);
    }
    const DWORD code = nt::error_of(s);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return entry{};
    }
    LISTER_TRY(status_of(s));
    result<entry> e = entry_of(h, name);
    if (e.ok()) {
      // Wine opens a link to a directory as the directory; its listing still tells.
      const nt::listed listed = listed_as(dir, wide, h);
      e.value.spelled = narrow(listed.name);
      if ((listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        e.value.info.type = file_type::symlink;
      }
    }
    return e;
  }

  // `open_at` gave the listing's spelling already.
  std::string spelled_on_disk(const handle& /*dir*/, const entry& e, bool /*to_rename*/) override {
    return e.spelled;
  }

  result<handle> open_to_read(const handle& dir, const entry& e) override {
    // Never waiting for another's opportunistic lock to break.
    return again(e.h, &dir, e.spelled, FILE_GENERIC_READ, FILE_COMPLETE_IF_OPLOCKED);
  }

  result<std::string> read_link(const handle& /*link*/) override {
    return failure{failure::unsupported, "reparse point (links are not followed on Windows)"};
  }

  result<std::vector<std::string>> list(const handle& dir) override {
    std::vector<nt::listed> found;
    LISTER_TRY(status_of(nt::list(native(dir), L"", found)));
    std::vector<std::string> names(found.size());
    std::transform(found.begin(), found.end(), names.begin(),
                   [](const nt::listed& e) { return narrow(e.name); });
    return names;
  }

  result<file_bytes> read(const handle& file, std::uint64_t offset, std::size_t max) override {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(native(file), &size) == 0) {
      return last_error();
    }
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(max, length - std::min(length, offset)));
    file_bytes out{std::unique_ptr<char[]>(new (std::nothrow) char[want]), 0};
    if (!out.data) {
      return error_of(ERROR_NOT_ENOUGH_MEMORY);  // a file larger than memory
    }
    for (DWORD got = 1; got != 0 && out.size < want; out.size += got) {
      OVERLAPPED at = at_offset(offset + out.size);
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(want - out.size, 1U << 30));
      if (::ReadFile(native(file), out.data.get() + out.size, chunk, &got, &at) == 0) {
        if (::GetLastError() != ERROR_HANDLE_EOF) {
          return last_error();
        }
        got = 0;  // cut short while we read: take what is there
      }
    }
    return out;
  }

  // Rights on Windows come from access lists a run cannot weigh up front. Windows itself
  // answers: the process's token checked against the directory's security, for making files.
  status may_write(const handle& h) override {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    HANDLE process = nullptr;
    HANDLE token = nullptr;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges{};
    DWORD privileges_size = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    const bool asked =
        ::GetSecurityInfo(
            native(h), SE_FILE_OBJECT,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            nullptr, nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
        ::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE, &process) != 0 &&
        ::DuplicateToken(process, SecurityIdentification, &token) != 0 &&
        ::AccessCheck(descriptor, token, FILE_ADD_FILE, &mapping, &privileges, &privileges_size,
                      &granted, &allowed) != 0;
    for (HANDLE opened : {token, process}) {
      if (opened != nullptr) {
        ::CloseHandle(opened);
      }
    }
    ::LocalFree(descriptor);
    if (!asked) {
      return failure{failure::unsupported, "cannot tell"};
    }
    return allowed != 0 ? status() : error_of(ERROR_ACCESS_DENIED);
  }

  result<handle> make_temp(const handle& dir, const std::string& name) override {
    // Shared with nobody: a sweep cannot open a live run's temporary to read or remove it.
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS s = nt::open_at(native(dir), widen(name), temp_access, 0, FILE_CREATE,
                                   FILE_NON_DIRECTORY_FILE, h);
    LISTER_TRY(status_of(s));
    return owned(h);
  }

  status write(const handle& temp, std::string_view bytes) override {
    OVERLAPPED at = at_offset(UINT64_MAX);  // the end, wherever a read left the file pointer
    return write_all(native(temp), bytes, &at);
  }

  // A new file's owner is the user who makes it, and its access list the directory's.
  status dress(const handle& temp, const file_info* like) override {
    FILE_BASIC_INFO basic{};  // times of 0: left as they are
    basic.FileAttributes = like != nullptr && (like->mode & kept_attributes) != 0
                               ? like->mode & kept_attributes
                               : FILE_ATTRIBUTE_NORMAL;
    return like == nullptr ? status()
                           : status_of(::SetFileInformationByHandle(native(temp), FileBasicInfo,
                                                                    &basic, sizeof basic));
  }

  // Through the temporary's own handle, the only one; it replaces a file under the spelling the
  // directory gives it.
  status commit(const handle& dir, handle temp, const std::string& /*temp_name*/,
                const std::string& name) override {
    LISTER_TRY(status_of(::FlushFileBuffers(native(temp))));
    const std::wstring spelled = listed_as(dir, widen(name), nullptr).name;
    NTSTATUS s = nt::rename_at(native(temp), native(dir), spelled);
    // Without POSIX semantics (FAT, Wine) no open file is replaced: another run comparing it
    // lets go within milliseconds. A second at most.
    for (DWORD pause = 1; s == nt::access_denied && pause < 1024; pause *= 2) {
      ::Sleep(pause);
      s = nt::rename_at(native(temp), native(dir), spelled);
    }
    return status_of(s);
  }

  status discard(const handle& dir, handle temp, const std::string& temp_name) override {
    if (!temp) {
      HANDLE h = INVALID_HANDLE_VALUE;
      const NTSTATUS s = nt::open_at(native(dir), widen(temp_name), DELETE, nt::share_all,
                                     FILE_OPEN, FILE_NON_DIRECTORY_FILE, h);
      LISTER_TRY(status_of(s));
      temp = owned(h);
    }
    if (NT_SUCCESS(nt::remove(native(temp)))) {
      return std::nullopt;
    }
    // A leftover, opened only to be looked at.
    result<handle> removable = again(temp, &dir, temp_name, DELETE, FILE_NON_DIRECTORY_FILE);
    LISTER_TRY(removable);
    return status_of(nt::remove(native(removable.value)));
  }

  status touch(const handle& file) override {
    result<handle> writable = again(file, nullptr, "", FILE_WRITE_ATTRIBUTES);
    LISTER_TRY(writable);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return status_of(::SetFileTime(native(writable.value), nullptr, nullptr, &now));
  }

  // Opened to be removed, which a live run's temporary, shared with nobody, refuses.
  result<handle> hold(const handle& dir, const entry& e) override {
    return again(e.h, &dir, e.spelled, FILE_GENERIC_READ | DELETE, FILE_NON_DIRECTORY_FILE);
  }

  // No marks: every run that writes reads the directory for older releases' leftovers.
  std::string read_mark(const handle& /*file*/, const std::string& /*name*/) override { return {}; }
  status write_mark(const handle& /*file*/, const std::string& /*name*/,
                    const std::string& /*text*/) override {
    return failure{failure::unsupported, "no marks kept"};
  }

  // A console program has no such signals; what Ctrl-C leaves, the next run's sweep removes.
  void hold_signals(bool /*hold*/) override {}

  // As the DOS program cleared its text screen: every cell blanked with the
  // start attribute, its blink bit cleared, and the cursor at row 0, column 0.
  void clear_screen() override {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!start_attribute_ || ::GetConsoleScreenBufferInfo(out, &info) == 0) {
      return;  // a pipe or a file: nothing to clear
    }
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const WORD attribute = *start_attribute_ & static_cast<WORD>(~BACKGROUND_INTENSITY);
    const COORD origin{0, 0};
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(out, L' ', cells, origin, &done);
    ::FillConsoleOutputAttribute(out, attribute, cells, origin, &done);
    ::SetConsoleCursorPosition(out, origin);
  }

  // Lines end in CR LF, as every Windows program's do, in a console, a file or a pipe.
  status output(int stream, std::string_view text) override {
    std::string lines;
    for (const char c : text) {
      lines.append(c == '\n' ? "\r\n" : std::string_view(&c, 1));
    }
    return write_all(::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), lines,
                     nullptr);
  }

 private:
  std::optional<WORD> start_attribute_ = start_attribute(::GetStdHandle(STD_OUTPUT_HANDLE));
};

}  // namespace

void native_close(std::intptr_t h) { ::CloseHandle(reinterpret_cast<HANDLE>(h)); }  // NOLINT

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
