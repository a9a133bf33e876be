// SPDX-License-Identifier: MIT
// Finding the mailbox's files on a real disk: DOS names, the owners that
// are trusted, and links followed hop by hop from directory handles.
#include <gtest/gtest.h>

#include "disk_mailbox.h"
#include "text/text.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lister_test {
namespace {

constexpr const char* stranger = "4242";  // an owner who is neither root, the run nor the mailbox's

class mailbox_disk : public disk_mailbox {
 protected:
  // The file `file` leads to, as the run finds it, or the message why not.
  std::string found(const mailbox_file& file) {
    result<found_file> f = find_file(box, file);
    if (!f.ok()) {
      return "error: " + f.error->message;
    }
    const std::string what = f.value.who == standing::missing    ? "new "
                             : f.value.who == standing::planted  ? "planted "
                             : f.value.who == standing::stand_in ? "stand-in "
                                                                 : "";
    return what + f.value.at->spelled;
  }
  std::string contents(const mailbox_file& file) {
    result<found_file> f = find_file(box, file);
    if (!f.ok()) {
      return "error: " + f.error->message;
    }
    result<file_bytes> bytes = read_file(box, f.value, 0, 1000);
    return bytes.ok() ? std::string(bytes.value.view()) : "error: " + bytes.error->message;
  }
};

struct variant_case {
  const char* name;
  names on_disk;
  std::string found;
};

TEST_F(mailbox_disk, ADosNameFindsTheExactSpellingThenTheFirstVariantInByteOrder) {
  LINUX_ONLY("letter case variants side by side");
  const variant_case cases[] = {
      {"none: made in lower case", {}, "new kollist.dat"},
      {"exact", {"kollist.dat"}, "kollist.dat"},
      {"exact before capitals", {"KOLLIST.DAT", "kollist.dat"}, "kollist.dat"},
      {"capitals before mixed", {"Kollist.dat", "KOLLIST.DAT"}, "KOLLIST.DAT"},
      {"first in byte order", {"kOLLIST.DAT", "KoLLIST.DAT"}, "KoLLIST.DAT"},
      {"an initial capital before byte order", {"KoLLIST.DAT", "Kollist.dat"}, "Kollist.dat"},
      {"another name only", {"kollist.da"}, "new kollist.dat"},
  };
  for (const variant_case& c : cases) {
    fs::remove_all(at("work"));
    fs::create_directories(at("work"));
    fs::current_path(at("work"));
    for (const std::string& n : c.on_disk) {
      put(n, n);
    }
    open_ok();
    EXPECT_EQ(found(list_file), c.found) << c.name;
  }
}

enum class planted { file, link, dir };

struct trust_case {
  const char* name;
  std::vector<std::pair<std::string, bool>> on_disk;  // name, planted by a stranger
  planted kind;                                       // what the planted ones are
  std::string found;
};

// Puts `c`'s entries in `dir` (under the scratch root): the host's as
// files, the stranger's as `c.kind` says, a link leading to `target`.
void plant(disk_mailbox& t, const trust_case& c, const std::string& dir,
           const std::string& target) {
  t.os.owner_of.clear();
  for (const auto& [n, by_stranger] : c.on_disk) {
    const std::string path = t.at(dir + n);
    if (by_stranger && c.kind == planted::link) {
      fs::create_symlink(target, path);
    } else if (by_stranger && c.kind == planted::dir) {
      fs::create_directory(path);
    } else {
      disk_mailbox::put(path, n);
    }
    if (by_stranger) {
      t.os.owner_of[n] = stranger;
    }
  }
}

TEST_F(mailbox_disk, AStrangersLinkAtTheExactNameIsNotExchangedForAVariant) {
  LINUX_ONLY("letter case variants side by side");
  // What stands at the name the run would write is what it replaces; the
  // link is never followed.
  put(at("secret"), "root only\n");
  fs::create_symlink(at("secret"), "kollist.dat");
  put("KOLLIST.DAT", "a stranger's");
  os.owner_of["kollist.dat"] = stranger;
  os.owner_of["KOLLIST.DAT"] = stranger;
  open_ok();
  result<found_file> f = find_file(box, list_file);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value.at->spelled, "kollist.dat");
  EXPECT_EQ(f.value.who, standing::planted);
  EXPECT_EQ(f.value.at->info.type, file_type::symlink);
  EXPECT_EQ(f.value.passed_over, names{"KOLLIST.DAT"});
}

TEST_F(mailbox_disk, AVariantOfAStrangerNeverShadowsTheHostsFileNorStopsTheJob) {
  LINUX_ONLY("letter case variants side by side");
  put(at("secret"), "root only\n");
  const trust_case cases[] = {
      {"planted link beside the host's file",
       {{"kollist.dat", true}, {"KOLLIST.DAT", false}},
       planted::link,
       "KOLLIST.DAT"},
      {"planted file beside the host's file",
       {{"kollist.dat", true}, {"KOLLIST.DAT", false}},
       planted::file,
       "KOLLIST.DAT"},
      {"planted capitals beside a trusted variant",
       {{"KOLLIST.DAT", true}, {"Kollist.dat", false}},
       planted::file,
       "Kollist.dat"},
      // An output replaces what a stranger put at its name, whatever it is.
      {"the only one, a plain file: replaced",
       {{"kollist.dat", true}},
       planted::file,
       "planted kollist.dat"},
      {"none trusted, two plain files: the one at the name replaced",
       {{"KOLLIST.DAT", true}, {"kollist.dat", true}},
       planted::file,
       "planted kollist.dat"},
      {"the only one, a link at the very name: replaced",
       {{"kollist.dat", true}},
       planted::link,
       "planted kollist.dat"},
      {"the only one, a plain file in capitals: passed over",
       {{"KOLLIST.DAT", true}},
       planted::file,
       "new kollist.dat"},
      {"the only one, a directory in capitals: passed over",
       {{"KOLLIST.DAT", true}},
       planted::dir,
       "new kollist.dat"},
      {"the only one, a link in mixed case: passed over",
       {{"Kollist.dat", true}},
       planted::link,
       "new kollist.dat"},
  };
  for (const trust_case& c : cases) {
    fs::remove_all(at("work"));
    fs::create_directories(at("work"));
    fs::current_path(at("work"));
    plant(*this, c, "work/", at("secret"));
    open_ok();
    EXPECT_EQ(found(list_file), c.found) << c.name;
  }
}

