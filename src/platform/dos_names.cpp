#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux_parts.h"
#include "text/text.h"

namespace lister {
namespace {

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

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

// The entry of `dir` that equals `component` ignoring case, first in byte order.
std::optional<std::string> find_case_variant(const std::string& dir, const std::string& component) {
  DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view entry_name = entry->d_name;
    if (equals_ignoring_case(entry_name, component) &&
        (!best || std::strcmp(entry->d_name, best->c_str()) < 0)) {
      best = std::string(entry_name);
    }
  }
  ::closedir(handle);
  return best;
}

std::string upper_case(std::string text) {
  for (char& c : text) {
    c = to_upper_ascii(c);
  }
  return text;
}

}  // namespace

native_name resolve_dos_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::vector<std::string> parts = dos_components(std::string_view(name).substr(dir.size()));

  native_name out;
  out.path = dir;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out.path += '/';
    }
    out.path += parts[i];
  }
  if (entry_exists(out.path)) {  // the usual case: spelled as it is on disk
    out.exists = true;
    return out;
  }

  out.path = dir;
  out.exists = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out.path += '/';
    }
    std::string component = parts[i];
    if (out.exists && !entry_exists(out.path + component)) {
      // All capitals is the first case variant in byte order: try it before
      // reading the whole directory.
      const std::string upper = upper_case(component);
      if (upper != component && entry_exists(out.path + upper)) {
        component = upper;
      } else if (std::optional<std::string> variant = find_case_variant(out.path, component)) {
        component = *variant;
      } else {
        out.exists = false;
      }
    }
    out.path += component;
  }
  return out;
}

}  // namespace lister
