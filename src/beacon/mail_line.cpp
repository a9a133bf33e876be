// SPDX-License-Identifier: MIT
#include "beacon/mail_line.h"

#include <algorithm>
#include <vector>

#include "text/text.h"

namespace lister {

namespace {

// The line, and the names that did not fit on it.
std::string join_names(const recipient_table& table, std::vector<std::string>* left_off) {
  std::string line(mail_line_prefix);
  if (table.names.empty()) {
    line += "niemand.";
    return line;
  }
  // The host sorted the names with one empty line after them; that line
  // sorts first, and its entry gives the second space after the colon.
  std::vector<std::string_view> sorted{std::string_view()};
  sorted.insert(sorted.end(), table.names.begin(), table.names.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](std::string_view a, std::string_view b) {
    return case_insensitive_compare(a, b) < 0;
  });
  // Equal neighbours are joined: an entry counts when the next one differs.
  bool full = false;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::string_view next = i + 1 < sorted.size() ? sorted[i + 1] : std::string_view();
    if (equals_ignoring_case(sorted[i], next)) {
      continue;
    }
    // Names are never cut: the first that does not fit ends the line.
    full = full || line.size() + sorted[i].size() + 1 > mail_line_limit;
    if (full) {
      if (left_off != nullptr) {
        left_off->emplace_back(sorted[i]);
      }
      continue;
    }
    line += sorted[i];
    line += ' ';
  }
  return line;
}

}  // namespace

std::string build_mail_line(const recipient_table& table) { return join_names(table, nullptr); }

std::vector<std::string> names_left_off(const recipient_table& table) {
  std::vector<std::string> left_off;
  (void)join_names(table, &left_off);
  return left_off;
}

}  // namespace lister
