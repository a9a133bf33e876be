// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

#include "files/files.h"
#include "text/quote.h"
#include "text/text.h"

namespace lister {

// Ages of leftovers are taken from the clock: past 2038 too, on 32-bit
// systems as well (_TIME_BITS=64).
static_assert(sizeof(std::time_t) >= 8, "a 64-bit time_t");

// The new version's file beside its target. Signals wait while it is open,
// so a run they end leaves none; one left open after a failure is discarded.
struct temporary {
  enum class state { none, open, committed, discarded };
  temporary() = default;
  temporary(const temporary&) = delete;
  temporary& operator=(const temporary&) = delete;
  temporary(temporary&&) = delete;
  temporary& operator=(temporary&&) = delete;
  ~temporary() { (void)close(state::discarded, ""); }

  void begin(platform& system, const handle& in) {
    os = &system;
    dir = &in;
    os->hold_signals(true);
    now = state::open;
  }
  // Puts it in place of `target` (committed), or removes it (discarded, `target` empty).
  status close(state to, const std::string& target) {
    if (now != state::open) {
      return std::nullopt;
    }
    status err;
    if (!name.empty()) {
      err = to == state::committed ? os->commit(*dir, std::move(h), name, target)
                                   : os->discard(*dir, std::move(h), name);
      if (err && to == state::committed) {
        (void)os->discard(*dir, handle(), name);
      }
    }
    now = err ? state::discarded : to;
    os->hold_signals(false);  // a waiting signal may end the run now
    return err;
  }

  platform* os = nullptr;
  const handle* dir = nullptr;
  handle h;
  std::string name;  // empty: none could be made
  state now = state::none;
};

struct replacement {
  mailbox* box = nullptr;
  found_file* target = nullptr;
  std::string pending;         // written, not yet compared or put in the temporary
  std::uint64_t settled = 0;   // bytes compared equal, or in the temporary
  write_plan* plan = nullptr;  // a dry run's notes
  bool differs = false;        // a dry run met a difference
  temporary temp;
};

namespace {

constexpr std::string_view marker = ".lister-";
constexpr std::size_t random_digits = 16;
constexpr std::size_t piece = std::size_t{64} * 1024;
constexpr int slots = 4;
constexpr int create_attempts = 8;  // random names, where every slot is taken

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

bool writing(const replacement& out) { return out.temp.now != temporary::state::none; }

bool old_exists(const replacement& out) { return out.target->at->info.type == file_type::regular; }

// An old file the run cannot read is replaced uncompared; a planted one is never read.
bool comparable(const replacement& out) {
  return old_exists(out) && !out.target->unreadable && out.target->who != standing::planted;
}

status named_target(const replacement& out, const status& error) {
  return named(*out.box, out.target->shown, error);
}

// Fixed names, each looked up on its own: the sweep need not read the directory.
std::string slot_name(const std::string& base, int slot) {
  return "." + base + std::string(marker) + std::to_string(slot);
}

// A new version's mark that no leftover of its owner stands at a name only
// a listing finds; naming directory and file, it means nothing copied.
constexpr const char* clean_mark = "lister.clean";

std::string clean_text(const found_file& file) {
  return file.dir->info.identity + '/' + file.at->spelled;
}

bool marked_clean(mailbox& box, const found_file& file) {
  const file_info& old = file.at->info;
  return old.type == file_type::regular && role_of(box, old.owner) == role::acting_user &&
         old.links == 1 && box.os->read_mark(file.at->h, clean_mark) == clean_text(file);
}

// Sweeps `name` beside `file` (`dry`: only looks); whether it is the running user's and stays.
bool sweep_one(mailbox& box, const found_file& file, const std::string& name, bool dry,
               std::int64_t now, leftovers& out) {
  platform& os = *box.os;
  result<entry> left = os.open_at(file.dir->h, name);
  if (!left.ok() || left.value.info.type != file_type::regular ||
      role_of(box, left.value.info.owner) != role::acting_user || left.value.info.links != 1) {
    return false;  // gone, or taken by someone else: passed over
  }
  bool gone = false;
  if (now - left.value.info.modified >= leftover_grace_seconds) {
    result<handle> held = os.hold(file.dir->h, left.value);
    if (!held.ok() && held.error->kind == failure::unsupported) {
      held = std::move(left.value.h);
    }
    gone = held.ok() && (dry || !os.discard(file.dir->h, std::move(held.value), name));
  }
  (gone ? out.stale : out.kept).push_back(name);
  return !gone;
}

// Makes the temporary, after the sweep, with the part of the old file the new one shares.
status start_temporary(replacement& out) {
  mailbox& box = *out.box;
  platform& os = *box.os;
  found_file& target = *out.target;
  // The host's spelling stays: a case-blind disk opened its file by ours.
  if (old_exists(out) && target.who != standing::planted) {
    target.at->spelled = os.spelled_on_disk(target.dir->h, *target.at, true);
  }
  // Never in a directory a link leads to: it is not the run's to judge.
  const bool clean = target.link_target.empty() && sweep_leftovers(box, target, false).clean;
  out.temp.begin(os, target.dir->h);
  for (int attempt = 0; attempt < slots + create_attempts; ++attempt) {
    if (attempt == slots && marked_clean(box, target)) {
      // Every slot is taken: the next run must look for this one by listing.
      (void)os.write_mark(target.at->h, clean_mark, "");
    }
    const std::string name = attempt < slots ? slot_name(target.at->spelled, attempt)
                                             : temporary_name(target.at->spelled, os.random64());
    result<handle> made = os.make_temp(target.dir->h, name);
    if (made.ok()) {
      out.temp.h = std::move(made.value);
      out.temp.name = name;
      break;
    }
    if (made.error->kind != failure::exists || attempt + 1 == slots + create_attempts) {
      const bool denied = made.error->kind == failure::denied;
      return named(
          box, target.shown,
          failure{made.error->kind, made.error->message + (denied ? " in its directory" : "")},
          &target.dir->info);
    }
  }
  if (clean) {
    (void)os.write_mark(out.temp.h, clean_mark, clean_text(target));
  }
  for (std::uint64_t done = 0; done < out.settled;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece, out.settled - done));
    result<file_bytes> old = read_file(box, target, done, want);
    LISTER_TRY(old);
    if (old.value.size != want) {
      return named_target(out, failure{failure::other, "changed while it was rewritten"});
    }
    LISTER_TRY(named_target(out, os.write(out.temp.h, old.value.view())));
    done += want;
  }
  return std::nullopt;
}

