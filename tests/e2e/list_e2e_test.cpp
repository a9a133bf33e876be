// SPDX-License-Identifier: MIT
// The real program in a scratch mailbox: the list and count files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "e2e/mailbox.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;

std::string three_records() {
  raw_record a;
  a.number = 7;
  a.to_name = "AB1CD";
  a.at_name = "PI8AMS";
  a.third_name = "PE1ABC";
  a.text = "Hallo allemaal";
  raw_record p = a;
  p.kind = "P";
  p.status = "N";
  p.number = 8;
  raw_record z = a;
  z.kind = "Z";
  z.number = 300;
  z.text = "Tweede";
  return a.bytes() + p.bytes() + z.bytes();
}

const std::string three_records_list =
    "    300   AB1CD  @ PI8AMS   PE1ABC   Tweede\r\n"
    "      7   AB1CD  @ PI8AMS   PE1ABC   Hallo allemaal\r\n";

TEST(ListEndToEnd, WritesTheListAndCountIntoTheCurrentDirectory) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", three_records());
  const run_output run = box.run();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");  // not a terminal: nothing to clear
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), three_records_list);
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "3");
  EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"}));
  EXPECT_EQ(list_dir(box.home()), (strings{testing_windows() ? "lister.exe" : "lister", "system"}));
  EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"kolmard.dms"}));
}

TEST(ListEndToEnd, MissingHeaderGivesAnEmptyListSilently) {
  mailbox box;
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  const run_output run = box.run({"/B"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), "");
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "1");
}

struct window_case {
  const char* name;
  std::size_t bytes;  // of numbered records 1, 2, ...
  std::size_t lines;
  std::string first;  // newest line's number column
  std::string last;
};

TEST(ListEndToEnd, ReadsOnlyTheNewest499Records) {
  const window_case cases[] = {
      {"empty file", 0, 0, "", ""},
      {"exactly 499 records", std::size_t{128} * 499, 499, "   499", "     1"},
      {"500 records", std::size_t{128} * 500, 499, "   500", "     2"},
      {"500 records and a partial one", std::size_t{128} * 500 + 17, 499, "   501", "     3"},
      {"20000 records", std::size_t{128} * 20000, 499, " 20000", " 19502"},
  };
  for (const window_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms",
               numbered_records(c.bytes / 128 + 1).substr(0, c.bytes));
    ASSERT_EQ(box.run().exit_status, 0) << c.name;
    const std::string list = read_file(box.work() + "/kollist.dat").value_or("?");
    std::size_t lines = 0;
    for (std::size_t pos = 0; (pos = list.find("\r\n", pos)) != std::string::npos; pos += 2) {
      ++lines;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(read_file(box.work() + "/aantal.lst"), std::to_string(c.lines + 1)) << c.name;
    if (c.lines > 0) {
      EXPECT_EQ(list.substr(1, 6), c.first) << c.name;
      EXPECT_EQ(list.substr(list.rfind("\r\n", list.size() - 3) + 3, 6), c.last) << c.name;
    }
  }
}

TEST(ListEndToEnd, DosNamesMatchFilesInAnyLetterCase) {
  mailbox box;
  ASSERT_EQ(::rmdir((box.home() + "/system").c_str()), 0);
  make_dir(box.home() + "/SYSTEM");
  write_file(box.home() + "/SYSTEM/KOLMARD.DMS", three_records());
  write_file(box.work() + "/KOLLIST.DAT", "old");
  write_file(box.work() + "/Aantal.Lst", "old");
  ASSERT_EQ(box.run().exit_status, 0);
  EXPECT_EQ(list_dir(box.work()), (strings{"Aantal.Lst", "KOLLIST.DAT"}));
  EXPECT_EQ(read_file(box.work() + "/KOLLIST.DAT"), three_records_list);
  EXPECT_EQ(read_file(box.work() + "/Aantal.Lst"), "3");
}