TEST_F(mailbox_disk, AnInputOfTheHostsIsReadAStandInServesAndAPlantedOneIsRefused) {
  LINUX_ONLY("letter case variants side by side");
  const std::string sys = home() + "SYSTEM/";
  const std::string refused =
      "uid 4242, neither root, the running user nor the mailbox's owner; "
      "remove it, or give it to the mailbox's owner";
  const trust_case cases[] = {
      {"planted file beside the host's",
       {{"kolmard.dms", true}, {"KOLMARD.DMS", false}},
       planted::file,
       "KOLMARD.DMS"},
      {"a stranger's plain file alone stands in",
       {{"KOLMARD.DMS", true}},
       planted::file,
       "stand-in KOLMARD.DMS"},
      {"two strangers' files: refused, both named",
       {{"KOLMARD.DMS", true}, {"kolmard.dms", true}},
       planted::file,
       "error: " + quote_name(sys + "kolmard.dms") +
           ": refused: 2 variants of other users and none of the mailbox's owner: kolmard.dms "
           "KOLMARD.DMS (give the right one to the owner, or remove the others)"},
      // Never taken for missing: the list would lose every message.
      {"a stranger's link alone",
       {{"Kolmard.dms", true}},
       planted::link,
       "error: " + quote_name(sys + "Kolmard.dms") + ": refused: a symbolic link of " + refused},
      {"a stranger's directory alone",
       {{"KOLMARD.DMS", true}},
       planted::dir,
       "error: " + quote_name(sys + "KOLMARD.DMS") + ": refused: a directory of " + refused},
  };
  for (const trust_case& c : cases) {
    box = mailbox{};
    fs::remove_all(at("box/SYSTEM"));
    fs::create_directories(at("box/SYSTEM"));
    plant(*this, c, "box/SYSTEM/", at("box/SYSTEM"));
    open_ok();
    EXPECT_EQ(found(header_file), c.found) << c.name;
  }
}

struct passed_over_case {
  const char* name;
  std::vector<std::pair<std::string, bool>> on_disk;  // name, planted by a stranger
  std::string found;
  names passed_over;
};

TEST_F(mailbox_disk, WhatIsPassedOverIsNeverWhatTheRunUses) {
  LINUX_ONLY("letter case variants side by side");
  const passed_over_case cases[] = {
      {"a stranger's only variant", {{"KOLLIST.DAT", true}}, "kollist.dat", {"KOLLIST.DAT"}},
      // The host's capitals are found before the directory is listed.
      {"a stranger's beside the host's in capitals",
       {{"Kollist.dat", true}, {"KOLLIST.DAT", false}},
       "KOLLIST.DAT",
       {}},
      {"a stranger's beside the host's",
       {{"kollist.dat", true}, {"KOLLIST.DAT", false}},
       "KOLLIST.DAT",
       {"kollist.dat"}},
  };
  for (const passed_over_case& c : cases) {
    fs::remove_all(at("work"));
    fs::create_directories(at("work"));
    fs::current_path(at("work"));
    os.owner_of.clear();
    for (const auto& [n, by_stranger] : c.on_disk) {
      put(n, n);
      if (by_stranger) {
        os.owner_of[n] = stranger;
      }
    }
    open_ok();
    result<found_file> f = find_file(box, list_file);
    ASSERT_TRUE(f.ok()) << c.name;
    EXPECT_EQ(f.value.at->spelled, c.found) << c.name;
    EXPECT_EQ(f.value.passed_over, c.passed_over) << c.name;
  }
}

struct hard_link_case {
  const char* name;
  names linked;  // names given a second link, to a file outside
  names plain;   // the host's own files
  std::string found;
};

TEST_F(mailbox_disk, AFileWithSeveralLinksIsNeverReadNorStandsIn) {
  LINUX_ONLY("hard links beside case variants");
  os.id.links_protected = false;
  // The file outside is the run's own, whoever runs the tests.
  const std::string linked =
      ": refused: it has 2 hard links, and this system lets any user link another's file in "
      "(owned by uid " +
      os.user + "); put a copy with one name in its place";
  const hard_link_case cases[] = {
      {"at the very name, alone",
       {"kolmard.dms"},
       {},
       "error: " + shown(home() + "SYSTEM/kolmard.dms") + linked},
      {"beside the host's file", {"kolmard.dms"}, {"KOLMARD.DMS"}, "KOLMARD.DMS"},
      // Never taken for missing, whoever owns it.
      {"in capitals, alone",
       {"KOLMARD.DMS"},
       {},
       "error: " + shown(home() + "SYSTEM/KOLMARD.DMS") + linked},
  };
  for (const hard_link_case& c : cases) {
    box = mailbox{};
    fs::remove_all(at("box/SYSTEM"));
    fs::create_directories(at("box/SYSTEM"));
    put(at("secret"), "root only\n");
    for (const std::string& n : c.linked) {
      fs::create_hard_link(at("secret"), at("box/SYSTEM/" + n));
    }
    for (const std::string& n : c.plain) {
      put(at("box/SYSTEM/" + n), "host's");
    }
    open_ok();
    EXPECT_EQ(found(header_file), c.found) << c.name;
    EXPECT_EQ(contents(header_file).find("root only"), std::string::npos) << c.name;
    fs::remove(at("secret"));
  }
}

