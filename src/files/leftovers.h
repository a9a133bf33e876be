// SPDX-License-Identifier: MIT
// Temporaries of replaced files, and the sweep of those a killed run left.
#pragma once

#include <string>
#include <string_view>

#include "files/file_session.h"

namespace lister {

// A replacement of `base` is written beside it as ".BASE.lister-PID-N".
std::string temporary_name(const std::string& dir, const std::string& base, std::uint32_t pid,
                           int serial);

// Whether `entry` is exactly such a name for `base`.
bool is_temporary_of(std::string_view entry, std::string_view base);

// Before the first replacement of `base` in `dir`: removes each temporary of
// it there that is a regular file of the running user and that no live run
// holds (a run holds its temporaries locked while they exist).
void sweep_leftovers(file_session& files, const std::string& dir, const std::string& base);

}  // namespace lister
