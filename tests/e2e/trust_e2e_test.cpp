// SPDX-License-Identifier: MIT
// A root run in a mailbox that others write in: it acts as the mailbox's
// owner, follows only the links and letter-case variants of those it trusts
// (root, itself, the mailbox's owner), and what is swapped under it while it
// runs changes nothing it does. The other user (uid 4242) and the mailbox's
// owner (uid 5000) have the tests' own accounts; the tests run only as
// root, as CI does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <new>
#include <stdexcept>
#include <thread>

#include "e2e/mailbox.h"
#include "e2e/reference_model.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;
constexpr unsigned owner_user = 5000;
constexpr unsigned owner_group = 6000;
constexpr unsigned root_group = 7000;  // a supplementary group of the root run

// Records that show up in the list, and in the beacon's mail line, if read.
std::string secret_header() {
  raw_record open;
  open.number = 66;
  open.to_name = "SECRET";
  open.text = "root only";
  raw_record waiting = open;
  waiting.kind = "P";
  waiting.status = "N";
  waiting.to_name = "ROOTON";
  return open.bytes() + waiting.bytes();
}

// A beacon text whose third line, kept by a rewrite, is the secret.
const std::string secret_beacon = "Momenteel\r\n\r\nroot only\r\n";

// A file only root may read, outside the mailbox.
std::string root_only(const std::string& path, const std::string& bytes) {
  write_file(path, bytes);
  EXPECT_EQ(::chmod(path.c_str(), 0600), 0) << path;
  return path;
}

// The mailbox and its directories, the owner's; the program's link stays root's.
void own_mailbox(const mailbox& box, unsigned uid, unsigned gid) {
  ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
  for (const std::string& dir : {box.home(), box.work()}) {
    give(dir, uid, gid);
  }
  for (const std::string& name : list_dir(box.home())) {
    if (name != "lister") {
      give(box.home() + "/" + name, uid, gid);
    }
  }
}

