// SPDX-License-Identifier: MIT
// Bytes of a header file, in and out of beacon mode, to rows, list files
// and the waiting-mail line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "beacon/mail_line.h"
#include "fuzz_checks.h"
#include "list/header_scan.h"
#include "list/list_files.h"

namespace {

// The input's first two bytes give a length of zero bytes put before the
// rest, so that small inputs stand for files past the 499-record window.
std::string padded_header(std::string_view input) {
  if (input.size() < 2) {
    return std::string(input);
  }
  const std::size_t prefix =
      (static_cast<unsigned char>(input[0]) * 256U + static_cast<unsigned char>(input[1])) * 77U %
      (600U * 128U);
  std::string file(prefix, '\0');
  file.append(input.substr(2));
  return file;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lister;
  const std::string file =
      padded_header(std::string_view(reinterpret_cast<const char*>(data), size));  // NOLINT
  const std::string_view window = std::string_view(file).substr(scan_window_start(file.size()));
  FUZZ_CHECK(window.size() <= scan_window);

  const list_scan plain = scan_header_bytes(window, false);
  const list_scan beacon = scan_header_bytes(window, true);
  FUZZ_CHECK(plain.kollist.view() == beacon.kollist.view());
  FUZZ_CHECK(plain.message_total == beacon.message_total);
  FUZZ_CHECK(plain.recipients.names.empty());
  FUZZ_CHECK(plain.records <= window_records);
  FUZZ_CHECK(beacon.recipients.names.size() <= plain.records);
  FUZZ_CHECK(static_cast<std::size_t>(plain.message_total - 1) <= plain.records);

  // One line per public record, each ended once with CR LF, none longer
  // than a row without its two letters.
  const std::string_view list = plain.kollist.view();
  FUZZ_CHECK(static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) ==
             static_cast<std::size_t>(plain.message_total - 1));
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\n', at);
    FUZZ_CHECK(end != std::string_view::npos && end > at && list[end - 1] == '\r');
    FUZZ_CHECK(end + 1 - at <= list_line_limit);
    FUZZ_CHECK(list.substr(at, end - 1 - at).find('\r') == std::string_view::npos);
    at = end + 1;
  }
  for (const std::string& name : beacon.recipients.names) {
    FUZZ_CHECK(name.size() <= 6);
    FUZZ_CHECK(name.find_first_of(std::string_view("\n\r\x1a\0", 4)) == std::string::npos);
  }
  FUZZ_CHECK(count_text(plain.message_total) == std::to_string(plain.message_total));

  const std::string mail_line = build_mail_line(beacon.recipients);
  FUZZ_CHECK(mail_line.size() <= mail_line_limit);
  FUZZ_CHECK(mail_line.compare(0, mail_line_prefix.size(), mail_line_prefix) == 0);
  FUZZ_CHECK(mail_line.find('\n') == std::string::npos);
  return 0;
}
