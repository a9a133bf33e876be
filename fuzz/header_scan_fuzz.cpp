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
  FUZZ_CHECK(plain.list_table == beacon.list_table);
  FUZZ_CHECK(plain.recipients.names.empty());
  FUZZ_CHECK(plain.list_table.size() <= window_records);
  FUZZ_CHECK(beacon.recipients.names.size() <= plain.list_table.size());

  for (const list_row& row_text : plain.list_table) {
    const std::string_view row = row_text.view();
    FUZZ_CHECK(row.size() <= 74);
    // What goes into the list: one line, ended once.
    FUZZ_CHECK(row.size() > 2);
    const std::string_view listed = row.substr(2);
    FUZZ_CHECK(listed.back() == '\n');
    FUZZ_CHECK(std::count(listed.begin(), listed.end(), '\n') == 1);
  }
  for (const std::string& name : beacon.recipients.names) {
    FUZZ_CHECK(name.size() <= 6);
    FUZZ_CHECK(name.find_first_of(std::string_view("\n\r\x1a\0", 4)) == std::string::npos);
  }

  const list_files files = format_list_files(plain.list_table);
  FUZZ_CHECK(
      static_cast<std::size_t>(std::count(files.kollist.begin(), files.kollist.end(), '\n')) ==
      static_cast<std::size_t>(files.message_total - 1));
  FUZZ_CHECK(files.aantal == std::to_string(files.message_total));

  const std::string mail_line = build_mail_line(beacon.recipients);
  FUZZ_CHECK(mail_line.size() <= mail_line_limit);
  FUZZ_CHECK(mail_line.compare(0, mail_line_prefix.size(), mail_line_prefix) == 0);
  FUZZ_CHECK(mail_line.find('\n') == std::string::npos);
  return 0;
}
