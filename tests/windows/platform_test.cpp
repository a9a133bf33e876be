// SPDX-License-Identifier: MIT
// The Windows primitives on a real disk: each test works in a directory
// of its own under the temporary directory, made and read back with the
// Win32 calls themselves.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which they need.
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "windows/scratch_dir.h"

namespace lister {
namespace {

using lister_test::make_scratch_dir;
using lister_test::remove_tree;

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

std::uint64_t identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_NE(::GetFileInformationByHandle(h, &info), 0) << ::GetLastError();
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
}

HANDLE native(const handle& h) { return reinterpret_cast<HANDLE>(h.get()); }  // NOLINT

class windows_layer : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_scratch_dir(L"lister-platform-");
    ASSERT_FALSE(root_.empty()) << ::GetLastError();
    result<entry> d = os_->open_dir(utf8(root_));
    ASSERT_TRUE(d.ok()) << d.error->message;
    dir_ = std::move(d.value.h);
  }

  void TearDown() override {
    dir_.reset();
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

  // An entry of `dir` (the test's own when null) that must be there, opened.
  entry open(const std::string& name, const handle* dir = nullptr) {
    result<entry> e = os_->open_at(dir != nullptr ? *dir : dir_, name);
    EXPECT_TRUE(e.ok()) << name << ": " << (e.ok() ? "" : e.error->message);
    return std::move(e.value);
  }

  handle temp(const std::string& name) {
    result<handle> t = os_->make_temp(dir_, name);
    EXPECT_TRUE(t.ok()) << name << ": " << (t.ok() ? "" : t.error->message);
    return std::move(t.value);
  }

  std::string read_all(const handle& h) {
    result<file_bytes> bytes = os_->read(h, 0, SIZE_MAX);
    EXPECT_TRUE(bytes.ok()) << bytes.error->message;
    return std::string(bytes.value.view());
  }

  // The bytes of the entry `name`, read as the file rules read one.
  std::string read_entry(const std::string& name) {
    const entry e = open(name);
    result<handle> readable = os_->open_to_read(dir_, e);
    EXPECT_TRUE(readable.ok()) << name << ": " << (readable.ok() ? "" : readable.error->message);
    return readable.ok() ? read_all(readable.value) : "";
  }

  std::wstring root_;
  std::unique_ptr<platform> os_ = make_native_platform();
  handle dir_;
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
      {made::nothing, "", ".", file_type::missing, ""},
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
    result<entry> e = os_->open_at(dir_, c.asked);
    ASSERT_TRUE(e.ok()) << e.error->message;
    EXPECT_EQ(e.value.info.type, c.type);
    EXPECT_EQ(e.value.info.type == file_type::missing ? "" : e.value.spelled, c.spelled);
    EXPECT_EQ(!e.value.h, c.type == file_type::missing);
    if (c.type == file_type::regular) {
      EXPECT_EQ(e.value.info.size, 4U);
      EXPECT_EQ(read_entry(c.asked), "text");
    }
  }
}

TEST_F(windows_layer, OpensEntriesOfADirectoryItOpened) {
  make_dir("SUB");
  const entry sub = open("sub");
  ASSERT_EQ(sub.info.type, file_type::directory);
  ASSERT_NE(::CreateDirectoryW(path("SUB\\INNER").c_str(), nullptr), 0);
  const entry inner = open("inner", &sub.h);
  EXPECT_EQ(inner.info.type, file_type::directory);
  EXPECT_EQ(inner.spelled, "INNER");
}

