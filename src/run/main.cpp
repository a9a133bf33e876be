#include <exception>
#include <string>

#include "platform/native_platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  lister::native_platform os;
  // Errors are values below here; this only keeps an exhausted memory from
  // ending the run without a word.
  try {
    return lister::run_lister(os, lister::native_arguments(argc, argv));
  } catch (const std::exception& e) {
    os.report(std::string("lister: ") + e.what());
    return 1;
  }
}
