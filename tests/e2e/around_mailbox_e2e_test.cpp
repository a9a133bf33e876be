// SPDX-License-Identifier: MIT
// Attacks on what lies around the mailbox's entries, against the real
// program run by root: hard links to files the attacker may not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/mailbox.h"
#include "header_records.h"

namespace lister_test {
namespace {

// Lets any user link any file for the life of the test, as on systems
// without the kernel's protection; puts the setting back after.
class unprotected_hard_links {
 public:
  unprotected_hard_links() {
    std::ifstream in(path_);
    if (!(in >> saved_) || !write("0")) {
      saved_.clear();
    }
  }
  unprotected_hard_links(const unprotected_hard_links&) = delete;
  unprotected_hard_links& operator=(const unprotected_hard_links&) = delete;
  unprotected_hard_links(unprotected_hard_links&&) = delete;
  unprotected_hard_links& operator=(unprotected_hard_links&&) = delete;
  ~unprotected_hard_links() {
    if (!saved_.empty()) {
      (void)write(saved_);
    }
  }
  [[nodiscard]] bool active() const { return !saved_.empty(); }

 private:
  static bool write(const std::string& value) {
    std::ofstream out(path_);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out);
  }
  static constexpr const char* path_ = "/proc/sys/fs/protected_hardlinks";
  std::string saved_;
};

struct hard_link_case {
  const char* name;
  const char* at;  // where the link is planted, under the mailbox's root
  std::vector<std::string> args;
};

TEST(HardLinks, ALinkToARootOnlyFileIsNeverReadNorReplaced) {
  NEEDS_ROOT();
  const unprotected_hard_links unprotected;
  if (!unprotected.active()) {
    GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
  }
  const hard_link_case cases[] = {
      {"the header", "box/system/kolmard.dms", {}},
      {"the beacon text", "box/system/beacon.txt", {"/B"}},
      {"the list", "work/kollist.dat", {}},
  };
  for (const hard_link_case& c : cases) {
    for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
      mailbox box;
      share(box, mode);
      if (std::string(c.at) != "box/system/kolmard.dms") {
        write_file(box.home() + "/system/kolmard.dms", worked_example_header());
      }
      const std::string secret = box.root() + "/secret";
      write_file(secret, "Momenteel: root only\r\nroot:$6$hash:19000:0:99999:7:::\r\n");
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      const std::string planted = box.root() + "/" + c.at;
      ASSERT_TRUE(as_user(other_user, [&] { return ::link(secret.c_str(), planted.c_str()) == 0; }))
          << c.name;
      const std::string secret_before = snapshot(secret);
      const run_output run = box.run({c.args});
      const std::string what = std::string(c.name) + (mode == 01777 ? ", sticky" : "");
      EXPECT_EQ(run.exit_status, 1) << what;
      EXPECT_NE(run.err.find(": refused: it has 2 hard links, and may be another's file\n"),
                std::string::npos)
          << what << ": " << run.err;
      EXPECT_EQ(snapshot(secret), secret_before) << what;
      for (const std::string& dir : {box.work(), box.home() + "/system"}) {
        for (const std::string& name : list_dir(dir)) {
          const std::string path = dir + "/" + name;
          if (path != planted && path != secret) {
            EXPECT_EQ(read_file(path).value_or("").find("root"), std::string::npos)
                << what << ": " << path;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace lister_test
