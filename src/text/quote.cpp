// SPDX-License-Identifier: MIT
#include "text/quote.h"

#include <cstddef>
#include <utility>

namespace lister {
namespace {

bool is_plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
}

// Code points that move or hide text rather than show it: C1 controls,
// the line and paragraph separators, the bidirectional and other format
// controls and the tag characters; and those no terminal can show for
// certain: private use, noncharacters, and planes 4 to 13, where nothing
// is assigned.
bool is_control_point(unsigned code) {
  return (code >= 0x80 && code <= 0x9f) || code == 0x61c || (code >= 0x200b && code <= 0x200f) ||
         (code >= 0x2028 && code <= 0x202e) || (code >= 0x2060 && code <= 0x206f) ||
         code == 0xfeff || (code >= 0xfff9 && code <= 0xfffb) ||
         (code >= 0xe0000 && code <= 0xe007f) || (code >= 0xe000 && code <= 0xf8ff) ||
         code >= 0xf0000 || (code >= 0xfdd0 && code <= 0xfdef) || (code & 0xfffeU) == 0xfffeU ||
         (code >= 0x40000 && code <= 0xdffff);
}

// The well-formed UTF-8 sequence at `i`: its length and code point; a
// length of 0 where none starts there.
std::pair<std::size_t, unsigned> utf8_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned min = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + n > s.size()) {
    return {0, 0};
  }
  unsigned code = c & (0x7fU >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0U) != 0x80U) {
      return {0, 0};
    }
    code = code << 6U | (d & 0x3fU);
  }
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  return code >= min && code <= 0x10ffff && !surrogate ? std::make_pair(n, code)
                                                       : std::make_pair(std::size_t{0}, 0U);
}

// The length of the printable UTF-8 sequence at `i`, or 0 when none starts
// there.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto [n, code] = utf8_at(s, i);
  return n > 0 && !is_control_point(code) ? n : 0;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  out += '\\';
  out += static_cast<char>('0' + (c >> 6U));
  out += static_cast<char>('0' + ((c >> 3U) & 7U));
  out += static_cast<char>('0' + (c & 7U));
}

// What cmd.exe reads as more than a name unless it stands in double
// quotes: the characters `cmd /?` lists as needing them, and the
// redirections and the pipe.
bool cmd_needs_quotes(char c) {
  return std::string_view(" &()[]{}^=;!'+,`~<>|").find(c) != std::string_view::npos;
}

}  // namespace

std::string quote_for_sh(std::string_view name) {
  bool plain = !name.empty();
  for (std::size_t i = 0; plain && i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_length(name, i);
      plain = n > 0;
      i += n > 0 ? n - 1 : 0;
    } else {
      plain = is_plain(c);
    }
  }
  if (plain) {
    return std::string(name);
  }
  std::string out;
  bool in_quotes = false;   // within '...'
  bool in_escapes = false;  // within $'...'
  auto close = [&] {
    if (in_quotes || in_escapes) {
      out += '\'';
    }
    in_quotes = in_escapes = false;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t n = c >= 0x80 ? utf8_length(name, i) : 1;
    const bool printable = c >= 0x80 ? n > 0 : (c >= 0x20 && c != 0x7f);
    if (!printable) {
      if (!in_escapes) {
        close();
        out += "$'";
        in_escapes = true;
      }
      append_escape(out, c);
      continue;
    }
    if (c == '\'') {
      close();
      out += "\\'";
      continue;
    }
    if (!in_quotes) {
      close();
      out += '\'';
      in_quotes = true;
    }
    out.append(name.substr(i, n));
    i += n - 1;
  }
  close();
  return out.empty() ? "''" : out;
}

std::string quote_for_cmd(std::string_view name) {
  std::string out;
  bool quoted = name.empty();
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const auto [n, code] = c >= 0x80 ? utf8_at(name, i) : std::make_pair(std::size_t{1}, 0U + c);
    // cmd has no escapes: what a console cannot show, it shows as '?' too,
    // one for each character, which as a wildcard still finds the name.
    if (n == 0 || code < 0x20 || code == 0x7f || code == '"' || is_control_point(code)) {
      out += '?';
      i += n > 0 ? n - 1 : 0;
      continue;
    }
    quoted = quoted || cmd_needs_quotes(static_cast<char>(c));
    out.append(name.substr(i, n));
    i += n - 1;
  }
  return quoted ? '"' + out + '"' : out;
}

std::string quote_name(std::string_view name) {
#ifdef _WIN32
  return quote_for_cmd(name);
#else
  return quote_for_sh(name);
#endif
}

}  // namespace lister
