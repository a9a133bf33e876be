// SPDX-License-Identifier: MIT
#include "list/header_scan.h"

#include <array>

#include "text/text.h"
#include "text/text_mode.h"

namespace lister {
namespace {

constexpr std::size_t kind_offset = 0;
constexpr std::size_t status_offset = 1;
constexpr std::size_t number_low_offset = 2;
constexpr std::size_t number_high_offset = 3;
constexpr std::size_t to_name_offset = 14;
constexpr std::size_t at_name_offset = 21;
constexpr std::size_t third_name_offset = 28;
constexpr std::size_t text_offset = 35;
constexpr std::size_t name_columns = 6;
constexpr std::size_t number_columns = 6;

// A field of `Width` characters as a text-mode read at its offset delivers
// it, up to its first NUL; a line feed ends it too, kept when `keep_line_feed`.
// Written into `out`, which starts empty: fields are read by the thousand.
template <std::size_t Width>
void read_field(std::string_view window, std::size_t pos, bool keep_line_feed,
                fixed_text<Width>& out) {
  if (pos >= window.size()) {
    return;
  }
  const std::string_view span = window.substr(pos, Width);
  // Up to the first CR or Ctrl-Z, text mode delivers the bytes as they are.
  std::size_t i = 0;
  for (; i < span.size(); ++i) {
    const char c = span[i];
    if (c == '\0') {
      out.append(span.substr(0, i));
      return;
    }
    if (c == '\n') {
      out.append(span.substr(0, keep_line_feed ? i + 1 : i));
      return;
    }
    if (c == carriage_return || c == ctrl_z) {
      break;
    }
  }
  if (i == span.size()) {
    out.append(span);
    return;
  }
  // A dropped CR lets the read run on past the field, as it does on the host.
  std::size_t next = pos;
  const std::string read = read_line_limited(window, next, Width).value_or(std::string());
  std::string_view value = up_to_nul(read);
  if (!keep_line_feed) {
    value = value.substr(0, value.find('\n'));
  }
  out.append(value);
}

// The number is binary: its bytes are taken as they are, 0 past the end.
unsigned raw_byte(std::string_view window, std::size_t pos) {
  return pos < window.size() ? static_cast<unsigned char>(window[pos]) : 0U;
}

template <std::size_t Width>
void append_name(list_row& row, const fixed_text<Width>& name) {
  row.append(name.view());
  row.append(name.size() < name_columns ? name_columns - name.size() : 0, ' ');
}

}  // namespace

std::uint64_t scan_window_start(std::uint64_t length) {
  if (length <= scan_window) {
    return 0;
  }
  const std::uint64_t earliest = length - scan_window;
  return (earliest + record_size - 1) / record_size * record_size;
}

header_record read_header_record(std::string_view window, std::size_t offset) {
  header_record r;
  read_field(window, offset + kind_offset, true, r.kind);
  read_field(window, offset + status_offset, true, r.status);
  r.number = raw_byte(window, offset + number_high_offset) * 256U +
             raw_byte(window, offset + number_low_offset);
  read_field(window, offset + to_name_offset, false, r.to_name);
  read_field(window, offset + at_name_offset, false, r.at_name);
  read_field(window, offset + third_name_offset, false, r.third_name);
  read_field(window, offset + text_offset, false, r.text);
  return r;
}

list_row format_row(const header_record& record) {
  list_row row;
  row.append(record.kind.view());
  row.append(record.status.view());
  row.push_back(' ');
  std::array<char, number_columns> digits{};
  std::size_t first = number_columns;
  for (unsigned rest = record.number; first == number_columns || rest != 0; rest /= 10) {
    digits.at(--first) = static_cast<char>('0' + rest % 10);
  }
  row.append(first, ' ');  // right-aligned in six columns
  row.append(std::string_view(digits.data() + first, number_columns - first));
  row.append("   ");
  append_name(row, record.to_name);
  row.append(" @ ");
  append_name(row, record.at_name);
  row.append("   ");
  append_name(row, record.third_name);
  row.append("   ");
  row.append(record.text.view());
  row.push_back('\n');
  return row;
}

list_scan scan_header_bytes(std::string_view window, bool beacon_mode) {
  list_scan scan;
  scan.list_table.reserve(window_records);
  for (std::size_t offset = 0; offset < window.size(); offset += record_size) {
    const header_record record = read_header_record(window, offset);
    if (beacon_mode && equals_ignoring_case(record.kind.view(), "P")) {
      collect_recipient(scan.recipients, record.status.view(), record.to_name.view());
    }
    scan.list_table.push_back(format_row(record));
  }
  return scan;
}

result<list_scan> scan_header(mailbox& box, bool beacon_mode) {
  result<found_file> header = find_file(box, header_file);
  if (!header.ok()) {
    return header.error.value();
  }
  const std::uint64_t length = header.value.at.info.size;
  if (header.value.at.info.type == file_type::missing || length == 0) {
    return list_scan{};
  }
  const std::uint64_t start = scan_window_start(length);
  result<std::string> window =
      read_file(box, header.value, start, static_cast<std::size_t>(length - start));
  if (!window.ok()) {
    return window.error.value();
  }
  return scan_header_bytes(window.value, beacon_mode);
}

}  // namespace lister
