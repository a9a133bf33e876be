// SPDX-License-Identifier: MIT
#include "list/header_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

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
constexpr std::size_t text_width = 34;
// Fields are stored eight bytes at a time, and padded by storing eight
// spaces: the list has room for a word past its last line.
constexpr std::size_t store_slack = 16;
// The window is read this much at a time where it can be: a run then
// touches a quarter of the memory.
constexpr std::size_t scan_piece = record_size * 128;

// The bytes of the window in memory: all of it, or whole records of it
// (`more`: the window goes on past them).
struct held_bytes {
  std::string_view bytes;
  bool more = false;
  bool* ran_out = nullptr;  // set where a read wanted the bytes past them
};

// Fields are searched eight bytes at a time where a word's first byte is
// its lowest; elsewhere a byte at a time.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool word_search = true;
#else
constexpr bool word_search = false;
#endif

constexpr std::uint64_t each_byte = 0x0101010101010101ULL;
constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
constexpr std::uint64_t spaces = each_byte * ' ';

std::uint64_t load_word(const char* at) {
  std::uint64_t w = 0;
  std::memcpy(&w, at, sizeof w);
  return w;
}

void store_word(char* at, std::uint64_t w) { std::memcpy(at, &w, sizeof w); }

// The high bit of each byte below 0x20 (and perhaps of bytes after the
// first such one): the lowest mark is always a control byte.
std::uint64_t control_marks(std::uint64_t w) { return (w - each_byte * 0x20) & ~w & high_bits; }

std::size_t first_marked(std::uint64_t marks) {
  return static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
}

// Bytes that end a field where they stand; a CR or another control byte
// needs the byte-wise read.
bool ends_field(char c) { return c == '\0' || c == '\n' || c == ctrl_z; }

// The characters a text-mode read of at most `width` from `pos` delivers,
// up to the first NUL, and for a name up to its LF; written at `out`. The
// count.
std::size_t read_bytewise(const held_bytes& held, std::size_t pos, std::size_t width, bool letter,
                          char* out) {
  const std::string_view window = held.bytes;
  std::size_t n = 0;
  while (n < width) {
    if (pos >= window.size()) {
      if (held.more) {
        *held.ran_out = true;
      }
      break;
    }
    const char c = window[pos++];
    if (c == carriage_return) {
      continue;  // dropped: the read goes on past the field
    }
    if (c == ctrl_z || c == '\0') {
      break;
    }
    if (c == '\n') {
      if (letter) {
        out[n++] = c;
      }
      break;
    }
    out[n++] = c;
  }
  return n;
}

// A name at `pos` written at `out` and padded to six columns; `whole` when
// the record lies whole in the window. The name's length.
std::size_t put_name(const held_bytes& held, std::size_t pos, bool whole, char* out) {
  const std::string_view window = held.bytes;
  std::size_t n = name_columns;
  if (word_search && whole) {
    const std::uint64_t w = load_word(window.data() + pos);
    const std::uint64_t marks = control_marks(w) & 0x0000808080808080ULL;  // its six bytes
    store_word(out, w);
    if (marks != 0) {
      n = first_marked(marks);
      if (!ends_field(window[pos + n])) {
        n = read_bytewise(held, pos, name_columns, false, out);
      }
    }
  } else {
    n = read_bytewise(held, pos, name_columns, false, out);
  }
  store_word(out + n, spaces);
  return n;
}

// The free text at `pos` written at `out`; where it ends.
char* put_text(const held_bytes& held, std::size_t pos, bool whole, char* out) {
  const std::string_view window = held.bytes;
  if (!word_search || !whole) {
    return out + read_bytewise(held, pos, text_width, false, out);
  }
  const char* text = window.data() + pos;
  for (std::size_t k = 0; k < text_width; k += sizeof(std::uint64_t)) {
    const std::uint64_t w = load_word(text + k);
    std::uint64_t marks = control_marks(w);
    if (text_width - k < sizeof w) {
      marks &= (std::uint64_t{1} << (8 * (text_width - k))) - 1;
    }
    store_word(out + k, w);
    if (marks != 0) {
      const std::size_t n = k + first_marked(marks);
      if (ends_field(text[n])) {
        return out + n;
      }
      return out + read_bytewise(held, pos, text_width, false, out);
    }
  }
  return out + text_width;
}

