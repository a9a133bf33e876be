// SPDX-License-Identifier: MIT
#include <algorithm>
#include <vector>

#include "files/files.h"

namespace lister {

// Signals wait while the run has a temporary: a run they end leaves none.
struct signal_hold {
  explicit signal_hold(platform& system) : os(system) { os.hold_signals(true); }
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;
  signal_hold(signal_hold&&) = delete;
  signal_hold& operator=(signal_hold&&) = delete;
  ~signal_hold() { os.hold_signals(false); }
  platform& os;
};

struct replacement {
  mailbox* box = nullptr;
  found_file* target = nullptr;
  std::string pending;        // written, not yet compared or put in the temporary
  std::uint64_t settled = 0;  // bytes compared equal, or in the temporary
  bool differs = false;       // a dry run met a difference
  handle temp;
  std::string temp_name;
  std::vector<std::string> swept;  // files of the directory known to have no leftover
  std::optional<signal_hold> hold;
};

namespace {

constexpr std::string_view marker = ".lister-";
constexpr std::size_t random_digits = 16;
constexpr std::size_t piece = std::size_t{64} * 1024;
constexpr int create_attempts = 8;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool old_exists(const replacement& out) { return out.target->at.info.type == file_type::regular; }

// An old file the run cannot read is replaced without being compared, and
// a planted one is never read.
bool comparable(const replacement& out) {
  return old_exists(out) && !out.target->at.unreadable && out.target->who != standing::planted;
}

// Only the acting user's own file is left in place: one of the host's
// other owners, or a stranger's, gives way to a new version.
bool own(const replacement& out) {
  return comparable(out) && out.target->who == standing::host &&
         out.target->at.info.owner == out.box->id.user;
}

status named_target(const replacement& out, const status& error) {
  return named(*out.box, out.target->shown, error);
}

// Calls `act` with each temporary of `file` that a killed run of the
// running user left (regular, its own, held by no live run), with its lock
// taken. A live run holds its temporary from before its name appears until
// it is closed, and holds the directory from then until its temporary is
// gone or in place: where a temporary must be closed before its rename,
// only the directory's lock tells that a run still has it. Whether the
// directory was read and every temporary of the file in it was stale.
template <typename Act>
bool each_stale(mailbox& box, const found_file& file, Act act) {
  platform& os = *box.os;
  const result<std::vector<std::string>> names = os.list(*file.dir);
  bool all_stale = names.ok();
  for (const std::string& name : names.value) {
    if (!is_temporary_of(name, file.name)) {
      continue;
    }
    result<entry> left = os.open_at(file.dir, name);
    if (!left.ok() || left.value.info.type != file_type::regular ||
        left.value.info.owner != box.id.user) {
      all_stale = all_stale && left.ok() && left.value.info.type == file_type::missing;
      continue;  // gone, or not the running user's
    }
    result<handle> readable = os.open_to_read(*file.dir, left.value);
    if (!readable.ok() && readable.error->kind == failure::unsupported) {
      readable = std::move(left.value.h);
    }
    if (readable.ok() && !os.lock(readable.value, 0)) {
      act(name, std::move(readable.value));
    } else {
      all_stale = false;
    }
  }
  return all_stale;
}

// A directory's note of its files that a sweep left without leftovers: a
// run reads the directory, which may hold thousands of message files, only
// for a file not in it. The note holds until an entry of the directory is
// made, renamed or removed, so a temporary that a run named and did not
// put in place or remove voids it.
constexpr const char* swept_note = "lister.swept";

std::vector<std::string> swept_files(platform& os, const handle& dir) {
  std::vector<std::string> files;
  const std::string text = os.read_note(dir, swept_note);
  std::string_view note = text;
  while (!note.empty()) {
    const std::size_t end = std::min(note.find('\n'), note.size());
    files.emplace_back(note.substr(0, end));
    note.remove_prefix(std::min(note.size(), end + 1));
  }
  return files;
}

// Removes each stale temporary of the target from the target's directory,
// which the run holds, unless the note says there is none; notes the
// target as swept where none is left.
void sweep_leftovers(replacement& out) {
  platform& os = *out.box->os;
  const found_file& target = *out.target;
  out.swept = swept_files(os, *target.dir);
  if (contains(out.swept, target.name)) {
    return;
  }
  bool removed = true;
  const bool stale_only = each_stale(*out.box, target, [&](const std::string& name, handle left) {
    removed = !os.discard(*target.dir, std::move(left), name) && removed;
  });
  if (stale_only && removed && target.name.find('\n') == std::string::npos) {
    out.swept.push_back(target.name);
  }
}

// Notes the directory's swept files again, as its entries stand after the
// run's own rename or removal.
void note_swept(replacement& out) {
  std::string note;
  for (const std::string& file : out.swept) {
    note += file;
    note += '\n';
  }
  (void)out.box->os->write_note(*out.target->dir, swept_note, note);
}

// Makes the temporary, with a name nobody can guess, and copies into it
// the part of the old file that the new one shares.
status start_temporary(replacement& out) {
  mailbox& box = *out.box;
  platform& os = *box.os;
  const found_file& target = *out.target;
  LISTER_TRY(hold_dir(box, *target.dir, lock_wait_seconds, target.shown));
  if (!target.through_link) {
    sweep_leftovers(out);  // never in a directory a link leads to
  }
  out.hold.emplace(os);
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    const std::string name = temporary_name(target.name, os.random64());
    result<handle> made = os.make_temp(*target.dir, name);
    if (made.ok()) {
      out.temp = std::move(made.value);
      out.temp_name = name;
      break;
    }
    if (made.error->kind != failure::exists || attempt + 1 == create_attempts) {
      return named_target(out, *made.error);
    }
  }
  for (std::uint64_t done = 0; done < out.settled;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece, out.settled - done));
    result<file_bytes> old = read_file(box, target, done, want);
    LISTER_TRY(old);
    if (old.value.size != want) {
      return named_target(out, failure{failure::other, "changed while it was rewritten"});
    }
    LISTER_TRY(named_target(out, os.write(out.temp, old.value.view())));
    done += want;
  }
  return std::nullopt;
}

