// SPDX-License-Identifier: MIT
// Attacks on what lies around the mailbox's entries, against the real
// program run by root: hard links to files the attacker may not read, and
// the groups a root run takes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/mailbox.h"
#include "e2e/reference_model.h"
#include "header_records.h"

namespace lister_test {
namespace {

struct hard_link_case {
  const char* name;
  const char* at;  // where the link is planted, under the mailbox's root
  std::vector<std::string> args;
};

// Where the kernel does not protect hard links, any user may link root's
// file in: an input with two names is refused, never taken for missing.
// Where it does, only root could have, and root's file is read as root's.
// An output with two names is replaced by a file of the run's own either
// way. Root makes the link, and the machine's setting stays as it is: the
// expectations follow it, and the disk tests cover the other one.
TEST(HardLinks, ALinkToARootOnlyFileIsNeverWrittenThroughNorReadUnlessProtected) {
  NEEDS_ROOT();
  const hard_link_case cases[] = {
      {"the header", "box/system/kolmard.dms", {}},
      {"the beacon text", "box/system/beacon.txt", {"/B"}},
      {"the list", "work/kollist.dat", {}},
  };
  for (const hard_link_case& c : cases) {
    for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
      mailbox box;
      share(box, mode);
      if (std::string(c.at) != "box/system/kolmard.dms") {
        write_file(box.home() + "/system/kolmard.dms", worked_example_header());
      }
      const std::string secret = box.root() + "/secret";
      write_file(secret, "Momenteel: root only\r\nroot:$6$hash:19000:0:99999:7:::\r\n");
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      const std::string planted = box.root() + "/" + c.at;
      ASSERT_EQ(::link(secret.c_str(), planted.c_str()), 0) << c.name;
      const std::string secret_before = snapshot(secret);
      const run_output run = box.run({c.args});
      const std::string what = std::string(c.name) + (mode == 01777 ? ", sticky" : "");
      if (hard_links_protected() && std::string(c.at) != "work/kollist.dat") {
        EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
      } else if (std::string(c.at) == "work/kollist.dat") {
        EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
        struct stat list {};
        ASSERT_EQ(::lstat(planted.c_str(), &list), 0) << what;
        EXPECT_EQ(list.st_nlink, 1U) << what;
      } else {
        EXPECT_EQ(run.exit_status, 1) << what;
        EXPECT_NE(run.err.find(": refused: it has 2 hard links, and this system lets any user "
                               "link another's file in (owned by uid 0 (root)); put a copy with "
                               "one name in its place\n"),
                  std::string::npos)
            << what << ": " << run.err;
        EXPECT_EQ(snapshot(secret), secret_before) << what;
      }
      // The secret keeps its bytes; only its second name may be gone.
      EXPECT_EQ(read_file(secret), "Momenteel: root only\r\nroot:$6$hash:19000:0:99999:7:::\r\n")
          << what;
      if (hard_links_protected()) {
        continue;  // root's file was read as root's
      }
      for (const std::string& dir : {box.work(), box.home() + "/system"}) {
        for (const std::string& name : list_dir(dir)) {
          std::string path = dir;
          path += '/';
          path += name;
          if (path != planted && path != secret) {
            EXPECT_EQ(read_file(path).value_or("").find("root"), std::string::npos)
                << what << ": " << path;
          }
        }
      }
    }
  }
}

TEST(RootRun, TakesTheOwnersOwnGroupsNeverTheDirectorysNorRoots) {
  NEEDS_ROOT();
  constexpr unsigned other_group = 7000;  // the directory's group, not one of the host's
  // The host's list, readable by the host's own group alone.
  {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    const std::string list = box.work() + "/kollist.dat";
    write_file(list, "old\r\n");
    for (const std::string& dir : {box.home(), box.home() + "/system", box.work()}) {
      give(dir, host_user, other_group);
    }
    give(list, host_user, sysops_group);
    ASSERT_EQ(::chmod(list.c_str(), 0640), 0);
    const run_output run = box.run();
    ASSERT_EQ(run.exit_status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, host_user);
    EXPECT_EQ(st.st_gid, sysops_group);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    EXPECT_NE(read_file(list), "old\r\n");
  }
  // A stranger's mailbox left with root's group: the run never reads what
  // only that group may.
  {
    mailbox box;
    const std::string secret = box.root() + "/root-group-only";
    raw_record r;
    r.to_name = "SECRET";
    write_file(secret, r.bytes());
    give(secret, 0, 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
    for (const std::string& dir : {box.home(), box.home() + "/system", box.work()}) {
      give(dir, other_user, 0);
    }
    const std::string header = box.home() + "/system/kolmard.dms";
    ASSERT_TRUE(
        as_user(other_user, [&] { return ::symlink(secret.c_str(), header.c_str()) == 0; }));
    const run_output run = box.run();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find(": Permission denied (mode 0640, owned by uid 0 (root); acting as uid "
                           "4242 (lister-test-other), the mailbox's owner); give it to uid 4242 "
                           "(lister-test-other) with chown"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(box.work() + "/kollist.dat").value_or("").find("SECRET"),
              std::string::npos);
  }
}

TEST(RootRun, AnOwnerWithNoAccountIsNotActedAs) {
  NEEDS_ROOT();
  constexpr unsigned unknown = 4299;
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  for (const std::string& dir : {box.home(), box.home() + "/system", box.work()}) {
    give(dir, unknown, unknown);
  }
  const run_output run = box.run();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + box.home() +
                         "/: uid 4299, the mailbox's owner, has no account entry for a root run "
                         "to act as\n");
  EXPECT_EQ(list_dir(box.work()), std::vector<std::string>{});
}

// The capabilities the packaged service keeps, as its unit names them.
std::vector<int> unit_capabilities() {
  const std::string unit =
      read_file(std::string(LISTER_SOURCE_DIR) + "/contrib/lister@.service").value_or("");
  const std::string key = "\nCapabilityBoundingSet=";
  const std::size_t at = unit.find(key);
  const std::size_t from = at == std::string::npos ? unit.size() : at + key.size();
  std::istringstream names(unit.substr(from, unit.find('\n', from) - from));
  const std::pair<const char*, int> known[] = {{"CAP_DAC_READ_SEARCH", CAP_DAC_READ_SEARCH},
                                               {"CAP_SETGID", CAP_SETGID},
                                               {"CAP_SETUID", CAP_SETUID},
                                               {"CAP_CHOWN", CAP_CHOWN},
                                               {"CAP_FOWNER", CAP_FOWNER}};
  std::vector<int> out;
  for (std::string name; names >> name;) {
    const auto* const found = std::find_if(std::begin(known), std::end(known),
                                           [&](const auto& k) { return name == k.first; });
    EXPECT_NE(found, std::end(known)) << "a capability the test does not know: " << name;
    if (found != std::end(known)) {
      out.push_back(found->second);
    }
  }
  return out;
}

// The packaged service starts as root with the capabilities of its unit
// alone, and serves a mailbox of any owner, one shut to others included,
// as that owner: what it writes is the owner's, and a file only the owner
// may read is read.
TEST(RootRun, WithTheServicesCapabilitiesServesAMailboxOfAnyOwnerAsTheOwner) {
  NEEDS_ROOT();
  const std::vector<int> capabilities = unit_capabilities();
  ASSERT_FALSE(capabilities.empty()) << "the unit keeps no capability to become the owner";
  for (const mode_t mode : {mode_t{0755}, mode_t{0700}}) {
    mailbox box;
    const std::string header = box.home() + "/system/kolmard.dms";
    write_file(header, worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    for (const std::string& path :
         {box.home(), box.home() + "/system", header, box.home() + "/system/beacon.txt"}) {
      give(path, host_user, sysops_group);
    }
    ASSERT_EQ(::chmod(header.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(box.home().c_str(), mode), 0);
    // As the unit runs it: in the mailbox, named by LISTER_MAILBOX.
    run_options options;
    options.args = {"/B"};
    options.cwd = box.home();
    options.executable = program_under_test();
    options.env = {{"LISTER_MAILBOX", box.home()}};
    options.capabilities = capabilities;
    const run_output run = box.run(options);
    const std::string what = "mode " + std::to_string(mode);
    EXPECT_EQ(run.exit_status, 0) << what << ": " << run.err;
    for (const char* name : {"kollist.dat", "aantal.lst", "system/beacon.txt"}) {
      struct stat st {};
      ASSERT_EQ(::lstat((box.home() + "/" + name).c_str(), &st), 0) << what << ": " << name;
      EXPECT_EQ(st.st_uid, host_user) << what << ": " << name;
    }
    EXPECT_EQ(read_file(box.home() + "/aantal.lst"), "2") << what;
  }
}

// Root's group is root's: an owner whose own group it is is not acted
// as, and an owner listed among its members does not get it.
TEST(RootRun, RootsGroupNeverReachesAnOwnerThatIsNotRoot) {
  NEEDS_ROOT();
  {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    give(box.home(), 5001, 0);  // lister-test-wheel, whose own group is root's
    const run_output run = box.run();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "lister: " + box.home() +
                           "/: uid 5001, the mailbox's owner, has root's group as its own\n");
    EXPECT_EQ(list_dir(box.work()), std::vector<std::string>{});
  }
  // The host is a member of root's group in the account files; a header
  // only that group may read stays unread.
  mailbox box;
  const std::string header = box.home() + "/system/kolmard.dms";
  write_file(header, worked_example_header());
  ASSERT_EQ(::chmod(header.c_str(), 0040), 0);
  for (const std::string& dir : {box.home(), box.home() + "/system", box.work()}) {
    give(dir, host_user, sysops_group);
  }
  const run_output run = box.run();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + header +
                         ": Permission denied (mode 0040, owned by uid 0 (root); acting as uid "
                         "5000 (lister-test-host), the mailbox's owner); give it to uid 5000 "
                         "(lister-test-host) with chown\n");
}

// DOSBox makes its directories 0700. Shared with the sysops' group on the
// top directory alone, SYSTEM stays shut, and the message blames it, in
// its spelling on disk; shared with the group all the way down, as the
// README says, the sysop's run works.
TEST(SysopRun, TheGroupsRecipeCoversTheDirectoriesDosMakes) {
  NEEDS_ROOT();
  mailbox box;
  ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
  const std::string system = box.home() + "/SYSTEM";
  ASSERT_EQ(::rename((box.home() + "/system").c_str(), system.c_str()), 0);
  write_file(system + "/KOLMARD.DMS", worked_example_header());
  ASSERT_EQ(::chmod(system.c_str(), 0700), 0);
  for (const std::string& path : {box.home(), system, system + "/KOLMARD.DMS", box.work()}) {
    give(path, host_user, sysops_group);
  }
  ASSERT_EQ(::chmod(box.home().c_str(), 03775), 0);
  ASSERT_EQ(::chmod(box.work().c_str(), 03775), 0);
  run_options options;
  options.user = other_user;
  options.groups = {sysops_group};
  const run_output shut = box.run(options);
  EXPECT_EQ(shut.exit_status, 1);
  EXPECT_EQ(shut.err, "lister: " + system +
                          ": Permission denied (mode 0700, owned by uid 5000 (lister-test-host); "
                          "acting as uid 4242 (lister-test-other)); run as uid 5000 "
                          "(lister-test-host): sudo -u lister-test-host lister /B, or systemctl "
                          "start lister@box\n");
  // chmod -R g+rwX, and the set-group-ID bit on every directory.
  ASSERT_EQ(::chmod(system.c_str(), 02770), 0);
  ASSERT_EQ(::chmod((system + "/KOLMARD.DMS").c_str(), 0660), 0);
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2");
}

// The README's recipe, the host's run first: a sysop's run then fails at
// once, in one line naming the host's list and whom to run as, and writes
// nothing; --check as that sysop says the same line beforehand.
TEST(SysopRun, AfterTheHostsRunInTheRecipeTheSysopIsToldWhomToRunAs) {
  NEEDS_ROOT();
  const std::string program = program_under_test();
  if (!as_user(other_user, [&] { return ::access(program.c_str(), X_OK) == 0; })) {
    GTEST_SKIP() << "the other user cannot reach " << program;
  }
  mailbox box;
  ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
  const std::string header = box.home() + "/system/kolmard.dms";
  write_file(header, worked_example_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  // chgrp -R sysops, chmod -R g+rwX, and g+s and +t on every directory.
  for (const std::string& dir : {box.home(), box.home() + "/system"}) {
    give(dir, host_user, sysops_group);
    ASSERT_EQ(::chmod(dir.c_str(), 03775), 0);
  }
  for (const std::string& file : {header, box.home() + "/system/beacon.txt"}) {
    give(file, host_user, sysops_group);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  }
  run_options options;
  options.cwd = box.home();
  options.env = {{"LISTER_MAILBOX", box.home()}};
  options.args = {"/B"};
  options.user = host_user;
  options.groups = {sysops_group};
  const run_output host_run = box.run(options);
  ASSERT_EQ(host_run.exit_status, 0) << host_run.err;
  const std::string said =
      box.home() +
      "/kollist.dat: another user's entry, owned by uid 5000 (lister-test-host), in a sticky "
      "directory: only its owner, the directory's or root may replace it; run as uid 5000 "
      "(lister-test-host): sudo -u lister-test-host lister /B, or systemctl start lister@box";
  const std::string before = tree(box.home());
  options.user = other_user;
  options.args = {"--check", "/B"};
  const run_output check = box.run(options);
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_NE(check.out.find("\n" + said + "\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\ncheck: a run would fail\n"), std::string::npos) << check.out;
  options.args = {"/B"};
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + said + "\n");
  EXPECT_EQ(tree(box.home()), before);
}

struct turn_case {
  const char* who = "";
  std::optional<unsigned> user;  // none: root
  bool as_service = false;       // with the unit's capabilities and UMask=0002
  mode_t umask = 0;
};

// The README's recipe run by each scheduler in turn, in the mailbox as the
// unit runs it: the packaged service, root's cron, the host's cron. Each
// acts as the mailbox's owner, so whoever ran before, every output stays
// the owner's, in the group, and keeps the group's write bit the service
// gave it; the header changes between the runs, so each one rewrites.
TEST(SysopRun, TheServiceRootsCronAndTheHostsCronTakeTurnsInTheRecipe) {
  NEEDS_ROOT();
  const std::vector<int> capabilities = unit_capabilities();
  mailbox box;
  ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
  const std::string header = box.home() + "/system/kolmard.dms";
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  for (const std::string& dir : {box.home(), box.home() + "/system"}) {
    give(dir, host_user, sysops_group);
    ASSERT_EQ(::chmod(dir.c_str(), 03775), 0);
  }
  const turn_case turns[] = {{"the service", std::nullopt, true, 0002},
                             {"root's cron", std::nullopt, false, 0022},
                             {"the host's cron", host_user, false, 0022},
                             {"the service again", std::nullopt, true, 0002}};
  std::size_t records = 5;
  for (const turn_case& t : turns) {
    const std::string head = numbered_records(++records);
    write_file(header, head);
    give(header, host_user, sysops_group);
    ASSERT_EQ(::chmod(header.c_str(), 0664), 0);
    run_options options;
    options.args = {"/B"};
    options.cwd = box.home();
    options.executable = program_under_test();
    options.env = {{"LISTER_MAILBOX", box.home()}};
    options.umask = t.umask;
    options.user = t.user;
    if (t.user) {
      options.groups = {sysops_group};
    }
    if (t.as_service) {
      options.capabilities = capabilities;
    }
    const run_output run = box.run(options);
    ASSERT_EQ(run.exit_status, 0) << t.who << ": " << run.err;
    EXPECT_EQ(read_file(box.home() + "/kollist.dat"), model_list(head).kollist) << t.who;
    for (const char* name : {"kollist.dat", "aantal.lst", "system/beacon.txt"}) {
      struct stat st {};
      ASSERT_EQ(::lstat((box.home() + "/" + name).c_str(), &st), 0) << t.who << ": " << name;
      EXPECT_EQ(st.st_uid, host_user) << t.who << ": " << name;
      EXPECT_EQ(st.st_gid, sysops_group) << t.who << ": " << name;
      // The beacon text is the host's own, 0644 as the test made it; the
      // lists are the service's first, with UMask=0002.
      const bool beacon = std::string(name) == "system/beacon.txt";
      EXPECT_EQ(st.st_mode & 07777U, beacon ? 0644U : 0664U) << t.who << ": " << name;
    }
  }
}

TEST(SysopRun, NeverFollowsTheOwnersLinkIntoTheSysopsOwnFiles) {
  NEEDS_ROOT();
  const std::string program = program_under_test();
  if (!as_user(other_user, [&] { return ::access(program.c_str(), X_OK) == 0; })) {
    GTEST_SKIP() << "the other user cannot reach " << program;
  }
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
  for (const std::string& dir : {box.home(), box.home() + "/system", box.work()}) {
    give(dir, host_user, sysops_group);
    ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
  }
  // The sysop's login file, and the host's link to it where the list goes.
  const std::string profile = box.root() + "/profile";
  write_file(profile, "echo hello\n");
  give(profile, other_user, other_user);
  const std::string list = box.work() + "/kollist.dat";
  ASSERT_EQ(::symlink(profile.c_str(), list.c_str()), 0);
  give(list, host_user, sysops_group);
  const std::string before = snapshot(profile);
  run_options options;
  options.user = other_user;
  options.groups = {sysops_group};
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + list + ": symbolic link owned by another user\n");
  EXPECT_EQ(snapshot(profile), before);

