// SPDX-License-Identifier: MIT
// Inside src/files: finding an entry by its DOS name, and following links.
#pragma once

#include <string>

#include "files/mailbox.h"

namespace lister {

// A place a name leads to: the directory that holds it, its name there,
// and what stands there.
struct place {
  handle dir = no_handle;
  std::string name;
  entry at;
  bool through_link = false;
  std::string link_target;  // the first link's target, as written in it
};

// The entry of `dir` that the DOS name `name` finds: the exact spelling,
// else the first case variant in byte order, passing over those of
// untrusted owners while a trusted one exists, and those that are not of
// the `wanted` type. Type missing: none. The untrusted variants passed
// over go to `passed_over`, when given.
result<entry> find_variant(mailbox& box, handle dir, const std::string& name, file_type wanted,
                           std::vector<std::string>* passed_over = nullptr);

// Where `found` (an entry `name` of `dir`) leads, through trusted links
// at every hop; `shown` names it in messages.
result<place> follow_links(mailbox& box, handle dir, const std::string& name, entry found,
                           const std::string& shown);

// The parts of a path between its slashes, without empty ones and ".".
std::vector<std::string> components(const std::string& path);

constexpr int max_hops = 40;

// A directory passed on the way to another, as it was when passed.
struct passed_dir {
  std::string shown;
  file_info info;
};

// Opens the directory at `path`, from "/" (or from the current directory),
// one component at a time, following only links of root or the running
// user; the directories passed go to `way`.
result<entry> walk_to_dir(mailbox& box, const std::string& path, std::vector<passed_dir>& way);

// Refuses a way through a directory of another owner than root, the
// running user or the mailbox's owner, or one others may write in without
// its sticky bit.
status judge_way(const mailbox& box, const std::vector<passed_dir>& way);

// The same for every directory above `dir`, walking up by handles.
status judge_above(mailbox& box, const entry& dir, const std::string& shown);

// Keeps `h` open until the run ends, or closes it sooner.
handle keep(mailbox& box, handle h);
void release(mailbox& box, handle h);

}  // namespace lister
