// SPDX-License-Identifier: MIT
// Builds header files record by record, for unit and end-to-end tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace lister_test {

struct raw_record {
  std::string kind = "A";
  std::string status = "Y";
  unsigned number = 1;
  std::string to_name;
  std::string at_name;
  std::string third_name;
  std::string text;

  // The 128 raw bytes; each field is cut to its width and NUL-filled.
  [[nodiscard]] std::string bytes() const {
    std::string raw(128, '\0');
    put(raw, 0, 1, kind);
    put(raw, 1, 1, status);
    raw[2] = static_cast<char>(number & 0xFFU);
    raw[3] = static_cast<char>((number >> 8U) & 0xFFU);
    put(raw, 14, 6, to_name);
    put(raw, 21, 6, at_name);
    put(raw, 28, 6, third_name);
    put(raw, 35, 34, text);
    return raw;
  }

  static void put(std::string& raw, std::size_t offset, std::size_t width, const std::string& v) {
    raw.replace(offset, std::min(width, v.size()), v.substr(0, width));
  }
};

// `count` plain public records numbered first, first + 1, ...
inline std::string numbered_records(std::size_t count, unsigned first = 1) {
  std::string out;
  out.reserve(count * 128);
  for (std::size_t i = 0; i < count; ++i) {
    raw_record r;
    r.number = first + static_cast<unsigned>(i);
    r.to_name = "ALLEN";
    r.text = "msg";
    out += r.bytes();
  }
  return out;
}

// The three records of the typical beacon run, oldest first: public 7 to
// AB1CD, private 8 to EF2GH, private 9 to AB1CD, both private ones waiting.
inline std::string worked_example_header() {
  raw_record a;
  a.number = 7;
  a.to_name = "AB1CD";
  raw_record b = a;
  b.kind = "P";
  b.status = "N";
  b.number = 8;
  b.to_name = "EF2GH";
  raw_record c = b;
  c.number = 9;
  c.to_name = "AB1CD";
  return a.bytes() + b.bytes() + c.bytes();
}

// What a beacon text of a "Momenteel" line alone becomes in a beacon run
// over the worked example.
inline const std::string worked_example_beacon =
    "Momenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ";

}  // namespace lister_test
