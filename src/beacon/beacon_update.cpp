#include "beacon/beacon_update.h"

#include <optional>

#include "beacon/mail_line.h"
#include "platform/commands.h"
#include "platform/text_file.h"

namespace lister {
namespace {

constexpr std::string_view count_marker = "Momenteel";

// The text's next line, its line feed included, or nothing past the end.
std::string_view next_line(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.find('\n', pos);
  const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
  const std::string_view line = text.substr(pos, stop - pos);
  pos = stop;
  return line;
}

}  // namespace

std::string count_line(int message_total) {
  return "Momenteel: " + std::to_string(message_total) + " actieve berichten.\n";
}

std::string rewrite_beacon(std::string_view text, int message_total, std::string_view mail_line) {
  const std::string counted = count_line(message_total);
  std::string out;
  out.reserve(text.size() + counted.size() + mail_line.size() + 1);
  std::size_t pos = 0;
  bool mail_line_due = false;
  // One more row than the text has lines, so that a "Momenteel" line at the
  // end still gets the waiting-mail line after it.
  for (bool last_row = false; !last_row;) {
    last_row = pos >= text.size();
    const std::string_view line = last_row ? std::string_view() : next_line(text, pos);
    if (mail_line_due) {
      mail_line_due = false;
      out += mail_line;
      if (pos < text.size()) {
        out += '\n';  // more lines follow: keep them on lines of their own
      }
      continue;
    }
    if (line.find(count_marker) != std::string_view::npos) {
      out += counted;
      mail_line_due = true;
      continue;
    }
    out += line;
  }
  return out;
}

status update_beacon(platform& os, const std::string& beacon_path, int message_total,
                     std::string_view mail_line) {
  result<text_content> old = read_text_file(os, beacon_path);
  status err = old.error;
  if (!err) {
    err =
        write_text_file(os, beacon_path, rewrite_beacon(old.value.text, message_total, mail_line));
  }
  if (status del_err = del_command(os, mail_dat); del_err && !err) {
    err = del_err;
  }
  return err;
}

}  // namespace lister
