#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux_parts.h"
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

// The spelling of `component` in `dir`, looked up with as few calls as
// the directory allows.
std::optional<std::string> find_component(const std::string& dir, const std::string& component,
                                          dir_listings& dirs) {
  if (!dirs.listed(dir)) {
    if (dirs.exists(dir + component)) {
      return component;
    }
    // All capitals, as a DOS host writes, is the first case variant in
    // byte order: try it before reading the whole directory.
    const std::string upper = upper_case(component);
    if (upper != component && dirs.exists(dir + upper)) {
      return upper;
    }
  }
  if (const std::vector<std::string>* names = dirs.names(dir)) {
    return find_in(*names, component);
  }
  // Searchable but not readable: only the exact spelling can be found.
  return dirs.exists(dir + component) ? std::optional<std::string>(component) : std::nullopt;
}

}  // namespace

bool dir_listings::listed(const std::string& dir) const { return dirs_.count(dir) != 0; }

const std::vector<std::string>* dir_listings::names(const std::string& dir) {
  auto found = dirs_.find(dir);
  if (found == dirs_.end()) {
    std::optional<std::vector<std::string>> listing;
    if (DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str())) {
      listing.emplace();
      while (const dirent* entry = ::readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          listing->emplace_back(entry->d_name);
        }
      }
      ::closedir(handle);
      std::sort(listing->begin(), listing->end());
    }
    found = dirs_.emplace(dir, std::move(listing)).first;
  }
  return found->second ? &*found->second : nullptr;
}

bool dir_listings::exists(const std::string& path) {
  const auto found = entries_.find(path);
  if (found != entries_.end()) {
    return found->second;
  }
  struct stat st {};
  const bool there = ::lstat(path.c_str(), &st) == 0;
  entries_.emplace(path, there);
  return there;
}

void dir_listings::note_added(const std::string& path) { note(path, true); }

void dir_listings::note_removed(const std::string& path) { note(path, false); }

void dir_listings::note(const std::string& path, bool present) {
  entries_[path] = present;
  const std::string dir = parent_dir(path);
  const auto found = dirs_.find(dir);
  if (found == dirs_.end() || !found->second) {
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

native_name resolve_dos_name(const std::string& name, dir_listings& dirs) {
  const std::size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::vector<std::string> parts = dos_components(std::string_view(name).substr(dir.size()));

  native_name out;
  out.path = dir;
  out.exists = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out.path += '/';
    }
    std::optional<std::string> spelled;
    if (out.exists) {
      spelled = find_component(out.path, parts[i], dirs);
      out.exists = spelled.has_value();
    }
    out.path += spelled.value_or(parts[i]);
  }
  return out;
}

}  // namespace lister
