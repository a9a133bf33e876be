// SPDX-License-Identifier: MIT
#include "platform/linux/program_dir.h"

#include <sys/auxv.h>

namespace lister {
namespace {

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string find_program_dir(const std::string& argv0, std::string& how) {
  // What the kernel ran, as the caller spelled it: argv[0] is only what the
  // caller chose to call it ("exec -a" or an empty one). A name without a
  // slash is one the kernel took from the current directory, whatever PATH
  // holds.
  const auto* executed = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));  // NOLINT
  if (executed != nullptr) {
    const std::string dir = dir_of(executed);
    how =
        dir.empty() ? "the path it was run by, in the current directory" : "the path it was run by";
    return dir.empty() ? std::string("./") : dir;
  }
  const std::string dir = dir_of(argv0);
  how = dir.empty() ? "the current directory" : "argv[0]";
  return dir.empty() ? std::string("./") : dir;
}

}  // namespace lister