// Compares `bytes`, the new version's next ones, with the old file, or
// writes them to the temporary.
status settle_bytes(replacement& out, std::string_view bytes) {
  if (bytes.empty()) {
    return std::nullopt;
  }
  if (!out.temp && !out.differs && comparable(out)) {
    result<file_bytes> old = read_file(*out.box, *out.target, out.settled, bytes.size());
    LISTER_TRY(old);
    if (old.value.view() == bytes) {
      out.settled += bytes.size();
      return std::nullopt;
    }
  }
  if (out.box->plan != nullptr) {
    out.differs = true;  // a dry run: the rest need not be compared
    return std::nullopt;
  }
  if (!out.temp) {
    LISTER_TRY(start_temporary(out));
  }
  LISTER_TRY(named_target(out, out.box->os->write(out.temp, bytes)));
  out.settled += bytes.size();
  return std::nullopt;
}

// The same for what is pending.
status settle(replacement& out) {
  status err = settle_bytes(out, out.pending);
  out.pending.clear();
  return err;
}

// Puts the temporary in place of the target, with the old file's mode,
// owner and group, or those of a new file where there was none, or only
// another user's that stood in; or removes it, after a failure of its own
// steps or of the writing before (`err`, named).
status finish_temporary(replacement& out, status err) {
  platform& os = *out.box->os;
  found_file& target = *out.target;
  if (!err) {
    const bool like_old = old_exists(out) && target.who == standing::host;
    err = named_target(out, os.dress(out.temp, like_old ? &target.at.info : nullptr));
  }
  if (!err) {
    // The old file's handle goes first: Windows keeps an open file in place.
    target.at.h->reset();
    err =
        named_target(out, os.commit(*target.dir, std::move(out.temp), out.temp_name, target.name));
  }
  bool gone = !err;
  if (err) {
    gone = !os.discard(*target.dir, std::move(out.temp), out.temp_name);
  }
  if (gone && !out.swept.empty()) {
    note_swept(out);
  }
  out.hold.reset();  // the name is gone or in place: a waiting signal may end the run now
  return err;
}

// A dry run's verdict on `out`, with all of the new version compared.
write_action planned_action(const replacement& out) {
  if (!old_exists(out)) {
    return write_action::make;
  }
  return out.differs || !own(out) || out.settled != out.target->at.info.size ? write_action::rewrite
                                                                             : write_action::date;
}

}  // namespace

std::vector<std::string> stale_temporaries(mailbox& box, const found_file& file) {
  std::vector<std::string> stale;
  if (!contains(swept_files(*box.os, *file.dir), file.name)) {
    (void)each_stale(box, file,
                     [&stale](const std::string& name, handle) { stale.push_back(name); });
  }
  return stale;
}

std::string temporary_name(const std::string& base, std::uint64_t random) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = "." + base + std::string(marker);
  for (std::size_t i = 0; i < random_digits; ++i) {
    name += digits[(random >> (4 * (random_digits - 1 - i))) & 0xfU];
  }
  return name;
}

bool is_temporary_of(std::string_view entry, std::string_view base) {
  const std::size_t head = 1 + base.size() + marker.size();
  if (entry.size() <= head || entry[0] != '.' || entry.substr(1, base.size()) != base ||
      entry.substr(1 + base.size(), marker.size()) != marker) {
    return false;
  }
  const std::string_view tail = entry.substr(head);
  if (tail.size() == random_digits && std::all_of(tail.begin(), tail.end(), is_hex)) {
    return true;
  }
  // Release 0.2.0 named them by process id and a count: PID-N.
  const std::size_t dash = tail.find('-');
  const auto digits = [](std::string_view d) {
    return !d.empty() &&
           std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(tail.substr(0, dash)) &&
         digits(tail.substr(dash + 1));
}

status put(replacement& out, std::string_view bytes) {
  // Small pieces are gathered; large ones go on as they are, a piece of the
  // old file at a time, without a copy.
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
  if (!out.temp && !out.differs && comparable(out)) {
    out.settled += bytes.size();
    return std::nullopt;
  }
  return put(out, bytes);
}

status replace_file(mailbox& box, found_file& file,
                    const std::function<status(replacement&)>& produce) {
  if (file.replace_refused) {
    return named(box, file.shown,
                 failure{failure::not_permitted,
                         "another user's entry, owned by " + whose(box, file.at.info.owner) +
                             ", in a sticky directory: only its owner, the directory's or root "
                             "may replace it; have them remove it"});
  }
  replacement out;
  out.box = &box;
  out.target = &file;
  status err = produce(out);
  if (!err) {
    err = settle(out);
  }
  if (box.plan != nullptr) {
    if (!err) {
      box.plan->push_back(planned_write{file, planned_action(out)});
    }
    return err;
  }
  if (!err && !out.temp) {
    // Unchanged: dated now, as a rewrite would. Where the run may not set
    // the time, or the new text is shorter, it writes the file.
    if (own(out) && out.settled == file.at.info.size && !box.os->touch(*file.at.h)) {
      return std::nullopt;
    }
    err = start_temporary(out);
  }
  if (!out.temp) {
    out.hold.reset();
    return err;
  }
  return finish_temporary(out, err);
}

status replace_file(mailbox& box, found_file& file, std::string_view bytes) {
  return replace_file(box, file, [bytes](replacement& out) { return put(out, bytes); });
}

}  // namespace lister
