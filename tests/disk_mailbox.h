// SPDX-License-Identifier: MIT
// A scratch mailbox on the real disk for the rules about files: a mailbox
// directory "box" holding "SYSTEM", and "work" as the current directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "faulty_platform.h"
#include "files/files.h"
#include "text/quote.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lister_test {

namespace fs = std::filesystem;
using names = std::vector<std::string>;

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): it must return from the test
#define LINUX_ONLY(what)                            \
  do {                                              \
    if (on_windows) {                               \
      GTEST_SKIP() << (what) << ": a Linux matter"; \
    }                                               \
  } while (false)

class disk_mailbox : public ::testing::Test {
 public:
  void SetUp() override {
    std::random_device seed;
    root_ = fs::temp_directory_path() / ("lister-disk-" + std::to_string(seed()));
    fs::create_directories(root_ / "box" / "SYSTEM");
    fs::create_directories(root_ / "work");
    previous_ = fs::current_path();
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    box = mailbox{};
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The mailbox opened as a run opens it.
  status open() {
    box = mailbox{};
    return open_mailbox(os, home(), box);
  }
  void open_ok() { ASSERT_FALSE(open()) << open()->message; }

  // The mailbox directory with this system's separator after it, as a run names it.
  [[nodiscard]] std::string home() const {
    return (root_ / "box").string() + (on_windows ? "\\" : "/");
  }
  [[nodiscard]] std::string at(const std::string& relative) const {
    return (root_ / relative).string();
  }
  // How messages name `name` in the working directory: by its whole path.
  [[nodiscard]] std::string in_work(const std::string& name) const {
    return quote_name((root_ / "work" / name).string());
  }
  // `path`, written with '/', with this system's separator.
  static std::string native(std::string path) {
    if (on_windows) {
      std::replace(path.begin(), path.end(), '/', '\\');
    }
    return path;
  }
  // How messages name `path` (written with '/'): with this system's separator, quoted.
  static std::string shown(const std::string& path) { return quote_name(native(path)); }
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static names listing(const std::string& dir) {
    names out;
    for (const auto& e : fs::directory_iterator(dir)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  faulty_platform os;
  mailbox box;

 private:
  fs::path root_;
  fs::path previous_;
};

}  // namespace lister_test
