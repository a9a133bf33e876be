// SPDX-License-Identifier: MIT
#include "text/text.h"

#include <gtest/gtest.h>

namespace lister {
namespace {

int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

struct compare_case {
  const char* a;
  const char* b;
  int expected;
};

TEST(CaseInsensitiveCompare, FoldsOnlyAsciiLettersAndComparesUnsigned) {
  const compare_case cases[] = {
      {"abc", "ABC", 0},   {"Ab1Cd", "aB1cD", 0},
      {"", "", 0},         {"", "A", -1},     // the empty line sorts first
      {"AB", "A", 1},                         // a proper prefix sorts first
      {"a", "B", -1},      {"[", "a", 1},     // folding goes to upper case: '[' sits after 'A'..'Z'
      {"_", "z", 1},       {"\x80", "z", 1},  // bytes above 127 compare unsigned
      {"\xe9", "\xc9", 1},                    // and are not folded
  };
  for (const compare_case& c : cases) {
    EXPECT_EQ(sign(case_insensitive_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(case_insensitive_compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(CaseInsensitiveCompare, EmbeddedNulIsAByteLikeAnyOther) {
  EXPECT_LT(case_insensitive_compare(std::string_view("A\0", 2), "AB"), 0);
  EXPECT_NE(case_insensitive_compare(std::string_view("A\0", 2), "A"), 0);
}

}  // namespace
}  // namespace lister
