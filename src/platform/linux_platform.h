// The platform on Linux: DOS names resolved against case-sensitive
// directories, files replaced by rename, the screen cleared through terminfo.
#pragma once

#include "platform/linux_parts.h"
#include "platform/platform.h"

namespace lister {

class linux_platform final : public platform {
 public:
  linux_platform() = default;
  linux_platform(const linux_platform&) = delete;
  linux_platform& operator=(const linux_platform&) = delete;
  linux_platform(linux_platform&&) = delete;
  linux_platform& operator=(linux_platform&&) = delete;
  ~linux_platform() override;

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
  int lock_fd_ = -1;
  dir_listings dirs_;
};

}  // namespace lister
