// SPDX-License-Identifier: MIT
// The whole run in a scratch mailbox, through the real platform.
#include <gtest/gtest.h>

#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "disk_mailbox.h"
#include "files/files.h"
#include "header_records.h"
#include "run/run_sequence.h"
#include "run/version.h"

namespace lister_test {
namespace {

class run_disk : public disk_mailbox {
 protected:
  void SetUp() override {
    disk_mailbox::SetUp();
    os.program = home();
    put(at("box/SYSTEM/KOLMARD.DMS"), worked_example_header());
    put(at("box/SYSTEM/BEACON.TXT"), first_beacon);
  }
  [[nodiscard]] std::string beacon() const { return get(at("box/SYSTEM/BEACON.TXT")); }
  const std::string first_beacon =
      "PI8AMS\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor: niemand.";
};

struct arguments_case {
  std::vector<std::string> args;
  bool beacon_mode;
  bool check;
  run_query query;
  const char* ignored;      // the mode argument warned of, if any
  const char* usage_error;  // what the run says before it stops, if anything
};

TEST_F(run_disk, OptionsCountAnywhereAndOnlyTheFirstOtherArgumentDecidesTheMode) {
  constexpr run_query none = run_query::none;
  const arguments_case cases[] = {
      {{"lister"}, false, false, none, nullptr, nullptr},
      {{}, false, false, none, nullptr, nullptr},
      {{"lister", "/B"}, true, false, none, nullptr, nullptr},
      {{"lister", "/b"}, true, false, none, nullptr, nullptr},
      {{"lister", "/B", "x"}, true, false, none, nullptr, nullptr},
      {{"lister", "B"}, false, false, none, "B", nullptr},
      {{"lister", "/BX"}, false, false, none, "/BX", nullptr},
      {{"lister", "x", "/B"}, false, false, none, "x", nullptr},
      {{"lister", "--check", "/B"}, true, true, none, nullptr, nullptr},
      {{"lister", "/B", "--check"}, true, true, none, nullptr, nullptr},
      {{"lister", "/B", "x", "--check"}, true, true, none, nullptr, nullptr},
      {{"lister", "--check"}, false, true, none, nullptr, nullptr},
      {{"lister", "--", "--check"}, false, false, none, "--check", nullptr},
      {{"lister", "-h"}, false, false, run_query::help, nullptr, nullptr},
      {{"lister", "/B", "--help"}, true, false, run_query::help, nullptr, nullptr},
      {{"lister", "--version", "--help"}, false, false, run_query::version, nullptr, nullptr},
      {{"lister", "--chek"}, false, false, none, nullptr, "unrecognized option '--chek'"},
      {{"lister", "/B", "--dry-run"},
       false,
       false,
       none,
       nullptr,
       "unrecognized option '--dry-run'"},
      {{"lister", "--check=/B"},
       false,
       false,
       none,
       nullptr,
       "option '--check' doesn't allow an argument"},
      {{"lister", "--help=x"},
       false,
       false,
       none,
       nullptr,
       "option '--help' doesn't allow an argument"},
      {{"lister", "--check", "---"}, false, false, none, nullptr, "unrecognized option '---'"},
  };
  for (const arguments_case& c : cases) {
    const run_arguments got = parse_arguments(c.args);
    const std::string line = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(got.beacon_mode, c.beacon_mode) << line;
    EXPECT_EQ(got.query, c.query) << line;
    EXPECT_EQ(got.ignored.value_or("(none)"), c.ignored == nullptr ? "(none)" : c.ignored) << line;
    EXPECT_EQ(got.usage_error.value_or("(none)"),
              c.usage_error == nullptr ? "(none)" : c.usage_error)
        << line;
    if (c.usage_error == nullptr) {
      EXPECT_EQ(got.check, c.check) << line;
    }
  }
}

struct abbreviation_case {
  const char* arg;
  bool check;
  run_query query;
  const char* usage_error;  // GNU getopt_long's words, if it refuses the word
};

TEST_F(run_disk, ALongOptionMayBeCutShortWhileItStaysUnambiguousAsWithGnu) {
  constexpr run_query none = run_query::none;
  const abbreviation_case cases[] = {
      {"--c", true, none, nullptr},
      {"--ch", true, none, nullptr},
      {"--chec", true, none, nullptr},
      {"--h", false, run_query::help, nullptr},
      {"--he", false, run_query::help, nullptr},
      {"--v", false, run_query::version, nullptr},
      {"--vers", false, run_query::version, nullptr},
      {"--checks", false, none, "unrecognized option '--checks'"},
      {"--cx", false, none, "unrecognized option '--cx'"},
      {"--C", false, none, "unrecognized option '--C'"},
      {"--chek=1", false, none, "unrecognized option '--chek=1'"},
      {"--ch=/B", false, none, "option '--check' doesn't allow an argument"},
      {"--he=", false, none, "option '--help' doesn't allow an argument"},
      // Only an empty name begins more than one of them.
      {"--=x", false, none,
       "option '--=x' is ambiguous; possibilities: '--check' '--help' '--version'"},
      {"--=", false, none,
       "option '--=' is ambiguous; possibilities: '--check' '--help' '--version'"},
  };
  for (const abbreviation_case& c : cases) {
    const run_arguments got = parse_arguments({"lister", "/B", c.arg});
    EXPECT_EQ(got.usage_error.value_or("(none)"),
              c.usage_error == nullptr ? "(none)" : c.usage_error)
        << c.arg;
    if (c.usage_error == nullptr) {
      EXPECT_EQ(got.check, c.check) << c.arg;
      EXPECT_EQ(got.query, c.query) << c.arg;
      EXPECT_TRUE(got.beacon_mode) << c.arg;
    }
  }
}

TEST_F(run_disk, AnUnknownLongOptionStopsTheRunBeforeAnythingIsRead) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"lister", "--chek"},
                                               {"lister", "/B", "--check=/B"},
                                               {"lister", "--dry-run", "/B"},
                                               {"lister", "--check", "--verbose"},
                                               {"lister", "--=x", "/B"},
                                               {"lister", "--he=1"}}) {
    os.log.clear();
    os.reported.clear();
    EXPECT_EQ(run_lister(os, args), 2) << args.back();
    ASSERT_EQ(os.reported.size(), 2U) << args.back();
    EXPECT_EQ(os.reported[1], "Try 'lister --help' for more information.");
    EXPECT_EQ(os.log, names(2, "report")) << args.back();
  }
  EXPECT_EQ(beacon(), first_beacon);
}

