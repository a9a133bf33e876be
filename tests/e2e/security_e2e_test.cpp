// SPDX-License-Identifier: MIT
// The real program in a mailbox directory shared with another user: what
// that user plants there is never followed, read, written or waited on.
// These tests act as a second user (uid 4242, of the tests' own accounts)
// and so run only as root, as CI does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "e2e/mailbox.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;

bool as_other_user(const std::function<bool()>& act) { return as_user(other_user, act); }

const std::string secret = "root only\r\n";

std::string victim_of(const mailbox& box) {
  std::string victim = box.root() + "/victim";
  write_file(victim, secret);
  EXPECT_EQ(::chmod(victim.c_str(), 0600), 0);
  return victim;
}

struct plant_case {
  const char* name;
  std::function<bool(const std::string& at, const std::string& victim)> plant;
  bool as_other;
};

const plant_case plantings[] = {
    {"a link to the victim",
     [](const std::string& at, const std::string& v) {
       return ::symlink(v.c_str(), at.c_str()) == 0;
     },
     true},
    // The kernel keeps other users from linking to what they cannot read;
    // root plants the hard link.
    {"a hard link to the victim",
     [](const std::string& at, const std::string& v) { return ::link(v.c_str(), at.c_str()) == 0; },
     false},
    {"a FIFO",
     [](const std::string& at, const std::string&) { return ::mkfifo(at.c_str(), 0666) == 0; },
     true},
    {"a dangling link",
     [](const std::string& at, const std::string& v) {
       return ::symlink((v + "-new").c_str(), at.c_str()) == 0;
     },
     true},
    {"a file of their own",
     [](const std::string& at, const std::string&) {
       write_file(at, "\r\nEVIL\r\n");
       return true;
     },
     true},
    {"a directory holding a file",
     [](const std::string& at, const std::string&) {
       make_dir(at);
       write_file(at + "/inside", "kept");
       return true;
     },
     true},
};

// The waiting-mail line is built in memory: whatever stands at the names
// it once went through is not the run's to touch.
TEST(SharedMailbox, WhatStandsAtAnOldScratchNameIsLeftAlone) {
  NEEDS_ROOT();
  for (const char* name : {"mails.dat", "mail.dat", "MAILS.DAT", "Mail.Dat"}) {
    for (const plant_case& c : plantings) {
      mailbox box;
      share(box, 0777);
      const std::string victim = victim_of(box);
      write_file(box.home() + "/system/kolmard.dms", worked_example_header());
      write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
      const std::string at = box.work() + "/" + name;
      ASSERT_TRUE(c.as_other ? as_other_user([&] { return c.plant(at, victim); })
                             : c.plant(at, victim))
          << c.name;
      const std::string planted = snapshot(at);
      const std::string victim_before = snapshot(victim);
      run_options options;
      options.args = {"/B"};
      options.deadline_seconds = 10;  // a FIFO opened by name would hang here
      const run_output run = box.run(options);
      const std::string what = std::string(name) + ", " + c.name;
      EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
      EXPECT_EQ(run.err, open_to_anyone(box, 0777)) << what;
      EXPECT_EQ(snapshot(at), planted) << what;
      EXPECT_EQ(snapshot(victim), victim_before) << what;
      EXPECT_FALSE(read_file(victim + "-new")) << what;
      EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), worked_example_beacon) << what;
      strings expected{"aantal.lst", "kollist.dat", name};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(list_dir(box.work()), expected) << what;
    }
  }
}

TEST(SharedMailbox, DirectoriesAtTheOldScratchNamesNeverStopTheBeacon) {
  NEEDS_ROOT();
  const std::pair<const char*, const char*> pairs[] = {
      {"MAILS.DAT", "mail.dat"}, {"mails.dat", "MAIL.DAT"}, {"Mails.Dat", "Mail.Dat"}};
  for (const auto& [mails, mail] : pairs) {
    mailbox box;
    share(box, 01777);
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    for (const char* dir : {mails, mail}) {
      const std::string at = box.work() + "/" + dir;
      ASSERT_TRUE(as_other_user([&] {
        make_dir(at);
        write_file(at + "/note", "theirs");
        return true;
      }));
    }
    const std::string before =
        snapshot(box.work() + "/" + mails) + snapshot(box.work() + "/" + mail);
    for (int i = 0; i < 4; ++i) {
      write_file(box.home() + "/system/beacon.txt",
                 i % 2 == 0 ? "Momenteel\r\n" : worked_example_beacon);
      const run_output run = box.run({"/B"});
      EXPECT_EQ(run.exit_status, 0) << mails << ", run " << i << ": " << run.err;
      EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), worked_example_beacon) << mails;
      EXPECT_EQ(snapshot(box.work() + "/" + mails) + snapshot(box.work() + "/" + mail), before)
          << mails << ", run " << i;
    }
  }
}

