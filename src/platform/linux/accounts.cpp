// SPDX-License-Identifier: MIT
#include "platform/linux/accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "text/text.h"

namespace lister {
namespace {

constexpr std::string_view blanks = " \t\v\f\r";

std::string_view without_leading_blanks(std::string_view text) {
  return text.substr(std::min(text.find_first_not_of(blanks), text.size()));
}

// Each entry line, split at ':', as glibc reads the files: leading blanks
// dropped, empty lines and comments passed over.
template <typename Each>
void each_entry(std::string_view text, Each each) {
  for (std::string_view line : split(text, '\n')) {
    line = without_leading_blanks(line);
    if (!line.empty() && line.front() != '#') {
      each(split(line, ':'));
    }
  }
}

}  // namespace

bool parse_id(std::string_view text, uid_t& id) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  return error == std::errc() && end == text.data() + text.size();
}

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
  each_entry(passwd, [&](const std::vector<std::string_view>& f) {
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
  each_entry(group, [&](const std::vector<std::string_view>& f) {
    gid_t g = 0;
    // name:password:gid:member,member
    if (f.size() < 4 || !parse_id(f[2], g)) {
      return;
    }
    for (const std::string_view member : split(f[3], ',')) {
      if (without_leading_blanks(member) == found->name &&
          std::find(found->groups.begin(), found->groups.end(), g) == found->groups.end()) {
        found->groups.push_back(g);
      }
    }
  });
  return found;
}

std::optional<account> system_account(uid_t uid, bool with_groups) {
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
  int count = with_groups ? static_cast<int>(known.groups.size()) : 0;
  while (with_groups &&
         ::getgrouplist(found->pw_name, found->pw_gid, known.groups.data(), &count) < 0 &&
         static_cast<std::size_t>(count) > known.groups.size()) {
    known.groups.resize(static_cast<std::size_t>(count));
  }
  known.groups.resize(std::min(known.groups.size(), static_cast<std::size_t>(count)));
  return known;
#else
  const std::string passwd = read_whole("/etc/passwd").value_or("");
  return find_account(passwd, with_groups ? read_whole("/etc/group").value_or("") : "", uid);
#endif
}

}  // namespace lister