TEST_F(run_disk, TheMailboxIsTheProgramsDirectoryUnlessTheVariableNamesOne) {
  EXPECT_EQ(plan_run(os, {"lister"}).home_dir, home());
  // With its separator; on Windows whole, as the system resolves it, with its own.
  using named_case = std::pair<std::string, std::string>;
  const std::vector<named_case> named =
      on_windows ? std::vector<named_case>{{R"(C:\Mailbox\PI8AMS)", R"(C:\Mailbox\PI8AMS\)"},
                                           {"C:/Mailbox/PI8AMS/", R"(C:\Mailbox\PI8AMS\)"},
                                           {R"(..\box)", home()},
                                           {"../box/./", home()}}
                 : std::vector<named_case>{{"/srv/mailbox/pi8ams", "/srv/mailbox/pi8ams/"},
                                           {"/srv/mailbox/pi8ams/", "/srv/mailbox/pi8ams/"},
                                           {"../box", "../box/"}};
  for (const auto& [given, home_dir] : named) {
    os.env[mailbox_variable] = given;
    EXPECT_EQ(plan_run(os, {"lister"}).home_dir, home_dir) << given;
  }
  // A program started by a relative path, as from a Windows folder beside the mailbox.
  os.env.clear();
  os.program = on_windows ? R"(..\box\)" : home();
  EXPECT_EQ(plan_run(os, {"lister"}).home_dir, home());
  os.program = home();
  os.env[mailbox_variable] = "";  // set but empty: said, and then as if unset
  const run_setup empty = plan_run(os, {"lister"});
  EXPECT_EQ(empty.home_dir, home());
  EXPECT_EQ(empty.warnings,
            names{"LISTER_MAILBOX is empty; ignored: the mailbox is the program's directory"});

  os.program = "/usr/bin/";
  os.env[mailbox_variable] = home();
  EXPECT_EQ(run_lister(os, {"lister", "/B"}), 0);
  EXPECT_EQ(get("aantal.lst"), "2");
}