struct place_case {
  const char* name;
  bool in_system;  // else in the working directory
  const char* file;
};

const place_case places[] = {
    {"the list", false, "kollist.dat"},
    {"the count", false, "aantal.lst"},
    {"the beacon text", true, "beacon.txt"},
    {"the header file", true, "kolmard.dms"},
};

TEST(SharedMailbox, AnotherUsersLinkIsNeverFollowed) {
  NEEDS_ROOT();
  for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
    for (const place_case& place : places) {
      for (const char* target : {"victim", "nothing", "device"}) {
        mailbox box;
        share(box, mode);
        const std::string victim = victim_of(box);
        const std::string device = box.root() + "/device";
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);  // as /dev/null
        const std::string to = std::string(target) == "victim"    ? victim
                               : std::string(target) == "nothing" ? box.root() + "/nothing"
                                                                  : device;
        const std::string dir = place.in_system ? box.home() + "/system" : box.work();
        if (std::string(place.file) != "kolmard.dms") {
          write_file(box.home() + "/system/kolmard.dms", worked_example_header());
        }
        write_file(box.work() + "/kollist.dat", "old list");
        const std::string at = dir + "/" + place.file;
        ::unlink(at.c_str());
        ASSERT_TRUE(as_other_user([&] { return ::symlink(to.c_str(), at.c_str()) == 0; }));
        const run_output run = box.run({"/B"});
        const std::string what =
            std::string(place.name) + " to " + target + (mode == 01777 ? ", sticky" : "");
        if (place.in_system) {
          // An input: refused, never taken for missing.
          EXPECT_EQ(run.exit_status, 1) << what;
          EXPECT_EQ(run.err, open_to_anyone(box, mode) + "lister: " + at +
                                 ": refused: a symbolic link of uid 4242 (lister-test-other), "
                                 "neither root, the running user nor the mailbox's owner; remove "
                                 "it, or give it to the mailbox's owner\n")
              << what;
        } else {
          // An output: the link itself gives way to the run's own file.
          EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
          struct stat made {};
          ASSERT_EQ(::lstat(at.c_str(), &made), 0) << what;
          EXPECT_TRUE(S_ISREG(made.st_mode)) << what;
          EXPECT_EQ(made.st_uid, 0U) << what;
        }
        EXPECT_EQ(read_file(victim), secret) << what;
        EXPECT_FALSE(read_file(box.root() + "/nothing")) << what;
        struct stat st {};
        ASSERT_EQ(::lstat(device.c_str(), &st), 0) << what;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << what;
        if (std::string(place.file) != "kollist.dat") {
          // Nothing read through the link is published, nothing written stays half done.
          const std::string list = read_file(box.work() + "/kollist.dat").value_or("");
          EXPECT_EQ(list.find("root only"), std::string::npos) << what;
        }
      }
    }
  }
}

TEST(SharedMailbox, OwnLinksAreFollowedButNeverToADevice) {
  NEEDS_ROOT();
  for (const place_case& place : places) {
    mailbox box;
    const std::string dir = place.in_system ? box.home() + "/system" : box.work();
    const std::string at = dir + "/" + place.file;
    const std::string device = box.root() + "/device";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    ASSERT_EQ(::symlink(device.c_str(), at.c_str()), 0);
    const run_output run = box.run({"/B"});
    EXPECT_EQ(run.exit_status, 1) << place.name;
    EXPECT_EQ(run.err, "lister: " + at + ": Not a regular file\n") << place.name;
    struct stat st {};
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << place.name;

    // The same link to a regular file is the sysop's own: followed.
    ASSERT_EQ(::unlink(at.c_str()), 0);
    const std::string target = box.root() + "/target";
    write_file(target, place.in_system && std::string(place.file) == "kolmard.dms"
                           ? worked_example_header()
                           : std::string("Momenteel\r\n"));
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
    EXPECT_EQ(box.run({"/B"}).exit_status, 0) << place.name;
  }
}

struct set_id_case {
  const char* name;
  bool in_system;  // else in the working directory
  const char* file;
  mode_t mode;
  unsigned owner;
};

