// SPDX-License-Identifier: MIT
// The header scan: the newest records of the host's message header file,
// one formatted list row each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "beacon/recipients.h"
#include "files/files.h"
#include "result.h"
#include "text/fixed_text.h"

namespace lister {

constexpr std::size_t record_size = 128;
constexpr std::size_t window_records = 499;
constexpr std::uint64_t scan_window = record_size * window_records;  // 63872 bytes

// One record's fields as a text-mode stream positioned at each delivers
// it: up to its first NUL; a line feed ends a name or the text (and is not
// kept), and is kept as the kind or status letter.
struct header_record {
  fixed_text<1> kind;
  fixed_text<1> status;
  unsigned number = 0;  // two raw bytes, 0 past the end of the file
  fixed_text<6> to_name;
  fixed_text<6> at_name;
  fixed_text<6> third_name;
  fixed_text<34> text;
};

// One formatted row: at most 74 characters are ever put in.
constexpr std::size_t list_row_limit = 74;
using list_row = fixed_text<79>;

// Owned by the header scan.
struct list_scan {
  std::vector<list_row> list_table;  // one row per record, oldest first
  recipient_table recipients;        // filled in beacon mode only
};

// Where the scan starts in a file of `length` bytes: the first record
// boundary inside the last `scan_window` bytes.
std::uint64_t scan_window_start(std::uint64_t length);

// The record at `offset` of `window`, which runs to the end of the file.
header_record read_header_record(std::string_view window, std::size_t offset);

list_row format_row(const header_record& record);

// Rows for every record of `window`, which starts on a record boundary and
// runs to the end of the file; in beacon mode, private records go to the
// recipients as they are met.
list_scan scan_header_bytes(std::string_view window, bool beacon_mode);

// The phase: reads the header file and scans it. A missing file has no rows.
result<list_scan> scan_header(mailbox& box, bool beacon_mode);

}  // namespace lister
