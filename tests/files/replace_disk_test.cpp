// SPDX-License-Identifier: MIT
// Replacing the mailbox's files on a real disk: old or new, never a mix,
// with the old file's rights, a temporary nobody can guess or take over,
// and signals held while it exists.
#include <gtest/gtest.h>

#include "disk_mailbox.h"
#include "files/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>

#include "linux_child.h"
#endif

namespace lister_test {
namespace {

class replace_disk : public disk_mailbox {
 protected:
  status replace(const std::string& bytes, const mailbox_file& file = list_file,
                 write_plan* plan = nullptr) {
    result<found_file> f = find_file(box, file);
    if (!f.ok()) {
      return f.error;
    }
    return replace_file(box, f.value, bytes, plan);
  }
  static std::uint64_t inode(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return 0;
#else
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
#endif
  }
  static void date_long_ago(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  }
  static bool dated_now(const std::string& path) {
    return fs::file_time_type::clock::now() - fs::last_write_time(path) < std::chrono::hours(1);
  }
#ifndef _WIN32
  [[nodiscard]] int listings() const {
    return static_cast<int>(std::count_if(os.log.begin(), os.log.end(), [](const std::string& l) {
      return l.rfind("list ", 0) == 0;
    }));
  }
  // Dates `path` `seconds` before now, in whole seconds, as FAT and
  // fuse2fs keep times.
  static void date_seconds_ago(const std::string& path, long seconds) {
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, { ::time(nullptr) - seconds, 0 }};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
#endif
  static names temporaries(const std::string& dir) {
    names out;
    for (const std::string& n : listing(dir)) {
      if (n.find(".lister-") != std::string::npos) {
        out.push_back(n);
      }
    }
    return out;
  }
};

struct unchanged_case {
  const char* name;
  std::string old;
  std::string now;
  bool kept;  // the old file stays in place, dated now
};

TEST_F(replace_disk, EveryByteIsComparedBeforeAFileCountsAsUnchanged) {
  const std::string text(std::size_t{200} * 1024, 'x');  // more than one piece
  std::string last_differs = text;
  last_differs.back() = 'y';
  std::string middle_differs = text;
  middle_differs[150000] = 'y';
  const unchanged_case cases[] = {
      {"the same bytes", "abcdef", "abcdef", true},
      {"first byte differs, same length", "Xbcdef", "abcdef", false},
      {"middle byte differs, same length", "abcXef", "abcdef", false},
      {"last byte differs, same length", "abcdeX", "abcdef", false},
      {"old is longer", "abcdefg", "abcdef", false},
      {"old is shorter", "abcde", "abcdef", false},
      {"both empty", "", "", true},
      {"200 KiB the same", text, text, true},
      {"200 KiB, last byte differs", last_differs, text, false},
      {"200 KiB, a byte in the third piece differs", middle_differs, text, false},
  };
  for (const unchanged_case& c : cases) {
    put("kollist.dat", c.old);
    date_long_ago("kollist.dat");
    const std::uint64_t before = inode("kollist.dat");
    open_ok();
    // A dry run says what the run then does.
    write_plan plan;
    ASSERT_FALSE(replace(c.now, list_file, &plan)) << c.name;
    ASSERT_EQ(plan.size(), 1U) << c.name;
    EXPECT_EQ(plan.front().action, c.kept ? write_action::date : write_action::rewrite) << c.name;
    plan.clear();
    open_ok();  // as a run opens it anew: Windows replaces no file the dry run still holds
    ASSERT_FALSE(replace(c.now)) << c.name;
    EXPECT_EQ(get("kollist.dat"), c.now) << c.name;
    EXPECT_TRUE(dated_now("kollist.dat")) << c.name;
    if (!on_windows) {
      EXPECT_EQ(inode("kollist.dat") == before, c.kept) << c.name;
    }
    EXPECT_EQ(listing("."), names{"kollist.dat"}) << c.name;
  }
}

TEST_F(replace_disk, AnUnchangedFileThatCannotBeDatedIsWrittenAfterAll) {
  put("kollist.dat", "same");
  date_long_ago("kollist.dat");
  os.fail("touch", "", failure{failure::other, "Operation not permitted"});
  open_ok();
  ASSERT_FALSE(replace("same"));
  EXPECT_EQ(get("kollist.dat"), "same");
  EXPECT_TRUE(dated_now("kollist.dat"));
}

TEST_F(replace_disk, AnOldFileTheRunMayNotReadIsReplacedUncompared) {
  put("kollist.dat", "same");
  os.unreadable = {"kollist.dat"};
  open_ok();
  ASSERT_FALSE(replace("same"));
  EXPECT_EQ(get("kollist.dat"), "same");
  EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "read kollist.dat"), 0);
  EXPECT_EQ(listing("."), names{"kollist.dat"});
}

TEST_F(replace_disk, ANewVersionWrittenInManyPiecesIsWhole) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += "regel " + std::to_string(i) + "\r\n";
  }
  std::string old = text;
  old[old.size() / 2] = '#';
  put("kollist.dat", old);
  open_ok();
  result<found_file> f = find_file(box, list_file);
  ASSERT_TRUE(f.ok());
  ASSERT_FALSE(replace_file(box, f.value, [&text](replacement& out) -> status {
    for (std::size_t at = 0; at < text.size(); at += 1000) {
      if (status err = lister::put(out, std::string_view(text).substr(at, 1000))) {
        return err;
      }
    }
    return std::nullopt;
  }));
  EXPECT_EQ(get("kollist.dat"), text);
}