TEST(SharedMailbox, AReplacementNeverCarriesSetIdOrStickyBits) {
  NEEDS_ROOT();
  const set_id_case cases[] = {
      {"a set-user-ID beacon text of the other user", true, "beacon.txt", 04755, other_user},
      {"a set-group-ID beacon text", true, "beacon.txt", 02775, other_user},
      {"a sticky beacon text", true, "beacon.txt", 01644, 0},
      {"a set-ID list", false, "kollist.dat", 06750, other_user},
      {"a count with every bit", false, "aantal.lst", 07777, 0},
  };
  for (const set_id_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    const std::string path = (c.in_system ? box.home() + "/system/" : box.work() + "/") + c.file;
    write_file(path, "Momenteel\r\nold\r\n");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);  // after chown, which clears set-ID bits
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 07777, c.mode);
    const run_output run = box.run({"/B"});
    ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << c.name;
    // In root's mailbox the other user's file only stood in: the new one is
    // root's, with the mode a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool stood_in = c.owner != 0;
    EXPECT_EQ(after.st_mode & 07777, stood_in ? 0666 & ~mask : c.mode & 0777) << c.name;
    EXPECT_EQ(after.st_uid, 0U) << c.name;
    EXPECT_EQ(after.st_gid, 0U) << c.name;
  }

  // A set-user-ID program hard linked in as the beacon text. Where the
  // kernel protects hard links only root could have made it, and it is
  // replaced without its set-ID bits; elsewhere a file with two names may
  // be anyone's, so it is refused. The program keeps its bits and bytes.
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  const std::string program = box.root() + "/setuid-true";
  write_file(program, read_file("/bin/true")
                          .value_or("\x7f"
                                    "ELF"));
  ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
  const std::string beacon = box.home() + "/system/beacon.txt";
  ASSERT_EQ(::link(program.c_str(), beacon.c_str()), 0);
  const std::string program_before = snapshot(program);
  const run_output run = box.run({"/B"});
  EXPECT_EQ(snapshot(program), program_before);
  if (hard_links_protected()) {
    EXPECT_EQ(run.exit_status, 0) << run.err;
    struct stat after {};
    ASSERT_EQ(::stat(beacon.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0755U);
    EXPECT_EQ(after.st_nlink, 1U);
    return;
  }
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + beacon +
                         ": refused: it has 2 hard links, and this system lets any user link "
                         "another's file in (owned by uid 0 (root)); put a copy with one name in "
                         "its place\n");
  EXPECT_EQ(snapshot(beacon), program_before);
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

// A temporary's name: the output's, a marker and (by default) 16 random hex digits.
std::string temporary(const std::string& output, const std::string& digits = "0123456789abcdef") {
  return "." + output + ".lister-" + digits;
}

struct sweep_case {
  const char* name;
  std::function<std::string(const mailbox&)> plant;  // the leftover's path
  bool removed;
};

// Root leaves an entry at `name` in the working directory with `make`.
sweep_case left_by_root(const char* what, const std::string& name, bool removed,
                        const std::function<void(const std::string&)>& make = nullptr) {
  return {what,
          [name, make](const mailbox& b) {
            std::string at = b.work() + "/" + name;
            if (make) {
              make(at);
            } else {
              write_leftover(at, "left");
            }
            return at;
          },
          removed};
}

