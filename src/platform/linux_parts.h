// Pieces of the Linux platform, one job per file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lister {

// Owns a file descriptor; closes it once.
class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  file_descriptor(file_descriptor&&) = delete;
  file_descriptor& operator=(file_descriptor&&) = delete;
  ~file_descriptor();
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, so that a late write error is seen: 0 or an errno value.
  int close();
  // Hands the descriptor over; it is no longer closed here.
  int release();

 private:
  int fd_;
};

failure system_failure(const std::string& name, int error_number);

// ENOENT and ENOTDIR: there is no such file.
bool is_missing(int error_number);

// The directory part of a path, with its '/', or "" for a bare name.
std::string parent_dir(const std::string& path);

// Writes everything, across short writes and interruptions.
bool write_all(int fd, std::string_view bytes);

struct native_name {
  std::string path;     // what to hand to the system calls
  bool exists = false;  // every component was found
};

// What a run knows of the directories it looked into: each is read once,
// and the run's own files are noted as they come and go.
class dir_listings {
 public:
  [[nodiscard]] bool listed(const std::string& dir) const;
  // The sorted names in `dir` ("" is the current directory, else it ends
  // in '/'), read on first use; nullptr when it cannot be read.
  const std::vector<std::string>* names(const std::string& dir);
  // Whether `path` exists, asked of the system once.
  bool exists(const std::string& path);
  void note_added(const std::string& path);
  void note_removed(const std::string& path);

 private:
  void note(const std::string& path, bool present);
  std::map<std::string, std::optional<std::vector<std::string>>> dirs_;
  std::map<std::string, bool> entries_;
};

// The native path of a DOS name: each component in its exact spelling if
// that exists, else the first entry of its directory (in byte order) that
// equals it ignoring ASCII case, else as spelled.
native_name resolve_dos_name(const std::string& name, dir_listings& dirs);

// argv[0] up to its last '/', else the PATH entry the program was found
// in, else the directory of the running executable.
std::string find_program_dir(const std::string& argv0);

// Replaces the file `name` resolves to (through symlinks) by a new one
// holding `bytes`, with the old one's mode and owner. A file that holds
// `bytes` already is left as it is.
status replace_atomically(const std::string& name, std::string_view bytes, dir_listings& dirs);

// Removes what replacements of these files left when their run was killed.
void sweep_stale_temporaries(const std::vector<std::string>& names, dir_listings& dirs);

// Clears a terminal on standard output; writes nothing to anything else.
void clear_terminal();

}  // namespace lister
