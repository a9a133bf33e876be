// SPDX-License-Identifier: MIT
// Where the running program lies.
#pragma once

#include <string>

namespace lister {

// The directory of the path the kernel executed (the current directory for
// a bare name), else of argv[0], else the current directory; with its '/'.
// Links are not resolved: a mailbox holds a link to one installed program.
std::string find_program_dir(const std::string& argv0, std::string& how);

}  // namespace lister
