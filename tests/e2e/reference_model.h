// SPDX-License-Identifier: MIT
// An independent model of what the program must write, built the way the
// DOS program worked: a text-mode stream positioned afresh for every field,
// printf formatting, and the beacon held as a table of rows. It checks the
// real program on inputs too large or too random to write out by hand.
#pragma once

#include <string>

namespace lister_test {

struct expected_files {
  std::string kollist;  // raw bytes, CR LF line ends
  std::string aantal;
  std::string mail_line;
  int message_total = 1;
};

// The list files and the waiting-mail line for a whole header file.
expected_files model_list(const std::string& header_file);

// The beacon text file (raw bytes) after a beacon run.
std::string model_beacon(const std::string& beacon_file, int message_total,
                         const std::string& mail_line);

}  // namespace lister_test
