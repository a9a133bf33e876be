// Every operating-system call of the program goes through `platform`: one
// real implementation per system, and an in-memory fake in the tests.
//
// File names are DOS names as the host spells them: a backslash separates
// components and letter case does not matter. A name may be preceded by a
// native directory that ends in '/' (the program's directory); a name with
// no '/' lies in the current directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lister {

// What went wrong, as "NAME: REASON".
struct failure {
  std::string message;
};

// No value means success.
using status = std::optional<failure>;

template <typename T>
struct result {
  T value{};
  status error;
};

// Raw bytes of a file from `start` to its end.
struct file_data {
  bool found = false;        // false: there is no such file
  std::uint64_t length = 0;  // the whole file, in bytes
  std::uint64_t start = 0;   // offset of bytes[0] in the file
  std::string bytes;
};

// Chooses, from a file's length, the offset at which reading starts.
using start_rule = std::uint64_t (*)(std::uint64_t length);

// Marks `data` as a found file of `length` bytes read from rule(length) on;
// the number of bytes left to read from there.
inline std::uint64_t place_window(file_data& data, std::uint64_t length, start_rule rule) {
  data.found = true;
  data.length = length;
  data.start = rule(length);
  return data.start < length ? length - data.start : 0;
}

class platform {
 public:
  platform() = default;
  platform(const platform&) = delete;
  platform& operator=(const platform&) = delete;
  platform(platform&&) = delete;
  platform& operator=(platform&&) = delete;
  virtual ~platform() = default;

  // The directory the program was started from, ending in its separator.
  virtual std::string program_dir(const std::string& argv0) = 0;

  // Waits until no other run works in the current directory; holds that
  // until the program ends. Goes on unlocked where locking is not possible.
  virtual void lock_current_dir() = 0;

  // Removes temporaries that replacements of these files left behind when
  // their run was killed.
  virtual void sweep_temporaries(const std::vector<std::string>& names) = 0;

  // Reads `name` from rule(length) to the end. A missing file is no error.
  virtual result<file_data> read_file(const std::string& name, start_rule rule) = 0;

  // Puts `bytes` in place of `name` so that readers see the old file or the
  // new one, never a mix.
  virtual status replace_file(const std::string& name, std::string_view bytes) = 0;

  // Writes a file that the run deletes again, in place, as a command's
  // output redirection would: a run killed meanwhile may leave it cut short.
  virtual status write_scratch_file(const std::string& name, std::string_view bytes) = 0;

  // Removes `name`; a missing file is no error.
  virtual status remove_file(const std::string& name) = 0;

  virtual void clear_screen() = 0;

  // One line of diagnostics, without its line end.
  virtual void report(std::string_view line) = 0;

  // Text for standard output.
  virtual status write_output(std::string_view text) = 0;
};

}  // namespace lister