// Bytes read from the old file at their own offset are never read again:
// an unchanged file is left in place, and one that differs later still
// gets them in its new version.
TEST_F(replace_disk, BytesTheOldFileHoldsAtTheirPlaceAreNotReadAgain) {
  const std::string kept(std::size_t{100} * 1024, 'k');
  const struct {
    const char* name;
    std::string tail;
    bool in_place;
  } cases[] = {{"unchanged", "tail", true}, {"a new tail", "TAIL", false}};
  for (const auto& c : cases) {
    put("kollist.dat", kept + "tail");
    const std::uint64_t before = inode("kollist.dat");
    open_ok();
    result<found_file> f = find_file(box, list_file);
    ASSERT_TRUE(f.ok());
    os.log.clear();
    ASSERT_FALSE(replace_file(box, f.value, [&](replacement& out) -> status {
      if (status err = put_unchanged(out, kept)) {
        return err;
      }
      return lister::put(out, c.tail);
    })) << c.name;
    EXPECT_EQ(get("kollist.dat"), kept + c.tail) << c.name;
    if (!on_windows) {
      EXPECT_EQ(inode("kollist.dat") == before, c.in_place) << c.name;
    }
    // Compared: only the tail; copied into a new version: the kept bytes once.
    EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "read kollist.dat"), c.in_place ? 1 : 3)
        << c.name;
    box = mailbox{};
  }
}

struct mode_case {
  mode_t old_mode;
  unsigned new_mode;
};

