#include <string>
#include <vector>

#include "platform/linux_platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  lister::linux_platform os;
  return lister::run_lister(os, args);
}
