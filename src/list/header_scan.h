// The header scan: the newest records of the host's message header file,
// one formatted list row each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/recipients.h"
#include "platform/platform.h"
#include "text/fixed_text.h"

namespace lister {

constexpr std::size_t record_size = 128;
constexpr std::size_t window_records = 499;
constexpr std::uint64_t scan_window = record_size * window_records;  // 63872 bytes

// One formatted row: at most 74 characters are ever put in.
using list_row = fixed_text<79>;

// Owned by the header scan.
struct list_scan {
  std::vector<list_row> list_table;  // one row per record, oldest first
  recipient_table recipients;        // filled in beacon mode only
};

// Where the scan starts in a file of `length` bytes: the first record
// boundary inside the last `scan_window` bytes.
std::uint64_t scan_window_start(std::uint64_t length);

// One row from the record at `offset` of `window` (which runs to the end of
// the file). Hands private records to `recipients` when it is not null.
list_row build_list_row(std::string_view window, std::size_t offset, recipient_table* recipients);

// Rows for every record of `window`, which starts on a record boundary and
// runs to the end of the file.
list_scan scan_header_bytes(std::string_view window, bool beacon_mode);

// The phase: reads `header_path` and scans it. A missing file has no rows.
status scan_header(platform& os, const std::string& header_path, bool beacon_mode, list_scan& scan);

}  // namespace lister
