// SPDX-License-Identifier: MIT
#include "list/header_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "beacon/mail_line.h"
#include "e2e/reference_model.h"
#include "header_records.h"
#include "list/list_files.h"

namespace lister {
namespace {

using lister_test::raw_record;

// Checks how scan_header_bytes turns a window of 128-byte records, oldest first, into the list
// text, its count and, when the flag is true, the addressees of waiting private mail. Tests build
// records with raw_record, change or cut the bytes, and compare the output; as_listed turns a
// readable row into the listed form. Rows and names both come out newest first. The last test
// compares random windows with model_list, so a change of the reading rules has to be made in
// both.
std::string base_record() {
  raw_record r;
  r.number = 300;
  r.to_name = "AB1CD";
  r.at_name = "PI8AMS";
  r.third_name = "PE1";
  r.text = "Hallo";
  return r.bytes();
}

struct row_case {
  const char* name;
  std::function<void(std::string&)> change;
  std::string expected;
};

// The list line a row gives: without its kind and status letters, in DOS text.
std::string as_listed(const std::string& row) {
  // Two characters are cut whatever they are. When kind 0 gives a row starting with Y and four
  // spaces, the Y and one space go, so the number stands one column further left than usual.
  std::string line;
  for (const char c : row.substr(2)) {
    line += c == '\n' ? "\r\n" : std::string(1, c);
  }
  return line;
}

// The list text for a window of one record.
std::string listed(const std::string& window) {
  return std::string(scan_header_bytes(window, false).kollist.view());
}

const std::string tail = "   AB1CD  @ PI8AMS   PE1      Hallo\n";
// The 18 blanks are two empty 6-character fields, each followed by 3 characters of spacing; the
// empty text adds nothing.
const std::string empty_fields = std::string(18, ' ') + "\n";  // at, third and text empty

TEST(BuildListRow, FormatsEachFieldAsTheHostDoes) {
  // Text fields drop a CR and read one byte further, and stop at LF, NUL or Ctrl-Z. So AB, CR,
  // CDEF at offset 14 gives ABCDEF, its F coming from byte 20, past the six bytes of the field. A
  // kind of LF is the exception and is kept. Bytes missing at the end of the window read as empty
  // fields or zero, and the short record still gives a row.
  const row_case cases[] = {
      {"plain record, number 300 from 0x2C 0x01", [](std::string&) {},
       "AY    300   AB1CD  @ PI8AMS   PE1      Hallo\n"},
      {"number 13 is a raw byte, not a CR",
       [](std::string& r) {
         // The number is binary, low byte first: 0x0D 0x00 is 13, and 0x0D 0x01 in the next row is
         // 13 + 256 = 269. In a name the same byte would be skipped.
         r[2] = '\r';
         r[3] = 0;
       },
       "AY     13" + tail},
      {"number 269",
       [](std::string& r) {
         r[2] = '\r';
         r[3] = 1;
       },
       "AY    269" + tail},
      {"number 26 is a raw byte, not a Ctrl-Z",
       [](std::string& r) {
         r[2] = '\x1a';
         r[3] = 0;
       },
       "AY     26" + tail},
      {"number 0",
       [](std::string& r) {
         r[2] = 0;
         r[3] = 0;
       },
       "AY      0" + tail},
      {"number 65535",
       [](std::string& r) {
         r[2] = '\xff';
         r[3] = '\xff';
       },
       "AY  65535" + tail},
      {"six-character name leaves no padding", [](std::string& r) { r.replace(14, 6, "PE1ABC"); },
       "AY    300   PE1ABC @ PI8AMS   PE1      Hallo\n"},
      {"kind 0 shifts the row left", [](std::string& r) { r[0] = 0; },
       "Y    300   AB1CD  @ PI8AMS   PE1      Hallo\n"},
      {"status Ctrl-Z is empty", [](std::string& r) { r[1] = '\x1a'; },
       "A    300   AB1CD  @ PI8AMS   PE1      Hallo\n"},
      {"kind CR reads on into the status byte", [](std::string& r) { r[0] = '\r'; },
       "YY    300   AB1CD  @ PI8AMS   PE1      Hallo\n"},
      {"kind LF is kept", [](std::string& r) { r[0] = '\n'; },
       "\nY    300   AB1CD  @ PI8AMS   PE1      Hallo\n"},
      {"CR in a name is dropped and the read goes one byte on",
       [](std::string& r) { r.replace(14, 7, "AB\rCDEF"); },
       "AY    300   ABCDEF @ PI8AMS   PE1      Hallo\n"},
      {"Ctrl-Z ends the text", [](std::string& r) { r.replace(35, 6, "Hal\x1alo"); },
       "AY    300   AB1CD  @ PI8AMS   PE1      Hal\n"},
      {"LF ends a name and is not kept", [](std::string& r) { r.replace(21, 6, "PI\n8AM"); },
       "AY    300   AB1CD  @ PI       PE1      Hallo\n"},
      {"LF ends the text and is not kept", [](std::string& r) { r.replace(35, 6, "Hal\nlo"); },
       "AY    300   AB1CD  @ PI8AMS   PE1      Hal\n"},
      {"NUL ends the text", [](std::string& r) { r.replace(35, 6, std::string("Ha\0llo", 6)); },
       "AY    300   AB1CD  @ PI8AMS   PE1      Ha\n"},
      {"full 34-character text", [](std::string& r) { r.replace(35, 34, std::string(34, 'x')); },
       "AY    300   AB1CD  @ PI8AMS   PE1      " + std::string(34, 'x') + "\n"},
      {"cut short after the addressee", [](std::string& r) { r.resize(20); },
       "AY    300   AB1CD  @ " + empty_fields},
      {"cut short inside the number: the high byte counts as 0",
       [](std::string& r) { r.resize(3); },
       "AY     44   "
       "      "
       " @ " +
           empty_fields},
      {"only the kind byte", [](std::string& r) { r.resize(1); },
       "A      0   "
       "      "
       " @ " +
           empty_fields},
  };
  for (const row_case& c : cases) {
    std::string record = base_record();
    c.change(record);
    EXPECT_EQ(listed(record), as_listed(c.expected)) << c.name;
  }
}

TEST(BuildListRow, ReadsStopAtTheEndOfTheFileNotTheRecord) {
  // A CR in the last field of a record pulls in the next record's bytes, as
  // a text-mode stream would.
  std::string two = base_record() + base_record();
  two.replace(35, 34, "A\r" + std::string(32, 'b'));
  // The first record's text now takes A and 32 b's, 33 of its 34 characters, skips the 59 CRs in
  // bytes 69 to 127, and gets its last character from byte 128, the kind letter A of the second
  // record.
  two.replace(69, 59, std::string(59, '\r'));
  EXPECT_EQ(listed(two), as_listed("AY    300   AB1CD  @ PI8AMS   PE1      Hallo\n") +
                             as_listed("AY    300   AB1CD  @ PI8AMS   PE1      A" +
                                       std::string(32, 'b') + "A\n"));
}

TEST(ScanWindowStart, StartsOnTheFirstRecordBoundaryOfTheLast499Records) {
  // The window holds at most 499 * 128 = 63872 bytes, and its start is rounded up to a multiple of
  // 128. For 64017 bytes, 64017 - 63872 = 145 becomes 256. The last rows use 5 GiB, a length that
  // does not fit in 32 bits.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0},
      {127, 0},
      {63872, 0},             // exactly 499 records
      {63873, 128},           // one byte more: the first record drops out
      {128 * 500, 128},       // 500 records
      {128 * 500 + 17, 256},  // 500 records and a partial one
      {5ULL << 30, (5ULL << 30) - 63872},
      {(5ULL << 30) + 1, (5ULL << 30) - 63872 + 128},
  };
  for (const auto& [length, start] : cases) {
    EXPECT_EQ(scan_window_start(length), start) << length;
    EXPECT_LE(length - scan_window_start(length), 63872U) << length;
  }
}

TEST(ScanHeader, CollectsWaitingPrivateMailOnlyInBeaconMode) {
  const auto rec = [](const char* kind, const char* status, const std::string& to) {
    raw_record r;
    r.kind = kind;
    r.status = status;
    r.to_name = to;
    return r.bytes();
  };
  // Mail is waiting when the kind is P and the status N, in either case. READ fails on its status,
  // PUBLIC and NOKIND on their kind, and a name ends at its LF, so AB, LF, CD is kept as AB.
  const std::string file = rec("P", "N", "EF2GH") + rec("A", "N", "PUBLIC") +
                           rec("P", "Y", "READ") + rec("p", "n", "low") + rec("", "P", "NOKIND") +
                           rec("P", "N", "AB\nCD") + rec("P", "N", "");
  list_scan beacon = scan_header_bytes(file, true);
  EXPECT_EQ(beacon.recipients.names, (std::vector<std::string>{"", "AB", "low", "EF2GH"}));
  EXPECT_EQ(beacon.records, 7U);
  list_scan plain = scan_header_bytes(file, false);
  EXPECT_TRUE(plain.recipients.names.empty());
  EXPECT_EQ(plain.kollist.view(), beacon.kollist.view());
  // Only PUBLIC is listed: NOKIND's row starts with its status letter P.
  EXPECT_EQ(plain.message_total, 2);
}

// A header of waiting private mail, one record to each of `names` in turn.
std::string waiting_mail_to(const std::vector<std::string>& names) {
  std::string file;
  for (const std::string& name : names) {
    raw_record r;
    r.kind = "P";
    r.status = "N";
    r.to_name = name;
    file += r.bytes();
  }
  return file;
}

// aantal is the text of one more than the rows listed, so even an empty window gives 1.
struct list_case {
  const char* name;
  std::vector<const char*> kinds;  // oldest first
  std::string kollist;
  std::string aantal;
};

TEST(ScanHeader, KeepsEachAddresseeOnceAsTheNewestRecordSpellsIt) {
  struct names_case {
    const char* what;
    std::vector<std::string> met;  // oldest first
    std::vector<std::string> kept;
  };
  const names_case cases[] = {
      {"letter case", {"pa3xyz", "AB", "PA3XYZ", "Pa3Xyz", "ab"}, {"ab", "Pa3Xyz"}},
      {"bytes beside the letters",
       {"@", "`", "[", "{", "Z", "z", "A"},
       {"A", "z", "{", "[", "`", "@"}},
      {"bytes above ASCII", {"\xe9t\xe9", "\xc9T\xc9", "\xe9T\xe9"}, {"\xe9T\xe9", "\xc9T\xc9"}},
      {"prefixes and the empty name", {"AB", "ABC", "", "abc", "A"}, {"A", "abc", "", "AB"}},
  };
  for (const names_case& c : cases) {
    const list_scan scan = scan_header_bytes(waiting_mail_to(c.met), true);
    EXPECT_EQ(scan.recipients.names, c.kept) << c.what;
    // The line is the one every name met would give.
    const std::vector<std::string> newest_first(c.met.rbegin(), c.met.rend());
    EXPECT_EQ(build_mail_line(scan.recipients), build_mail_line(recipient_table{newest_first}))
        << c.what;
  }
}

// Names shorter than a word fold from their own bytes on either byte
// order: a key taken from a word's low bytes is the padding after a short
// name on a big-endian machine, and every name of one length looks alike.
TEST(ScanHeader, ShortAddresseesEachReachTheWaitingMailLine) {
  const list_scan scan =
      scan_header_bytes(waiting_mail_to({"@", "0", "-Z", "1C0", "z", "ab", "AB1CD", "0"}), true);
  EXPECT_EQ(scan.recipients.names,
            (std::vector<std::string>{"0", "AB1CD", "ab", "z", "1C0", "-Z", "@"}));
  EXPECT_EQ(build_mail_line(scan.recipients), "Er is post voor:  -Z 0 1C0 @ ab AB1CD z ");
}

TEST(ScanHeader, ListsPublicRowsNewestFirstAndCountsOneMore) {
  const std::string row_tail = "   ABC    @ " + std::string(18, ' ') + "\r\n";
  const list_case cases[] = {
      {"no rows", {}, "", "1"},
      {"A, P and p: only the public row", {"A", "P", "p"}, "      1" + row_tail, "2"},
      {"A then Z: newest first", {"A", "Z"}, "      2" + row_tail + "      1" + row_tail, "3"},
  };
  for (const list_case& c : cases) {
    std::string file;
    unsigned number = 1;
    for (const char* kind : c.kinds) {
      raw_record r;
      r.kind = kind;
      r.number = number++;
      r.to_name = "ABC";
      file += r.bytes();
    }
    const list_scan scan = scan_header_bytes(file, false);
    EXPECT_EQ(scan.kollist.view(), c.kollist) << c.name;
    EXPECT_EQ(count_text(scan.message_total), c.aantal) << c.name;
  }
}

// Windows of random records, heavy in the bytes text mode treats apart,
// whole and cut short: the list, its count and the waiting-mail names are
// what a text-mode stream positioned for every field gives.
TEST(ScanHeader, MatchesTheModelOnRandomWindows) {
  std::mt19937 random(22);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
  // The length is given because the alphabet contains a NUL; without it the string would end there
  // and lose the last five bytes.
  const std::string alphabet = std::string("PpNnAZ\r\n\x1a\0 aB9", 14);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t records = random() % 40;
    std::string window(records * record_size + (round % 3 == 0 ? random() % record_size : 0), ' ');
    const auto odd =
        static_cast<unsigned>(random() % 4);  // how often a byte is one of the alphabet's
    for (char& c : window) {
      // With odd at 3, three bytes in four come from the alphabet; at 0 none are picked from it
      // and a byte may have any value.
      c = random() % 4 < odd ? alphabet[random() % alphabet.size()]
                             : static_cast<char>(random() & 0xFFU);
    }
    const list_scan scan = scan_header_bytes(window, true);
    const lister_test::expected_files expected = lister_test::model_list(window);
    ASSERT_EQ(scan.kollist.view(), expected.kollist) << "round " << round;
    ASSERT_EQ(scan.message_total, expected.message_total) << "round " << round;
    ASSERT_EQ(build_mail_line(scan.recipients), expected.mail_line) << "round " << round;
  }
}

}  // namespace
}  // namespace lister