TEST_F(run_disk, WorkedExampleInBeaconMode) {
  EXPECT_EQ(run_lister(os, {"lister", "/B"}), 0);
  EXPECT_EQ(get("kollist.dat"), "      7   AB1CD  @                   \r\n");
  EXPECT_EQ(get("aantal.lst"), "2");
  EXPECT_EQ(beacon(),
            "PI8AMS\r\nMomenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ");
  EXPECT_EQ(listing("."), (names{"aantal.lst", "kollist.dat"}));
  EXPECT_EQ(listing(at("box/SYSTEM")), (names{"BEACON.TXT", "KOLMARD.DMS"}));
  EXPECT_EQ(os.log.back(), "clear");
  EXPECT_TRUE(os.reported.empty());
}

TEST_F(run_disk, WithoutBeaconModeTheBeaconIsNotTouched) {
  EXPECT_EQ(run_lister(os, {"lister"}), 0);
  EXPECT_EQ(beacon(), first_beacon);
  for (const std::string& entry : os.log) {
    EXPECT_EQ(entry.find("BEACON"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("beacon"), std::string::npos) << entry;
  }
}

TEST_F(run_disk, AMissingHeaderIsAnEmptyList) {
  fs::remove(at("box/SYSTEM/KOLMARD.DMS"));
  fs::remove(at("box/SYSTEM/BEACON.TXT"));
  EXPECT_EQ(run_lister(os, {"lister", "/b"}), 0);
  EXPECT_EQ(get("kollist.dat"), "");
  EXPECT_EQ(get("aantal.lst"), "1");
  EXPECT_EQ(get(at("box/SYSTEM/beacon.txt")), "");
  // A new mailbox may have no header yet; a beacon without its line is said.
  EXPECT_EQ(os.reported, names{"lister: " + shown(home() + "SYSTEM/beacon.txt") +
                               ": no line holds \"Momenteel\"; it is written back as it is"});
  os.reported.clear();
  EXPECT_EQ(run_lister(os, {"lister"}), 0);
  EXPECT_TRUE(os.reported.empty());
}

struct failure_case {
  const char* op;    // the primitive that fails
  const char* name;  // at this name
  const char* reported;
  bool count_kept;  // the count keeps its old bytes
  bool list_kept;
};

TEST_F(run_disk, AFailureIsReportedAfterTheClearAndLeavesLaterFilesAlone) {
  const failure_case cases[] = {
      {"read", "KOLMARD.DMS", "SYSTEM/KOLMARD.DMS", true, true},
      {"commit", "kollist.dat", "kollist.dat", true, true},
      {"commit", "aantal.lst", "aantal.lst", true, false},
      {"read", "BEACON.TXT", "SYSTEM/BEACON.TXT", false, false},
      {"commit", "BEACON.TXT", "SYSTEM/BEACON.TXT", false, false},
  };
  for (const failure_case& c : cases) {
    put("kollist.dat", "old list");
    put("aantal.lst", "old count");
    os.clear_faults();
    os.reported.clear();
    os.fail(c.op, c.name, failure{failure::other, "Input/output error"});
    EXPECT_EQ(run_lister(os, {"lister", "/B"}), 1) << c.op << " " << c.name;
    const std::string named = std::string(c.reported).rfind("SYSTEM", 0) == 0
                                  ? shown(home() + c.reported)
                                  : in_work(c.reported);
    EXPECT_EQ(os.reported, names{"lister: " + named + ": Input/output error"});
    EXPECT_EQ(os.log[os.log.size() - 2], "clear") << c.name;
    EXPECT_EQ(beacon(), first_beacon) << c.name;
    EXPECT_EQ(get("aantal.lst") == "old count", c.count_kept) << c.name;
    EXPECT_EQ(get("kollist.dat") == "old list", c.list_kept) << c.name;
    EXPECT_EQ(listing("."), (names{"aantal.lst", "kollist.dat"})) << c.name;
    EXPECT_EQ(listing(at("box/SYSTEM")), (names{"BEACON.TXT", "KOLMARD.DMS"})) << c.name;
  }
}

TEST_F(run_disk, AProgramOutsideAMailboxWritesNothing) {
  put("kollist.dat", "good list");
  os.program = at("work") + "/";
  EXPECT_EQ(run_lister(os, {"lister", "/B"}), 1);
  ASSERT_EQ(os.reported.size(), 1U);
  const std::string missing =
      "lister: " + shown(at("work") + "/system") + ": No such file or directory (";
  EXPECT_EQ(os.reported[0].rfind(missing, 0), 0U) << os.reported[0];
  EXPECT_EQ(get("kollist.dat"), "good list");
  EXPECT_EQ(listing("."), names{"kollist.dat"});
}

struct query_case {
  std::vector<std::string> args;
  std::string output_start;
};

TEST_F(run_disk, HelpAndVersionAnswerAndTouchNothing) {
  const query_case cases[] = {
      {{"lister", "--help"}, "Usage: lister [--check] [/B]\n"},
      {{"lister", "-h", "/B"}, "Usage: lister [--check] [/B]\n"},
      {{"lister", "/B", "--help"}, "Usage: lister [--check] [/B]\n"},
      {{"lister", "/?"}, "Usage: lister [--check] [/B]\n   or: lister --help | --version\n"},
      {{"lister", "--version"},
       std::string("lister ") + lister_version + "\nCopyright (c) 2026 the lister authors\n"},
      {{"lister", "--he"}, "Usage: lister [--check] [/B]\n"},
      {{"lister", "/B", "--vers"}, std::string("lister ") + lister_version + "\n"},
      // As GNU tools answer: the first of the two.
      {{"lister", "--version", "-h"}, std::string("lister ") + lister_version + "\n"},
      {{"lister", "-h", "--version"}, "Usage: lister [--check] [/B]\n"},
  };
  for (const query_case& c : cases) {
    os.output_text.clear();
    os.log.clear();
    EXPECT_EQ(run_lister(os, c.args), 0);
    EXPECT_EQ(os.output_text.rfind(c.output_start, 0), 0U) << os.output_text;
    EXPECT_EQ(os.log, names{"output"});  // no file, no clear
  }
}

struct stray_case {
  std::string arg;
  std::string shown;
};

TEST_F(run_disk, AFirstArgumentThatMeansNothingIsNamedAndIgnored) {
  const stray_case cases[] = {
      {"-B", "'-B'"},
      {"-beacon", "'-beacon'"},
      {"-", "'-'"},
      {"/Bx", "'/Bx'"},
      {"B", "'B'"},
      {"/h", "'/h'"},
      {"", "''"},
      {"a b", "'a b'"},
      {"\x1b[2J", "$'\\033''[2J'"},
  };
  for (const stray_case& c : cases) {
    os.reported.clear();
    EXPECT_EQ(run_lister(os, {"lister", c.arg}), 0) << c.arg;
    EXPECT_EQ(os.reported, names{"lister: ignoring argument " + c.shown + " (beacon mode is /B)"});
    EXPECT_EQ(os.log[os.log.size() - 2], "clear") << c.arg;  // said after the screen is cleared
    EXPECT_EQ(beacon(), first_beacon) << c.arg;
  }
  os.reported.clear();
  EXPECT_EQ(run_lister(os, {"lister", "/B", "-x"}), 0);  // only the first counts
  EXPECT_TRUE(os.reported.empty());
}

TEST_F(run_disk, AProgramOutsideAMailboxSaysHowOneIsFound) {
  os.program = at("work") + "/";
  EXPECT_EQ(run_lister(os, {"lister"}), 1);
  const std::string missing =
      "lister: " + shown(at("work") + "/system") + ": No such file or directory";
  // Windows keeps the program out of a mailbox: there the variable alone names one.
  const std::string program = at("work") + "/lister";
  EXPECT_EQ(os.reported,
            names{missing + (on_windows ? " (set LISTER_MAILBOX=MAILBOX, the folder that holds "
                                          "SYSTEM)"
                                        : " (lister serves the mailbox it is linked into: ln -s " +
                                              quote_name(program) +
                                              " MAILBOX/lister, or set LISTER_MAILBOX=MAILBOX)")});
  os.reported.clear();
  os.env[mailbox_variable] = at("work");
  EXPECT_EQ(run_lister(os, {"lister"}), 1);
  EXPECT_EQ(os.reported, names{missing + " (LISTER_MAILBOX names no mailbox)"});
}

struct check_case {
  const char* name;
  std::function<void(run_disk&)> make;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> lines;  // each appears in the output
  const char* once = nullptr;      // and this only once
};

TEST_F(run_disk, CheckSaysWhatTheNextRunWouldFindAndChangesNothing) {
  const auto said = [](const std::string& name, const std::string& words) {
    return native(name) + ": " + words;
  };
  const auto not_reached = [&said](const std::string& name) { return said(name, "not reached\n"); };
  const std::string beacon_not_reached = not_reached("SYSTEM/BEACON.TXT");
  const check_case cases[] = {
      {"a healthy mailbox",
       [](run_disk&) {},
       {"lister", "--check", "/B"},
       0,
       {"(found by argv[0])", ": 384 bytes", "  3 records", said("kollist.dat", "not there yet"),
        "  a run makes it", "check: a run would succeed"}},
      {"a partial record, no beacon mode",
       [](run_disk& t) {
         disk_mailbox::put(t.at("box/SYSTEM/KOLMARD.DMS"), worked_example_header() + "xy");
       },
       {"lister", "--check"},
       0,
       {"  3 records and a partial one of 2 bytes"}},
      {"a beacon without the count line",
       [](run_disk& t) { disk_mailbox::put(t.at("box/SYSTEM/BEACON.TXT"), "hallo\r\n"); },
       {"lister", "--check", "/b"},
       0,
       {"  unchanged: a run leaves it in place, dated now", native("SYSTEM/BEACON.TXT"),
        ": no line holds \"Momenteel\"; it is written back as it is"}},
      {"a header that is a directory",
       [](run_disk& t) {
         fs::remove(t.at("box/SYSTEM/KOLMARD.DMS"));
         fs::create_directory(t.at("box/SYSTEM/KOLMARD.DMS"));
       },
       {"lister", "--check"},
       1,
       {": Is a directory", "check: a run would fail"}},
      {"a current directory that cannot be written",
       [](run_disk& t) {
         t.os.fail("may_write", "", failure{failure::denied, "Permission denied"});
       },
       {"lister", "--check"},
       1,
       {said("kollist.dat",
             "a run must write it, and may not write in its directory: Permission denied"),
        "check: a run would fail"}},
      // The run stops at the list, and so does what the check says.
      {"a current directory that cannot be written, in beacon mode",
       [](run_disk& t) {
         t.os.fail("may_write", "", failure{failure::denied, "Permission denied"});
       },
       {"lister", "--check", "/B"},
       1,
       {said("kollist.dat",
             "a run must write it, and may not write in its directory: Permission denied"),
        not_reached("aantal.lst"), beacon_not_reached, "check: a run would fail"}},
      // One it cannot even look up is still named by its whole path.
      {"an output after the failure that cannot be looked up",
       [](run_disk& t) {
         t.os.fail("may_write", "", failure{failure::denied, "Permission denied"});
         t.os.fail("open_at", "aantal.lst", failure{failure::other, "Input/output error"});
         t.os.fail("open_at", "BEACON.TXT", failure{failure::other, "Input/output error"});
       },
       {"lister", "--check", "/B"},
       1,
       // Windows finds the beacon all the same, by another spelling: its disk is case-blind.
       {not_reached("/work/aantal.lst"),
        not_reached(on_windows ? "/box/SYSTEM/BEACON.TXT" : "/box/SYSTEM/beacon.txt"),
        "check: a run would fail"}},
      {"the system directory as the working directory",
       [](run_disk& t) { fs::current_path(t.at("box/SYSTEM")); },
       {"lister", "--check", "/B"},
       0,
       {said("SYSTEM", "writable\n"), "check: a run would succeed"},
       "SYSTEM: writable"},
      {"a header that cannot be read, in beacon mode",
       [](run_disk& t) {
         t.os.fail("read", "KOLMARD.DMS", failure{failure::other, "Input/output error"});
       },
       {"lister", "--check", "/B"},
       1,
       {": Input/output error\n", not_reached("kollist.dat"), not_reached("aantal.lst"),
        beacon_not_reached, "check: a run would fail"},
       "Input/output error"},
      {"a current directory that cannot be written, and outputs that are current",
       [](run_disk& t) {
         ASSERT_EQ(run_lister(t.os, {"lister"}), 0);
         t.os.fail("may_write", "", failure{failure::denied, "Permission denied"});
       },
       {"lister", "--check"},
       0,
       {said("kollist.dat", "39 bytes"), "  unchanged: a run leaves it in place, dated now",
        said("aantal.lst", "1 byte"), "  unchanged", ": not writable (Permission denied)",
        "check: a run would succeed"}},
      {"a header of one record and a byte",
       [](run_disk& t) {
         disk_mailbox::put(t.at("box/SYSTEM/KOLMARD.DMS"), std::string(129, 'A'));
       },
       {"lister", "--check"},
       0,
       {": 129 bytes\n  1 record and a partial one of 1 byte\n"}},
      {"a header the run may not read",
       [](run_disk& t) { t.os.unreadable = {"KOLMARD.DMS"}; },
       {"lister", "--check", "/B"},
       1,
       {said("KOLMARD.DMS", "Permission denied"), not_reached("kollist.dat")},
       "Permission denied"},
      {"a stranger's variant and a leftover",
       [](run_disk& t) {
         if (!on_windows) {
           disk_mailbox::put("kollist.dat", "a");
           disk_mailbox::put("KOLLIST.DAT", "b");
           t.os.owner_of["kollist.dat"] = "4242";
           disk_mailbox::put(temporary_name("KOLLIST.DAT", 5), "left");
           fs::last_write_time(temporary_name("KOLLIST.DAT", 5),
                               fs::file_time_type::clock::now() - std::chrono::hours(1));
           disk_mailbox::put(".KOLLIST.DAT.lister-1", "a killed run's, or a live one's, just now");
         }
       },
       {"lister", "--check"},
       0,
       {on_windows ? "check:" : "  passed over, owned by another user: kollist.dat",
        on_windows ? "check:"
                   : "  leftovers a run would remove: .KOLLIST.DAT.lister-0000000000000005",
        on_windows ? "check:"
                   : "  left alone, held by a live run or younger than 10 minutes: "
                     ".KOLLIST.DAT.lister-1"}},
      // Its daemon says root's; the mount is the stranger's.
      {"a stranger's FUSE mount at system, beside SYSTEM",
       [](run_disk& t) {
         if (!on_windows) {
           fs::create_directories(t.at("box/system"));
           t.os.mounted_by["system"] = "4242";
         }
       },
       {"lister", "--check"},
       0,
       {on_windows ? "check:" : "  passed over, owned by another user: system",
        on_windows ? "check:" : "  system: a FUSE mount of uid 4242 at /mnt/system",
        "check: a run would succeed"}},
      {"a stranger's FUSE mount at the list",
       [](run_disk& t) {
         disk_mailbox::put("kollist.dat", "hers");
         t.os.mounted_by["kollist.dat"] = "4242";
       },
       {"lister", "--check"},
       1,
       {said("kollist.dat", "another user's entry, a FUSE mount of uid 4242 at " +
                                quote_name("/mnt/kollist.dat") +
                                ": no file of the run's can replace it; have them unmount it"),
        "check: a run would fail"}},
  };
  for (const check_case& c : cases) {
    TearDown();
    SetUp();
    os.unreadable.clear();
    os.mounted_by.clear();
    c.make(*this);
    const names before = listing(".");
    const std::string beacon_before = beacon();
    os.output_text.clear();
    os.log.clear();
    EXPECT_EQ(run_lister(os, c.args), c.status) << c.name << "\n" << os.output_text;
    for (const std::string& line : c.lines) {
      EXPECT_NE(os.output_text.find(line), std::string::npos) << c.name << ": " << line << "\n"
                                                              << os.output_text;
    }
    if (c.once != nullptr) {
      const std::size_t first = os.output_text.find(c.once);
      EXPECT_EQ(os.output_text.find(c.once, first + 1), std::string::npos) << c.name << "\n"
                                                                           << os.output_text;
    }
    EXPECT_EQ(listing("."), before) << c.name;
    EXPECT_EQ(beacon(), beacon_before) << c.name;
    for (const std::string& op : os.log) {
      for (const char* changing :
           {"make_temp", "write ", "dress", "commit", "discard", "touch", "clear"}) {
        EXPECT_NE(op.rfind(changing, 0), 0U) << c.name << ": " << op;
      }
    }
    os.clear_faults();
    os.owner_of.clear();
  }
}

// What --check says it will do with the output `shown`: the line after the file's own.
std::string planned_for(const std::string& output, const std::string& shown) {
  std::size_t at = output.find(shown + ": ");
  while (at != std::string::npos) {
    at = output.find('\n', at);
    std::string line = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    if (line.rfind("  a run", 0) == 0 || line.rfind("  unchanged", 0) == 0) {
      return line;
    }
    at = at + 1 < output.size() ? at + 1 : std::string::npos;
  }
  return "(nothing said of it)";
}

// The file at `path` itself, not its name: a new version has a new one.
std::string file_id(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return {};
#else
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_ino) : "missing";
#endif
}