TEST(SharedMailbox, TheSweepRemovesOnlyItsOwnStaleTemporaries) {
  NEEDS_ROOT();
  const sweep_case cases[] = {
      left_by_root("a stale one of ours", temporary("kollist.dat"), true),
      {"another user's",
       [](const mailbox& b) {
         std::string at = b.work() + "/" + temporary("kollist.dat");
         EXPECT_TRUE(as_other_user([&] {
           write_leftover(at, "theirs");
           return true;
         }));
         return at;
       },
       false},
      left_by_root("one of ours at the first of this release's names", ".kollist.dat.lister-0",
                   true),
      left_by_root("one of ours at the last of them", ".kollist.dat.lister-3", true),
      left_by_root("one of ours, younger than the grace", ".kollist.dat.lister-1", false,
                   [](const std::string& at) {
                     write_file(at, "left");
                     date_back(at, 10);
                   }),
      left_by_root("capital hex digits", temporary("kollist.dat", "0123456789ABCDEF"), false),
      left_by_root("15 digits", temporary("kollist.dat", "0123456789abcde"), false),
      left_by_root("17 digits", temporary("kollist.dat", "0123456789abcdef0"), false),
      left_by_root("release 0.2.0's process-and-counter name", ".kollist.dat.lister-99999-0", true),
      left_by_root("0.2.0's name without its counter", ".kollist.dat.lister-99999-", false),
      left_by_root("0.2.0's name with a letter", ".kollist.dat.lister-9x-0", false),
      left_by_root("0.2.0's name of an output not written here", ".beacon.txt.lister-99999-0",
                   false),
      left_by_root("a note with a similar name", ".kollist.dat.lister-notes", false),
      left_by_root("one of ours under a spelling the output had", temporary("KOLLIST.DAT"), true),
      left_by_root("another output's, not written here", temporary("beacon.txt"), false),
      left_by_root("a link of ours", temporary("kollist.dat"), false,
                   [](const std::string& at) {
                     const std::string target = at.substr(0, at.rfind('/')) + "/../kept";
                     write_file(target, "kept");
                     EXPECT_EQ(::symlink("../kept", at.c_str()), 0);
                     date_back(at);
                   }),
      left_by_root("a directory of ours", temporary("kollist.dat"), false,
                   [](const std::string& at) {
                     make_dir(at);
                     date_back(at);
                   }),
      left_by_root("a FIFO of ours", temporary("kollist.dat"), false,
                   [](const std::string& at) {
                     EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
                     date_back(at);
                   }),
      {"one in the directory a link leads to",
       [](const mailbox& b) {
         make_dir(b.root() + "/shared");
         write_file(b.root() + "/shared/list", "old");
         EXPECT_EQ(::symlink("../shared/list", (b.work() + "/kollist.dat").c_str()), 0);
         write_leftover(b.root() + "/shared/" + temporary("list"), "left");
         return b.root() + "/shared/" + temporary("list");
       },
       false},
  };
  for (const sweep_case& c : cases) {
    mailbox box;
    share(box, 0777);
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    const std::string leftover = c.plant(box);
    const std::string before = snapshot(leftover);
    const run_output run = box.run();
    ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    if (c.removed) {
      EXPECT_EQ(snapshot(leftover), "nothing") << c.name;
    } else {
      EXPECT_EQ(snapshot(leftover), before) << c.name;
    }
    EXPECT_EQ(read_file(box.root() + "/kept").value_or("kept"), "kept") << c.name;
  }
}

TEST(SharedMailbox, ALiveRunsTemporaryIsKeptUntilItsLockIsGone) {
  NEEDS_ROOT();
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  // Another run's, still being written, long since: it holds the lock.
  const std::string temp = box.work() + "/" + temporary("kollist.dat");
  write_leftover(temp, "being written");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  child_process holder = start_child([&] {
    const int fd = ::open(temp.c_str(), O_RDWR);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(ready[1], "L", 1) == 1) {
      ::pause();
    }
    return 1;
  });
  ::close(ready[1]);
  char held = 0;
  const bool locked = ::read(ready[0], &held, 1) == 1;  // or it ended, closing the pipe
  ::close(ready[0]);
  ASSERT_TRUE(locked) << "the holder never took the lock";
  ASSERT_EQ(box.run().exit_status, 0);
  EXPECT_EQ(read_file(temp), "being written");
  holder.end();
  // Gone for good now; the next run that writes the list removes it.
  write_file(box.home() + "/system/kolmard.dms", worked_example_header() + worked_example_header());
  ASSERT_EQ(box.run().exit_status, 0);
  EXPECT_FALSE(read_file(temp));
}

struct output_place {
  bool in_system;
  const char* name;
};

const output_place outputs[] = {
    {false, "kollist.dat"}, {false, "aantal.lst"}, {true, "beacon.txt"}};

