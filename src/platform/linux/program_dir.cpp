// SPDX-License-Identifier: MIT
#include "platform/linux/program_dir.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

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

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string find_program_dir(const std::string& argv0, std::string& how) {
  // What the kernel ran, as the caller spelled it: argv[0] is only what the
  // caller chose to call it ("exec -a" or an empty one).
  const auto* executed = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));  // NOLINT
  if (executed != nullptr) {
    std::string dir = dir_of(executed);
    if (!dir.empty()) {
      how = "the path it was run by";
      return dir;
    }
  }
  std::string dir = dir_of(argv0);
  if (!dir.empty()) {
    how = "argv[0]";
    return dir;
  }
  if (!argv0.empty()) {
    dir = found_in_path(argv0);
  }
  how = dir.empty() ? "the current directory" : "PATH";
  return dir.empty() ? std::string("./") : dir;
}

}  // namespace lister
