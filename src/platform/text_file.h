// The program's one text-mode reader and one text-mode writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace lister {

struct text_content {
  bool found = false;
  std::uint64_t length = 0;  // raw size, CR and Ctrl-Z bytes included
  std::string text;          // as a text-mode reader sees it
};

result<text_content> read_text_file(platform& os, const std::string& name);

status write_text_file(platform& os, const std::string& name, std::string_view text);

// The same for a file the run deletes again.
status write_scratch_text_file(platform& os, const std::string& name, std::string_view text);

}  // namespace lister
