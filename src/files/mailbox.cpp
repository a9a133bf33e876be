// SPDX-License-Identifier: MIT
#include <algorithm>

#include "files/files.h"
#include "text/quote.h"

namespace lister {
namespace {

bool contains(const std::vector<std::string>& owners, const std::string& owner) {
  return std::find(owners.begin(), owners.end(), owner) != owners.end();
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

// Whether the lock is another user's only: anyone who may open the
// directory can take it, and a reader must not delay the job.
bool held_by_strangers(const mailbox& box, const handle& dir) {
  const result<std::vector<std::string>> holders = box.os->lock_holders(dir);
  if (!holders.ok()) {
    return false;  // the system does not say: wait, as for a run
  }
  return std::none_of(holders.value.begin(), holders.value.end(),
                      [&box](const std::string& owner) { return is_trusted(box, owner); });
}

// A mailbox holds a "system" directory; a program that is not in one must
// not empty a good list.
status open_system(mailbox& box) {
  result<entry> found = find_variant(box, box.home.h, std::string(system_dir), file_type::directory,
                                     &box.system_passed_over);
  LISTER_TRY(named(box, box.home_shown + std::string(system_dir), found.error));
  box.system_shown =
      box.home_shown +
      (found.value.info.type == file_type::missing ? std::string(system_dir) : found.value.spelled);
  const std::string spelled = found.value.spelled;
  result<place> target =
      follow_links(box, box.home.h, spelled, std::move(found.value), box.system_shown);
  LISTER_TRY(target);
  if (target.value.at.info.type != file_type::directory) {
    box.not_a_mailbox = true;
    // For the advice only: whether the run was meant for the current directory.
    result<entry> here =
        find_variant(box, box.work.h, std::string(system_dir), file_type::directory);
    box.work_is_mailbox = here.ok() && here.value.info.type == file_type::directory;
    return named(box, box.system_shown, failure{failure::missing, "No such file or directory"});
  }
  box.system = std::move(target.value.at);
  return std::nullopt;
}

}  // namespace

// How long a run waits for another one in the same directory. Anyone who
// can read the directory can hold it, and cron must not pile runs up. (The
// tests build a program that waits less.)
#ifdef LISTER_LOCK_WAIT_SECONDS
const int lock_wait_seconds = LISTER_LOCK_WAIT_SECONDS;
#else
const int lock_wait_seconds = 60;
#endif

status hold_dir(mailbox& box, const handle& dir, int seconds, const std::string& shown) {
  status err;
  // A second at a time, so that a lock a stranger takes meanwhile is seen.
  for (int waited = 0;; ++waited) {
    err = box.os->lock(dir, waited < seconds ? 1 : 0);
    if (!err || err->kind != failure::busy) {
      break;
    }
    if (held_by_strangers(box, dir)) {
      return std::nullopt;  // as if there were no lock
    }
    if (waited >= seconds) {
      break;
    }
  }
  if (!err || err->kind == failure::unsupported) {
    return std::nullopt;  // no locks on this file system: nothing to wait for
  }
  if (err->kind == failure::busy) {
    err->message = "another run held the directory for " + std::to_string(seconds) + " seconds";
  }
  return named(box, shown, *err);
}

status lock_work(mailbox& box, int seconds) {
  return hold_dir(box, box.work.h, seconds, box.id.current_dir);
}

bool is_trusted(const mailbox& box, const std::string& owner) {
  return !owner.empty() && contains(box.trusted, owner);
}

bool follows_links_of(const mailbox& box, const std::string& owner) {
  return !owner.empty() && contains(box.link_owners, owner);
}

bool is_hard_linked(const file_info& info) {
  return info.type == file_type::regular && info.links > 1;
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
  result<entry> work = os.open_at(nullptr, "");
  LISTER_TRY(named(box, box.id.current_dir, work.error));
  box.work = std::move(work.value);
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
  const std::string name(file.name);
  found_file out;
  result<entry> found = find_variant(box, dir, name, file_type::regular, &out.passed_over);
  LISTER_TRY(named(box, prefix + name, found.error));
  const bool missing = found.value.info.type == file_type::missing;
  const std::string spelled = missing ? name : found.value.spelled;
  out.shown = prefix + spelled;
  out.stand_in = !missing && !is_trusted(box, found.value.info.owner);
  result<place> target = follow_links(box, dir, spelled, std::move(found.value), out.shown);
  LISTER_TRY(target);
  place& at = target.value;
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

result<std::string> read_file(mailbox& box, const found_file& file, std::uint64_t offset,
                              std::size_t max) {
  LISTER_TRY(named(box, file.shown, file.at.unreadable));
  result<std::string> bytes = box.os->read(*file.at.h, offset, max);
  LISTER_TRY(named(box, file.shown, bytes.error));
  return bytes;
}

}  // namespace lister
