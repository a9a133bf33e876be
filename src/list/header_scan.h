// SPDX-License-Identifier: MIT
// The header scan: the newest records of the host's message header file,
// turned straight into the text of the public message list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "beacon/recipients.h"
#include "files/files.h"
#include "result.h"

namespace lister {

constexpr std::size_t record_size = 128;
constexpr std::size_t window_records = 499;
constexpr std::uint64_t scan_window = record_size * window_records;  // 63872 bytes

// The longest list line: a row's 73 columns without its kind and status
// letters (71), and CR LF.
constexpr std::size_t list_line_limit = 73;

// Text written in place at its final size: bytes past `size` are never set,
// so a list of 499 lines costs no zero-filling.
class list_text {
 public:
  list_text() = default;
  explicit list_text(std::size_t capacity);
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }
  [[nodiscard]] char* end() { return data_.get() + size_; }
  void grow_to(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

 private:
  std::unique_ptr<char[]> data_;  // NOLINT(cppcoreguidelines-avoid-c-arrays)
  std::size_t size_ = 0;
};

// Owned by the header scan.
struct list_scan {
  std::size_t records = 0;     // records in the window, the last one perhaps cut short
  list_text kollist;           // the public rows, newest first, as DOS text
  int message_total = 1;       // one more than the lines of the list
  recipient_table recipients;  // filled in beacon mode only, each name once
};

// Where the scan starts in a file of `length` bytes: the first record
// boundary inside the last `scan_window` bytes.
std::uint64_t scan_window_start(std::uint64_t length);

// Every record of `window`, which starts on a record boundary and runs to
// the end of the file, in one pass from the newest: each public one becomes
// a line of the list, and in beacon mode each private one whose mail waits
// gives its addressee, once for names that differ only in letter case, as
// the newest of them spells it.
//
// A record's fields are what a DOS text-mode stream positioned at each
// delivers (CR dropped, Ctrl-Z ends the data, a read runs on past the field
// when it drops a CR), up to the first NUL; a LF ends a name or the text and
// is not kept, and is kept as the kind or status letter. The number is two
// raw bytes, 0 past the end. A row is the kind and status letters, a space,
// the number in six columns, three spaces, the three names padded to six
// columns (" @ " after the first, three spaces after the others) and the
// text; the list leaves out its first two characters, and rows that start
// with P or p.
list_scan scan_header_bytes(std::string_view window, bool beacon_mode);

// The phase: reads the header file and scans it. A missing file has no rows.
result<list_scan> scan_header(mailbox& box, bool beacon_mode);

}  // namespace lister