struct second_name_case {
  bool protect;  // the kernel lets a user link only what she owns or may read and write
  bool by_stranger;
  mailbox_file file;
  const char* at;  // where it lies, with its second name in a backup directory
  std::string found;
};

// Where the kernel protects hard links, a second name (a backup made by
// cp -al, or a group member's link to the host's group-writable header)
// gives nobody anything: an input is judged as if it had one. Elsewhere
// anyone may link another's file in, so it is refused. An output is
// replaced either way, never written through.
TEST_F(mailbox_disk, AnInputsSecondNameCountsOnlyWhereTheKernelDoesNotProtectLinks) {
  LINUX_ONLY("hard links");
  const auto refused = [this](const std::string& at, const std::string& owner) {
    return "error: " + quote_name(at) +
           ": refused: it has 2 hard links, and this system lets any user link another's file "
           "in (owned by uid " +
           owner + "); put a copy with one name in its place";
  };
  const std::string header = at("box/SYSTEM/kolmard.dms");
  const std::string beacon = at("box/SYSTEM/beacon.txt");
  const second_name_case cases[] = {
      {true, false, header_file, "box/SYSTEM/kolmard.dms", "kolmard.dms"},
      {true, true, header_file, "box/SYSTEM/kolmard.dms", "stand-in kolmard.dms"},
      {true, false, beacon_file, "box/SYSTEM/beacon.txt", "beacon.txt"},
      {true, true, beacon_file, "box/SYSTEM/beacon.txt", "stand-in beacon.txt"},
      {true, false, list_file, "work/kollist.dat", "planted kollist.dat"},
      {true, true, list_file, "work/kollist.dat", "planted kollist.dat"},
      {false, false, header_file, "box/SYSTEM/kolmard.dms", refused(header, os.user)},
      {false, true, header_file, "box/SYSTEM/kolmard.dms", refused(header, stranger)},
      {false, false, beacon_file, "box/SYSTEM/beacon.txt", refused(beacon, os.user)},
      {false, true, beacon_file, "box/SYSTEM/beacon.txt", refused(beacon, stranger)},
      {false, false, list_file, "work/kollist.dat", "planted kollist.dat"},
      {false, true, list_file, "work/kollist.dat", "planted kollist.dat"},
  };
  for (const second_name_case& c : cases) {
    const std::string what = std::string(c.at) + (c.protect ? ", protected" : "") +
                             (c.by_stranger ? ", a stranger's" : "");
    fs::create_directories(at("snap/daily.0"));
    put(at(c.at), "the host's\n");
    fs::create_hard_link(at(c.at), at("snap/daily.0/copy"));
    os.id.links_protected = c.protect;
    os.owner_of.clear();
    if (c.by_stranger) {
      os.owner_of[std::string(c.file.name)] = stranger;
    }
    open_ok();
    EXPECT_EQ(found(c.file), c.found) << what;
    if (c.file.place == file_place::system) {
      const bool read = c.found.rfind("error", 0) != 0;
      EXPECT_EQ(contents(c.file), read ? "the host's\n" : c.found) << what;
    }
    fs::remove(at(c.at));
    fs::remove_all(at("snap"));
  }
}

TEST_F(mailbox_disk, APlantedSystemDirectoryIsPassedOver) {
  LINUX_ONLY("letter case variants side by side");
  fs::create_directories(at("box/system"));
  put(at("box/system/kolmard.dms"), "planted");
  put(at("box/SYSTEM/KOLMARD.DMS"), "the host's");
  os.owner_of["system"] = stranger;
  open_ok();
  EXPECT_EQ(box.system_shown, home() + "SYSTEM");
  EXPECT_EQ(contents(header_file), "the host's");
}

struct link_case {
  const char* name;
  std::function<void(disk_mailbox&)> make;  // in the mailbox, with SYSTEM/beacon.txt to set up
  std::string read;                         // what reading the beacon text gives
};

// SYSTEM/beacon.txt leading to SYSTEM/real.txt through `links` links.
void link_chain(disk_mailbox& t, int links) {
  disk_mailbox::put(t.at("box/SYSTEM/real.txt"), "end of the chain");
  std::string next = "real.txt";
  for (int i = links - 1; i >= 1; --i) {
    const std::string hop = "hop" + std::to_string(i);
    fs::create_symlink(next, t.at("box/SYSTEM/" + hop));
    next = hop;
  }
  fs::create_symlink(next, t.at("box/SYSTEM/beacon.txt"));
}

