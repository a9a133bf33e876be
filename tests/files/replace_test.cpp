// SPDX-License-Identifier: MIT
#include "files/replace.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"

namespace lister {
namespace {

using names = std::vector<std::string>;

// Runs replace_file against a fake_platform and then asks that fake what is left: bytes, mode,
// owner, inode, directory entries, open handles, held signals and the log of calls. A test plants
// files, links or failures first, opens a file_session on the fake, makes the call and inspects
// the result. The status is empty on success, so ASSERT_FALSE means the replacement worked. The
// tables build a new fake for each row, so no row sees another's files or log.
const mailbox_file list = in_current_dir("kollist.dat");

// Searching backwards from position 0 can match only at the start of an entry, so one that merely
// contains the word further on is not counted.
int renames(const fake_platform& os) {
  return static_cast<int>(std::count_if(os.log.begin(), os.log.end(), [](const std::string& e) {
    return e.rfind("rename ", 0) == 0;
  }));
}

TEST(ReplaceFile, PutsTheNewFileInPlaceWithTheOldModeAndOwner) {
  fake_platform os;
  os.uid = 0;  // root may give the file back to its owner
  os.put_file("kollist.dat", "old", 1234, 0640);
  file_session files(os);
  ASSERT_FALSE(replace_file(files, list, "new"));
  EXPECT_EQ(os.file("kollist.dat"), "new");
  EXPECT_EQ(os.info("kollist.dat").mode, 0640U);
  EXPECT_EQ(os.info("kollist.dat").owner, 1234U);
  EXPECT_EQ(os.names_in("/work"), names{"kollist.dat"});
  EXPECT_EQ(os.open_handles(), 0U);
  EXPECT_EQ(os.signals_held, 0);
}

TEST(ReplaceFile, ANewFileGetsTheModeOfNewFiles) {
  fake_platform os;
  file_session files(os);
  ASSERT_FALSE(replace_file(files, list, "new"));
  EXPECT_EQ(os.info("kollist.dat").mode, 0644U);
  EXPECT_EQ(os.info("kollist.dat").owner, os.uid);
}

TEST(ReplaceFile, AnUnchangedFileIsLeftAsItIs) {
  fake_platform os;
  os.put_file("kollist.dat", "same");
  // A rename puts another file, with another inode, under the name, so an equal number afterwards
  // shows that the file itself was kept.
  const std::uint64_t inode = os.info("kollist.dat").inode;
  file_session files(os);
  ASSERT_FALSE(replace_file(files, list, "same"));
  EXPECT_EQ(os.info("kollist.dat").inode, inode);
  EXPECT_EQ(renames(os), 0);
  EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "touch /work/kollist.dat"), 1);

  // What the run has just read is not read again to tell.
  file_bytes before;
  before.info = os.info("kollist.dat");
  before.length = 4;
  before.bytes = "same";
  os.log.clear();
  ASSERT_FALSE(replace_file(files, list, "same", &before));
  EXPECT_EQ(os.log, names{"touch /work/kollist.dat"});  // dated now, not read, not renamed
}

TEST(ReplaceFile, AnUnchangedFileThatCannotBeDatedIsWrittenAfterAll) {
  fake_platform os;
  os.put_file("kollist.dat", "same");
  const std::uint64_t inode = os.info("kollist.dat").inode;
  os.fail("touch", "kollist.dat", "Operation not permitted", sys_error::not_permitted);
  file_session files(os);
  ASSERT_FALSE(replace_file(files, list, "same"));
  EXPECT_EQ(os.file("kollist.dat"), "same");
  // The bytes are equal either way, so only the new inode and the one rename show that the
  // fallback really wrote the file.
  EXPECT_NE(os.info("kollist.dat").inode, inode);
  EXPECT_EQ(renames(os), 1);
}

// An empty changed field selects the refusal checks, and only those compare message. Owner 77
// shows the rule: its link is followed when 77 also owns /work, and refused when /work belongs to
// 1000.
struct link_case {
  const char* name;
  std::string link_target;
  std::uint32_t link_owner;
  std::uint32_t dir_owner;  // of /work
  std::string changed;      // the file that gets the new bytes, or "" when refused
  std::string message;
};

TEST(ReplaceFile, FollowsOnlyTrustedLinks) {
  const link_case cases[] = {
      {"own link, relative", "../shared/list", 1000, 1000, "/shared/list", ""},
      {"own link, absolute", "/shared/list", 1000, 1000, "/shared/list", ""},
      {"the directory owner's link", "/shared/list", 77, 77, "/shared/list", ""},
      {"another user's link", "/shared/list", 77, 1000, "",
       "kollist.dat: symbolic link owned by another user"},
      {"own dangling link creates its target", "/shared/new", 1000, 1000, "/shared/new", ""},
      {"another user's dangling link", "/shared/new", 77, 1000, "",
       "kollist.dat: symbolic link owned by another user"},
      {"a link to a device", "/shared/device", 1000, 1000, "", "kollist.dat: Not a regular file"},
      {"a link to a directory", "/shared", 1000, 1000, "", "kollist.dat: Is a directory"},
      {"a link loop", "kollist.dat", 1000, 1000, "",
       "kollist.dat: Too many levels of symbolic links"},
  };
  for (const link_case& c : cases) {
    fake_platform os;
    os.put_dir("/work", c.dir_owner);
    os.put_dir("/shared");
    os.put_file("/shared/list", "old");
    os.put_other("/shared/device");
    os.put_link("kollist.dat", c.link_target, c.link_owner);
    file_session files(os);
    const status err = replace_file(files, list, "new");
    if (c.changed.empty()) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err->message, c.message) << c.name;
      EXPECT_EQ(os.file("/shared/list"), "old") << c.name;
      // For the dangling link, /shared/new would show up here if it had been followed.
      EXPECT_EQ(os.names_in("/shared"), (names{"device", "list"})) << c.name;
    } else {
      // The message is streamed only when the check fails, which is when err holds a value to look
      // into.
      EXPECT_FALSE(err) << c.name << ": " << err->message;
      EXPECT_EQ(os.file(c.changed), "new") << c.name;
      // The link must survive: a rename onto kollist.dat itself would have replaced it by a
      // regular file and left the target old.
      EXPECT_EQ(os.info("kollist.dat").type, file_type::symlink) << c.name;
    }
    EXPECT_EQ(os.names_in("/work"), names{"kollist.dat"}) << c.name;
  }
}

