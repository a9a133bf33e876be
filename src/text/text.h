// SPDX-License-Identifier: MIT
// Byte-string helpers shared by every phase. Characters are single bytes;
// no character set conversion is done anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lister {

// Compares byte by byte after folding a-z to A-Z on both sides; other bytes
// compare as unsigned values. Negative, zero or positive, like strcmp; a
// proper prefix sorts first.
int case_insensitive_compare(std::string_view a, std::string_view b);

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && case_insensitive_compare(a, b) == 0;
}

inline char to_upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char to_lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with a-z turned to A-Z, or A-Z to a-z.
std::string upper_ascii(std::string text);
std::string lower_ascii(std::string text);

// The pieces of `text` between `separator`s, the last one without it too.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace lister