TEST(SharedMailbox, AnotherUsersTemporaryNamesNeverStopARun) {
  NEEDS_ROOT();
  std::mt19937_64 random(std::random_device{}());
  for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
    mailbox box;
    share(box, mode);
    const std::string victim = victim_of(box);
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    // Each of the run's own four names, hundreds of random ones, and the
    // older names of the next few hundred process ids: files,
    // directories, links and FIFOs.
    const long next_pid = std::stol(read_file("/proc/sys/kernel/ns_last_pid").value_or("1000")) + 1;
    strings planted;
    for (const output_place& out : outputs) {
      const std::string dir = out.in_system ? box.home() + "/system/" : box.work() + "/";
      for (const char* slot : {"0", "1", "2", "3"}) {
        planted.push_back(dir + temporary(out.name, slot));
      }
      for (int i = 0; i < 300; ++i) {
        std::ostringstream digits;
        digits << std::hex << std::setw(16) << std::setfill('0') << random();
        planted.push_back(dir + temporary(out.name, digits.str()));
      }
      for (long pid = next_pid; pid < next_pid + 300; ++pid) {
        for (const char* n : {"-0", "-1"}) {
          planted.push_back(dir + "." + out.name + ".lister-" + std::to_string(pid) + n);
        }
      }
    }
    ASSERT_TRUE(as_other_user([&] {
      for (std::size_t i = 0; i < planted.size(); ++i) {
        const std::string& at = planted[i];
        const bool made = i % 4 == 0   ? ::mkdir(at.c_str(), 0755) == 0
                          : i % 4 == 1 ? ::symlink(victim.c_str(), at.c_str()) == 0
                          : i % 4 == 2 ? ::mkfifo(at.c_str(), 0666) == 0
                                       : (write_file(at, "theirs"), true);
        if (!made) {
          return false;
        }
      }
      return true;
    }));
    std::vector<std::string> before;
    before.reserve(planted.size());
    for (const std::string& at : planted) {
      before.push_back(snapshot(at));
    }
    const std::string victim_before = snapshot(victim);
    for (unsigned run_number = 0; run_number < 4; ++run_number) {
      // A new message each time: every output is written anew.
      write_file(box.home() + "/system/kolmard.dms",
                 worked_example_header() + numbered_records(run_number + 1, 100));
      run_options options;
      options.args = {"/B"};
      options.deadline_seconds = 20;  // a FIFO opened by name would hang here
      const run_output run = box.run(options);
      ASSERT_EQ(run.exit_status, 0) << "run " << run_number << ": " << run.err;
      EXPECT_EQ(run.err, open_to_anyone(box, mode));
      EXPECT_EQ(read_file(box.work() + "/aantal.lst"), std::to_string(run_number + 3));
    }
    for (std::size_t i = 0; i < planted.size(); ++i) {
      ASSERT_EQ(snapshot(planted[i]), before[i]) << planted[i];
    }
    EXPECT_EQ(snapshot(victim), victim_before);
    EXPECT_EQ(list_dir(box.work()).size(), 2 + 2 * planted.size() / 3);
    EXPECT_EQ(list_dir(box.home() + "/system").size(), 2 + planted.size() / 3);
  }
}

// strace stops the program at a temporary and lets the test take its time:
// with inject=linkat:signal=SIGSTOP the call that names a temporary runs,
// and the program stops as it returns, its temporary named and locked,
// until the test sends SIGCONT. The log says when it has stopped, and
// which process to continue.
const char* const strace_program = "/usr/bin/strace";

// Why strace cannot stop the program here; empty when it can.
std::string strace_missing() {
  const std::string probe =
      std::string(strace_program) + " -f -e inject=linkat:signal=SIGSTOP -o /dev/null true";
  if (::access(strace_program, X_OK) != 0 ||
      std::system(probe.c_str()) != 0) {  // NOLINT(cert-env33-c): the test's own command
    return "strace cannot stop a program at a system call here (scripts/deps.sh strace "
           "installs it)";
  }
  return "";
}

// A run of the program with `args` under strace, which stops it at the
// linkat calls `when` picks (strace's syntax: "2" the second, "1+" each).
run_options stopped_at_temporaries(const mailbox& box, const std::string& log,
                                   const std::string& when, const strings& args) {
  run_options options;
  options.executable = strace_program;
  options.args = {
      "-f", "-o", log, "-e", "trace=linkat", "-e", "inject=linkat:signal=SIGSTOP:when=" + when};
  options.host_tool = true;
  const strings command = program_command(box.program());
  options.args.insert(options.args.end(), command.begin(), command.end());
  options.args.insert(options.args.end(), args.begin(), args.end());
  // LeakSanitizer cannot look at a process that strace traces.
  options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  return options;
}

