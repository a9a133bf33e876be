// SPDX-License-Identifier: MIT
// The addressees of private mail still waiting, as the header scan meets them.
#pragma once

#include <string>
#include <vector>

namespace lister {

// Owned by the waiting-mail line; filled during the header scan.
struct recipient_table {
  std::vector<std::string> names;  // in the scan's order: newest message first
};

}  // namespace lister