TEST(ListEndToEnd, ExactSpellingFirstThenTheFirstVariantInByteOrder) {
  LINUX_ONLY("names that differ only in letter case; Windows keeps one of them");
  mailbox box;
  raw_record r;
  r.text = "from Kolmard.dms";
  write_file(box.home() + "/system/kOLMARD.dms",
             raw_record{"A", "Y", 1, "", "", "", "kOLMARD"}.bytes());
  write_file(box.home() + "/system/Kolmard.dms", r.bytes());
  ASSERT_EQ(box.run().exit_status, 0);
  EXPECT_NE(read_file(box.work() + "/kollist.dat")->find("from Kolmard.dms"), std::string::npos);

  write_file(box.home() + "/system/kolmard.dms",
             raw_record{"A", "Y", 1, "", "", "", "exact"}.bytes());
  ASSERT_EQ(box.run().exit_status, 0);
  EXPECT_NE(read_file(box.work() + "/kollist.dat")->find("exact"), std::string::npos);
}

TEST(ListEndToEnd, AListLinkedToACaseVariantOfTheCountLeavesOneCountFile) {
  LINUX_ONLY("a symlink, and names that differ only in letter case");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", three_records());
  ASSERT_EQ(::symlink("./AANTAL.LST", (box.work() + "/kollist.dat").c_str()), 0);
  ASSERT_EQ(box.run().exit_status, 0);
  EXPECT_EQ(list_dir(box.work()), (strings{"AANTAL.LST", "kollist.dat"}));
  EXPECT_EQ(read_file(box.work() + "/AANTAL.LST"), "3");
}

TEST(ListEndToEnd, OneInstallServesEachMailboxItIsLinkedInto) {
  LINUX_ONLY("one install linked into several mailboxes");
  mailbox first;
  mailbox second;
  write_file(first.home() + "/system/kolmard.dms", numbered_records(2));
  write_file(second.home() + "/system/kolmard.dms", numbered_records(5));
  // Started through the second box's link, from the first box's working directory.
  run_options options;
  options.executable = second.program();
  ASSERT_EQ(first.run(options).exit_status, 0);
  EXPECT_EQ(read_file(first.work() + "/aantal.lst"), "6");
  ASSERT_EQ(first.run().exit_status, 0);
  EXPECT_EQ(read_file(first.work() + "/aantal.lst"), "3");
}

struct named_mailbox_case {
  const char* name;
  bool own_program;  // the mailbox's own link, else the install outside any mailbox
  std::function<std::string(const mailbox&)> value;
};

TEST(ListEndToEnd, LISTER_MAILBOXNamesTheMailboxInPlaceOfTheProgramsDirectory) {
  LINUX_ONLY("the environment of an install outside the mailbox");
  const named_mailbox_case cases[] = {
      {"its path", false, [](const mailbox& b) { return b.home(); }},
      {"its path with a slash", false, [](const mailbox& b) { return b.home() + "/"; }},
      {"relative to the current directory", false, [](const mailbox&) { return "../box"; }},
      {"over another mailbox's program", true, [](const mailbox& b) { return b.home(); }},
  };
  for (const named_mailbox_case& c : cases) {
    mailbox box;
    mailbox other;
    write_file(box.home() + "/system/kolmard.dms", numbered_records(4));
    write_file(other.home() + "/system/kolmard.dms", numbered_records(9));
    // The mailbox needs no program of its own.
    ASSERT_EQ(::unlink(box.program().c_str()), 0);
    run_options options;
    options.executable = c.own_program ? other.program() : program_under_test();
    options.env = {{"LISTER_MAILBOX", c.value(box)}};
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "5") << c.name;
    EXPECT_EQ(list_dir(box.home()), strings{"system"}) << c.name;
  }

  // Empty, it names nothing: the program's own directory counts.
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", numbered_records(4));
  run_options options;
  options.env = {{"LISTER_MAILBOX", ""}};
  ASSERT_EQ(box.run(options).exit_status, 0);
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "5");

  // A directory that is no mailbox leaves a good list alone.
  options.executable = program_under_test();
  options.env = {{"LISTER_MAILBOX", box.root()}};
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: " + box.root() +
                         "/system: No such file or directory (LISTER_MAILBOX names no mailbox)\n");
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "5");
}

