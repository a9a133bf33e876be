// SPDX-License-Identifier: MIT
#include "platform/linux/accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace lister {
namespace {

// The fields of one line, split at ':'.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t colon = line.find(':', at);
    out.push_back(
        line.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (colon == std::string_view::npos) {
      return out;
    }
    at = colon + 1;
  }
}

constexpr std::string_view blanks = " \t\v\f\r";

std::string_view without_leading_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Each entry line, as glibc reads the files: leading blanks dropped, empty
// lines and comments passed over.
template <typename Each>
void each_line(std::string_view text, Each each) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end;
    const std::string_view line = without_leading_blanks(text.substr(at, end - at));
    if (!line.empty() && line.front() != '#') {
      each(line);
    }
    at = end + 1;
  }
}

template <typename Id>
bool parse_id(std::string_view text, Id& id) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      value > static_cast<unsigned long>(static_cast<Id>(-1))) {
    return false;
  }
  id = static_cast<Id>(value);
  return true;
}

}  // namespace

std::optional<std::string> read_whole(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while (text.size() < (std::size_t{1} << 26) && (n = ::read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<account> find_account(std::string_view passwd, std::string_view group, uid_t uid) {
  std::optional<account> found;
  each_line(passwd, [&](std::string_view line) {
    const std::vector<std::string_view> f = fields(line);
    uid_t u = 0;
    gid_t g = 0;
    // name:password:uid:gid:...; the first entry for the uid counts.
    if (!found && f.size() >= 4 && !f[0].empty() && parse_id(f[2], u) && u == uid &&
        parse_id(f[3], g)) {
      found = account{std::string(f[0]), u, g, {g}};
    }
  });
  if (!found) {
    return found;
  }
  each_line(group, [&](std::string_view line) {
    const std::vector<std::string_view> f = fields(line);
    gid_t g = 0;
    // name:password:gid:member,member
    if (f.size() < 4 || !parse_id(f[2], g)) {
      return;
    }
    for (std::size_t at = 0; at <= f[3].size();) {
      std::size_t comma = f[3].find(',', at);
      comma = comma == std::string_view::npos ? f[3].size() : comma;
      if (without_leading_blanks(f[3].substr(at, comma - at)) == found->name &&
          std::find(found->groups.begin(), found->groups.end(), g) == found->groups.end()) {
        found->groups.push_back(g);
      }
      at = comma + 1;
    }
  });
  return found;
}

std::optional<account> system_account(uid_t uid) {
#ifdef LISTER_NSS
  // Owners kept in LDAP or SSSD count as well as those in the files.
  std::vector<char> text(16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) == ERANGE &&
         text.size() < (std::size_t{1} << 24)) {
    text.resize(text.size() * 2);
  }
  if (found == nullptr) {
    return std::nullopt;
  }
  account known{found->pw_name, uid, found->pw_gid, std::vector<gid_t>(64)};
  int count = static_cast<int>(known.groups.size());
  while (::getgrouplist(found->pw_name, found->pw_gid, known.groups.data(), &count) < 0 &&
         static_cast<std::size_t>(count) > known.groups.size()) {
    known.groups.resize(static_cast<std::size_t>(count));
  }
  known.groups.resize(std::min(known.groups.size(), static_cast<std::size_t>(count)));
  return known;
#else
  return find_account(read_whole("/etc/passwd").value_or(""), read_whole("/etc/group").value_or(""),
                      uid);
#endif
}

}  // namespace lister
