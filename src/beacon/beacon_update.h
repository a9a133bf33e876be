// The beacon text: the line holding "Momenteel" gets the count of active
// messages, and the line after it becomes the waiting-mail line.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace lister {

// The count line, with its line feed.
std::string count_line(int message_total);

// The new beacon text for the old one (both as text-mode readers see them).
std::string rewrite_beacon(std::string_view text, int message_total, std::string_view mail_line);

// The phase: rewrites `beacon_path`, then deletes "mail.dat". A missing
// beacon text becomes one without the lines; one that cannot be read is
// left as it is.
status update_beacon(platform& os, const std::string& beacon_path, int message_total,
                     std::string_view mail_line);

}  // namespace lister
