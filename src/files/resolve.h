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

// Keeps `h` open until the run ends, or closes it sooner.
handle keep(mailbox& box, handle h);
void release(mailbox& box, handle h);

}  // namespace lister
