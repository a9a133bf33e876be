// SPDX-License-Identifier: MIT
#include <exception>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  const std::unique_ptr<lister::platform> os = lister::make_native_platform();
  // Never destroyed: what the run holds open, the kernel closes at exit.
  static lister::mailbox& box = *new lister::mailbox;
  // Errors are values below here; this only keeps an exhausted memory from
  // ending the run without a word.
  try {
    return lister::run_lister(*os, lister::native_arguments(argc, argv), box);
  } catch (const std::exception& e) {
    os->report(std::string("lister: ") + e.what());
    return 1;
  }
}
