// SPDX-License-Identifier: MIT
// The addressees of private mail still waiting, as the header scan meets them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lister {

// Owned by the waiting-mail line; filled during the header scan.
struct recipient_table {
  std::vector<std::string> names;  // scan order, oldest message first
};

// Called for every private record in beacon mode: keeps `to_name` when the
// status says the mail is still waiting.
void collect_recipient(recipient_table& table, std::string_view status, std::string_view to_name);

}  // namespace lister
