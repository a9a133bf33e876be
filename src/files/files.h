// SPDX-License-Identifier: MIT
// The mailbox a run serves and its files. Its directories are shared and
// hostile: each name is resolved once, from directory handles, and later
// steps act through them. A new version replaces a file in one step: a
// reader, or a run killed at any moment, sees the old file or the new one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "result.h"

namespace lister {

// The directories of a run, opened once each; owned by the run.
struct mailbox {
  platform* os = nullptr;
  identity_info id;        // who runs, once the run acts as the owner
  std::string home_shown;  // the mailbox directory as given, with its separator
  entry home;              // the mailbox directory
  entry system;            // its "system" directory
  std::string system_shown;
  entry work;                                     // the current directory
  std::string runner;                             // who started the run
  std::deque<entry> kept;                         // what found files rest on, open until the end
  std::vector<std::string> system_passed_over;    // variants of untrusted owners
  std::vector<std::string> system_passed_mounts;  // those on others' mounts, as said
};

// Where a file lies, and its DOS name there: letter case does not matter.
enum class file_place { system, work };
struct mailbox_file {
  file_place place;
  std::string_view name;
};

constexpr std::string_view system_dir = "system";
constexpr mailbox_file header_file{file_place::system, "kolmard.dms"};
constexpr mailbox_file beacon_file{file_place::system, "beacon.txt"};
constexpr mailbox_file list_file{file_place::work, "kollist.dat"};
constexpr mailbox_file count_file{file_place::work, "aantal.lst"};

// What an entry is to the run: the host's (a trusted owner's, see `role`), a
// stranger's plain file of at most 1 MiB standing in for a missing one of
// the host's, or planted: an output replaces it, an input refuses it.
enum class standing { missing, host, stand_in, planted };

// A mailbox file as found, once, after trusted links. The entries are the mailbox's.
struct found_file {
  const entry* dir = nullptr;  // the directory that holds it
  entry* at = nullptr;         // as on disk; its handle may only look; missing: nothing there yet
  standing who = standing::missing;
  status unreadable;                       // why it cannot be read, when it cannot
  std::string shown;                       // how messages name it
  std::string link_target;                 // the first link's target, when a link led here
  std::vector<std::string> passed_over;    // case variants of untrusted owners
  std::vector<std::string> passed_mounts;  // "NAME: a FUSE mount of uid 5402 at PATH"
};

// What a run would do with one of its outputs, as a dry run finds it.
enum class write_action {
  make,     // nothing there yet: a new file
  rewrite,  // new bytes, or the old file cannot be read or dated: a new version
  date      // the same bytes: left in place and dated now
};
struct planned_write {
  found_file file;
  write_action action = write_action::make;
};
// A dry run's notes: with one, every replacement is only compared, and noted.
using write_plan = std::vector<planned_write>;

// Opens the mailbox at `home_dir` and the current directory; a root run then
// becomes the mailbox's owner (failures no_home, not_a_mailbox, work_is_mailbox).
status open_mailbox(platform& os, const std::string& home_dir, mailbox& box);

// Finds `file` once. Anything there but a regular file is a failure.
result<found_file> find_file(mailbox& box, const mailbox_file& file);
// What names a file of `place` precede, up to its own name, in messages.
std::string dir_prefix(const mailbox& box, file_place place);

// At most `max` bytes of a found file from `offset`.
result<file_bytes> read_file(mailbox& box, const found_file& file, std::uint64_t offset,
                             std::size_t max);

// "NAME: words"; where the system said no, whom the run acts as, and with
// the entry that said no (`refused_by`), its mode, owner and the mend.
failure named(const mailbox& box, const std::string& shown, const failure& error,
              const file_info* refused_by = nullptr);
status named(const mailbox& box, const std::string& shown, const status& error);

// --- Replacing a file.

// A new version: only compared while it matches the old file; a temporary
// is made at the first difference.
struct replacement;

// Adds `bytes` to the new version.
status put(replacement& out, std::string_view bytes);
// Adds `bytes` read from the old file at the offset they take in the new
// version: while nothing differs they count as compared, unread again.
status put_unchanged(replacement& out, std::string_view bytes);

// Replaces `file` by what `produce` puts, with the old one's mode, owner
// and group. One that holds those bytes already is only dated now: its age
// shows the job still runs. With `plan` (a dry run) nothing is written.
status replace_file(mailbox& box, found_file& file,
                    const std::function<status(replacement&)>& produce, write_plan* plan = nullptr);
status replace_file(mailbox& box, found_file& file, std::string_view bytes,
                    write_plan* plan = nullptr);

// The running user's leftovers of killed runs beside `file` (`dry`: only
// looked at): regular files with one link at its temporaries' names, held
// by no live run, at least `leftover_grace_seconds` old.
struct leftovers {
  std::vector<std::string> stale;  // removed (dry: to be removed)
  std::vector<std::string> kept;   // held by a live run, or too young
  bool clean = true;               // none of the running user's is left at another name
};
// Far past the moment a live run that cannot hold its temporary (an SMB
// share, a file system that holds nothing) last writes it.
constexpr int leftover_grace_seconds = 600;
leftovers sweep_leftovers(mailbox& box, const found_file& file, bool dry);

// A replacement of `base` is made at the first free one of ".BASE.lister-0"
// to "-3", else at ".BASE.lister-" and 16 random hex digits (as 0.3.0 named
// all); 0.2.0 wrote ".BASE.lister-PID-N", which `is_temporary_of` tells too.
std::string temporary_name(const std::string& base, std::uint64_t random);
bool is_temporary_of(std::string_view entry, std::string_view base);

// --- Between the parts of this module.

// Who an owner is to the run: the one rule of trust. Root (on Windows also
// SYSTEM and Administrators), the user the run acts as (even as root) and the
// mailbox's owner are trusted for files and directories; only the first two
// for links, which would lend their maker the rights of whoever runs.
enum class role { stranger, mailbox_owner, root, acting_user };
role role_of(const mailbox& box, const std::string& owner);
bool is_root(const mailbox& box, const std::string& owner);

bool contains(const std::vector<std::string>& names, const std::string& name);

// "uid 5402 (name)": an owner as messages name it.
std::string whose(const mailbox& box, const std::string& owner);
// "a FUSE mount of uid 5402 at PATH": the mount an entry of another user's lies on.
std::string on_mount(const mailbox& box, const file_info& info);
// "run as uid 5400 (host): sudo -u host lister /B, or systemctl start lister@box".
std::string run_as(const mailbox& box, const std::string& owner);
// "acting as uid 5400 (host), the mailbox's owner": whom the run acts as.
std::string acting(const mailbox& box);

}  // namespace lister
