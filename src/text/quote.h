// SPDX-License-Identifier: MIT
// Names in messages, quoted as the system's shell reads them. Nothing a
// name holds reaches a terminal as a control sequence, or reorders what
// it shows.
#pragma once

#include <string>
#include <string_view>

namespace lister {

// As GNU tools quote a name for a POSIX shell: a plain name stands as it
// is; others go in single quotes, and control bytes, DEL, C1 and format
// controls and bytes that are not UTF-8 are written as $'\ooo' escapes.
std::string quote_for_sh(std::string_view name);

// As cmd.exe reads a name: in double quotes only where a character needs
// them (a space, & ( ) [ ] { } ^ = ; ! ' + , ` ~ < > |); what no console
// can show, and a double quote, which no Windows name holds, stand as '?'.
std::string quote_for_cmd(std::string_view name);

// A name as this system's messages show it: quote_for_cmd on Windows,
// quote_for_sh elsewhere.
std::string quote_name(std::string_view name);

}  // namespace lister
