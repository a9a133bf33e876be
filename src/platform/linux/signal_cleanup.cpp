#include "platform/linux/signal_cleanup.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace lister {
namespace {

// A run has at most a few files named at once; a handler may only read
// what it finds here, so the paths are copied into fixed slots.
constexpr std::size_t slots = 8;
std::array<std::atomic<char*>, slots> pending{};
constexpr std::array<int, 4> ending_signals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};

extern "C" void remove_and_die(int signal_number) {
  for (std::atomic<char*>& slot : pending) {
    if (const char* path = slot.load()) {
      (void)::unlink(path);
    }
  }
  (void)std::signal(signal_number, SIG_DFL);
  (void)std::raise(signal_number);  // dies by it: the caller sees which signal it was
}

void install_once() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = remove_and_die;  // NOLINT(cppcoreguidelines-pro-type-union-access)
    sigemptyset(&action.sa_mask);
    for (const int s : ending_signals) {
      sigaddset(&action.sa_mask, s);
    }
    for (const int s : ending_signals) {
      struct sigaction old {};
      // A signal the caller chose to ignore stays ignored.
      if (::sigaction(s, nullptr, &old) == 0 &&
          old.sa_handler != SIG_IGN) {  // NOLINT(cppcoreguidelines-pro-type-union-access)
        ::sigaction(s, &action, nullptr);
      }
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

void remove_on_signal(const std::string& path) {
  install_once();
  for (std::atomic<char*>& slot : pending) {
    if (slot.load() == nullptr) {
      char* copy = new char[path.size() + 1];  // NOLINT(cppcoreguidelines-owning-memory)
      std::memcpy(copy, path.c_str(), path.size() + 1);
      slot.store(copy);
      return;
    }
  }
}

void keep_on_signal(const std::string& path) {
  for (std::atomic<char*>& slot : pending) {
    char* held = slot.load();
    if (held != nullptr && path == held) {
      slot.store(nullptr);
      delete[] held;  // NOLINT(cppcoreguidelines-owning-memory)
      return;
    }
  }
}

}  // namespace lister
