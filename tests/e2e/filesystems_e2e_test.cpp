// SPDX-License-Identifier: MIT
// The real program on the file systems mailboxes live on: a FAT image as a
// DOS machine or DOSBox leaves it, through fusefat, and a Samba share
// through smbnetfs. Each is also the case-blind directory: FAT finds any
// spelling of a name and Samba serves its share case-insensitively, so a
// lookup under the program's lower-case names lands on the host's
// capitals, which is what case-blindness means for the rules here (ext4
// casefold needs a kernel built with it and a file system made for it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e/filesystems.h"
#include "e2e/mailbox.h"
#include "e2e/reference_model.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;

// `count` records from `first` on: public ones to ALLEN and TECH, and
// private ones waiting for three callsigns, as a host's header grows.
std::string header(unsigned first, unsigned count) {
  const char* const to[] = {"ALLEN", "PA3XYZ", "TECH", "pe1abc", "ALLEN", "PD0KLM"};
  std::string out;
  for (unsigned i = 0; i < count; ++i) {
    raw_record r;
    r.number = first + i;
    r.to_name = to[i % 6];
    r.at_name = "PI8AMS";
    r.third_name = "PA0OLD";
    r.text = "Bericht " + std::to_string(first + i);
    if (i % 6 == 1 || i % 6 == 3 || i % 6 == 5) {
      r.kind = "P";
      r.status = "N";
    }
    out += r.bytes();
  }
  return out;
}

const std::string host_beacon =
    "PI8AMS mailbox Amsterdam\r\nMomenteel: 0 actieve berichten.\r\n"
    "Er is post voor: niemand.\r\nDe sysop is bereikbaar op woensdag.\r\n";

// What the mailbox holds, as the program leaves it and the host reads it.
struct mailbox_files {
  std::string kollist;
  std::string aantal;
  std::string beacon;
};

mailbox_files after_run(const std::string& header_file, const std::string& beacon_before) {
  const expected_files e = model_list(header_file);
  return {e.kollist, e.aantal, model_beacon(beacon_before, e.message_total, e.mail_line)};
}

// The program run in `dir`, serving it as the mailbox, as cron runs it.
run_output run_in(const mailbox& box, const std::string& dir, const strings& args) {
  run_options options;
  options.args = args;
  options.executable = program_under_test();
  options.cwd = dir;
  options.env = {{"LISTER_MAILBOX", dir}};
  return box.run(options);
}

