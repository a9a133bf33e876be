// SPDX-License-Identifier: MIT
#include "list/list_files.h"

#include <gtest/gtest.h>

namespace lister {
namespace {

struct list_case {
  const char* name;
  std::vector<const char*> rows;  // oldest first
  std::string kollist;
  std::string aantal;
};

TEST(FormatListFiles, ListsPublicRowsNewestFirstAndCountsOneMore) {
  const list_case cases[] = {
      {"no rows", {}, "", "1"},
      {"A, P and p: only the public row", {"AY 1\n", "PN 2\n", "pn 3\n"}, " 1\r\n", "2"},
      {"A then Z: newest first", {"AY 1\n", "ZY 2\n"}, " 2\r\n 1\r\n", "3"},
      // The test looks at the row's first character, so an empty kind and a
      // status P leave the row out.
      {"empty kind, status P", {"P 3\n", "Y 4\n"}, "4\r\n", "2"},
  };
  for (const list_case& c : cases) {
    std::vector<list_row> rows;
    for (const char* row : c.rows) {
      rows.emplace_back(row);
    }
    const list_files files = format_list_files(rows);
    EXPECT_EQ(files.kollist, c.kollist) << c.name;
    EXPECT_EQ(files.aantal, c.aantal) << c.name;
    EXPECT_EQ(std::to_string(files.message_total), c.aantal) << c.name;
  }
}

}  // namespace
}  // namespace lister