// The kind or status letter at `pos`: 0 or 1 characters.
std::size_t read_letter(const held_bytes& held, std::size_t pos, char& letter) {
  const char c = pos < held.bytes.size() ? held.bytes[pos] : ctrl_z;
  if (c == carriage_return) {
    return read_bytewise(held, pos, 1, true, &letter);
  }
  letter = c;
  return c == ctrl_z || c == '\0' ? 0 : 1;
}

bool is_letter(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }

// The first `n` bytes at `name` (at most eight) as one number, the first
// byte lowest, on either byte order: on a big-endian machine a word's low
// bytes are its last ones, which are the padding after a short name.
std::uint64_t low_first(const char* name, std::size_t n) {
  if (word_search) {
    return n == 0 ? 0 : load_word(name) & (~std::uint64_t{0} >> (64 - 8 * n));
  }
  std::uint64_t w = 0;
  for (std::size_t i = n; i-- > 0;) {
    w = w << 8U | static_cast<unsigned char>(name[i]);
  }
  return w;
}

// A name of at most eight bytes with its letters in capitals, as one
// number: two names that differ only in letter case give the same one.
std::uint64_t folded_word(const char* name, std::size_t n) {
  const std::uint64_t w = low_first(name, n);
  const std::uint64_t low = w & ~high_bits;
  const std::uint64_t lower =
      (low + each_byte * (0x80 - 'a')) & ~(low + each_byte * (0x80 - 'z' - 1)) & ~w & high_bits;
  return w - (lower >> 2U);  // 0x80 >> 2 is the distance from a to A
}

// The addressees' folded names met so far, in an open table: the scan
// keeps each name once, as its newest record spells it, which is the
// spelling the waiting-mail line keeps of equal names.
struct names_met {
  static constexpr std::uint64_t used = std::uint64_t{1} << 63U;
  std::vector<std::uint64_t> slots = std::vector<std::uint64_t>(64);
  std::size_t count = 0;
};

// Whether `key` (marked used) was not in `met`, which now holds it.
bool place_key(names_met& met, std::uint64_t key) {
  const std::size_t mask = met.slots.size() - 1;
  for (auto i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 40U) & mask;;
       i = (i + 1) & mask) {
    if (met.slots[i] == key) {
      return false;
    }
    if (met.slots[i] == 0) {
      met.slots[i] = key;
      ++met.count;
      return true;
    }
  }
}

// Whether the name of `n` bytes at `name` is met for the first time.
bool first_meeting(names_met& met, const char* name, std::size_t n) {
  if (2 * (met.count + 1) > met.slots.size()) {
    std::vector<std::uint64_t> old(met.slots.size() * 2);
    old.swap(met.slots);
    met.count = 0;
    for (const std::uint64_t key : old) {
      if (key != 0) {
        (void)place_key(met, key);
      }
    }
  }
  return place_key(met, folded_word(name, n) | names_met::used);
}

