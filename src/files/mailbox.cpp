// SPDX-License-Identifier: MIT
// Opening the mailbox and finding its files.
#include <algorithm>
#include <utility>

#include "files/files.h"
#include "text/quote.h"
#include "text/text.h"

namespace lister {
namespace {

entry* keep(mailbox& box, entry e) { return &box.kept.emplace_back(std::move(e)); }

struct passed_dir {
  std::string shown;
  file_info info;
};

// As asked, in capitals, in lower case, with an initial capital: as DOS hosts and tools spell.
std::vector<std::string> dos_spellings(const std::string& name) {
  const std::string lower = lower_ascii(name);
  const std::string initial =
      lower.empty() ? lower : upper_ascii(lower.substr(0, 1)) + lower.substr(1);
  std::vector<std::string> out;
  for (const std::string& n : {name, upper_ascii(name), lower, initial}) {
    if (!contains(out, n)) {
      out.push_back(n);
    }
  }
  return out;
}

// An input `e`, opened again by the name `dir` lists it under: where a FUSE
// disk keeps a copy per spelling, only that one sees what the host writes.
entry on_disk(platform& os, const handle& dir, entry e) {
  const std::string spelled = os.spelled_on_disk(dir, e, false);
  if (spelled == e.spelled) {
    return e;
  }
  result<entry> again = os.open_at(dir, spelled);
  e.spelled = spelled;
  if (!again.ok() || again.value.info.type != e.info.type ||
      again.value.info.owner != e.info.owner) {
    return e;
  }
  again.value.spelled = spelled;
  return std::move(again.value);
}

constexpr const char* untrusted = ", neither root, the running user nor the mailbox's owner";

// Why a planted entry is not read, with what mends it.
failure refusal(const mailbox& box, const file_info& info) {
  if (!info.mounted_by.empty() && role_of(box, info.mounted_by) == role::stranger) {
    return {failure::other,
            "refused: " + on_mount(box, info) + untrusted + "; have them unmount it"};
  }
  if (info.type == file_type::regular && info.links > 1) {
    return {failure::other, "refused: it has " + std::to_string(info.links) +
                                " hard links, and this system lets any user link another's file "
                                "in (owned by " +
                                whose(box, info.owner) +
                                "); put a copy with one name in its place"};
  }
  const char* what = info.type == file_type::regular     ? "a file"
                     : info.type == file_type::directory ? "a directory"
                     : info.type == file_type::symlink   ? "a symbolic link"
                                                         : "a FIFO, socket or device";
  return {failure::other, std::string("refused: ") + what + " of " + whose(box, info.owner) +
                              untrusted + "; remove it, or give it to the mailbox's owner"};
}

// What an entry is to the run (see `standing`): always planted on another
// user's FUSE mount, and with more than one name as an output, never
// written through, or as an input unless the kernel protects hard links.
standing judge_entry(const mailbox& box, const entry& e, bool input, bool stand_ins) {
  if (e.info.type == file_type::missing) {
    return standing::missing;
  }
  if ((e.info.type == file_type::regular && e.info.links > 1 &&
       !(input && box.id.links_protected)) ||
      (!e.info.mounted_by.empty() && role_of(box, e.info.mounted_by) == role::stranger)) {
    return standing::planted;
  }
  if (role_of(box, e.info.owner) != role::stranger) {
    return standing::host;
  }
  return stand_ins && e.info.type == file_type::regular ? standing::stand_in : standing::planted;
}

constexpr std::uint64_t stand_in_bound = std::uint64_t{1} << 20;

// The entry of `dir` the DOS name `name` finds: the host's under the DOS
// spellings, then under the other variants in byte order. Else, for an
// input, a planted entry is refused, never taken for missing, and a single
// stand-in serves; for an output, what stands at `name` is replaced.
result<found_file> find_variant(mailbox& box, const entry& dir, const std::string& prefix,
                                const std::string& name, file_type wanted, bool input) {
  platform& os = *box.os;
  const bool stand_ins = input && wanted == file_type::regular;
  struct noted {
    entry at;
    standing who;
  };
  std::vector<noted> others;  // met and not the host's, in the order met, judged
  std::vector<std::string> seen;
  const auto chosen = [&](entry e, standing who) {
    found_file out;
    out.dir = &dir;
    for (const noted& o : others) {
      if (o.at.spelled != e.spelled) {
        out.passed_over.push_back(o.at.spelled);
        if (!o.at.info.mounted_by.empty()) {
          out.passed_mounts.push_back(quote_name(o.at.spelled) + ": " + on_mount(box, o.at.info));
        }
      }
    }
    if (who == standing::missing) {
      e.spelled = name;
    }
    out.who = who;
    out.shown = prefix + e.spelled;
    out.at = keep(box, std::move(e));
    return result<found_file>(std::move(out));
  };
  // Whether `e` is the host's; else noted, once per file (case-blind disks repeat one).
  const auto host_or_noted = [&](entry& e) {
    if (e.info.type == file_type::missing || contains(seen, e.info.identity)) {
      return false;
    }
    seen.push_back(e.info.identity);
    const standing who = judge_entry(box, e, input, stand_ins);
    if (who == standing::host) {
      return true;
    }
    others.push_back({std::move(e), who});
    return false;
  };
  // The DOS spellings first: the directory may hold thousands of message files.
  const std::vector<std::string> tried = dos_spellings(name);
  for (const std::string& n : tried) {
    result<entry> e = os.open_at(dir.h, n);
    if (e.error && e.error->kind == failure::denied && box.id.unix_owners) {
      // The directory may not be searched: it is the one to blame.
      const std::string dir_shown =
          prefix.empty() ? box.id.current_dir : prefix.substr(0, prefix.size() - 1);
      return named(box, dir_shown, *e.error, &dir.info);
    }
    LISTER_TRY(named(box, prefix + name, e.error));
    if (host_or_noted(e.value)) {
      // Met at a later spelling, it is spelled so on disk: a case-blind
      // disk would have given the same file under the exact one already.
      return chosen(
          n == name && input ? on_disk(os, dir.h, std::move(e.value)) : std::move(e.value),
          standing::host);
    }
  }
  // The other variants, in byte order; an unreadable directory has none.
  result<std::vector<std::string>> listed = os.list(dir.h);
  std::vector<std::string> variants;
  for (const std::string& n : listed.value) {
    if (equals_ignoring_case(n, name) && !contains(tried, n)) {
      variants.push_back(n);
    }
  }
  std::sort(variants.begin(), variants.end());
  for (const std::string& n : variants) {
    result<entry> other = os.open_at(dir.h, n);
    if (other.ok() && host_or_noted(other.value)) {
      return chosen(std::move(other.value), standing::host);
    }  // else gone since it was listed, or noted
  }
  if (!input) {
    // An output replaces what stands at its name; variants stay as they are.
    const auto exact = std::find_if(others.begin(), others.end(),
                                    [&name](const noted& o) { return o.at.spelled == name; });
    if (exact == others.end()) {
      return chosen({}, standing::missing);
    }
    noted replaced = std::move(*exact);
    others.erase(exact);
    return chosen(std::move(replaced.at), replaced.who);
  }
  std::string stand_in_names;
  for (const noted& o : others) {
    if (o.who == standing::planted) {
      return named(box, prefix + o.at.spelled, refusal(box, o.at.info));
    }
    stand_in_names += ' ' + quote_name(o.at.spelled);
  }
  // Taking one of several strangers' files would be a guess any of them can steer.
  if (others.size() > 1) {
    return named(
        box, prefix + name,
        failure{failure::other,
                "refused: " + std::to_string(others.size()) +
                    " variants of other users and none of the mailbox's owner:" + stand_in_names +
                    " (give the right one to the owner, or remove the others)"});
  }
  if (others.empty()) {
    return chosen({}, standing::missing);
  }
  entry only = on_disk(os, dir.h, std::move(others.front().at));
  // Readers stop at the size found: a stranger's file, sparse or not, stays this small.
  if (only.info.size > stand_in_bound) {
    return named(box, prefix + only.spelled,
                 failure{failure::other,
                         "refused: a stand-in of " + std::to_string(only.info.size) +
                             " bytes, more than 1 MiB (owned by " + whose(box, only.info.owner) +
                             "); remove it or shorten it, or put the host's own file there"});
  }
  others.clear();
  return chosen(std::move(only), standing::stand_in);
}

constexpr int max_hops = 40;

bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The target of `link`, made by root or the acting user; `hops` counts the whole chain.
result<std::string> target_of(const mailbox& box, const entry& link, const std::string& shown,
                              int& hops) {
  if (role_of(box, link.info.owner) < role::root) {
    return named(box, shown, failure{failure::other, "symbolic link owned by another user"});
  }
  if (++hops > max_hops) {
    return named(box, shown, failure{failure::other, "Too many levels of symbolic links"});
  }
  result<std::string> target = box.os->read_link(link.h);
  LISTER_TRY(named(box, shown, target.error));
  return target;
}

// Where `path` leads from `from` (named `from_shown`, or "."), a component at
// a time, with `to_dir` to a directory; a link's target takes its place.
// Every directory that holds a component, a link's included, goes to `way`.
result<found_file> walk(mailbox& box, const entry& from, const std::string& path, bool to_dir,
                        std::vector<passed_dir>& way, int& hops,
                        const std::string& from_shown = "") {
  platform& os = *box.os;
  const entry* dir = &from;
  std::string shown = from_shown;  // names `dir` in messages
  std::deque<std::string> rest;    // the components still to walk
  const auto start = [&](const std::string& target) -> status {
    const std::vector<std::string_view> parts = split(target, '/');
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      if (!part->empty() && *part != ".") {
        rest.emplace_front(*part);
      }
    }
    if (absolute(target)) {
      result<entry> root = os.open_dir("/");
      LISTER_TRY(named(box, "/", root.error));
      dir = keep(box, std::move(root.value));
      shown = "/";
    }
    return std::nullopt;
  };
  LISTER_TRY(start(path));
  const auto reached = [&](entry e, const std::string& name) {
    if (e.info.type == file_type::missing) {
      e.spelled = name;  // to be made there
    }
    found_file out;
    out.dir = dir;
    out.at = keep(box, std::move(e));
    return out;
  };
  for (;;) {
    if (rest.empty()) {  // "/" or ".": the directory itself
      result<entry> self = os.open_at(dir->h, ".");
      LISTER_TRY(named(box, shown.empty() ? "." : shown, self.error));
      return reached(std::move(self.value), ".");
    }
    const std::string name = rest.front();
    rest.pop_front();
    std::string next_shown = shown.empty() || shown.back() == '/' ? shown : shown + '/';
    next_shown += name;
    result<entry> next = os.open_at(dir->h, name);
    LISTER_TRY(named(box, next_shown, next.error));
    const file_type type = next.value.info.type;
    way.push_back({shown.empty() ? "." : shown, dir->info});
    if (type == file_type::symlink) {
      result<std::string> target = target_of(box, next.value, next_shown, hops);
      LISTER_TRY(target);
      LISTER_TRY(start(target.value));
      continue;
    }
    if (rest.empty() && (!to_dir || type == file_type::directory)) {
      return reached(std::move(next.value), name);
    }
    if (type != file_type::directory) {
      return named(box, next_shown,
                   failure{failure::other, type == file_type::missing ? "No such file or directory"
                                                                      : "Not a directory"});
    }
    dir = keep(box, std::move(next.value));
    shown = next_shown;
  }
}

// Refuses a way through a stranger's directory, or one others may write in without its sticky bit.
status judge_way(const mailbox& box, const std::vector<passed_dir>& way) {
  for (const passed_dir& d : way) {
    if (role_of(box, d.info.owner) == role::stranger) {
      return named(box, d.shown,
                   failure{failure::other, "a directory on the way is owned by " +
                                               whose(box, d.info.owner) + untrusted});
    }
    if (!d.info.others_may_write) {
      continue;
    }
    const bool anyone = (d.info.mode & 02U) != 0;
    std::string message = std::string("a directory on the way may be written by ") +
                          (anyone ? "anyone" : "its group") + " (" + d.info.permissions +
                          ") and is not sticky";
    if (!d.info.mount.empty()) {
      message += ": the FUSE mount at " + quote_name(d.info.mount) +
                 " lets other users in (allow_other); mount it with umask=022, or without "
                 "allow_other";
    } else {
      message += "; mend it with chmod " + std::string(anyone ? "o-w" : "g-w") + " or chmod +t";
    }
    return named(box, d.shown, failure{failure::other, message});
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
    result<entry> next = box.os->open_at(at->h, "..");
    LISTER_TRY(named(box, above + "/..", next.error));
    if (next.value.info.identity == at->info.identity) {
      break;  // the root is its own parent
    }
    const std::size_t slash = above.find_last_of('/');
    above = above.substr(0, slash == std::string::npos ? 0 : std::max<std::size_t>(slash, 1));
    way.push_back({above.empty() ? ".." : above, next.value.info});
    parent = std::move(next.value);
    at = &parent;
  }
  return judge_way(box, way);
}

// The variant `name` finds in `dir`, and where trusted links lead from it, the
// directories on the way and the entry there judged.
result<found_file> locate(mailbox& box, const entry& dir, const std::string& prefix,
                          const std::string& name, file_type wanted, bool input) {
  result<found_file> found = find_variant(box, dir, prefix, name, wanted, input);
  LISTER_TRY(found);
  found_file& out = found.value;
  if (out.who != standing::host || out.at->info.type != file_type::symlink) {
    return found;
  }
  int hops = 0;
  result<std::string> target = target_of(box, *out.at, out.shown, hops);
  LISTER_TRY(target);
  std::vector<passed_dir> way;
  result<found_file> end = walk(box, dir, target.value, false, way, hops);
  LISTER_TRY(end);
  if (!way.empty() && way.front().shown == ".") {
    way.erase(way.begin());  // the link's own directory: judged as the mailbox's
  }
  LISTER_TRY(judge_way(box, way));
  out.dir = end.value.dir;
  out.at = end.value.at;
  out.link_target = target.value;
  // Where a link leads is an entry in its own right: a stranger's file there is planted.
  out.who = judge_entry(box, *out.at, input, false);
  if (input && out.who == standing::planted) {
    return named(box, out.shown, refusal(box, out.at->info));
  }
  return found;
}

status no_home(status error) {
  if (error) {
    error->kind = failure::no_home;
  }
  return error;
}

// A root run serves as the mailbox's owner: what others plant can reach only the owner's.
status act_as_owner(mailbox& box) {
  platform& os = *box.os;
  if (!is_root(box, box.id.user) || is_root(box, box.home.info.owner)) {
    return std::nullopt;
  }
  if (const status err = os.become(box.home.info)) {  // unsupported: no such change here
    return err->kind == failure::unsupported ? status() : named(box, box.home_shown, *err);
  }
  box.id = os.identity();
  return std::nullopt;
}

// Without a "system" directory it is no mailbox: a misplaced run must not empty a good list.
status open_system(mailbox& box) {
  const std::string name(system_dir);
  result<found_file> found =
      locate(box, box.home, box.home_shown, name, file_type::directory, true);
  LISTER_TRY(found);
  box.system_shown = found.value.shown;
  box.system_passed_over = found.value.passed_over;
  box.system_passed_mounts = found.value.passed_mounts;
  if (found.value.at->info.type != file_type::directory) {
    // For the advice only: whether the run was meant for the current directory.
    result<found_file> here = find_variant(box, box.work, "", name, file_type::directory, true);
    const bool work_is = here.ok() && here.value.at->info.type == file_type::directory;
    return named(box, box.system_shown,
                 failure{work_is ? failure::work_is_mailbox : failure::not_a_mailbox,
                         "No such file or directory"});
  }
  box.system = std::move(*found.value.at);
  return std::nullopt;
}

}  // namespace

