#include "list/list_files.h"

#include <string_view>

#include "platform/text_file.h"
#include "text/text.h"

namespace lister {

list_files format_list_files(const std::vector<std::string>& list_table) {
  list_files files;
  for (auto row = list_table.rbegin(); row != list_table.rend(); ++row) {
    const std::string_view first = std::string_view(*row).substr(0, 1);
    if (equals_ignoring_case(first, "P")) {
      continue;
    }
    // The kind and status letters stay out of the list.
    if (row->size() > 2) {
      files.kollist.append(*row, 2);
    }
    ++files.totals.message_total;
  }
  files.aantal = std::to_string(files.totals.message_total);
  return files;
}

status write_list_files(platform& os, const std::vector<std::string>& list_table,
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
