// SPDX-License-Identifier: MIT
// The beacon update on a real disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "beacon/beacon_update.h"
#include "disk_mailbox.h"
#include "text_compare.h"

namespace lister_test {
namespace {

const std::string mail = "Er is post voor:  A B ";
class beacon_disk : public disk_mailbox {
 protected:
  names warned;
};

TEST_F(beacon_disk, ReplacesTheBeaconTextUnderTheMailbox) {
  put(at("box/SYSTEM/BEACON.TXT"), "T\r\nMomenteel\r\nold\r\nBye\r\n");
  open_ok();
  ASSERT_FALSE(update_beacon(box, 2, mail, warned));
  EXPECT_EQ(get(at("box/SYSTEM/BEACON.TXT")),
            "T\r\nMomenteel: 2 actieve berichten.\r\n" + mail + "\r\nBye\r\n");
  EXPECT_EQ(listing(at("box/SYSTEM")), names{"BEACON.TXT"});
  EXPECT_TRUE(warned.empty());
}

TEST_F(beacon_disk, ATextWithoutTheCountLineIsWrittenBackAndWarnedOf) {
  const std::pair<const char*, const char*> cases[] = {
      {"no marker", "PI8AMS\r\nmomenteel\r\n"},
      {"the marker after a Ctrl-Z", "PI8AMS\r\n\x1aMomenteel\r\n"},
      {"no text at all", nullptr},
  };
  for (const auto& [name, text] : cases) {
    fs::remove(at("box/SYSTEM/beacon.txt"));
    if (text != nullptr) {
      put(at("box/SYSTEM/beacon.txt"), text);
    }
    warned.clear();
    open_ok();
    ASSERT_FALSE(update_beacon(box, 2, mail, warned)) << name;
    EXPECT_EQ(warned, names{shown(home() + "SYSTEM/beacon.txt") +
                            ": no line holds \"Momenteel\"; it is written back as it is"})
        << name;
    const std::string before = text == nullptr ? "" : text;
    EXPECT_EQ(get(at("box/SYSTEM/beacon.txt")), before.substr(0, before.find('\x1a'))) << name;
    box = mailbox{};
  }
}

TEST_F(beacon_disk, AnUnchangedTextIsReadOnceAndNotReplaced) {
  const std::string text = "Momenteel: 2 actieve berichten.\r\n" + mail + "\r\nBye\r\n";
  put(at("box/SYSTEM/beacon.txt"), text);
  open_ok();
  os.log.clear();
  ASSERT_FALSE(update_beacon(box, 2, mail, warned));
  EXPECT_EQ(get(at("box/SYSTEM/beacon.txt")), text);
  // Once to rewrite it, once to compare: no temporary, no rename.
  EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "read beacon.txt"), 2);
  EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "touch beacon.txt"), 1);
  for (const std::string& op : os.log) {
    EXPECT_NE(op.rfind("make_temp", 0), 0U) << op;
  }
}

TEST_F(beacon_disk, ACountThatChangesWithinItsLengthIsWritten) {
  // Same length, one byte apart: the whole text is compared.
  put(at("box/SYSTEM/beacon.txt"), "Momenteel: 3 actieve berichten.\r\n" + mail);
  open_ok();
  ASSERT_FALSE(update_beacon(box, 4, mail, warned));
  EXPECT_EQ(get(at("box/SYSTEM/beacon.txt")), "Momenteel: 4 actieve berichten.\r\n" + mail);
}

TEST_F(beacon_disk, ANewCountBesideAnUnchangedMailLineKeepsTheLinesAfterIt) {
  const std::string after = mail + "\r\nDe sysop is bereikbaar.\r\nTot ziens.\r\n";
  put(at("box/SYSTEM/beacon.txt"), "PI8AMS\r\nMomenteel: 7 actieve berichten.\r\n" + after);
  open_ok();
  ASSERT_FALSE(update_beacon(box, 12, mail, warned));
  EXPECT_EQ(get(at("box/SYSTEM/beacon.txt")),
            "PI8AMS\r\nMomenteel: 12 actieve berichten.\r\n" + after);
}

