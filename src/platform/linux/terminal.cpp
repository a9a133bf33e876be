// SPDX-License-Identifier: MIT
#include "platform/linux/terminal.h"

#include <unistd.h>

#include <cstdio>

// Last: terminfo defines macros with common names.
#include <term.h>

namespace lister {

void clear_terminal() {
  if (::isatty(STDOUT_FILENO) == 0) {
    return;  // cron, a pipe or a file: nothing to clear
  }
  int setup_error = 0;
  if (::setupterm(nullptr, STDOUT_FILENO, &setup_error) == 0) {
    // A known terminal that cannot clear ("dumb") gets nothing: escapes would litter it.
    char* clear = ::tigetstr("clear");
    // terminfo marks a capability that is not a string with (char*)-1.
    if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) {  // NOLINT
      (void)::putp(clear);
      (void)std::fflush(stdout);
    }
    ::del_curterm(cur_term);
    return;
  }
  // Unknown terminal: home the cursor and erase, colours untouched.
  static constexpr char ansi_clear[] = "\x1b[H\x1b[2J";
  const ssize_t written = ::write(STDOUT_FILENO, ansi_clear, sizeof ansi_clear - 1);
  (void)written;  // a screen that cannot be cleared is no failure
}

}  // namespace lister
