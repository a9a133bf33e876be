#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "header_records.h"

namespace lister {
namespace {

using lister_test::worked_example_header;

const std::string header = "/box/system\\kolmard.dms";
const std::string beacon = "/box/system\\beacon.txt";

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
    EXPECT_EQ(setup.header_path, header);
    EXPECT_EQ(setup.beacon_path, beacon);
  }
}

TEST(RunLister, WorkedExampleInBeaconMode) {
  fake_platform os;
  os.files[header] = worked_example_header();
  os.files[beacon] = "PI8AMS\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor: niemand.";
  EXPECT_EQ(run_lister(os, {"lister", "/B"}), 0);
  EXPECT_EQ(os.files["kollist.dat"], "      7   AB1CD  @                   \r\n");
  EXPECT_EQ(os.files["aantal.lst"], "2");
  EXPECT_EQ(os.files[beacon],
            "PI8AMS\r\nMomenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ");
  EXPECT_EQ(os.files.size(), 4U);  // no temporary file left
  EXPECT_EQ(os.log[0], "lock");
  EXPECT_EQ(os.log[1], "sweep kollist.dat aantal.lst mails.dat mail.dat " + beacon);
  EXPECT_EQ(os.log.back(), "clear");
  EXPECT_TRUE(os.reports().empty());
}

TEST(RunLister, WithoutBeaconModeTheBeaconIsNotTouched) {
  fake_platform os;
  os.files[header] = worked_example_header();
  os.files[beacon] = "Momenteel\r\n";
  EXPECT_EQ(run_lister(os, {"lister"}), 0);
  EXPECT_EQ(os.files[beacon], "Momenteel\r\n");
  EXPECT_EQ(os.log, (std::vector<std::string>{
                        "lock", "sweep kollist.dat aantal.lst mails.dat mail.dat", "read " + header,
                        "write kollist.dat", "write aantal.lst", "clear"}));
}

TEST(RunLister, MissingHeaderIsAnEmptyList) {
  fake_platform os;
  EXPECT_EQ(run_lister(os, {"lister", "/b"}), 0);
  EXPECT_EQ(os.files["kollist.dat"], "");
  EXPECT_EQ(os.files["aantal.lst"], "1");
  EXPECT_EQ(os.files[beacon], "");
  EXPECT_TRUE(os.reports().empty());
}

struct failure_case {
  const char* name;
  bool reading;      // else writing
  std::string file;  // the one that fails
};

TEST(RunLister, AFailureIsReportedAfterTheClearAndLeavesLaterFilesAlone) {
  const failure_case cases[] = {
      {"header unreadable", true, header},
      {"list not writable", false, "kollist.dat"},
      {"count not writable", false, "aantal.lst"},
      {"temporary not writable", false, "mails.dat"},
      {"sorted temporary not writable", false, "mail.dat"},
      {"beacon unreadable", true, beacon},
      {"beacon not writable", false, beacon},
  };
  const std::map<std::string, std::string> before = {{header, worked_example_header()},
                                                     {beacon, "Momenteel\r\n"},
                                                     {"kollist.dat", "old list"},
                                                     {"aantal.lst", "old count"}};
  for (const failure_case& c : cases) {
    fake_platform os;
    os.files = before;
    (c.reading ? os.read_failures : os.write_failures)[c.file] = "Input/output error";
    EXPECT_EQ(run_lister(os, {"lister", "/B"}), 1) << c.name;
    EXPECT_EQ(os.reports(), std::vector<std::string>{"lister: " + c.file + ": Input/output error"})
        << c.name;
    ASSERT_GE(os.log.size(), 2U);
    EXPECT_EQ(os.log[os.log.size() - 2], "clear") << c.name;
    // Whatever comes at or after the failing file in the run is unchanged.
    bool reached = false;
    for (const char* name :
         {header.c_str(), "kollist.dat", "aantal.lst", "mails.dat", "mail.dat", beacon.c_str()}) {
      reached = reached || c.file == name;
      if (reached && before.count(name) != 0) {
        EXPECT_EQ(os.files[name], before.at(name)) << c.name << ": " << name;
      }
    }
    EXPECT_EQ(os.files.count("mails.dat") + os.files.count("mail.dat"), 0U) << c.name;
  }
}

}  // namespace
}  // namespace lister

namespace lister {
namespace {

struct query_case {
  std::vector<std::string> args;
  std::string output_start;
};

TEST(RunLister, HelpAndVersionAnswerAndTouchNothing) {
  const query_case cases[] = {
      {{"lister", "--help"}, "usage: lister [/B]\n"},
      {{"lister", "-h", "/B"}, "usage: lister [/B]\n"},
      {{"lister", "--version"}, std::string("lister ") + LISTER_VERSION + "\n"},
  };
  for (const query_case& c : cases) {
    fake_platform os;
    os.files[header] = worked_example_header();
    EXPECT_EQ(run_lister(os, c.args), 0);
    EXPECT_EQ(os.output.rfind(c.output_start, 0), 0U) << os.output;
    EXPECT_EQ(os.log, std::vector<std::string>{"output"});  // no file, no clear
  }
}

TEST(RunLister, OnlyTheFirstArgumentIsAQuery) {
  fake_platform os;
  EXPECT_EQ(run_lister(os, {"lister", "/B", "--help"}), 0);
  EXPECT_EQ(os.output, "");
  EXPECT_EQ(os.files.count("kollist.dat"), 1U);
}

}  // namespace
}  // namespace lister
