// SPDX-License-Identifier: MIT
// What one run knows of the files it touches: the platform it works
// through, each directory it has listed, the leftovers it has swept and the
// scratch files it has made. Owned by the run; only src/files reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace lister {

// Which directory this is, however a path spells it.
struct dir_key {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator<(const dir_key& a, const dir_key& b) {
    return std::pair(a.device, a.inode) < std::pair(b.device, b.inode);
  }
};

// A name as found on disk: its native path and what stands there, links
// not followed (type missing when nothing does).
struct disk_name {
  std::string path;
  file_info info;
};

struct file_session {
  explicit file_session(platform& system) : os(system) {}

  platform& os;
  // A directory as spelled, to the directory itself (none: not there).
  std::map<std::string, std::optional<dir_key>> dir_keys;
  // Each directory's names, sorted, read once (none: it cannot be read)
  // and kept in step with what the run adds and removes.
  std::map<dir_key, std::optional<std::vector<std::string>>> listings;
  // Directories on the way to a file, by DOS name, as resolved: the run
  // makes and removes none, so each is looked up once.
  std::map<std::string, disk_name> ways;
  // The directories, and the names in them, whose leftovers are swept.
  std::set<std::pair<dir_key, std::string>> swept;
  // Scratch files made and not yet removed, by DOS name.
  struct scratch_file {
    std::string path;
    file_info made;  // which file the run made there
  };
  std::map<std::string, scratch_file> scratch;
};

}  // namespace lister
