// SPDX-License-Identifier: MIT
#include "beacon/recipients.h"

#include "text/text.h"

namespace lister {

void collect_recipient(recipient_table& table, std::string_view status, std::string_view to_name) {
  if (equals_ignoring_case(status, "N")) {
    table.names.emplace_back(to_name);
  }
}

}  // namespace lister