TEST_F(mailbox_disk, LinksAreFollowedFromTheirOwnDirectoryAndOnlyWhenTrustedAtEveryHop) {
  LINUX_ONLY("symbolic links");
  const std::string sys = home() + "SYSTEM/";
  const link_case cases[] = {
      {"relative, read against its own directory, not the current one",
       [](disk_mailbox& t) {
         disk_mailbox::put(t.at("box/SYSTEM/real.txt"), "in SYSTEM");
         disk_mailbox::put("real.txt", "in the current directory");
         fs::create_symlink("real.txt", t.at("box/SYSTEM/beacon.txt"));
       },
       "in SYSTEM"},
      {"a trusted chain of two",
       [](disk_mailbox& t) {
         disk_mailbox::put(t.at("target"), "end of the chain");
         fs::create_symlink(t.at("target"), t.at("hop"));
         fs::create_symlink("../../hop", t.at("box/SYSTEM/beacon.txt"));
       },
       "end of the chain"},
      {"a stranger's link at the second hop",
       [](disk_mailbox& t) {
         disk_mailbox::put(t.at("target"), "secret");
         fs::create_symlink(t.at("target"), t.at("hop"));
         fs::create_symlink("../../hop", t.at("box/SYSTEM/beacon.txt"));
         t.os.owner_of["hop"] = stranger;
       },
       "error: ../../hop: symbolic link owned by another user"},
      {"a stranger's link where the file should be, pointing at a secret",
       [](disk_mailbox& t) {
         disk_mailbox::put(t.at("target"), "secret");
         fs::create_symlink(t.at("target"), t.at("box/SYSTEM/beacon.txt"));
         t.os.owner_of["beacon.txt"] = stranger;
       },
       "error: " + quote_name(sys + "beacon.txt") +
           ": refused: a symbolic link of uid 4242, neither root, the running user nor the "
           "mailbox's owner; remove it, or give it to the mailbox's owner"},
      {"the mailbox owner's link, in a sysop's run",
       [](disk_mailbox& t) {
         disk_mailbox::put(t.at("target"), "the sysop's own file");
         fs::create_symlink(t.at("target"), t.at("box/SYSTEM/beacon.txt"));
         t.os.user = "1000";
         t.os.owner_of["box"] = "5000";
         t.os.owner_of["beacon.txt"] = "5000";
       },
       "error: " + quote_name(sys + "beacon.txt") + ": symbolic link owned by another user"},
      {"the sysop's own link, in the sysop's run",
       [](disk_mailbox& t) {
         disk_mailbox::put(t.at("target"), "the sysop's own file");
         fs::create_symlink(t.at("target"), t.at("box/SYSTEM/beacon.txt"));
         t.os.user = "1000";
         t.os.owner_of["box"] = "5000";
         t.os.owner_of["beacon.txt"] = "1000";
       },
       "the sysop's own file"},
      {"a chain of 40 links, as far as links are followed",
       [](disk_mailbox& t) { link_chain(t, 40); }, "end of the chain"},
      {"a chain of 41 links", [](disk_mailbox& t) { link_chain(t, 41); },
       "error: hop40: Too many levels of symbolic links"},
      {"a loop",
       [](disk_mailbox& t) {
         fs::create_symlink("b", t.at("box/SYSTEM/beacon.txt"));
         fs::create_symlink("beacon.txt", t.at("box/SYSTEM/b"));
       },
       "error: beacon.txt: Too many levels of symbolic links"},
      {"to a directory",
       [](disk_mailbox& t) { fs::create_symlink(t.at("work"), t.at("box/SYSTEM/beacon.txt")); },
       "error: " + quote_name(sys + "beacon.txt") + ": Is a directory"},
      {"to a FIFO, not waited on",
       [](disk_mailbox& t) {
#ifndef _WIN32
         ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0600), 0);
#endif
         fs::create_symlink(t.at("fifo"), t.at("box/SYSTEM/beacon.txt"));
       },
       "error: " + quote_name(sys + "beacon.txt") + ": Not a regular file"},
      {"through a missing directory",
       [](disk_mailbox& t) {
         fs::create_symlink("gone/beacon.txt", t.at("box/SYSTEM/beacon.txt"));
       },
       "error: gone: No such file or directory"},
  };
  const std::string user = os.user;
  for (const link_case& c : cases) {
    fs::remove_all(at("box/SYSTEM"));
    fs::create_directories(at("box/SYSTEM"));
    os.owner_of.clear();
    os.user = user;
    c.make(*this);
    open_ok();
    EXPECT_EQ(contents(beacon_file), c.read) << c.name;
    fs::remove(at("hop"));
    fs::remove(at("target"));
    fs::remove(at("fifo"));
    fs::remove("real.txt");
  }
}

TEST_F(mailbox_disk, ATrustedDanglingLinkLeadsToTheFileItWouldMake) {
  LINUX_ONLY("symbolic links");
  fs::create_directories(at("elsewhere"));
  fs::create_symlink(at("elsewhere/list.txt"), "kollist.dat");
  open_ok();
  EXPECT_EQ(found(list_file), "new list.txt");
}

struct not_mailbox_case {
  const char* name;
  std::function<void(disk_mailbox&)> make;
};

TEST_F(mailbox_disk, ADirectoryWithoutASystemDirectoryIsNoMailbox) {
  const not_mailbox_case cases[] = {
      {"no system", [](disk_mailbox&) {}},
      {"system is a file", [](disk_mailbox& t) { disk_mailbox::put(t.at("box/system"), ""); }},
      {"system is a dangling link",
       [](disk_mailbox& t) {
         if (!on_windows) {
           fs::create_symlink("gone", t.at("box/system"));
         }
       }},
  };
  for (const not_mailbox_case& c : cases) {
    box = mailbox{};  // Windows keeps a directory the run holds
    fs::remove_all(at("box"));
    fs::create_directories(at("box"));
    c.make(*this);
    const status err = open();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->message, quote_name(home() + "system") + ": No such file or directory")
        << c.name;
  }
}

