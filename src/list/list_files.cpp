// SPDX-License-Identifier: MIT
#include "list/list_files.h"

#include <algorithm>
#include <string_view>

#include "files/files.h"
#include "text/text.h"
#include "text/text_mode.h"

namespace lister {

list_files format_list_files(const std::vector<list_row>& list_table) {
  list_files files;
  // Written once, straight as DOS text: a row and its CR fit in 76 bytes.
  files.kollist.reserve(list_table.size() * (list_row_limit + 1));
  for (auto row = list_table.rbegin(); row != list_table.rend(); ++row) {
    const std::string_view text = row->view();
    if (equals_ignoring_case(text.substr(0, 1), "P")) {
      continue;
    }
    // The kind and status letters stay out of the list.
    append_dos_text(files.kollist, text.substr(std::min<std::size_t>(2, text.size())));
    ++files.message_total;
  }
  files.aantal = std::to_string(files.message_total);
  return files;
}

namespace {

status write_one(mailbox& box, const mailbox_file& file, std::string_view bytes) {
  result<found_file> found = find_file(box, file);
  if (!found.ok()) {
    return found.error;
  }
  return replace_file(box, found.value, bytes);
}

}  // namespace

result<int> write_list_files(mailbox& box, const std::vector<list_row>& list_table) {
  const list_files out = format_list_files(list_table);
  if (status err = write_one(box, list_file, out.kollist)) {
    return *err;
  }
  if (status err = write_one(box, count_file, out.aantal)) {
    return *err;
  }
  return out.message_total;
}

}  // namespace lister
