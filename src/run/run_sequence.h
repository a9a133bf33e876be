// SPDX-License-Identifier: MIT
// The run: where the mailbox is, which mode, and every phase in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lister {

// Owned by the run sequence; settled once, before the first phase.
struct run_setup {
  std::string home_dir;  // the mailbox directory, with its separator
  std::string found_by;  // how: LISTER_MAILBOX, or how the program's directory was found
  std::string program;   // the program's path, for advice
  bool beacon_mode = false;
  bool check = false;                  // --check: look, and change nothing
  std::optional<std::string> ignored;  // a mode argument that means nothing
};

// Names the mailbox in place of the program's own directory.
constexpr const char* mailbox_variable = "LISTER_MAILBOX";

run_setup plan_run(platform& os, const std::vector<std::string>& args);

// Runs every phase and returns the exit status. Failures are reported after
// the screen is cleared, so that they stay readable.
int run_lister(platform& os, const std::vector<std::string>& args);

// --check: what the next run would find, one line each, on standard output;
// 0 when that run would succeed. Nothing is written or cleared.
int check_mailbox(platform& os, const run_setup& setup);

// Where a program outside a mailbox is told how it finds one.
std::string mailbox_advice(const run_setup& setup);

}  // namespace lister
