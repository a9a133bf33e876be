// SPDX-License-Identifier: MIT
// The real program in beacon mode: the beacon text and its temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <thread>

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

TEST(BeaconEndToEnd, FilesAtTheOldScratchNamesAreLeftAsTheyAre) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  // What an older version, killed long ago, or someone else left there.
  const std::string mails = box.work() + "/MAILS.DAT";
  const std::string mail = box.work() + "/mail.dat";
  write_file(mails, "ZZZ\r\n");
  write_file(mail, "\r\nZZZ\r\n");
  const timespec day_back[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
  for (const std::string& f : {mails, mail}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), day_back, 0), 0) << f;
  }
  struct stat before[2]{};
  ASSERT_EQ(::stat(mails.c_str(), &before[0]), 0);
  ASSERT_EQ(::stat(mail.c_str(), &before[1]), 0);
  const run_output run = box.run({"/B"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"),
            "Momenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ");
  EXPECT_EQ(list_dir(box.work()), (strings{"MAILS.DAT", "aantal.lst", "kollist.dat", "mail.dat"}));
  EXPECT_EQ(read_file(mails), "ZZZ\r\n");
  EXPECT_EQ(read_file(mail), "\r\nZZZ\r\n");
  struct stat after[2]{};
  ASSERT_EQ(::stat(mails.c_str(), &after[0]), 0);
  ASSERT_EQ(::stat(mail.c_str(), &after[1]), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i].st_ino, before[i].st_ino);
    EXPECT_EQ(after[i].st_mtim.tv_sec, before[i].st_mtim.tv_sec);
  }
}

TEST(BeaconEndToEnd, MissingBeaconTextBecomesAnEmptyFile) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), "");
}

struct unreadable_case {
  const char* name;
  bool linux_only;  // FIFOs are Linux's
  std::function<void(const std::string& beacon)> arrange;
  std::string reason;
};

TEST(BeaconEndToEnd, ABeaconTextThatCannotBeReadIsLeftAndReported) {
  const unreadable_case cases[] = {
      {"a directory", false, [](const std::string& beacon) { make_dir(beacon); }, "Is a directory"},
      {"a FIFO", true,
       [](const std::string& beacon) { ASSERT_EQ(::mkfifo(beacon.c_str(), 0644), 0); },
       "Not a regular file"},
  };
  for (const unreadable_case& c : cases) {
    if (c.linux_only && testing_windows()) {
      continue;
    }
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    const std::string beacon = box.home() + "/system/beacon.txt";
    c.arrange(beacon);
    struct stat before {};
    ASSERT_EQ(::lstat(beacon.c_str(), &before), 0);
    run_options options;
    options.args = {"/B"};
    options.deadline_seconds = 10;  // a FIFO opened for reading would wait for a writer
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.err, "lister: " + box.home_file("system\\beacon.txt") + ": " + c.reason + "\n")
        << c.name;
    struct stat after {};
    ASSERT_EQ(::lstat(beacon.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"})) << c.name;
    EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"})) << c.name;
  }
}

// The count and mail lines the worked example's header gives.
const std::string worked_head =
    "Momenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH \r\n";

// A file of `head` and then NUL bytes up to `size`, without writing them.
void write_sparse(const std::string& path, const std::string& head, off_t size) {
  write_file(path, head);
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

TEST(BeaconEndToEnd, ABeaconTextLargerThanMemoryIsRewrittenInPieces) {
  LINUX_ONLY("an address space limit standing in for a machine short of memory");
  if (sanitized_build) {
    GTEST_SKIP() << "a sanitized build cannot start under an address space limit";
  }
  NATIVE_ONLY(
      "the limit would count the emulator's own address space (its code buffer, "
      "a 32-bit guest's whole 4 GiB), in which it cannot start");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  const std::string beacon = box.home() + "/system/beacon.txt";
  const std::string old_head = "Titel\r\nMomenteel\r\nEr is post voor:\r\n";
  constexpr off_t size = off_t{256} << 20;
  write_sparse(beacon, old_head, size);
  run_options options;
  options.args = {"/B"};
  options.memory_limit = 128L << 20;
  const run_output run = box.run(options);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The new head, then every NUL byte of the old tail.
  const std::string new_head = "Titel\r\n" + worked_head;
  const auto tail = static_cast<std::size_t>(size) - old_head.size();
  struct stat st {};
  ASSERT_EQ(::stat(beacon.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), new_head.size() + tail);
  const int fd = ::open(beacon.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string piece(1 << 20, '\0');
  std::size_t at = 0;
  bool same = true;
  for (ssize_t n = 0; same && (n = ::read(fd, piece.data(), piece.size())) > 0;) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i, ++at) {
      const char want = at < new_head.size() ? new_head[at] : '\0';
      if (piece[i] != want) {
        ADD_FAILURE() << "byte " << at << " is " << int{piece[i]};
        same = false;
        break;
      }
    }
  }
  ::close(fd);
  EXPECT_EQ(at, new_head.size() + tail);
  EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"}));
}

// The high-water mark of a running process's memory, in kB; 0 once it is gone.
long resident_peak_kb(int pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

TEST(BeaconEndToEnd, AnUnchangedGibBeaconIsComparedInPiecesAndLeftInPlace) {
  LINUX_ONLY("peak memory as the kernel counts it");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  const std::string beacon = box.home() + "/system/beacon.txt";
  // Already what a run writes: the rest of the file is one line of NUL
  // bytes. Under an emulator, whose memory is not measured below, 128 MiB:
  // still 2,048 pieces compared, at an eighth of the time.
  const off_t size = off_t{1} << (emulated() ? 27 : 30);
  write_sparse(beacon, worked_head, size);
  const timespec day_back[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, beacon.c_str(), day_back, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(beacon.c_str(), &before), 0);

  run_options options;
  options.args = {"/B"};
  started_run running = box.start(options);
  long sampled_kb = 0;  // the program's own, after its exec
  for (siginfo_t info{};
       ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
       info.si_pid == 0;) {
    sampled_kb = std::max(sampled_kb, resident_peak_kb(running.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const run_output run = mailbox::finish(running);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  struct stat after {};
  ASSERT_EQ(::stat(beacon.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_blocks, before.st_blocks);  // nothing written into it either
  EXPECT_GT(after.st_mtim.tv_sec, before.st_mtim.tv_sec + 3600);
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt").value_or("").substr(0, worked_head.size()),
            worked_head);
  EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"}));

  // ru_maxrss also counts what the forked test process held before the
  // exec: an upper bound of the program's peak.
  RecordProperty("peak_rss_kb", std::to_string(run.peak_rss_kb));
  RecordProperty("sampled_peak_rss_kb", std::to_string(sampled_kb));
  std::cout << (size >> 20) << " MiB beacon: peak RSS " << sampled_kb << " kB sampled from VmHWM, "
            << run.peak_rss_kb << " kB ru_maxrss (with the test's fork before exec)\n";
  if (!sanitized_build) {
    // Under qemu-user the peak is the emulator's, translated code and all.
    NATIVE_ONLY("the program's own peak memory: the emulator's counts with it");
    EXPECT_LT(run.peak_rss_kb, 16L * 1024);
    EXPECT_LT(sampled_kb, 16L * 1024);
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
