// SPDX-License-Identifier: MIT
// Symbolic links in a shared mailbox: followed only when root or the user
// the run acts as made them, at every hop, each hop resolved from the
// handle of the directory that holds the link.
#include <vector>

#include "files/resolve.h"

namespace lister {

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) {
      end = path.size();
    }
    if (end > pos && path.compare(pos, end - pos, ".") != 0) {
      parts.push_back(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return parts;
}

namespace {

// Where `link` (in `dir`) leads; `hops` counts the links of the whole chain,
// and the first link's target goes to `first_target`.
result<place> through(mailbox& box, handle dir, const entry& link, const std::string& shown,
                      int& hops, std::string* first_target) {
  platform& os = *box.os;
  if (!follows_links_of(box, link.info.owner)) {
    return named(box, shown, failure{failure::other, "symbolic link owned by another user"});
  }
  if (++hops > max_hops) {
    return named(box, shown, failure{failure::other, "Too many levels of symbolic links"});
  }
  result<std::string> target = os.read_link(link.h);
  if (!target.ok()) {
    return named(box, shown, *target.error);
  }
  if (first_target != nullptr) {
    *first_target = target.value;
  }
  handle at_dir = dir;
  if (!target.value.empty() && target.value.front() == '/') {
    result<entry> root = os.open_dir("/");
    if (!root.ok()) {
      return named(box, "/", *root.error);
    }
    at_dir = keep(box, root.value.h);
  }
  const std::vector<std::string> parts = components(target.value);
  if (parts.empty()) {  // "/" or ".": the directory itself
    result<entry> self = os.open_entry(at_dir, ".");
    if (!self.ok()) {
      return named(box, shown, *self.error);
    }
    keep(box, self.value.h);
    return place{at_dir, ".", self.value, true, {}};
  }
  std::string way;  // the target as far as it has been walked, for messages
  for (std::size_t i = 0; i < parts.size(); ++i) {
    way += (i == 0 && target.value.front() == '/' ? "/" : i == 0 ? "" : "/") + parts[i];
    result<entry> next = os.open_entry(at_dir, parts[i]);
    if (!next.ok()) {
      return named(box, way, *next.error);
    }
    keep(box, next.value.h);
    place here{at_dir, parts[i], next.value, true, {}};
    if (here.at.info.type == file_type::symlink) {
      result<place> followed = through(box, at_dir, here.at, way, hops, nullptr);
      if (!followed.ok()) {
        return followed;
      }
      here = followed.value;
    }
    if (i + 1 == parts.size()) {
      return here;
    }
    if (here.at.info.type != file_type::directory) {
      return here.at.info.type == file_type::missing
                 ? named(box, way, failure{failure::missing, "No such file or directory"})
                 : named(box, way, failure{failure::other, "Not a directory"});
    }
    at_dir = here.at.h;
  }
  return place{};  // not reached: the last part returns
}

}  // namespace

result<place> follow_links(mailbox& box, handle dir, const std::string& name, entry found,
                           const std::string& shown) {
  if (found.info.type != file_type::symlink) {
    return place{dir, name, std::move(found), false, {}};
  }
  int hops = 0;
  std::string first_target;
  result<place> out = through(box, dir, found, shown, hops, &first_target);
  out.value.link_target = first_target;
  return out;
}

}  // namespace lister
