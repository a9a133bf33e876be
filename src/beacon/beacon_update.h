// SPDX-License-Identifier: MIT
// The beacon text: the line holding "Momenteel" gets the count of active
// messages, and the line after it becomes the waiting-mail line.
#pragma once

#include <string>
#include <string_view>

#include "files/file_session.h"
#include "files/mailbox_files.h"
#include "platform/result.h"

namespace lister {

// The new beacon file for the old one's raw bytes: read as DOS text (CR
// dropped, Ctrl-Z ends it) and written as DOS text (CR LF line ends).
std::string rewrite_beacon(std::string_view raw, int message_total, std::string_view mail_line);

// The phase: rewrites the beacon text. A missing beacon text becomes one
// without the lines; one that cannot be read is left as it is.
status update_beacon(file_session& files, const mailbox_file& beacon, int message_total,
                     std::string_view mail_line);

}  // namespace lister
