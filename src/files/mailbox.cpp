// SPDX-License-Identifier: MIT
#include "files/mailbox.h"

#include <algorithm>

#include "files/resolve.h"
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
  const std::vector<std::string> system = os.system_owners();
  if (!contains(system, os.running_user()) || contains(system, box.home.info.owner)) {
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

namespace {

// Whether the lock is another user's only: anyone who may open the
// directory can take it, and a reader must not delay the job.
bool held_by_strangers(const mailbox& box) {
  const result<std::vector<std::string>> holders = box.os->lock_holders(box.work.h);
  if (!holders.ok()) {
    return false;  // the system does not say: wait, as for a run
  }
  return std::none_of(holders.value.begin(), holders.value.end(),
                      [&box](const std::string& owner) { return is_trusted(box, owner); });
}

}  // namespace

status lock_work(mailbox& box, int seconds) {
  status err;
  // A second at a time, so that a lock a stranger takes meanwhile is seen.
  for (int waited = 0;; ++waited) {
    err = box.os->lock_dir(box.work.h, waited < seconds ? 1 : 0);
    if (!err || err->kind != failure::busy) {
      break;
    }
    if (held_by_strangers(box)) {
      return std::nullopt;  // as if there were no lock
    }
    if (waited >= seconds) {
      break;
    }
  }
  if (!err) {
    return std::nullopt;
  }
  if (err->kind == failure::busy) {
    return named(box, box.os->current_dir(),
                 failure{failure::busy, "another run held the directory for " +
                                            std::to_string(seconds) + " seconds"});
  }
  return named(box, box.os->current_dir(), *err);
}

namespace {

// A mailbox holds a "system" directory; a program that is not in one must
// not empty a good list.
status open_system(mailbox& box) {
  result<entry> found = find_variant(box, box.home.h, std::string(system_dir), file_type::directory,
                                     &box.system_passed_over);
  if (!found.ok()) {
    return named(box, box.home_shown + std::string(system_dir), *found.error);
  }
  keep(box, found.value.h);
  box.system_shown =
      box.home_shown +
      (found.value.info.type == file_type::missing ? std::string(system_dir) : found.value.spelled);
  result<place> target =
      follow_links(box, box.home.h, found.value.spelled, found.value, box.system_shown);
  if (!target.ok()) {
    return target.error;
  }
  if (target.value.at.info.type != file_type::directory) {
    box.not_a_mailbox = true;
    // For the advice only: whether the run was meant for the current directory.
    result<entry> here =
        find_variant(box, box.work.h, std::string(system_dir), file_type::directory);
    box.work_is_mailbox = here.ok() && here.value.info.type == file_type::directory;
    box.os->close(here.value.h);
    return named(box, box.system_shown, failure{failure::missing, "No such file or directory"});
  }
  box.system = target.value.at;
  return std::nullopt;
}

}  // namespace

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

status open_mailbox(platform& os, const std::string& home_dir, mailbox& box) {
  box.os = &os;
  box.home_shown = home_dir;
  std::vector<passed_dir> way;
  result<entry> home = os.unix_owners() ? walk_to_dir(box, home_dir, way) : os.open_dir(home_dir);
  if (!home.ok() && os.unix_owners()) {
    box.no_home = true;
    return *home.error;
  }
  if (!home.ok()) {
    box.no_home = true;
    // Named as given, without the separator the run added.
    std::string shown = home_dir.size() > 1 ? home_dir.substr(0, home_dir.size() - 1) : home_dir;
    return named(box, shown.empty() ? "." : shown, *home.error);
  }
  box.home = home.value;
  keep(box, box.home.h);
  if (status err = judge_way(box, way)) {
    return err;
  }
  // The directory the run was started in, judged by whoever started it:
  // the owner a root run becomes may not even see the way to it.
  result<entry> work = os.open_dir("");
  if (!work.ok()) {
    return named(box, os.current_dir(), *work.error);
  }
  box.work = work.value;
  keep(box, box.work.h);
  if (os.unix_owners()) {
    if (status err = judge_above(box, box.work, os.current_dir())) {
      return err;
    }
  }
  if (status err = act_as_owner(box)) {
    return err;
  }
  box.link_owners = os.system_owners();
  box.link_owners.push_back(os.running_user());
  box.trusted = box.link_owners;
  box.trusted.push_back(box.home.info.owner);
  return open_system(box);
}

handle keep(mailbox& box, handle h) {
  if (h != no_handle) {
    box.opened.push_back(h);
  }
  return h;
}

void release(mailbox& box, handle h) {
  const auto at = std::find(box.opened.begin(), box.opened.end(), h);
  if (at != box.opened.end()) {
    box.opened.erase(at);
    box.os->close(h);
  }
}

void close_mailbox(mailbox& box) {
  for (const handle h : box.opened) {
    box.os->close(h);
  }
  box.opened.clear();
}

result<found_file> find_file(mailbox& box, const mailbox_file& file) {
  const bool in_system = file.place == file_place::system;
  const handle dir = in_system ? box.system.h : box.work.h;
  const std::string prefix =
      in_system ? box.system_shown + box.home_shown.substr(box.home_shown.size() - 1) : "";
  const std::string name(file.name);
  found_file out;
  result<entry> found = find_variant(box, dir, name, file_type::regular, &out.passed_over);
  if (!found.ok()) {
    return named(box, prefix + name, *found.error);
  }
  keep(box, found.value.h);
  const bool missing = found.value.info.type == file_type::missing;
  const std::string spelled = missing ? name : found.value.spelled;
  out.shown = prefix + spelled;
  result<place> target = follow_links(box, dir, spelled, found.value, out.shown);
  if (!target.ok()) {
    return target.error.value();
  }
  const file_type type = target.value.at.info.type;
  if (type == file_type::directory) {
    return named(box, out.shown, failure{failure::is_directory, "Is a directory"});
  }
  if (type != file_type::regular && type != file_type::missing) {
    return named(box, out.shown, failure{failure::not_regular, "Not a regular file"});
  }
  if (is_hard_linked(target.value.at.info)) {
    return named(box, out.shown,
                 failure{failure::not_regular, "refused: it has " +
                                                   std::to_string(target.value.at.info.links) +
                                                   " hard links, and may be another's file"});
  }
  out.dir = target.value.dir;
  out.name = target.value.name;
  out.at = target.value.at;
  // Opened for reading only now, once it is the file the run will use.
  if (type == file_type::regular) {
    result<handle> readable = box.os->open_readable(out.dir, out.at);
    if (readable.ok()) {
      out.at.h = keep(box, readable.value);
    } else if (readable.error->kind != failure::unsupported) {
      out.at.unreadable = readable.error;
    }
  }
  out.through_link = target.value.through_link;
  out.stand_in = !missing && !is_trusted(box, found.value.info.owner);
  out.link_target = target.value.link_target;
  return out;
}

result<std::string> read_file(mailbox& box, const found_file& file, std::uint64_t offset,
                              std::size_t max) {
  if (file.at.unreadable) {
    return named(box, file.shown, *file.at.unreadable);
  }
  result<std::string> bytes = box.os->read_at(file.at.h, offset, max);
  if (!bytes.ok()) {
    return named(box, file.shown, *bytes.error);
  }
  return bytes;
}

}  // namespace lister
