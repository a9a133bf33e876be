// Removing the run's named temporaries when a signal ends it.
#pragma once

#include <string>

namespace lister {

// Adds or drops a path of the list a terminating signal removes before the
// program dies by that same signal.
void remove_on_signal(const std::string& path);
void keep_on_signal(const std::string& path);

}  // namespace lister
