// SPDX-License-Identifier: MIT
#include "files/mailbox_files.h"

#include <vector>

#include "files/dos_names.h"
#include "files/links.h"
#include "files/scratch_files.h"

namespace lister {
namespace {

// How long a run waits for another one in the same directory. Anyone who
// can read the directory can hold it, and cron must not pile runs up. (The
// tests build a program that waits less.)
#ifdef LISTER_LOCK_WAIT_SECONDS
constexpr int lock_wait_seconds = LISTER_LOCK_WAIT_SECONDS;
#else
constexpr int lock_wait_seconds = 60;
#endif

}  // namespace

std::string display_name(const mailbox_file& file) {
  std::string name = file.dir + file.name;
  for (std::size_t i = file.dir.size(); i < name.size(); ++i) {
    if (name[i] == '\\') {
      name[i] = native_separator;
    }
  }
  return name;
}

status lock_working_dir(file_session& files) {
  const sys_status err = files.os.lock_dir("", lock_wait_seconds);
  if (!err) {
    return std::nullopt;
  }
  const std::string dir = files.os.current_dir();
  if (err->kind == sys_error::busy) {
    return failure{dir + ": another run held the directory for " +
                   std::to_string(lock_wait_seconds) + " seconds"};
  }
  return sys_failure(dir, *err);
}

status check_mailbox(file_session& files, const std::string& home_dir) {
  result<disk_name> system = resolve_dos_name(files, under(home_dir, system_dir));
  if (!system.ok()) {
    return system.error;
  }
  result<disk_name> target = follow_links(files, system.value);
  if (!target.ok()) {
    return target.error;
  }
  if (target.value.info.type != file_type::directory) {
    // A program that is not in a mailbox must not empty a good list.
    return failure{system.value.path + ": No such file or directory"};
  }
  return std::nullopt;
}

void close_files(file_session& files) {
  std::vector<std::string> left;
  for (const auto& [name, path] : files.scratch) {
    left.push_back(name);
  }
  for (const std::string& name : left) {
    (void)remove_scratch(files, name);
  }
}

}  // namespace lister