// Compares the new version's next `bytes` with the old file, or writes them.
status settle_bytes(replacement& out, std::string_view bytes) {
  if (bytes.empty()) {
    return std::nullopt;
  }
  if (!writing(out) && !out.differs && comparable(out)) {
    result<file_bytes> old = read_file(*out.box, *out.target, out.settled, bytes.size());
    LISTER_TRY(old);
    if (old.value.view() == bytes) {
      out.settled += bytes.size();
      return std::nullopt;
    }
  }
  if (out.plan != nullptr) {
    out.differs = true;  // a dry run: the rest need not be compared
    return std::nullopt;
  }
  if (!writing(out)) {
    LISTER_TRY(start_temporary(out));
  }
  LISTER_TRY(named_target(out, out.box->os->write(out.temp.h, bytes)));
  out.settled += bytes.size();
  return std::nullopt;
}

status settle(replacement& out) {
  status err = settle_bytes(out, out.pending);
  out.pending.clear();
  return err;
}

// Puts the temporary in place, dressed as the host's old file or a new one.
status finish_temporary(replacement& out, const status& err) {
  if (err || !writing(out)) {
    return err;
  }
  found_file& target = *out.target;
  const bool like_old = old_exists(out) && target.who == standing::host;
  LISTER_TRY(
      named_target(out, out.box->os->dress(out.temp.h, like_old ? &target.at->info : nullptr)));
  // The old file's handle goes first: Windows keeps an open file in place.
  target.at->h.reset();
  return named_target(out, out.temp.close(temporary::state::committed, target.at->spelled));
}

// Whether the rename and `dress` will let the acting user replace `file`,
// asked before anything is written: a read-only file of the host's, the sticky rule, and the
// host's file's group, the user's or the set-group-ID directory's unless others may as much.
status may_replace(const mailbox& box, const found_file& file) {
  const file_info& old = file.at->info;
  const file_info& dir = file.dir->info;
  const std::string& user = box.id.user;
  const std::vector<std::uint32_t>& groups = box.id.groups;
  if (old.read_only && file.who == standing::host) {  // kept as it is: neither replaced nor dated
    const std::string why = "read-only: a run may not replace it; mend it with attrib -R ";
    return named(box, file.shown, failure{failure::other, why + quote_name(file.shown)});
  }
  if (old.type == file_type::missing || !box.id.unix_owners || is_root(box, user)) {
    return std::nullopt;
  }
  const bool mine = old.owner == user;
  // A refused run should act as the entry's owner; for root's, the directory's.
  const std::string& owner = is_root(box, old.owner) ? dir.owner : old.owner;
  std::string why;
  if (dir.sticky && !mine && dir.owner != user) {
    why = "another user's entry, owned by " + whose(box, old.owner) +
          ", in a sticky directory: only its owner, the directory's or root may replace it; " +
          (file.who == standing::planted ? "have them remove it" : run_as(box, owner));
  } else if (file.who == standing::host && ((old.mode >> 3U) & ~old.mode & 7U) != 0 &&
             std::find(groups.begin(), groups.end(), old.gid) == groups.end() &&
             ((dir.mode & 02000U) == 0 || dir.gid != old.gid)) {
    why = "owned by " + whose(box, old.owner) + ": a new version cannot keep its group " +
          std::to_string(old.gid) + ", which alone may use it, as " + whose(box, user) +
          " is not in it; " + (mine ? "give it a group of yours with chgrp" : run_as(box, owner));
  }
  return why.empty() ? status() : named(box, file.shown, failure{failure::other, why});
}

