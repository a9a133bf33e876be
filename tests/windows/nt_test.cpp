// SPDX-License-Identifier: MIT
// The native calls beneath the Windows layer, on a real disk: opens, renames and removes
// relative to a directory handle, and what they do when the way to that directory changes.
#include "platform/windows/nt.h"

#include <gtest/gtest.h>

// After windows.h, which nt.h brings.
#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "windows/scratch_dir.h"

namespace lister::nt {
namespace {

using lister_test::make_scratch_dir;
using lister_test::remove_tree;

constexpr NTSTATUS sharing_violation = static_cast<NTSTATUS>(0xC0000043L);
constexpr ACCESS_MASK dir_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK temp_access =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;  // NOLINT(misc-redundant-expression)
// Named, so that no system macro's literal is pasted inside a test macro.
constexpr ACCESS_MASK read_access = FILE_GENERIC_READ;
constexpr ACCESS_MASK write_access = FILE_GENERIC_WRITE;
constexpr ACCESS_MASK delete_access = DELETE;

LONGLONG index_of(HANDLE h) {
  FILE_INTERNAL_INFORMATION info{};
  IO_STATUS_BLOCK io{};
  EXPECT_EQ(::NtQueryInformationFile(h, &io, &info, sizeof info, FileInternalInformation), 0);
  return info.IndexNumber.QuadPart;
}

std::string read_all(HANDLE h) {
  std::string bytes(256, '\0');
  DWORD got = 0;
  OVERLAPPED at{};
  EXPECT_NE(::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, &at), 0)
      << ::GetLastError();
  bytes.resize(got);
  return bytes;
}

void write_all(HANDLE h, const std::string& bytes) {
  DWORD written = 0;
  ASSERT_NE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr), 0);
}

class nt_calls : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_scratch_dir(L"lister-nt-");
    ASSERT_FALSE(root_.empty()) << ::GetLastError();
    dir_ = open_path(L"");
  }

  void TearDown() override {
    for (HANDLE h : opened_) {
      ::CloseHandle(h);
    }
    ::CloseHandle(dir_);
    remove_tree(root_);
  }

  [[nodiscard]] std::wstring path(const std::wstring& name) const {
    return name.empty() ? root_ : root_ + L"\\" + name;
  }

  HANDLE open_path(const std::wstring& name) {
    HANDLE h =
        ::CreateFileW(path(name).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, share_all,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    return h;
  }

  void make_file(const std::wstring& name, const std::string& bytes) {
    HANDLE h = ::CreateFileW(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    write_all(h, bytes);
    ::CloseHandle(h);
  }

  // Opens relative to `dir` and keeps the handle for the teardown.
  NTSTATUS open(HANDLE dir, std::wstring_view name, ACCESS_MASK access, HANDLE& h,
                ULONG share = share_all, ULONG disposition = FILE_OPEN, ULONG options = 0) {
    const NTSTATUS s = open_at(dir, name, access, share, disposition, options, h);
    if (NT_SUCCESS(s)) {
      opened_.push_back(h);
    }
    return s;
  }

  static std::vector<listed> listing(HANDLE dir, std::wstring_view name) {
    std::vector<listed> found;
    EXPECT_EQ(list(dir, name, found), 0);
    return found;
  }

  std::wstring root_;
  HANDLE dir_ = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> opened_;
};

TEST_F(nt_calls, OpensAFileAndADirectoryRelativeToAHandle) {
  ASSERT_NE(::CreateDirectoryW(path(L"Sub").c_str(), nullptr), 0);
  make_file(L"Sub\\File.Txt", "text");
  HANDLE sub = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"SUB", dir_access, sub, share_all, FILE_OPEN, FILE_DIRECTORY_FILE), 0);
  HANDLE file = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(sub, L"file.txt", read_access, file), 0);  // case-blind, as the disk is
  EXPECT_EQ(read_all(file), "text");
  // The directory spells it, and lists the very file the handle is open on.
  const std::vector<listed> found = listing(sub, L"FILE.TXT");
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].name, L"File.Txt");
  EXPECT_EQ(found[0].id, index_of(file));
  EXPECT_EQ(listing(sub, L"ABSENT.TXT").size(), 0U);
  HANDLE absent = INVALID_HANDLE_VALUE;
  const NTSTATUS missing = open(sub, L"ABSENT.TXT", read_access, absent);
  const DWORD not_found = ERROR_FILE_NOT_FOUND;
  EXPECT_EQ(error_of(missing), not_found) << std::hex << missing;
  // Whole listings, without the dots.
  ASSERT_EQ(listing(dir_, L"").size(), 1U);
  EXPECT_EQ(listing(dir_, L"")[0].name, L"Sub");
}

