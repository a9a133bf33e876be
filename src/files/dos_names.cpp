// SPDX-License-Identifier: MIT
#include "files/dos_names.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "files/links.h"
#include "text/text.h"

namespace lister {
namespace {

std::vector<std::string> dos_components(std::string_view dos) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= dos.size()) {
    std::size_t end = dos.find('\\', pos);
    if (end == std::string_view::npos) {
      end = dos.size();
    }
    if (end > pos) {
      parts.emplace_back(dos.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return parts;
}

std::string upper_case(std::string text) {
  for (char& c : text) {
    c = to_upper_ascii(c);
  }
  return text;
}

// The spelling of `component` in a sorted listing: exact, else the first
// case variant in byte order.
std::optional<std::string> find_in(const std::vector<std::string>& names,
                                   const std::string& component) {
  if (std::binary_search(names.begin(), names.end(), component)) {
    return component;
  }
  for (const std::string& name : names) {
    if (equals_ignoring_case(name, component)) {
      return name;
    }
  }
  return std::nullopt;
}

// What stands at `path`; an error only when the system cannot tell.
result<file_info> probe(file_session& files, const std::string& path) {
  sys_result<file_info> found = files.os.lstat(path);
  if (found.error) {
    return sys_failure(path, *found.error);
  }
  return found.value;
}

// The entry for `component` in `dir`, looked up with as few calls as the
// directory allows. Type missing when there is none.
result<disk_name> find_component(file_session& files, const std::string& dir,
                                 const std::string& component) {
  const std::optional<dir_key> key = key_of_dir(files, dir);
  const auto listed = key ? files.listings.find(*key) : files.listings.end();
  const bool known = listed != files.listings.end() && listed->second.has_value();
  if (!known) {
    // Exact, then all capitals as a DOS host writes them (the first case
    // variant in byte order): found without reading the whole directory.
    const std::string upper = upper_case(component);
    for (const std::string* spelling : {&component, &upper}) {
      if (spelling == &upper && upper == component) {
        break;  // in capitals already: probed once
      }
      result<file_info> at = probe(files, dir + *spelling);
      if (!at.ok()) {
        return at.error.value();
      }
      if (at.value.type != file_type::missing) {
        return disk_name{dir + at.value.spelled, at.value};
      }
    }
  }
  if (const std::vector<std::string>* names = dir_listing(files, dir)) {
    if (const std::optional<std::string> spelled = find_in(*names, component)) {
      result<file_info> at = probe(files, dir + *spelled);
      if (!at.ok()) {
        return at.error.value();
      }
      return disk_name{dir + *spelled, at.value};
    }
  }
  return disk_name{dir + component, file_info{}};
}

}  // namespace

std::string parent_dir(const std::string& path) {
  const std::size_t slash = path.find_last_of(dir_separators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

failure sys_failure(const std::string& name, const sys_error& error) {
  return failure{name + ": " + error.words};
}

std::optional<dir_key> key_of_dir(file_session& files, const std::string& dir) {
  auto found = files.dir_keys.find(dir);
  if (found == files.dir_keys.end()) {
    std::optional<dir_key> key;
    const sys_result<file_info> at = files.os.stat(dir);
    if (!at.error && at.value.type == file_type::directory) {
      key = dir_key{at.value.device, at.value.inode};
    }
    found = files.dir_keys.emplace(dir, key).first;
  }
  return found->second;
}

const std::vector<std::string>* dir_listing(file_session& files, const std::string& dir) {
  const std::optional<dir_key> key = key_of_dir(files, dir);
  if (!key) {
    return nullptr;
  }
  auto found = files.listings.find(*key);
  if (found == files.listings.end()) {
    std::optional<std::vector<std::string>> names;
    sys_result<std::vector<std::string>> listed = files.os.list_dir(dir);
    if (!listed.error) {
      names = std::move(listed.value);
      std::sort(names->begin(), names->end());
    }
    found = files.listings.emplace(*key, std::move(names)).first;
  }
  return found->second ? &*found->second : nullptr;
}

namespace {

void note(file_session& files, const std::string& path, bool present) {
  const std::string dir = parent_dir(path);
  const std::optional<dir_key> key = key_of_dir(files, dir);
  const auto found = key ? files.listings.find(*key) : files.listings.end();
  if (found == files.listings.end() || !found->second) {
    return;  // not listed: nothing to keep in step
  }
  std::vector<std::string>& names = *found->second;
  const std::string base = path.substr(dir.size());
  const auto at = std::lower_bound(names.begin(), names.end(), base);
  const bool listed = at != names.end() && *at == base;
  if (present && !listed) {
    names.insert(at, base);
  } else if (!present && listed) {
    names.erase(at);
  }
}

}  // namespace

void note_added(file_session& files, const std::string& path) { note(files, path, true); }

void note_removed(file_session& files, const std::string& path) { note(files, path, false); }

result<disk_name> resolve_dos_name(file_session& files, const mailbox_file& file) {
  const std::vector<std::string> parts = dos_components(file.name);
  disk_name out{file.dir, file_info{}};
  out.info.type = file_type::directory;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string dir = i == 0 ? file.dir : out.path + native_separator;
    if (out.info.type == file_type::missing) {
      out.path = dir + parts[i];  // below a missing directory: as spelled
      continue;
    }
    const bool on_the_way = i + 1 < parts.size();
    const std::string way = dir + '\\' + parts[i];
    if (const auto known = files.ways.find(way); known != files.ways.end()) {
      out = known->second;
      continue;
    }
    result<disk_name> found = find_component(files, dir, parts[i]);
    if (!found.ok()) {
      return found.error.value();
    }
    out = std::move(found.value);
    if (on_the_way && out.info.type == file_type::symlink) {
      // A directory reached through a link: only through a trusted one.
      result<disk_name> target = follow_links(files, out);
      if (!target.ok()) {
        return target.error.value();
      }
      out.info = target.value.info;
    }
    if (out.info.type == file_type::directory) {
      files.ways.emplace(way, out);
    }
  }
  return out;
}

}  // namespace lister
