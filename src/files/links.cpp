// SPDX-License-Identifier: MIT
#include "files/links.h"

namespace lister {
namespace {

constexpr int max_hops = 40;

// The kernel's rule for links in sticky directories, in every directory:
// someone who may only add names here cannot send the run elsewhere.
status check_trusted(file_session& files, const disk_name& link) {
  const std::uint32_t user = files.os.user();
  if (link.info.owner == user) {
    return std::nullopt;
  }
  const sys_result<file_info> dir = files.os.stat(parent_dir(link.path));
  if (!dir.error && dir.value.type == file_type::directory && dir.value.owner == link.info.owner) {
    return std::nullopt;
  }
  return failure{link.path + ": symbolic link owned by another user"};
}

}  // namespace

result<disk_name> follow_links(file_session& files, const disk_name& name) {
  disk_name at = name;
  for (int hop = 0; hop < max_hops; ++hop) {
    if (at.info.type != file_type::symlink) {
      return at;
    }
    if (status err = check_trusted(files, at)) {
      return *err;
    }
    sys_result<std::string> target = files.os.readlink(at.path);
    if (target.error) {
      return sys_failure(at.path, *target.error);
    }
    const bool absolute =
        !target.value.empty() &&
        (target.value.front() == '/' ||
         (native_separator == '\\' && target.value.size() > 1 && target.value[1] == ':'));
    at.path = absolute ? target.value : parent_dir(at.path) + target.value;
    sys_result<file_info> there = files.os.lstat(at.path);
    if (there.error) {
      return sys_failure(at.path, *there.error);
    }
    at.info = there.value;
  }
  return failure{name.path + ": Too many levels of symbolic links"};
}

}  // namespace lister
