#include "list/list_files.h"

#include <algorithm>
#include <string_view>

#include "platform/text_file.h"
#include "text/text.h"

namespace lister {

list_files format_list_files(const std::vector<list_row>& list_table) {
  list_files files;
  for (auto row = list_table.rbegin(); row != list_table.rend(); ++row) {
    const std::string_view text = row->view();
    if (equals_ignoring_case(text.substr(0, 1), "P")) {
      continue;
    }
    // The kind and status letters stay out of the list.
    files.kollist.append(text.substr(std::min<std::size_t>(2, text.size())));
    ++files.totals.message_total;
  }
  files.aantal = std::to_string(files.totals.message_total);
  return files;
}

status write_list_files(platform& os, const std::vector<list_row>& list_table,
                        list_totals& totals) {
  const list_files files = format_list_files(list_table);
  if (status err = write_text_file(os, "kollist.dat", files.kollist)) {
    return err;
  }
  if (status err = write_text_file(os, "aantal.lst", files.aantal)) {
    return err;
  }
  totals = files.totals;
  return std::nullopt;
}

}  // namespace lister