// What becomes of `out` once all is compared. Only the acting user's own
// file is left in place: another owner's, or a stranger's, gives way.
write_action planned_action(const replacement& out) {
  const file_info& old = out.target->at->info;
  const bool own = comparable(out) && out.target->who == standing::host &&
                   role_of(*out.box, old.owner) == role::acting_user && old.size == out.settled;
  return !old_exists(out)      ? write_action::make
         : out.differs || !own ? write_action::rewrite
                               : write_action::date;
}

}  // namespace

leftovers sweep_leftovers(mailbox& box, const found_file& file, bool dry) {
  leftovers out;
  const std::int64_t now = std::time(nullptr);
  std::vector<std::string> fixed;
  for (int slot = 0; slot < slots; ++slot) {
    fixed.push_back(slot_name(file.at->spelled, slot));
    (void)sweep_one(box, file, fixed.back(), dry, now, out);
  }
  if (!marked_clean(box, file)) {
    const result<std::vector<std::string>> names = box.os->list(file.dir->h);
    out.clean = names.ok();
    for (const std::string& name : names.value) {
      if (!contains(fixed, name) && is_temporary_of(name, file.at->spelled) &&
          sweep_one(box, file, name, dry, now, out)) {
        out.clean = false;
      }
    }
  }
  return out;
}

std::string temporary_name(const std::string& base, std::uint64_t random) {
  std::array<char, random_digits + 1> digits{};
  (void)std::snprintf(digits.data(), digits.size(), "%016llx",
                      static_cast<unsigned long long>(random));
  return "." + base + std::string(marker) + digits.data();
}

bool is_temporary_of(std::string_view entry, std::string_view base) {
  const std::size_t head = 1 + base.size() + marker.size();
  // Any spelling: the host may have respelled its file since a run was killed.
  if (entry.size() <= head || entry[0] != '.' ||
      !equals_ignoring_case(entry.substr(1, base.size()), base) ||
      entry.substr(1 + base.size(), marker.size()) != marker) {
    return false;
  }
  const std::string_view tail = entry.substr(head);
  if ((tail.size() == random_digits && std::all_of(tail.begin(), tail.end(), is_hex)) ||
      (tail.size() == 1 && tail[0] >= '0' && tail[0] < '0' + slots)) {
    return true;
  }
  // Release 0.2.0 named them by process id and a count: PID-N.
  const std::size_t dash = tail.find('-');
  const auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), is_digit);
  };
  return dash != std::string_view::npos && digits(tail.substr(0, dash)) &&
         digits(tail.substr(dash + 1));
}

status put(replacement& out, std::string_view bytes) {
  // Small pieces are gathered; large ones go on a piece at a time, uncopied.
  if (out.pending.size() + bytes.size() < piece / 16) {
    out.pending.append(bytes);
    return std::nullopt;
  }
  LISTER_TRY(settle(out));
  for (; !bytes.empty(); bytes.remove_prefix(std::min(bytes.size(), piece))) {
    LISTER_TRY(settle_bytes(out, bytes.substr(0, piece)));
  }
  return std::nullopt;
}

status put_unchanged(replacement& out, std::string_view bytes) {
  LISTER_TRY(settle(out));
  if (!writing(out) && !out.differs && comparable(out)) {
    out.settled += bytes.size();
    return std::nullopt;
  }
  return put(out, bytes);
}

status replace_file(mailbox& box, found_file& file,
                    const std::function<status(replacement&)>& produce, write_plan* plan) {
  // No rename replaces a mount point, and nothing is written on another's mount.
  const std::string& mounted_by = file.at->info.mounted_by;
  if (file.who == standing::planted && !mounted_by.empty() &&
      role_of(box, mounted_by) == role::stranger) {
    return named(
        box, file.shown,
        failure{failure::other, "another user's entry, " + on_mount(box, file.at->info) +
                                    ": no file of the run's can replace it; have them unmount it"});
  }
  LISTER_TRY(may_replace(box, file));
  replacement out;
  out.box = &box;
  out.target = &file;
  out.plan = plan;
  status err = produce(out);
  if (!err) {
    err = settle(out);
  }
  if (plan != nullptr) {
    if (!err) {
      plan->push_back(planned_write{file, planned_action(out)});
    }
    return err;
  }
  if (!err && !writing(out)) {
    // Unchanged: dated now. Where it cannot be, or the new text is shorter, written.
    if (planned_action(out) == write_action::date && !box.os->touch(file.at->h)) {
      return std::nullopt;
    }
    err = start_temporary(out);
  }
  return finish_temporary(out, err);
}

status replace_file(mailbox& box, found_file& file, std::string_view bytes, write_plan* plan) {
  const auto produce = [bytes](replacement& out) { return put(out, bytes); };
  return replace_file(box, file, produce, plan);
}

}  // namespace lister
