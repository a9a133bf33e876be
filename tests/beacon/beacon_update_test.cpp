// SPDX-License-Identifier: MIT
#include "beacon/beacon_update.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"
#include "text/text_mode.h"

namespace lister {
namespace {

using namespace std::string_literals;

const std::string mail = "Er is post voor:  A B ";

// The rewrite as a text-mode reader sees the files before and after.
std::string rewrite(const std::string& text, int total = 2) {
  return decode_dos_text(rewrite_beacon(encode_dos_text(text), total, mail));
}
const std::string count = "Momenteel: 2 actieve berichten.\n";

struct beacon_case {
  const char* name;
  std::string before;
  std::string after;
};

TEST(RewriteBeacon, ReplacesTheCountLineAndTheLineAfterIt) {
  const std::string mb(1 << 20, 'x');
  const beacon_case cases[] = {
      {"title, count and mail line",
       "PI8AMS box\nMomenteel: 0 actieve berichten.\nEr is post voor:  niemand.",
       "PI8AMS box\n" + count + mail},
      {"mail line with a line end", "T\nMomenteel\nEr is post voor:  X \n", "T\n" + count + mail},
      {"count line last, no line end", "T\nMomenteel", "T\n" + count + mail},
      {"count line last, with line end", "T\nMomenteel\n", "T\n" + count + mail},
      {"lines after the mail line stay on their own", "T\nMomenteel\nold\nBye\nEnd\n",
       "T\n" + count + mail + "\nBye\nEnd\n"},
      {"last line without line end stays so", "Momenteel\nold\nBye", count + mail + "\nBye"},
      {"found anywhere in the line", "Er zijn Momenteel veel\nold\n", count + mail},
      {"lower case is not the marker", "momenteel: 1\nold\n", "momenteel: 1\nold\n"},
      {"no marker: unchanged", "Welkom\n\nop de box\n", "Welkom\n\nop de box\n"},
      {"two in a row: the second becomes the mail line", "Momenteel A\nMomenteel B\nX\n",
       count + mail + "\nX\n"},
      {"empty text", "", ""},
      {"NUL bytes kept", "a\0b\nMomenteel\nold\n\0\0\n"s, "a\0b\n"s + count + mail + "\n\0\0\n"s},
      {"a line of 1 MB", mb + "Momenteel\nold\n" + mb, count + mail + "\n" + mb},
      {"a 1 MB line kept whole", mb + "\nMomenteel\n", mb + "\n" + count + mail},
  };
  for (const beacon_case& c : cases) {
    const std::string once = rewrite(c.before);
    EXPECT_EQ(once, c.after) << c.name;
    EXPECT_EQ(rewrite(once), once) << c.name << " (second run)";
  }
}

TEST(RewriteBeacon, HandlesAHundredThousandLines) {
  std::string before;
  std::string after;
  for (int i = 0; i < 100000; ++i) {
    const std::string line = "regel " + std::to_string(i) + "\n";
    before += i == 50000 ? "Momenteel\n" : line;
    after += i == 50000 ? count : i == 50001 ? mail + "\n" : line;
  }
  EXPECT_EQ(rewrite(before), after);
}

TEST(RewriteBeacon, ReadsAndWritesDosText) {
  const beacon_case cases[] = {
      {"CR LF kept, count in decimal", "T\r\nMomenteel\r\nold\r\n",
       "T\r\nMomenteel: 37 actieve berichten.\r\n" + mail},
      {"a bare LF is written as CR LF", "T\nX\n", "T\r\nX\r\n"},
      {"a CR inside the marker is dropped first", "Momen\rteel\r\nold\r\nBye\r\n",
       "Momenteel: 37 actieve berichten.\r\n" + mail + "\r\nBye\r\n"},
      {"Ctrl-Z ends the text",
       "T\r\nMomenteel\r\nold\r\nBye\n\x1a"
       "after Ctrl-Z\r\n",
       "T\r\nMomenteel: 37 actieve berichten.\r\n" + mail + "\r\nBye\r\n"},
      {"only CR bytes after the mail line: nothing follows it", "Momenteel\r\nold\r\n\r\r",
       "Momenteel: 37 actieve berichten.\r\n" + mail},
  };
  for (const beacon_case& c : cases) {
    EXPECT_EQ(rewrite_beacon(c.before, 37, mail), c.after) << c.name;
  }
}

const mailbox_file beacon{"/box/", "system\\beacon.txt"};

TEST(UpdateBeacon, ReplacesTheBeaconText) {
  fake_platform os;
  os.put_file("/box/system/beacon.txt", "T\r\nMomenteel\r\nold\r\nBye\r\n");
  file_session files(os);
  ASSERT_FALSE(update_beacon(files, beacon, 2, mail));
  EXPECT_EQ(os.file("/box/system/beacon.txt"),
            "T\r\nMomenteel: 2 actieve berichten.\r\n" + mail + "\r\nBye\r\n");
}

TEST(UpdateBeacon, ReadsTheTextOnceEvenWhenNothingChanges) {
  fake_platform os;
  const std::string text = "Momenteel: 2 actieve berichten.\r\n" + mail + "\r\nBye\r\n";
  os.put_file("/box/system/beacon.txt", text);
  file_session files(os);
  ASSERT_FALSE(update_beacon(files, beacon, 2, mail));
  EXPECT_EQ(os.file("/box/system/beacon.txt"), text);
  EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "read /box/system/beacon.txt"), 1);
  EXPECT_EQ(std::count_if(os.log.begin(), os.log.end(),
                          [](const std::string& e) { return e.rfind("rename", 0) == 0; }),
            0);
}

TEST(UpdateBeacon, MissingTextBecomesAnEmptyFile) {
  fake_platform os;
  file_session files(os);
  ASSERT_FALSE(update_beacon(files, beacon, 2, mail));
  EXPECT_EQ(os.file("/box/system/beacon.txt"), "");
}

TEST(UpdateBeacon, UnreadableOrUnwritableTextIsLeftAndReported) {
  for (const char* op : {"read_file", "rename"}) {
    fake_platform os;
    os.put_file("/box/system/beacon.txt", "Momenteel\r\n");
    os.fail(op, "beacon.txt", "Input/output error");
    file_session files(os);
    const status err = update_beacon(files, beacon, 2, mail);
    ASSERT_TRUE(err) << op;
    EXPECT_EQ(err->message, "/box/system/beacon.txt: Input/output error") << op;
    EXPECT_EQ(os.file("/box/system/beacon.txt"), "Momenteel\r\n") << op;
    EXPECT_EQ(os.names_in("/box/system"), std::vector<std::string>{"beacon.txt"}) << op;
  }
}

}  // namespace
}  // namespace lister