std::string whose(const mailbox& box, const std::string& owner) {
  const std::string name = box.os->user_name(owner);
  const bool numeric = !owner.empty() && owner.find_first_not_of("0123456789") == std::string::npos;
  return (numeric ? "uid " : "") + owner + (name.empty() ? "" : " (" + quote_name(name) + ")");
}

std::string on_mount(const mailbox& box, const file_info& info) {
  return "a FUSE mount of " + whose(box, info.mounted_by) + " at " + quote_name(info.mount);
}

role role_of(const mailbox& box, const std::string& owner) {
  return owner.empty()                  ? role::stranger  // unknown: nobody's
         : owner == box.id.user         ? role::acting_user
         : is_root(box, owner)          ? role::root
         : owner == box.home.info.owner ? role::mailbox_owner
                                        : role::stranger;
}

bool is_root(const mailbox& box, const std::string& owner) {
  return contains(box.id.system_owners, owner);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string acting(const mailbox& box) {
  return "acting as " + whose(box, box.id.user) +
         (box.id.user == box.runner ? "" : ", the mailbox's owner");
}

failure named(const mailbox& box, const std::string& shown, const failure& error,
              const file_info* refused_by) {
  std::string message = quote_name(shown) + ": " + error.message;
  if (error.kind != failure::denied || !box.id.unix_owners) {
    return failure{error.kind, message};
  }
  if (refused_by == nullptr) {
    return failure{error.kind, message + " (" + acting(box) + ")"};
  }
  const file_info& by = *refused_by;
  if (!by.mount.empty() && by.mounted_by.empty() && !by.others_may_write) {
    return failure{error.kind, message + " (a FUSE mount by root without allow_other at " +
                                   quote_name(by.mount) + "; " + acting(box) +
                                   ": mount it with -o allow_other)"};
  }
  const std::string& owner = by.owner;
  message += " (" + by.permissions + ", owned by " + whose(box, owner) + "; " + acting(box) + "); ";
  // Root's entry is trusted, and a root run acts as the owner: only a new owner mends it.
  return failure{error.kind,
                 message + (role_of(box, owner) == role::acting_user
                                ? std::string("give its owner access with chmod u+rwX")
                            : is_root(box, owner)
                                ? "give it to " + whose(box, box.home.info.owner) + " with chown"
                                : run_as(box, owner))};
}

std::string run_as(const mailbox& box, const std::string& owner) {
  const std::string name = box.os->user_name(owner);
  const std::string home = box.home_shown.substr(0, box.home_shown.size() - 1);
  return "run as " + whose(box, owner) + ": sudo -u " + (name.empty() ? "'#" + owner + "'" : name) +
         " lister /B, or systemctl start lister@" + home.substr(home.find_last_of("/\\") + 1);
}

status named(const mailbox& box, const std::string& shown, const status& error) {
  return error ? status(named(box, shown, *error)) : std::nullopt;
}

status open_mailbox(platform& os, const std::string& home_dir, mailbox& box) {
  box.os = &os;
  box.id = os.identity();
  box.runner = box.id.user;
  // Messages name the mailbox by its whole path, however it was given.
  const std::string& cwd = box.id.current_dir;
  const bool relative = box.id.unix_owners && !absolute(home_dir) && absolute(cwd);
  box.home_shown = relative ? cwd + (cwd.back() == '/' ? "" : "/") + home_dir : home_dir;
  std::vector<passed_dir> way;
  result<entry> home;
  if (box.id.unix_owners) {
    // From "/", or from the current directory, then the working one too.
    if (!absolute(home_dir)) {
      result<entry> here = os.open_dir("");
      LISTER_TRY(no_home(named(box, ".", here.error)));
      box.work = std::move(here.value);
    }
    int hops = 0;
    result<found_file> end =
        walk(box, box.work, home_dir, true, way, hops, relative ? cwd : std::string());
    home = end.ok() ? result<entry>(std::move(*end.value.at)) : result<entry>(*end.error);
  } else {
    home = os.open_dir(home_dir);
  }
  if (!home.ok() && !box.id.unix_owners) {
    // Named as given, without the separator the run added.
    std::string shown = home_dir.size() > 1 ? home_dir.substr(0, home_dir.size() - 1) : home_dir;
    return no_home(named(box, shown.empty() ? "." : shown, home.error));
  }
  LISTER_TRY(no_home(home.error));
  box.home = std::move(home.value);
  LISTER_TRY(judge_way(box, way));
  // The directory the run was started in, judged by whoever started it:
  // the owner a root run becomes may not even see the way to it.
  if (!box.work.h) {
    result<entry> work = os.open_dir("");
    LISTER_TRY(named(box, box.id.current_dir, work.error));
    box.work = std::move(work.value);
  }
  if (box.id.unix_owners) {
    LISTER_TRY(judge_above(box, box.work, box.id.current_dir));
  }
  LISTER_TRY(act_as_owner(box));
  return open_system(box);
}

// Named by whole paths: a cron line that forgot its cd shows where it wrote.
std::string dir_prefix(const mailbox& box, file_place place) {
  const std::string& here = box.id.current_dir;
  // "/srv/box", "C:\Mailbox" or "\\server\box"; not a stand-in such as "current directory".
  const bool named_here =
      !here.empty() && (here.front() == '/' || here.find(':') == 1 || here.rfind("\\\\", 0) == 0);
  const char here_separator = here.find('\\') == std::string::npos ? '/' : '\\';
  return place == file_place::system
             ? box.system_shown + box.home_shown.substr(box.home_shown.size() - 1)
         : named_here ? here + (here.back() == here_separator ? "" : std::string(1, here_separator))
                      : "";
}

result<found_file> find_file(mailbox& box, const mailbox_file& file) {
  // The system directory's files are read; the working directory's only written.
  const bool input = file.place == file_place::system;
  const entry& dir = input ? box.system : box.work;
  result<found_file> found = locate(box, dir, dir_prefix(box, file.place), std::string(file.name),
                                    file_type::regular, input);
  LISTER_TRY(found);
  found_file& out = found.value;
  entry& at = *out.at;
  const file_type type = at.info.type;
  if (type == file_type::directory) {
    return named(box, out.shown, failure{failure::other, "Is a directory"});
  }
  if (out.who == standing::host && type != file_type::regular && type != file_type::missing) {
    return named(box, out.shown, failure{failure::other, "Not a regular file"});
  }
  // Opened for reading only now: a planted output is only ever replaced.
  if (type == file_type::regular && out.who != standing::planted) {
    result<handle> readable = box.os->open_to_read(out.dir->h, at);
    if (readable.ok()) {
      at.h = std::move(readable.value);
    } else if (readable.error->kind != failure::unsupported) {
      out.unreadable = readable.error;
    }
  }
  return found;
}

result<file_bytes> read_file(mailbox& box, const found_file& file, std::uint64_t offset,
                             std::size_t max) {
  if (file.unreadable) {
    return named(box, file.shown, *file.unreadable, &file.at->info);
  }
  result<file_bytes> bytes = box.os->read(file.at->h, offset, max);
  LISTER_TRY(named(box, file.shown, bytes.error));
  return bytes;
}

}  // namespace lister
