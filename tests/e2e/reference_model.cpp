// SPDX-License-Identifier: MIT
#include "e2e/reference_model.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace lister_test {
namespace {

// A DOS text-mode stream over a file's bytes.
class dos_stream {
 public:
  explicit dos_stream(const std::string& file) : file_(file) {}
  void seek(std::size_t offset) {
    pos_ = offset;
    ended_ = false;
  }
  // The next character, or -1 at the end of the data.
  int get() {
    while (!ended_ && pos_ < file_.size()) {
      const auto c = static_cast<unsigned char>(file_[pos_++]);
      if (c == 0x0D) {
        continue;
      }
      if (c == 0x1A) {
        ended_ = true;
        break;
      }
      return c;
    }
    ended_ = true;
    return -1;
  }
  // fgets-like: at most `width` characters, up to and with a line feed.
  std::string read(std::size_t width) {
    std::string out;
    while (out.size() < width) {
      const int c = get();
      if (c < 0) {
        break;
      }
      out.push_back(static_cast<char>(c));
      if (c == '\n') {
        break;
      }
    }
    return out;
  }

 private:
  const std::string& file_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

std::string cut_at(const std::string& value, char stop) {
  const std::size_t at = value.find(stop);
  return at == std::string::npos ? value : value.substr(0, at);
}

std::string fold(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    }
  }
  return text;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

}  // namespace

expected_files model_list(const std::string& header_file) {
  const std::size_t length = header_file.size();
  std::size_t start = 0;
  if (length > 63872) {
    start = length - 63872;
    start = (start + 127) / 128 * 128;
  }
  dos_stream in(header_file);
  std::vector<std::string> rows;
  std::vector<std::string> waiting;
  for (std::size_t offset = start; offset < length; offset += 128) {
    const auto field = [&](std::size_t at, std::size_t width) {
      in.seek(offset + at);
      return cut_at(in.read(width), '\0');
    };
    const auto name = [&](std::size_t at, std::size_t width) {
      return cut_at(field(at, width), '\n');
    };
    const auto raw = [&](std::size_t at) {
      return offset + at < length ? static_cast<unsigned char>(header_file[offset + at]) : 0U;
    };
    const std::string kind = field(0, 1);
    const std::string status = field(1, 1);
    const unsigned number = raw(3) * 256 + raw(2);
    const std::string to = name(14, 6);
    const std::string at = name(21, 6);
    const std::string third = name(28, 6);
    const std::string text = name(35, 34);
    if (fold(kind) == "P" && fold(status) == "N") {
      waiting.push_back(to);
    }
    char buffer[128];
    (void)std::snprintf(buffer, sizeof buffer, " %6u   %-6s @ %-6s   %-6s   ", number, to.c_str(),
                        at.c_str(), third.c_str());
    std::string row = kind;
    row += status;
    row += buffer;
    row += text;
    row += '\n';
    rows.push_back(row);
  }

  expected_files files;
  std::string list;
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!row->empty() && fold(row->substr(0, 1)) == "P") {
      continue;
    }
    list += row->substr(2);
    ++files.message_total;
  }
  files.kollist = crlf(list);
  files.aantal = std::to_string(files.message_total);

  files.mail_line = "Er is post voor: ";
  if (waiting.empty()) {
    files.mail_line += "niemand.";
    return files;
  }
  // std::string compares its bytes as unsigned char.
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const std::string& x, const std::string& y) { return fold(x) < fold(y); });
  waiting.insert(waiting.begin(), std::string());
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const std::string next = i + 1 < waiting.size() ? waiting[i + 1] : std::string();
    if (fold(waiting[i]) == fold(next)) {
      continue;
    }
    if (files.mail_line.size() + waiting[i].size() + 1 > 79) {
      break;
    }
    files.mail_line += waiting[i] + " ";
  }
  return files;
}

std::string model_beacon(const std::string& beacon_file, int message_total,
                         const std::string& mail_line) {
  dos_stream in(beacon_file);
  std::vector<std::string> rows;
  for (std::string line = in.read(beacon_file.size() + 1); !line.empty();
       line = in.read(beacon_file.size() + 1)) {
    rows.push_back(line);
  }
  const std::size_t count = rows.size();
  rows.emplace_back();
  std::string out;
  for (std::size_t r = 0; r <= count; ++r) {
    if (rows[r].find("Momenteel") != std::string::npos) {
      rows[r] = "Momenteel: " + std::to_string(message_total) + " actieve berichten.\n";
      rows[r + 1] = mail_line + (r + 2 < count ? "\n" : "");
    }
    out += rows[r];
  }
  return crlf(out);
}

}  // namespace lister_test
