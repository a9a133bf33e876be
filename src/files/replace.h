// SPDX-License-Identifier: MIT
// Putting a new version of a mailbox file in place in one step: a reader
// sees the old file or the new one, never a mix, and a run killed at any
// moment leaves one or the other.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/mailbox.h"

namespace lister {

// Signals wait while the run has a temporary: a run they end leaves none.
struct signal_hold {
  explicit signal_hold(platform& system) : os(system) { os.hold_signals(); }
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;
  signal_hold(signal_hold&&) = delete;
  signal_hold& operator=(signal_hold&&) = delete;
  ~signal_hold() { os.release_signals(); }
  platform& os;
};

// A new version being written. While it matches the old file it is only
// compared; a temporary is made at the first difference.
struct replacement {
  mailbox* box = nullptr;
  found_file* target = nullptr;
  std::string pending;        // written, not yet compared or put in the temporary
  std::uint64_t settled = 0;  // bytes compared equal, or in the temporary
  bool differs = false;       // a dry run met a difference
  handle temp = no_handle;
  std::string temp_name;
  std::optional<signal_hold> hold;
};

// Adds `bytes` to the new version.
status put(replacement& out, std::string_view bytes);

// Replaces `file` by what `produce` puts, with the old one's permission
// bits, owner and group. A file that holds those bytes already is left in
// place, dated now, so that its age shows the job still runs. In a dry run
// (`box.plan` set) nothing is written: what would be done is noted there.
status replace_file(mailbox& box, found_file& file,
                    const std::function<status(replacement&)>& produce);
status replace_file(mailbox& box, found_file& file, std::string_view bytes);

// The temporaries of `file` in its directory that a killed run of the
// running user left: regular, its own, and held by no live run.
std::vector<std::string> stale_temporaries(mailbox& box, const found_file& file);

// A replacement of `base` is written beside it as ".BASE.lister-" and 16
// hexadecimal digits; release 0.2.0 wrote ".BASE.lister-PID-N", which is
// swept alike.
std::string temporary_name(const std::string& base, std::uint64_t random);
bool is_temporary_of(std::string_view entry, std::string_view base);

}  // namespace lister
