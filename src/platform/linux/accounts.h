// SPDX-License-Identifier: MIT
// Accounts through NSS where linked dynamically; a static program, which cannot load
// NSS, reads /etc/passwd and /etc/group here as glibc's own files module does.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lister {

struct account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;              // the primary group
  std::vector<gid_t> groups;  // every group the account is in, the primary first
};

// The account of `uid` in the text of a passwd and a group file, as initgroups gives it.
std::optional<account> find_account(std::string_view passwd, std::string_view group, uid_t uid);

// The same from the system; only the name and the primary group without `with_groups`.
std::optional<account> system_account(uid_t uid, bool with_groups);

// A user or group id in decimal, the whole of `text`.
bool parse_id(std::string_view text, uid_t& id);

// A small system file whole (at most 64 MiB); none where it cannot be opened.
std::optional<std::string> read_whole(const char* path);

}  // namespace lister