TEST(ReplaceFile, ADirectoryThroughAnotherUsersLinkIsRefused) {
  fake_platform os;
  os.put_dir("/elsewhere", 77);
  os.put_link("/box/system", "/elsewhere", 77);
  file_session files(os);
  // The backslash separates directories as a slash does: system is looked up in /box and is the
  // link refused here, although its owner also owns the directory it leads to.
  const status err = replace_file(files, {"/box/", "system\\beacon.txt"}, "new");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "/box/system: symbolic link owned by another user");
  EXPECT_EQ(os.names_in("/elsewhere"), names{});
}

// One failing primitive and the route on which it fails. With unnamed false the run starts with a
// named temporary, so write, flush and rename are each tried on both routes.
struct step_case {
  const char* op;  // the primitive that fails
  bool unnamed;    // the system makes unnamed files
  bool fails;      // else the run gets round it
};

TEST(ReplaceFile, AFailureAtEachStepLeavesTheOldFileAndNoTemporary) {
  const step_case cases[] = {
      {"create_unnamed", true, false},  // a named temporary instead
      {"write", true, true},
      {"set_mode", true, true},
      {"name_unnamed", true, false},  // no /proc: a named temporary instead
      {"flush", true, true},
      {"rename", true, true},
      {"create_exclusive", false, true},
      {"write", false, true},
      {"flush", false, true},
      {"rename", false, true},
  };
  for (const step_case& c : cases) {
    fake_platform os;
    os.unnamed_files = c.unnamed;
    os.put_file("kollist.dat", "old");
    os.fail(c.op, "/work", "Input/output error");
    file_session files(os);
    const status err = replace_file(files, list, "new");
    EXPECT_EQ(err.has_value(), c.fails) << c.op;
    if (c.fails) {
      // The failure is set on /work, yet the message must name the file asked for and not a
      // temporary.
      EXPECT_EQ(err->message, "kollist.dat: Input/output error") << c.op;
    }
    EXPECT_EQ(os.file("kollist.dat"), c.fails ? "old" : "new") << c.op;
    EXPECT_EQ(os.names_in("/work"), names{"kollist.dat"}) << c.op;
    EXPECT_EQ(os.open_handles(), 0U) << c.op;
    EXPECT_EQ(os.signals_held, 0) << c.op;
  }
}

TEST(ReplaceFile, ANamedTemporaryIsRemovedBySignalsUntilItIsInPlace) {
  fake_platform os;
  // An unnamed file cannot be given a name here, which pushes the run onto a named temporary; the
  // failing rename then leaves that temporary to be removed.
  os.nameable = false;
  os.fail("rename", "/work", "Input/output error");
  file_session files(os);
  ASSERT_TRUE(replace_file(files, list, "new"));
  // The log shows the temporary was named; nothing of it is left.
  EXPECT_NE(std::find(os.log.begin(), os.log.end(), "create /work/.kollist.dat.lister-4242-0"),
            os.log.end());
  EXPECT_EQ(os.signals_held, 0);
  EXPECT_EQ(os.names_in("/work"), names{});
}

struct sweep_case {
  const char* name;
  std::string entry;
  std::uint32_t owner;
  bool held;  // by a live run
  bool removed;
};

TEST(ReplaceFile, SweepsOnlyStaleTemporariesOfItsOwn) {
  // Each later row differs from the first in one respect: held, owned by 77, a tail that is not a
  // number, an extra suffix, no leading dot, or another file's name. One difference is enough to
  // keep the entry.
  const sweep_case cases[] = {
      {"stale, ours", ".kollist.dat.lister-99999-0", 1000, false, true},
      {"a live run's", ".kollist.dat.lister-99999-0", 1000, true, false},
      {"another user's", ".kollist.dat.lister-99999-0", 77, false, false},
      {"a similar name", ".kollist.dat.lister-99999-notes", 1000, false, false},
      {"a similar name", ".kollist.dat.lister-99999-0.bak", 1000, false, false},
      {"a similar name", "kollist.dat.lister-99999-0", 1000, false, false},
      {"another output's", ".aantal.lst.lister-99999-0", 1000, false, false},
  };
  for (const sweep_case& c : cases) {
    fake_platform os;
    os.put_file(c.entry, "left", c.owner);
    if (c.held) {
      os.hold(c.entry);
    }
    file_session files(os);
    ASSERT_FALSE(replace_file(files, list, "new")) << c.name;
    EXPECT_EQ(os.file(c.entry).has_value(), !c.removed) << c.name << ": " << c.entry;
  }
}

TEST(ReplaceFile, SweepsNoDirectoryALinkLeadsTo) {
  fake_platform os;
  os.put_dir("/shared");
  // The name is built on list, the base name of the link's target, so it is the place and not the
  // name that spares it.
  os.put_file("/shared/.list.lister-99999-0", "left");
  os.put_link("kollist.dat", "/shared/list");
  file_session files(os);
  ASSERT_FALSE(replace_file(files, list, "new"));
  EXPECT_EQ(os.file("/shared/.list.lister-99999-0"), "left");
}

}  // namespace
}  // namespace lister