TEST_F(mailbox_disk, ARootRunActsAsTheMailboxsOwnerAndSaysSoWhenRefused) {
  os.system = {"0"};
  os.user = "0";
  os.owner_of["box"] = "5000";
  os.owner_of["SYSTEM"] = "5000";
  open_ok();
  EXPECT_EQ(os.user, "5000");
  EXPECT_EQ(acting(box), "acting as uid 5000, the mailbox's owner");
  os.fail("open_at", "kollist.dat", failure{failure::denied, "Permission denied"});
  // Looking an entry up is refused only where its directory may not be searched.
  EXPECT_EQ(found(list_file),
            on_windows ? "error: " + in_work("kollist.dat") + ": Permission denied"
                       : "error: " + quote_name(at("work")) +
                             ": Permission denied (mode 0755, owned by uid 0; acting as uid 5000, "
                             "the mailbox's owner); give it to uid 5000 with chown");
  // The name the system knows the owner by stands beside the uid.
  os.user_names["5000"] = "host";
  os.user = "0";
  open_ok();
  EXPECT_EQ(acting(box), "acting as uid 5000 (host), the mailbox's owner");
  // An account's name is quoted like any other name.
  os.user_names["5000"] = "ho\x1b[2Jst";
  os.user = "0";
  open_ok();
  EXPECT_EQ(acting(box), on_windows
                             ? "acting as uid 5000 (\"ho?[2Jst\"), the mailbox's owner"
                             : "acting as uid 5000 ('ho'$'\\033''[2Jst'), the mailbox's owner");
  os.user_names["5000"] = "host";
  os.user = "0";
  open_ok();
  // Whom the run acts as is said only where the system said no.
  os.clear_faults();
  os.fail("open_at", "kollist.dat", failure{failure::other, "Input/output error"});
  EXPECT_EQ(found(list_file), "error: " + in_work("kollist.dat") + ": Input/output error");
  os.clear_faults();

  // A mailbox of root's own keeps root.
  os.user = "0";
  os.owner_of["box"] = "0";
  os.owner_of["SYSTEM"] = "0";
  os.log.clear();
  open_ok();
  EXPECT_EQ(os.user, "0");
  EXPECT_EQ(acting(box), "acting as uid 0");  // a refusal says so, root or not
  EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "become 0"), 0);
}

// Root's FUSE mount without allow_other lets in nobody else, whatever its
// modes: the owner a root run becomes is refused, and the refusal names
// the mount option, not the mode.
TEST_F(mailbox_disk, ARefusalOnRootsFuseMountWithoutAllowOtherNamesTheOption) {
  LINUX_ONLY("FUSE mounts");
  const std::string refused = quote_name(at("box")) + ": Permission denied (";
  const std::string acting_as = "acting as uid 5000, the mailbox's owner";
  const std::pair<bool, std::string> cases[] = {
      {true, refused + "a FUSE mount by root without allow_other at /mnt/box; " + acting_as +
                 ": mount it with -o allow_other)"},
      {false, refused + "mode 0755, owned by uid 5000; " + acting_as +
                  "); give its owner access with chmod u+rwX"},
  };
  for (const auto& [on_mount, message] : cases) {
    os.user = "0";
    os.owner_of = {{"box", "5000"}};
    os.mounted_by.clear();
    if (on_mount) {
      os.mounted_by["box"] = "";  // root's
    }
    os.clear_faults();
    os.fail("open_at", "system", failure{failure::denied, "Permission denied"});
    const status err = open();
    ASSERT_TRUE(err) << on_mount;
    EXPECT_EQ(err->message, message);
  }
}

// Where a trusted link leads is judged as an entry of its own: a
// stranger's file there is as planted as one at the name itself, however
// readable it is.
TEST_F(mailbox_disk, ATrustedLinkToAStrangersReadableFileIsRefusedNotStoodIn) {
  LINUX_ONLY("symbolic links");
#ifndef _WIN32
  const std::string sys = home() + "SYSTEM/";
  struct target_case {
    const char* name;
    const mailbox_file* file;
    const char* target;  // under the scratch root, or relative to SYSTEM
    const char* owner;   // of the target; "" the run's own
    std::string read;
  };
  const std::string refused =
      ": refused: a file of uid 4242, neither root, the running user nor the mailbox's owner; "
      "remove it, or give it to the mailbox's owner";
  const target_case cases[] = {
      {"the header, to a stranger's file outside", &header_file, "outside/theirs.dms", stranger,
       "error: " + quote_name(sys + "kolmard.dms") + refused},
      {"the beacon text, to a stranger's file outside", &beacon_file, "outside/theirs.dms",
       stranger, "error: " + quote_name(sys + "beacon.txt") + refused},
      {"the header, to a stranger's file beside it", &header_file, "theirs.dms", stranger,
       "error: " + quote_name(sys + "kolmard.dms") + refused},
      {"the header, to a file of the run's own", &header_file, "outside/theirs.dms", "",
       "readable by all"},
  };
  for (const target_case& c : cases) {
    box = mailbox{};
    fs::remove_all(at("box/SYSTEM"));
    fs::remove_all(at("outside"));
    fs::create_directories(at("box/SYSTEM"));
    fs::create_directories(at("outside"));
    const bool outside = std::string(c.target).rfind("outside/", 0) == 0;
    const std::string target = outside ? at(c.target) : at("box/SYSTEM/") + c.target;
    put(target, "readable by all");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    fs::create_symlink(outside ? target : c.target, at("box/SYSTEM/") + std::string(c.file->name));
    os.owner_of.clear();
    if (*c.owner != '\0') {
      os.owner_of["theirs.dms"] = c.owner;
    }
    open_ok();
    EXPECT_EQ(contents(*c.file), c.read) << c.name;
  }
#endif
}

