// SPDX-License-Identifier: MIT
// The operating system's primitives, and nothing more, on handles: one
// implementation per system (src/platform/linux, src/platform/windows).
// The rules about the mailbox's files live above, in src/files. Every call
// reports failure as a value, in the system's own words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lister {

// An open file or directory, as the platform numbers it.
using handle = std::intptr_t;
constexpr handle no_handle = -1;
constexpr std::uint32_t keep_id = 0xffffffffU;

enum class file_type { missing, regular, directory, symlink, other };

struct file_info {
  file_type type = file_type::missing;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // mode bits (Linux); file attributes (Windows)
  std::string owner;       // who owns it: a user id, or a SID on Windows
  std::uint32_t uid = 0;   // owner and group as numbers (Linux); 0 on Windows
  std::uint32_t gid = 0;
  std::uint32_t links = 1;  // names the file has (hard links)
  std::string identity;     // the same for two names of one file, as a case-blind disk gives
};

// An entry of a directory, opened as itself: a link is not followed.
struct entry {
  handle h = no_handle;  // no_handle when nothing stands there
  file_info info;        // from the handle; type missing when nothing stands there
  std::string spelled;   // the name as the directory spells it
  status unreadable;     // why the handle cannot read, when it cannot
};

class platform {
 public:
  platform() = default;
  platform(const platform&) = delete;
  platform& operator=(const platform&) = delete;
  platform(platform&&) = delete;
  platform& operator=(platform&&) = delete;
  virtual ~platform() = default;

  // --- The process.
  // The directory of the running program, with its separator; `how` says
  // how it was found ("the path it was run by", "argv[0]").
  virtual std::string program_dir(const std::string& argv0, std::string& how) = 0;
  virtual std::optional<std::string> environment(const char* name) = 0;
  // The owner the run acts as, and the owners the system itself runs as
  // (root; SYSTEM and Administrators on Windows).
  virtual std::string running_user() = 0;
  virtual std::vector<std::string> system_owners() = 0;
  // The name the system knows `owner` by, for messages; empty where none.
  virtual std::string user_name(const std::string& owner) = 0;
  // Takes `owner`'s user as the run's own, with the groups of its account
  // (unsupported on Windows).
  virtual status become(const file_info& owner) = 0;
  // Whether owners and mode bits are those of Unix, so that the way to a
  // directory is walked and judged a component at a time.
  virtual bool unix_owners() = 0;
  // The current directory's full path, for messages.
  virtual std::string current_dir() = 0;
  // The mode a new file gets (the umask applied).
  virtual std::uint32_t new_file_mode() = 0;
  // Bytes nobody can guess.
  virtual std::uint64_t random_number() = 0;

  // --- Directories and their entries.
  // A directory by path ("" the current one), resolved as the system does.
  virtual result<entry> open_dir(const std::string& path) = 0;
  // The entry `name` of `dir`, links not followed, looked at without being
  // opened for reading: a FIFO, a device or a lease never holds it up.
  // Nothing there: an entry of type missing, no failure.
  virtual result<entry> open_entry(handle dir, const std::string& name) = 0;
  // A second handle that reads the file `e` (an entry of `dir`) is, never
  // waiting (unsupported: the entry's own handle reads it).
  virtual result<handle> open_readable(handle dir, const entry& e) = 0;
  // Where the symbolic link `link` (an entry handle) points, as written in it.
  virtual result<std::string> read_link(handle link) = 0;
  // Whether the running user may make files in the directory `h`, or
  // write the file `h` (unsupported: cannot tell).
  virtual status check_writable(handle h) = 0;
  // The names in `dir`, unsorted, without "." and "..".
  virtual result<std::vector<std::string>> list_dir(handle dir) = 0;

  // --- Files.
  // At most `max` bytes from `offset`; fewer only where the file ends.
  virtual result<std::string> read_at(handle file, std::uint64_t offset, std::size_t max) = 0;
  // A new empty file `name` in `dir`, mode 0600, already locked against a
  // sweep when its name appears (exists: the name is taken).
  virtual result<handle> create_temporary(handle dir, const std::string& name) = 0;
  // Writes all of `bytes` after what was written.
  virtual status write(handle file, std::string_view bytes) = 0;
  // Gives `file` this owner and group; `keep_id` leaves one as it is
  // (Linux; nothing on Windows).
  virtual status set_owner(handle file, std::uint32_t uid, std::uint32_t gid) = 0;
  virtual status set_mode(handle file, std::uint32_t mode) = 0;
  // Reports a write error the system kept back; the handle stays open.
  virtual status flush(handle file) = 0;
  // Puts the temporary `from` (open as `file`) in place of `to`, both in `dir`, in one step.
  virtual status put_in_place(handle dir, handle file, const std::string& from,
                              const std::string& to) = 0;
  // Removes `name` from `dir`, which `file` holds open.
  virtual status remove(handle dir, handle file, const std::string& name) = 0;
  // Sets the modification time of `file` to now.
  virtual status touch(handle file) = 0;
  // Takes the lock of `file` without waiting (busy: another process holds
  // it); held until the handle is closed.
  virtual status try_lock(handle file) = 0;
  virtual void close(handle h) = 0;
  // Waits at most `seconds` for `dir`'s lock, then holds it until the
  // handle is closed (busy: the time ran out). Without locks: no wait.
  virtual status lock_dir(handle dir, int seconds) = 0;
  // The owners of the live processes that hold `dir`'s lock (unsupported:
  // the system does not say).
  virtual result<std::vector<std::string>> lock_holders(handle dir) = 0;

  // --- Signals, screen and messages.
  // While held, SIGTERM, SIGINT, SIGHUP and SIGQUIT wait; on release they
  // take effect. Holds nest.
  virtual void hold_signals() = 0;
  virtual void release_signals() = 0;
  // Clears the screen when standard output is a terminal.
  virtual void clear_screen() = 0;
  // One line on standard error, without its line end.
  virtual void report(std::string_view line) = 0;
  virtual status write_output(std::string_view text) = 0;
};

// The platform of the system this build runs on.
std::unique_ptr<platform> make_native_platform();

// The command line as the program's own text: bytes on Linux, UTF-8 from
// the wide command line on Windows.
std::vector<std::string> native_arguments(int argc, char** argv);

}  // namespace lister
