// SPDX-License-Identifier: MIT
#include "beacon/beacon_update.h"

#include <algorithm>
#include <limits>

#include "files/files.h"
#include "text/text_mode.h"

namespace lister {
namespace {

constexpr std::string_view count_marker = "Momenteel";

// The old text, read a piece at a time, up to its first Ctrl-Z.
struct old_text {
  const beacon_reader& read;
  std::size_t piece;
  std::string buffer;
  std::uint64_t buffer_at = 0;
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();  // once known
};

// The raw bytes from `pos` that are at hand; none at the end of the data.
result<std::string_view> bytes_at(old_text& text, std::uint64_t pos) {
  if (pos >= text.end) {
    return std::string_view();
  }
  if (pos < text.buffer_at || pos >= text.buffer_at + text.buffer.size()) {
    result<std::string> got = text.read(pos, text.piece);
    if (!got.ok()) {
      return got.error.value();
    }
    text.buffer = std::move(got.value);
    text.buffer_at = pos;
    const std::size_t stop = text.buffer.find(ctrl_z);
    if (stop != std::string::npos) {
      text.buffer.resize(stop);
      text.end = pos + stop;
    } else if (text.buffer.empty()) {
      text.end = pos;
    }
    if (pos >= text.end) {
      return std::string_view();
    }
  }
  return std::string_view(text.buffer).substr(static_cast<std::size_t>(pos - text.buffer_at));
}

// Whether the marker occurs in text that arrives in runs.
struct marker_search {
  std::string tail;  // the last characters seen, for a marker across runs
  bool found = false;

  void feed(std::string_view run) {
    if (found || run.empty()) {
      return;
    }
    const std::string joined = tail + std::string(run.substr(0, count_marker.size() - 1));
    found = joined.find(count_marker) != std::string::npos ||
            run.find(count_marker) != std::string_view::npos;
    tail += std::string(run.substr(run.size() - std::min(run.size(), count_marker.size() - 1)));
    tail.erase(0, tail.size() - std::min(tail.size(), count_marker.size() - 1));
  }
};

// One line as text mode reads it: up to its line feed, or the end of the data.
struct line_scan {
  std::uint64_t next = 0;  // raw offset after it
  bool empty = true;       // nothing read: the data has ended
  bool marker = false;
  bool whole = true;  // `text` holds all of it
  std::string text;
};

// Calls `take` with each run of characters of the line at `pos` (CR bytes
// left out); returns the raw offset after the line, or a failure.
template <typename Take>
result<std::uint64_t> walk_line(old_text& text, std::uint64_t pos, Take take) {
  for (;;) {
    result<std::string_view> at = bytes_at(text, pos);
    if (!at.ok()) {
      return at.error.value();
    }
    std::string_view bytes = at.value;
    if (bytes.empty()) {
      return pos;
    }
    const std::size_t lf = bytes.find('\n');
    const bool ends = lf != std::string_view::npos;
    bytes = bytes.substr(0, ends ? lf + 1 : bytes.size());
    pos += bytes.size();
    while (!bytes.empty()) {
      const std::size_t cr = bytes.find(carriage_return);
      take(bytes.substr(0, cr));
      bytes.remove_prefix(cr == std::string_view::npos ? bytes.size() : cr + 1);
    }
    if (ends) {
      return pos;
    }
  }
}

result<line_scan> scan_line(old_text& text, std::uint64_t pos) {
  line_scan line;
  marker_search search;
  result<std::uint64_t> next = walk_line(text, pos, [&](std::string_view run) {
    if (run.empty()) {
      return;
    }
    line.empty = false;
    search.feed(run);
    if (line.whole && line.text.size() + run.size() <= text.piece) {
      line.text.append(run);
    } else {
      line.whole = false;
      line.text.clear();
    }
  });
  if (!next.ok()) {
    return next.error.value();
  }
  line.next = next.value;
  line.marker = search.found;
  return line;
}

// The new text as it goes out: DOS line ends, and the line end that the
// waiting-mail line lacks put in when more text follows it.
struct new_text {
  const beacon_writer& write;
  bool line_end_due = false;
  std::string encoded;

