// SPDX-License-Identifier: MIT
// The operating system's primitives, and nothing more: one implementation
// per system (src/platform/linux, src/platform/windows) and an in-memory
// fake in the tests. The rules about the mailbox's files live above, in
// src/files.
//
// Paths are native: '/' separates components ('\\' too on Windows), and a
// path with no directory lies in the current directory ("" names it).
// Every call reports failure as a value in the system's own words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lister {

// Why a primitive failed: the kind, for the rules above it, and the
// system's own words, for the message.
struct sys_error {
  enum kind_type {
    missing,
    exists,
    is_directory,
    not_regular,
    busy,
    not_permitted,
    unsupported,
    other
  };
  kind_type kind = other;
  std::string words;
};

using sys_status = std::optional<sys_error>;

template <typename T>
struct sys_result {
  T value{};
  sys_status error;
};

enum class file_type { missing, regular, directory, symlink, other };

// What separates directories in a native path.
#ifdef _WIN32
constexpr std::string_view dir_separators = "\\/";
constexpr char native_separator = '\\';
#else
constexpr std::string_view dir_separators = "/";
constexpr char native_separator = '/';
#endif

struct file_info {
  file_type type = file_type::missing;
  std::string spelled;  // the last component as its directory spells it
  std::uint64_t size = 0;
  std::uint32_t mode = 0;   // permission bits; file attributes on Windows
  std::uint32_t owner = 0;  // user id; on Windows 0 is the running user
  std::uint32_t group = 0;
  std::uint64_t device = 0;  // device and inode tell which file this is
  std::uint64_t inode = 0;
};

// Chooses, from a file's length, the offset at which reading starts.
using start_rule = std::uint64_t (*)(std::uint64_t length);

struct file_bytes {
  std::uint64_t length = 0;  // the whole file
  std::uint64_t start = 0;   // offset of bytes[0]
  std::string bytes;
  file_info info;
};

// An open file, as the platform numbers it.
using file_handle = int;

class platform {
 public:
  platform() = default;
  platform(const platform&) = delete;
  platform& operator=(const platform&) = delete;
  platform(platform&&) = delete;
  platform& operator=(platform&&) = delete;
  virtual ~platform() = default;

  // The directory the running program was started from, with its separator.
  virtual std::string program_dir(const std::string& argv0) = 0;
  // The user the run acts as.
  virtual std::uint32_t user() = 0;
  virtual std::uint32_t process_id() = 0;
  // The current directory's full path, for messages.
  virtual std::string current_dir() = 0;
  // The mode a new file gets (the umask applied).
  virtual std::uint32_t new_file_mode() = 0;

  // The entry itself, links not followed. Missing: type missing, no error.
  virtual sys_result<file_info> lstat(const std::string& path) = 0;
  // What the path leads to, links followed. Missing: type missing, no error.
  virtual sys_result<file_info> stat(const std::string& path) = 0;
  // Where a symbolic link points, as written in it.
  virtual sys_result<std::string> readlink(const std::string& path) = 0;
  // The names in a directory, unsorted, without "." and "..".
  virtual sys_result<std::vector<std::string>> list_dir(const std::string& dir) = 0;

  // A regular file from rule(length) to its end; never through a link at the
  // last component, and never waiting on a FIFO or a device.
  virtual sys_result<file_bytes> read_file(const std::string& path, start_rule rule) = 0;

  // A new file with no name in `dir`, mode 0600: gone if the run dies.
  virtual sys_result<file_handle> create_unnamed(const std::string& dir) = 0;
  // A new file at `path`, mode 0600; fails when anything stands there.
  virtual sys_result<file_handle> create_exclusive(const std::string& path) = 0;
  // An existing regular file for reading, not through a link, not waiting.
  virtual sys_result<file_handle> open_existing(const std::string& path) = 0;
  virtual sys_result<file_info> handle_info(file_handle h) = 0;
  // Writes all of `bytes` at the end of what was written.
  virtual sys_status write(file_handle h, std::string_view bytes) = 0;
  // The whole file, read through the handle from its start.
  virtual sys_result<std::string> read_back(file_handle h) = 0;
  virtual sys_status set_owner(file_handle h, std::uint32_t owner, std::uint32_t group) = 0;
  virtual sys_status set_mode(file_handle h, std::uint32_t mode) = 0;
  // Takes the file's lock without waiting (busy: another process holds it).
  // Held until the handle is closed.
  virtual sys_status try_lock(file_handle h) = 0;
  // Gives an unnamed file the name `path` (exists: the name is taken).
  virtual sys_status name_unnamed(file_handle h, const std::string& path) = 0;
  // Reports a write error the system kept back; the handle stays open.
  virtual sys_status flush(file_handle h) = 0;
  virtual void close(file_handle h) = 0;

  // Puts `from` in place of `to` in one step.
  virtual sys_status rename(const std::string& from, const std::string& to) = 0;
  virtual sys_status unlink(const std::string& path) = 0;
  // Sets a file's modification time to now; a link at `path` is not followed.
  virtual sys_status touch(const std::string& path) = 0;

  // Waits at most `seconds` until no other run holds `dir`, then holds it
  // until the program ends (busy: the time ran out). Where the file system
  // has no locks it goes on without one.
  virtual sys_status lock_dir(const std::string& dir, int seconds) = 0;

  // While the run has files named that are not yet in place or removed, a
  // SIGTERM, SIGINT, SIGHUP or SIGQUIT waits; it ends the run, by that
  // signal, when the last hold is released and nothing of the run is left.
  virtual void hold_signals() = 0;
  virtual void release_signals() = 0;

  // Clears the screen when standard output is a terminal.
  virtual void clear_screen() = 0;
  // One line on standard error, without its line end.
  virtual void report(std::string_view line) = 0;
  virtual sys_status write_output(std::string_view text) = 0;
};

// The platform of the system this build runs on.
std::unique_ptr<platform> make_native_platform();

// The command line as the program's own text: bytes on Linux, UTF-8 from
// the wide command line on Windows.
std::vector<std::string> native_arguments(int argc, char** argv);

}  // namespace lister
