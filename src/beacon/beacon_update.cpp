// SPDX-License-Identifier: MIT
#include "beacon/beacon_update.h"

#include "files/input_file.h"
#include "files/replace.h"
#include "text/text_mode.h"

namespace lister {
namespace {

constexpr std::string_view count_marker = "Momenteel";

std::uint64_t from_the_start(std::uint64_t /*length*/) { return 0; }

// The raw bytes of the next line, its line feed included.
std::string_view next_line(std::string_view raw, std::size_t& pos) {
  const std::size_t end = raw.find('\n', pos);
  const std::size_t stop = end == std::string_view::npos ? raw.size() : end + 1;
  const std::string_view line = raw.substr(pos, stop - pos);
  pos = stop;
  return line;
}

}  // namespace

std::string rewrite_beacon(std::string_view raw, int message_total, std::string_view mail_line) {
  raw = raw.substr(0, raw.find(ctrl_z));
  const std::string counted =
      "Momenteel: " + std::to_string(message_total) + " actieve berichten.\n";
  std::string out;
  out.reserve(raw.size() + raw.size() / 32 + counted.size() + mail_line.size() + 4);
  std::string decoded;  // a line that held CR bytes, as text mode reads it
  std::size_t pos = 0;
  bool mail_line_due = false;
  // One more row than the text has lines, so that a "Momenteel" line at the
  // end still gets the waiting-mail line after it.
  for (bool last_row = false; !last_row;) {
    last_row = pos >= raw.size();
    std::string_view line = last_row ? std::string_view() : next_line(raw, pos);
    if (line.find(carriage_return) != std::string_view::npos) {
      decoded = decode_dos_text(line);
      line = decoded;
    }
    if (mail_line_due) {
      mail_line_due = false;
      append_dos_text(out, mail_line);
      if (raw.find_first_not_of(carriage_return, pos) != std::string_view::npos) {
        out += "\r\n";  // more lines follow: keep them on lines of their own
      }
      continue;
    }
    if (line.find(count_marker) != std::string_view::npos) {
      append_dos_text(out, counted);
      mail_line_due = true;
      continue;
    }
    append_dos_text(out, line);
  }
  return out;
}

status update_beacon(file_session& files, const mailbox_file& beacon, int message_total,
                     std::string_view mail_line) {
  result<input_file> old = read_input(files, beacon, from_the_start);
  if (!old.ok()) {
    return old.error;
  }
  const std::string rewritten = rewrite_beacon(old.value.data.bytes, message_total, mail_line);
  return replace_file(files, beacon, rewritten, old.value.found ? &old.value.data : nullptr);
}

}  // namespace lister
