// SPDX-License-Identifier: MIT
// Names in messages, quoted as GNU tools quote them for a shell: a plain
// name stands as it is; others go in single quotes, and control bytes,
// DEL, C1 and format controls and bytes that are not UTF-8 are written as
// $'\ooo' escapes. Nothing a name holds reaches a terminal as a control
// sequence, or reorders what it shows.
#pragma once

#include <string>
#include <string_view>

namespace lister {

std::string quote_name(std::string_view name);

}  // namespace lister
