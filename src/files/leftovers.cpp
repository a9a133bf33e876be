// SPDX-License-Identifier: MIT
#include "files/leftovers.h"

#include <algorithm>
#include <vector>

#include "files/dos_names.h"

namespace lister {
namespace {

constexpr std::string_view marker = ".lister-";

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes `path` when it is a stale temporary of the running user.
void remove_if_stale(file_session& files, const std::string& path) {
  platform& os = files.os;
  const sys_result<file_info> entry = os.lstat(path);
  if (entry.error || entry.value.type != file_type::regular || entry.value.owner != os.user()) {
    return;
  }
  const sys_result<file_handle> opened = os.open_existing(path);
  if (opened.error) {
    return;  // busy on Windows: a live run has it open
  }
  const sys_result<file_info> held = os.handle_info(opened.value);
  // Still the same file, and nobody holds its lock: its run is gone.
  if (!held.error && held.value.device == entry.value.device &&
      held.value.inode == entry.value.inode && !os.try_lock(opened.value) && !os.unlink(path)) {
    note_removed(files, path);
  }
  os.close(opened.value);
}

}  // namespace

std::string temporary_name(const std::string& dir, const std::string& base, std::uint32_t pid,
                           int serial) {
  return dir + "." + base + std::string(marker) + std::to_string(pid) + "-" +
         std::to_string(serial);
}

bool is_temporary_of(std::string_view entry, std::string_view base) {
  const std::size_t head = 1 + base.size() + marker.size();
  if (entry.size() <= head || entry[0] != '.' || entry.substr(1, base.size()) != base ||
      entry.substr(1 + base.size(), marker.size()) != marker) {
    return false;
  }
  const std::string_view rest = entry.substr(head);
  const std::size_t dash = rest.find('-');
  return dash != std::string_view::npos && is_digits(rest.substr(0, dash)) &&
         is_digits(rest.substr(dash + 1));
}

void sweep_leftovers(file_session& files, const std::string& dir, const std::string& base) {
  const std::optional<dir_key> key = key_of_dir(files, dir);
  if (!key || !files.swept.emplace(*key, base).second) {
    return;
  }
  const std::vector<std::string>* names = dir_listing(files, dir);
  if (names == nullptr) {
    return;
  }
  std::vector<std::string> candidates;
  for (const std::string& entry : *names) {
    if (is_temporary_of(entry, base)) {
      candidates.push_back(dir + entry);
    }
  }
  for (const std::string& path : candidates) {
    remove_if_stale(files, path);
  }
}

}  // namespace lister