TEST_F(nt_calls, OnlyOneComponentIsOpenedAndTheEmptyNameIsTheDirectoryAgain) {
  ASSERT_NE(::CreateDirectoryW(path(L"SUB").c_str(), nullptr), 0);
  make_file(L"SUB\\F.TXT", "text");
  HANDLE sub = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"SUB", dir_access, sub), 0);
  for (const wchar_t* name : {L".", L"..", L"F.TXT\\..", L"..\\SUB", L"F.TXT:stream", L"*.TXT",
                              L"F.TXT/", L"F?TXT", L"F.TXT\x01"}) {
    HANDLE h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(open(sub, name, FILE_READ_ATTRIBUTES, h), name_invalid);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  }
  // The system refuses the dots relative to a handle by itself, too.
  for (std::wstring name : {L".", L".."}) {
    UNICODE_STRING text{4, 4, name.data()};
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * 2);
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = sub;
    attributes.ObjectName = &text;
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS s = ::NtCreateFile(&h, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io,
                                      nullptr, 0, share_all, FILE_OPEN, 0, nullptr, 0);
    EXPECT_FALSE(NT_SUCCESS(s)) << std::hex << s;
    if (NT_SUCCESS(s)) {
      ::CloseHandle(h);
    }
  }
  HANDLE again = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(sub, L"", dir_access, again), 0);
  EXPECT_EQ(index_of(again), index_of(sub));
  // A file's handle is reopened the same way, as the sweep reopens a leftover to remove it.
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE removable = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(sub, L"F.TXT", read_access, file), 0);
  ASSERT_EQ(open(file, L"", delete_access, removable), 0);
  EXPECT_EQ(index_of(removable), index_of(file));
}

