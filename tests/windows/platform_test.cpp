// SPDX-License-Identifier: MIT
// The Windows primitives on a real disk: each test works in a directory
// of its own under the temporary directory, made and read back with the
// Win32 calls themselves.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace lister {
namespace {

std::wstring wide(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return out;
}

std::string utf8(const std::wstring& text) {
  std::string out(text.size() * 4 + 1, '\0');
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return out;
}

void remove_tree(const std::wstring& dir) {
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

std::uint64_t identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_NE(::GetFileInformationByHandle(h, &info), 0) << ::GetLastError();
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
}

HANDLE native(handle h) { return reinterpret_cast<HANDLE>(h); }  // NOLINT

class windows_layer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    root_ = temp + L"lister-platform-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++made_count);
    ASSERT_NE(::CreateDirectoryW(root_.c_str(), nullptr), 0) << ::GetLastError();
    result<entry> d = os_->open_dir(utf8(root_));
    ASSERT_TRUE(d.ok()) << d.error->message;
    dir_ = d.value.h;
  }

  void TearDown() override {
    os_.reset();
    remove_tree(root_);
  }

  [[nodiscard]] std::wstring path(const std::string& name) const {
    return L"\\\\?\\" + root_ + L"\\" + wide(name);
  }

  void make_file(const std::string& name, const std::string& bytes) const {
    HANDLE h = ::CreateFileW(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name << ": " << ::GetLastError();
    DWORD written = 0;
    ASSERT_NE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr), 0);
    ::CloseHandle(h);
  }

  void make_dir(const std::string& name) const {
    ASSERT_NE(::CreateDirectoryW(path(name).c_str(), nullptr), 0)
        << name << ": " << ::GetLastError();
  }

  // An entry that must be there, opened.
  entry open(const std::string& name) {
    result<entry> e = os_->open_entry(dir_, name);
    EXPECT_TRUE(e.ok()) << name << ": " << (e.ok() ? "" : e.error->message);
    return e.value;
  }

  std::string read_all(handle h) {
    result<std::string> bytes = os_->read_at(h, 0, SIZE_MAX);
    EXPECT_TRUE(bytes.ok()) << bytes.error->message;
    return bytes.value;
  }

  static inline int made_count = 0;
  std::wstring root_;
  std::unique_ptr<platform> os_ = make_native_platform();
  handle dir_ = no_handle;
};

TEST_F(windows_layer, OpensAnEntryAsTheDirectorySpellsIt) {
  enum class made { nothing, file, dir };
  struct open_case {  // NOLINT(clang-analyzer-optin.performance.Padding): read as a table
    made what;
    const char* name;   // as it is made
    const char* asked;  // as it is opened
    file_type type;
    const char* spelled;
  };
  const open_case cases[] = {
      {made::nothing, "", "ABSENT.TXT", file_type::missing, ""},
      {made::file, "PLAIN.TXT", "PLAIN.TXT", file_type::regular, "PLAIN.TXT"},
      {made::file, "Mixed.Txt", "mIXED.tXT", file_type::regular, "Mixed.Txt"},
      {made::file, "CON", "con", file_type::regular, "CON"},  // a file, not the console
      {made::dir, "SubDir", "SUBDIR", file_type::directory, "SubDir"},
      {made::nothing, "", "SubDir\\PLAIN.TXT", file_type::missing, ""},  // no entry of it
      {made::nothing, "", "PLAIN.TXT:stream", file_type::missing, ""},
      {made::nothing, "", "*.TXT", file_type::missing, ""},
      {made::nothing, "", "..", file_type::missing, ""},
  };
  for (const open_case& c : cases) {
    if (c.what == made::file) {
      make_file(c.name, "text");
    } else if (c.what == made::dir) {
      make_dir(c.name);
    }
  }
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.asked);
    result<entry> e = os_->open_entry(dir_, c.asked);
    ASSERT_TRUE(e.ok()) << e.error->message;
    EXPECT_EQ(e.value.info.type, c.type);
    EXPECT_EQ(e.value.spelled, c.spelled);
    EXPECT_EQ(e.value.h == no_handle, c.type == file_type::missing);
    EXPECT_FALSE(e.value.unreadable);
    if (c.type == file_type::regular) {
      EXPECT_EQ(e.value.info.size, 4U);
    }
    os_->close(e.value.h);
  }
}

TEST_F(windows_layer, OpensEntriesOfADirectoryItOpened) {
  make_dir("SUB");
  const entry sub = open("sub");
  ASSERT_EQ(sub.info.type, file_type::directory);
  ASSERT_NE(::CreateDirectoryW(path("SUB\\INNER").c_str(), nullptr), 0);
  result<entry> inner = os_->open_entry(sub.h, "inner");
  ASSERT_TRUE(inner.ok()) << inner.error->message;
  EXPECT_EQ(inner.value.info.type, file_type::directory);
  EXPECT_EQ(inner.value.spelled, "INNER");
}