// Whether standard error holds no message, or exactly one clean line.
bool clean_message(const std::string& err) {
  if (err.empty()) {
    return true;
  }
  if (err.rfind("lister: ", 0) != 0 || err.back() != '\n') {
    return false;
  }
  return std::none_of(err.begin(), err.end() - 1, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// Root's entry (`mode`; or the directory it is to be made in), refused to
// the owner a root run acts as: only a new owner mends it.
std::string acting_denied(const std::string& shown, const std::string& mode, bool in_dir = false) {
  return "lister: " + shown + ": Permission denied" + (in_dir ? " in its directory" : "") +
         " (mode " + mode +
         ", owned by uid 0 (root); acting as uid 5000 (lister-test-host), the mailbox's owner); "
         "give it to uid 5000 (lister-test-host) with chown\n";
}

struct owner_case {
  const char* name;
  unsigned uid;
  unsigned gid;
  bool named_by_variable;  // LISTER_MAILBOX, the program outside the mailbox
  std::function<void(const mailbox&)> arrange;
  std::function<std::string(const mailbox&)> err;  // "": the run succeeds
};

TEST(RootRun, ActsAsTheMailboxsOwnerBeforeOpeningAnythingElse) {
  NEEDS_ROOT();
  const auto nothing = [](const mailbox&) {};
  const auto fine = [](const mailbox&) { return std::string(); };
  const owner_case cases[] = {
      {"a mailbox of uid 5000", owner_user, owner_group, false, nothing, fine},
      // Root stays root, whoever owns the working directory.
      {"a root mailbox", 0, 0, false,
       [](const mailbox& b) { give(b.work(), owner_user, owner_group); }, fine},
      {"a mailbox of uid 5000 named by LISTER_MAILBOX", owner_user, owner_group, true, nothing,
       fine},
      {"a working directory only root may write", owner_user, owner_group, false,
       [](const mailbox& b) { give(b.work(), 0, 0); },
       [](const mailbox& b) { return acting_denied(b.work() + "/kollist.dat", "0755", true); }},
      // Root's supplementary groups are given up too.
      {"a header only a group of root's may read", owner_user, owner_group, false,
       [](const mailbox& b) {
         const std::string header = b.home() + "/system/kolmard.dms";
         give(header, 0, root_group);
         ASSERT_EQ(::chmod(header.c_str(), 0640), 0);
       },
       [](const mailbox& b) { return acting_denied(b.home() + "/system/kolmard.dms", "0640"); }},
  };
  for (const owner_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    own_mailbox(box, c.uid, c.gid);
    c.arrange(box);
    run_options options;
    options.groups = {root_group};
    if (c.named_by_variable) {
      options.executable = program_under_test();
      options.env = {{"LISTER_MAILBOX", box.home()}};
    }
    const run_output run = box.run(options);
    const std::string err = c.err(box);
    EXPECT_EQ(run.err, err) << c.name;
    EXPECT_EQ(run.exit_status, err.empty() ? 0 : 1) << c.name;
    if (err.empty()) {
      EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2") << c.name;
      for (const char* made : {"kollist.dat", "aantal.lst"}) {
        struct stat st {};
        ASSERT_EQ(::stat((box.work() + "/" + made).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_uid, c.uid) << c.name << ": " << made;
        EXPECT_EQ(st.st_gid, c.gid) << c.name << ": " << made;
      }
    }
  }
}

struct owner_link_case {
  const char* name;
  const char* file;  // the owner's link
  std::function<std::string(const mailbox&)> target;
  const char* mode;  // of what refuses the owner: the target, or its directory
  bool in_system;    // else in the working directory
  bool in_dir;
};

TEST(RootRun, TheMailboxsOwnerLinksOnlyToWhatTheOwnerMayTouch) {
  NEEDS_ROOT();
  const owner_link_case cases[] = {
      {"the beacon text to a root-only file", "beacon.txt",
       [](const mailbox& b) { return root_only(b.root() + "/secret", secret_beacon); }, "0600",
       true, false},
      {"the beacon text to a readable file in root's directory", "beacon.txt",
       [](const mailbox& b) {
         write_file(b.root() + "/motd", "Momenteel\r\n");
         return b.root() + "/motd";
       },
       "0755", true, true},
      {"the header to a root-only file", "kolmard.dms",
       [](const mailbox& b) { return root_only(b.root() + "/secret", secret_header()); }, "0600",
       true, false},
      {"the list to a root-only file", "kollist.dat",
       [](const mailbox& b) { return root_only(b.root() + "/secret", "old list\r\n"); }, "0755",
       false, true},
  };
  for (const owner_link_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    own_mailbox(box, owner_user, owner_group);
    const std::string target = c.target(box);
    const std::string at = (c.in_system ? box.home() + "/system/" : box.work() + "/") + c.file;
    ::unlink(at.c_str());
    ASSERT_TRUE(as_user(owner_user, [&] { return ::symlink(target.c_str(), at.c_str()) == 0; }));
    const std::string before = snapshot(target);
    const strings outside = list_dir(box.root());
    const run_output run = box.run({"/B"});
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.err, acting_denied(at, c.mode, c.in_dir)) << c.name;
    EXPECT_EQ(snapshot(target), before) << c.name;
    EXPECT_EQ(list_dir(box.root()), outside) << c.name;
    const std::string list = read_file(box.work() + "/kollist.dat").value_or("");
    EXPECT_EQ(list.find("root only"), std::string::npos) << c.name;
  }
}

struct readable_target_case {
  const char* name;
  unsigned owner;     // of the mailbox, and of the link
  const char* file;   // the link, in the system directory
  std::string bytes;  // what the other user's file holds
};

// A trusted link to a file anyone may read, of another user: what only
// the trust rule stops, as no permission does.
TEST(RootRun, ATrustedLinkToAnotherUsersReadableFileIsRefused) {
  NEEDS_ROOT();
  const readable_target_case cases[] = {
      {"root's link at the header, in root's mailbox", 0, "kolmard.dms", secret_header()},
      {"the owner's link at the header", owner_user, "kolmard.dms", secret_header()},
      {"root's link at the beacon text, in root's mailbox", 0, "beacon.txt", secret_beacon},
      {"the owner's link at the beacon text", owner_user, "beacon.txt", secret_beacon},
  };
  for (const readable_target_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    own_mailbox(box, c.owner, c.owner == 0 ? 0 : owner_group);
    const std::string target = box.root() + "/theirs";
    write_file(target, c.bytes);
    give(target, other_user, other_user);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::string at = box.home() + "/system/" + c.file;
    ::unlink(at.c_str());
    ASSERT_TRUE(as_user(c.owner, [&] { return ::symlink(target.c_str(), at.c_str()) == 0; }))
        << c.name;
    const std::string before = snapshot(target);
    const strings outside = list_dir(box.root());
    const run_output run = box.run({"/B"});
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.err, "lister: " + at +
                           ": refused: a file of uid 4242 (lister-test-other), neither root, the "
                           "running user nor the mailbox's owner; remove it, or give it to the "
                           "mailbox's owner\n")
        << c.name;
    EXPECT_EQ(snapshot(target), before) << c.name;
    EXPECT_EQ(list_dir(box.root()), outside) << c.name;
    const std::string list = read_file(box.work() + "/kollist.dat").value_or("");
    EXPECT_EQ(list.find("SECRET"), std::string::npos) << c.name;
  }
}

TEST(RootRun, ASystemDirectoryOfAnotherAccountNeverServesNorIsReadThrough) {
  NEEDS_ROOT();
  // Another account (uid 4242) owns SYSTEM and what is in it, not the
  // mailbox: it may have put anything there, a link from the beacon text
  // to the header included.
  for (const unsigned owner : {0U, owner_user}) {
    for (const char* to : {"../SYSTEM/KOLMARD.DMS", "KOLMARD.DMS", "absolute"}) {
      mailbox box;
      own_mailbox(box, owner, owner == 0 ? 0 : owner_group);
      const std::string system = box.home() + "/SYSTEM";
      ASSERT_EQ(::rename((box.home() + "/system").c_str(), system.c_str()), 0);
      give(system, other_user, other_user);
      const std::string header = system + "/KOLMARD.DMS";
      const std::string target = std::string(to) == "absolute" ? header : to;
      ASSERT_TRUE(as_user(other_user, [&] {
        write_file(header, worked_example_header());
        return ::symlink(target.c_str(), (system + "/BEACON.TXT").c_str()) == 0;
      }));
      const std::string before = tree(box.home());
      const run_output run = box.run({"/B"});
      const std::string what = std::string(to) + (owner == 0 ? ", root's mailbox" : ", uid 5000's");
      EXPECT_EQ(run.exit_status, 1) << what;
      EXPECT_EQ(run.err, "lister: " + system +
                             ": refused: a directory of uid 4242 (lister-test-other), neither "
                             "root, the running user nor the mailbox's owner; remove it, or give "
                             "it to the mailbox's owner\n")
          << what;
      EXPECT_EQ(tree(box.home()), before) << what;
      EXPECT_EQ(list_dir(box.work()), std::vector<std::string>{}) << what;
    }
  }
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

struct planted_dir_case {
  const char* name;
  std::function<void(const std::string& planted, const std::string& outside)> plant;
};

TEST(PlantedVariants, AnotherUsersSystemDirectoryIsPassedOver) {
  NEEDS_ROOT();
  const planted_dir_case cases[] = {
      {"holding links to root-only files",
       [](const std::string& planted, const std::string& outside) {
         make_dir(planted);
         EXPECT_EQ(
             ::symlink((outside + "/kolmard.dms").c_str(), (planted + "/kolmard.dms").c_str()), 0);
         EXPECT_EQ(::symlink((outside + "/beacon.txt").c_str(), (planted + "/beacon.txt").c_str()),
                   0);
       }},
      {"holding files of their own",
       [](const std::string& planted, const std::string&) {
         make_dir(planted);
         raw_record bait;
         bait.text = "planted";
         write_file(planted + "/kolmard.dms", bait.bytes());
         write_file(planted + "/beacon.txt", "Momenteel\r\n");
       }},
      {"a link to a directory outside",
       [](const std::string& planted, const std::string& outside) {
         EXPECT_EQ(::symlink(outside.c_str(), planted.c_str()), 0);
       }},
  };
  const std::string list = model_list(worked_example_header()).kollist;
  for (const planted_dir_case& c : cases) {
    for (const unsigned owner : {0U, owner_user}) {
      for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
        mailbox box;
        const std::string host = box.home() + "/SYSTEM";
        ASSERT_EQ(::rename((box.home() + "/system").c_str(), host.c_str()), 0);
        write_file(host + "/KOLMARD.DMS", worked_example_header());
        write_file(host + "/BEACON.TXT", "Momenteel\r\n");
        const std::string outside = box.root() + "/outside";
        make_dir(outside);
        root_only(outside + "/kolmard.dms", secret_header());
        root_only(outside + "/beacon.txt", secret_beacon);
        own_mailbox(box, owner, owner == 0 ? 0 : owner_group);
        give(host + "/KOLMARD.DMS", owner, owner == 0 ? 0 : owner_group);
        give(host + "/BEACON.TXT", owner, owner == 0 ? 0 : owner_group);
        ASSERT_EQ(::chmod(box.home().c_str(), mode), 0);
        const std::string planted = box.home() + "/system";
        ASSERT_TRUE(as_user(other_user, [&] {
          c.plant(planted, outside);
          return true;
        }));
        const std::string planted_before = tree(planted);
        const std::string outside_before = tree(outside);
        const run_output run = box.run({"/B"});
        const std::string what = std::string(c.name) + (owner == 0 ? ", root's" : ", uid 5000's") +
                                 (mode == 01777 ? ", sticky" : "");
        EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
        EXPECT_EQ(run.err, open_to_anyone(box, mode)) << what;
        EXPECT_EQ(read_file(host + "/BEACON.TXT"), worked_example_beacon) << what;
        EXPECT_EQ(read_file(box.work() + "/kollist.dat"), list) << what;
        EXPECT_EQ(tree(planted), planted_before) << what;
        EXPECT_EQ(tree(outside), outside_before) << what;
      }
    }
  }
}

struct variant_case {
  const char* name;
  bool in_system;
  const char* host;     // the host's file
  const char* planted;  // the other user's variant beside it
  std::string old;      // the host's file before the run
  std::string want;     // and after
};

struct planted_kind {
  const char* name;
  std::function<bool(const std::string& at, const std::string& victim)> plant;
};

TEST(PlantedVariants, AnotherUsersVariantNeverShadowsTheHostsFileNorIsOpened) {
  NEEDS_ROOT();
  const expected_files list = model_list(worked_example_header());
  const std::string header = worked_example_header();
  const variant_case cases[] = {
      {"the list, spelled exactly", false, "KOLLIST.DAT", "kollist.dat", "old\r\n", list.kollist},
      {"the list, first in byte order", false, "kOLLIST.DAT", "Kollist.dat", "old\r\n",
       list.kollist},
      {"the count", false, "AANTAL.LST", "aantal.lst", "0", list.aantal},
      {"the header", true, "KOLMARD.DMS", "kolmard.dms", header, header},
      {"the beacon text", true, "BEACON.TXT", "beacon.txt", "Momenteel\r\n", worked_example_beacon},
  };
  const planted_kind kinds[] = {
      {"a link to a root-only file",
       [](const std::string& at, const std::string& victim) {
         return ::symlink(victim.c_str(), at.c_str()) == 0;
       }},
      {"a directory",
       [](const std::string& at, const std::string&) { return ::mkdir(at.c_str(), 0755) == 0; }},
      {"a FIFO",
       [](const std::string& at, const std::string&) { return ::mkfifo(at.c_str(), 0666) == 0; }},
  };
  for (const variant_case& c : cases) {
    for (const planted_kind& kind : kinds) {
      for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
        mailbox box;
        share(box, mode);
        const std::string dir = c.in_system ? box.home() + "/system" : box.work();
        if (std::string(c.host) != "KOLMARD.DMS") {
          write_file(box.home() + "/system/kolmard.dms", header);
        }
        if (std::string(c.host) != "BEACON.TXT") {
          write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
        }
        const std::string host = dir + "/" + c.host;
        write_file(host, c.old);
        const std::string victim =
            root_only(box.root() + "/victim",
                      c.host == std::string("KOLMARD.DMS") ? secret_header() : secret_beacon);
        const std::string planted = dir + "/" + c.planted;
        ASSERT_TRUE(as_user(other_user, [&] { return kind.plant(planted, victim); }));
        const std::string planted_before = snapshot(planted);
        const std::string victim_before = snapshot(victim);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, victim.c_str(), IN_ALL_EVENTS), 0);

        run_options options;
        options.args = {"/B"};
        options.deadline_seconds = 10;  // a FIFO opened for reading would wait for a writer
        const run_output run = box.run(options);
        alignas(inotify_event) char events[4096];
        const ssize_t seen = ::read(watch, events, sizeof events);
        ::close(watch);
        const std::string what =
            std::string(c.name) + ", " + kind.name + (mode == 01777 ? ", sticky" : "");
        EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
        EXPECT_EQ(run.err, open_to_anyone(box, mode)) << what;
        EXPECT_EQ(read_file(host), c.want) << what;
        EXPECT_EQ(snapshot(planted), planted_before) << what;
        EXPECT_LT(seen, 1) << what << ": the root-only file was opened";
        EXPECT_EQ(snapshot(victim), victim_before) << what;
      }
    }
  }
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

