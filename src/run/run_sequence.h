// SPDX-License-Identifier: MIT
// The run: where the mailbox is, which mode, and every phase in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/platform.h"

namespace lister {

// What the command line asks for.
enum class run_query { none, help, version };
struct run_arguments {
  run_query query = run_query::none;
  bool beacon_mode = false;
  bool check = false;                      // --check anywhere: look, and change nothing
  std::optional<std::string> ignored;      // a mode argument that means nothing
  std::optional<std::string> usage_error;  // a long option that is none of ours
};

// Options are "--" words anywhere; of the other arguments, which DOS
// callers pass as they like, only the first counts.
run_arguments parse_arguments(const std::vector<std::string>& args);

// Owned by the run sequence; settled once, before the first phase.
struct run_setup {
  std::string home_dir;  // the mailbox directory, with its separator
  std::string named;     // the mailbox as LISTER_MAILBOX gave it, if it did
  std::string found_by;  // how: LISTER_MAILBOX, or how the program's directory was found
  std::string program;   // the program's path, for advice
  run_arguments arguments;
  std::vector<std::string> warnings;  // said once the run is over, after "lister: "
};

// Names the mailbox in place of the program's own directory.
constexpr const char* mailbox_variable = "LISTER_MAILBOX";

run_setup plan_run(platform& os, const std::vector<std::string>& args);

// Runs every phase and returns the exit status. Failures are reported after
// the screen is cleared, so that they stay readable. What the run opens
// stays open in `box` until the caller lets it go, or the kernel at exit.
int run_lister(platform& os, const std::vector<std::string>& args, mailbox& box);
inline int run_lister(platform& os, const std::vector<std::string>& args) {
  mailbox box;
  return run_lister(os, args, box);
}

// The phases in order, after the mailbox is open; what the run
// has to say besides a failure goes to `warnings` (to follow "lister: ").
// A dry run (`plan`) only notes what it would write.
status run_phases(mailbox& box, const run_setup& setup, std::vector<std::string>& warnings,
                  write_plan* plan = nullptr);

// --check: what the next run would find and do, one line each, on standard
// output; 0 when that run would succeed. Nothing is written or cleared.
int check_mailbox(platform& os, const run_setup& setup, mailbox& box);

// A failure to open the mailbox, with how to find the right one.
std::string explained(const run_setup& setup, const mailbox& box, const failure& error);

}  // namespace lister
