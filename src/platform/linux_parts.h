// Pieces of the Linux platform, one file each.
#pragma once

#include <string>
#include <string_view>

namespace lister {

struct native_name {
  std::string path;     // what to hand to the system calls
  bool exists = false;  // every component was found
};

// The native path of a DOS name: each component in its exact spelling if
// that exists, else the first entry of its directory (in byte order) that
// equals it ignoring ASCII case, else as spelled.
native_name resolve_dos_name(const std::string& name);

// argv[0] up to its last '/', else the PATH entry the program was found
// in, else the directory of the running executable.
std::string find_program_dir(const std::string& argv0);

// Writes everything, across short writes and interruptions.
bool write_all(int fd, std::string_view bytes);

// Clears a terminal on standard output; writes nothing to anything else.
void clear_terminal();

}  // namespace lister
