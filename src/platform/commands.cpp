#include "platform/commands.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/text_file.h"
#include "text/text.h"

namespace lister {

status sort_command(platform& os, const std::string& in, const std::string& out) {
  result<text_content> input = read_text_file(os, in);
  if (input.error) {
    return input.error;
  }
  if (!input.value.found) {
    return failure{in + ": No such file or directory"};
  }
  const std::string_view text = input.value.text;
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  std::stable_sort(lines.begin(), lines.end(), [](std::string_view a, std::string_view b) {
    return case_insensitive_compare(a, b) < 0;
  });
  std::string sorted;
  sorted.reserve(text.size() + 1);
  for (const std::string_view line : lines) {
    sorted.append(line);
    sorted.push_back('\n');
  }
  return write_scratch_text_file(os, out, sorted);
}

status del_command(platform& os, const std::string& name) { return os.remove_file(name); }

}  // namespace lister