// A counter that a forked child can add to.
std::atomic<long>* shared_counter() {
  void* memory = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::runtime_error("mmap failed");
  }
  return new (memory) std::atomic<long>(0);
}

// Swaps two names for each other as fast as it can, as the other user.
class swapper {
 public:
  swapper(const std::string& a, const std::string& b) : swaps_(shared_counter()), pid_(::fork()) {
    if (pid_ == 0) {
      if (!become(other_user)) {
        ::_exit(1);
      }
      for (;;) {
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
          swaps_->fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
  }
  swapper(const swapper&) = delete;
  swapper& operator=(const swapper&) = delete;
  swapper(swapper&&) = delete;
  swapper& operator=(swapper&&) = delete;
  ~swapper() {
    stop();
    ::munmap(swaps_, sizeof(std::atomic<long>));
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  [[nodiscard]] long swaps() const { return swaps_->load(); }
  // Waits until the other user has swapped once; false after a minute.
  [[nodiscard]] bool wait_until_swapping() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (swaps() == 0) {
      if (std::chrono::steady_clock::now() >= give_up) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::atomic<long>* swaps_;
  pid_t pid_;
};

struct swap_case {
  const char* name;
  // Arranges the race; the two names the other user swaps.
  std::function<std::pair<std::string, std::string>(const mailbox&, const std::string& outside)>
      arrange;
};

// Whether any file under `dir` that the other user can read holds the secret.
bool secret_readable_under(const std::string& dir) {
  return !as_user(other_user, [&] {
    bool found = false;
    std::function<void(const std::string&)> walk = [&](const std::string& at) {
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) {
        return;
      }
      if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : list_dir(at)) {
          std::string next = at;
          next += '/';
          next += name;
          walk(next);
        }
      } else if (S_ISREG(st.st_mode)) {
        const std::string bytes = read_file(at).value_or("");
        found = found || bytes.find("root only") != std::string::npos ||
                bytes.find("SECRET") != std::string::npos ||
                bytes.find("ROOTON") != std::string::npos;
      }
    };
    walk(dir);
    return !found;
  });
}

TEST(Races, NothingSwappedDuringRootRunsReachesOutsideTheMailbox) {
  NEEDS_ROOT();
  const auto bait = [](const std::string& at, const std::string& to) {
    EXPECT_TRUE(as_user(other_user, [&] { return ::symlink(to.c_str(), at.c_str()) == 0; }));
  };
  const swap_case cases[] = {
      {"the system directory and a link to a directory outside",
       [&](const mailbox& b, const std::string& outside) {
         bait(b.home() + "/.bait", outside);
         return std::make_pair(b.home() + "/system", b.home() + "/.bait");
       }},
      {"the beacon text and a link to a root-only file",
       [&](const mailbox& b, const std::string& outside) {
         bait(b.home() + "/system/.bait", outside + "/beacon.txt");
         return std::make_pair(b.home() + "/system/beacon.txt", b.home() + "/system/.bait");
       }},
      {"the header and a link to a root-only header",
       [&](const mailbox& b, const std::string& outside) {
         bait(b.home() + "/system/.bait", outside + "/kolmard.dms");
         return std::make_pair(b.home() + "/system/kolmard.dms", b.home() + "/system/.bait");
       }},
      {"the list and a link to a root-only file",
       [&](const mailbox& b, const std::string& outside) {
         bait(b.work() + "/.bait", outside + "/beacon.txt");
         return std::make_pair(b.work() + "/kollist.dat", b.work() + "/.bait");
       }},
      // Root's own link leads through a directory the other user may rename.
      {"a directory on the way of root's link and a link outside",
       [&](const mailbox& b, const std::string& outside) {
         make_dir(b.home() + "/shared");
         write_file(b.home() + "/shared/beacon.txt", "Momenteel\r\n");
         ::unlink((b.home() + "/system/beacon.txt").c_str());
         EXPECT_EQ(::symlink("../shared/beacon.txt", (b.home() + "/system/beacon.txt").c_str()), 0);
         bait(b.home() + "/.bait", outside);
         return std::make_pair(b.home() + "/shared", b.home() + "/.bait");
       }},
  };
  constexpr int runs = 50;
  for (const swap_case& c : cases) {
    mailbox box;
    share(box, 0777);
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    write_file(box.work() + "/kollist.dat", "old list\r\n");
    const std::string outside = box.root() + "/outside";
    make_dir(outside);
    root_only(outside + "/kolmard.dms", secret_header());
    root_only(outside + "/beacon.txt", secret_beacon);
    const auto [a, b] = c.arrange(box, outside);
    const std::string outside_before = tree(outside);
    const strings root_before = list_dir(box.root());

    swapper swapping(a, b);
    ASSERT_TRUE(swapping.wait_until_swapping()) << c.name << ": the other user never swapped";
    // A run counts when the other user swapped while it ran; one that a
    // busy machine left unraced is run again, up to ten times over.
    int raced = 0;
    int tried = 0;
    int refused = 0;
    while (raced < runs && tried < 10 * runs) {
      const long before = swapping.swaps();
      const run_output run = box.run({"/B"});
      raced += swapping.swaps() != before ? 1 : 0;
      const std::string what = std::string(c.name) + ", run " + std::to_string(tried++);
      EXPECT_TRUE(run.exit_status == 0 || run.exit_status == 1) << what << ": " << run.signal;
      // The shared mailbox is warned of first, on every run that opens it.
      const std::string warned = open_to_anyone(box, 0777);
      const std::string err =
          run.err.rfind(warned, 0) == 0 ? run.err.substr(warned.size()) : run.err;
      EXPECT_EQ(run.exit_status == 0, err.empty()) << what << ": " << err;
      EXPECT_TRUE(clean_message(err)) << what << ": " << err;
      refused += run.exit_status == 1 ? 1 : 0;
      ASSERT_EQ(tree(outside), outside_before) << what;
    }
    const long swaps = swapping.swaps();
    swapping.stop();
    EXPECT_EQ(raced, runs) << c.name << ": " << tried << " runs, " << raced << " raced";
    EXPECT_EQ(list_dir(box.root()), root_before) << c.name;
    EXPECT_FALSE(secret_readable_under(box.root())) << c.name;
    std::cout << "race, " << c.name << ": " << swaps << " swaps, " << refused << " of " << tried
              << " runs refused\n";
  }
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

struct quoting_case {
  const char* name;
  // Arranges the failure; the run's options.
  std::function<run_options(const mailbox&)> arrange;
  std::string escaped;  // part of the message
};

TEST(Messages, NoNameOrLinkTargetReachesTheTerminalRaw) {
  NEEDS_ROOT();
  const auto root_link = [](const mailbox& b, const std::string& to) {
    const std::string at = b.home() + "/system/beacon.txt";
    ::unlink(at.c_str());
    EXPECT_EQ(::symlink(to.c_str(), at.c_str()), 0);
    run_options options;
    options.args = {"/B"};
    return options;
  };
  const quoting_case cases[] = {
      {"a window title in a link target",
       [&](const mailbox& b) { return root_link(b, "\x1b]0;owned\x07/beacon.txt"); },
       "$'\\033'']0;owned'$'\\a'"},
      {"a screen clear in a link target",
       [&](const mailbox& b) { return root_link(b, "\x1b[2J/beacon.txt"); }, "$'\\033''[2J'"},
      {"DEL in a link target", [&](const mailbox& b) { return root_link(b, "\x7f/beacon.txt"); },
       "$'\\177'"},
      {"invalid UTF-8 in a link target",
       [&](const mailbox& b) { return root_link(b, "\xff\xfe/beacon.txt"); }, "$'\\377\\376'"},
      {"a line break in a link target",
       [&](const mailbox& b) { return root_link(b, "line\nbreak/beacon.txt"); },
       "'line'$'\\n''break'"},
      {"another user's link named with an escape, on root's link's way",
       [&](const mailbox& b) {
         const std::string planted = b.home() + "/\x1b[2J";
         EXPECT_EQ(::symlink("/etc", planted.c_str()), 0);
         EXPECT_EQ(::lchown(planted.c_str(), other_user, other_user), 0);
         return root_link(b, "../\x1b[2J/beacon.txt");
       },
       "'../'$'\\033''[2J'"},
      {"a mailbox named with an escape",
       [](const mailbox& b) {
         run_options options;
         options.executable = program_under_test();
         options.env = {{"LISTER_MAILBOX", b.root() + "/\x1b]0;owned\x07"}};
         return options;
       },
       "$'\\033'']0;owned'$'\\a'"},
      {"a working directory below a stranger's directory named with an escape",
       [&](const mailbox& b) {
         const std::string theirs = b.root() + "/\x1b[2J";
         make_dir(theirs);
         make_dir(theirs + "/work");
         give(theirs, other_user, other_user);
         run_options options;
         options.executable = program_under_test();
         options.env = {{"LISTER_MAILBOX", b.home()}};
         options.cwd = theirs + "/work";
         return options;
       },
       "$'\\033''[2J': a directory on the way is owned by uid 4242"},
  };
  for (const quoting_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    const run_output run = box.run(c.arrange(box));
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_TRUE(clean_message(run.err)) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name;
    EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end(), [](char ch) {
      return static_cast<unsigned char>(ch) >= 0x80;
    })) << c.name;
    EXPECT_NE(run.err.find(c.escaped), std::string::npos) << c.name << ": " << run.err;
  }
}

}  // namespace
}  // namespace lister_test