struct mount_case {
  const char* name;
  const char* mounted;  // the entry on a FUSE mount
  const char* mounter;  // whose mount it is
  const char* runner;   // who runs; the mailbox is uid 5000's
  const mailbox_file* file;
  bool write;  // replaced, else read
  std::string outcome;
};

// A FUSE mount is its user's, whatever owners its daemon reports (root's
// here): another user's is planted, and passed over or refused without
// being read; a trusted owner's is judged as any entry.
TEST_F(mailbox_disk, AnEntryOnAnotherUsersMountIsPlantedWhateverItsDaemonReports) {
  LINUX_ONLY("FUSE mounts");
  const std::string sys = home() + "SYSTEM/";
  const std::string by_stranger = "a FUSE mount of uid 4242 at /mnt/";
  const mount_case cases[] = {
      {"a stranger's system beside the host's SYSTEM: passed over", "system", stranger, "0",
       &header_file, false, "the host's"},
      {"a stranger's header alone: refused", "kolmard.dms", stranger, "0", &header_file, false,
       "error: " + quote_name(sys + "kolmard.dms") + ": refused: " + by_stranger +
           "kolmard.dms, neither root, the running user nor the mailbox's owner; have them "
           "unmount it"},
      {"a stranger's header beside the host's: passed over", "kolmard.dms", stranger, "0",
       &header_file, false, "the host's"},
      {"a stranger's list: refused, not renamed over", "kollist.dat", stranger, "0", &list_file,
       true,
       "error: " + in_work("kollist.dat") + ": another user's entry, " + by_stranger +
           "kollist.dat: no file of the run's can replace it; have them unmount it"},
      {"root's header", "kolmard.dms", "0", "1000", &header_file, false, "hers"},
      {"the running user's header", "kolmard.dms", "1000", "1000", &header_file, false, "hers"},
      {"the mailbox owner's header", "kolmard.dms", "5000", "1000", &header_file, false, "hers"},
  };
  for (const mount_case& c : cases) {
    box = mailbox{};
    fs::remove_all(at("box"));
    fs::remove_all(at("work"));
    fs::create_directories(at("box/SYSTEM"));
    fs::create_directories(at("work"));
    fs::current_path(at("work"));
    const bool beside = std::string(c.name).find("beside") != std::string::npos;
    if (std::string(c.mounted) == "system") {
      fs::create_directories(at("box/system"));
      put(at("box/system/kolmard.dms"), "hers");
    } else {
      put(at("box/SYSTEM/kolmard.dms"), "hers");
    }
    if (beside) {
      put(at("box/SYSTEM/KOLMARD.DMS"), "the host's");
    }
    put("kollist.dat", "hers");
    os.user = c.runner;
    os.owner_of = {{"box", "5000"}};
    os.mounted_by = {{c.mounted, c.mounter}};
    open_ok();
    std::string outcome;
    if (c.write) {
      result<found_file> f = find_file(box, *c.file);
      ASSERT_TRUE(f.ok()) << c.name;
      const status err = replace_file(box, f.value, "the list");
      outcome = err ? "error: " + err->message : get("kollist.dat");
      EXPECT_EQ(get("kollist.dat"), "hers") << c.name;
    } else {
      outcome = contents(*c.file);
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

struct order_case {
  const char* name;
  const mailbox_file* file;
  std::vector<std::pair<std::string, bool>> on_disk;  // name, planted by a stranger
  std::string found;
  names opened;       // the variants beyond the DOS spellings, in the order opened
  names passed_over;  // in the order met
};

// Beyond the spellings DOS writes, the variants go in byte order, never
// in the order a directory happens to list them: else which file a run
// takes could change from one run to the next.
TEST_F(mailbox_disk, CaseVariantsAreTriedInByteOrderHoweverTheDirectoryListsThem) {
  LINUX_ONLY("letter case variants side by side");
  const std::string sys = home() + "SYSTEM/";
  const order_case cases[] = {
      {"the host's three: the first in byte order",
       &list_file,
       {{"kolLIST.DAT", false}, {"kOLLIST.DAT", false}, {"KoLLIST.DAT", false}},
       "KoLLIST.DAT",
       {"KoLLIST.DAT"},
       {}},
      {"strangers' first in byte order, then the host's",
       &list_file,
       {{"kolLIST.DAT", false}, {"kOLLIST.DAT", true}, {"KoLLIST.DAT", true}},
       "kolLIST.DAT",
       {"KoLLIST.DAT", "kOLLIST.DAT", "kolLIST.DAT"},
       {"KoLLIST.DAT", "kOLLIST.DAT"}},
      {"two strangers' headers: refused, named in byte order",
       &header_file,
       {{"kOLMARD.DMS", true}, {"KoLMARD.DMS", true}},
       "error: " + quote_name(sys + "kolmard.dms") +
           ": refused: 2 variants of other users and none of the mailbox's owner: KoLMARD.DMS "
           "kOLMARD.DMS (give the right one to the owner, or remove the others)",
       {"KoLMARD.DMS", "kOLMARD.DMS"},
       {}},
  };
  const std::pair<const char*, std::function<void(names&)>> orders[] = {
      {"listed in byte order", [](names& n) { std::sort(n.begin(), n.end()); }},
      {"listed backwards", [](names& n) { std::sort(n.rbegin(), n.rend()); }},
  };
  for (const order_case& c : cases) {
    for (const auto& [order, sort] : orders) {
      const std::string what = std::string(c.name) + ", " + order;
      const std::string dir = c.file->place == file_place::work ? "work/" : "box/SYSTEM/";
      box = mailbox{};
      fs::current_path(at(""));
      fs::remove_all(at(dir));
      fs::create_directories(at(dir));
      fs::current_path(at("work"));
      os.owner_of.clear();
      names planted;
      for (const auto& [n, by_stranger] : c.on_disk) {
        put(at(dir + n), n);
        if (by_stranger) {
          os.owner_of[n] = stranger;
        }
        planted.push_back(n);
      }
      os.order_list = sort;
      open_ok();
      os.log.clear();
      result<found_file> f = find_file(box, *c.file);
      EXPECT_EQ(f.ok() ? f.value.at->spelled : "error: " + f.error->message, c.found) << what;
      EXPECT_EQ(f.ok() ? f.value.passed_over : names{}, c.passed_over) << what;
      names opened;
      for (const std::string& op : os.log) {
        if (op.rfind("open_at ", 0) == 0 && contains(planted, op.substr(8))) {
          opened.push_back(op.substr(8));
        }
      }
      EXPECT_EQ(opened, c.opened) << what;
    }
  }
  os.order_list = nullptr;
}

struct blind_case {
  const char* name;
  const mailbox_file* file;
  std::string on_disk;  // a stranger's, which every DOS spelling opens
  std::string found;
  names passed_over;
};

// A case-blind disk opens one file under every spelling, and lists it
// under one: met again, it is still one file, not one variant a spelling.
TEST_F(mailbox_disk, OneFileMetUnderSeveralSpellingsCountsOnce) {
  LINUX_ONLY("a case-blind disk, as the tests make one");
  const blind_case cases[] = {
      // Every spelling reads the one file: it is read by the one asked.
      {"a stranger's header in capitals stands in",
       &header_file,
       "KOLMARD.DMS",
       "stand-in kolmard.dms",
       {}},
      {"a stranger's header spelled as DOS never does stands in",
       &header_file,
       "kOLMARD.DMS",
       "stand-in kolmard.dms",
       {}},
      {"a stranger's list at its name is replaced, nothing passed over",
       &list_file,
       "kollist.dat",
       "planted kollist.dat",
       {}},
      {"a stranger's list in capitals is replaced, nothing passed over",
       &list_file,
       "KOLLIST.DAT",
       "planted kollist.dat",
       {}},
  };
  for (const blind_case& c : cases) {
    const std::string dir = c.file->place == file_place::work ? "work/" : "box/SYSTEM/";
    box = mailbox{};
    fs::current_path(at(""));
    fs::remove_all(at(dir));
    fs::create_directories(at(dir));
    fs::current_path(at("work"));
    put(at(dir + c.on_disk), "a stranger's");
    os.opens_as.clear();
    os.owner_of.clear();
    names spellings = {c.on_disk};
    const std::string n(c.file->name);
    std::string upper;
    for (const char ch : n) {
      upper += to_upper_ascii(ch);
    }
    for (const std::string& s : {n, upper, upper.substr(0, 1) + n.substr(1)}) {
      spellings.push_back(s);
    }
    for (const std::string& s : spellings) {
      if (s != c.on_disk) {
        os.opens_as[s] = c.on_disk;
      }
      os.owner_of[s] = stranger;
    }
    open_ok();
    EXPECT_EQ(found(*c.file), c.found) << c.name;
    result<found_file> f = find_file(box, *c.file);
    EXPECT_EQ(f.ok() ? f.value.passed_over : names{"error"}, c.passed_over) << c.name;
  }
  os.opens_as.clear();
}

struct read_through_case {
  const char* name;
  const mailbox_file* file;
  std::string on_disk;     // as the directory lists it
  bool copy_per_spelling;  // else one file under every spelling
  bool strangers;          // else the host's
  std::string read_as;     // the spelling read through
};

// A case-blind disk opens a file under the spelling asked. Where that is
// the file itself, it is read so, and the directory is not read: a quiet
// run beside thousands of message files lists nothing. Where each
// spelling opens a copy of its own (a FUSE disk's cache), only the one it
// lists sees what the host writes, and the file is read through that.
TEST_F(mailbox_disk, OnACaseBlindDiskAnInputIsReadByASpellingThatSeesTheHost) {
  LINUX_ONLY("a case-blind disk, as the tests make one");
  const read_through_case cases[] = {
      {"a stranger's header in capitals", &header_file, "KOLMARD.DMS", false, true, "kolmard.dms"},
      {"the host's beacon text with an initial capital", &beacon_file, "Beacon.txt", false, false,
       "beacon.txt"},
      {"a copy per spelling: the host's header in capitals", &header_file, "KOLMARD.DMS", true,
       false, "KOLMARD.DMS"},
      {"a copy per spelling: the host's header spelled as DOS never does", &header_file,
       "kOLMARD.DMS", true, false, "kOLMARD.DMS"},
      {"a copy per spelling: the host's beacon text with an initial capital", &beacon_file,
       "Beacon.txt", true, false, "Beacon.txt"},
  };
  for (const read_through_case& c : cases) {
    box = mailbox{};
    fs::remove_all(at("box/SYSTEM"));
    fs::create_directories(at("box/SYSTEM"));
    put(at("box/SYSTEM/" + c.on_disk), "the file's");
    const std::string n(c.file->name);
    std::string upper;
    for (const char ch : n) {
      upper += to_upper_ascii(ch);
    }
    os.opens_as.clear();
    os.owner_of.clear();
    os.copy_per_spelling = c.copy_per_spelling;
    for (const std::string& s : {n, upper, upper.substr(0, 1) + n.substr(1), c.on_disk}) {
      if (s != c.on_disk) {
        os.opens_as[s] = c.on_disk;
      }
      if (c.strangers) {
        os.owner_of[s] = stranger;
      }
    }
    open_ok();
    os.log.clear();
    result<found_file> f = find_file(box, *c.file);
    ASSERT_TRUE(f.ok()) << c.name << ": " << f.error->message;
    EXPECT_EQ(f.value.who, c.strangers ? standing::stand_in : standing::host) << c.name;
    EXPECT_EQ(f.value.shown, home() + "SYSTEM/" + c.read_as) << c.name;
    result<file_bytes> bytes = read_file(box, f.value, 0, 100);
    ASSERT_TRUE(bytes.ok()) << c.name << ": " << bytes.error->message;
    EXPECT_EQ(bytes.value.view(), "the file's") << c.name;
    names reads;
    for (const std::string& op : os.log) {
      if (op.rfind("open_to_read ", 0) == 0 || op.rfind("read ", 0) == 0 ||
          op.rfind("list ", 0) == 0) {
        reads.push_back(op);
      }
    }
    names want = {"open_to_read " + c.read_as, "read " + c.read_as};
    if (c.copy_per_spelling || c.strangers) {  // a stranger's only once no host's is listed
      want.insert(want.begin(), "list SYSTEM");
    }
    EXPECT_EQ(reads, want) << c.name;
  }
  os.opens_as.clear();
  os.copy_per_spelling = false;
}

struct planted_output_case {
  const char* name;
  const mailbox_file* file;
  std::function<void(disk_mailbox&)> make;  // what stands at the file's name
  std::string entry;                        // the planted entry, as the run names it
};

// A planted output gives way to a new file of the run's own: reading it,
// to compare or to date it, would let its maker steer what the run does.
TEST_F(mailbox_disk, APlantedOutputIsReplacedWithoutEverBeingRead) {
  LINUX_ONLY("owners and links");
  const planted_output_case cases[] = {
      {"a stranger's list holding the very bytes", &list_file,
       [](disk_mailbox& t) {
         disk_mailbox::put("kollist.dat", "same");
         t.os.owner_of["kollist.dat"] = stranger;
       },
       "kollist.dat"},
      {"a stranger's count beside the host's list", &count_file,
       [](disk_mailbox& t) {
         disk_mailbox::put("aantal.lst", "same");
         disk_mailbox::put("kollist.dat", "the host's");
         t.os.owner_of["aantal.lst"] = stranger;
       },
       "aantal.lst"},
      {"the run's own list with a second name", &list_file,
       [](disk_mailbox& t) {
         disk_mailbox::put("kollist.dat", "same");
         fs::create_hard_link("kollist.dat", t.at("second"));
       },
       "kollist.dat"},
      {"a stranger's file where the host's link leads", &list_file,
       [](disk_mailbox& t) {
         fs::create_directories(t.at("pub"));
         disk_mailbox::put(t.at("pub/list"), "same");
         fs::create_symlink("../pub/list", "kollist.dat");
         t.os.owner_of["list"] = stranger;
       },
       "list"},
  };
  for (const planted_output_case& c : cases) {
    TearDown();
    SetUp();
    os.owner_of.clear();
    c.make(*this);
    open_ok();
    for (const bool dry : {true, false}) {
      const std::string what = std::string(c.name) + (dry ? ", dry run" : "");
      os.log.clear();
      result<found_file> f = find_file(box, *c.file);
      ASSERT_TRUE(f.ok()) << what << ": " << f.error->message;
      EXPECT_EQ(f.value.who, standing::planted) << what;
      write_plan plan;
      ASSERT_FALSE(replace_file(box, f.value, "same", dry ? &plan : nullptr)) << what;
      if (dry) {
        ASSERT_EQ(plan.size(), 1U) << what;
        EXPECT_EQ(plan.front().action, write_action::rewrite) << what;
      }
      for (const char* op : {"open_to_read ", "read ", "touch ", "read_mark "}) {
        EXPECT_EQ(std::count(os.log.begin(), os.log.end(), op + c.entry), 0) << what << ": " << op;
      }
    }
  }
}

TEST_F(mailbox_disk, ControlBytesInANameNeverReachTheMessage) {
  LINUX_ONLY("names with control bytes");
  fs::create_symlink("\x1b]0;owned\x07/x", at("box/SYSTEM/beacon.txt"));
  open_ok();
  EXPECT_EQ(contents(beacon_file), "error: $'\\033'']0;owned'$'\\a': No such file or directory");
}

}  // namespace
}  // namespace lister_test
