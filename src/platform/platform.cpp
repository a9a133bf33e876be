// SPDX-License-Identifier: MIT
// What the platforms share.
#include "platform/platform.h"

#include <algorithm>

#include "text/text.h"

namespace lister {

std::string platform::spelled_on_disk(const handle& dir, const entry& e, bool to_rename) {
  // Another spelling opens something only on a case-blind disk.
  const std::string upper = upper_ascii(e.spelled);
  const std::string other = upper == e.spelled ? lower_ascii(upper) : upper;
  const result<entry> again = other == e.spelled ? result<entry>(entry{}) : open_at(dir, other);
  if (!again.ok() || again.value.info.type == file_type::missing ||
      (!to_rename && again.value.info.identity == e.info.identity)) {
    return e.spelled;  // letter case tells names apart, or every spelling reads this file
  }
  const result<std::vector<std::string>> names = list(dir);  // unreadable: none
  const auto same = [&e](const std::string& n) { return equals_ignoring_case(n, e.spelled); };
  if (std::count_if(names.value.begin(), names.value.end(), same) != 1) {
    return e.spelled;
  }
  return *std::find_if(names.value.begin(), names.value.end(), same);
}

}  // namespace lister
