// SPDX-License-Identifier: MIT
#include "text/text_mode.h"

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
  // Whole runs between CR bytes at a time: texts run to megabytes.
  while (!raw.empty()) {
    const std::size_t cr = raw.find(carriage_return);
    out.append(raw.substr(0, cr));
    if (cr == std::string_view::npos) {
      break;
    }
    raw.remove_prefix(cr + 1);
  }
  return out;
}

std::string encode_dos_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  append_dos_text(out, text);
  return out;
}

void append_dos_text(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, lf));
    out.append("\r\n");
    text.remove_prefix(lf + 1);
  }
}

}  // namespace lister
