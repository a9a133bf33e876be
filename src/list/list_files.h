// The public message list "kollist.dat" and its count "aantal.lst".
#pragma once

#include <string>
#include <vector>

#include "list/header_scan.h"
#include "platform/platform.h"

namespace lister {

// Owned by the list phase.
struct list_totals {
  int message_total = 1;  // one more than the rows listed
};

struct list_files {
  std::string kollist;  // text, newest message first
  std::string aantal;   // the count, no line end
  list_totals totals;
};

// The files' text for the rows of the header scan (oldest first).
list_files format_list_files(const std::vector<list_row>& list_table);

// The phase: writes both files into the current directory.
status write_list_files(platform& os, const std::vector<list_row>& list_table, list_totals& totals);

}  // namespace lister
