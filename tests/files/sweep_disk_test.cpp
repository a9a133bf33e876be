// SPDX-License-Identifier: MIT
// The sweep of killed runs' leftovers on a real disk: only entries at the
// run's own temporary names go, whatever else the directory holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "disk_mailbox.h"
#include "files/files.h"

namespace lister_test {
namespace {

class sweep_disk : public disk_mailbox {
 protected:
  // An hour old: well past the grace a live run's temporary gets.
  static void put_old(const std::string& path) {
    put(path, "x");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

// A temporary is a hidden name: the dot, the file's name, ".lister-" and
// sixteen hex digits (or an earlier release's PID-N, or a slot's digit),
// under any spelling the file had when a run was killed. Names one
// character off are the runner's own files, old as they may be, and stay.
TEST_F(sweep_disk, OnlyTheRunsOwnTemporaryNamesAreSwept) {
  const names leftovers = {".KOLLIST.DAT.lister-2", ".Kollist.dat.lister-0123456789abcdef",
                           ".kollist.dat.lister-0123456789abcdef"};
  const names near_misses = {
      "Xkollist.dat.lister-0123456789abcdef",  // another character for the dot
      "_kollist.dat.lister-0123456789abcdef",
      "kollist.dat.lister-0123456789abcdef",  // no dot at all
      "Xkollist.dat.lister-123-4",            // an earlier release's name, less its dot
      "Xkollist.dat.lister-0",                // a slot's name, less its dot
      "..kollist.dat.lister-0123456789abcdef",
      ".kollist.datXlister-0123456789abcdef",
      ".kollist.dat.listerX0123456789abcdef",
      ".kollist.dat.lister-0123456789abcdeg",
      ".kollist.dat.lister-0123456789abcde",
      ".kollist.dat.lister-0123456789abcdef0",
      ".aantal.lst.lister-0123456789abcdef",  // another output's: not swept beside this one
  };
  put("kollist.dat", "old");
  for (const std::string& n : leftovers) {
    put_old(n);
  }
  for (const std::string& n : near_misses) {
    put_old(n);
  }
  open_ok();
  result<found_file> list = find_file(box, list_file);
  ASSERT_TRUE(list.ok());
  names stale = sweep_leftovers(box, list.value, true).stale;
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(stale, leftovers);

  ASSERT_FALSE(replace_file(box, list.value, std::string_view("new")));
  EXPECT_EQ(get("kollist.dat"), "new");
  names stays = near_misses;
  stays.emplace_back("kollist.dat");
  std::sort(stays.begin(), stays.end());
  EXPECT_EQ(listing("."), stays);
  for (const std::string& n : near_misses) {
    EXPECT_EQ(get(n), "x") << n;
  }
}

}  // namespace
}  // namespace lister_test
