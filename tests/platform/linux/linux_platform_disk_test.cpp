// SPDX-License-Identifier: MIT
// The Linux platform on a real disk, where what it does depends on the
// system around it: /proc there or not, a share that holds open files,
// a file system that reports a failed write only when the file is closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "linux_child.h"
#include "platform/platform.h"

namespace lister_test {
namespace {

namespace fs = std::filesystem;
using lister::entry;
using lister::handle;
using lister::platform;
using lister::result;
using lister::status;

class linux_platform_disk : public ::testing::Test {
 public:
  void SetUp() override {
    std::random_device seed;
    dir_ = (fs::temp_directory_path() / ("lister-platform-" + std::to_string(seed()))).string();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 protected:
  [[nodiscard]] std::string at(const std::string& name) const { return dir_ + "/" + name; }
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs `step` in a child, after `setup` there (why it cannot, or "");
  // skips where it cannot, and fails where it hung or failed.
  static void in_own_child(const std::function<std::string()>& setup,
                           const std::function<void()>& step, const std::string& what) {
    if (const std::string why = lister_test::in_own_child(setup, step, what); !why.empty()) {
      GTEST_SKIP() << what << ": " << why;
    }
  }

  std::string dir_;
};

std::string read_all(platform& os, const handle& h) {
  const result<lister::file_bytes> bytes = os.read(h, 0, 64);
  return bytes.ok() ? std::string(bytes.value.view()) : "read: " + bytes.error->message;
}

struct swap_case {
  const char* name;
  std::function<void(const std::string& path)> swap;  // between the lookup and the open
  const char* with_proc;                              // what is read, or why it is not
  const char* without_proc;
};

// The open reads the very file the lookup found, or nothing: not what its
// name leads to by then, and never a FIFO that waits for a writer. Where
// /proc is not mounted, it goes by name and checks what it opened.
TEST_F(linux_platform_disk, OpenToReadReadsTheFileLookedAtOrFailsAtOnce) {
  const swap_case cases[] = {
      {"nothing swapped", [](const std::string&) {}, "old", "old"},
      {"another file swapped in",
       [](const std::string& p) {
         put(p + ".new", "new");
         fs::rename(p + ".new", p);
       },
       "old", "changed while it was looked at"},
      {"a FIFO swapped in",
       [](const std::string& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "old", "changed while it was looked at"},
  };
  for (const bool proc : {true, false}) {
    for (const swap_case& c : cases) {
      const std::string what = std::string(c.name) + (proc ? "" : ", without /proc");
      fs::remove(at("kollist.dat"));
      put(at("kollist.dat"), "old");
      in_own_child([proc] { return proc ? std::string() : hide_proc(); },
                   [&] {
                     const std::unique_ptr<platform> os = lister::make_native_platform();
                     result<entry> dir = os->open_dir(dir_);
                     ASSERT_TRUE(dir.ok()) << what;
                     const result<entry> e = os->open_at(dir.value.h, "kollist.dat");
                     ASSERT_TRUE(e.ok()) << what;
                     c.swap(at("kollist.dat"));
                     const result<handle> opened = os->open_to_read(dir.value.h, e.value);
                     EXPECT_EQ(opened.ok() ? read_all(*os, opened.value) : opened.error->message,
                               proc ? c.with_proc : c.without_proc)
                         << what;
                   },
                   what);
      if (IsSkipped()) {
        return;
      }
    }
  }
}

// What the share noted from the first rename or removal on.
std::vector<std::string> from_first_change(const std::vector<std::string>& noted) {
  const auto first = std::find_if(noted.begin(), noted.end(), [](const std::string& n) {
    return n.rfind("rename ", 0) == 0 || n.rfind("remove ", 0) == 0;
  });
  return {first, noted.end()};
}

struct held_case {
  const char* op;
  int error;
};

// A share with Windows' sharing rules renames and removes no open file
// (SMB answers EACCES or EBUSY), and its refused rename has removed the
// old file already: the platform closes its temporary first, and one
// request puts the new version in place, or takes the temporary away.
TEST_F(linux_platform_disk, TheTemporaryIsClosedBeforeItIsRenamedOrRemoved) {
  const std::string temp = ".kollist.dat.lister-0";
  const held_case cases[] = {
      {"commit", EACCES}, {"commit", EBUSY}, {"discard", EACCES}, {"discard", EBUSY}};
  for (const held_case& c : cases) {
    const bool commit = std::string(c.op) == "commit";
    const std::string what = std::string(c.op) + ", " + std::strerror(c.error);
    const std::string change = commit ? "rename " + temp + " kollist.dat" : "remove " + temp;
    put(at("kollist.dat"), "old");
    share files;
    in_own_child(
        [&] {
          return files.start({c.error, 0});
        },
        [&] {
          const std::unique_ptr<platform> os = lister::make_native_platform();
          result<entry> dir = os->open_dir(dir_);
          ASSERT_TRUE(dir.ok()) << what;
          result<handle> made = os->make_temp(dir.value.h, temp);
          ASSERT_TRUE(made.ok()) << what;
          ASSERT_FALSE(os->write(made.value, "new")) << what;
          files.watch(static_cast<int>(made.value.get()), "temporary");
          const status err =
              commit ? os->commit(dir.value.h, std::move(made.value), temp, "kollist.dat")
                     : os->discard(dir.value.h, std::move(made.value), temp);
          EXPECT_FALSE(err) << what << ": " << err->message;
          ASSERT_FALSE(files.noted().empty()) << what;
          EXPECT_EQ(files.noted().front(), "close temporary") << what;
          EXPECT_EQ(from_first_change(files.noted()), (std::vector<std::string>{change + ": done"}))
              << what;
        },
        what);
    if (IsSkipped()) {
      return;
    }
    EXPECT_EQ(get(at("kollist.dat")), commit ? "new" : "old") << what;
    EXPECT_EQ(names(), std::vector<std::string>{"kollist.dat"}) << what;
  }
}

struct flush_case {
  const char* name;
  int error;          // what the file system reports at the flush
  const char* after;  // what the file holds after the commit
};

// NFS writes at close, and says there whether the write failed: the
// platform closes the temporary before the rename, and a failed close
// leaves the old file in place.
TEST_F(linux_platform_disk, TheNewVersionIsClosedAndCheckedBeforeItIsRenamed) {
  const std::string temp = ".kollist.dat.lister-0";
  const flush_case cases[] = {{"the flush succeeds", 0, "new"},
                              {"the flush reports a failed write", EIO, "old"}};
  for (const flush_case& c : cases) {
    put(at("kollist.dat"), "old");
    std::error_code ignored;
    fs::remove(at(temp), ignored);
    share files;
    in_own_child(
        [&] {
          return files.start({0, c.error});
        },
        [&] {
          const std::unique_ptr<platform> os = lister::make_native_platform();
          result<entry> dir = os->open_dir(dir_);
          ASSERT_TRUE(dir.ok()) << c.name;
          result<handle> made = os->make_temp(dir.value.h, temp);
          ASSERT_TRUE(made.ok()) << c.name;
          ASSERT_FALSE(os->write(made.value, "new")) << c.name;
          files.watch(static_cast<int>(made.value.get()), "temporary");
          const status err = os->commit(dir.value.h, std::move(made.value), temp, "kollist.dat");
          const std::vector<std::string> noted = files.noted();
          const auto renamed =
              std::find(noted.begin(), noted.end(), "rename " + temp + " kollist.dat: done");
          ASSERT_FALSE(noted.empty()) << c.name;
          EXPECT_EQ(noted.front(), "close temporary") << c.name << ": closed first";
          if (c.error == 0) {
            EXPECT_FALSE(err) << c.name << ": " << err->message;
            EXPECT_NE(renamed, noted.end()) << c.name;
          } else {
            ASSERT_TRUE(err) << c.name;
            EXPECT_EQ(err->message, std::strerror(c.error)) << c.name;
            EXPECT_EQ(renamed, noted.end()) << c.name << ": renamed after all";
          }
        },
        c.name);
    if (IsSkipped()) {
      return;
    }
    EXPECT_EQ(get(at("kollist.dat")), c.after) << c.name;
  }
}

}  // namespace
}  // namespace lister_test