TEST_F(windows_layer, AHeldDirectoryCannotBeRenamedOrRemoved) {
  make_dir("HELD");
  const entry held = open("HELD");
  EXPECT_EQ(::MoveFileExW(path("HELD").c_str(), path("MOVED").c_str(), 0), 0);
  EXPECT_EQ(::RemoveDirectoryW(path("HELD").c_str()), 0);
  os_->close(held.h);
  EXPECT_NE(::MoveFileExW(path("HELD").c_str(), path("MOVED").c_str(), 0), 0) << ::GetLastError();
}

TEST_F(windows_layer, OpensDirectoriesByPath) {
  make_file("FILE.TXT", "text");
  ::SetCurrentDirectoryW(root_.c_str());
  result<entry> current = os_->open_dir("");
  ASSERT_TRUE(current.ok()) << current.error->message;
  EXPECT_EQ(identity_of(native(current.value.h)), identity_of(native(dir_)));
  EXPECT_EQ(current.value.info.type, file_type::directory);
  EXPECT_EQ(os_->current_dir(), utf8(root_));
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  ::SetCurrentDirectoryW(temp.c_str());

  struct refused_case {
    const char* name;
    failure::kind_type kind;
  };
  for (const refused_case& c :
       {refused_case{"ABSENT", failure::missing}, refused_case{"FILE.TXT", failure::missing}}) {
    result<entry> d = os_->open_dir(utf8(root_) + "\\" + c.name);
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_EQ(d.error->kind, c.kind) << c.name << ": " << d.error->message;
  }
}

TEST_F(windows_layer, AFileIsOwnedByTheUserWhoMadeIt) {
  make_file("MINE.TXT", "text");
  const std::string user = os_->running_user();
  EXPECT_EQ(user.rfind("S-1-", 0), 0U) << user;
  EXPECT_EQ(open("MINE.TXT").info.owner, user);
  const std::vector<std::string> system = os_->system_owners();
  EXPECT_EQ(std::find(system.begin(), system.end(), user), system.end());
}

TEST_F(windows_layer, ReadsAWindowOfAFile) {
  make_file("DIGITS.TXT", "0123456789");
  const entry digits = open("DIGITS.TXT");
  struct window_case {
    std::uint64_t offset;
    std::size_t max;
    const char* bytes;
  };
  const window_case cases[] = {
      {0, 10, "0123456789"}, {3, 4, "3456"}, {8, 10, "89"},
      {10, 5, ""},           {20, 5, ""},    {0, SIZE_MAX, "0123456789"},
  };
  for (const window_case& c : cases) {
    result<std::string> bytes = os_->read_at(digits.h, c.offset, c.max);
    ASSERT_TRUE(bytes.ok()) << bytes.error->message;
    EXPECT_EQ(bytes.value, c.bytes) << c.offset << " " << c.max;
  }
}

TEST_F(windows_layer, AFileLargerThanMemoryIsAFailure) {
  constexpr std::uint64_t size = std::uint64_t{1} << 43;  // 8 TiB, all of it a hole
  HANDLE h = ::CreateFileW(path("HUGE.DAT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
  DWORD got = 0;
  ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool sized = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) != 0 && ::SetEndOfFile(h) != 0;
  ::CloseHandle(h);
  if (!sized) {
    GTEST_SKIP() << "no file that large here: error " << ::GetLastError();
  }
  const entry huge = open("HUGE.DAT");
  EXPECT_EQ(huge.info.size, size);
  result<std::string> all = os_->read_at(huge.h, 0, SIZE_MAX);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error->message, "Cannot allocate memory");
  EXPECT_EQ(os_->read_at(huge.h, size - 2, 10).value, std::string(2, '\0'));
}

TEST_F(windows_layer, WritesAfterWhatWasWrittenWhateverWasRead) {
  result<handle> t = os_->create_temporary(dir_, "WRITE.$$$");
  ASSERT_TRUE(t.ok()) << t.error->message;
  ASSERT_FALSE(os_->write(t.value, "abc"));
  EXPECT_EQ(os_->read_at(t.value, 1, 1).value, "b");
  ASSERT_FALSE(os_->write(t.value, "def"));
  EXPECT_FALSE(os_->flush(t.value));
  EXPECT_EQ(read_all(t.value), "abcdef");
}

