// SPDX-License-Identifier: MIT
#include "list/header_scan.h"

#include <gtest/gtest.h>

#include <functional>

#include "header_records.h"

namespace lister {
namespace {

using lister_test::raw_record;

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

const std::string tail = "   AB1CD  @ PI8AMS   PE1      Hallo\n";
const std::string empty_fields = std::string(18, ' ') + "\n";  // at, third and text empty

TEST(BuildListRow, FormatsEachFieldAsTheHostDoes) {
  const row_case cases[] = {
      {"plain record, number 300 from 0x2C 0x01", [](std::string&) {},
       "AY    300   AB1CD  @ PI8AMS   PE1      Hallo\n"},
      {"number 13 is a raw byte, not a CR",
       [](std::string& r) {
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
    EXPECT_EQ(format_row(read_header_record(record, 0)).view(), c.expected) << c.name;
  }
}

TEST(BuildListRow, ReadsStopAtTheEndOfTheFileNotTheRecord) {
  // A CR in the last field of a record pulls in the next record's bytes, as
  // a text-mode stream would.
  std::string two = base_record() + base_record();
  two.replace(35, 34, "A\r" + std::string(32, 'b'));
  two.replace(69, 59, std::string(59, '\r'));
  EXPECT_EQ(format_row(read_header_record(two, 0)).view(),
            "AY    300   AB1CD  @ PI8AMS   PE1      A" + std::string(32, 'b') + "A\n");
}

TEST(ScanWindowStart, StartsOnTheFirstRecordBoundaryOfTheLast499Records) {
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
  const std::string file = rec("P", "N", "EF2GH") + rec("A", "N", "PUBLIC") +
                           rec("P", "Y", "READ") + rec("p", "n", "low") + rec("", "P", "NOKIND") +
                           rec("P", "N", "AB\nCD") + rec("P", "N", "");
  list_scan beacon = scan_header_bytes(file, true);
  EXPECT_EQ(beacon.recipients.names, (std::vector<std::string>{"EF2GH", "low", "AB", ""}));
  EXPECT_EQ(beacon.list_table.size(), 7U);
  list_scan plain = scan_header_bytes(file, false);
  EXPECT_TRUE(plain.recipients.names.empty());
  EXPECT_EQ(plain.list_table, beacon.list_table);
}

}  // namespace
}  // namespace lister