// A held directory's entries are reached through its handle, whatever happens to its path: a
// directory planted where it was is never written.
TEST_F(windows_layer, AMovedDirectoryIsStillTheOneReached) {
  make_dir("HELD");
  make_file("HELD\\FILE.TXT", "held");
  const entry held = open("HELD");
  ASSERT_NE(::MoveFileExW(path("HELD").c_str(), path("MOVED").c_str(), 0), 0) << ::GetLastError();
  make_dir("HELD");
  make_file("HELD\\FILE.TXT", "planted");

  const entry file = open("FILE.TXT", &held.h);
  result<handle> readable = os_->open_to_read(held.h, file);
  ASSERT_TRUE(readable.ok()) << readable.error->message;
  EXPECT_EQ(read_all(readable.value), "held");
  // Through the entry's own handle, as touch reopens it: Wine goes by the path, and the other
  // file there is refused.
  const status touched = os_->touch(file.h);
  if (touched) {
    std::cout << "note: no reopening of a file whose directory was moved: " << touched->message
              << "\n";
  }
  result<handle> t = os_->make_temp(held.h, "NEW.$$$");
  ASSERT_TRUE(t.ok()) << t.error->message;
  ASSERT_FALSE(os_->write(t.value, "new"));
  EXPECT_NE(::GetFileAttributesW(path("MOVED\\NEW.$$$").c_str()), INVALID_FILE_ATTRIBUTES);
  const status committed = os_->commit(held.h, std::move(t.value), "NEW.$$$", "FILE.TXT");
  if (committed) {
    // Wine renames by the path a directory had when it was opened: after a move it refuses.
    std::cout << "note: no rename in a directory that was moved: " << committed->message << "\n";
    const status discarded = os_->discard(held.h, handle(), "NEW.$$$");
    if (discarded) {  // left for the sweep
      std::cout << "note: no removal in a directory that was moved: " << discarded->message << "\n";
    }
  } else {
    readable = os_->open_to_read(held.h, open("FILE.TXT", &held.h));
    EXPECT_EQ(read_all(readable.value), "new");
  }
  const entry planted = open("HELD");
  result<std::vector<std::string>> names = os_->list(planted.h);
  EXPECT_EQ(names.value, std::vector<std::string>{"FILE.TXT"});
  readable = os_->open_to_read(planted.h, open("FILE.TXT", &planted.h));
  EXPECT_EQ(read_all(readable.value), "planted");
}

TEST_F(windows_layer, OpensDirectoriesByPath) {
  make_file("FILE.TXT", "text");
  ::SetCurrentDirectoryW(root_.c_str());
  result<entry> current = os_->open_dir("");
  ASSERT_TRUE(current.ok()) << current.error->message;
  EXPECT_EQ(identity_of(native(current.value.h)), identity_of(native(dir_)));
  EXPECT_EQ(current.value.info.type, file_type::directory);
  EXPECT_EQ(os_->identity().current_dir, utf8(root_));
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  ::SetCurrentDirectoryW(temp.c_str());

  // In the words the Linux build gives the same errors.
  const std::pair<const char*, const char*> failing[] = {
      {"ABSENT", "No such file or directory"},
      {"ABSENT\\DEEPER", "No such file or directory"},
      {"FILE.TXT", "Not a directory"}};
  for (const auto& [name, words] : failing) {
    result<entry> d = os_->open_dir(utf8(root_) + "\\" + name);
    ASSERT_FALSE(d.ok()) << name;
    EXPECT_EQ(d.error->kind, failure::other) << name << ": " << d.error->message;
    EXPECT_EQ(d.error->message, words) << name;
  }
}

// Whole, as CreateFileW resolves it, whatever separators and dots it was given.
TEST_F(windows_layer, NamesADirectoryWhole) {
  make_dir("BOX");
  ::SetCurrentDirectoryW((root_ + L"\\BOX").c_str());
  const std::string root = utf8(root_);
  const std::pair<std::string, std::string> cases[] = {
      {"", root + "\\BOX\\"},
      {"../PI8AMS/", root + "\\PI8AMS\\"},
      {R"(..\PI8AMS)", root + R"(\PI8AMS)"},
      {R"(.\SYSTEM/.\)", root + R"(\BOX\SYSTEM\)"},
      {root + "/BOX/../my box/", root + "\\my box\\"},
      {root.substr(0, 2) + "\\", root.substr(0, 3)},  // the drive itself
  };
  for (const auto& [given, whole] : cases) {
    EXPECT_EQ(os_->whole_path(given), whole) << given;
  }
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  ::SetCurrentDirectoryW(temp.c_str());
}

