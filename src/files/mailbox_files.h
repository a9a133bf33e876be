// SPDX-License-Identifier: MIT
// The files of a run, each name spelled here once, and the run's dealings
// with its directories as a whole.
#pragma once

#include <string>
#include <string_view>

#include "files/file_session.h"
#include "platform/result.h"

namespace lister {

// A DOS name under a native directory: `dir` is "" (the current directory)
// or ends in its separator; `name` separates its components with '\' and
// matches files in any letter case.
struct mailbox_file {
  std::string dir;
  std::string name;
};

// Under the program's directory.
constexpr std::string_view system_dir = "system";
constexpr std::string_view header_file = "system\\kolmard.dms";
constexpr std::string_view beacon_file = "system\\beacon.txt";
// In the current directory.
constexpr std::string_view list_file = "kollist.dat";
constexpr std::string_view count_file = "aantal.lst";
constexpr std::string_view names_file = "mails.dat";  // scratch: names as collected
constexpr std::string_view sorted_file = "mail.dat";  // scratch: names sorted

inline mailbox_file in_current_dir(std::string_view name) { return {"", std::string(name)}; }
inline mailbox_file under(const std::string& dir, std::string_view name) {
  return {dir, std::string(name)};
}

// How the run names a file in its messages.
std::string display_name(const mailbox_file& file);

// Waits, within a bound, until no other run works in the current
// directory, and holds it for the run: runs there share scratch files.
status lock_working_dir(file_session& files);

// A program directory is a mailbox when it holds a "system" directory.
status check_mailbox(file_session& files, const std::string& home_dir);

// Removes the scratch files a failed run still has.
void close_files(file_session& files);

}  // namespace lister
