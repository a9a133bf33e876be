#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "platform/linux_parts.h"

namespace lister {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string default_search_path() {
  std::array<char, 256> buffer{};
  const std::size_t needed = ::confstr(_CS_PATH, buffer.data(), buffer.size());
  return needed > 0 && needed <= buffer.size() ? std::string(buffer.data()) : "/bin:/usr/bin";
}

std::string found_in_path(const std::string& program) {
  const char* env = std::getenv("PATH");
  const std::string search = env != nullptr ? std::string(env) : default_search_path();
  std::size_t pos = 0;
  while (pos <= search.size()) {
    std::size_t end = search.find(':', pos);
    if (end == std::string::npos) {
      end = search.size();
    }
    std::string dir = search.substr(pos, end - pos);
    if (dir.empty()) {
      dir = ".";  // an empty entry is the current directory
    }
    if (dir.back() != '/') {
      dir += '/';
    }
    if (is_executable_file(dir + program)) {
      return dir;
    }
    pos = end + 1;
  }
  return {};
}

std::string running_executable_dir() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return "./";
  }
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::string find_program_dir(const std::string& argv0) {
  const std::size_t slash = argv0.rfind('/');
  if (slash != std::string::npos) {
    return argv0.substr(0, slash + 1);
  }
  if (!argv0.empty()) {
    std::string dir = found_in_path(argv0);
    if (!dir.empty()) {
      return dir;
    }
  }
  return running_executable_dir();
}

}  // namespace lister
