// SPDX-License-Identifier: MIT
// The header scan and the list files on a real disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "disk_mailbox.h"
#include "header_records.h"
#include "list/header_scan.h"
#include "list/list_files.h"

namespace lister_test {
namespace {

struct window_case {
  const char* name;
  std::string file;
  std::size_t rows;
  unsigned first_number;
  unsigned last_number;
};

using list_disk = disk_mailbox;

TEST_F(list_disk, ScanReadsTheNewest499RecordsOnTheirBoundaries) {
  const window_case cases[] = {
      {"exactly 499 records", numbered_records(499), 499, 1, 499},
      {"500 records", numbered_records(500), 499, 2, 500},
      {"500 records and 17 bytes of the next", numbered_records(501).substr(0, 128 * 500 + 17), 499,
       3, 501},
      {"499 records and one byte", numbered_records(500).substr(0, 63873), 499, 2, 0},
      {"4000 records", numbered_records(4000), 499, 3502, 4000},
      {"one record", numbered_records(1, 7), 1, 7, 7},
  };
  for (const window_case& c : cases) {
    put(at("box/SYSTEM/KOLMARD.DMS"), c.file);
    open_ok();
    const result<list_scan> scanned = scan_header(box, false);
    ASSERT_TRUE(scanned.ok()) << c.name;
    const list_scan& scan = scanned.value;
    ASSERT_EQ(scan.records, c.rows) << c.name;
    // Newest first: a line is " ", the number in six columns, and the rest.
    const std::string_view list = scan.kollist.view();
    const std::size_t last_line = list.rfind('\n', list.size() - 2) + 1;
    EXPECT_EQ(std::stoul(std::string(list.substr(last_line + 1, 6))), c.first_number) << c.name;
    if (c.last_number != 0) {
      EXPECT_EQ(std::stoul(std::string(list.substr(1, 6))), c.last_number) << c.name;
    }
  }
}

// Past 2 and 4 GiB, where a 32-bit build without 64-bit offsets can
// neither open the file nor name where its last records start. Sparse:
// the disk keeps only the records.
TEST_F(list_disk, AHeaderPastFourGibIsReadAtItsEnd) {
  const std::string path = at("box/SYSTEM/KOLMARD.DMS");
  put(path, "");
  constexpr std::uintmax_t hole = std::uintmax_t{5} << 30;
  std::error_code failed;
  fs::resize_file(path, hole, failed);
  if (failed) {
    GTEST_SKIP() << "no sparse file of 5 GiB here: " << failed.message();
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << numbered_records(600);
  }
  ASSERT_EQ(fs::file_size(path), hole + std::uintmax_t{600} * 128);
  open_ok();
  const result<list_scan> scanned = scan_header(box, false);
  ASSERT_TRUE(scanned.ok()) << scanned.error->message;
  ASSERT_EQ(scanned.value.records, 499U);
  // Newest first: the last record's number, down to the 102nd's.
  const std::string_view list = scanned.value.kollist.view();
  const std::size_t last_line = list.rfind('\n', list.size() - 2) + 1;
  EXPECT_EQ(std::stoul(std::string(list.substr(1, 6))), 600U);
  EXPECT_EQ(std::stoul(std::string(list.substr(last_line + 1, 6))), 102U);
}

TEST_F(list_disk, AMissingOrEmptyHeaderHasNoRowsAndAnUnreadableOneFails) {
  open_ok();
  result<list_scan> scan = scan_header(box, true);
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(scan.value.records, 0U);
  EXPECT_TRUE(scan.value.kollist.view().empty());

  put(at("box/SYSTEM/kolmard.dms"), "");
  open_ok();
  scan = scan_header(box, true);
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(scan.value.records, 0U);
  EXPECT_TRUE(scan.value.kollist.view().empty());

  put(at("box/SYSTEM/kolmard.dms"), numbered_records(3));
  os.fail("read", "kolmard.dms", failure{failure::other, "Input/output error"});
  open_ok();
  scan = scan_header(box, false);
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error->message, shown(home() + "SYSTEM/kolmard.dms") + ": Input/output error");
}

TEST_F(list_disk, ListFilesAreDosTextInTheCurrentDirectory) {
  open_ok();
  raw_record a;
  a.text = "a";
  raw_record b;
  b.text = "b";
  const result<int> total = write_list_files(box, scan_header_bytes(a.bytes() + b.bytes(), false));
  ASSERT_TRUE(total.ok());
  const std::string row = "     1" + std::string(9, ' ') + " @ " + std::string(18, ' ');
  EXPECT_EQ(get("kollist.dat"), " " + row + "b\r\n " + row + "a\r\n");
  EXPECT_EQ(get("aantal.lst"), "3");
  EXPECT_EQ(total.value, 3);
}

TEST_F(list_disk, AFailedListLeavesTheCountAlone) {
  put("aantal.lst", "old");
  os.fail("write", "", failure{failure::other, "No space left on device"});
  open_ok();
  const result<int> total = write_list_files(box, scan_header_bytes(raw_record{}.bytes(), false));
  ASSERT_FALSE(total.ok());
  EXPECT_EQ(total.error->message, in_work("kollist.dat") + ": No space left on device");
  EXPECT_EQ(get("aantal.lst"), "old");
  EXPECT_EQ(listing("."), names{"aantal.lst"});
}

}  // namespace
}  // namespace lister_test
