// SPDX-License-Identifier: MIT
#pragma once

namespace lister {

// Clears a terminal on standard output through terminfo; writes nothing to anything else.
void clear_terminal();

}  // namespace lister