// Windows programs end their lines in CR LF, in a file or a pipe as in a console.
TEST_F(windows_layer, OutputEndsLinesInCrLf) {
  const std::wstring file = path("OUT.TXT");
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
  HANDLE previous = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, h);
  const status written = os_->output(2, "lister: one\n\ntwo\nend without one");
  os_->report("lister: a report");
  ::SetStdHandle(STD_ERROR_HANDLE, previous);
  ::CloseHandle(h);
  ASSERT_FALSE(written) << written->message;
  EXPECT_EQ(read_entry("OUT.TXT"), "lister: one\r\n\r\ntwo\r\nend without onelister: a report\r\n");
}

TEST_F(windows_layer, AFileIsOwnedByTheUserWhoMadeIt) {
  make_file("MINE.TXT", "text");
  const identity_info who = os_->identity();
  EXPECT_EQ(who.user.rfind("S-1-", 0), 0U) << who.user;
  EXPECT_FALSE(who.unix_owners);
  EXPECT_EQ(open("MINE.TXT").info.owner, who.user);
  EXPECT_EQ(std::find(who.system_owners.begin(), who.system_owners.end(), who.user),
            who.system_owners.end());
}

TEST_F(windows_layer, ReadsAWindowOfAFile) {
  make_file("DIGITS.TXT", "0123456789");
  const entry e = open("DIGITS.TXT");
  result<handle> digits = os_->open_to_read(dir_, e);
  ASSERT_TRUE(digits.ok()) << digits.error->message;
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
    result<file_bytes> bytes = os_->read(digits.value, c.offset, c.max);
    ASSERT_TRUE(bytes.ok()) << bytes.error->message;
    EXPECT_EQ(bytes.value.view(), c.bytes) << c.offset << " " << c.max;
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
  const entry e = open("HUGE.DAT");
  EXPECT_EQ(e.info.size, size);
  result<handle> huge = os_->open_to_read(dir_, e);
  ASSERT_TRUE(huge.ok()) << huge.error->message;
  result<file_bytes> all = os_->read(huge.value, 0, SIZE_MAX);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error->kind, failure::other);
  EXPECT_FALSE(all.error->message.empty());
  EXPECT_EQ(os_->read(huge.value, size - 2, 10).value.view(), std::string(2, '\0'));
}

TEST_F(windows_layer, WritesAfterWhatWasWrittenWhateverWasRead) {
  const handle t = temp("WRITE.$$$");
  ASSERT_FALSE(os_->write(t, "abc"));
  EXPECT_EQ(os_->read(t, 1, 1).value.view(), "b");
  ASSERT_FALSE(os_->write(t, "def"));
  EXPECT_EQ(read_all(t), "abcdef");
}

