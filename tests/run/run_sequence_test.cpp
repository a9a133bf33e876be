// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "header_records.h"
#include "run/version.h"

namespace lister {
namespace {

using lister_test::worked_example_header;

const std::string header = "/box/system/kolmard.dms";
const std::string beacon = "/box/system/beacon.txt";

struct mode_case {
  std::vector<std::string> args;
  bool beacon_mode;
};

TEST(PlanRun, PathsLieUnderTheProgramDirAndOnlyTheFirstArgumentCounts) {
  const mode_case cases[] = {
      {{"lister"}, false},
      {{"lister", "/B"}, true},
      {{"lister", "/b"}, true},
      {{"lister", "/B", "extra"}, true},
      {{"lister", "B"}, false},
      {{"lister", "/BX"}, false},
      {{"lister", "x", "/B"}, false},
      {{}, false},
  };
  for (const mode_case& c : cases) {
    fake_platform os;
    const run_setup setup = plan_run(os, c.args);
    EXPECT_EQ(setup.beacon_mode, c.beacon_mode) << c.args.size();
    EXPECT_EQ(setup.header.dir + setup.header.name, "/box/system\\kolmard.dms");
    EXPECT_EQ(setup.beacon.dir + setup.beacon.name, "/box/system\\beacon.txt");
  }
}

TEST(RunLister, WorkedExampleInBeaconMode) {
  fake_platform os;
  os.put_file(header, worked_example_header());
  os.put_file(beacon, "PI8AMS\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor: niemand.");
  EXPECT_EQ(run_lister(os, {"lister", "/B"}), 0);
  EXPECT_EQ(os.file("/work/kollist.dat"), "      7   AB1CD  @                   \r\n");
  EXPECT_EQ(os.file("/work/aantal.lst"), "2");
  EXPECT_EQ(os.file(beacon),
            "PI8AMS\r\nMomenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ");
  EXPECT_EQ(os.names_in("/work"), (std::vector<std::string>{"aantal.lst", "kollist.dat"}));
  EXPECT_EQ(os.names_in("/box/system"), (std::vector<std::string>{"beacon.txt", "kolmard.dms"}));
  EXPECT_EQ(os.log.front(), "lock /work");
  EXPECT_EQ(os.log.back(), "clear");
  EXPECT_TRUE(os.reports().empty());
  EXPECT_EQ(os.open_handles(), 0U);
}

TEST(RunLister, WithoutBeaconModeTheBeaconIsNotTouched) {
  fake_platform os;
  os.put_file(header, worked_example_header());
  os.put_file(beacon, "Momenteel\r\n");
  EXPECT_EQ(run_lister(os, {"lister"}), 0);
  EXPECT_EQ(os.file(beacon), "Momenteel\r\n");
  for (const std::string& entry : os.log) {
    EXPECT_EQ(entry.find("beacon"), std::string::npos) << entry;
  }
}

TEST(RunLister, MissingHeaderIsAnEmptyList) {
  fake_platform os;
  EXPECT_EQ(run_lister(os, {"lister", "/b"}), 0);
  EXPECT_EQ(os.file("/work/kollist.dat"), "");
  EXPECT_EQ(os.file("/work/aantal.lst"), "1");
  EXPECT_EQ(os.file(beacon), "");
  EXPECT_TRUE(os.reports().empty());
}

struct failure_case {
  const char* name;
  const char* op;    // the primitive that fails
  std::string path;  // on this path
  std::string reported;
};

TEST(RunLister, AFailureIsReportedAfterTheClearAndLeavesLaterFilesAlone) {
  const failure_case cases[] = {
      {"header unreadable", "read_file", header, header},
      {"list not written", "rename", "/work/kollist.dat", "kollist.dat"},
      {"count not written", "rename", "/work/aantal.lst", "aantal.lst"},
      {"names not written", "write", "/work/mails.dat", "mails.dat"},
      {"sorted names not written", "write", "/work/mail.dat", "mail.dat"},
      {"beacon unreadable", "read_file", beacon, beacon},
      {"beacon not written", "rename", beacon, beacon},
  };
  const std::vector<std::string> order = {
      header, "/work/kollist.dat", "/work/aantal.lst", "/work/mails.dat", "/work/mail.dat", beacon};
  for (const failure_case& c : cases) {
    fake_platform os;
    os.put_file(header, worked_example_header());
    os.put_file(beacon, "Momenteel\r\n");
    os.put_file("kollist.dat", "old list");
    os.put_file("aantal.lst", "old count");
    os.fail(c.op, c.path, "Input/output error");
    EXPECT_EQ(run_lister(os, {"lister", "/B"}), 1) << c.name;
    EXPECT_EQ(os.reports(),
              std::vector<std::string>{"lister: " + c.reported + ": Input/output error"})
        << c.name;
    ASSERT_GE(os.log.size(), 2U);
    EXPECT_EQ(os.log[os.log.size() - 2], "clear") << c.name;
    // Whatever comes at or after the failing file in the run is unchanged.
    bool reached = false;
    for (const std::string& name : order) {
      reached = reached || c.path == name;
      if (reached && name == "/work/kollist.dat") {
        EXPECT_EQ(os.file(name), "old list") << c.name;
      }
      if (reached && name == "/work/aantal.lst") {
        EXPECT_EQ(os.file(name), "old count") << c.name;
      }
      if (reached && name == beacon) {
        EXPECT_EQ(os.file(name), "Momenteel\r\n") << c.name;
      }
    }
    EXPECT_EQ(os.names_in("/work"), (std::vector<std::string>{"aantal.lst", "kollist.dat"}))
        << c.name;
    EXPECT_EQ(os.names_in("/box/system"), (std::vector<std::string>{"beacon.txt", "kolmard.dms"}))
        << c.name;
    EXPECT_EQ(os.open_handles(), 0U) << c.name;
  }
}

TEST(RunLister, AProgramOutsideAMailboxWritesNothing) {
  fake_platform os;
  os.home = "/usr/bin/";
  os.put_file("kollist.dat", "good list");
  EXPECT_EQ(run_lister(os, {"lister", "/B"}), 1);
  EXPECT_EQ(os.reports(),
            std::vector<std::string>{"lister: /usr/bin/system: No such file or directory"});
  EXPECT_EQ(os.file("kollist.dat"), "good list");
  EXPECT_EQ(os.names_in("/work"), std::vector<std::string>{"kollist.dat"});
}

TEST(RunLister, ALockNotHadIsReportedAndNothingIsWritten) {
  fake_platform os;
  os.fail("lock_dir", "/work", "Permission denied");
  EXPECT_EQ(run_lister(os, {"lister"}), 1);
  EXPECT_EQ(os.reports(), std::vector<std::string>{"lister: /work: Permission denied"});
  EXPECT_EQ(os.names_in("/work"), std::vector<std::string>{});
}

struct query_case {
  std::vector<std::string> args;
  std::string output_start;
};

TEST(RunLister, HelpAndVersionAnswerAndTouchNothing) {
  const query_case cases[] = {
      {{"lister", "--help"}, "usage: lister [/B]\n"},
      {{"lister", "-h", "/B"}, "usage: lister [/B]\n"},
      {{"lister", "/?"}, "usage: lister [/B]\n   or: lister --help | --version\n"},
      {{"lister", "--version"},
       std::string("lister ") + lister_version + "\nCopyright (c) 2026 the lister authors\n"},
  };
  for (const query_case& c : cases) {
    fake_platform os;
    os.put_file(header, worked_example_header());
    EXPECT_EQ(run_lister(os, c.args), 0);
    EXPECT_EQ(os.output.rfind(c.output_start, 0), 0U) << os.output;
    EXPECT_EQ(os.log, std::vector<std::string>{"output"});  // no file, no clear
  }
}

TEST(RunLister, AUnixStyleFirstArgumentIsNamedAndIgnored) {
  for (const char* arg : {"-B", "--beacon", "-"}) {
    fake_platform os;
    EXPECT_EQ(run_lister(os, {"lister", arg}), 0) << arg;
    EXPECT_EQ(os.reports(), std::vector<std::string>{"lister: ignoring argument '" +
                                                     std::string(arg) + "' (beacon mode is /B)"});
    EXPECT_EQ(os.log[os.log.size() - 2], "clear") << arg;  // said after the screen is cleared
    EXPECT_EQ(os.file("/box/system/beacon.txt"), std::nullopt) << arg;
    EXPECT_TRUE(os.file("kollist.dat").has_value()) << arg;
  }
}

TEST(RunLister, OnlyTheFirstArgumentIsAQuery) {
  fake_platform os;
  EXPECT_EQ(run_lister(os, {"lister", "/B", "--help"}), 0);
  EXPECT_EQ(os.output, "");
  EXPECT_TRUE(os.file("kollist.dat").has_value());
}

}  // namespace
}  // namespace lister