TEST_F(replace_disk, PermissionBitsAreKeptButNeverTheSetIdOrStickyBits) {
  LINUX_ONLY("permission bits");
#ifndef _WIN32
  const mode_case cases[] = {
      {0640, 0640},  {0604, 0604},  {0600, 0600},  {04755, 0755},
      {02775, 0775}, {01777, 0777}, {06711, 0711},
  };
  for (const mode_case& c : cases) {
    put("kollist.dat", "old");
    ASSERT_EQ(::chmod("kollist.dat", c.old_mode), 0);
    open_ok();
    ASSERT_FALSE(replace("new"));
    struct stat st {};
    ASSERT_EQ(::stat("kollist.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 07777U, c.new_mode) << std::oct << c.old_mode;
  }
  fs::remove("kollist.dat");
  const mode_t mask = ::umask(027);
  open_ok();
  ASSERT_FALSE(replace("new"));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat("kollist.dat", &st), 0);
  EXPECT_EQ(st.st_mode & 07777U, 0640U) << "a new file: the umask applies";
#endif
}

struct owner_case {
  unsigned uid;
  unsigned gid;
};

TEST_F(replace_disk, OwnerAndGroupAreKeptWhenEitherDiffers) {
  LINUX_ONLY("owners");
#ifndef _WIN32
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving files away needs root";
  }
  // The mailbox's owner's files, and root's, are trusted and keep theirs.
  os.owner_of["box"] = "4242";
  const owner_case cases[] = {{4242, 0}, {0, 4242}, {4242, 4243}, {0, 0}};
  for (const owner_case& c : cases) {
    put("kollist.dat", "old");
    ASSERT_EQ(::chown("kollist.dat", c.uid, c.gid), 0);
    open_ok();
    ASSERT_FALSE(replace("new"));
    struct stat st {};
    ASSERT_EQ(::stat("kollist.dat", &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
  }
#endif
}

struct left_case {
  const char* name;
  std::function<void(replace_disk&)> make;  // kollist.dat, holding "same", dated long ago
  bool left;                                // left in place and dated, not replaced
  mode_t mode;                              // what the list has after the run
};

// A file is left in place only when it is the acting user's own: the
// host's other owners' files take a new version with their mode, and what
// a stranger put there, or a file with a second name, gives way to a new
// file of the run's own, uncompared and unread.
TEST_F(replace_disk, WhatIsLeftInPlaceIsAlwaysTheActingUsersOwn) {
  LINUX_ONLY("owners, links and modes");
#ifndef _WIN32
  const mode_t mask = ::umask(022);
  const std::string me = os.user;
  const left_case cases[] = {
      {"the run's own", [](replace_disk&) {}, true, 0666},
      {"the mailbox's owner's, in a sysop's run",
       [](replace_disk& t) {
         // The test's own user, whose the scratch directories are; root
         // would act as the mailbox's owner, so a sysop of no account runs.
         if (t.os.user == "0") {
           t.os.user = "1000";
         }
         t.os.owner_of["box"] = "5000";
         t.os.owner_of["kollist.dat"] = "5000";
       },
       false, 0666},
      {"a stranger's, holding the very bytes",
       [](replace_disk& t) { t.os.owner_of["kollist.dat"] = "4242"; }, false, 0644},
      {"the run's own with a second name",
       [](replace_disk& t) { fs::create_hard_link("kollist.dat", t.at("second")); }, false, 0644},
      {"a stranger's where the host's link leads",
       [](replace_disk& t) {
         fs::create_directories(t.at("pub"));
         fs::rename("kollist.dat", t.at("pub/list"));
         fs::create_symlink("../pub/list", "kollist.dat");
         t.os.owner_of["list"] = "4242";
       },
       false, 0644},
  };
  for (const left_case& c : cases) {
    TearDown();
    SetUp();
    os.owner_of.clear();
    os.user = me;
    put("kollist.dat", "same");
    ASSERT_EQ(::chmod("kollist.dat", 0666), 0);
    date_long_ago("kollist.dat");
    c.make(*this);
    const std::string file = fs::is_symlink("kollist.dat") ? at("pub/list") : "kollist.dat";
    const std::uint64_t before = inode(file);
    // The dry run says what the run then does, and leaves the file as it was.
    open_ok();
    write_plan plan;
    ASSERT_FALSE(replace("same", list_file, &plan)) << c.name;
    ASSERT_EQ(plan.size(), 1U) << c.name;
    EXPECT_EQ(plan.front().action, c.left ? write_action::date : write_action::rewrite) << c.name;
    plan.clear();
    EXPECT_FALSE(dated_now(file)) << c.name;
    open_ok();
    ASSERT_FALSE(replace("same")) << c.name;
    EXPECT_EQ(inode(file) == before, c.left) << c.name;
    EXPECT_TRUE(dated_now(file)) << c.name;
    EXPECT_EQ(get(file), "same") << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777U, c.mode) << c.name;
    EXPECT_EQ(st.st_nlink, 1U) << c.name;
    if (fs::exists(at("second"))) {
      EXPECT_EQ(get(at("second")), "same") << c.name;  // the other name keeps the old file
    }
  }
  ::umask(mask);
#endif
}

struct verdict_case {
  const char* name;
  const char* runner;  // who the run is ("root": stays root); the directories' owner is 5000
  const char* owner;   // the old list's owner
  mode_t dir_mode;     // the working directory's
  mode_t file_mode;    // the old list's
  bool in_group;       // the runner is in the old list's group
  std::string said;    // after the list's name; empty: replaced, with `file_mode` if the host's
};

// Whether a run may replace its output is found before anything is
// written, and a dry run finds it in the same words: the sticky rule for
// any entry not the acting user's own, and the group a new version must
// keep, as the rename and the system will judge them. A refusal names the
// owner and whom to run as.
TEST_F(replace_disk, RunAndDryRunForeseeTheStickyRuleAndTheGroupAlike) {
  LINUX_ONLY("sticky and set-group-ID directories, groups");
#ifndef _WIN32
  const std::string mend =
      "run as uid 5000 (host): sudo -u host lister /B, or systemctl start lister@box";
  const std::string sticky =
      ", in a sticky directory: only its owner, the directory's or root may replace it; ";
  const std::string host_sticky = "another user's entry, owned by uid 5000 (host)" + sticky + mend;
  const std::string group =
      ": a new version cannot keep its group GID, which alone may use it, "
      "as uid 5403 (sysop) is not in it; ";
  const verdict_case cases[] = {
      {"a sysop's own", "5403", "5403", 01777, 0664, true, ""},
      {"the directory's owner's", "5403", "5000", 01777, 0664, true, host_sticky},
      {"root's", "5403", "0", 01777, 0664, true,
       ("another user's entry, owned by uid 0 (root)" + sticky + mend)},
      {"a stranger's", "5403", "4242", 01777, 0664, true,
       ("another user's entry, owned by uid 4242 (attacker)" + sticky + "have them remove it")},
      {"a stranger's, in the runner's own directory", "5000", "4242", 01777, 0664, true, ""},
      {"a stranger's, in root's run", "root", "4242", 01777, 0664, false, ""},
      {"the host's, by its root run", "0", "5000", 01777, 0664, true, ""},
      {"the host's, not sticky", "5403", "5000", 0777, 0664, true, ""},
      {"the host's, its group not the sysop's", "5403", "5000", 0777, 0664, false,
       ("owned by uid 5000 (host)" + group + mend)},
      {"the sysop's own, its group not theirs", "5403", "5403", 0777, 0660, false,
       ("owned by uid 5403 (sysop)" + group + "give it a group of yours with chgrp")},
      {"the host's, the set-group-ID directory gives its group", "5403", "5000", 02777, 0664, false,
       ""},
      {"the host's, its group no more than others", "5403", "5000", 0777, 0644, false, ""},
  };
  os.user_names = {{"0", "root"}, {"5000", "host"}, {"4242", "attacker"}, {"5403", "sysop"}};
  for (const verdict_case& c : cases) {
    TearDown();
    SetUp();
    ASSERT_EQ(::chmod(".", c.dir_mode), 0);
    put("kollist.dat", "old");
    ASSERT_EQ(::chmod("kollist.dat", c.file_mode), 0);
    struct stat st {};
    ASSERT_EQ(::stat("kollist.dat", &st), 0);
    const std::string runner = c.runner;
    os.log.clear();
    os.clear_faults();
    if (runner == "root") {  // root as root: where it cannot become the mailbox's owner
      os.fail("become", "", failure{failure::unsupported, "no such change here"});
    }
    os.user = runner == "root" ? "0" : runner;
    // The current directory is opened as "" (and "/" by the same name: owned by the host too).
    os.owner_of = {{"", "5000"}, {"box", "5000"}, {"kollist.dat", c.owner}};
    os.id.groups =
        c.in_group ? std::vector<std::uint32_t>{st.st_gid} : std::vector<std::uint32_t>{};
    std::string said = c.said;
    if (const std::size_t gid = said.find("GID"); gid != std::string::npos) {
      said.replace(gid, 3, std::to_string(st.st_gid));
    }
    if (!said.empty()) {
      said.insert(0, in_work("kollist.dat").append(": "));
    }
    open_ok();
    write_plan plan;
    const status dry = replace("new", list_file, &plan);
    EXPECT_EQ(dry ? dry->message : "", said) << c.name;
    open_ok();
    const status err = replace("new");
    EXPECT_EQ(err ? err->message : "", said) << c.name;
    EXPECT_EQ(get("kollist.dat"), said.empty() ? "new" : "old") << c.name;
    EXPECT_TRUE(temporaries(".").empty()) << c.name;
    EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "make_temp .kollist.dat.lister-0"),
              said.empty() ? 1 : 0)
        << c.name << ": a refused run makes no temporary";
    ASSERT_EQ(::stat("kollist.dat", &st), 0);
    if (said.empty() && std::string(c.owner) != "4242") {
      EXPECT_EQ(st.st_mode & 07777U, c.file_mode) << c.name << ": the host's mode is kept";
    }
  }
