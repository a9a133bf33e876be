#include "beacon/beacon_update.h"

#include <gtest/gtest.h>

#include "beacon/mail_line.h"
#include "fake_platform.h"

namespace lister {
namespace {

using namespace std::string_literals;

const std::string mail = "Er is post voor:  A B ";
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
    const std::string once = rewrite_beacon(c.before, 2, mail);
    EXPECT_EQ(once, c.after) << c.name;
    EXPECT_EQ(rewrite_beacon(once, 2, mail), once) << c.name << " (second run)";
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
  EXPECT_EQ(rewrite_beacon(before, 2, mail), after);
}

TEST(CountLine, ShowsTheTotalInDecimal) {
  EXPECT_EQ(count_line(37), "Momenteel: 37 actieve berichten.\n");
  EXPECT_EQ(count_line(1), "Momenteel: 1 actieve berichten.\n");
}

const std::string beacon = "/box/system\\beacon.txt";

TEST(UpdateBeacon, WritesDosTextAndDeletesMailDat) {
  fake_platform os;
  os.files[beacon] =
      "T\r\nMomenteel\r\nold\r\nBye\n\x1a"
      "after Ctrl-Z\r\n";
  os.files["mail.dat"] = "\r\nA\r\nB\r\n";
  ASSERT_FALSE(update_beacon(os, beacon, 2, mail));
  EXPECT_EQ(os.files[beacon], "T\r\nMomenteel: 2 actieve berichten.\r\n" + mail + "\r\nBye\r\n");
  EXPECT_EQ(os.files.count("mail.dat"), 0U);
}

TEST(UpdateBeacon, MissingTextBecomesAnEmptyFile) {
  fake_platform os;
  ASSERT_FALSE(update_beacon(os, beacon, 2, mail));
  EXPECT_EQ(os.files[beacon], "");
}

TEST(UpdateBeacon, UnreadableOrUnwritableTextIsLeftAndReported) {
  for (const bool reading : {true, false}) {
    fake_platform os;
    os.files[beacon] = "Momenteel\r\n";
    os.files["mail.dat"] = "\r\n";
    (reading ? os.read_failures : os.write_failures)[beacon] = "Input/output error";
    const status err = update_beacon(os, beacon, 2, mail);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, beacon + ": Input/output error");
    EXPECT_EQ(os.files[beacon], "Momenteel\r\n");
    EXPECT_EQ(os.files.count("mail.dat"), 0U);
  }
}

}  // namespace
}  // namespace lister
