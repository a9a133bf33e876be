#include "list/header_scan.h"

#include <array>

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

// A field as a text-mode stream positioned at it delivers it, up to its
// first NUL; a line feed ends it too, kept only when `keep_line_feed`.
// `scratch` holds the value when it is not a piece of the window.
std::string_view read_field(std::string_view window, std::size_t record, field f,
                            bool keep_line_feed, std::string& scratch) {
  const std::size_t pos = record + f.offset;
  if (pos >= window.size()) {
    return {};
  }
  const std::string_view span = window.substr(pos, f.width);
  // Up to the first CR or Ctrl-Z, text mode delivers the bytes as they are:
  // the usual case is read in place.
  std::size_t i = 0;
  for (; i < span.size(); ++i) {
    const char c = span[i];
    if (c == '\0') {
      return span.substr(0, i);
    }
    if (c == '\n') {
      return span.substr(0, keep_line_feed ? i + 1 : i);
    }
    if (c == carriage_return || c == ctrl_z) {
      break;
    }
  }
  if (i == span.size()) {
    return span;
  }
  // A dropped CR lets the read run on past the field, as it does on the host.
  std::size_t next = pos;
  scratch = read_line_limited(window, next, f.width).value_or(std::string());
  std::string_view value = up_to_nul(scratch);
  if (!keep_line_feed) {
    value = value.substr(0, value.find('\n'));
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

list_row build_list_row(std::string_view window, std::size_t offset, recipient_table* recipients) {
  std::string scratch;
  list_row row;
  const std::string_view kind = read_field(window, offset, kind_field, true, scratch);
  const bool is_private = equals_ignoring_case(kind, "P");
  row.append(kind);
  // One character at most; kept apart, as the next reads reuse `scratch`.
  const std::string_view status_read = read_field(window, offset, status_field, true, scratch);
  const char status_char = status_read.empty() ? '\0' : status_read.front();
  const std::string_view status_text(&status_char, status_read.size());
  row.append(status_text);
  row.push_back(' ');

  const unsigned number = raw_byte(window, offset + number_high_offset) * 256U +
                          raw_byte(window, offset + number_low_offset);
  std::array<char, number_columns> digits{};
  std::size_t first = number_columns;
  for (unsigned rest = number; first == number_columns || rest != 0; rest /= 10) {
    digits.at(--first) = static_cast<char>('0' + rest % 10);
  }
  row.append(first, ' ');  // right-aligned in six columns
  row.append(std::string_view(digits.data() + first, number_columns - first));
  row.append("   ");

  const auto append_name = [&](field f) {
    const std::string_view name = read_field(window, offset, f, false, scratch);
    row.append(name);
    row.append(name.size() < name_columns ? name_columns - name.size() : 0, ' ');
    return name;
  };
  const std::string_view to_name = append_name(to_name_field);
  if (recipients != nullptr && is_private) {
    collect_recipient(*recipients, status_text, to_name);
  }
  row.append(" @ ");
  append_name(at_name_field);
  row.append("   ");
  append_name(third_name_field);
  row.append("   ");
  row.append(read_field(window, offset, text_field, false, scratch));
  row.push_back('\n');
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