// A dry run, then the run: both must succeed, and agree.
void check_then_run(const mailbox& box, const std::string& dir) {
  const run_output check = run_in(box, dir, {"--check", "/B"});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("check: a run would succeed"), std::string::npos) << check.out;
  const run_output run = run_in(box, dir, {"/B"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// The files at `dir` (the mailbox, seen through a mount or on the server's
// disk): the model's bytes, the host's capitals kept, new files in lower
// case, and no temporary anywhere.
void expect_mailbox(const std::string& dir, const mailbox_files& want) {
  SCOPED_TRACE(dir);
  EXPECT_EQ(read_file(dir + "/kollist.dat"), want.kollist);
  EXPECT_EQ(read_file(dir + "/aantal.lst"), want.aantal);
  EXPECT_EQ(read_file(dir + "/SYSTEM/BEACON.TXT"), want.beacon);
  EXPECT_EQ(list_dir(dir), (strings{"SYSTEM", "aantal.lst", "kollist.dat"}));
  EXPECT_EQ(list_dir(dir + "/SYSTEM"), (strings{"BEACON.TXT", "KOLMARD.DMS"}));
}

// The same, read back from the unmounted image with DOS tools.
void expect_image(const fat_disk& disk, const mailbox_files& want) {
  const command_result fsck = disk.check();
  EXPECT_EQ(fsck.exit_status, 0) << fsck.output;
  EXPECT_EQ(disk.type("SYSTEM\\BEACON.TXT"), want.beacon);
  EXPECT_EQ(disk.type("KOLLIST.DAT"), want.kollist);
  EXPECT_EQ(disk.type("AANTAL.LST"), want.aantal);
  EXPECT_EQ(disk.names(""), (strings{"SYSTEM", "aantal.lst", "kollist.dat"}));
  EXPECT_EQ(disk.names("SYSTEM"), (strings{"BEACON.TXT", "KOLMARD.DMS"}));
}

#define NEEDS_FUSE(...) /* NOLINT(cppcoreguidelines-macro-usage): it must return */ \
  do {                                                                              \
    LINUX_ONLY("FUSE file systems");                                                \
    if (const auto why = fuse_missing({__VA_ARGS__})) {                             \
      GTEST_SKIP() << *why;                                                         \
    }                                                                               \
  } while (false)

// The Samba tests, which a private smbd serves as root.
#define NEEDS_SAMBA() /* NOLINT(cppcoreguidelines-macro-usage): it must return */ \
  do {                                                                            \
    NEEDS_FUSE("smbd", "smbpasswd", "smbnetfs");                                  \
    if (::geteuid() != 0) {                                                       \
      GTEST_SKIP() << "the private smbd serves its share as root";                \
    }                                                                             \
  } while (false)

// Mounts the exFAT image `d` (see exfat_disk::mount), or skips saying why not.
#define MOUNT_EXFAT(d, others) /* NOLINT(cppcoreguidelines-macro-usage): it must return */ \
  do {                                                                                     \
    NEEDS_FUSE("mkfs.exfat", "mount.exfat-fuse", "losetup");                               \
    if (::geteuid() != 0) {                                                                \
      GTEST_SKIP() << "a loop device needs root";                                          \
    }                                                                                      \
    if (const std::string why = (d).mount(others); !why.empty()) {                         \
      GTEST_SKIP() << "no exFAT image on a loop device here: " << why;                     \
    }                                                                                      \
  } while (false)

constexpr unsigned floppy_kib = 1440;
const std::string leftover = ".kollist.dat.lister-0123456789abcdef";

TEST(FileSystems, FatImageRunTwiceKeepsTheHostsNamesAndStaysClean) {
  NEEDS_FUSE("mkfs.vfat", "fsck.fat", "mcopy", "mmd", "mtype", "mdir", "fusefat");
  mailbox box;
  fat_disk disk(box.root(), floppy_kib);
  disk.put_dir("SYSTEM");
  disk.put_file("SYSTEM\\BEACON.TXT", host_beacon);
  std::string beacon = host_beacon;
  // The host adds messages between the runs, with the card back in DOS;
  // before the second, a killed run has left a temporary, which the
  // next run that writes the list removes.
  for (const std::string& head : {header(100, 12), header(100, 40)}) {
    SCOPED_TRACE(std::to_string(head.size() / 128) + " records");
    disk.put_file("SYSTEM\\KOLMARD.DMS", head);
    if (head.size() > std::size_t{12} * 128) {
      // Long ago: fusefat shows a time mcopy wrote a month later.
      disk.put_file(leftover, "killed", 90L * 24 * 3600);
    }
    ASSERT_TRUE(disk.mount("SYSTEM"));
    check_then_run(box, disk.mount_point());
    const mailbox_files want = after_run(head, beacon);
    expect_mailbox(disk.mount_point(), want);
    ASSERT_TRUE(disk.unmount());
    expect_image(disk, want);
    beacon = want.beacon;
  }
}

TEST(FileSystems, AFullFatImageFailsTheRunAndKeepsThePreviousFiles) {
  NEEDS_FUSE("mkfs.vfat", "fsck.fat", "mcopy", "mmd", "mtype", "mdir", "fusefat");
  mailbox box;
  fat_disk disk(box.root(), floppy_kib);
  disk.put_dir("SYSTEM");
  disk.put_file("SYSTEM\\BEACON.TXT", host_beacon);
  const std::string small = header(1, 5);
  disk.put_file("SYSTEM\\KOLMARD.DMS", small);
  ASSERT_TRUE(disk.mount("SYSTEM"));
  ASSERT_EQ(run_in(box, disk.mount_point(), {"/B"}).exit_status, 0);
  ASSERT_TRUE(disk.unmount());
  const mailbox_files before = after_run(small, host_beacon);
  // The header grows to its full window; a file the host left fills the
  // disk but for a few clusters, far less than the new list needs.
  disk.put_file("SYSTEM\\KOLMARD.DMS", header(1, 499));
  const long long free = disk.free_bytes();
  ASSERT_GT(free, 8192);
  disk.put_file("FILLER.BIN", std::string(static_cast<std::size_t>(free - 4096), 'x'));
  ASSERT_TRUE(disk.mount("SYSTEM"));
  const run_output run = run_in(box, disk.mount_point(), {"/B"});
  EXPECT_EQ(run.exit_status, 1);
  // fusefat reports a full disk as EPERM, not ENOSPC: the name is what counts.
  EXPECT_NE(run.err.find("kollist.dat: "), std::string::npos) << run.err;
  EXPECT_EQ(read_file(disk.mount_point() + "/kollist.dat"), before.kollist);
  EXPECT_EQ(read_file(disk.mount_point() + "/aantal.lst"), before.aantal);
  EXPECT_EQ(read_file(disk.mount_point() + "/SYSTEM/BEACON.TXT"), before.beacon);
  EXPECT_EQ(list_dir(disk.mount_point()),
            (strings{"FILLER.BIN", "SYSTEM", "aantal.lst", "kollist.dat"}));
  EXPECT_EQ(temporaries_in(list_dir(disk.mount_point() + "/SYSTEM")), strings{});
  ASSERT_TRUE(disk.unmount());
  const command_result fsck = disk.check();
  EXPECT_EQ(fsck.exit_status, 0) << fsck.output;
  EXPECT_EQ(disk.type("KOLLIST.DAT"), before.kollist);
  EXPECT_EQ(disk.type("SYSTEM\\BEACON.TXT"), before.beacon);
  EXPECT_EQ(disk.names(""), (strings{"FILLER.BIN", "SYSTEM", "aantal.lst", "kollist.dat"}));
}

// exFAT through FUSE keeps a cache per spelling: a file read under the
// program's lower-case name would not see what the host writes under its
// capitals. The host rewrites its header between the runs.
TEST(FileSystems, AnExfatImageIsReadBySpellingOnDiskWhileTheHostRewritesIt) {
  mailbox box;
  exfat_disk disk(box.root(), 8);
  MOUNT_EXFAT(disk, false);
  const std::string dir = disk.mount_point();
  make_dir(dir + "/SYSTEM");
  write_file(dir + "/SYSTEM/BEACON.TXT", host_beacon);
  std::string beacon = host_beacon;
  for (const std::string& head : {header(100, 12), header(100, 40), header(100, 7)}) {
    SCOPED_TRACE(std::to_string(head.size() / 128) + " records");
    write_file(dir + "/SYSTEM/KOLMARD.DMS", head);
    check_then_run(box, dir);
    const mailbox_files want = after_run(head, beacon);
    expect_mailbox(dir, want);
    beacon = want.beacon;
  }
}

// A FUSE mount that lets other users in, where they may write, is refused
// on the way to a mailbox, and the message says how to mount it instead.
// qemu-user 7.2 answers statx's mount id with 0: the program then cannot
// tell which mount an entry is on.
const char* const mount_id_hidden = "statx gives no mount id, by which the program knows a mount";

TEST(FileSystems, AFuseMountThatLetsOthersWriteIsRefusedWithTheMend) {
  NATIVE_ONLY(mount_id_hidden);
  mailbox box;
  exfat_disk disk(box.root(), 8);
  MOUNT_EXFAT(disk, true);
  const std::string dir = disk.mount_point() + "/pi8ams";
  make_dir(dir);
  make_dir(dir + "/SYSTEM");
  write_file(dir + "/SYSTEM/KOLMARD.DMS", header(100, 12));
  const run_output run = run_in(box, dir, {"/B"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + disk.mount_point() +
                         ": a directory on the way may be written by anyone (mode 0777) and is "
                         "not sticky: the FUSE mount at " +
                         disk.mount_point() +
                         " lets other users in (allow_other); mount it with umask=022, or "
                         "without allow_other\n");
  EXPECT_EQ(list_dir(dir), (strings{"SYSTEM"}));
}

// Root's FUSE mount without allow_other lets in nobody else: the owner a
// root run becomes is refused there, and the refusal names the option.
TEST(FileSystems, RootsFuseMountWithoutAllowOtherRefusesTheOwnerNamingTheOption) {
  NATIVE_ONLY(mount_id_hidden);
  NEEDS_ROOT();
  NEEDS_FUSE("bindfs");
  mailbox box;
  const std::string source = box.root() + "/disk";
  const std::string point = box.root() + "/mnt";
  for (const std::string& d : {source, source + "/pi8ams", source + "/pi8ams/SYSTEM", point}) {
    make_dir(d);
  }
  write_file(source + "/pi8ams/SYSTEM/KOLMARD.DMS", header(100, 12));
  for (const char* path : {"/pi8ams", "/pi8ams/SYSTEM", "/pi8ams/SYSTEM/KOLMARD.DMS"}) {
    give(source + path, host_user, sysops_group);
  }
  const root_only_mount mount(source, point, box.root() + "/bindfs.log");
  ASSERT_TRUE(mount.mounted()) << read_file(box.root() + "/bindfs.log").value_or("");
  const run_output run = run_in(box, point + "/pi8ams", {"/B"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + point +
                         "/pi8ams: Permission denied (a FUSE mount by root without allow_other "
                         "at " +
                         point +
                         "; acting as uid 5000 (lister-test-host), the mailbox's owner: mount "
                         "it with -o allow_other)\n");
  EXPECT_EQ(list_dir(source + "/pi8ams"), (strings{"SYSTEM"}));
}

// Another user's FUSE mount at system, beside the host's SYSTEM, claiming
// its files are root's: passed over without a request to its daemon, so a
// run still ends while the daemon is stopped.
TEST(FileSystems, AnotherUsersMountBesideSystemIsPassedOverEvenWithItsDaemonStopped) {
  NATIVE_ONLY(mount_id_hidden);
  NEEDS_ROOT();
  NEEDS_FUSE("mkfs.vfat", "mcopy", "mmd", "fusefat", "setpriv");
  mailbox box;
  make_dir(box.home() + "/SYSTEM");
  write_file(box.home() + "/SYSTEM/KOLMARD.DMS", header(100, 12));
  fat_disk disk(box.root(), floppy_kib);
  disk.put_file("KOLMARD.DMS", header(100, 40));
  ASSERT_TRUE(disk.mount("KOLMARD.DMS", other_user, box.home() + "/system"));
  // Gone before the disk is unmounted, however the test ends.
  struct resumed {
    pid_t pid;
    resumed(const resumed&) = delete;
    resumed& operator=(const resumed&) = delete;
    resumed(resumed&&) = delete;
    resumed& operator=(resumed&&) = delete;
    ~resumed() { (void)::kill(pid, SIGCONT); }
  } const resume{disk.driver()};
  ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
  run_options options;
  options.args = {"--check", "/B"};
  options.cwd = box.work();
  options.env = {{"LISTER_MAILBOX", box.home()}};
  options.deadline_seconds = 30;  // a request to the stopped daemon would never return
  const run_output check = box.run(options);
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("  system: a FUSE mount of uid " + std::to_string(other_user)),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find(" at " + box.home() + "/system\n"), std::string::npos) << check.out;
  options.args = {"/B"};
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), after_run(header(100, 12), "").kollist);
}

// The host's files on the server's disk, as a DOS host spells them; the
// header they start with.
std::string put_host_files(const smb_share& share) {
  std::string head = header(100, 12);
  make_dir(share.server_dir() + "/SYSTEM");
  write_file(share.server_dir() + "/SYSTEM/BEACON.TXT", host_beacon);
  write_file(share.server_dir() + "/SYSTEM/KOLMARD.DMS", head);
  return head;
}

TEST(FileSystems, SambaShareRunTwiceKeepsTheHostsNamesAndLeavesNoTemporary) {
  NATIVE_ONLY(mount_id_hidden);  // the share is smbnetfs's FUSE mount
  NEEDS_SAMBA();
  mailbox box;
  smb_share share(box.root());
  put_host_files(share);
  ASSERT_TRUE(share.start("SYSTEM")) << share.failure();
  std::string beacon = host_beacon;
  // The host, on the server, adds messages between the runs; before the
  // second, a killed run has left a temporary, which the next run that
  // writes the list removes (closed first: the share removes no open file).
  for (const std::string& head : {header(100, 12), header(100, 40)}) {
    SCOPED_TRACE(std::to_string(head.size() / 128) + " records");
    write_file(share.server_dir() + "/SYSTEM/KOLMARD.DMS", head);
    if (head.size() > std::size_t{12} * 128) {
      write_leftover(share.server_dir() + "/" + leftover, "killed");
    }
    check_then_run(box, share.share_dir());
    const mailbox_files want = after_run(head, beacon);
    expect_mailbox(share.server_dir(), want);
    expect_mailbox(share.share_dir(), want);
    beacon = want.beacon;
  }
  EXPECT_TRUE(share.stop());
}

TEST(FileSystems, ASambaShareThatRefusesANameFailsTheRunAndLeavesNoTemporary) {
  NATIVE_ONLY(mount_id_hidden);  // the share is smbnetfs's FUSE mount
  NEEDS_SAMBA();
  mailbox box;
  smb_share share(box.root());
  const std::string head = put_host_files(share);
  // The server refuses the count's name, so its temporary is made and
  // written but cannot be put in place, and has to go again while the
  // share still refuses to remove an open file.
  ASSERT_TRUE(share.start("SYSTEM", "  veto files = /aantal.lst/\n")) << share.failure();
  const mailbox_files made = after_run(head, host_beacon);
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    const run_output run = run_in(box, share.share_dir(), {"/B"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("aantal.lst: "), std::string::npos) << run.err;
    for (const std::string& dir : {share.server_dir(), share.share_dir()}) {
      SCOPED_TRACE(dir);
      EXPECT_EQ(read_file(dir + "/kollist.dat"), made.kollist);       // written before
      EXPECT_EQ(read_file(dir + "/SYSTEM/BEACON.TXT"), host_beacon);  // never reached
      EXPECT_EQ(list_dir(dir), (strings{"SYSTEM", "kollist.dat"}));
      EXPECT_EQ(list_dir(dir + "/SYSTEM"), (strings{"BEACON.TXT", "KOLMARD.DMS"}));
    }
  }
  EXPECT_TRUE(share.stop());
}

}  // namespace
}  // namespace lister_test
