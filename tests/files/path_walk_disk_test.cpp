// SPDX-License-Identifier: MIT
// The way to the mailbox and above the working directory, on a real disk:
// who owns each directory on it, who may write there, whose links count.
#include <gtest/gtest.h>

#include "disk_mailbox.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace lister_test {
namespace {

constexpr const char* stranger = "4242";

struct way_case {
  const char* name;
  std::function<void(disk_mailbox&)> make;
  std::string error;  // the start of the message; "" when the mailbox opens
};

using path_walk_disk = disk_mailbox;

// The scratch directory that holds "box" and "work", by its own name.
std::string top(const disk_mailbox& t) {
  return fs::path(t.at("")).parent_path().filename().string();
}

TEST_F(path_walk_disk, EveryDirectoryOnTheWayIsJudgedAndOnlyOwnLinksAreFollowed) {
  LINUX_ONLY("owners and mode bits of Unix");
#ifndef _WIN32
  const way_case cases[] = {
      {"a plain way", [](disk_mailbox&) {}, ""},
      {"a directory above owned by another user",
       [](disk_mailbox& t) { t.os.owner_of[top(t)] = stranger; },
       "a directory on the way is owned by uid 4242, neither root, the running user nor the "
       "mailbox's owner"},
      {"a directory above that anyone may write",
       [](disk_mailbox& t) { ASSERT_EQ(::chmod(t.at("").c_str(), 0777), 0); },
       "a directory on the way may be written by anyone (mode 0777) and is not sticky; mend it "
       "with chmod o-w or chmod +t"},
      {"a directory above that a group may write",
       [](disk_mailbox& t) { ASSERT_EQ(::chmod(t.at("").c_str(), 0775), 0); },
       "a directory on the way may be written by its group (mode 0775) and is not sticky; mend it "
       "with chmod g-w or chmod +t"},
      {"a directory above owned by the mailbox's owner",
       [](disk_mailbox& t) {
         t.os.owner_of[top(t)] = "5000";
         t.os.owner_of["box"] = "5000";
       },
       ""},
      {"a sticky one, as /tmp is",
       [](disk_mailbox& t) { ASSERT_EQ(::chmod(t.at("").c_str(), 01777), 0); }, ""},
  };
  for (const way_case& c : cases) {
    TearDown();
    SetUp();
    c.make(*this);
    const status err = open();
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err->message;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_NE(err->message.find(c.error), std::string::npos) << c.name << ": " << err->message;
    }
    os.owner_of.clear();
    ASSERT_EQ(::chmod(at("").c_str(), 0700), 0);
  }
#endif
}

TEST_F(path_walk_disk, ALinkOnTheWayCountsOnlyWhenRootOrTheRunningUserMadeIt) {
  LINUX_ONLY("symbolic links");
  fs::create_directories(at("links"));
  fs::create_symlink(at("box"), at("links/mine"));
  fs::create_symlink(at("box"), at("links/theirs"));
  os.owner_of["theirs"] = stranger;
  box = mailbox{};
  EXPECT_FALSE(open_mailbox(os, at("links/mine") + "/", box));
  box = mailbox{};
  const status err = open_mailbox(os, at("links/theirs") + "/", box);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, quote_name(at("links/theirs")) + ": symbolic link owned by another user");
}

// The directory that holds a link is on the way, wherever the link
// leads: else whoever may rename in it chooses the mailbox.
TEST_F(path_walk_disk, TheDirectoryHoldingALinkIsJudgedWhateverItsTarget) {
  LINUX_ONLY("owners and mode bits of Unix");
#ifndef _WIN32
  struct link_case {
    const char* name;
    mode_t mode;  // of the directory that holds the link
    bool absolute;
    bool opens;
  };
  const link_case cases[] = {
      {"absolute, in a directory only its owner writes", 0755, true, true},
      {"relative, in a directory only its owner writes", 0755, false, true},
      {"absolute, in a directory anyone may write", 0777, true, false},
      {"relative, in a directory anyone may write", 0777, false, false},
      {"absolute, in a sticky one", 01777, true, true},
  };
  for (const link_case& c : cases) {
    fs::remove_all(at("links"));
    fs::create_directories(at("links"));
    fs::create_symlink(c.absolute ? at("box") : "../box", at("links/mine"));
    ASSERT_EQ(::chmod(at("links").c_str(), c.mode), 0);
    box = mailbox{};
    const status err = open_mailbox(os, at("links/mine") + "/", box);
    box = mailbox{};
    if (c.opens) {
      EXPECT_FALSE(err) << c.name << ": " << err->message;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err->message, quote_name(at("links")) +
                                  ": a directory on the way may be written by anyone (mode "
                                  "0777) and is not sticky; mend it with chmod o-w or chmod +t")
          << c.name;
    }
  }
#endif
}

struct led_case {
  const char* name;
  std::function<void(disk_mailbox&)> make;  // a trusted link in the mailbox, and where it leads
  std::string error;                        // the message; "" when the beacon text reads
};

