#include "beacon/mail_line.h"

#include <vector>

#include "platform/commands.h"
#include "platform/text_file.h"
#include "text/text.h"
#include "text/text_mode.h"

namespace lister {
namespace {

// A name line is at most six characters and its line feed.
constexpr std::size_t sorted_line_chars = 7;

// What "mail.dat" holds when nobody has mail waiting: one empty line.
constexpr std::uint64_t empty_sorted_length = 2;

}  // namespace

std::string mails_dat_text(const recipient_table& table) {
  std::string text;
  for (const std::string& name : table.names) {
    text += name;
    text += '\n';
  }
  text += '\n';
  return text;
}

std::string mail_line_from_sorted(std::uint64_t sorted_length, std::string_view sorted_text,
                                  std::size_t names_collected) {
  std::string line(mail_line_prefix);
  if (sorted_length == empty_sorted_length) {
    line += "niemand.";
    return line;
  }
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (entries.size() <= names_collected) {
    std::optional<std::string> read = read_line_limited(sorted_text, pos, sorted_line_chars);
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

status build_mail_line(platform& os, const recipient_table& table, std::string& mail_line) {
  status err = write_scratch_text_file(os, mails_dat, mails_dat_text(table));
  if (!err) {
    err = sort_command(os, mails_dat, mail_dat);
  }
  if (status del_err = del_command(os, mails_dat); del_err && !err) {
    err = del_err;
  }
  result<text_content> sorted;
  if (!err) {
    sorted = read_text_file(os, mail_dat);
    err = sorted.error;
    if (!err && !sorted.value.found) {
      err = failure{std::string(mail_dat) + ": No such file or directory"};
    }
  }
  if (err) {
    (void)del_command(os, mail_dat);
    return err;
  }
  mail_line = mail_line_from_sorted(sorted.value.length, sorted.value.text, table.names.size());
  return std::nullopt;
}

}  // namespace lister