// A live run's temporary is held from its making: another run's sweep sees it, but can neither
// hold it, read it nor remove it; once the run is gone, it can.
TEST_F(windows_layer, ALiveTemporaryIsTakenAndBusy) {
  handle t = temp("LIVE.$$$");
  ASSERT_TRUE(t);
  result<handle> again = os_->make_temp(dir_, "live.$$$");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error->kind, failure::exists) << again.error->message;
  EXPECT_EQ(again.error->message, "File exists");

  const std::unique_ptr<platform> sweep = make_native_platform();
  result<entry> sweep_dir = sweep->open_dir(utf8(root_));
  ASSERT_TRUE(sweep_dir.ok());
  for (int gone = 0; gone < 2; ++gone) {
    SCOPED_TRACE(gone != 0 ? "the run gone" : "the run live");
    result<entry> seen = sweep->open_at(sweep_dir.value.h, "LIVE.$$$");
    ASSERT_TRUE(seen.ok()) << seen.error->message;
    EXPECT_EQ(seen.value.info.type, file_type::regular);
    result<handle> held = sweep->hold(sweep_dir.value.h, seen.value);
    const result<handle> readable = sweep->open_to_read(sweep_dir.value.h, seen.value);
    if (gone == 0) {
      ASSERT_FALSE(held.ok());
      EXPECT_EQ(held.error->kind, failure::other) << held.error->message;
      ASSERT_FALSE(readable.ok());
      EXPECT_EQ(readable.error->kind, failure::other) << readable.error->message;
      const status removed = sweep->discard(sweep_dir.value.h, std::move(seen.value.h), "LIVE.$$$");
      ASSERT_TRUE(removed);
      EXPECT_EQ(removed->kind, failure::other) << removed->message;
      // A sharing violation, in the words the Linux build gives EBUSY.
      for (const std::string& said : {held.error->message, readable.error->message}) {
        EXPECT_EQ(said, "Device or resource busy");
      }
      t.reset();
    } else {
      ASSERT_TRUE(held.ok()) << held.error->message;
      EXPECT_TRUE(readable.ok());
      EXPECT_FALSE(sweep->discard(sweep_dir.value.h, std::move(held.value), "LIVE.$$$"));
    }
  }
  EXPECT_EQ(open("LIVE.$$$").info.type, file_type::missing);
}

// In one step, under the name the directory already spells, whichever spelling was asked for.
TEST_F(windows_layer, PutsATemporaryInPlaceInOneStep) {
  struct place_case {
    const char* existing;  // "": none
    const char* asked;
    const char* spelled;
    bool read_only;  // the host's file, and so the one put in its place
  };
  const place_case cases[] = {{"", "NEW.TXT", "NEW.TXT", false},
                              {"OLD.TXT", "OLD.TXT", "OLD.TXT", false},
                              {"Host.Txt", "HOST.TXT", "Host.Txt", false},
                              {"KEPT.TXT", "kept.txt", "KEPT.TXT", true}};
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.asked);
    if (*c.existing != '\0') {
      make_file(c.existing, "old content");
      if (c.read_only) {
        ASSERT_NE(::SetFileAttributesW(path(c.existing).c_str(), FILE_ATTRIBUTE_READONLY), 0);
      }
    }
    handle t = temp("PLACE.$$$");
    ASSERT_FALSE(os_->write(t, "new content"));
    if (c.read_only) {
      const entry old = open(c.asked);
      ASSERT_FALSE(os_->dress(t, &old.info));
    }
    const std::uint64_t made = identity_of(native(t));
    const status placed = os_->commit(dir_, std::move(t), "PLACE.$$$", c.asked);
    ASSERT_FALSE(placed) << placed->message;

    EXPECT_EQ(open("PLACE.$$$").info.type, file_type::missing);
    const entry now = open(c.asked);
    EXPECT_EQ(identity_of(native(now.h)), made);
    EXPECT_EQ(now.spelled, c.spelled);
    EXPECT_EQ(read_entry(c.asked), "new content");
  }
  result<std::vector<std::string>> names = os_->list(dir_);
  std::sort(names.value.begin(), names.value.end());
  EXPECT_EQ(names.value, (std::vector<std::string>{"Host.Txt", "KEPT.TXT", "NEW.TXT", "OLD.TXT"}));
}

