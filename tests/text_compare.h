// SPDX-License-Identifier: MIT
// Failure messages for long texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace lister_test {

// Where two texts part, in brief: a text of 200 KiB would print whole.
inline std::string where_they_part(const std::string& got, const std::string& want) {
  if (got == want) {
    return "the same";
  }
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(got.begin(),
                    got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                    want.begin())
          .first -
      got.begin());
  return "apart from byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " and " +
         std::to_string(want.size()) + ": \"" + got.substr(at, 40) + "\" where \"" +
         want.substr(at, 40) + "\" was due";
}

}  // namespace lister_test
