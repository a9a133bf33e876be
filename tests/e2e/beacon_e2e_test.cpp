// SPDX-License-Identifier: MIT
// The real program in beacon mode: the beacon text and its temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "e2e/mailbox.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;

TEST(BeaconEndToEnd, WorkedExample) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(box.home() + "/system/beacon.txt",
             "PI8AMS\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor: niemand.");
  const run_output run = box.run({"/B"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), "      7   AB1CD  @                   \r\n");
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2");
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"),
            "PI8AMS\r\nMomenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ");
  EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"}));
  EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"}));
}

TEST(BeaconEndToEnd, LinesAfterTheMailLineSurviveRepeatedRuns) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  ASSERT_EQ(::rename((box.home() + "/system").c_str(), (box.home() + "/SYSTEM").c_str()), 0);
  write_file(box.home() + "/SYSTEM/BEACON.TXT",
             "Titel\nMomenteel\nEr is post voor: niemand.\nTot ziens\r\nSysop\x1a"
             "rommel");
  const std::string expected =
      "Titel\r\nMomenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH \r\n"
      "Tot ziens\r\nSysop";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(box.run({"/b", "ignored"}).exit_status, 0);
    EXPECT_EQ(read_file(box.home() + "/SYSTEM/BEACON.TXT"), expected) << "run " << i;
  }
  EXPECT_EQ(list_dir(box.home() + "/SYSTEM"), (strings{"BEACON.TXT", "kolmard.dms"}));
}

TEST(BeaconEndToEnd, FilesInTheWayOfTheScratchNamesAreReplacedAndRemoved) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  // What a run killed long ago, or someone else, left at the names.
  write_file(box.work() + "/MAILS.DAT", "ZZZ\r\n");
  write_file(box.work() + "/mail.dat", "\r\nZZZ\r\n");
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"),
            "Momenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ");
  EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"}));
}

TEST(BeaconEndToEnd, MissingBeaconTextBecomesAnEmptyFile) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), "");
}

struct unreadable_case {
  const char* name;
  bool linux_only;  // resource limits are Linux's
  std::function<void(const std::string& beacon)> arrange;
  long memory_limit;
  std::string reason;
};

TEST(BeaconEndToEnd, ABeaconTextThatCannotBeReadIsLeftAndReported) {
  const unreadable_case cases[] = {
      {"a directory", false, [](const std::string& beacon) { make_dir(beacon); }, -1,
       "Is a directory"},
      // An address space limit stands in for a machine short of memory.
      {"larger than memory", true,
       [](const std::string& beacon) {
         write_file(beacon, "Momenteel\r\n");
         ASSERT_EQ(::truncate(beacon.c_str(), 512L << 20), 0);  // sparse: 512 MB of NUL bytes
       },
       256L << 20, "Cannot allocate memory"},
  };
  for (const unreadable_case& c : cases) {
    if (c.linux_only && testing_windows()) {
      continue;
    }
    if (c.memory_limit >= 0 && sanitized_build) {
      continue;  // a sanitized build cannot start under an address space limit
    }
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    const std::string beacon = box.home() + "/system/beacon.txt";
    c.arrange(beacon);
    struct stat before {};
    ASSERT_EQ(::stat(beacon.c_str(), &before), 0);
    run_options options;
    options.args = {"/B"};
    options.memory_limit = c.memory_limit;
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.err, "lister: " + box.home_file("system\\beacon.txt") + ": " + c.reason + "\n")
        << c.name;
    struct stat after {};
    ASSERT_EQ(::stat(beacon.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_size, before.st_size) << c.name;
    EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"})) << c.name;
    EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"})) << c.name;
  }
}

TEST(BeaconEndToEnd, WithoutTheSwitchTheBeaconIsNotTouched) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\n");
  ASSERT_EQ(box.run({"B"}).exit_status, 0);
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), "Momenteel\n");
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

struct file_identity {
  ino_t inode;
  long long modified_ns;
};

file_identity identity(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

TEST(BeaconEndToEnd, UnchangedFilesAreLeftAsTheyAreAndChangedOnesReplaced) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  const std::string files[] = {box.work() + "/kollist.dat", box.work() + "/aantal.lst",
                               box.home() + "/system/beacon.txt"};
  std::vector<file_identity> before;
  for (const std::string& f : files) {
    before.push_back(identity(f));
  }
  // Dated a day back; an unchanged file stays in place and is dated now, so
  // that its age shows that the job runs.
  const timespec day_back[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
  for (const std::string& f : files) {
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), day_back, 0), 0) << f;
  }
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  const long long recent_ns = (static_cast<long long>(::time(nullptr)) - 3600) * 1000000000LL;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(identity(files[i]).inode, before[i].inode) << files[i];
    EXPECT_GT(identity(files[i]).modified_ns, recent_ns) << files[i];
  }
  // A new message changes all three, each replaced by a new file.
  raw_record r;
  r.number = 10;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header() + r.bytes());
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(identity(files[i]).inode, before[i].inode) << files[i];
  }
  EXPECT_EQ(read_file(files[1]), "3");
}

}  // namespace
}  // namespace lister_test
