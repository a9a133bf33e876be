// SPDX-License-Identifier: MIT
// The real program in a mailbox directory shared with another user: what
// that user plants there is never followed, read, written or waited on.
// These tests act as a second user (uid 4242, which needs no account) and
// so run only as root, as CI does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "e2e/mailbox.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;
constexpr unsigned other_user = 4242;

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): it must return from the test
#define NEEDS_ROOT()                                        \
  do {                                                      \
    LINUX_ONLY("users, links, FIFOs and devices");          \
    if (::geteuid() != 0) {                                 \
      GTEST_SKIP() << "acting as a second user needs root"; \
    }                                                       \
  } while (false)

// Runs `act` as the other user, in a child process; whether it succeeded.
bool as_other_user(const std::function<bool()>& act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(become(other_user) && act() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A mailbox whose directories the other user may write in.
void share(const mailbox& box, mode_t mode) {
  for (const std::string& dir : {box.root(), box.home(), box.home() + "/system", box.work()}) {
    ASSERT_EQ(::chmod(dir.c_str(), dir == box.root() ? 0755 : mode), 0) << dir;
  }
}

const std::string secret = "root only\r\n";
const std::string worked_beacon =
    "Momenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ";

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
};

TEST(SharedMailbox, WhatStandsAtAScratchNameIsRemovedUnread) {
  NEEDS_ROOT();
  for (const char* name : {"mails.dat", "mail.dat", "MAILS.DAT"}) {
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
      run_options options;
      options.args = {"/B"};
      options.deadline_seconds = 10;  // a FIFO opened by name would hang here
      const run_output run = box.run(options);
      const std::string what = std::string(name) + ", " + c.name;
      EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
      EXPECT_EQ(read_file(victim), secret) << what;
      EXPECT_FALSE(read_file(victim + "-new")) << what;
      EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), worked_beacon) << what;
      EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"})) << what;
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

TEST(SharedMailbox, AnotherUsersLinkIsNeitherFollowedNorReplaced) {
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
        EXPECT_EQ(run.exit_status, 1) << what;
        const std::string shown = place.in_system ? at : place.file;
        EXPECT_EQ(run.err, "lister: " + shown + ": symbolic link owned by another user\n") << what;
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
    const std::string shown = place.in_system ? at : place.file;
    EXPECT_EQ(run.err, "lister: " + shown + ": Not a regular file\n") << place.name;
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

TEST(SharedMailbox, SwappedScratchFilesNeverLeakTheSecret) {
  NEEDS_ROOT();
  mailbox box;
  share(box, 0777);
  const std::string victim = victim_of(box);
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  // The other user swaps "mails.dat" for a link to the secret as soon as it
  // is written, and writes a "mail.dat" of their own once ours is closed.
  const std::string work = box.work();
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    if (!become(other_user)) {
      ::_exit(1);
    }
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, work.c_str(), IN_CLOSE_WRITE);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);  // NOLINT
        const std::string name = event->len > 0 ? event->name : "";
        std::string path = work;
        path += '/';
        path += name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid == other_user) {
          // gone already, or its own
        } else if (name == "mails.dat") {
          ::unlink(path.c_str());
          const int linked = ::symlink(victim.c_str(), path.c_str());
          (void)linked;  // a race lost is tried again on the next run
        } else if (name == "mail.dat") {
          ::unlink(path.c_str());
          write_file(path, "\r\nEVIL\r\n");
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watch is set
  for (int i = 0; i < 30; ++i) {
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    const run_output run = box.run({"/B"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), worked_beacon) << "run " << i;
    EXPECT_EQ(read_file(victim), secret);
    for (const std::string& name : list_dir(box.work())) {
      struct stat st {};
      const std::string path = box.work() + "/" + name;
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        continue;  // the other user's own link: it still leads where they cannot read
      }
      const std::string bytes = read_file(path).value_or("");
      EXPECT_EQ(bytes.find("root only"), std::string::npos) << name;
    }
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

struct sweep_case {
  const char* name;
  std::function<std::string(const mailbox&)> plant;  // the leftover's path
  bool removed;
};

TEST(SharedMailbox, TheSweepRemovesOnlyItsOwnStaleTemporaries) {
  NEEDS_ROOT();
  const sweep_case cases[] = {
      {"a stale one of ours",
       [](const mailbox& b) {
         write_file(b.work() + "/.kollist.dat.lister-99999-0", "left");
         return b.work() + "/.kollist.dat.lister-99999-0";
       },
       true},
      {"another user's",
       [](const mailbox& b) {
         const std::string at = b.work() + "/.kollist.dat.lister-99999-notes";
         EXPECT_TRUE(as_other_user([&] {
           write_file(b.work() + "/.kollist.dat.lister-99999-0", "theirs");
           return true;
         }));
         return b.work() + "/.kollist.dat.lister-99999-0";
       },
       false},
      {"a note with a similar name",
       [](const mailbox& b) {
         write_file(b.work() + "/.kollist.dat.lister-99999-notes", "notes");
         return b.work() + "/.kollist.dat.lister-99999-notes";
       },
       false},
      {"one in the directory a link leads to",
       [](const mailbox& b) {
         make_dir(b.root() + "/shared");
         write_file(b.root() + "/shared/list", "old");
         EXPECT_EQ(::symlink("../shared/list", (b.work() + "/kollist.dat").c_str()), 0);
         write_file(b.root() + "/shared/.list.lister-99999-0", "left");
         return b.root() + "/shared/.list.lister-99999-0";
       },
       false},
  };
  for (const sweep_case& c : cases) {
    mailbox box;
    share(box, 0777);
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    const std::string leftover = c.plant(box);
    ASSERT_EQ(box.run().exit_status, 0) << c.name;
    EXPECT_EQ(read_file(leftover).has_value(), !c.removed) << c.name;
  }
}

TEST(SharedMailbox, ALiveRunsTemporaryIsKeptWhateverItsProcessId) {
  NEEDS_ROOT();
  if (std::system("unshare --pid --fork true 2>/dev/null") != 0) {  // NOLINT(cert-env33-c)
    GTEST_SKIP() << "unshare --pid is not allowed here";
  }
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  // A run in another PID namespace: its process id means nothing here.
  const std::string temp = box.work() + "/.kollist.dat.lister-1-0";
  write_file(temp, "being written");
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::execlp("unshare", "unshare", "--pid", "--fork", "--kill-child", "flock", "-x", temp.c_str(),
             "sleep", "30", nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 100; ++i) {  // until it holds the lock
    const int fd = ::open(temp.c_str(), O_RDONLY);
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (held) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(box.run().exit_status, 0);
  EXPECT_EQ(read_file(temp), "being written");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // Gone for good now; the next run that writes the list removes it.
  write_file(box.home() + "/system/kolmard.dms", worked_example_header() + worked_example_header());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(box.run().exit_status, 0);
  EXPECT_FALSE(read_file(temp));
}

TEST(SharedMailbox, AWorkingDirectoryThatCannotBeLockedWritesNothing) {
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
  EXPECT_EQ(run.err, "lister: " + box.work() + ": Permission denied\n");
  EXPECT_EQ(list_dir(box.work()), strings{});
}

TEST(SharedMailbox, ALockHeldPastTheBoundEndsTheRun) {
  LINUX_ONLY("a program built to wait only briefly");
  const char* short_wait = LISTER_SHORT_WAIT;
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  const int dir = ::open(box.work().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(dir, LOCK_EX), 0);  // another run, or anyone who can read it
  run_options options;
  options.executable = short_wait;
  options.argv0 = box.program();
  options.path_env = box.home();
  const auto start = std::chrono::steady_clock::now();
  const run_output run = box.run(options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(dir);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + box.work() + ": another run held the directory for 2 seconds\n");
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(list_dir(box.work()), strings{});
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
  EXPECT_EQ(run.err, "lister: " + box.root() + "/bin/system: No such file or directory\n");
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), good);
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2");

  // Started with no arguments at all, the path the kernel ran still counts.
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
  EXPECT_GT(ended_by_signal, 0);
  std::cout << "signals: " << ended_by_signal << " of 120 runs ended by their signal\n";
}

}  // namespace
}  // namespace lister_test
