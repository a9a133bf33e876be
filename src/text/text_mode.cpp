#include "text/text_mode.h"

#include <algorithm>

namespace lister {

std::optional<std::string> read_line_limited(std::string_view raw, std::size_t& pos,
                                             std::size_t max_chars) {
  std::string out;
  bool ended = false;
  while (out.size() < max_chars) {
    if (pos >= raw.size() || raw[pos] == ctrl_z) {
      ended = true;
      break;
    }
    const char c = raw[pos++];
    if (c == carriage_return) {
      continue;
    }
    out.push_back(c);
    if (c == '\n') {
      break;
    }
  }
  if (ended && out.empty()) {
    return std::nullopt;
  }
  return out;
}

std::string decode_dos_text(std::string_view raw) {
  raw = raw.substr(0, raw.find(ctrl_z));
  std::string out;
  out.reserve(raw.size());
  std::copy_if(raw.begin(), raw.end(), std::back_inserter(out),
               [](char c) { return c != carriage_return; });
  return out;
}

std::string encode_dos_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (const char c : text) {
    if (c == '\n') {
      out.push_back(carriage_return);
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace lister