struct stand_in_case {
  const char* name;
  const char* at;         // in SYSTEM
  const char* host_file;  // the host's, removed
  std::uint64_t size;
  bool by_stranger;
  bool refused;
};

// A stranger's file that stands in is read only up to 1 MiB, judged by its
// size before anything is read: a sparse one costs its owner nothing and
// would have the run write gigabytes for the host. The host's own files
// are unbounded, and read a piece at a time. --check says what the run does.
TEST_F(run_disk, AStandInOverOneMebibyteIsRefusedUnreadAndTheHostsOwnFilesAreNot) {
  LINUX_ONLY("owners");
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  const stand_in_case cases[] = {
      {"a beacon text at the bound", "beacon.txt", "BEACON.TXT", mib, true, false},
      {"a beacon text one byte over", "beacon.txt", "BEACON.TXT", mib + 1, true, true},
      {"a sparse beacon text of 2 GiB", "beacon.txt", "BEACON.TXT", 2048 * mib, true, true},
      {"a header one byte over", "kolmard.dms", "KOLMARD.DMS", mib + 1, true, true},
      {"the host's own beacon text of 3 MiB", "beacon.txt", "BEACON.TXT", 3 * mib, false, false},
  };
  for (const stand_in_case& c : cases) {
    TearDown();
    SetUp();
    const std::string path = at("box/SYSTEM/") + c.at;
    fs::remove(at("box/SYSTEM/") + c.host_file);
    put(path, "");
    fs::resize_file(path, c.size);  // sparse: nothing on disk
    os.owner_of.clear();
    if (c.by_stranger) {
      os.owner_of[c.at] = "4242";
    }
    const std::string refusal = shown(path) + ": refused: a stand-in of " + std::to_string(c.size) +
                                " bytes, more than 1 MiB (owned by uid 4242); remove it or "
                                "shorten it, or put the host's own file there";
    os.output_text.clear();
    EXPECT_EQ(run_lister(os, {"lister", "--check", "/B"}), c.refused ? 1 : 0) << c.name;
    EXPECT_EQ(os.output_text.find(refusal) != std::string::npos, c.refused) << c.name << "\n"
                                                                            << os.output_text;
    os.log.clear();
    os.reported.clear();
    EXPECT_EQ(run_lister(os, {"lister", "/B"}), c.refused ? 1 : 0) << c.name;
    EXPECT_EQ(fs::file_size(path), c.size) << c.name;
    const auto reads = std::count_if(os.log.begin(), os.log.end(), [&c](const std::string& e) {
      return e == std::string("read ") + c.at;
    });
    if (c.refused) {
      EXPECT_EQ(os.reported, names{"lister: " + refusal}) << c.name;
      for (const std::string& e : os.log) {
        EXPECT_NE(e, std::string("open_to_read ") + c.at) << c.name;
        EXPECT_EQ(e.rfind(std::string("make_temp .") + c.at, 0), std::string::npos) << c.name;
      }
    }
    // Read, where it is, a piece at a time.
    EXPECT_EQ(reads > 1, !c.refused) << c.name << ": " << reads << " reads";
  }
}