// The records [first_record, end_record) of the window, newest first, from
// `held`, which starts at the first of them; the rows go on at `out`.
char* scan_records(list_scan& scan, const held_bytes& held, std::size_t first_record,
                   std::size_t end_record, names_met* met, char* out) {
  const std::string_view window = held.bytes;
  for (std::size_t record = end_record; record-- > first_record;) {
    const std::size_t at = (record - first_record) * record_size;
    const bool whole = at + record_size <= window.size();
    char kind = 0;
    char status_letter = 0;
    const std::size_t kind_length = read_letter(held, at + kind_offset, kind);
    const std::size_t status_length = read_letter(held, at + status_offset, status_letter);
    // The list tests the row's first character: the kind, else the status.
    const char first = kind_length != 0 ? kind : status_length != 0 ? status_letter : ' ';
    if (is_letter(first, 'P')) {
      if (met != nullptr && kind_length != 0 && is_letter(kind, 'P') && status_length != 0 &&
          is_letter(status_letter, 'N')) {
        char name[name_columns + sizeof(std::uint64_t)];
        const std::size_t n = put_name(held, at + to_name_offset, whole, name);
        if (first_meeting(*met, name, n)) {
          scan.recipients.names.emplace_back(name, n);
        }
      }
      continue;
    }
    const auto byte_at = [&window](std::size_t pos) {
      return pos < window.size() ? static_cast<unsigned char>(window[pos]) : 0U;
    };
    unsigned number = byte_at(at + number_high_offset) * 256U + byte_at(at + number_low_offset);
    // " " and the number in six columns, of which the list drops what the
    // missing letters leave of the row's first two characters.
    char lead[24];
    store_word(lead, spaces);
    store_word(lead + 8, spaces);
    store_word(lead + 16, spaces);
    std::size_t digit = 7;
    do {
      lead[--digit] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    const std::size_t dropped = 2 - kind_length - status_length;
    std::memcpy(out, lead + dropped, 16);
    out += 10 - dropped;  // with the three spaces after the number
    put_name(held, at + to_name_offset, whole, out);
    std::copy_n(" @ ", 3, out + name_columns);
    out += name_columns + 3;
    put_name(held, at + at_name_offset, whole, out);
    std::copy_n("   ", 3, out + name_columns);
    out += name_columns + 3;
    put_name(held, at + third_name_offset, whole, out);
    std::copy_n("   ", 3, out + name_columns);
    out += name_columns + 3;
    out = put_text(held, at + text_offset, whole, out);
    out[0] = carriage_return;
    out[1] = '\n';
    out += 2;
    ++scan.message_total;
  }
  return out;
}

// A scan of `records` records, its list not yet written.
list_scan begin_scan(std::size_t records) {
  list_scan scan;
  scan.records = records;
  if (records != 0) {
    scan.kollist = list_text(records * list_line_limit + store_slack);
  }
  return scan;
}

void end_scan(list_scan& scan, const char* out) { scan.kollist.grow_to(out); }

// The window of `size` bytes at `start` read a piece at a time, newest
// first; none where a field's read runs on past its piece (only dropped
// CRs make it do so) or the file changed meanwhile: the whole window is
// then read at once.
result<std::optional<list_scan>> scan_in_pieces(mailbox& box, const found_file& header,
                                                std::uint64_t start, std::size_t size,
                                                bool beacon_mode) {
  const std::size_t records = (size + record_size - 1) / record_size;
  list_scan scan = begin_scan(records);
  char* out = scan.kollist.end();
  bool ran_out = false;
  names_met met;
  constexpr std::size_t piece_records = scan_piece / record_size;
  for (std::size_t end = records; end > 0;) {
    const std::size_t first = (end - 1) / piece_records * piece_records;
    const std::size_t offset = first * record_size;
    const std::size_t want = std::min(scan_piece, size - offset);
    result<file_bytes> piece = read_file(box, header, start + offset, want);
    LISTER_TRY(piece);
    if (piece.value.size != want) {
      return std::optional<list_scan>();
    }
    const held_bytes held{piece.value.view(), offset + want < size, &ran_out};
    out = scan_records(scan, held, first, end, beacon_mode ? &met : nullptr, out);
    if (ran_out) {
      return std::optional<list_scan>();
    }
    end = first;
  }
  end_scan(scan, out);
  return std::optional<list_scan>(std::move(scan));
}

}  // namespace

list_text::list_text(std::size_t capacity)
    : data_(new char[capacity]) {}  // left unset: written over

std::uint64_t scan_window_start(std::uint64_t length) {
  if (length <= scan_window) {
    return 0;
  }
  const std::uint64_t earliest = length - scan_window;
  return (earliest + record_size - 1) / record_size * record_size;
}

list_scan scan_header_bytes(std::string_view window, bool beacon_mode) {
  list_scan scan = begin_scan((window.size() + record_size - 1) / record_size);
  if (scan.records == 0) {
    return scan;
  }
  names_met met;
  const char* out = scan_records(scan, held_bytes{window}, 0, scan.records,
                                 beacon_mode ? &met : nullptr, scan.kollist.end());
  end_scan(scan, out);
  return scan;
}

result<list_scan> scan_header(mailbox& box, bool beacon_mode) {
  result<found_file> header = find_file(box, header_file);
  LISTER_TRY(header);
  const std::uint64_t length = header.value.at->info.size;
  if (header.value.at->info.type == file_type::missing || length == 0) {
    return list_scan{};
  }
  const std::uint64_t start = scan_window_start(length);
  const auto size = static_cast<std::size_t>(length - start);
  if (size > scan_piece) {
    result<std::optional<list_scan>> pieces =
        scan_in_pieces(box, header.value, start, size, beacon_mode);
    LISTER_TRY(pieces);
    if (pieces.value) {
      return std::move(*pieces.value);
    }
  }
  result<file_bytes> window = read_file(box, header.value, start, size);
  LISTER_TRY(window);
  return scan_header_bytes(window.value.view(), beacon_mode);
}

}  // namespace lister
