// In-process stand-ins for the host's "sort <IN>OUT" and "del NAME".
#pragma once

#include <string>

#include "platform/platform.h"

namespace lister {

// Writes the lines of `in` to `out` in ascending order, letter case folded,
// keeping equal lines in their order. Both files are DOS text; `out` is
// written as a redirection would, in place.
status sort_command(platform& os, const std::string& in, const std::string& out);

status del_command(platform& os, const std::string& name);

}  // namespace lister