// A reparse point is opened as itself. Wine 8 makes none (FSCTL_SET_REPARSE_POINT fails, and
// CreateSymbolicLinkW reports success but makes nothing); it shows a Unix link to a directory
// as a reparse point in its directory's listing, and a Unix link to a file as the file.
TEST_F(nt_calls, AReparsePointIsOpenedAsItself) {
  ASSERT_NE(::CreateDirectoryW(path(L"TARGET").c_str(), nullptr), 0);
  ASSERT_NE(::CreateDirectoryW(path(L"JUNCTION").c_str(), nullptr), 0);
  HANDLE junction =
      ::CreateFileW(path(L"JUNCTION").c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(junction, INVALID_HANDLE_VALUE) << ::GetLastError();
  // A mount point's buffer: tag, sizes, then the substitute and print names.
  const std::wstring target = L"\\??\\" + path(L"TARGET");
  const auto bytes = static_cast<USHORT>(target.size() * 2);
  std::vector<USHORT> buffer(8 + target.size() + 2, 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  buffer[2] = static_cast<USHORT>(8 + bytes + 4);  // the data's length
  buffer[5] = bytes;                               // substitute name: offset 0, this length
  buffer[6] = static_cast<USHORT>(bytes + 2);      // print name: after it, empty
  std::memcpy(&buffer[8], target.data(), bytes);
  DWORD got = 0;
  const bool made = ::DeviceIoControl(junction, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      8 + buffer[2], nullptr, 0, &got, nullptr) != 0;
  ::CloseHandle(junction);
  if (made) {
    HANDLE h = INVALID_HANDLE_VALUE;
    HANDLE beyond = INVALID_HANDLE_VALUE;
    ASSERT_EQ(open(dir_, L"JUNCTION", FILE_READ_ATTRIBUTES, h), 0);
    ASSERT_EQ(open(dir_, L"TARGET", FILE_READ_ATTRIBUTES, beyond), 0);
    FILE_ATTRIBUTE_TAG_INFORMATION info{};
    IO_STATUS_BLOCK io{};
    ASSERT_EQ(::NtQueryInformationFile(h, &io, &info, sizeof info, FileAttributeTagInformation), 0);
    EXPECT_NE(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0U);
    EXPECT_EQ(info.ReparseTag, tag);
    EXPECT_NE(index_of(h), index_of(beyond));
    EXPECT_NE(listing(dir_, L"JUNCTION").at(0).attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0U);
    return;
  }
  // Where the system makes none, links made outside it (scripts/windows-test.sh makes Unix ones).
  const char* outside = std::getenv("LISTER_TEST_LINKS");
  if (outside == nullptr) {
    GTEST_SKIP() << "no reparse point can be made here (error " << ::GetLastError()
                 << ") and LISTER_TEST_LINKS names no directory of links";
  }
  const std::string where = outside;
  HANDLE links = ::CreateFileW(std::wstring(where.begin(), where.end()).c_str(),
                               FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, share_all, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(links, INVALID_HANDLE_VALUE) << where << ": " << ::GetLastError();
  opened_.push_back(links);
  const std::vector<listed> dir_link = listing(links, L"DIRLINK");
  ASSERT_EQ(dir_link.size(), 1U);
  EXPECT_NE(dir_link[0].attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0U);
  HANDLE h = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(links, L"DIRLINK", FILE_READ_ATTRIBUTES, h), 0);
  FILE_ATTRIBUTE_TAG_INFORMATION info{};
  IO_STATUS_BLOCK io{};
  ASSERT_EQ(::NtQueryInformationFile(h, &io, &info, sizeof info, FileAttributeTagInformation), 0);
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::cout << "note: this system opens a link to a directory as its target; only its "
                 "directory's listing tells it is a link\n";
  }
  const std::vector<listed> file_link = listing(links, L"FILELINK");
  ASSERT_EQ(file_link.size(), 1U);
  if ((file_link[0].attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::cout << "note: this system shows a link to a file as the file itself\n";
  }
}

// Renaming the directories above a held one changes nothing the handle reaches, even when
// another directory is planted on its old path.
TEST_F(nt_calls, TheWayAboveAHeldDirectoryDoesNotMatter) {
  ASSERT_NE(::CreateDirectoryW(path(L"A").c_str(), nullptr), 0);
  ASSERT_NE(::CreateDirectoryW(path(L"A\\B").c_str(), nullptr), 0);
  make_file(L"A\\B\\F.TXT", "held");
  HANDLE a = INVALID_HANDLE_VALUE;
  HANDLE b = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"A", dir_access, a), 0);
  ASSERT_EQ(open(a, L"B", dir_access, b), 0);
  HANDLE early = INVALID_HANDLE_VALUE;  // a temporary made before the move
  ASSERT_EQ(open(b, L"EARLY.$$$", temp_access, early, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE), 0);
  ::CloseHandle(a);
  opened_.erase(std::find(opened_.begin(), opened_.end(), a));
  if (::MoveFileExW(path(L"A").c_str(), path(L"MOVED").c_str(), 0) == 0) {
    // Windows refuses to rename a directory with a handle open below it: stronger still.
    std::cout << "note: the system refuses to move a directory above a held one: "
              << ::GetLastError() << "\n";
    return;
  }
  ASSERT_NE(::CreateDirectoryW(path(L"A").c_str(), nullptr), 0);
  ASSERT_NE(::CreateDirectoryW(path(L"A\\B").c_str(), nullptr), 0);
  make_file(L"A\\B\\F.TXT", "planted");
  make_file(L"A\\B\\EARLY.$$$", "planted");  // where a removal by the old path would strike
  make_file(L"A\\B\\NEW.$$$", "planted");

  HANDLE file = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(b, L"F.TXT", read_access, file), 0);
  EXPECT_EQ(read_all(file), "held");
  EXPECT_EQ(listing(b, L"").size(), 2U);  // F.TXT and EARLY.$$$, not the planted directory's
  HANDLE temp = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(b, L"NEW.$$$", temp_access, temp, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE), 0);
  EXPECT_NE(::GetFileAttributesW(path(L"MOVED\\B\\NEW.$$$").c_str()), INVALID_FILE_ATTRIBUTES);

  // Renames and removals: by handle on Windows. Wine does them by the path the directory had
  // when opened, which now reaches the planted directory: there they are refused.
  const NTSTATUS renamed = rename_at(early, b, L"F.TXT");
  if (!NT_SUCCESS(renamed)) {
    EXPECT_EQ(renamed, file_invalid);
    std::cout << "note: no rename relative to a directory that was moved: " << std::hex << renamed
              << std::dec << "\n";
  }
  const NTSTATUS removed = remove(temp);
  if (!NT_SUCCESS(removed)) {
    EXPECT_EQ(removed, file_invalid);
    std::cout << "note: no removal relative to a directory that was moved: " << std::hex << removed
              << std::dec << "\n";
  }
  for (HANDLE& h : opened_) {
    ::CloseHandle(h);
  }
  opened_.clear();
  HANDLE planted = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"A", dir_access, planted), 0);
  const std::vector<listed> untouched = listing(planted, L"");
  ASSERT_EQ(untouched.size(), 1U);
  HANDLE planted_b = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(planted, L"B", dir_access, planted_b), 0);
  ASSERT_EQ(listing(planted_b, L"").size(), 3U);
  for (const wchar_t* name : {L"F.TXT", L"EARLY.$$$", L"NEW.$$$"}) {
    HANDLE planted_file = INVALID_HANDLE_VALUE;
    ASSERT_EQ(open(planted_b, name, read_access, planted_file), 0);
    EXPECT_EQ(read_all(planted_file), "planted");
  }
}

