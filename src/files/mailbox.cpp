// SPDX-License-Identifier: MIT
// Opening the mailbox and finding its files, each name once, from
// directory handles.
//
// The way to the mailbox and to the working directory is judged as OpenSSH
// judges the way to a key: every directory on it is owned by root, the
// running user or the mailbox's owner, and no one else may write in it
// unless it is sticky. A link on the way counts only when root or the
// running user made it; inside the mailbox, only when root or the user the
// run acts as made it, at every hop.
//
// DOS names on a disk that may tell letter case apart, in a directory that
// others may write in: a planted variant never shadows the host's file.
#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "files/files.h"
#include "text/quote.h"
#include "text/text.h"

namespace lister {
namespace {

// A place a name leads to: the directory that holds it, its name there,
// and what stands there.
struct place {
  const handle* dir = nullptr;
  std::string name;
  entry at;
  std::string link_target;  // the first link's target, as written in it, when a link led here
};

// A directory passed on the way, as it was when passed.
struct passed_dir {
  std::string shown;
  file_info info;
};

// Whether `owner` is root, the running user or the mailbox's owner.
bool is_trusted(const mailbox& box, const std::string& owner) {
  return !owner.empty() && contains(box.trusted, owner);
}

// Whether a link `owner` made is followed: root's, or the user the run acts
// as. Another's link would lend its maker the rights of whoever runs.
bool follows_links_of(const mailbox& box, const std::string& owner) {
  return !owner.empty() && contains(box.link_owners, owner);
}

// A file with more than one name may be anyone's, whoever owns it: where
// hard links are not protected, any user can link another's file into the
// mailbox. It is never read or replaced.
bool is_hard_linked(const file_info& info) {
  return info.type == file_type::regular && info.links > 1;
}

// The spellings a DOS host and its tools give `name`, in the order they
// are tried before the whole directory is read: as asked, in capitals, in
// lower case, with an initial capital.
std::vector<std::string> dos_spellings(const std::string& name) {
  std::string upper = name;
  std::string lower = name;
  for (std::size_t i = 0; i < name.size(); ++i) {
    upper[i] = to_upper_ascii(name[i]);
    if (name[i] >= 'A' && name[i] <= 'Z') {
      lower[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
  }
  std::string initial = lower;
  if (!initial.empty()) {
    initial[0] = upper[0];
  }
  std::vector<std::string> out;
  out.reserve(4);
  for (const std::string* n :
       {&name, &std::as_const(upper), &std::as_const(lower), &std::as_const(initial)}) {
    if (!contains(out, *n)) {
      out.push_back(*n);
    }
  }
  return out;
}

// `e` (found as `e.spelled` in `dir`) spelled as the directory has it: a
// case-blind disk (FAT, an SMB share) opens BEACON.TXT by any spelling, and
// the replacement must keep the host's. Only where another spelling opens
// too is the directory read (a FUSE disk may give each spelling its own
// inode): where it does not list the name asked, its one case variant is
// the entry the disk opened. `others` are the DOS spellings of its name.
entry spelled_on_disk(platform& os, const handle& dir, entry e,
                      const std::vector<std::string>& others) {
  const auto other = std::find_if(others.begin(), others.end(),
                                  [&e](const std::string& n) { return n != e.spelled; });
  if (other == others.end()) {
    return e;
  }
  const result<entry> again = os.open_at(&dir, *other);
  if (!again.ok() || again.value.info.type == file_type::missing) {
    return e;
  }
  const result<std::vector<std::string>> listed = os.list(dir);
  if (!listed.ok() || contains(listed.value, e.spelled)) {
    return e;
  }
  std::vector<std::string> matches;
  for (const std::string& n : listed.value) {
    if (equals_ignoring_case(n, e.spelled)) {
      matches.push_back(n);
    }
  }
  if (matches.size() == 1) {
    e.spelled = matches.front();
  }
  return e;
}

// An untrusted variant is used only when it is what the name should be (a
// plain file, or a directory on the way); anything else a stranger put
// under another spelling (a link, a FIFO) is passed over, so that it never
// stops the job: the run makes its own file.
bool may_stand_in(const entry& e, file_type wanted) {
  return e.info.type == wanted && !is_hard_linked(e.info);
}

// The entry of `dir` that the DOS name `name` finds: the exact spelling,
// else the first case variant in byte order, passing over those of
// untrusted owners while a trusted one exists, and those that are not of
// the `wanted` type. Type missing: none. The untrusted variants passed
// over go to `passed_over`, when given.
result<entry> find_variant(mailbox& box, const handle& dir, const std::string& name,
                           file_type wanted, std::vector<std::string>* passed_over = nullptr) {
  platform& os = *box.os;
  std::vector<std::string> untrusted;   // seen and not trusted, in the order met
  std::vector<std::string> candidates;  // strangers' entries that could stand in
  std::vector<std::string> seen;        // their files: two spellings may be one
  entry fallback;                       // the first of them, or nothing
  const auto passing = [&](entry found) {
    if (passed_over != nullptr) {
      for (const std::string& n : untrusted) {
        if (n != found.spelled) {
          passed_over->push_back(n);
        }
      }
    }
    return result<entry>(std::move(found));
  };
  // Whether `e` is the one; else it is noted, and kept when it may stand
  // in (at the exact name, whatever it is).
  const auto trusted_or_noted = [&](entry& e, bool exact) {
    if (e.info.type == file_type::missing) {
      return false;
    }
    if (is_trusted(box, e.info.owner) && !is_hard_linked(e.info)) {
      return true;
    }
    untrusted.push_back(e.spelled);
    if (may_stand_in(e, wanted) &&
        std::find(seen.begin(), seen.end(), e.info.identity) == seen.end()) {
      seen.push_back(e.info.identity);
      candidates.push_back(e.spelled);
    }
    if (fallback.info.type == file_type::missing && (exact || may_stand_in(e, wanted))) {
      fallback = std::move(e);
    }
    return false;
  };
  // The spellings DOS hosts write first: found without reading the whole
  // directory, which may hold thousands of message files. One that opens a
  // file met already is a case-blind disk's answer for the same entry.
  const std::vector<std::string> tried = dos_spellings(name);
  std::vector<std::string> opened;
  for (const std::string& n : tried) {
    result<entry> e = os.open_at(&dir, n);
    LISTER_TRY(e);
    if (e.value.info.type != file_type::missing) {
      if (contains(opened, e.value.info.identity)) {
        continue;
      }
      opened.push_back(e.value.info.identity);
    }
    if (trusted_or_noted(e.value, n == name)) {
      // Met at a later spelling, it is spelled so on disk: a case-blind
      // disk would have given the same file, of the same owner, already.
      return passing(n == name ? spelled_on_disk(os, dir, std::move(e.value), tried)
                               : std::move(e.value));
    }
  }
  // The other variants, in byte order; an unreadable directory has none.
  result<std::vector<std::string>> listed = os.list(dir);
  std::vector<std::string> variants;
  for (const std::string& n : listed.value) {
    if (equals_ignoring_case(n, name) && std::find(tried.begin(), tried.end(), n) == tried.end()) {
      variants.push_back(n);
    }
  }
  std::sort(variants.begin(), variants.end());
  for (const std::string& n : variants) {
    result<entry> other = os.open_at(&dir, n);
    if (other.ok() && trusted_or_noted(other.value, false)) {
      return passing(std::move(other.value));
    }  // else gone since it was listed, or noted
  }
  // Taking one of several strangers' entries would be a guess that any of
  // them can steer.
  if (candidates.size() > 1) {
    std::string listed_names;
    for (const std::string& n : candidates) {
      listed_names += ' ';
      listed_names += quote_name(n);
    }
    return failure{failure::other,
                   "refused: " + std::to_string(candidates.size()) +
                       " variants of other users and none of the mailbox's owner:" + listed_names +
                       " (give the right one to the owner, or remove the others)"};
  }
  if (fallback.info.type != file_type::missing) {
    const std::vector<std::string> others = dos_spellings(fallback.spelled);
    fallback = spelled_on_disk(os, dir, std::move(fallback), others);
  }
  return passing(std::move(fallback));
}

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
    std::string next_shown = shown.empty() || shown.back() == '/' ? shown : shown + '/';
    next_shown += name;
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
  if (!contains(owners, info.owner)) {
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

// Where `found` (an entry `name` of `dir`) leads, through trusted links
// at every hop; `shown` names it in messages.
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

// Opens the directory at `path`, from "/" (or from the current directory,
// which is then the run's working directory too); the directories passed
// go to `way`, to be judged once the mailbox's owner is known.
result<entry> walk_to_dir(mailbox& box, const std::string& path, std::vector<passed_dir>& way) {
  if (!absolute(path)) {
    result<entry> here = box.os->open_at(nullptr, "");
    LISTER_TRY(named(box, ".", here.error));
    box.work = std::move(here.value);
  }
  int hops = 0;
  result<place> end = walk(box, box.work.h, box.work.info, path, true, &way, hops);
  LISTER_TRY(end);
  return std::move(end.value.at);
}

// Refuses a way through a directory of another owner than root, the
// running user or the mailbox's owner, or one others may write in without
// its sticky bit.
status judge_way(const mailbox& box, const std::vector<passed_dir>& way) {
  std::vector<std::string> owners = box.id.system_owners;
  owners.push_back(box.id.user);
  owners.push_back(box.home.info.owner);
  for (const passed_dir& d : way) {
    LISTER_TRY(judge(box, owners, d.info, d.shown));
  }
  return std::nullopt;
}

// The same for every directory above `dir`, walking up by handles.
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

// A name of a mailbox directory as found: the variant the DOS name finds
// in `dir`, and where trusted links lead from it; `prefix` and the name as
// spelled on disk name it in messages.
struct located {
  place at;
  std::string shown;
  bool stand_in = false;  // another user's, used for want of the host's
};
result<located> locate(mailbox& box, const handle& dir, const std::string& prefix,
                       const std::string& name, file_type wanted,
                       std::vector<std::string>* passed_over) {
  result<entry> found = find_variant(box, dir, name, wanted, passed_over);
  LISTER_TRY(named(box, prefix + name, found.error));
  const bool missing = found.value.info.type == file_type::missing;
  const std::string spelled = missing ? name : found.value.spelled;
  located out;
  out.shown = prefix + spelled;
  out.stand_in = !missing && !is_trusted(box, found.value.info.owner);
  result<place> target = follow_links(box, dir, spelled, std::move(found.value), out.shown);
  LISTER_TRY(target);
  out.at = std::move(target.value);
  return out;
}

// A root run serves the mailbox as its owner: nothing another user plants
// there can then reach what only root may touch.
status act_as_owner(mailbox& box) {
  platform& os = *box.os;
  if (!contains(box.id.system_owners, box.id.user) ||
      contains(box.id.system_owners, box.home.info.owner)) {
    return std::nullopt;
  }
  if (const status err = os.become(box.home.info)) {
    if (err->kind == failure::unsupported) {
      return std::nullopt;  // no such change on this system
    }
    return named(box, box.home_shown, *err);
  }
  const std::string name = os.user_name(box.home.info.owner);
  box.acting = "acting as uid " + box.home.info.owner + (name.empty() ? "" : " (" + name + ")") +
               ", the mailbox's owner";
  box.id = os.identity();
  return std::nullopt;
}

// A mailbox holds a "system" directory; a program that is not in one must
// not empty a good list.
status open_system(mailbox& box) {
  result<located> found = locate(box, box.home.h, box.home_shown, std::string(system_dir),
                                 file_type::directory, &box.system_passed_over);
  LISTER_TRY(found);
  box.system_shown = found.value.shown;
  if (found.value.at.at.info.type != file_type::directory) {
    box.not_a_mailbox = true;
    // For the advice only: whether the run was meant for the current directory.
    result<entry> here =
        find_variant(box, box.work.h, std::string(system_dir), file_type::directory);
    box.work_is_mailbox = here.ok() && here.value.info.type == file_type::directory;
    return named(box, box.system_shown, failure{failure::missing, "No such file or directory"});
  }
  box.system = std::move(found.value.at.at);
  return std::nullopt;
}

}  // namespace

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

failure named(const mailbox& box, const std::string& shown, const failure& error) {
  std::string message = quote_name(shown) + ": " + error.message;
  if (error.kind == failure::denied && !box.acting.empty()) {
    message += " (" + box.acting + ")";
  }
  return failure{error.kind, message};
}

status named(const mailbox& box, const std::string& shown, const status& error) {
  return error ? status(named(box, shown, *error)) : std::nullopt;
}

handle* keep(mailbox& box, handle h) { return &box.kept.emplace_back(std::move(h)); }

status open_mailbox(platform& os, const std::string& home_dir, mailbox& box) {
  box.os = &os;
  box.id = os.identity();
  box.home_shown = home_dir;
  // On the way, links of root and of the running user count.
  box.link_owners = box.id.system_owners;
  box.link_owners.push_back(box.id.user);
  std::vector<passed_dir> way;
  result<entry> home =
      box.id.unix_owners ? walk_to_dir(box, home_dir, way) : os.open_at(nullptr, home_dir);
  box.no_home = !home.ok();
  if (!home.ok() && !box.id.unix_owners) {
    // Named as given, without the separator the run added.
    std::string shown = home_dir.size() > 1 ? home_dir.substr(0, home_dir.size() - 1) : home_dir;
    return named(box, shown.empty() ? "." : shown, *home.error);
  }
  LISTER_TRY(home);
  box.home = std::move(home.value);
  LISTER_TRY(judge_way(box, way));
  // The directory the run was started in, judged by whoever started it:
  // the owner a root run becomes may not even see the way to it.
  if (!box.work.h) {
    result<entry> work = os.open_at(nullptr, "");
    LISTER_TRY(named(box, box.id.current_dir, work.error));
    box.work = std::move(work.value);
  }
  if (box.id.unix_owners) {
    LISTER_TRY(judge_above(box, box.work, box.id.current_dir));
  }
  LISTER_TRY(act_as_owner(box));
  box.link_owners = box.id.system_owners;
  box.link_owners.push_back(box.id.user);
  box.trusted = box.link_owners;
  box.trusted.push_back(box.home.info.owner);
  return open_system(box);
}

void close_mailbox(mailbox& box) {
  box.kept.clear();
  box.system = entry{};
  box.work = entry{};
  box.home = entry{};
}

result<found_file> find_file(mailbox& box, const mailbox_file& file) {
  const bool in_system = file.place == file_place::system;
  const handle& dir = in_system ? box.system.h : box.work.h;
  const std::string prefix =
      in_system ? box.system_shown + box.home_shown.substr(box.home_shown.size() - 1) : "";
  found_file out;
  result<located> found =
      locate(box, dir, prefix, std::string(file.name), file_type::regular, &out.passed_over);
  LISTER_TRY(found);
  out.shown = found.value.shown;
  out.stand_in = found.value.stand_in;
  place& at = found.value.at;
  const file_type type = at.at.info.type;
  if (type == file_type::directory) {
    return named(box, out.shown, failure{failure::is_directory, "Is a directory"});
  }
  if (type != file_type::regular && type != file_type::missing) {
    return named(box, out.shown, failure{failure::not_regular, "Not a regular file"});
  }
  if (is_hard_linked(at.at.info)) {
    return named(
        box, out.shown,
        failure{failure::not_regular, "refused: it has " + std::to_string(at.at.info.links) +
                                          " hard links, and may be another's file"});
  }
  out.dir = at.dir;
  out.name = at.name;
  out.at.info = at.at.info;
  out.through_link = !at.link_target.empty();
  out.link_target = at.link_target;
  // Opened for reading only now, once it is the file the run will use.
  if (type == file_type::regular) {
    result<handle> readable = box.os->open_to_read(*out.dir, at.at);
    if (readable.ok()) {
      at.at.h = std::move(readable.value);
    } else if (readable.error->kind != failure::unsupported) {
      out.at.unreadable = readable.error;
    }
  }
  out.at.h = keep(box, std::move(at.at.h));
  return out;
}

result<file_bytes> read_file(mailbox& box, const found_file& file, std::uint64_t offset,
                             std::size_t max) {
  LISTER_TRY(named(box, file.shown, file.at.unreadable));
  result<file_bytes> bytes = box.os->read(*file.at.h, offset, max);
  LISTER_TRY(named(box, file.shown, bytes.error));
  return bytes;
}

}  // namespace lister
