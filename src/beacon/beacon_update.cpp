// SPDX-License-Identifier: MIT
#include "beacon/beacon_update.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/files.h"
#include "text/text_mode.h"

namespace lister {
namespace {

constexpr std::string_view count_marker = "Momenteel";
constexpr std::size_t pass_part = std::size_t{16} * 1024;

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
    LISTER_TRY(got);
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

// Reads the text again from `pos`, so that a line cut at the end of the
// piece at hand lies whole in the next one. False when the piece at hand
// starts there already, or the data has ended before it.
result<bool> read_again_at(old_text& text, std::uint64_t pos) {
  if (pos == text.buffer_at || pos >= text.end) {
    return false;
  }
  text.buffer_at = pos;
  text.buffer.clear();
  result<std::string_view> at = bytes_at(text, pos);
  LISTER_TRY(at);
  return true;
}

// Where the whole lines at the start of `bytes` that a rewrite leaves as
// they are end: lines of DOS text (a CR only before a LF, a LF only after a
// CR), none holding the marker or a Ctrl-Z. Such lines read as themselves
// less their CR bytes, and are written back as these very bytes.
std::size_t lines_kept(std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  bool after_cr = false;
  // The first byte from `from` to `to` that breaks the rule, or `to`;
  // `after_cr` carries a CR from the byte before.
  const auto first_break = [&](std::size_t from, std::size_t to) {
    for (std::size_t j = from; j < to; ++j) {
      const char c = p[j];
      if (after_cr != (c == '\n') || c == ctrl_z ||
          (c == count_marker.front() && bytes.substr(j, count_marker.size()) == count_marker)) {
        return j;
      }
      after_cr = c == carriage_return;
    }
    return to;
  };
  std::size_t stop = n;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the LF bits must be the CR bits moved on by
  // one; a Ctrl-Z, or an M with the marker's last letter eight bytes on,
  // is looked at byte by byte.
  constexpr std::size_t block = 16;
  const std::size_t marker_last = count_marker.size() - 1;
  const __m128i crs = _mm_set1_epi8(carriage_return);
  const __m128i lfs = _mm_set1_epi8('\n');
  const __m128i ends = _mm_set1_epi8(ctrl_z);
  const __m128i firsts = _mm_set1_epi8(count_marker.front());
  const __m128i lasts = _mm_set1_epi8(count_marker.back());
  unsigned carry = 0;
  for (; i + block + marker_last <= n; i += block) {
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): unaligned loads
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i later = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + marker_last));
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, crs)));
    const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, lfs)));
    const auto odd = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(b, ends),
                     _mm_and_si128(_mm_cmpeq_epi8(b, firsts), _mm_cmpeq_epi8(later, lasts)))));
    if ((lf ^ (((cr << 1U) | carry) & 0xffffU)) != 0 || odd != 0) {
      after_cr = carry != 0;
      stop = first_break(i, i + block);
      if (stop != i + block) {
        break;
      }
      stop = n;
    }
    carry = cr >> (block - 1);
  }
  after_cr = carry != 0;
#endif
  if (stop == n) {
    stop = first_break(i, n);
  }
  // Up to the last line end before the first byte that breaks the rule
  // (for a CR at the end, the next piece decides).
  const std::size_t last = stop == 0 ? std::string_view::npos : bytes.rfind('\n', stop - 1);
  return last == std::string_view::npos ? 0 : last + 1;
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
    LISTER_TRY(at);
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
  LISTER_TRY(next);
  line.next = next.value;
  line.marker = search.found;
  return line;
}

// The new text as it goes out: DOS line ends, and the line end that the
// waiting-mail line lacks put in when more text follows it.
struct new_text {
  const beacon_writer& write;
  const beacon_writer& keep;  // bytes the old text holds at the same offset
  bool line_end_due = false;
  std::uint64_t size = 0;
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
    size += encoded.size();
    return write(encoded);
  }

  // Raw bytes of the old text from `at` that go out as they are.
  status pass(std::uint64_t at, std::string_view bytes) {
    if (line_end_due) {
      line_end_due = false;
      size += 2;
      LISTER_TRY(write("\r\n"));
    }
    const bool same_place = at == size && keep;
    size += bytes.size();
    // Handed on in parts, so that a writer that gathers what it is given
    // holds no more than a piece and a part.
    for (std::size_t done = 0; done < bytes.size(); done += pass_part) {
      const std::string_view part = bytes.substr(done, pass_part);
      LISTER_TRY(same_place ? keep(part) : write(part));
    }
    return std::nullopt;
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
                            int message_total, std::string_view mail_line, std::size_t piece,
                            const beacon_writer& keep) {
  old_text text{read, std::max<std::size_t>(piece, 1), {}};
  new_text out{write, keep, false, 0, {}};
  const std::string counted =
      "Momenteel: " + std::to_string(message_total) + " actieve berichten.\n";
  bool mail_line_due = false;
  bool counted_any = false;
  // One more line than the text has, so that a "Momenteel" line at the
  // end still gets the waiting-mail line after it.
  for (std::uint64_t pos = 0;;) {
    if (!mail_line_due) {
      // Whole lines that stay as they are go out as they came, in one piece.
      result<std::string_view> at = bytes_at(text, pos);
      LISTER_TRY(at);
      const std::size_t kept = lines_kept(at.value);
      if (kept != 0) {
        LISTER_TRY(out.pass(pos, at.value.substr(0, kept)));
        pos += kept;
        continue;
      }
      // A line cut at the end of the piece: read on from its start.
      if (at.value.find('\n') == std::string_view::npos && text.buffer.size() == text.piece) {
        result<bool> again = read_again_at(text, pos);
        LISTER_TRY(again);
        if (again.value) {
          continue;
        }
      }
    }
    result<line_scan> line = scan_line(text, pos);
    LISTER_TRY(line);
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
    LISTER_TRY(err);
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
  const std::uint64_t length = file.at->info.type == file_type::regular ? file.at->info.size : 0;
  return [&box, &file, length](std::uint64_t offset, std::size_t max) -> result<std::string> {
    if (offset >= length) {
      return std::string();
    }
    result<file_bytes> piece = read_file(
        box, file, offset, static_cast<std::size_t>(std::min<std::uint64_t>(max, length - offset)));
    LISTER_TRY(piece);
    return std::string(piece.value.view());
  };
}

status update_beacon(mailbox& box, int message_total, std::string_view mail_line,
                     std::vector<std::string>& warnings, write_plan* plan) {
  result<found_file> beacon = find_file(box, beacon_file);
  LISTER_TRY(beacon);
  found_file& file = beacon.value;
  const beacon_reader read = beacon_text_of(box, file);
  bool counted = false;
  const auto produce = [&](replacement& out) -> status {
    const beacon_writer write = [&out](std::string_view bytes) { return put(out, bytes); };
    // Bytes the old text holds at the same offset: read once, not again to
    // be compared.
    const beacon_writer keep = [&out](std::string_view bytes) { return put_unchanged(out, bytes); };
    result<bool> done = rewrite_beacon(read, write, message_total, mail_line, beacon_piece, keep);
    counted = done.value;
    return done.error;
  };
  status err = replace_file(box, file, produce, plan);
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
