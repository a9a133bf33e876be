// SPDX-License-Identifier: MIT
#include "list/list_files.h"

#include <gtest/gtest.h>

namespace lister {
namespace {

TEST(CountText, IsTheTotalInDecimalWithNoLineEnd) {
  const std::pair<int, const char*> cases[] = {{1, "1"}, {37, "37"}, {500, "500"}};
  for (const auto& [total, text] : cases) {
    EXPECT_EQ(count_text(total), text);
  }
}

}  // namespace
}  // namespace lister
