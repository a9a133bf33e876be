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
#include <deque>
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

// The target of the link `link` (`shown` in messages), when its owner's
// links are followed; `hops` counts the links of the whole chain.
result<std::string> target_of(const mailbox& box, const entry& link, const std::string& shown,
                              int& hops) {
  if (!follows_links_of(box, link.info.owner)) {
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

// Where `path` leads from the directory `from` (`info`), a component at a
// time from each directory's handle; with `to_dir`, the last one must be a
// directory too. A link's target takes its place; an absolute one starts
// again at "/". `shown` names `from` in messages, and the directories
// passed go to `way`, when given.
result<place> walk(mailbox& box, const handle& from, file_info info, const std::string& path,
                   bool to_dir, std::vector<passed_dir>* way, int& hops) {
  platform& os = *box.os;
  const handle* dir = &from;
  std::string shown;
  std::deque<std::string> rest;  // the components still to walk
  const auto start = [&](const std::string& target) -> status {
    const std::vector<std::string> parts = components(target);
    rest.insert(rest.begin(), parts.begin(), parts.end());
    if (absolute(target)) {
      result<entry> root = os.open_at(nullptr, "/");
      LISTER_TRY(named(box, "/", root.error));
      info = root.value.info;
      dir = keep(box, std::move(root.value.h));
      shown = "/";
    }
    return std::nullopt;
  };
  LISTER_TRY(start(path));
  for (;;) {
    if (rest.empty()) {  // "/" or ".": the directory itself
      result<entry> self = os.open_at(dir, ".");
      LISTER_TRY(named(box, shown.empty() ? "." : shown, self.error));
      return place{dir, ".", std::move(self.value), {}};
    }
    const std::string name = rest.front();
    rest.pop_front();
    const std::string next_shown = shown + (shown.empty() || shown.back() == '/' ? "" : "/") + name;
    result<entry> next = os.open_at(dir, name);
    LISTER_TRY(named(box, next_shown, next.error));
    const file_type type = next.value.info.type;
    if (type == file_type::symlink) {
      result<std::string> target = target_of(box, next.value, next_shown, hops);
      LISTER_TRY(target);
      LISTER_TRY(start(target.value));
      continue;
    }
    if (way != nullptr) {
      way->push_back({shown.empty() ? "." : shown, info});
    }
    if (rest.empty() && !to_dir) {
      return place{dir, name, std::move(next.value), {}};
    }
    if (type != file_type::directory) {
      return named(
          box, next_shown,
          failure{failure::missing,
                  type == file_type::missing ? "No such file or directory" : "Not a directory"});
    }
    if (rest.empty()) {
      return place{dir, name, std::move(next.value), {}};
    }
    info = next.value.info;
    dir = keep(box, std::move(next.value.h));
    shown = next_shown;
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
    return place{&dir, name, std::move(found), {}};
  }
  int hops = 0;
  result<std::string> target = target_of(box, found, shown, hops);
  LISTER_TRY(target);
  result<place> out = walk(box, dir, {}, target.value, false, nullptr, hops);
  out.value.link_target = target.value;
  return out;
}

result<entry> walk_to_dir(mailbox& box, const std::string& path, std::vector<passed_dir>& way) {
  entry start;  // the current directory, for a relative path
  if (!absolute(path)) {
    result<entry> here = box.os->open_at(nullptr, "");
    LISTER_TRY(named(box, ".", here.error));
    start = std::move(here.value);
  }
  int hops = 0;
  result<place> end = walk(box, start.h, start.info, path, true, &way, hops);
  LISTER_TRY(end);
  return std::move(end.value.at);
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
