// The platform this build runs on, chosen when it is compiled.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/windows_platform.h"
#else
#include "platform/linux_platform.h"
#endif

namespace lister {

#ifdef _WIN32
using native_platform = windows_platform;
#else
using native_platform = linux_platform;
#endif

// The command line as the program's own text: bytes on Linux, UTF-8 from
// the wide command line on Windows.
std::vector<std::string> native_arguments(int argc, char** argv);

}  // namespace lister