// Waits until strace's log shows the program stopped for the `nth` time;
// its process id, or -1 once the run has ended or after a minute.
int wait_for_stop(const started_run& running, const std::string& log, int nth) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  do {
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(running.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid != 0) {
      return -1;
    }
    // The stop of the thread that made the nth stopped call (strace sends
    // it the signal); each thread of a process, qemu-user's too, logs its
    // own stop.
    std::istringstream lines(read_file(log).value_or(""));
    int seen = 0;
    int caller = -1;
    for (std::string line; std::getline(lines, line);) {
      if (caller < 0 &&
          line.find(" --- SIGSTOP {si_signo=SIGSTOP, si_code=SI_KERNEL} ---") !=
              std::string::npos &&
          ++seen == nth) {
        caller = std::stoi(line);
      } else if (caller >= 0 && line.find(" --- stopped by SIGSTOP ---") != std::string::npos &&
                 std::stoi(line) == caller) {
        return caller;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < give_up);
  return -1;
}

// Each time a temporary's name appears the run stops there; meanwhile
// another process tries the lock, which must already be held.
TEST(SharedMailbox, ATemporaryIsLockedBeforeItsNameAppears) {
  LINUX_ONLY("O_TMPFILE, flock and strace");
  if (const std::string why = strace_missing(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  const std::string log = box.root() + "/strace.log";
  started_run running = box.start(stopped_at_temporaries(box, log, "1+", {"/B"}));
  int stops = 0;
  for (const output_place& out : outputs) {
    const int pid = wait_for_stop(running, log, ++stops);
    if (pid < 0) {
      ADD_FAILURE() << out.name
                    << ": the run ended, or did not stop at a temporary within a minute";
      ::kill(running.pid, SIGKILL);
      break;
    }
    const std::string dir = out.in_system ? box.home() + "/system" : box.work();
    const std::string prefix = std::string(".") + out.name + ".lister-";
    strings found;
    for (const std::string& name : list_dir(dir)) {
      if (name.rfind(prefix, 0) == 0) {
        found.push_back(name);
      }
    }
    EXPECT_EQ(found.size(), 1U) << out.name << ": the temporaries beside it";
    for (const std::string& name : found) {
      EXPECT_EQ(name, prefix + "0") << "the first of the output's four names";
      std::string path = dir;
      path += '/';
      path += name;
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      EXPECT_GE(fd, 0) << name;
      const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
      const int error = errno;
      ::close(fd);
      EXPECT_NE(locked, 0) << name << " was not locked";
      EXPECT_EQ(error, EWOULDBLOCK) << name;
    }
    ::kill(pid, SIGCONT);
  }
  const run_output run = mailbox::finish(running);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"}));
  EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"}));
}

TEST(SharedMailbox, AWorkingDirectoryThatCannotBeOpenedWritesNothing) {
  NEEDS_ROOT();
  const std::string program = program_under_test();
  if (!as_other_user([&] { return ::access(program.c_str(), X_OK) == 0; })) {
    GTEST_SKIP() << "the other user cannot reach " << program;
  }
  mailbox box;
  share(box, 0755);
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  ASSERT_EQ(::chown(box.work().c_str(), other_user, other_user), 0);
  ASSERT_EQ(::chmod(box.work().c_str(), 0311), 0);
  run_options options;
  options.user = other_user;
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + box.work() +
                         ": Permission denied (acting as uid 4242 (lister-test-other))\n");
  EXPECT_EQ(list_dir(box.work()), strings{});
}

// A sysop of the mailbox's group replaces the owner's files: they may not
// give the new file to the owner, but they keep its group, so the rest of
// the group can still write it. The directories are not set-group-ID, so
// only the run itself keeps the group.
TEST(SharedMailbox, AGroupMembersRunKeepsTheGroupOfWhatItReplaces) {
  NEEDS_ROOT();
  const std::string program = program_under_test();
  if (!as_other_user([&] { return ::access(program.c_str(), X_OK) == 0; })) {
    GTEST_SKIP() << "the other user cannot reach " << program;
  }
  constexpr unsigned owner = 5000;
  constexpr unsigned sysops = 6000;
  mailbox box;
  share(box, 0775);
  const std::string beacon = box.home() + "/system/beacon.txt";
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(beacon, "Momenteel: 0 actieve berichten.\r\n");
  write_file(box.work() + "/kollist.dat", "old list\r\n");
  for (const std::string& path :
       {box.home(), box.home() + "/system", box.work(), box.home() + "/system/kolmard.dms", beacon,
        box.work() + "/kollist.dat"}) {
    ASSERT_EQ(::chown(path.c_str(), owner, sysops), 0) << path;
  }
  ASSERT_EQ(::chmod(beacon.c_str(), 0664), 0);
  ASSERT_EQ(::chmod((box.work() + "/kollist.dat").c_str(), 0664), 0);
  run_options options;
  options.user = other_user;
  options.groups = {sysops};
  options.args = {"/B"};
  const run_output run = box.run(options);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  for (const std::string& path : {beacon, box.work() + "/kollist.dat"}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, other_user) << path;
    EXPECT_EQ(st.st_gid, sysops) << path;
    EXPECT_EQ(st.st_mode & 07777, 0664U) << path;
  }
  EXPECT_EQ(read_file(beacon).value_or("").rfind("Momenteel: 2 actieve berichten.\r\n", 0), 0U);
}

// A stranger who may read the working directory and the system directory
// takes their locks and execs a set-user-ID program that waits for good:
// the locks then look like root's, and the program ignores SIGTERM. Runs
// take no lock of a directory, so none waits for them.
TEST(SharedMailbox, AStrangersLockOnADirectoryNeverDelaysARunWhateverItExecs) {
  NEEDS_ROOT();
  mailbox box;
  share(box, 0755);  // the other user may only read
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  const std::string sleeper = box.root() + "/sleeper";  // set-user-ID root, where the mount allows
  write_file(sleeper, read_file("/bin/sleep").value_or(""));
  ASSERT_EQ(::chmod(sleeper.c_str(), 04755), 0);
  const std::string handover = box.root() + "/handover";
  make_dir(handover);
  ASSERT_EQ(::chmod(handover.c_str(), 0777), 0);
  const child_process stranger = start_child([&] {
    if (!become(other_user)) {
      return 1;
    }
    for (const std::string& dir : {box.work(), box.home() + "/system"}) {
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);  // kept across exec
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        return 1;
      }
    }
    write_file(handover + "/locked", "");
    ::execl(sleeper.c_str(), "sleeper", "infinity", static_cast<char*>(nullptr));
    return 1;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!read_file(handover + "/locked") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(read_file(handover + "/locked")) << "the stranger never took the locks";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past its exec, or not: either way
  for (const char* mode : {"--check", "/B"}) {
    run_options options;
    options.args = {mode, "/B"};
    options.deadline_seconds = 50;  // a run that waited for the lock would take 60 s
    const auto start = std::chrono::steady_clock::now();
    const run_output run = box.run(options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exit_status, 0) << mode << ": " << run.err << run.out;
    EXPECT_LT(seconds, 30.0) << mode;
  }
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2");
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt").value_or("").rfind("Momenteel: 2", 0), 0U);
}

// Where a share renames no open file, a run closes its temporary just
// before the rename, and then holds it no more: a temporary is swept only
// once it is old enough that no live run can be about to rename it.
TEST(SharedMailbox, AnUnheldTemporaryIsSweptOnlyPastTheGrace) {
  LINUX_ONLY("times set to the second");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  const std::string closed = box.home() + "/system/.beacon.txt.lister-0";
  unsigned more = 0;  // records, so that the beacon changes each time
  for (const long age : {0L, 60L, 3600L}) {
    write_file(closed, "a live run's closed temporary");
    date_back(closed, age);
    write_file(box.home() + "/system/kolmard.dms",
               worked_example_header() + numbered_records(++more, 500));
    const run_output run = box.run({"/B"});
    EXPECT_EQ(run.exit_status, 0) << age << ": " << run.err;
    EXPECT_EQ(read_file(closed).has_value(), age < 600) << age;
  }
  EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"}));
}

TEST(WrongMailbox, AProgramOutsideAMailboxLeavesTheListAlone) {
  LINUX_ONLY("an install found through PATH, links and argv[0]");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  ASSERT_EQ(box.run().exit_status, 0);
  const std::string good = read_file(box.work() + "/kollist.dat").value_or("?");
  make_dir(box.root() + "/bin");
  const std::string installed = box.root() + "/bin/lister";
  ASSERT_EQ(::symlink(program_under_test().c_str(), installed.c_str()), 0);
  run_options options;
  options.executable = installed;  // "lister" from PATH, standing in the mailbox
  options.argv0 = "lister";
  options.path_env = box.root() + "/bin";
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  // It says how lister finds its mailbox, and how to give it one.
  EXPECT_EQ(run.err, "lister: " + box.root() +
                         "/bin/system: No such file or directory (lister serves the mailbox it "
                         "is linked into: ln -s " +
                         box.root() +
                         "/bin/lister MAILBOX/lister, or set LISTER_MAILBOX=MAILBOX)\n");
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), good);
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2");

  // Started with no arguments at all, the path the kernel ran still counts.
  NATIVE_ONLY("it gives every program an argv[0]");
  run_options bare;
  bare.no_arguments = true;
  EXPECT_EQ(box.run(bare).exit_status, 0);
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), good);
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

