// SPDX-License-Identifier: MIT
// The waiting-mail line: "Er is post voor: " and the sorted, distinct
// addressees of waiting private mail, or "niemand.".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/recipients.h"

namespace lister {

constexpr std::size_t mail_line_limit = 79;
constexpr std::string_view mail_line_prefix = "Er is post voor: ";

// The names sorted as the host's sort command orders lines (letter case
// folded, equal ones in the order met, an empty line first), each name once,
// and each followed by a space; whole names only, while they fit in 79
// characters.
std::string build_mail_line(const recipient_table& table);

// The names that do not fit, in the line's order.
std::vector<std::string> names_left_off(const recipient_table& table);

}  // namespace lister
