// SPDX-License-Identifier: MIT
// The mailbox a run serves, and the files of the run in it: each name is
// resolved once, from directory handles, and every later step acts through
// the handles. This is what the phases see of the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/result.h"

namespace lister {

struct planned_write;

// The directories of a run, opened once each; owned by the run.
struct mailbox {
  platform* os = nullptr;
  std::string home_shown;  // the mailbox directory as given, with its separator
  entry home;              // the mailbox directory
  entry system;            // its "system" directory
  std::string system_shown;
  entry work;                                   // the current directory
  std::vector<std::string> trusted;             // owners whose entries are preferred
  std::vector<std::string> link_owners;         // owners whose links are followed
  std::string acting;                           // whom a root run acts as, for messages
  std::vector<handle> opened;                   // closed when the run ends
  bool no_home = false;                         // the mailbox directory cannot be opened
  bool not_a_mailbox = false;                   // no "system" directory was found
  bool work_is_mailbox = false;                 // ... but the current directory holds one
  std::vector<std::string> system_passed_over;  // variants of untrusted owners
  // A dry run: set, and every replacement is only compared and noted here.
  std::vector<planned_write>* plan = nullptr;
};

// Where a file lies, and its DOS name there: letter case does not matter.
enum class file_place { system, work };
struct mailbox_file {
  file_place place;
  std::string_view name;
};

constexpr std::string_view system_dir = "system";
constexpr mailbox_file header_file{file_place::system, "kolmard.dms"};
constexpr mailbox_file beacon_file{file_place::system, "beacon.txt"};
constexpr mailbox_file list_file{file_place::work, "kollist.dat"};
constexpr mailbox_file count_file{file_place::work, "aantal.lst"};

// A mailbox file as found: where it lies after trusted links, and what
// stands there (type missing: nothing yet, which is no failure).
struct found_file {
  handle dir = no_handle;  // the directory that holds it
  std::string name;        // its name there, as spelled on disk
  entry at;                // the file itself, open
  bool through_link = false;
  bool stand_in = false;                 // another user's file, used for want of the host's
  std::string shown;                     // how messages name it
  std::string link_target;               // the first link's target, when a link led here
  std::vector<std::string> passed_over;  // case variants of untrusted owners
};

// What a run would do with one of its outputs, as a dry run finds it.
enum class write_action {
  make,     // nothing there yet: a new file
  rewrite,  // new bytes, or the old file cannot be read or dated: a new version
  date      // the same bytes: left in place and dated now
};
struct planned_write {
  found_file file;
  write_action action = write_action::make;
};

// How long a run waits for another one in the same directory.
extern const int lock_wait_seconds;

// Opens the mailbox at `home_dir` and the current directory. A root run
// first becomes the mailbox's owner. A directory without a "system"
// directory is not a mailbox.
status open_mailbox(platform& os, const std::string& home_dir, mailbox& box);

// Waits at most `seconds` until no other run works in the current
// directory, and holds it for the rest of the run.
status lock_work(mailbox& box, int seconds);
void close_mailbox(mailbox& box);

// Finds `file` once. Anything there but a regular file is a failure.
result<found_file> find_file(mailbox& box, const mailbox_file& file);

// At most `max` bytes of a found file from `offset`.
result<std::string> read_file(mailbox& box, const found_file& file, std::uint64_t offset,
                              std::size_t max);

// "NAME: words", with whom a root run acts as when the system said no.
failure named(const mailbox& box, const std::string& shown, const failure& error);

// Whether `owner` is root, the running user or the mailbox's owner.
bool is_trusted(const mailbox& box, const std::string& owner);

// Whether a link `owner` made is followed: root's, or the user the run acts
// as. Another's link would lend its maker the rights of whoever runs.
bool follows_links_of(const mailbox& box, const std::string& owner);

// A file with more than one name may be anyone's, whoever owns it: where
// hard links are not protected, any user can link another's file into the
// mailbox. It is never read or replaced.
bool is_hard_linked(const file_info& info);

}  // namespace lister