std::string big_beacon() {
  std::string text = "PI8AMS\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor:\r\n";
  const std::string filler(70, '=');
  for (int i = 0; i < 40000; ++i) {
    text += filler + "\r\n";
  }
  return text;
}

TEST(Signals, EndTheRunByThatSignalAndLeaveEachFileOldOrNew) {
  LINUX_ONLY("POSIX signals");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  const std::string old_beacon = big_beacon();  // about 3 MB
  const auto reset = [&] {
    write_file(box.work() + "/kollist.dat", "old list\r\n");
    write_file(box.work() + "/aantal.lst", "0");
    write_file(box.home() + "/system/beacon.txt", old_beacon);
  };
  reset();
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  const std::string new_list = read_file(box.work() + "/kollist.dat").value_or("?");
  const std::string new_beacon = read_file(box.home() + "/system/beacon.txt").value_or("?");
  reset();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  const double run_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.0, 1.2 * run_us);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  int ended_by_signal = 0;
  for (int i = 0; i < 120; ++i) {
    const int sig = signals[i % 4];
    reset();
    run_options options;
    options.args = {"/B"};
    started_run running = box.start(options);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(moment(random))));
    ::kill(running.pid, sig);
    const run_output run = mailbox::finish(running);
    const std::string what = "signal " + std::to_string(sig) + ", round " + std::to_string(i) +
                             ", seed " + std::to_string(seed);
    // Either it was done before the signal came, or the signal ended it.
    EXPECT_TRUE(run.exit_status == 0 || run.signal == sig) << what;
    ended_by_signal += run.signal == sig ? 1 : 0;
    const std::string list = read_file(box.work() + "/kollist.dat").value_or("<missing>");
    const std::string beacon = read_file(box.home() + "/system/beacon.txt").value_or("<missing>");
    EXPECT_TRUE(list == new_list || list == "old list\r\n") << what;
    EXPECT_TRUE(beacon == new_beacon || beacon == old_beacon) << what;
    EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"})) << what;
    EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"})) << what;
  }
  // How many the signal ended depends on the speed of both sides; that a
  // signal during a replacement ends the run is the next test's, which aims.
  std::cout << "signals: " << ended_by_signal << " of 120 runs ended by their signal\n";
}

