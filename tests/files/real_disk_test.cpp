// SPDX-License-Identifier: MIT
// The rules about the mailbox's files on a real file system, through the
// platform of the system the tests run on (Linux, or Windows under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/dos_names.h"
#include "files/file_session.h"
#include "files/replace.h"
#include "files/scratch_files.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

namespace lister {
namespace {

namespace fs = std::filesystem;
using names = std::vector<std::string>;

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// Each test in a fresh scratch directory of its own, as the current one.
class real_disk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("lister-disk-" + std::to_string(seed()));
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static names listing(const std::string& dir = ".") {
    names out;
    for (const auto& entry : fs::directory_iterator(dir)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<platform> os = make_native_platform();

 private:
  fs::path dir_;
  fs::path previous_;
};

struct name_case {
  const char* name;
  names on_disk;
  mailbox_file asked;
  std::string path;
  bool case_sensitive_only;  // needs names that differ only in letter case
};

TEST_F(real_disk, DosNamesResolveAsTheHostWouldFindThem) {
  const name_case cases[] = {
      {"exact", {"kollist.dat"}, in_current_dir("kollist.dat"), "kollist.dat", false},
      {"all capitals", {"KOLLIST.DAT"}, in_current_dir("kollist.dat"), "KOLLIST.DAT", false},
      {"several variants",
       {"kolList.dat", "Kollist.dat", "kOLLIST.DAT"},
       in_current_dir("kollist.dat"),
       "Kollist.dat",
       true},
      {"through ./",
       {"AANTAL.LST"},
       {std::string(".") + native_separator, "aantal.lst"},
       std::string(".") + native_separator + "AANTAL.LST",
       false},
  };
  for (const name_case& c : cases) {
    if (c.case_sensitive_only && on_windows) {
      continue;
    }
    for (const std::string& f : c.on_disk) {
      put(f, "x");
    }
    file_session files(*os);
    const result<disk_name> got = resolve_dos_name(files, c.asked);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got.value.path, c.path) << c.name;
    EXPECT_EQ(got.value.info.type, file_type::regular) << c.name;
    for (const std::string& f : c.on_disk) {
      fs::remove(f);
    }
  }
}

TEST_F(real_disk, AFileMadeEarlierInTheRunIsFoundThroughAnotherSpelling) {
  const std::string sep(1, native_separator);
  const std::string here = fs::current_path().filename().string();
  const mailbox_file spellings[] = {{"." + sep, "AANTAL.LST"},
                                    {".." + sep + here + sep, "AANTAL.LST"}};
  for (const mailbox_file& made : spellings) {
    file_session files(*os);
    ASSERT_NE(dir_listing(files, ""), nullptr);  // listed before the file is made
    ASSERT_FALSE(replace_file(files, made, "3")) << made.dir;
    const result<disk_name> got = resolve_dos_name(files, in_current_dir("aantal.lst"));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value.path, "AANTAL.LST") << made.dir;
    EXPECT_EQ(listing(), names{"AANTAL.LST"}) << made.dir;
    fs::remove("AANTAL.LST");
  }
}

TEST_F(real_disk, ReplacesThroughOwnLinksRelativeOrNot) {
  if (on_windows) {
    GTEST_SKIP() << "symbolic links need privileges on Windows";
  }
  fs::create_directory("shared");
  put("shared/list", "old");
  fs::create_symlink("shared/list", "kollist.dat");
  fs::create_symlink(fs::absolute("shared/count"), "aantal.lst");  // dangling, absolute
  file_session files(*os);
  ASSERT_FALSE(replace_file(files, in_current_dir("kollist.dat"), "new list"));
  ASSERT_FALSE(replace_file(files, in_current_dir("aantal.lst"), "2"));
  EXPECT_TRUE(fs::is_symlink("kollist.dat"));
  EXPECT_EQ(get("shared/list"), "new list");
  EXPECT_EQ(get("shared/count"), "2");
  EXPECT_EQ(listing("shared"), (names{"count", "list"}));
}

TEST_F(real_disk, AnUnchangedFileKeepsItsIdentityAndIsDatedNow) {
  put("kollist.dat", "same");
  const auto long_ago = fs::last_write_time("kollist.dat") - std::chrono::hours(24 * 365);
  fs::last_write_time("kollist.dat", long_ago);
  file_session files(*os);
  const sys_result<file_info> old = os->lstat("kollist.dat");
  ASSERT_FALSE(replace_file(files, in_current_dir("kollist.dat"), "same"));
  EXPECT_GT(fs::last_write_time("kollist.dat"), long_ago + std::chrono::hours(24 * 300));
  EXPECT_EQ(os->lstat("kollist.dat").value.inode, old.value.inode);
  ASSERT_FALSE(replace_file(files, in_current_dir("kollist.dat"), "changed"));
  EXPECT_EQ(get("kollist.dat"), "changed");
  EXPECT_EQ(listing(), names{"kollist.dat"});
}

TEST_F(real_disk, TheSweepRemovesOnlyStaleTemporaries) {
  put(".kollist.dat.lister-99999-0", "stale");
  put(".kollist.dat.lister-99998-0", "live");
  put(".kollist.dat.lister-99999-notes", "a note");
  put("kollist.dat.lister-99999-0", "not hidden");
  // Another run holds its temporary the way every run holds its own.
  const std::unique_ptr<platform> other = make_native_platform();
  const sys_result<file_handle> held = other->open_existing(".kollist.dat.lister-99998-0");
  ASSERT_FALSE(held.error);
  ASSERT_FALSE(other->try_lock(held.value));
  file_session files(*os);
  ASSERT_FALSE(replace_file(files, in_current_dir("kollist.dat"), "new"));
  other->close(held.value);
  EXPECT_EQ(listing(), (names{".kollist.dat.lister-99998-0", ".kollist.dat.lister-99999-notes",
                              "kollist.dat", "kollist.dat.lister-99999-0"}));
}

TEST_F(real_disk, ADirectoryInTheWayIsAFailureAndLeavesNothing) {
  fs::create_directory("kollist.dat");
  file_session files(*os);
  const status err = replace_file(files, in_current_dir("kollist.dat"), "new");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "kollist.dat: Is a directory");
  EXPECT_EQ(listing(), names{"kollist.dat"});
}

TEST_F(real_disk, AFullDiskLeavesTheOldFileAndNoTemporary) {
  if (on_windows) {
    GTEST_SKIP() << "a file size limit stands in for a full disk on Linux only";
  }
#ifndef _WIN32
  put("kollist.dat", "old");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  file_session files(*os);
  const status err = replace_file(files, in_current_dir("kollist.dat"), std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  (void)std::signal(SIGXFSZ, saved_handler);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "kollist.dat: File too large");
  EXPECT_EQ(get("kollist.dat"), "old");
  EXPECT_EQ(listing(), names{"kollist.dat"});
#endif
}

TEST_F(real_disk, ScratchFilesAreMadeAnewForTheRunningUserAlone) {
  put("victim", "secret");
  if (!on_windows) {
    fs::create_symlink("victim", "mails.dat");
  }
  file_session files(*os);
  const result<std::string> back = pass_through_scratch(files, "mails.dat", "A\r\n\r\n");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value, "A\r\n\r\n");
  EXPECT_EQ(get("victim"), "secret");
  EXPECT_FALSE(fs::is_symlink("mails.dat"));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat("mails.dat", &st), 0);
  EXPECT_EQ(st.st_mode & 0777U, 0600U);
#endif
  ASSERT_FALSE(remove_scratch(files, "mails.dat"));
  EXPECT_EQ(listing(), names{"victim"});
}

}  // namespace
}  // namespace lister
