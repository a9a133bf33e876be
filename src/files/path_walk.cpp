// SPDX-License-Identifier: MIT
// The way to the mailbox and to the working directory, judged as OpenSSH
// judges the way to a key: every directory on it is owned by root, the
// running user or the mailbox's owner, and no one else may write in it
// unless it is sticky. A link on the way counts only when root or the
// running user made it. Each component is opened from its parent's handle.
#include <string>
#include <vector>

#include "files/resolve.h"
#include "text/quote.h"

namespace lister {
namespace {

// Group- or world-writable, and not sticky: someone else may rename what
// lies below.
bool open_to_others(const file_info& info) {
  return (info.mode & 022U) != 0 && (info.mode & 01000U) == 0;
}

std::string mode_text(std::uint32_t mode) {
  std::string out = "0";
  for (int shift = (mode & 07000U) != 0 ? 9 : 6; shift >= 0; shift -= 3) {
    out += static_cast<char>('0' + ((mode >> static_cast<unsigned>(shift)) & 7U));
  }
  return out;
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
  if (open_to_others(info)) {
    return named(box, shown,
                 failure{failure::not_permitted,
                         "a directory on the way may be written by "
                         "others (mode " +
                             mode_text(info.mode & 07777U) + ") and is not sticky"});
  }
  return std::nullopt;
}

}  // namespace

result<entry> walk_to_dir(mailbox& box, const std::string& path, std::vector<passed_dir>& way) {
  platform& os = *box.os;
  const std::vector<std::string> system = os.system_owners();
  const std::string me = os.running_user();
  std::vector<std::string> parts = components(path);
  const bool absolute = !path.empty() && path.front() == '/';
  std::string shown = absolute ? "/" : "";
  result<entry> start = os.open_dir(absolute ? "/" : "");
  if (!start.ok()) {
    return named(box, absolute ? "/" : ".", *start.error);
  }
  entry at = start.value;
  keep(box, at.h);
  int hops = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    way.push_back({shown.empty() ? "." : shown, at.info});
    const std::string next_shown =
        shown + (shown.empty() || shown.back() == '/' ? "" : "/") + parts[i];
    result<entry> next = os.open_entry(at.h, parts[i]);
    if (!next.ok()) {
      return named(box, next_shown, *next.error);
    }
    keep(box, next.value.h);
    if (next.value.info.type == file_type::symlink) {
      bool ours = next.value.info.owner == me;
      for (const std::string& o : system) {
        ours = ours || next.value.info.owner == o;
      }
      if (!ours) {
        return named(box, next_shown,
                     failure{failure::not_permitted, "symbolic link owned by another user"});
      }
      if (++hops > max_hops) {
        return named(box, next_shown, failure{failure::other, "Too many levels of symbolic links"});
      }
      result<std::string> target = os.read_link(next.value.h);
      if (!target.ok()) {
        return named(box, next_shown, *target.error);
      }
      // The target's parts take the link's place; an absolute one starts again at "/".
      std::vector<std::string> rest = components(target.value);
      rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
      parts = std::move(rest);
      i = static_cast<std::size_t>(-1);
      way.pop_back();
      if (!target.value.empty() && target.value.front() == '/') {
        result<entry> root = os.open_dir("/");
        if (!root.ok()) {
          return named(box, "/", *root.error);
        }
        at = root.value;
        keep(box, at.h);
        shown = "/";
      }
      continue;
    }
    if (next.value.info.type == file_type::missing) {
      return named(box, next_shown, failure{failure::missing, "No such file or directory"});
    }
    if (next.value.info.type != file_type::directory) {
      return named(box, next_shown, failure{failure::missing, "Not a directory"});
    }
    at = next.value;
    shown = next_shown;
  }
  return at;
}

status judge_way(const mailbox& box, const std::vector<passed_dir>& way) {
  std::vector<std::string> owners = box.os->system_owners();
  owners.push_back(box.os->running_user());
  owners.push_back(box.home.info.owner);
  for (const passed_dir& d : way) {
    if (status err = judge(box, owners, d.info, d.shown)) {
      return err;
    }
  }
  return std::nullopt;
}

status judge_above(mailbox& box, const entry& dir, const std::string& shown) {
  platform& os = *box.os;
  std::vector<passed_dir> way;
  entry at = dir;
  std::string above = shown;
  for (int depth = 0; depth < 4096; ++depth) {
    result<entry> parent = os.open_entry(at.h, "..");
    if (!parent.ok()) {
      return named(box, above + "/..", *parent.error);
    }
    keep(box, parent.value.h);
    if (parent.value.info.identity == at.info.identity) {
      break;  // the root is its own parent
    }
    above = above.substr(0, above.find_last_of('/') == std::string::npos
                                ? 0
                                : std::max<std::size_t>(above.find_last_of('/'), 1));
    way.push_back({above.empty() ? ".." : above, parent.value.info});
    at = parent.value;
  }
  return judge_way(box, way);
}

}  // namespace lister