struct whole_name_case {
  const char* value;  // of LISTER_MAILBOX, from the working directory
  std::vector<std::string> args;
  std::function<std::string(const mailbox&)> said;  // the first line of the run's output
  bool on_stderr;
};

// Windows names a folder as it resolves it: whole, one separator, no "."
// or "..", in double quotes only where cmd needs them.
TEST(ListEndToEnd, AMailboxNamedRelativelyIsNamedWholeAsWindowsResolvesIt) {
  if (!testing_windows()) {
    GTEST_SKIP() << "only on Windows: Linux names the way as given";
  }
  const whole_name_case cases[] = {
      {R"(..\nobox)",
       {},
       [](const mailbox& b) {
         return "lister: " + windows_path(b.root() + "/nobox") +
                ": No such file or directory (named by LISTER_MAILBOX)";
       },
       true},
      {"../my box/",
       {},
       [](const mailbox& b) {
         return "lister: \"" + windows_path(b.root() + "/my box/system") +
                "\": No such file or directory (LISTER_MAILBOX names no mailbox)";
       },
       true},
      {R"(..\box\.\)",
       {"--check"},
       [](const mailbox& b) {
         return "mailbox: " + windows_path(b.home()) + "\\ (found by LISTER_MAILBOX)";
       },
       false},
  };
  for (const whole_name_case& c : cases) {
    mailbox box;
    make_dir(box.root() + "/my box");
    run_options options;
    options.args = c.args;
    options.env = {{"LISTER_MAILBOX", c.value}};
    const run_output run = box.run(options);
    const std::string& text = c.on_stderr ? run.err : run.out;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.said(box)) << c.value;
  }
}

TEST(ListEndToEnd, ThePathRunWinsOverArgv0AndPath) {
  LINUX_ONLY("the path the kernel executed");
  mailbox box;
  mailbox other;
  write_file(box.home() + "/system/kolmard.dms", numbered_records(4));
  write_file(other.home() + "/system/kolmard.dms", numbered_records(9));
  // As "exec -a lister /srv/mailbox/x/lister" starts it, with another
  // install first on PATH.
  for (const char* argv0 : {"lister", ""}) {
    run_options options;
    options.argv0 = argv0;
    options.path_env = other.home();
    ASSERT_EQ(box.run(options).exit_status, 0) << argv0;
    EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "5") << argv0;
  }
}

TEST(ListEndToEnd, RelativeProgramPathAndCurrentDirectoryAsHome) {
  LINUX_ONLY("a relative argv[0]; Wine passes the full path");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", numbered_records(4));
  run_options options;
  options.executable = "./lister";
  options.cwd = box.home();
  ASSERT_EQ(box.run(options).exit_status, 0);
  EXPECT_EQ(read_file(box.home() + "/aantal.lst"), "5");
}