  status emit(std::string_view chars) {
    if (chars.empty()) {
      return std::nullopt;
    }
    encoded.clear();
    if (line_end_due) {
      encoded = "\r\n";  // more lines follow: keep them on lines of their own
      line_end_due = false;
    }
    append_dos_text(encoded, chars);
    return write(encoded);
  }
};

// A line too long to hold, read again from `pos` to be written.
status copy_line(old_text& text, new_text& out, std::uint64_t pos) {
  status err;
  result<std::uint64_t> done = walk_line(text, pos, [&](std::string_view run) {
    if (!err) {
      err = out.emit(run);
    }
  });
  return done.ok() ? err : done.error;
}

}  // namespace

result<bool> rewrite_beacon(const beacon_reader& read, const beacon_writer& write,
                            int message_total, std::string_view mail_line, std::size_t piece) {
  old_text text{read, std::max<std::size_t>(piece, 1), {}};
  new_text out{write, false, {}};
  const std::string counted =
      "Momenteel: " + std::to_string(message_total) + " actieve berichten.\n";
  bool mail_line_due = false;
  bool counted_any = false;
  // One more line than the text has, so that a "Momenteel" line at the
  // end still gets the waiting-mail line after it.
  for (std::uint64_t pos = 0;;) {
    result<line_scan> line = scan_line(text, pos);
    if (!line.ok()) {
      return line.error.value();
    }
    status err;
    if (mail_line_due) {
      mail_line_due = false;
      err = out.emit(mail_line);
      out.line_end_due = true;
    } else if (line.value.empty) {
      return counted_any;
    } else if (line.value.marker) {
      err = out.emit(counted);
      mail_line_due = true;
      counted_any = true;
    } else if (line.value.whole) {
      err = out.emit(line.value.text);
    } else {
      err = copy_line(text, out, pos);
    }
    if (err) {
      return err.value();
    }
    if (line.value.empty && !mail_line_due) {
      return counted_any;
    }
    pos = line.value.next;
  }
}

std::string rewrite_beacon_text(std::string_view raw, int message_total, std::string_view mail_line,
                                std::size_t piece) {
  std::string out;
  const beacon_reader read = [raw](std::uint64_t offset, std::size_t max) -> result<std::string> {
    const auto at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, raw.size()));
    return std::string(raw.substr(at, max));
  };
  const beacon_writer write = [&out](std::string_view bytes) -> status {
    out.append(bytes);
    return std::nullopt;
  };
  (void)rewrite_beacon(read, write, message_total, mail_line, piece);
  return out;
}

beacon_reader beacon_text_of(mailbox& box, const found_file& file) {
  // The text as long as it was when found: one that grows meanwhile is
  // rewritten as it was.
  const std::uint64_t length = file.at.info.type == file_type::regular ? file.at.info.size : 0;
  return [&box, &file, length](std::uint64_t offset, std::size_t max) -> result<std::string> {
    if (offset >= length) {
      return std::string();
    }
    return read_file(box, file, offset,
                     static_cast<std::size_t>(std::min<std::uint64_t>(max, length - offset)));
  };
}

status update_beacon(mailbox& box, int message_total, std::string_view mail_line,
                     std::vector<std::string>& warnings) {
  result<found_file> beacon = find_file(box, beacon_file);
  if (!beacon.ok()) {
    return beacon.error;
  }
  found_file& file = beacon.value;
  const beacon_reader read = beacon_text_of(box, file);
  bool counted = false;
  status err = replace_file(box, file, [&](replacement& out) -> status {
    result<bool> done = rewrite_beacon(
        read, [&out](std::string_view bytes) { return put(out, bytes); }, message_total, mail_line);
    counted = done.value;
    return done.error;
  });
  // Else the beacon never changes, and a run from cron would not say why.
  if (!err && !counted) {
    warnings.push_back(named(box, file.shown,
                             failure{failure::other,
                                     "no line holds \"Momenteel\"; it is written "
                                     "back as it is"})
                           .message);
  }
  return err;
}

}  // namespace lister