#endif
}

// Where it can, the platform makes the temporary unnamed and links it
// through /proc; without /proc it makes it by name. Either way a name
// that stands already is never taken over: the run goes on to the next
// of its four names, and where all are taken, to random ones.
TEST_F(replace_disk, TemporaryNamesNeverTakeOverWhatStandsThere) {
  const auto planted_names_stand = [this] {
    put(at("victim"), "victim");
    EXPECT_EQ(temporary_name("kollist.dat", 1), ".kollist.dat.lister-0000000000000001");
    const names taken = {".kollist.dat.lister-0", ".kollist.dat.lister-1", ".kollist.dat.lister-2",
                         ".kollist.dat.lister-3", temporary_name("kollist.dat", 1)};
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (i == 1 && !on_windows) {
        fs::create_symlink(at("victim"), taken[i]);
      } else {
        put(taken[i], "planted file");
        os.owner_of[taken[i]] = "4242";  // another user's: not ours to sweep
      }
    }
    os.randoms = {1, 2, 3};
    open_ok();
    os.log.clear();
    ASSERT_FALSE(replace("new list"));
    EXPECT_EQ(get("kollist.dat"), "new list");
    EXPECT_EQ(get(taken[0]), "planted file");
    EXPECT_EQ(get(at("victim")), "victim");
    names still = taken;  // the planted ones, still there
    std::sort(still.begin(), still.end());
    EXPECT_EQ(temporaries("."), still);
    EXPECT_EQ(
        std::count(os.log.begin(), os.log.end(), "make_temp " + temporary_name("kollist.dat", 2)),
        1);
  };
  planted_names_stand();
#ifndef _WIN32
  for (const std::string& n : temporaries(".")) {
    fs::remove(n);
  }
  fs::remove("kollist.dat");
  box = mailbox{};
  const pid_t child = ::fork();
  if (child == 0) {
    // A mount namespace of its own, with /proc gone from it.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0) {
      ::_exit(77);
    }
    planted_names_stand();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  if (WEXITSTATUS(wait_status) == 77) {
    GTEST_SKIP() << "no mount namespace to hide /proc in (it needs root)";
  }
  EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "without /proc: see the failures above";
#endif
}

TEST_F(replace_disk, ANewVersionGoesOutAPieceAtATime) {
  // Four pieces of 64 KiB that differ from the old file at once: what was
  // put must be in the temporary long before the last piece is.
  put("kollist.dat", "old");
  open_ok();
  result<found_file> f = find_file(box, list_file);
  ASSERT_TRUE(f.ok());
  os.log.clear();
  std::vector<std::ptrdiff_t> writes_after_put;
  const std::string piece(std::size_t{64} * 1024, 'x');
  ASSERT_FALSE(replace_file(box, f.value, [&](replacement& out) -> status {
    for (int i = 0; i < 4; ++i) {
      if (status err = lister::put(out, piece)) {
        return err;
      }
      writes_after_put.push_back(
          std::count_if(os.log.begin(), os.log.end(),
                        [](const std::string& op) { return op.rfind("write ", 0) == 0; }));
    }
    return std::nullopt;
  }));
  EXPECT_EQ(writes_after_put, (std::vector<std::ptrdiff_t>{1, 2, 3, 4}));
  EXPECT_EQ(get("kollist.dat"), piece + piece + piece + piece);
}

struct group_case {
  unsigned mode;
  bool refused;  // the group's bits grant what others' do not
};

