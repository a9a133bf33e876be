// SPDX-License-Identifier: MIT
// The public message list "kollist.dat" and its count "aantal.lst".
#pragma once

#include <string>
#include <vector>

#include "files/files.h"
#include "list/header_scan.h"
#include "result.h"

namespace lister {

// The bytes of both files, as they go to disk (DOS text).
struct list_files {
  std::string kollist;    // one line per public row, newest first, CR LF
  std::string aantal;     // the count, no line end
  int message_total = 1;  // one more than the rows listed
};

// The files' text for the rows of the header scan (oldest first).
list_files format_list_files(const std::vector<list_row>& list_table);

// The phase: writes both files into the current directory; the message total.
result<int> write_list_files(mailbox& box, const std::vector<list_row>& list_table);

}  // namespace lister
