// SPDX-License-Identifier: MIT
// The run's scratch files in the current directory ("mails.dat",
// "mail.dat"): made anew each time, read back through the same handle,
// removed again by the run.
#pragma once

#include <string>
#include <string_view>

#include "files/file_session.h"
#include "files/mailbox_files.h"
#include "platform/result.h"

namespace lister {

// Removes whatever stands at `name` (a file, a link, a FIFO; a directory is
// a failure), makes it anew for the running user alone, writes `bytes` and
// reads the file back as it is on disk.
result<std::string> pass_through_scratch(file_session& files, std::string_view name,
                                         std::string_view bytes);

// Removes a scratch file the run made; nothing when there is none.
status remove_scratch(file_session& files, std::string_view name);

}  // namespace lister