// The run is a user outside the old file's group, as a sysop's run is
// beside the host's group-only file: the system refuses that group.
TEST_F(replace_disk, AGroupThatCannotBeKeptNeverOpensTheFileToTheRunsOwn) {
  LINUX_ONLY("owners, groups and mode bits");
#ifndef _WIN32
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a file of a group the run is not in needs root to make";
  }
  constexpr uid_t runner = 4242;
  constexpr gid_t their_group = 4343;
  ASSERT_EQ(::chmod(".", 0777), 0);
  const group_case cases[] = {{0640, true},  {0660, true},  {0604, false},
                              {0644, false}, {0600, false}, {0666, false}};
  for (const group_case& c : cases) {
    put("kollist.dat", "old");
    ASSERT_EQ(::chown("kollist.dat", runner, their_group), 0);
    ASSERT_EQ(::chmod("kollist.dat", c.mode), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const gid_t own = runner;
      if (::setgroups(1, &own) != 0 || ::setresgid(own, own, own) != 0 ||
          ::setresuid(runner, runner, runner) != 0) {
        ::_exit(2);
      }
      faulty_platform as_runner;
      mailbox runs;
      if (open_mailbox(as_runner, home(), runs)) {
        ::_exit(3);
      }
      result<found_file> f = find_file(runs, list_file);
      const status err = f.ok() ? replace_file(runs, f.value, "new") : f.error;
      const std::string expected = in_work("kollist.dat") + ": cannot keep its group " +
                                   std::to_string(their_group) +
                                   ", which alone may use it: Operation not permitted";
      ::_exit(!err ? 0 : err->message == expected ? 1 : 4);
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), c.refused ? 1 : 0) << std::oct << c.mode;
    EXPECT_EQ(get("kollist.dat"), c.refused ? "old" : "new") << std::oct << c.mode;
    EXPECT_TRUE(temporaries(".").empty()) << std::oct << c.mode;
  }
#endif
}

#ifndef _WIN32
// From here on, the system calls `calls` fail with `error` in this
// process, as some file systems answer them.
bool refuse(std::vector<long> calls, int error) {
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(calls[i]),
                              static_cast<__u8>(calls.size() - i), 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<__u32>(error)));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `step` in a child process that `refuse` set up; its exit status,
// or 77 where no filter could be set.
int refused(const std::vector<long>& calls, int error, const std::function<bool()>& step) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(!refuse(calls, error) ? 77 : step() ? 0 : 1);
  }
  int wait_status = 0;
  return ::waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)
             ? WEXITSTATUS(wait_status)
             : -1;
}
#endif

struct refusal_case {
  int error;
  bool owners;  // fchown fails too
};

// Where the file system keeps no modes or owners, it decides them: the run
// goes on with what it gave the new file.
TEST_F(replace_disk, AFileSystemWithoutModesOrOwnersDecidesThem) {
  LINUX_ONLY("fchmod and fchown");
#ifndef _WIN32
  const refusal_case cases[] = {{ENOSYS, true}, {EOPNOTSUPP, true}, {EPERM, false}};
  for (const refusal_case& c : cases) {
    put("kollist.dat", "old");
    ASSERT_EQ(::chmod("kollist.dat", 0640), 0);
    box = mailbox{};  // a lock the child would share
    const std::vector<long> calls =
        c.owners ? std::vector<long>{SYS_fchmod, SYS_fchown} : std::vector<long>{SYS_fchmod};
    const int exit_status = refused(calls, c.error, [this] { return !open() && !replace("new"); });
    if (exit_status == 77) {
      GTEST_SKIP() << "no seccomp filter to refuse fchmod with";
    }
    EXPECT_EQ(exit_status, 0) << c.error;
    EXPECT_EQ(get("kollist.dat"), "new") << c.error;
    EXPECT_TRUE(temporaries(".").empty()) << c.error;
    struct stat st {};
    ASSERT_EQ(::stat("kollist.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 0777U, 0600U) << c.error << ": the mode the new file was given";
  }
#endif
}

// A share with Windows sharing rules renames and removes no open file: the
// run closes its temporary first. Where it cannot be renamed at all, the
// run fails and removes it; where it cannot even be removed, a run sweeps
// it once it is old enough that no live run can still be about to use it.
TEST_F(replace_disk, ATemporaryTheShareHoldsIsRemovedNowOrOnceNoRunCanUseIt) {
  LINUX_ONLY("seccomp");
#ifndef _WIN32
  for (const bool removable : {true, false}) {
    put("kollist.dat", "old");
    box = mailbox{};
    std::vector<long> calls{SYS_renameat, SYS_renameat2};
    if (!removable) {
      calls.push_back(SYS_unlinkat);
    }
    const int exit_status = refused(calls, EBUSY, [this] {
      status err = open();
      if (!err) {
        err = replace("new");
      }
      return err && err->message == in_work("kollist.dat") + ": Device or resource busy";
    });
    if (exit_status == 77) {
      GTEST_SKIP() << "no seccomp filter to refuse rename with";
    }
    EXPECT_EQ(exit_status, 0) << removable;
    EXPECT_EQ(get("kollist.dat"), "old") << removable;
    EXPECT_EQ(temporaries(".").size(), removable ? 0U : 1U) << removable;
    for (const bool aged : {false, true}) {
      for (const std::string& n : temporaries(".")) {
        date_seconds_ago(n, aged ? leftover_grace_seconds : 60);
      }
      put("kollist.dat", "old");
      open_ok();
      ASSERT_FALSE(replace("new"));
      EXPECT_EQ(get("kollist.dat"), "new");
      EXPECT_EQ(temporaries(".").size(), removable || aged ? 0U : 1U) << removable << aged;
    }
  }
#endif
}

struct pattern_case {
  const char* entry;
  bool matches;
};

TEST_F(replace_disk, OnlyTheRunsOwnPatternCountsAsATemporary) {
  const pattern_case cases[] = {
      {".kollist.dat.lister-0123456789abcdef", true},
      {".kollist.dat.lister-0123456789abcde", false},
      {".kollist.dat.lister-0123456789abcdef0", false},
      {".kollist.dat.lister-0123456789ABCDEF", false},
      {".aantal.lst.lister-0123456789abcdef", false},
      {"kollist.dat.lister-0123456789abcdef", false},
      {".kollist.dat.lister-123-4", true},  // release 0.2.0's name
      {".kollist.dat.lister-123-", false},
      {".kollist.dat.lister--4", false},
      {".kollist.dat.lister-12a-4", false},
      {".kollist.dat.lister-123-4-5", false},
      {".kollist.dat.lister-", false},
      {".kollist.dat.lister-0", true},  // a slot, found by listing under another spelling
      {".kollist.dat.lister-3", true},
      {".kollist.dat.lister-4", false},
      {".kollist.dat.lister-00", false},
      {".KOLLIST.DAT.lister-0123456789abcdef", true},  // the host's spelling then
      {".Kollist.dat.lister-1", true},
      {".kollist.dat_lister-1", false},
  };
  for (const pattern_case& c : cases) {
    EXPECT_EQ(is_temporary_of(c.entry, "kollist.dat"), c.matches) << c.entry;
  }
}

struct step_case {
  const char* op = nullptr;
  failure error;
};

TEST_F(replace_disk, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  const step_case cases[] = {
      {"make_temp", {failure::other, "No space left on device"}},
      {"write", {failure::other, "No space left on device"}},
      {"dress", {failure::other, "Input/output error"}},
      {"commit", {failure::other, "No space left on device"}},  // kept back until the flush
      {"commit", {failure::other, "Input/output error"}},
  };
  for (const step_case& c : cases) {
    put("kollist.dat", "old");
    os.clear_faults();
    os.fail(c.op, "", c.error);
    open_ok();
    const status err = replace("new");
    ASSERT_TRUE(err) << c.op;
    EXPECT_EQ(err->message, in_work("kollist.dat") + ": " + c.error.message) << c.op;
    EXPECT_EQ(get("kollist.dat"), "old") << c.op;
    EXPECT_EQ(listing("."), names{"kollist.dat"}) << c.op;
  }
}

#ifndef _WIN32
bool ending_signals_held() {
  sigset_t now;
  ::sigprocmask(SIG_BLOCK, nullptr, &now);
  const int ending[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  return std::all_of(std::begin(ending), std::end(ending),
                     [&now](int s) { return sigismember(&now, s) == 1; });
}

bool mask_is(const sigset_t& expected) {
  sigset_t now;
  ::sigprocmask(SIG_BLOCK, nullptr, &now);
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&now, s) != sigismember(&expected, s)) {
      return false;
    }
  }
  return true;
}
#endif

