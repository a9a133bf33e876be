// SPDX-License-Identifier: MIT
// Links and the way to a directory, each component opened from its
// parent's handle.
//
// Symbolic links in a shared mailbox are followed only when root or the
// user the run acts as made them, at every hop.
//
// The way to the mailbox and to the working directory is judged as OpenSSH
// judges the way to a key: every directory on it is owned by root, the
// running user or the mailbox's owner, and no one else may write in it
// unless it is sticky. A link on the way counts only when root or the
// running user made it.
#include <string>
#include <vector>

#include "files/files.h"
#include "text/quote.h"

namespace lister {
namespace {

constexpr int max_hops = 40;

// The parts of a path between its slashes, without empty ones and ".".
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

bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The target of the link `link` (shown as `shown`), once it is known to be
// one that may be followed; `hops` counts the links of the whole chain.
result<std::string> target_of(const mailbox& box, const entry& link, bool followed,
                              const std::string& shown, int& hops) {
  if (!followed) {
    return named(box, shown,
                 failure{failure::not_permitted, "symbolic link owned by another user"});
  }
  if (++hops > max_hops) {
    return named(box, shown, failure{failure::other, "Too many levels of symbolic links"});
  }
  result<std::string> target = box.os->read_link(link.h);
  LISTER_TRY(named(box, shown, target.error));
  return target;
}

// Where `link` (in `dir`) leads; the first link's target goes to `first_target`.
result<place> through(mailbox& box, const handle& dir, const entry& link, const std::string& shown,
                      int& hops, std::string* first_target) {
  platform& os = *box.os;
  result<std::string> target =
      target_of(box, link, follows_links_of(box, link.info.owner), shown, hops);
  LISTER_TRY(target);
  if (first_target != nullptr) {
    *first_target = target.value;
  }
  const handle* at_dir = &dir;
  if (absolute(target.value)) {
    result<entry> root = os.open_at(nullptr, "/");
    LISTER_TRY(named(box, "/", root.error));
    at_dir = keep(box, std::move(root.value.h));
  }
  const std::vector<std::string> parts = components(target.value);
  if (parts.empty()) {  // "/" or ".": the directory itself
    result<entry> self = os.open_at(at_dir, ".");
    LISTER_TRY(named(box, shown, self.error));
    return place{at_dir, ".", std::move(self.value), true, {}};
  }
  std::string way;  // the target as far as it has been walked, for messages
  for (std::size_t i = 0;; ++i) {
    way += (i == 0 && absolute(target.value) ? "/" : i == 0 ? "" : "/") + parts[i];
    result<entry> next = os.open_at(at_dir, parts[i]);
    LISTER_TRY(named(box, way, next.error));
    place here{at_dir, parts[i], std::move(next.value), true, {}};
    if (here.at.info.type == file_type::symlink) {
      result<place> followed = through(box, *at_dir, here.at, way, hops, nullptr);
      LISTER_TRY(followed);
      here = std::move(followed.value);
    }
    if (i + 1 == parts.size()) {
      return here;
    }
    if (here.at.info.type != file_type::directory) {
      return here.at.info.type == file_type::missing
                 ? named(box, way, failure{failure::missing, "No such file or directory"})
                 : named(box, way, failure{failure::other, "Not a directory"});
    }
    at_dir = keep(box, std::move(here.at.h));
  }
}

// Why the directory `shown` may not lie on the way, if it may not.
status judge(const mailbox& box, const std::vector<std::string>& owners, const file_info& info,
             const std::string& shown) {
  bool known = false;
  for (const std::string& o : owners) {
    known = known || o == info.owner;
  }
  if (!known) {
    const std::string name = box.os->user_name(info.owner);
    return named(box, shown,
                 failure{failure::not_permitted,
                         "a directory on the way is owned by uid " + info.owner +
                             (name.empty() ? "" : " (" + quote_name(name) + ")") +
                             ", neither root, the running user nor the mailbox's owner"});
  }
  if (info.others_may_write) {
    return named(
        box, shown,
        failure{failure::not_permitted, "a directory on the way may be written by others (" +
                                            info.permissions + ") and is not sticky"});
  }
  return std::nullopt;
}

}  // namespace

result<place> follow_links(mailbox& box, const handle& dir, const std::string& name, entry found,
                           const std::string& shown) {
  if (found.info.type != file_type::symlink) {
    return place{&dir, name, std::move(found), false, {}};
  }
  int hops = 0;
  std::string first_target;
  result<place> out = through(box, dir, found, shown, hops, &first_target);
  out.value.link_target = first_target;
  return out;
}

result<entry> walk_to_dir(mailbox& box, const std::string& path, std::vector<passed_dir>& way) {
  platform& os = *box.os;
  std::vector<std::string> parts = components(path);
  std::string shown = absolute(path) ? "/" : "";
  result<entry> start = os.open_at(nullptr, absolute(path) ? "/" : "");
  LISTER_TRY(named(box, absolute(path) ? "/" : ".", start.error));
  entry at = std::move(start.value);
  int hops = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    way.push_back({shown.empty() ? "." : shown, at.info});
    const std::string next_shown =
        shown + (shown.empty() || shown.back() == '/' ? "" : "/") + parts[i];
    result<entry> next = os.open_at(&at.h, parts[i]);
    LISTER_TRY(named(box, next_shown, next.error));
    if (next.value.info.type == file_type::symlink) {
      bool ours = next.value.info.owner == box.id.user;
      for (const std::string& o : box.id.system_owners) {
        ours = ours || next.value.info.owner == o;
      }
      result<std::string> target = target_of(box, next.value, ours, next_shown, hops);
      LISTER_TRY(target);
      // The target's parts take the link's place; an absolute one starts again at "/".
      std::vector<std::string> rest = components(target.value);
      rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
      parts = std::move(rest);
      i = static_cast<std::size_t>(-1);
      way.pop_back();
      if (absolute(target.value)) {
        result<entry> root = os.open_at(nullptr, "/");
        LISTER_TRY(named(box, "/", root.error));
        at = std::move(root.value);
        shown = "/";
      }
      continue;
    }
    if (next.value.info.type != file_type::directory) {
      return named(box, next_shown,
                   failure{failure::missing, next.value.info.type == file_type::missing
                                                 ? "No such file or directory"
                                                 : "Not a directory"});
    }
    at = std::move(next.value);
    shown = next_shown;
  }
  return at;
}

status judge_way(const mailbox& box, const std::vector<passed_dir>& way) {
  std::vector<std::string> owners = box.id.system_owners;
  owners.push_back(box.id.user);
  owners.push_back(box.home.info.owner);
  for (const passed_dir& d : way) {
    LISTER_TRY(judge(box, owners, d.info, d.shown));
  }
  return std::nullopt;
}

status judge_above(mailbox& box, const entry& dir, const std::string& shown) {
  std::vector<passed_dir> way;
  const entry* at = &dir;
  entry parent;
  std::string above = shown;
  for (int depth = 0; depth < 4096; ++depth) {
    result<entry> next = box.os->open_at(&at->h, "..");
    LISTER_TRY(named(box, above + "/..", next.error));
    if (next.value.info.identity == at->info.identity) {
      break;  // the root is its own parent
    }
    above = above.substr(0, above.find_last_of('/') == std::string::npos
                                ? 0
                                : std::max<std::size_t>(above.find_last_of('/'), 1));
    way.push_back({above.empty() ? ".." : above, next.value.info});
    parent = std::move(next.value);
    at = &parent;
  }
  return judge_way(box, way);
}

}  // namespace lister
