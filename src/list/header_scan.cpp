#include "list/header_scan.h"

#include "text/text.h"
#include "text/text_mode.h"

namespace lister {
namespace {

struct field {
  std::size_t offset;
  std::size_t width;
};

constexpr field kind_field{0, 1};
constexpr field status_field{1, 1};
constexpr std::size_t number_low_offset = 2;
constexpr std::size_t number_high_offset = 3;
constexpr field to_name_field{14, 6};
constexpr field at_name_field{21, 6};
constexpr field third_name_field{28, 6};
constexpr field text_field{35, 34};
constexpr std::size_t name_columns = 6;
constexpr std::size_t number_columns = 6;

// A field as a text-mode stream positioned at it delivers it. Reading may
// run on past the field, as it does on the host, when CR bytes are dropped.
std::string read_field(std::string_view window, std::size_t record, field f) {
  std::size_t pos = record + f.offset;
  std::string value = read_line_limited(window, pos, f.width).value_or(std::string());
  value.resize(up_to_nul(value).size());
  return value;
}

// A line feed would split the message's line in two: it ends the value.
std::string read_name(std::string_view window, std::size_t record, field f) {
  std::string value = read_field(window, record, f);
  const std::size_t line_feed = value.find('\n');
  if (line_feed != std::string::npos) {
    value.resize(line_feed);
  }
  return value;
}

// The number is binary: its bytes are taken as they are, 0 past the end.
unsigned raw_byte(std::string_view window, std::size_t pos) {
  return pos < window.size() ? static_cast<unsigned char>(window[pos]) : 0U;
}

}  // namespace

std::uint64_t scan_window_start(std::uint64_t length) {
  if (length <= scan_window) {
    return 0;
  }
  const std::uint64_t earliest = length - scan_window;
  return (earliest + record_size - 1) / record_size * record_size;
}

std::string build_list_row(std::string_view window, std::size_t offset,
                           recipient_table* recipients) {
  std::string row;
  row.reserve(80);
  const std::string kind = read_field(window, offset, kind_field);
  row += kind;
  const std::string message_status = read_field(window, offset, status_field);
  row += message_status;
  row += ' ';

  const unsigned number = raw_byte(window, offset + number_high_offset) * 256U +
                          raw_byte(window, offset + number_low_offset);
  append_right_aligned(row, std::to_string(number), number_columns);
  row += "   ";

  const std::string to_name = read_name(window, offset, to_name_field);
  if (recipients != nullptr && equals_ignoring_case(kind, "P")) {
    collect_recipient(*recipients, message_status, to_name);
  }
  append_left_aligned(row, to_name, name_columns);
  row += " @ ";
  append_left_aligned(row, read_name(window, offset, at_name_field), name_columns);
  row += "   ";
  append_left_aligned(row, read_name(window, offset, third_name_field), name_columns);
  row += "   ";
  row += read_name(window, offset, text_field);
  row += '\n';
  return row;
}

list_scan scan_header_bytes(std::string_view window, bool beacon_mode) {
  list_scan scan;
  scan.list_table.reserve(window_records);
  for (std::size_t offset = 0; offset < window.size(); offset += record_size) {
    scan.list_table.push_back(
        build_list_row(window, offset, beacon_mode ? &scan.recipients : nullptr));
  }
  return scan;
}

status scan_header(platform& os, const std::string& header_path, bool beacon_mode,
                   list_scan& scan) {
  result<file_data> header = os.read_file(header_path, scan_window_start);
  if (header.error) {
    return header.error;
  }
  scan = scan_header_bytes(header.value.bytes, beacon_mode);
  return std::nullopt;
}

}  // namespace lister
