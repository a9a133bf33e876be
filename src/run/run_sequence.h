// SPDX-License-Identifier: MIT
// The run: where the mailbox is, which mode, and every phase in order.
#pragma once

#include <string>
#include <vector>

#include "files/mailbox_files.h"
#include "platform/platform.h"

namespace lister {

// Owned by the run sequence; settled once, before the first phase.
struct run_setup {
  std::string home_dir;  // the program's directory, with its separator
  mailbox_file header;
  mailbox_file beacon;
  bool beacon_mode = false;
};

run_setup plan_run(platform& os, const std::vector<std::string>& args);

// Runs every phase and returns the exit status. Failures are reported after
// the screen is cleared, so that they stay readable.
int run_lister(platform& os, const std::vector<std::string>& args);

}  // namespace lister
