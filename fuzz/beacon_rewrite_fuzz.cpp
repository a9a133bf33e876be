// SPDX-License-Identifier: MIT
// Bytes of a beacon text, a count and a mail line, to the new text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "beacon/beacon_update.h"
#include "beacon/mail_line.h"
#include "fuzz_checks.h"
#include "text/text_mode.h"

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lister;
  std::string_view input(reinterpret_cast<const char*>(data), size);  // NOLINT
  if (input.size() < 3) {
    return 0;
  }
  // The count and the names, as the scan would deliver them.
  const int message_total =
      1 + (static_cast<unsigned char>(input[0]) * 256 + static_cast<unsigned char>(input[1])) % 500;
  std::size_t name_count = static_cast<unsigned char>(input[2]) % 24;
  input.remove_prefix(3);
  recipient_table names;
  while (name_count-- > 0 && !input.empty()) {
    std::string name;
    for (const char c : input.substr(0, 6)) {
      if (c == '\0' || c == '\n' || c == '\r' || c == '\x1a') {
        break;
      }
      name += c;
    }
    names.names.push_back(name);
    input.remove_prefix(std::min<std::size_t>(6, input.size()));
  }
  const std::string mail_line = build_mail_line(names);

  const std::string once = rewrite_beacon_text(input, message_total, mail_line);
  // Read and written in small pieces, the text is the same.
  const std::size_t piece = 1 + static_cast<unsigned char>(input.empty() ? 0 : input[0]) % 17;
  FUZZ_CHECK(rewrite_beacon_text(input, message_total, mail_line, piece) == once);
  // Without the marker, every line is written back as text mode read it.
  if (decode_dos_text(input).find("Momenteel") == std::string::npos) {
    FUZZ_CHECK(once == encode_dos_text(decode_dos_text(input)));
  }
  FUZZ_CHECK(rewrite_beacon_text(once, message_total, mail_line) == once);
  // What is written reads back as it was meant: CR only before LF.
  FUZZ_CHECK(encode_dos_text(decode_dos_text(once)) == once);
  return 0;
}