TEST_F(windows_layer, ALiveTemporaryIsTakenAndBusy) {
  result<handle> t = os_->create_temporary(dir_, "LIVE.$$$");
  ASSERT_TRUE(t.ok()) << t.error->message;
  EXPECT_FALSE(os_->try_lock(t.value));

  result<handle> again = os_->create_temporary(dir_, "live.$$$");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error->kind, failure::exists) << again.error->message;

  const std::unique_ptr<platform> sweep = make_native_platform();
  result<entry> sweep_dir = sweep->open_dir(utf8(root_));
  ASSERT_TRUE(sweep_dir.ok());
  result<entry> seen = sweep->open_entry(sweep_dir.value.h, "LIVE.$$$");
  ASSERT_FALSE(seen.ok());
  EXPECT_EQ(seen.error->kind, failure::busy) << seen.error->message;

  os_->close(t.value);
  seen = sweep->open_entry(sweep_dir.value.h, "LIVE.$$$");
  ASSERT_TRUE(seen.ok()) << seen.error->message;
  EXPECT_EQ(seen.value.info.type, file_type::regular);
  EXPECT_FALSE(sweep->try_lock(seen.value.h));
}

TEST_F(windows_layer, PutsATemporaryInPlaceInOneStep) {
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "replacing" : "new");
    const std::string target = exists ? "OLD.TXT" : "NEW.TXT";
    if (exists) {
      make_file(target, "old content");
    }
    result<handle> t = os_->create_temporary(dir_, "PLACE.$$$");
    ASSERT_TRUE(t.ok()) << t.error->message;
    ASSERT_FALSE(os_->write(t.value, "new content"));
    const std::uint64_t made = identity_of(native(t.value));
    const status placed = os_->put_in_place(dir_, t.value, "PLACE.$$$", target);
    ASSERT_FALSE(placed) << placed->message;
    os_->close(t.value);

    EXPECT_EQ(os_->open_entry(dir_, "PLACE.$$$").value.info.type, file_type::missing);
    const entry now = open(target);
    EXPECT_EQ(identity_of(native(now.h)), made);
    EXPECT_EQ(now.spelled, target);
    EXPECT_EQ(read_all(now.h), "new content");
    os_->close(now.h);
  }
}

TEST_F(windows_layer, AFileHeldOpenIsReplacedOrKeptWhole) {
  make_file("HELD.TXT", "old content");
  const entry reader = open("HELD.TXT");  // sharing everything, as open_entry does
  result<handle> t = os_->create_temporary(dir_, "HELD.$$$");
  ASSERT_TRUE(t.ok()) << t.error->message;
  ASSERT_FALSE(os_->write(t.value, "new content"));
  const status placed = os_->put_in_place(dir_, t.value, "HELD.$$$", "HELD.TXT");
  const entry now = open("HELD.TXT");
  if (placed) {
    // Without POSIX rename semantics (FAT, Wine) a file open elsewhere is
    // not replaced; the old one is left as it was.
    std::cout << "note: not replaced while open: " << placed->message << "\n";
    EXPECT_EQ(placed->kind, failure::denied);
    EXPECT_EQ(identity_of(native(now.h)), identity_of(native(reader.h)));
    EXPECT_EQ(read_all(now.h), "old content");
  } else {
    EXPECT_EQ(identity_of(native(now.h)), identity_of(native(t.value)));
    EXPECT_EQ(read_all(now.h), "new content");
  }
}

TEST_F(windows_layer, RemovesThroughTheHandle) {
  make_file("GONE.TXT", "text");
  struct remove_case {
    const char* name;
    bool temporary;
  };
  for (const remove_case& c : {remove_case{"GONE.$$$", true}, remove_case{"GONE.TXT", false}}) {
    SCOPED_TRACE(c.name);
    handle h = no_handle;
    if (c.temporary) {
      result<handle> t = os_->create_temporary(dir_, c.name);
      ASSERT_TRUE(t.ok()) << t.error->message;
      h = t.value;
    } else {
      h = open(c.name).h;
    }
    const status removed = os_->remove(dir_, h, c.name);
    ASSERT_FALSE(removed) << removed->message;
    os_->close(h);
    result<entry> after = os_->open_entry(dir_, c.name);
    ASSERT_TRUE(after.ok()) << after.error->message;
    EXPECT_EQ(after.value.info.type, file_type::missing);
  }
}