  // Root, acting as the host, follows the host's link: it is the host's to make.
  const run_output root_run = box.run();
  EXPECT_EQ(root_run.exit_status, 1);  // the host may not write the sysop's file
  EXPECT_EQ(snapshot(profile), before);
}

TEST(Strangers, SeveralVariantsAreRefusedAndAStandInPassesOnNothing) {
  NEEDS_ROOT();
  // Root's mailbox, where only root is trusted: the host's SYSTEM and an
  // attacker's system are both another user's.
  {
    mailbox box;
    share(box, 0777);
    ASSERT_EQ(::rename((box.home() + "/system").c_str(), (box.home() + "/SYSTEM").c_str()), 0);
    write_file(box.home() + "/SYSTEM/KOLMARD.DMS", worked_example_header());
    give(box.home() + "/SYSTEM", host_user, sysops_group);
    ASSERT_TRUE(
        as_user(other_user, [&] { return ::mkdir((box.home() + "/system").c_str(), 0777) == 0; }));
    const run_output run = box.run();
    EXPECT_EQ(run.exit_status, 1);
    // A directory of another user's never serves as the system directory.
    EXPECT_EQ(run.err, "lister: " + box.home() +
                           "/system: refused: a directory of uid 4242 (lister-test-other), "
                           "neither root, the running user nor the mailbox's owner; remove it, or "
                           "give it to the mailbox's owner\n");
    EXPECT_EQ(list_dir(box.work()), std::vector<std::string>{});
    const run_output check = box.run({"--check"});
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_NE(check.out.find("remove it, or give it to the mailbox's owner"), std::string::npos)
        << check.out;
  }
  // No beacon text of the host's: a stranger's stands in, and the new one
  // is root's with the mode a new file gets, not the stranger's 0666.
  {
    mailbox box;
    share(box, 0777);
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    const std::string planted = box.home() + "/system/Beacon.txt";
    ASSERT_TRUE(as_user(other_user, [&] {
      write_file(planted, "Momenteel\r\n");
      return ::chmod(planted.c_str(), 0666) == 0;
    }));
    const run_output check = box.run({"--check", "/B"});
    EXPECT_NE(check.out.find("\n  owned by uid 4242 (lister-test-other): another user's, standing "
                             "in for the host's\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("/system: the system directory, owned by uid 0 (root)\n"),
              std::string::npos)
        << check.out;
    const run_output run = box.run({"/B"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat(planted.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(st.st_uid, 0U);
    EXPECT_EQ(st.st_gid, 0U);
  }
}

// A process of the other user that holds something (`take` returns true
// once it does) until the scope ends; `held` says whether it came to hold it.
class other_users_hold {
 public:
  explicit other_users_hold(const std::function<bool()>& take) {
    int ready[2];
    if (::pipe(ready) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // A lease's break notice must not end the holder.
      if (::signal(SIGIO, SIG_IGN) == SIG_ERR || !become(other_user) || !take() ||
          ::write(ready[1], "y", 1) != 1) {
        ::_exit(2);
      }
      for (;;) {
        ::pause();
      }
    }
    ::close(ready[1]);
    // It says it holds it, or ends; a minute at most.
    pollfd wait{ready[0], POLLIN, 0};
    char said = 0;
    held_ = pid_ > 0 && ::poll(&wait, 1, 60000) == 1 && ::read(ready[0], &said, 1) == 1;
    ::close(ready[0]);
  }
  other_users_hold(const other_users_hold&) = delete;
  other_users_hold& operator=(const other_users_hold&) = delete;
  other_users_hold(other_users_hold&&) = delete;
  other_users_hold& operator=(other_users_hold&&) = delete;
  ~other_users_hold() {
    if (pid_ > 0) {
      int status = 0;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  [[nodiscard]] bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(Strangers, ALeaseOnAPlantedEntryNeverStopsTheJob) {
  NEEDS_ROOT();
  mailbox box;
  share(box, 0777);
  ASSERT_EQ(::rename((box.home() + "/system").c_str(), (box.home() + "/SYSTEM").c_str()), 0);
  write_file(box.home() + "/SYSTEM/KOLMARD.DMS", worked_example_header());
  // Another user's plain file at the exact name "system", held under a
  // write lease: opening it for reading would fail at once.
  const std::string planted = box.home() + "/system";
  const other_users_hold lease([&] {
    const int fd = ::open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    return fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  });
  if (!lease.held()) {
    GTEST_SKIP() << "no lease could be taken here";
  }
  const run_output run = box.run();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2");
}

TEST(Strangers, AReadersLockNeverDelaysTheJob) {
  NEEDS_ROOT();
  mailbox box;
  share(box, 0755);  // the other user may only read
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  const std::string work = box.work();
  const other_users_hold lock([&] {
    const int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
  ASSERT_TRUE(lock.held());
  // A run that waited for it would take a minute, and then fail.
  run_options options;
  options.deadline_seconds = 50;
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2");
  options.args = {"--check"};
  const run_output check = box.run(options);
  EXPECT_EQ(check.exit_status, 0) << check.out;
}

TEST(TheWay, AnotherUsersLinkToTheMailboxIsRefusedAndNothingIsWrittenBehindIt) {
  NEEDS_ROOT();
  mailbox box;
  ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
  // A directory only root may write, laid out like a mailbox.
  const std::string victim = box.root() + "/victim";
  make_dir(victim);
  make_dir(victim + "/system");
  write_file(victim + "/system/kolmard.dms", worked_example_header());
  const std::string victim_before = tree(victim);
  // The attacker's home, and a link in it to the victim.
  const std::string attacker = box.root() + "/attacker";
  make_dir(attacker);
  give(attacker, other_user, other_user);
  ASSERT_TRUE(as_user(
      other_user, [&] { return ::symlink(victim.c_str(), (attacker + "/pi8ams").c_str()) == 0; }));
  run_options options;
  options.executable = program_under_test();
  options.env = {{"LISTER_MAILBOX", attacker + "/pi8ams"}};
  options.cwd = attacker + "/pi8ams";
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + attacker +
                         "/pi8ams: symbolic link owned by another user (named by "
                         "LISTER_MAILBOX)\n");
  EXPECT_EQ(tree(victim), victim_before);

  // Root's own link on the way is followed.
  ASSERT_EQ(::symlink(box.home().c_str(), (box.root() + "/by-root").c_str()), 0);
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  run_options own;
  own.executable = program_under_test();
  own.env = {{"LISTER_MAILBOX", box.root() + "/by-root"}};
  const run_output fine = box.run(own);
  EXPECT_EQ(fine.exit_status, 0) << fine.err;
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2");
}

TEST(TheWay, ADirectoryAboveTheMailboxThatOthersMayWriteIsNamed) {
  NEEDS_ROOT();
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  ASSERT_EQ(::chmod(box.root().c_str(), 0777), 0);
  const run_output check = box.run({"--check"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_NE(check.out.find(box.root() +
                           ": a directory on the way may be written by anyone (mode 0777) and "
                           "is not sticky; mend it with chmod o-w or chmod +t"),
            std::string::npos)
      << check.out;
  const run_output run = box.run();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(list_dir(box.work()), std::vector<std::string>{});
  ASSERT_EQ(::chmod(box.root().c_str(), 01777), 0);  // sticky, as /tmp is
  EXPECT_EQ(box.run().exit_status, 0);
}

}  // namespace
}  // namespace lister_test
