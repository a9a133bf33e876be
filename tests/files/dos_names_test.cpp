// SPDX-License-Identifier: MIT
#include "files/dos_names.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "files/replace.h"
#include "run/run_sequence.h"

namespace lister {
namespace {

using names = std::vector<std::string>;

struct name_case {
  const char* name;
  names on_disk;  // files in /work
  mailbox_file asked;
  std::string path;  // what it resolves to
  bool found;
};

TEST(ResolveDosName, ExactThenTheFirstCaseVariantInByteOrderElseAsSpelled) {
  const name_case cases[] = {
      {"exact", {"kollist.dat"}, in_current_dir("kollist.dat"), "kollist.dat", true},
      {"all capitals", {"KOLLIST.DAT"}, in_current_dir("kollist.dat"), "KOLLIST.DAT", true},
      {"several variants: the first in byte order",
       {"kolList.dat", "Kollist.dat", "kOLLIST.DAT"},
       in_current_dir("kollist.dat"),
       "Kollist.dat",
       true},
      {"exact before any variant",
       {"KOLLIST.DAT", "kollist.dat"},
       in_current_dir("kollist.dat"),
       "kollist.dat",
       true},
      {"missing: as the system spells it",
       {"other.dat"},
       in_current_dir("kollist.dat"),
       "kollist.dat",
       false},
      {"through ./", {"AANTAL.LST"}, {"./", "aantal.lst"}, "./AANTAL.LST", true},
      {"through ../", {"AANTAL.LST"}, {"../work/", "aantal.lst"}, "../work/AANTAL.LST", true},
  };
  for (const name_case& c : cases) {
    fake_platform os;
    for (const std::string& f : c.on_disk) {
      os.put_file(f, "x");
    }
    file_session files(os);
    const result<disk_name> got = resolve_dos_name(files, c.asked);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got.value.path, c.path) << c.name;
    EXPECT_EQ(got.value.info.type != file_type::missing, c.found) << c.name;
  }
}

struct component_case {
  const char* name;
  std::string home;    // made with a "SYSTEM" directory holding `header`
  std::string header;  // as spelled on disk
  std::string path;    // what "system\\kolmard.dms" resolves to
  file_type type;
};

TEST(ResolveDosName, EachComponentUnderTheProgramDir) {
  const component_case cases[] = {
      // The exact "system" is there too, and comes first; it holds no header.
      {"exact directory first", "/box", "Kolmard.DMS", "/box/system/kolmard.dms",
       file_type::missing},
      {"all capitals, as a DOS host writes", "/dos", "KOLMARD.DMS", "/dos/SYSTEM/KOLMARD.DMS",
       file_type::regular},
  };
  for (const component_case& c : cases) {
    fake_platform os;
    os.put_dir(c.home);
    os.put_dir(c.home + "/SYSTEM");
    os.put_file(c.home + "/SYSTEM/" + c.header, "x");
    file_session files(os);
    const result<disk_name> got = resolve_dos_name(files, {c.home + "/", "system\\kolmard.dms"});
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got.value.path, c.path) << c.name;
    EXPECT_EQ(got.value.info.type, c.type) << c.name;
  }
}

TEST(ResolveDosName, SeesAFileTheRunMadeWhateverTheDirectoryIsCalled) {
  fake_platform os;
  file_session files(os);
  // Listed first as "", then written to as "./".
  ASSERT_TRUE(resolve_dos_name(files, in_current_dir("kollist.dat")).ok());
  ASSERT_NE(dir_listing(files, ""), nullptr);
  ASSERT_FALSE(replace_file(files, {"./", "AANTAL.LST"}, "3"));
  const result<disk_name> got = resolve_dos_name(files, in_current_dir("aantal.lst"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value.path, "AANTAL.LST");
}

TEST(ResolveDosName, AnUnreadableDirectoryStillFindsExactAndAllCapitals) {
  for (const char* spelled : {"aantal.lst", "AANTAL.LST"}) {
    fake_platform os;
    os.put_file(spelled, "old");
    os.fail("list_dir", "/work", "Permission denied");
    file_session files(os);
    (void)dir_listing(files, "");  // tried, and failed, before the name is looked up
    const result<disk_name> got = resolve_dos_name(files, in_current_dir("aantal.lst"));
    ASSERT_TRUE(got.ok()) << spelled;
    EXPECT_EQ(got.value.path, spelled);
    EXPECT_EQ(got.value.info.type, file_type::regular) << spelled;
  }
}

TEST(RunLister, AListLinkedToACaseVariantOfTheCountLeavesOneCountFile) {
  fake_platform os;
  os.put_file("/box/system/kolmard.dms", "");
  os.put_link("kollist.dat", "./AANTAL.LST");
  ASSERT_EQ(run_lister(os, {"lister"}), 0);
  EXPECT_EQ(os.names_in("/work"), (names{"AANTAL.LST", "kollist.dat"}));
  EXPECT_EQ(os.file("AANTAL.LST"), "1");
}

}  // namespace
}  // namespace lister
