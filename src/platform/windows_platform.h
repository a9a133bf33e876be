// The platform on Windows: names are already case-insensitive there, files
// are replaced with MoveFileExW, runs in one working
// directory take turns on a named mutex, and the console is cleared with
// the console API.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace lister {

class windows_platform final : public platform {
 public:
  windows_platform();
  windows_platform(const windows_platform&) = delete;
  windows_platform& operator=(const windows_platform&) = delete;
  windows_platform(windows_platform&&) = delete;
  windows_platform& operator=(windows_platform&&) = delete;
  ~windows_platform() override;

  std::string program_dir(const std::string& argv0) override;
  void lock_current_dir() override;
  void sweep_temporaries(const std::vector<std::string>& names) override;
  result<file_data> read_file(const std::string& name, start_rule rule) override;
  status replace_file(const std::string& name, std::string_view bytes) override;
  status write_scratch_file(const std::string& name, std::string_view bytes) override;
  status remove_file(const std::string& name) override;
  void clear_screen() override;
  void report(std::string_view line) override;
  status write_output(std::string_view text) override;

 private:
  void* lock_ = nullptr;           // the mutex held for the run
  std::uint16_t start_attribute_;  // under the cursor when the program started
  bool console_ = false;           // standard output is a console
};

}  // namespace lister
