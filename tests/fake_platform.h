// An in-memory platform: files by the exact names the program uses, with
// failures on demand and a log of what was done, in order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lister {

class fake_platform final : public platform {
 public:
  std::string home = "/box/";
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> read_failures;   // name: reason
  std::map<std::string, std::string> write_failures;  // name: reason
  std::string output;                                 // what went to standard output
  // "lock", "sweep", "read NAME", "write NAME", "remove NAME", "clear", "report LINE", "output"
  std::vector<std::string> log;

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

  [[nodiscard]] std::vector<std::string> reports() const;
};

}  // namespace lister
