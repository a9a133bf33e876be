// SPDX-License-Identifier: MIT
// The operating system, as the file rules (src/files) use it: one implementation
// per system. Failures come back as values, in the system's words and kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace lister {

// Closes a descriptor or HANDLE; one per system.
void native_close(std::intptr_t h);

// Owns one open file or directory, and closes it when it goes.
class handle {
 public:
  handle() = default;
  explicit handle(std::intptr_t h) : h_(h) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle(handle&& other) noexcept : h_(other.release()) {}
  handle& operator=(handle&& other) noexcept {
    const handle old(std::exchange(h_, other.release()));  // closed as it goes
    return *this;
  }
  ~handle() {
    if (h_ != none) {
      native_close(h_);
    }
  }
  [[nodiscard]] std::intptr_t get() const { return h_; }
  explicit operator bool() const { return h_ != none; }
  std::intptr_t release() { return std::exchange(h_, none); }
  void reset() { *this = handle(); }

 private:
  static constexpr std::intptr_t none = -1;
  std::intptr_t h_ = none;
};

enum class file_type { missing, regular, directory, symlink, other };

struct file_info {
  file_type type = file_type::missing;
  std::uint64_t size = 0;
  std::string owner;      // who owns it: a user id, or a SID on Windows
  std::uint32_t uid = 0;  // owner and group as numbers (Linux); 0 on Windows
  std::uint32_t gid = 0;
  std::uint32_t links = 1;    // names the file has (hard links)
  std::int64_t modified = 0;  // when its data last changed, in seconds since 1970
  std::string identity;       // the same for two names of one file, as a case-blind disk gives
  // Permission bits (Linux) or attributes (Windows): only the platform
  // reads them, and `dress` carries them over.
  std::uint32_t mode = 0;
  std::string permissions;        // those bits as the system writes them, for messages
  bool others_may_write = false;  // others may rename in it: group/world-writable, not sticky
  std::string mount;       // its FUSE mount: if writable by others, `mounted_by`'s, or root's alone
  std::string mounted_by;  // the user whose FUSE mount it is on, where not root or the run
  bool sticky = false;     // only an entry's owner, the directory's or root renames in it
  bool read_only = false;  // a file its owner keeps as it is: Windows' read-only attribute
};

// Bytes read from a file, in a buffer not cleared before it is filled.
struct file_bytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  [[nodiscard]] std::string_view view() const { return {data.get(), size}; }
};

// An entry of a directory, opened as itself: a link is not followed.
struct entry {
  handle h;             // none when nothing stands there
  file_info info;       // from the handle; type missing when nothing stands there
  std::string spelled;  // the name as the directory spells it
};

// Who runs, as the system tells it now (`become` changes it).
struct identity_info {
  std::string user;                        // the owner the run acts as
  std::vector<std::string> system_owners;  // root; SYSTEM and Administrators
  std::string current_dir;                 // the current directory's full path, for messages
  bool unix_owners = false;  // owners and modes are Unix's: the way is judged per component
  std::vector<std::uint32_t> groups;  // the groups it may give a file (Linux): effective and others
  // A user may link in only a file she owns or may read and write (fs.protected_hardlinks=1).
  bool links_protected = false;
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
  // The running program's directory, with its separator; `how` says how it was found.
  virtual std::string program_dir(const std::string& argv0, std::string& how) = 0;
  // The directory `path` as messages name it: on Windows whole, as the system resolves it
  // (from the current directory, without "." and "..", one separator); elsewhere as given.
  virtual std::string whole_path(const std::string& path) { return path; }
  virtual std::optional<std::string> environment(const char* name) = 0;
  virtual identity_info identity() = 0;
  // The name the system knows `owner` by, for messages; empty where none.
  virtual std::string user_name(const std::string& owner) = 0;
  // Takes `owner`'s user as the run's own, with its account's groups (unsupported on Windows).
  virtual status become(const file_info& owner) = 0;
  // Bytes nobody can guess.
  virtual std::uint64_t random64() = 0;