TEST_F(nt_calls, RenamesOverAFileRelativeToTheDirectory) {
  make_file(L"Old.Txt", "old");
  HANDLE temp = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"PLACE.$$$", temp_access, temp, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE),
            0);
  write_all(temp, "new");
  EXPECT_EQ(rename_at(temp, dir_, L"..\\ESCAPE.TXT"), name_invalid);
  // The on-disk spelling, as the directory gives it, is the name renamed to.
  const std::vector<listed> old = listing(dir_, L"OLD.TXT");
  ASSERT_EQ(old.size(), 1U);
  ASSERT_EQ(rename_at(temp, dir_, old[0].name), 0);
  const std::vector<listed> now = listing(dir_, L"");
  ASSERT_EQ(now.size(), 1U);
  EXPECT_EQ(now[0].name, L"Old.Txt");
  EXPECT_EQ(now[0].id, index_of(temp));
  ::CloseHandle(temp);  // shared with nobody while it is open
  opened_.erase(std::find(opened_.begin(), opened_.end(), temp));
  HANDLE file = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"OLD.TXT", read_access, file), 0);
  EXPECT_EQ(read_all(file), "new");
}

TEST_F(nt_calls, RemovesByHandleOnlyWhatWasOpenedToBeRemoved) {
  make_file(L"KEEP.TXT", "kept");
  HANDLE reader = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"KEEP.TXT", read_access, reader), 0);
  const DWORD denied = ERROR_ACCESS_DENIED;
  EXPECT_EQ(error_of(remove(reader)), denied);
  HANDLE temp = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"GONE.$$$", temp_access, temp, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE), 0);
  ASSERT_EQ(remove(temp), 0);
  ::CloseHandle(temp);
  opened_.erase(std::find(opened_.begin(), opened_.end(), temp));
  const std::vector<listed> left = listing(dir_, L"");
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].name, L"KEEP.TXT");
}

// A live run's temporary, held without sharing, cannot be opened to be read or removed by a
// sweep; only its attributes can be looked at, which the system never counts against sharing.
TEST_F(nt_calls, AFileHeldWithoutSharingIsOpenedByNobodyElse) {
  HANDLE live = INVALID_HANDLE_VALUE;
  ASSERT_EQ(open(dir_, L"LIVE.$$$", temp_access, live, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE), 0);
  for (const ACCESS_MASK access : {read_access, delete_access, write_access}) {
    HANDLE sweep = INVALID_HANDLE_VALUE;
    EXPECT_EQ(open(dir_, L"LIVE.$$$", access, sweep), sharing_violation) << access;
  }
  HANDLE look = INVALID_HANDLE_VALUE;
  EXPECT_EQ(open(dir_, L"LIVE.$$$", FILE_READ_ATTRIBUTES, look), 0);
  HANDLE again = INVALID_HANDLE_VALUE;
  EXPECT_EQ(open(dir_, L"live.$$$", temp_access, again, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE),
            static_cast<NTSTATUS>(0xC0000035L));  // the name is taken
  ::CloseHandle(live);
  opened_.erase(std::find(opened_.begin(), opened_.end(), live));
  HANDLE sweep = INVALID_HANDLE_VALUE;
  EXPECT_EQ(open(dir_, L"LIVE.$$$", read_access | delete_access, sweep), 0);
}

}  // namespace
}  // namespace lister::nt