TEST_F(windows_layer, AFileHeldOpenIsReplacedOrKeptWhole) {
  make_file("HELD.TXT", "old content");
  const entry held = open("HELD.TXT");
  const result<handle> reader = os_->open_to_read(dir_, held);  // sharing everything
  ASSERT_TRUE(reader.ok());
  handle t = temp("HELD.$$$");
  ASSERT_FALSE(os_->write(t, "new content"));
  const std::uint64_t made = identity_of(native(t));
  const status placed = os_->commit(dir_, std::move(t), "HELD.$$$", "HELD.TXT");
  const entry now = open("HELD.TXT");
  if (placed) {
    // Without POSIX rename semantics (FAT, Wine) a file open elsewhere is
    // not replaced; the old one is left as it was.
    std::cout << "note: not replaced while open: " << placed->message << "\n";
    EXPECT_EQ(placed->kind, failure::denied);
    EXPECT_EQ(identity_of(native(now.h)), identity_of(native(reader.value)));
    EXPECT_EQ(read_entry("HELD.TXT"), "old content");
    EXPECT_FALSE(os_->discard(dir_, handle(), "HELD.$$$"));
  } else {
    EXPECT_EQ(identity_of(native(now.h)), made);
    EXPECT_EQ(read_entry("HELD.TXT"), "new content");
  }
}

// The run's own temporary, open or closed, and a leftover the sweep found.
TEST_F(windows_layer, DiscardsThroughTheHandle) {
  make_file("LEFT.$$$", "text");
  struct discard_case {
    const char* name;
    enum { open_temp, closed_temp, leftover } what;
  };
  for (const discard_case& c : {discard_case{"OPEN.$$$", discard_case::open_temp},
                                discard_case{"CLOSED.$$$", discard_case::closed_temp},
                                discard_case{"LEFT.$$$", discard_case::leftover}}) {
    SCOPED_TRACE(c.name);
    handle h = c.what == discard_case::leftover ? std::move(open(c.name).h) : temp(c.name);
    if (c.what == discard_case::closed_temp) {
      h.reset();
    }
    const status removed = os_->discard(dir_, std::move(h), c.name);
    ASSERT_FALSE(removed) << removed->message;
    EXPECT_EQ(open(c.name).info.type, file_type::missing);
  }
}

