// SPDX-License-Identifier: MIT
#include "beacon/mail_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lister {
namespace {

// The table of names met in this order, oldest first: the scan, which
// goes from the newest, holds them the other way round.
recipient_table met(std::vector<std::string> names) {
  std::reverse(names.begin(), names.end());
  return recipient_table{names};
}

// The waiting-mail line for names met in this order.
std::string mail_line_for(const std::vector<std::string>& names) {
  return build_mail_line(met(names));
}

struct mail_case {
  const char* name;
  std::vector<std::string> names;
  std::string expected;
};

TEST(MailLine, NamesEachAddresseeOnceInSortedOrder) {
  const mail_case cases[] = {
      {"nobody", {}, "Er is post voor: niemand."},
      {"B, A, B", {"B", "A", "B"}, "Er is post voor:  A B "},
      {"one name", {"AB1CD"}, "Er is post voor:  AB1CD "},
      // Equal names are joined; the last one of a run (in scan order) shows.
      {"case variants", {"ab1cd", "EF2GH", "AB1CD"}, "Er is post voor:  AB1CD EF2GH "},
      {"folding sorts letters before '_'", {"_X", "zz", "AA"}, "Er is post voor:  AA zz _X "},
      {"eight six-character names fit",
       {"NAME08", "NAME07", "NAME06", "NAME05", "NAME04", "NAME03", "NAME02", "NAME01"},
       "Er is post voor:  NAME01 NAME02 NAME03 NAME04 NAME05 NAME06 NAME07 NAME08 "},
      {"a last name ending the line at column 79",
       {"NAME01", "NAME02", "NAME03", "NAME04", "NAME05", "NAME06", "NAME07", "NAME08", "ZZZZ"},
       "Er is post voor:  NAME01 NAME02 NAME03 NAME04 NAME05 NAME06 NAME07 NAME08 ZZZZ "},
      // The host's empty line joins empty names: no name shows, and only
      // the prefix's own space follows the colon.
      {"only empty names", {"", ""}, "Er is post voor: "},
      {"an empty name among others", {"B", "", "A"}, "Er is post voor:  A B "},
      {"a last name that would need column 80",
       {"NAME01", "NAME02", "NAME03", "NAME04", "NAME05", "NAME06", "NAME07", "NAME08", "ZZZZZ"},
       "Er is post voor:  NAME01 NAME02 NAME03 NAME04 NAME05 NAME06 NAME07 NAME08 "},
  };
  for (const mail_case& c : cases) {
    EXPECT_EQ(mail_line_for(c.names), c.expected) << c.name;
  }
}

TEST(MailLine, StopsBeforeTheFirstNameThatWouldPassColumn79) {
  std::vector<std::string> names;
  for (int i = 300; i >= 1; --i) {
    std::string n = std::to_string(i);
    names.push_back("N" + std::string(3 - n.size(), '0') + n);
  }
  const std::string line = mail_line_for(names);
  EXPECT_EQ(line, "Er is post voor:  N001 N002 N003 N004 N005 N006 N007 N008 N009 N010 N011 N012 ");
  EXPECT_LE(line.size(), 79U);

  std::vector<std::string> long_names(300, "ABCDEF");
  for (std::size_t i = 0; i < long_names.size(); ++i) {
    long_names[i][5] = static_cast<char>('A' + i % 26);
    long_names[i][4] = static_cast<char>('A' + i / 26);
  }
  const std::string capped = mail_line_for(long_names);
  EXPECT_EQ(capped.size(), 74U);  // a ninth name would end at column 81
  EXPECT_EQ(capped.substr(capped.size() - 7), "ABCDAH ");
}

TEST(MailLine, AShortNameAfterOneThatDoesNotFitIsLeftOffToo) {
  // The line stays a prefix of the sorted names: a reader never sees a gap.
  const std::vector<std::string> names{"AAAAA1", "AAAAA2", "AAAAA3", "AAAAA4", "AAAAA5",
                                       "AAAAA6", "AAAAA7", "AAAAA8", "AAAAB1", "Z"};
  EXPECT_EQ(mail_line_for(names),
            "Er is post voor:  AAAAA1 AAAAA2 AAAAA3 AAAAA4 AAAAA5 AAAAA6 AAAAA7 AAAAA8 ");
  EXPECT_EQ(names_left_off(met(names)), (std::vector<std::string>{"AAAAB1", "Z"}));
}

TEST(MailLine, TheNamesLeftOffAreTheRestInTheLinesOrder) {
  std::vector<std::string> names;
  for (int i = 14; i >= 1; --i) {
    std::string n = std::to_string(i);
    names.emplace_back("N" + std::string(3 - n.size(), '0') + n);
  }
  names.emplace_back("n014");  // the same name in other letters: left off once
  EXPECT_EQ(names_left_off(met(names)), (std::vector<std::string>{"N013", "n014"}));
  EXPECT_TRUE(names_left_off(met({"A", "B"})).empty());
  EXPECT_TRUE(names_left_off(recipient_table{}).empty());
}

}  // namespace
}  // namespace lister