TEST_F(replace_disk, EndingSignalsWaitWhileATemporaryExistsAndTheMaskIsRestored) {
  LINUX_ONLY("signal masks");
#ifndef _WIN32
  sigset_t before;
  sigemptyset(&before);
  sigaddset(&before, SIGUSR1);  // a mask of the caller's own, to be given back as it was
  sigset_t saved;
  ::sigprocmask(SIG_SETMASK, &before, &saved);
  for (const bool fails : {false, true}) {
    put("kollist.dat", "old");
    os.clear_faults();
    if (fails) {
      os.fail("commit", "", failure{failure::other, "Input/output error"});
    }
    std::vector<std::string> unheld;
    os.before = [&unheld](const std::string& op, const std::string&) {
      if ((op == "write" || op == "dress" || op == "commit") && !ending_signals_held()) {
        unheld.push_back(op);
      }
    };
    open_ok();
    EXPECT_EQ(replace("new").has_value(), fails);
    os.before = nullptr;
    EXPECT_TRUE(unheld.empty()) << unheld.front();
    EXPECT_TRUE(mask_is(before)) << (fails ? "after a failure" : "after success");
  }
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
#endif
}

TEST_F(replace_disk, TheTemporaryIsLockedAgainstASweepWhileItHasItsName) {
  LINUX_ONLY("flock");
#ifndef _WIN32
  put("kollist.dat", "old");
  int checked = 0;
  os.before = [&](const std::string& op, const std::string&) {
    if (op != "write") {
      return;
    }
    for (const std::string& n : temporaries(".")) {
      const int fd = ::open(n.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << n;
      EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << n << ": a sweep could take it";
      ::close(fd);
      ++checked;
    }
  };
  open_ok();
  ASSERT_FALSE(replace("new"));
  os.before = nullptr;
  EXPECT_EQ(checked, 1);
#endif
}

struct leftover_case {
  const char* name;
  std::function<void(replace_disk&, const std::string& path)> make;
  bool swept;
};

// At each of the run's own four names, and at the names of earlier
// releases, which only the listing finds.
TEST_F(replace_disk, TheSweepRemovesOnlyTheRunningUsersUnheldLeftoversPastTheGrace) {
  LINUX_ONLY("owners, locks and links");
#ifndef _WIN32
  int held = -1;
  const auto file = [](long age) {
    return [age](replace_disk& /*t*/, const std::string& p) {
      disk_mailbox::put(p, "x");
      date_seconds_ago(p, age);
    };
  };
  const long grace = leftover_grace_seconds;
  const leftover_case cases[] = {
      {"a stale one of our own", file(grace + 3600), true},
      {"ours, at the grace to the second", file(grace), true},
      {"ours, a minute short of it", file(grace - 60), false},
      {"ours, just made", file(0), false},
      {"ours, a live run holds it",
       [&held](replace_disk& /*t*/, const std::string& p) {
         disk_mailbox::put(p, "x");
         date_seconds_ago(p, 86400);
         held = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
       },
       false},
      {"another user's",
       [](replace_disk& t, const std::string& p) {
         disk_mailbox::put(p, "x");
         date_seconds_ago(p, 86400);
         t.os.owner_of[p] = "4242";
       },
       false},
      {"ours, with a second hard link",
       [](replace_disk& t, const std::string& p) {
         disk_mailbox::put(p, "x");
         date_seconds_ago(p, 86400);
         fs::create_hard_link(p, t.at("second"));
       },
       false},
      {"a link",
       [](replace_disk& t, const std::string& p) { fs::create_symlink(t.at("victim"), p); }, false},
      {"a directory",
       [](replace_disk&, const std::string& p) {
         fs::create_directory(p);
         date_seconds_ago(p, 86400);
       },
       false},
  };
  put(at("victim"), "victim");
  for (const std::string& left :
       {std::string(".kollist.dat.lister-0"), std::string(".kollist.dat.lister-3"),
        temporary_name("kollist.dat", 0xfeedULL), std::string(".kollist.dat.lister-4242-1")}) {
    for (const leftover_case& c : cases) {
      put("kollist.dat", "old");
      os.owner_of.clear();
      c.make(*this, left);
      open_ok();
      ASSERT_FALSE(replace("new")) << c.name << ": " << left;
      EXPECT_EQ(get("kollist.dat"), "new") << c.name << ": " << left;
      EXPECT_EQ(fs::exists(fs::symlink_status(left)), !c.swept) << c.name << ": " << left;
      EXPECT_EQ(get(at("victim")), "victim") << c.name;
      EXPECT_EQ(temporaries(".").size(), c.swept ? 0U : 1U) << c.name << ": " << left;
      std::error_code ignored;
      fs::remove(left, ignored);
      fs::remove(at("second"), ignored);
      fs::remove("kollist.dat");  // and with it, its mark
      if (held >= 0) {
        ::close(held);
        held = -1;
      }
    }
  }
#endif
}

// A directory of thousands of message files is never read for the run's
// own leftovers, only for those at earlier releases' names, once: a new
// version marks that none of its owner's stands beside it, and the next
// run that replaces it reads the directory only where that mark is gone.
TEST_F(replace_disk, ADirectoryIsReadOnlyBesideAVersionWithoutItsMark) {
  LINUX_ONLY("extended attributes");
#ifndef _WIN32
  if (::setxattr(".", "user.lister.probe", "", 0, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no extended attributes: " << std::strerror(errno);
  }
  (void)::removexattr(".", "user.lister.probe");
  put("kollist.dat", "v0");
  put("aantal.lst", "0");
  const std::string old_release = ".kollist.dat.lister-4242-1";
  put(old_release, "x");
  date_seconds_ago(old_release, 86400);
  open_ok();
  os.log.clear();
  ASSERT_FALSE(replace("v1"));
  ASSERT_FALSE(replace("1", count_file));
  EXPECT_EQ(listings(), 2);
  EXPECT_FALSE(fs::exists(old_release));
  // The host adds its message files; the run's own leftovers are found by name.
  const std::string own = ".kollist.dat.lister-2";
  for (int round = 0; round < 3; ++round) {
    put("MSG" + std::to_string(round) + ".TXT", "message");
    put(own, "x");
    date_seconds_ago(own, 86400);
    os.log.clear();
    ASSERT_FALSE(replace("v" + std::to_string(round + 2)));
    ASSERT_FALSE(replace(std::to_string(round + 2), count_file));
    EXPECT_EQ(listings(), 0) << round;
    EXPECT_FALSE(fs::exists(own)) << round;
  }
  const auto put_unmarked = [] {
    put("kollist.dat.new", "host");
    fs::rename("kollist.dat.new", "kollist.dat");
  };
  const struct {
    const char* name;
    std::function<void()> spoil;
  } unmarked[] = {
      {"a version another user left",
       [this] {
         put("kollist.dat", "theirs");
         os.owner_of["kollist.dat"] = "4242";
       }},
      {"the mark of another file",
       [] {
         std::array<char, 256> mark{};
         const ssize_t n = ::getxattr("aantal.lst", "user.lister.clean", mark.data(), mark.size());
         ASSERT_GT(n, 0);
         ASSERT_EQ(::setxattr("kollist.dat", "user.lister.clean", mark.data(),
                              static_cast<std::size_t>(n), 0),
                   0);
       }},
      {"a version of the host's, put there by another program", put_unmarked},
      {"a leftover at an old name, too young to sweep when it was written",
       [this, put_unmarked] {
         put_unmarked();
         put(".kollist.dat.lister-4242-2", "x");
         ASSERT_FALSE(replace("young"));
       }},
      {"all four names taken when it was written",
       [this] {
         for (int slot = 0; slot < 4; ++slot) {
           const std::string taken = ".kollist.dat.lister-" + std::to_string(slot);
           put(taken, "theirs");
           os.owner_of[taken] = "4242";
         }
         os.fail("commit", "", failure{failure::other, "Input/output error"});
         os.fail("discard", "", failure{failure::other, "Input/output error"});
         EXPECT_TRUE(replace("killed"));  // as a kill leaves it
         os.clear_faults();
         for (const std::string& n : temporaries(".")) {
           date_seconds_ago(n, 86400);
         }
       }},
  };
  for (const auto& c : unmarked) {
    c.spoil();
    open_ok();
    os.log.clear();
    ASSERT_FALSE(replace("after")) << c.name;
    EXPECT_GE(listings(), 1) << c.name;  // a stranger's version sends the lookup there too
    os.owner_of.clear();
    for (const std::string& n : temporaries(".")) {
      fs::remove(n);
    }
    ASSERT_FALSE(replace("again")) << c.name;
    os.log.clear();
    ASSERT_FALSE(replace("third")) << c.name;
    EXPECT_EQ(listings(), 0) << c.name << ": marked anew";
  }
#endif
}

#ifndef _WIN32
#endif

// The entry looked up is opened to be read only later: a FIFO swapped in
// meanwhile, which would wait for a writer, never holds the run up,
// whether the open goes through /proc or, without it, by name.
TEST_F(replace_disk, AFifoSwappedInBeforeTheOldFileIsReadNeverHoldsTheRunUp) {
  LINUX_ONLY("FIFOs and /proc");
#ifndef _WIN32
  for (const bool proc : {true, false}) {
    const std::string what = proc ? "with /proc" : "without /proc";
    put("kollist.dat", "old");
    const std::string cannot =
        in_own_child([proc] { return proc ? std::string() : hide_proc(); },
                     [&] {
                       os.before = [](const std::string& op, const std::string& name) {
                         if (op == "open_to_read" && name == "kollist.dat") {
                           fs::remove(name);
                           ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
                         }
                       };
                       open_ok();
                       const status err = replace("new");
                       EXPECT_FALSE(err) << what << ": " << err->message;
                     },
                     what);
    if (!cannot.empty()) {
      GTEST_SKIP() << what << ": " << cannot;
    }
    // Read only as a file: a FIFO left by a run that hung would hold the test up.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status("kollist.dat"))) << what;
    EXPECT_EQ(get("kollist.dat"), "new") << what;
    EXPECT_EQ(listing("."), names{"kollist.dat"}) << what;
  }
#endif
}

// A share with Windows' sharing rules renames no file that is open, and
// its refused rename removes the old file: the run closes the old file and
// its temporary before it puts the new one in place, so that one rename
// does it; one commit, and nothing to discard.
TEST_F(replace_disk, OnAShareThatHoldsOpenFilesOneRenameDoesItWithBothClosed) {
  LINUX_ONLY("seccomp");
#ifndef _WIN32
  put("kollist.dat", "old");
  const std::string renamed = "rename .kollist.dat.lister-0 kollist.dat";
  share files;
  const std::string cannot = in_own_child(
      [&files] {
        return files.start({EACCES, 0});
      },
      [&] {
        open_ok();
        os.log.clear();
        const status err = replace("new");
        EXPECT_FALSE(err) << err->message;
        std::vector<std::string> changes;
        for (const std::string& n : files.noted()) {
          if (n.rfind("close ", 0) != 0) {
            changes.push_back(n);
          }
        }
        EXPECT_EQ(changes, (names{renamed + ": done"}));
        EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "commit kollist.dat"), 1);
        EXPECT_EQ(std::count_if(os.log.begin(), os.log.end(),
                                [](const std::string& l) { return l.rfind("discard", 0) == 0; }),
                  0);
      },
      "a share that holds open files");
  if (!cannot.empty()) {
    GTEST_SKIP() << cannot;
  }
  EXPECT_EQ(get("kollist.dat"), "new");
  EXPECT_EQ(listing("."), names{"kollist.dat"});
#endif
}

TEST_F(replace_disk, ThroughATrustedLinkTheTargetIsReplacedAndItsDirectoryNotSwept) {
  LINUX_ONLY("symbolic links");
  fs::create_directories(at("elsewhere"));
  put(at("elsewhere/list.txt"), "old");
  const std::string someone_elses = at("elsewhere/" + temporary_name("list.txt", 7));
  put(someone_elses, "not ours to judge");
  fs::create_symlink("../elsewhere/list.txt", "kollist.dat");
  open_ok();
  ASSERT_FALSE(replace("new"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status("kollist.dat")));
  EXPECT_EQ(get(at("elsewhere/list.txt")), "new");
  EXPECT_TRUE(fs::exists(someone_elses));

  // A trusted dangling link makes its target.
  fs::remove(at("elsewhere/list.txt"));
  open_ok();
  ASSERT_FALSE(replace("made"));
  EXPECT_EQ(get(at("elsewhere/list.txt")), "made");
}

}  // namespace
}  // namespace lister_test