TEST_F(windows_layer, TouchSetsTheModificationTimeToNow) {
  make_file("TOUCH.TXT", "text");
  HANDLE h = ::CreateFileW(path("TOUCH.TXT").c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  SYSTEMTIME long_ago{2001, 1, 0, 1, 12, 0, 0, 0};
  FILETIME then{};
  ASSERT_NE(::SystemTimeToFileTime(&long_ago, &then), 0);
  ASSERT_NE(::SetFileTime(h, nullptr, nullptr, &then), 0) << ::GetLastError();
  ::CloseHandle(h);
  FILETIME before{};
  ::GetSystemTimeAsFileTime(&before);
  const status touched = os_->touch(open("TOUCH.TXT").h);  // an entry, opened only to be looked at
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
    bool like;  // false: a new file
    std::uint32_t mode;
    std::uint32_t kept;
  };
  const mode_case cases[] = {
      {true, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {true, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {true, FILE_ATTRIBUTE_NORMAL, 0},
      {false, 0, 0},
  };
  // Not ARCHIVE: Wine reports every file archived.
  constexpr std::uint32_t asked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const mode_case& c : cases) {
    handle t = temp("MODE.$$$");
    file_info like;
    like.mode = c.mode;
    const status set = os_->dress(t, c.like ? &like : nullptr);
    ASSERT_FALSE(set) << set->message;
    t.reset();
    entry e = open("MODE.$$$");
    EXPECT_EQ(e.info.mode & asked, c.kept) << c.mode;
    ASSERT_FALSE(os_->discard(dir_, std::move(e.h), "MODE.$$$"));
  }
}

TEST_F(windows_layer, ListsADirectoryWithoutItsDots) {
  make_file("A.TXT", "a");
  make_file("b.txt", "b");
  make_dir("Sub");
  result<std::vector<std::string>> names = os_->list(dir_);
  ASSERT_TRUE(names.ok()) << names.error->message;
  std::sort(names.value.begin(), names.value.end());
  EXPECT_EQ(names.value, (std::vector<std::string>{"A.TXT", "Sub", "b.txt"}));
}

// Wine makes no reparse point (its CreateSymbolicLinkW makes nothing); where it has Unix links
// (LISTER_TEST_LINKS, made by scripts/windows-test.sh), a link to a directory, which Wine opens
// as its target, is still reported, from the directory's listing.
TEST_F(windows_layer, ALinkIsReportedAndNotFollowed) {
  make_file("TARGET.TXT", "text");
  const bool made = ::CreateSymbolicLinkW(path("LINK.TXT").c_str(), L"TARGET.TXT",
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  const DWORD attributes = ::GetFileAttributesW(path("LINK.TXT").c_str());
  if (made && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const entry link = open("LINK.TXT");
    EXPECT_EQ(link.info.type, file_type::symlink);
    EXPECT_NE(link.info.identity, open("TARGET.TXT").info.identity);
    result<std::string> target = os_->read_link(link.h);
    ASSERT_FALSE(target.ok());
    EXPECT_EQ(target.error->kind, failure::unsupported);
    return;
  }
  const char* outside = std::getenv("LISTER_TEST_LINKS");
  if (outside == nullptr) {
    GTEST_SKIP() << "no symbolic link could be made here, and LISTER_TEST_LINKS names none";
  }
  result<entry> links = os_->open_dir(outside);
  ASSERT_TRUE(links.ok()) << outside << ": " << links.error->message;
  EXPECT_EQ(open("DIRLINK", &links.value.h).info.type, file_type::symlink);
  if (open("FILELINK", &links.value.h).info.type != file_type::symlink) {
    std::cout << "note: this system shows a link to a file as the file itself\n";
  }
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
  EXPECT_NE(os_->random64(), os_->random64());
}

// Windows answers from the security of the folder: one whose access list
// lets everyone only read it may not be written.
TEST_F(windows_layer, MayWriteAsksTheSystem) {
  make_dir("OPEN");
  make_dir("CLOSED");
  PSECURITY_DESCRIPTOR only_read = nullptr;
  ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;;FRFX;;;WD)", SDDL_REVISION_1, &only_read, nullptr),
            0);
  const SECURITY_INFORMATION dacl = DACL_SECURITY_INFORMATION;  // NOLINT: the header's 'l'
  ASSERT_NE(::SetFileSecurityW(path("CLOSED").c_str(), dacl, only_read), 0) << ::GetLastError();
  ::LocalFree(only_read);
  EXPECT_FALSE(os_->may_write(dir_));
  EXPECT_FALSE(os_->may_write(open("OPEN").h));
  const status said = os_->may_write(open("CLOSED").h);
  ASSERT_TRUE(said);
  EXPECT_EQ(said->kind, failure::denied) << said->message;
  EXPECT_EQ(said->message, "Permission denied");
}

// The read-only attribute keeps a file as it is; on a folder it only asks
// Explorer to look for a desktop.ini.
TEST_F(windows_layer, TellsAReadOnlyFileFromAReadOnlyFolder) {
  struct attribute_case {
    const char* name;
    DWORD attributes;
    bool folder;
    bool read_only;
  };
  const attribute_case cases[] = {
      {"KEPT.DAT", FILE_ATTRIBUTE_READONLY, false, true},
      {"HIDDEN.DAT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, false, true},
      {"PLAIN.DAT", FILE_ATTRIBUTE_NORMAL, false, false},
      {"ARCHIVE.DAT", FILE_ATTRIBUTE_ARCHIVE, false, false},
      {"FOLDER", FILE_ATTRIBUTE_READONLY, true, false},
  };
  for (const attribute_case& c : cases) {
    if (c.folder) {
      make_dir(c.name);
    } else {
      make_file(c.name, "text");
    }
    ASSERT_NE(::SetFileAttributesW(path(c.name).c_str(), c.attributes), 0) << c.name;
    EXPECT_EQ(open(c.name).info.read_only, c.read_only) << c.name;
    ASSERT_NE(::SetFileAttributesW(path(c.name).c_str(), FILE_ATTRIBUTE_NORMAL), 0) << c.name;
  }
}

}  // namespace
}  // namespace lister
