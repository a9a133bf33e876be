// The platform on Linux: DOS names resolved against case-sensitive
// directories, files replaced by rename, the screen cleared through terminfo.
#pragma once

#include "platform/platform.h"

namespace lister {

class linux_platform final : public platform {
 public:
  std::string program_dir(const std::string& argv0) override;
  result<file_data> read_file(const std::string& name, start_rule rule) override;
  status replace_file(const std::string& name, std::string_view bytes) override;
  status remove_file(const std::string& name) override;
  void clear_screen() override;
  void report(std::string_view line) override;
};

}  // namespace lister