// strace stops the run as the temporary of one output is named, and the
// signal comes while it is stopped: always while the run holds that
// temporary. The run finishes with it, then dies before the next file.
TEST(HeldSignals, WaitForTheTemporaryThenEndTheRunBeforeTheNextFile) {
  LINUX_ONLY("POSIX signals and strace");
  if (const std::string why = strace_missing(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  const std::string paths[] = {box.work() + "/kollist.dat", box.work() + "/aantal.lst",
                               box.home() + "/system/beacon.txt"};
  const std::string old_files[] = {"old list\r\n", "0", big_beacon()};
  const auto reset = [&] {
    for (std::size_t i = 0; i < std::size(paths); ++i) {
      write_file(paths[i], old_files[i]);
    }
  };
  reset();
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  std::vector<std::string> new_files;
  for (const std::string& path : paths) {
    new_files.push_back(read_file(path).value_or("?"));
  }
  const std::string log = box.root() + "/strace.log";
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    for (std::size_t at = 0; at < std::size(paths); ++at) {
      const std::string what =
          "signal " + std::to_string(sig) + " at the temporary of " + paths[at];
      reset();
      ::unlink(log.c_str());  // the last run's stop is not this one's
      started_run running =
          box.start(stopped_at_temporaries(box, log, std::to_string(at + 1), {"/B"}));
      const int pid = wait_for_stop(running, log, 1);
      if (pid < 0) {
        ADD_FAILURE() << what << ": the run ended, or did not stop there within a minute";
        ::kill(running.pid, SIGKILL);
        (void)mailbox::finish(running);
        continue;
      }
      ::kill(pid, sig);
      ::kill(pid, SIGCONT);
      const run_output run = mailbox::finish(running);
      EXPECT_EQ(run.signal, sig) << what << " (status " << run.exit_status << ")";
      for (std::size_t i = 0; i < std::size(paths); ++i) {
        const std::string now = read_file(paths[i]).value_or("<missing>");
        if (i < at) {
          EXPECT_EQ(now, new_files[i]) << what << ": " << paths[i] << " was done before";
        } else if (i == at) {
          EXPECT_TRUE(now == new_files[i] || now == old_files[i]) << what;
        } else {
          EXPECT_EQ(now, old_files[i]) << what << ": " << paths[i] << " was begun after";
        }
      }
      EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"})) << what;
      EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"})) << what;
    }
  }
}

}  // namespace
}  // namespace lister_test