TEST_F(windows_layer, TouchSetsTheModificationTimeToNow) {
  make_file("TOUCH.TXT", "text");
  const entry e = open("TOUCH.TXT");
  SYSTEMTIME long_ago{2001, 1, 0, 1, 12, 0, 0, 0};
  FILETIME then{};
  ASSERT_NE(::SystemTimeToFileTime(&long_ago, &then), 0);
  ASSERT_NE(::SetFileTime(native(e.h), nullptr, nullptr, &then), 0) << ::GetLastError();
  FILETIME before{};
  ::GetSystemTimeAsFileTime(&before);
  const status touched = os_->touch(e.h);
  ASSERT_FALSE(touched) << touched->message;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_NE(::GetFileAttributesExW(path("TOUCH.TXT").c_str(), GetFileExInfoStandard, &data), 0);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32U) | t.dwLowDateTime;
  };
  // Within two seconds of now: FAT keeps times to two seconds.
  EXPECT_GE(ticks(data.ftLastWriteTime) + 20'000'000U, ticks(before));
  EXPECT_LE(ticks(data.ftLastWriteTime), ticks(before) + 20'000'000U);
}

TEST_F(windows_layer, KeepsTheAttributesOfTheFileReplaced) {
  struct mode_case {
    std::uint32_t mode;
    std::uint32_t kept;
  };
  const mode_case cases[] = {
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_NORMAL, 0},
  };
  // Not ARCHIVE: Wine reports every file archived.
  constexpr std::uint32_t asked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const mode_case& c : cases) {
    result<handle> t = os_->create_temporary(dir_, "MODE.$$$");
    ASSERT_TRUE(t.ok()) << t.error->message;
    const status set = os_->set_mode(t.value, c.mode);
    ASSERT_FALSE(set) << set->message;
    os_->close(t.value);
    const entry e = open("MODE.$$$");
    EXPECT_EQ(e.info.mode & asked, c.kept) << c.mode;
    ASSERT_FALSE(os_->remove(dir_, e.h, "MODE.$$$"));
    os_->close(e.h);
  }
}

TEST_F(windows_layer, ListsADirectoryWithoutItsDots) {
  make_file("A.TXT", "a");
  make_file("b.txt", "b");
  make_dir("Sub");
  result<std::vector<std::string>> names = os_->list_dir(dir_);
  ASSERT_TRUE(names.ok()) << names.error->message;
  std::sort(names.value.begin(), names.value.end());
  EXPECT_EQ(names.value, (std::vector<std::string>{"A.TXT", "Sub", "b.txt"}));
}

TEST_F(windows_layer, ALinkIsReportedAndNotFollowed) {
  make_file("TARGET.TXT", "text");
  // Wine has no reparse points: its CreateSymbolicLinkW makes nothing.
  const bool made = ::CreateSymbolicLinkW(path("LINK.TXT").c_str(), L"TARGET.TXT",
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  const DWORD attributes = ::GetFileAttributesW(path("LINK.TXT").c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic link could be made here";
  }
  const entry link = open("LINK.TXT");
  EXPECT_EQ(link.info.type, file_type::symlink);
  result<std::string> target = os_->read_link(link.h);
  ASSERT_FALSE(target.ok());
  EXPECT_EQ(target.error->kind, failure::unsupported);
}

TEST_F(windows_layer, TheDirectoryLockWaitsForTheRunHoldingIt) {
  ASSERT_FALSE(os_->lock_dir(dir_, 0));
  // A mutex is its thread's own: the other run is another thread.
  const auto other_run = [this](int seconds) {
    status locked;
    std::thread([&] {
      const std::unique_ptr<platform> other = make_native_platform();
      result<entry> d = other->open_dir(utf8(root_));
      locked = d.ok() ? other->lock_dir(d.value.h, seconds) : d.error;
    }).join();
    return locked;
  };
  const status refused = other_run(0);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, failure::busy);
  os_->close(dir_);
  EXPECT_FALSE(other_run(0));
}

TEST_F(windows_layer, ReadsTheEnvironmentAsUtf8) {
  ::SetEnvironmentVariableW(L"LISTER_TEST_SET", L"caf\u00e9");
  ::SetEnvironmentVariableW(L"LISTER_TEST_EMPTY", L"");
  ::SetEnvironmentVariableW(L"LISTER_TEST_UNSET", nullptr);
  struct variable_case {
    const char* name = nullptr;
    std::optional<std::string> value;
  };
  const variable_case cases[] = {{"LISTER_TEST_SET", "caf\xc3\xa9"},
                                 {"LISTER_TEST_EMPTY", ""},
                                 {"LISTER_TEST_UNSET", std::nullopt}};
  for (const variable_case& c : cases) {
    EXPECT_EQ(os_->environment(c.name), c.value) << c.name;
  }
}

TEST_F(windows_layer, RefusesWhatWindowsCannotDo) {
  const status become = os_->become(file_info{});
  ASSERT_TRUE(become);
  EXPECT_EQ(become->kind, failure::unsupported);
  EXPECT_NE(os_->random_number(), os_->random_number());
}

}  // namespace
}  // namespace lister
