#include "platform/native_platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  lister::native_platform os;
  return lister::run_lister(os, lister::native_arguments(argc, argv));
}
