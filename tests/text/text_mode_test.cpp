// SPDX-License-Identifier: MIT
#include "text/text_mode.h"

#include <gtest/gtest.h>

namespace lister {
namespace {

using namespace std::string_literals;

struct read_case {
  std::string raw;
  std::size_t pos;
  std::size_t max_chars;
  std::optional<std::string> expected;
  std::size_t pos_after;
};

TEST(ReadLineLimited, FollowsTextModeRules) {
  const read_case cases[] = {
      {"ABCDEF", 0, 3, "ABC", 3},
      {"AB\nCD", 0, 6, "AB\n", 3},  // stops after the line feed, keeps it
      {"A\r\nB", 0, 6, "A\n", 3},   // CR LF reads as LF
      {"A\rBCD", 0, 3, "ABC", 4},   // a dropped CR does not count
      {"AB\x1a"
       "CD",
       0, 6, "AB", 2},  // Ctrl-Z ends the data
      {"\x1a"
       "CD",
       0, 6, std::nullopt, 0},
      {"AB", 2, 6, std::nullopt, 2},    // already at the end
      {"AB", 9, 6, std::nullopt, 9},    // past the end
      {"\r\r", 0, 6, std::nullopt, 2},  // only CRs: nothing delivered
      {"A\0B"s, 0, 6, "A\0B"s, 3},      // NUL is data here
      {"ABC", 1, 0, "", 1},
  };
  for (const read_case& c : cases) {
    std::size_t pos = c.pos;
    EXPECT_EQ(read_line_limited(c.raw, pos, c.max_chars), c.expected) << c.raw;
    EXPECT_EQ(pos, c.pos_after) << c.raw;
  }
}

TEST(ReadLineLimited, SuccessiveReadsWalkTheLines) {
  const std::string raw = "\r\nAB\r\nCD\r\n";
  std::size_t pos = 0;
  EXPECT_EQ(read_line_limited(raw, pos, 7), "\n");
  EXPECT_EQ(read_line_limited(raw, pos, 7), "AB\n");
  EXPECT_EQ(read_line_limited(raw, pos, 7), "CD\n");
  EXPECT_EQ(read_line_limited(raw, pos, 7), std::nullopt);
}

TEST(DosText, DecodeDropsCrAndStopsAtCtrlZ) {
  EXPECT_EQ(decode_dos_text("a\r\nb\rc\n\x1a"
                            "tail\r\n"),
            "a\nbc\n");
  EXPECT_EQ(decode_dos_text("\r\r\r"), "");
  EXPECT_EQ(decode_dos_text("x\0y"s), "x\0y"s);
}

TEST(DosText, EncodeWritesEveryLineFeedAsCrLf) {
  EXPECT_EQ(encode_dos_text("a\nb\n\n"), "a\r\nb\r\n\r\n");
  EXPECT_EQ(encode_dos_text("no end"), "no end");
  EXPECT_EQ(encode_dos_text(""), "");
  // A lone CR in the text is written as it is; only LF gains a CR.
  EXPECT_EQ(encode_dos_text("a\rb\n"), "a\rb\r\n");
}

}  // namespace
}  // namespace lister
