// SPDX-License-Identifier: MIT
// Putting a new version of a file in place in one step.
#pragma once

#include <string_view>

#include "files/file_session.h"
#include "files/mailbox_files.h"
#include "platform/result.h"

namespace lister {

// Replaces what `file` leads to (through trusted links) by a file holding
// `bytes`, with the old one's mode and owner: a reader sees the old file
// or the new one, never a mix. A file that holds `bytes` already is left in
// place with its time set to now; `read_before`, when the run has just read
// that file, spares reading it again to tell.
status replace_file(file_session& files, const mailbox_file& file, std::string_view bytes,
                    const file_bytes* read_before = nullptr);

}  // namespace lister
