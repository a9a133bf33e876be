// The waiting-mail line: "Er is post voor: " and the sorted, distinct
// addressees of waiting private mail, or "niemand.".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "beacon/recipients.h"
#include "platform/platform.h"

namespace lister {

constexpr std::size_t mail_line_limit = 79;
constexpr std::string_view mail_line_prefix = "Er is post voor: ";

// "mails.dat": every collected name on its own line, then one empty line.
std::string mails_dat_text(const recipient_table& table);

// `mail_line` from the sorted "mail.dat": its raw length and its text.
std::string mail_line_from_sorted(std::uint64_t sorted_length, std::string_view sorted_text,
                                  std::size_t names_collected);

// The phase: writes "mails.dat", sorts it into "mail.dat" and reads that
// back. On success "mail.dat" is left for the beacon update to delete; on
// failure neither file is left.
status build_mail_line(platform& os, const recipient_table& table, std::string& mail_line);

constexpr const char* mails_dat = "mails.dat";
constexpr const char* mail_dat = "mail.dat";

}  // namespace lister