// Where a trusted link leads, whoever may rename in a directory on the
// way chooses what the run reads and writes: it is judged as the way to
// the mailbox is, past the directory that holds the link.
TEST_F(path_walk_disk, TheWayATrustedLinkLeadsIsJudgedLikeTheWayToTheMailbox) {
  LINUX_ONLY("owners and mode bits of Unix");
#ifndef _WIN32
  // The beacon text in `dir` (under the scratch root), `mode` its mode.
  const auto shared = [](disk_mailbox& t, const std::string& dir, mode_t mode) {
    fs::create_directories(t.at(dir));
    disk_mailbox::put(t.at(dir + "/beacon.txt"), "Momenteel\r\n");
    ASSERT_EQ(::chmod(t.at(dir).c_str(), mode), 0);
  };
  const auto beacon_to = [](disk_mailbox& t, const std::string& target) {
    fs::create_symlink(target, t.at("box/SYSTEM/beacon.txt"));
  };
  const std::string anyone =
      ": a directory on the way may be written by anyone (mode 0777) and is not sticky; mend it "
      "with chmod o-w or chmod +t";
  const std::string strangers =
      ": a directory on the way is owned by uid 4242, neither root, the running user nor the "
      "mailbox's owner";
  const led_case cases[] = {
      {"through a directory only its owner writes",
       [&](disk_mailbox& t) {
         shared(t, "pub", 0755);
         beacon_to(t, t.at("pub/beacon.txt"));
       },
       ""},
      {"through a directory anyone may write",
       [&](disk_mailbox& t) {
         shared(t, "pub", 0777);
         beacon_to(t, t.at("pub/beacon.txt"));
       },
       quote_name(at("pub")) + anyone},
      {"relative, through a directory its group may write",
       [&](disk_mailbox& t) {
         shared(t, "pub", 0775);
         beacon_to(t, "../../pub/beacon.txt");
       },
       quote_name("../../pub") +
           ": a directory on the way may be written by its group (mode 0775) and is not sticky; "
           "mend it with chmod g-w or chmod +t"},
      {"through a directory of a stranger's",
       [&](disk_mailbox& t) {
         shared(t, "pub", 0755);
         t.os.owner_of["pub"] = stranger;
         beacon_to(t, t.at("pub/beacon.txt"));
       },
       quote_name(at("pub")) + strangers},
      {"below a directory anyone may write, not the one holding the file",
       [&](disk_mailbox& t) {
         shared(t, "pub/deeper", 0755);
         ASSERT_EQ(::chmod(t.at("pub").c_str(), 0777), 0);
         beacon_to(t, t.at("pub/deeper/beacon.txt"));
       },
       quote_name(at("pub")) + anyone},
      {"through a sticky directory, as /tmp is",
       [&](disk_mailbox& t) {
         shared(t, "pub", 01777);
         beacon_to(t, t.at("pub/beacon.txt"));
       },
       ""},
      {"the system directory itself, a link into a stranger's directory",
       [&](disk_mailbox& t) {
         shared(t, "pub/system", 0755);
         t.os.owner_of["pub"] = stranger;
         fs::remove_all(t.at("box/SYSTEM"));
         fs::create_symlink(t.at("pub/system"), t.at("box/system"));
       },
       quote_name(at("pub")) + strangers},
  };
  for (const led_case& c : cases) {
    box = mailbox{};
    fs::remove(at("box/system"));
    fs::remove_all(at("box/SYSTEM"));
    fs::remove_all(at("pub"));
    fs::create_directories(at("box/SYSTEM"));
    os.owner_of.clear();
    c.make(*this);
    std::string got;
    if (const status err = open()) {
      got = err->message;
    } else {
      result<found_file> f = find_file(box, beacon_file);
      got = f.ok() ? "" : f.error->message;
    }
    EXPECT_EQ(got, c.error) << c.name;
  }
#endif
}

TEST_F(path_walk_disk, TheDirectoriesAboveTheWorkingDirectoryAreJudgedToo) {
  LINUX_ONLY("owners and mode bits of Unix");
#ifndef _WIN32
  fs::create_directories(at("work/deeper"));
  ASSERT_EQ(::chmod(at("work").c_str(), 0777), 0);  // above the directory the run is in
  fs::current_path(at("work/deeper"));
  const status err = open();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, quote_name(at("work")) +
                              ": a directory on the way may be written by anyone (mode 0777) "
                              "and is not sticky; mend it with chmod o-w or chmod +t");
  // Every directory above, not only the parent.
  fs::create_directories(at("work/deeper/deepest"));
  fs::current_path(at("work/deeper/deepest"));
  const status far = open();
  ASSERT_TRUE(far);
  EXPECT_EQ(far->message, err->message);
  // The working directory itself is shared like the mailbox: no matter.
  fs::current_path(at("work"));
  EXPECT_FALSE(open());
#endif
}

}  // namespace
}  // namespace lister_test