  // --- Directories and their entries.
  // The directory at `path` ("" the current one, "/" the root).
  virtual result<entry> open_dir(const std::string& path) = 0;
  // The entry `name` of `dir`, a link not followed, opened without reading (a
  // FIFO, device or lease never holds it up); nothing there: type missing.
  virtual result<entry> open_at(const handle& dir, const std::string& name) = 0;
  // A handle that reads the very file `e` (an entry of `dir`) is, never waiting.
  virtual result<handle> open_to_read(const handle& dir, const entry& e) = 0;
  // Where the symbolic link `link` (an entry handle) points, as written in it.
  virtual result<std::string> read_link(const handle& link) = 0;
  // The name `dir` lists `e` under on a case-blind disk, to rename it (`to_rename`)
  // or read it where each spelling opens a copy of its own; else `e.spelled`.
  virtual std::string spelled_on_disk(const handle& dir, const entry& e, bool to_rename);
  // The names in `dir`, unsorted, without "." and "..".
  virtual result<std::vector<std::string>> list(const handle& dir) = 0;
  // At most `max` bytes from `offset`; fewer only where the file ends.
  virtual result<file_bytes> read(const handle& file, std::uint64_t offset, std::size_t max) = 0;
  // Whether the run may make files in the directory `dir` (unsupported: cannot tell).
  virtual status may_write(const handle& dir) = 0;

  // --- A temporary's life.
  // A new empty file `name` in `dir`, only the run's to read, held as `hold`
  // holds until it is closed (exists: the name is taken).
  virtual result<handle> make_temp(const handle& dir, const std::string& name) = 0;
  // Writes all of `bytes` after what was written.
  virtual status write(const handle& temp, std::string_view bytes) = 0;
  // Gives `temp` what the file system keeps of `like`'s mode, owner and group (null: a new file's).
  virtual status dress(const handle& temp, const file_info* like) = 0;
  // Closes `temp` (a failed write may show), and puts it in place of `name` in one step.
  virtual status commit(const handle& dir, handle temp, const std::string& temp_name,
                        const std::string& name) = 0;
  // Removes the temporary `temp_name` from `dir`; `temp` open, or closed.
  virtual status discard(const handle& dir, handle temp, const std::string& temp_name) = 0;
  // Sets the modification time of `file` to now.
  virtual status touch(const handle& file) = 0;
  // The regular file `e` of `dir` held as a live run holds its temporary,
  // never waiting (unsupported: this file system holds nothing; `e.h` must do).
  virtual result<handle> hold(const handle& dir, const entry& e) = 0;

  // --- A mark a file carries for later runs (unsupported: none is kept).
  // The text of the mark `name` on `file`; empty where it has none.
  virtual std::string read_mark(const handle& file, const std::string& name) = 0;
  // Sets the mark `name` on `file` to `text`; empty `text` takes it off.
  virtual status write_mark(const handle& file, const std::string& name,
                            const std::string& text) = 0;

  // --- Signals, screen and output.
  // While held, SIGTERM, SIGINT, SIGHUP and SIGQUIT wait; released, they take effect. Holds nest.
  virtual void hold_signals(bool hold) = 0;
  // Clears the screen when standard output is a terminal.
  virtual void clear_screen() = 0;
  // Writes all of `text` to standard output (1) or standard error (2).
  virtual status output(int stream, std::string_view text) = 0;

  // One line on standard error.
  void report(std::string_view line) { (void)output(2, std::string(line) + "\n"); }
  status write_output(std::string_view text) { return output(1, text); }
};

// The platform of the system this build runs on.
std::unique_ptr<platform> make_native_platform();

// The command line as the program's text: bytes on Linux, UTF-8 on Windows.
std::vector<std::string> native_arguments(int argc, char** argv);

}  // namespace lister
