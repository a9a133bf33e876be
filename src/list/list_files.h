// SPDX-License-Identifier: MIT
// The public message list "kollist.dat" and its count "aantal.lst".
#pragma once

#include <string>

#include "files/files.h"
#include "list/header_scan.h"
#include "result.h"

namespace lister {

// "aantal.lst": the message total, with no line end.
std::string count_text(int message_total);

// The phase: writes the list the header scan made and its count into the
// current directory; the message total. A dry run (`plan`) only notes it.
result<int> write_list_files(mailbox& box, const list_scan& scan, write_plan* plan = nullptr);

}  // namespace lister
