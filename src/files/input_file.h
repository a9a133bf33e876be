// SPDX-License-Identifier: MIT
// Reading the host's files.
#pragma once

#include "files/file_session.h"
#include "files/mailbox_files.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace lister {

struct input_file {
  bool found = false;  // false: no such file, which is no failure
  file_bytes data;     // raw bytes from rule(length) on
};

// Reads what `file` leads to through trusted links, from rule(length) to
// its end. Anything there but a regular file is a failure.
result<input_file> read_input(file_session& files, const mailbox_file& file, start_rule rule);

}  // namespace lister