// Only the acting user's own file is left in place: one of the mailbox's
// owner's holding the very bytes, in a sysop's run, gets a new version.
// --check says so of that output alone, and the run then does just that.
TEST_F(run_disk, CheckAndRunAgreeThatAnotherOwnersCurrentOutputIsRewritten) {
  LINUX_ONLY("owners");
  const std::string me = os.user;
  struct output {
    std::string name;  // on disk
    std::string path;
    std::string shown;  // as --check names it
  };
  for (const std::string target : {"kollist.dat", "aantal.lst", "BEACON.TXT"}) {
    TearDown();
    SetUp();
    const output outputs[] = {
        {"kollist.dat", "kollist.dat", in_work("kollist.dat")},
        {"aantal.lst", "aantal.lst", in_work("aantal.lst")},
        {"BEACON.TXT", at("box/SYSTEM/BEACON.TXT"), shown(home() + "SYSTEM/BEACON.TXT")},
    };
    os.owner_of.clear();
    os.user = me;
    ASSERT_EQ(run_lister(os, {"lister", "/B"}), 0);  // every output current, and the run's own
    // A sysop runs now: the target stays the mailbox's owner's, the others are the sysop's.
    os.user = "5000";
    for (const auto& other : outputs) {
      if (other.name != target) {
        os.owner_of[other.name] = os.user;
      }
    }
    std::map<std::string, std::string> before;
    for (const auto& o : outputs) {
      before[o.name] = get(o.path) + "@" + file_id(o.path);
    }
    os.output_text.clear();
    ASSERT_EQ(run_lister(os, {"lister", "--check", "/B"}), 0) << target;
    for (const auto& o : outputs) {
      const bool rewritten = o.name == target;
      EXPECT_EQ(planned_for(os.output_text, o.shown),
                rewritten ? "  a run puts a new version in its place"
                          : "  unchanged: a run leaves it in place, dated now")
          << target << ": " << o.name << "\n"
          << os.output_text;
    }
    ASSERT_EQ(run_lister(os, {"lister", "/B"}), 0) << target;
    for (const auto& o : outputs) {
      const std::string old_bytes = before[o.name].substr(0, before[o.name].rfind('@'));
      EXPECT_EQ(get(o.path), old_bytes) << target << ": " << o.name;
      EXPECT_EQ(get(o.path) + "@" + file_id(o.path) != before[o.name], o.name == target)
          << target << ": " << o.name << ": replaced only where --check said so";
    }
  }
}

}  // namespace
}  // namespace lister_test