// A count of as many digits leaves the mail line, and all after it, at
// the same offset: the new version is written from the first byte that
// differs, and what follows must go into it all the same.
TEST_F(beacon_disk, ACountChangedWithinItsDigitsKeepsTheLinesAfterTheMailLine) {
  const std::string sysop = "De sysop is bereikbaar op woensdag.";
  const std::string big(200000, 'x');  // more than a piece
  const struct {
    const char* name;
    std::string head;
    std::string tail;  // after the mail line, as written back
    std::string junk;  // after a Ctrl-Z, dropped
  } cases[] = {
      {"one line after it", "", "\r\n" + sysop + "\r\n", ""},
      {"no line end at the end", "PI8AMS\r\n", "\r\n" + sysop, ""},
      {"a Ctrl-Z after it", "", "\r\n" + sysop + "\r\n", "\x1aold\r\n"},
      {"a long text after it", big + "\r\n", "\r\n" + big + "\r\n" + sysop + "\r\nEnd\r\n", ""},
  };
  for (const auto& c : cases) {
    const std::string path = at("box/SYSTEM/beacon.txt");
    put(path, c.head + "Momenteel: 2 actieve berichten.\r\n" + mail + c.tail + c.junk);
    open_ok();
    ASSERT_FALSE(update_beacon(box, 3, mail, warned)) << c.name;
    EXPECT_EQ(
        where_they_part(get(path), c.head + "Momenteel: 3 actieve berichten.\r\n" + mail + c.tail),
        "the same")
        << c.name;
    EXPECT_EQ(listing(at("box/SYSTEM")), names{"beacon.txt"}) << c.name;
    box = mailbox{};
  }
}

// The head that the new text shares with the old is copied from the old
// file: one that shrinks meanwhile fails the run, and no cut text is put
// in place.
TEST_F(beacon_disk, ATextCutShortWhileItsHeadIsCopiedIsNeverPutInPlace) {
  const std::string head(3000, 'x');
  const std::string text = head + "\r\nMomenteel: 7 actieve berichten.\r\n" + mail;
  put(at("box/SYSTEM/beacon.txt"), text);
  open_ok();
  int reads = 0;
  const std::string path = at("box/SYSTEM/beacon.txt");
  os.before = [&](const std::string& op, const std::string& n) {
    if (op == "read" && n == "beacon.txt" && ++reads == 2) {
      fs::resize_file(path, 100);
    }
  };
  const status err = update_beacon(box, 12, mail, warned);
  os.before = nullptr;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, shown(path) + ": changed while it was rewritten");
  EXPECT_EQ(get(path), text.substr(0, 100));
  EXPECT_EQ(listing(at("box/SYSTEM")), names{"beacon.txt"});
}

TEST_F(beacon_disk, AMissingTextBecomesAnEmptyFile) {
  open_ok();
  ASSERT_FALSE(update_beacon(box, 2, mail, warned));
  EXPECT_EQ(get(at("box/SYSTEM/beacon.txt")), "");
}

TEST_F(beacon_disk, AnUnreadableOrUnwritableTextIsLeftAndReported) {
  for (const char* op : {"read", "commit"}) {
    put(at("box/SYSTEM/beacon.txt"), "Momenteel\r\n");
    os.clear_faults();
    os.fail(op, "", failure{failure::other, "Input/output error"});
    open_ok();
    const status err = update_beacon(box, 2, mail, warned);
    ASSERT_TRUE(err) << op;
    EXPECT_EQ(err->message, shown(home() + "SYSTEM/beacon.txt") + ": Input/output error") << op;
    EXPECT_EQ(get(at("box/SYSTEM/beacon.txt")), "Momenteel\r\n") << op;
    EXPECT_EQ(listing(at("box/SYSTEM")), names{"beacon.txt"}) << op;
  }
}

}  // namespace
}  // namespace lister_test
