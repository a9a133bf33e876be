// SPDX-License-Identifier: MIT
// The waiting-mail line: "Er is post voor: " and the sorted, distinct
// addressees of waiting private mail, or "niemand.".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "beacon/recipients.h"
#include "files/file_session.h"
#include "platform/result.h"

namespace lister {

constexpr std::size_t mail_line_limit = 79;
constexpr std::string_view mail_line_prefix = "Er is post voor: ";

// The phase: writes the names to "mails.dat", sorts them into "mail.dat"
// as the host's sort command would, and builds the line from that. Neither
// file is left when it returns.
result<std::string> build_mail_line(file_session& files, const recipient_table& table);

}  // namespace lister
