// SPDX-License-Identifier: MIT
#include "beacon/mail_line.h"

#include <algorithm>
#include <vector>

#include "files/mailbox_files.h"
#include "files/scratch_files.h"
#include "text/text.h"
#include "text/text_mode.h"

namespace lister {
namespace {

// A name line is at most six characters and its line feed.
constexpr std::size_t sorted_line_chars = 7;

// What "mail.dat" holds when nobody has mail waiting: one empty line.
constexpr std::uint64_t empty_sorted_length = 2;

// "mails.dat": every collected name on its own line, then one empty line.
std::string names_text(const recipient_table& table) {
  std::string text;
  for (const std::string& name : table.names) {
    text += name;
    text += '\n';
  }
  text += '\n';
  return text;
}

// What "sort" writes for a text: its lines in ascending order, letter case
// folded, equal lines in their order.
std::string sorted_text(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  std::stable_sort(lines.begin(), lines.end(), [](std::string_view a, std::string_view b) {
    return case_insensitive_compare(a, b) < 0;
  });
  std::string sorted;
  sorted.reserve(text.size() + 1);
  for (const std::string_view line : lines) {
    sorted.append(line);
    sorted.push_back('\n');
  }
  return sorted;
}

// The line from the sorted file's raw bytes.
std::string line_from_sorted(std::string_view sorted_raw, std::size_t names_collected) {
  std::string line(mail_line_prefix);
  if (sorted_raw.size() == empty_sorted_length) {
    line += "niemand.";
    return line;
  }
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (entries.size() <= names_collected) {
    std::optional<std::string> read = read_line_limited(sorted_raw, pos, sorted_line_chars);
    if (!read) {
      break;
    }
    read->pop_back();  // the line feed, or whatever came last
    entries.push_back(std::move(*read));
  }
  // Equal neighbours are joined: an entry counts when the next one differs.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view next = i + 1 < entries.size() ? entries[i + 1] : std::string_view();
    if (equals_ignoring_case(entries[i], next)) {
      continue;
    }
    if (line.size() + entries[i].size() + 1 > mail_line_limit) {
      break;  // names are never cut
    }
    line += entries[i];
    line += ' ';
  }
  return line;
}

result<std::string> sort_through_files(file_session& files, const recipient_table& table) {
  // The sort reads what is on disk, as the host's "sort <mails.dat" would.
  result<std::string> names =
      pass_through_scratch(files, names_file, encode_dos_text(names_text(table)));
  if (!names.ok()) {
    return names;
  }
  result<std::string> sorted = pass_through_scratch(
      files, sorted_file, encode_dos_text(sorted_text(decode_dos_text(names.value))));
  return sorted;
}

}  // namespace

result<std::string> build_mail_line(file_session& files, const recipient_table& table) {
  result<std::string> sorted = sort_through_files(files, table);
  status err = sorted.error;
  // Gone as soon as it has served, and after a failure too.
  const status names_err = remove_scratch(files, names_file);
  const status sorted_err = remove_scratch(files, sorted_file);
  if (!err) {
    err = names_err ? names_err : sorted_err;
  }
  if (err) {
    return *err;
  }
  return line_from_sorted(sorted.value, table.names.size());
}

}  // namespace lister
