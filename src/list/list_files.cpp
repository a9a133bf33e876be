// SPDX-License-Identifier: MIT
#include "list/list_files.h"

#include <string_view>

#include "files/files.h"

namespace lister {

std::string count_text(int message_total) { return std::to_string(message_total); }

namespace {

status write_one(mailbox& box, const mailbox_file& file, std::string_view bytes, write_plan* plan) {
  result<found_file> found = find_file(box, file);
  LISTER_TRY(found);
  return replace_file(box, found.value, bytes, plan);
}

}  // namespace

result<int> write_list_files(mailbox& box, const list_scan& scan, write_plan* plan) {
  LISTER_TRY(write_one(box, list_file, scan.kollist.view(), plan));
  LISTER_TRY(write_one(box, count_file, count_text(scan.message_total), plan));
  return scan.message_total;
}

}  // namespace lister
