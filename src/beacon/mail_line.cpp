// SPDX-License-Identifier: MIT
#include "beacon/mail_line.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "text/text.h"

namespace lister {

namespace {

// Names of up to six characters sort on one number each: the folded bytes
// from the top, zeros after them (no name holds a NUL, so a prefix sorts
// first), and the name's place in scan order below them, which keeps equal
// names in the order met.
constexpr std::size_t key_bytes = 6;
constexpr unsigned place_bits = 16;
constexpr std::size_t most_places = std::size_t{1} << place_bits;

bool keyable(const recipient_table& table) {
  return table.names.size() < most_places &&
         std::all_of(table.names.begin(), table.names.end(),
                     [](const std::string& name) { return name.size() <= key_bytes; });
}

std::uint64_t folded_key(std::string_view name, std::size_t place) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < key_bytes; ++i) {
    key <<= 8U;
    if (i < name.size()) {
      key |= static_cast<unsigned char>(to_upper_ascii(name[i]));
    }
  }
  return key << place_bits | place;
}

// A name in sorted order, and whether the next one equals it.
struct sorted_name {
  std::string_view name;
  bool joins_next = false;
};

// The names in the host's sort order (letter case folded, equal ones in the
// order met), with the empty line the host sorted with them in front.
std::vector<sorted_name> sorted_names(const recipient_table& table) {
  std::vector<sorted_name> sorted;
  sorted.reserve(table.names.size() + 1);
  sorted.emplace_back();
  if (keyable(table)) {
    std::vector<std::uint64_t> keys;
    keys.reserve(table.names.size() + 1);
    // Places count from the oldest, the table's last.
    const std::size_t last = table.names.size() - 1;
    for (std::size_t i = 0; i < table.names.size(); ++i) {
      keys.push_back(folded_key(table.names[i], last - i));
    }
    std::sort(keys.begin(), keys.end());
    sorted.front().joins_next = keys.front() >> place_bits == 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string& name =
          table.names[last - static_cast<std::size_t>(keys[i] & (most_places - 1))];
      // Past the last one, the host's table held an empty entry.
      const std::uint64_t next = i + 1 < keys.size() ? keys[i + 1] : 0;
      const bool joins = keys[i] >> place_bits == next >> place_bits;
      sorted.push_back({name, joins});
    }
    return sorted;
  }
  for (auto name = table.names.rbegin(); name != table.names.rend(); ++name) {
    sorted.push_back({*name, false});
  }
  std::stable_sort(sorted.begin() + 1, sorted.end(),
                   [](const sorted_name& a, const sorted_name& b) {
                     return case_insensitive_compare(a.name, b.name) < 0;
                   });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::string_view next = i + 1 < sorted.size() ? sorted[i + 1].name : std::string_view();
    sorted[i].joins_next = equals_ignoring_case(sorted[i].name, next);
  }
  return sorted;
}

// The line, and the names that did not fit on it.
std::string join_names(const recipient_table& table, std::vector<std::string>* left_off) {
  std::string line(mail_line_prefix);
  if (table.names.empty()) {
    line += "niemand.";
    return line;
  }
  // The empty line's entry gives the second space after the colon.
  // Equal neighbours are joined: an entry counts when the next one differs.
  bool full = false;
  for (const sorted_name& entry : sorted_names(table)) {
    if (entry.joins_next) {
      continue;
    }
    // Names are never cut: the first that does not fit ends the line.
    full = full || line.size() + entry.name.size() + 1 > mail_line_limit;
    if (full) {
      if (left_off != nullptr) {
        left_off->emplace_back(entry.name);
      }
      continue;
    }
    line += entry.name;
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