TEST(ListEndToEnd, ReplacedFilesKeepTheirModeAndTheirLinks) {
  LINUX_ONLY("permission bits and symlinks");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", three_records());
  write_file(box.root() + "/shared-list", "old");
  ASSERT_EQ(::chmod((box.root() + "/shared-list").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("../shared-list", (box.work() + "/kollist.dat").c_str()), 0);
  ASSERT_EQ(box.run().exit_status, 0);
  struct stat st {};
  ASSERT_EQ(::lstat((box.work() + "/kollist.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(box.root() + "/shared-list"), three_records_list);
  ASSERT_EQ(::stat((box.root() + "/shared-list").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  EXPECT_EQ(list_dir(box.root()), (strings{"box", "shared-list", "work"}));
}

struct read_only_case {
  const char* name;
  std::vector<std::string> args;
  std::string path;      // under the mailbox's root
  std::string dos_name;  // how a message names it, under its directory
  bool in_work;
};

// Windows keeps a read-only file as it is, and so does the run: it stops
// there, neither replacing nor dating it, and --check says the same. On
// Linux the mode only says who may write the file; the run replaces it.
TEST(ListEndToEnd, AReadOnlyOutputIsRefusedOnWindowsAndReplacedOnLinux) {
  const read_only_case cases[] = {
      {"the list", {}, "work/kollist.dat", "kollist.dat", true},
      {"the beacon", {"/B"}, "box/system/beacon.txt", "system\\beacon.txt", false},
  };
  for (const read_only_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", three_records());
    const std::string path = box.root() + "/" + c.path;
    write_file(path, "Momenteel\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);  // Wine's read-only attribute
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::vector<std::string> check_args = c.args;
    check_args.emplace_back("--check");
    const run_output check = box.run(check_args);
    const run_output run = box.run(c.args);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0444U) << c.name;
    if (!testing_windows()) {
      EXPECT_EQ(check.exit_status, 0) << c.name << "\n" << check.out;
      EXPECT_EQ(run.exit_status, 0) << c.name << "\n" << run.err;
      EXPECT_NE(read_file(path), "Momenteel\r\n") << c.name;
      continue;
    }
    const std::string named = c.in_work ? box.work_file(c.dos_name) : box.home_file(c.dos_name);
    std::string refusal = named;
    refusal.append(": read-only: a run may not replace it; mend it with attrib -R ").append(named);
    EXPECT_EQ(check.exit_status, 1) << c.name;
    EXPECT_NE(check.out.find(refusal + "\n"), std::string::npos) << c.name << "\n" << check.out;
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.err, "lister: " + refusal + "\n") << c.name;
    EXPECT_EQ(read_file(path), "Momenteel\r\n") << c.name;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.name << ": dated";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.name << ": dated";
  }
}

struct relative_link_case {
  const char* name;
  const char* file;                                        // under system/
  std::vector<std::pair<std::string, std::string>> links;  // under the mailbox: name, target
  const char* reached;  // under the mailbox: the file the links lead to
};

TEST(ListEndToEnd, RelativeLinkTargetsAreReadFromTheLinksOwnDirectory) {
  LINUX_ONLY("symlinks");
  const relative_link_case cases[] = {
      {"the beacon text",
       "beacon.txt",
       {{"system/beacon.txt", "../shared/beacon.txt"}},
       "shared/beacon.txt"},
      {"the header",
       "kolmard.dms",
       {{"system/kolmard.dms", "../shared/kolmard.dms"}},
       "shared/kolmard.dms"},
      {"a chain through another directory",
       "beacon.txt",
       {{"system/beacon.txt", "../shared/next"}, {"shared/next", "beacon.txt"}},
       "shared/beacon.txt"},
  };
  for (const relative_link_case& c : cases) {
    mailbox box;
    make_dir(box.home() + "/shared");
    // Where the same targets lead from the working directory.
    make_dir(box.root() + "/shared");
    for (const std::string& dir : {box.home() + "/shared", box.root() + "/shared", box.work()}) {
      write_file(dir + "/kolmard.dms", numbered_records(9));
      write_file(dir + "/beacon.txt", "Momenteel\r\n");
    }
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/shared/kolmard.dms", worked_example_header());
    for (const auto& [name, target] : c.links) {
      ::unlink((box.home() + "/" + name).c_str());
      ASSERT_EQ(::symlink(target.c_str(), (box.home() + "/" + name).c_str()), 0) << c.name;
    }
    const run_output run = box.run({"/B"});
    ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2") << c.name;
    const std::string beacon = "Momenteel: 2 actieve berichten.\r\nEr is post voor:  AB1CD EF2GH ";
    if (std::string(c.file) == "beacon.txt") {
      EXPECT_EQ(read_file(box.home() + "/" + c.reached), beacon) << c.name;
    }
    for (const std::string& decoy :
         {box.root() + "/shared/beacon.txt", box.work() + "/beacon.txt"}) {
      EXPECT_EQ(read_file(decoy), "Momenteel\r\n") << c.name << ": " << decoy;
    }
    EXPECT_EQ(list_dir(box.root() + "/shared"), (strings{"beacon.txt", "kolmard.dms"})) << c.name;
    for (const auto& [name, target] : c.links) {
      struct stat st {};
      ASSERT_EQ(::lstat((box.home() + "/" + name).c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name << ": " << name;
    }
  }
}

struct failure_case {
  const char* name;
  std::function<void(const mailbox&)> arrange;
  std::function<std::string(const mailbox&)> message;  // after "lister: "
};

TEST(ListEndToEnd, AFailureIsReportedAndLeavesThePreviousFiles) {
  const failure_case cases[] = {
      {"header is a directory",
       [](const mailbox& b) {
         ::unlink((b.home() + "/system/kolmard.dms").c_str());
         make_dir(b.home() + "/system/kolmard.dms");
       },
       [](const mailbox& b) { return b.home_file("system\\kolmard.dms") + ": Is a directory"; }},
      {"list is a directory", [](const mailbox& b) { make_dir(b.work() + "/kollist.dat"); },
       [](const mailbox& b) { return b.work_file("kollist.dat") + ": Is a directory"; }},
  };
  for (const failure_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", three_records());
    write_file(box.work() + "/aantal.lst", "old count");
    c.arrange(box);
    const strings before = list_dir(box.work());
    const run_output run = box.run();
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.err, "lister: " + c.message(box) + "\n") << c.name;
    EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "old count") << c.name;
    EXPECT_EQ(list_dir(box.work()), before) << c.name;  // no temporary file left
  }
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

struct screen_case {
  const char* term;
  std::string expected;
};

TEST(ScreenEndToEnd, ClearsATerminalThroughTerminfoAndNothingElse) {
  LINUX_ONLY("a pseudo-terminal with terminfo");
  // Terminals of the test's own, whatever the machine's terminfo holds.
  mailbox box;
  const std::string source = box.root() + "/terminals.src";
  write_file(source,
             "lister-clears|clears with its own string,\n\tclear=\\E[7;7H\\E[2J,\n"
             "lister-cannot|knows no clear,\n\tam,\n");
  const std::string terminfo = box.root() + "/terminfo";
  const std::string tic = "tic -o " + terminfo + " " + source;
  ASSERT_EQ(std::system(tic.c_str()), 0) << tic;  // NOLINT(cert-env33-c): the test's own command
  const screen_case cases[] = {
      {"lister-clears", "\x1b[7;7H\x1b[2J"},  // its "clear" capability
      {"no-such-terminal", "\x1b[H\x1b[2J"},  // unknown: the ANSI sequence
      {"lister-cannot", ""},                  // known, and cannot clear
  };
  for (const screen_case& c : cases) {
    run_options options;
    options.terminal = c.term;
    options.terminfo = terminfo;
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 0) << c.term;
    EXPECT_EQ(run.out.substr(0, c.expected.size()), c.expected) << c.term;
    EXPECT_EQ(run.out.find("\x1b[") == std::string::npos, c.expected.empty()) << c.term;
  }
}

}  // namespace
}  // namespace lister_test

namespace lister_test {
namespace {

TEST(QueriesEndToEnd, HelpAndVersionTouchNoFileAndClearNothing) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", three_records());
  for (const char* query : {"--help", "-h", "--version", "--he", "--vers"}) {
    run_options options;
    options.args = {query, "/B"};
    if (!testing_windows()) {
      options.terminal = "no-such-terminal";  // a screen that would be cleared
    }
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 0) << query;
    EXPECT_EQ(run.err, "") << query;
    EXPECT_EQ(run.out.find("\x1b["), std::string::npos) << query;
    EXPECT_NE(run.out.find(query[2] == 'v' ? "lister " : "Usage: lister [--check] [/B]"),
              std::string::npos)
        << query << ": " << run.out;
    EXPECT_EQ(list_dir(box.work()), strings{}) << query;
  }
}

}  // namespace
}  // namespace lister_test
