// SPDX-License-Identifier: MIT
// lister --check against the real program: what it says of a healthy
// mailbox and of the common mistakes, and that it changes nothing at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "e2e/mailbox.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;

struct check_case {
  const char* name;
  std::function<void(mailbox&, run_options&)> make;  // the mistake
  int status;
  strings said;  // each of these lines, in this order
};

TEST(CheckEndToEnd, SaysWhatTheNextRunWouldFindAndChangesNoByteOrTime) {
  LINUX_ONLY("links, PATH and a second process holding the lock");
  const check_case cases[] = {
      {"a healthy mailbox, after a first run",
       [](mailbox& box, run_options&) { ASSERT_EQ(box.run({"/B"}).exit_status, 0); },
       0,
       {"mailbox: " + std::string("HOME/") + " (found by the path it was run by)", "user: uid ",
        "HOME/system: the system directory", "HOME/system/kolmard.dms: 384 bytes", "  3 records",
        "kollist.dat: 39 bytes", "  unchanged: a run leaves it in place, dated now",
        "aantal.lst: 1 byte", "  unchanged: a run leaves it in place, dated now",
        "HOME/system/beacon.txt: ", "  unchanged: a run leaves it in place, dated now",
        "WORK: writable", "HOME/system: writable", "check: a run would succeed"}},
      {"run from PATH in a directory that is no mailbox",
       [](mailbox& box, run_options& o) {
         make_dir(box.root() + "/bin");
         ASSERT_EQ(::symlink(program_under_test().c_str(), (box.root() + "/bin/lister").c_str()),
                   0);
         o.executable = box.root() + "/bin/lister";
         o.argv0 = "lister";
         o.path_env = box.root() + "/bin";
       },
       1,
       {"mailbox: ROOT/bin/ (found by the path it was run by)",
        "ROOT/bin/system: No such file or directory (lister serves the mailbox it is linked "
        "into: ln -s ROOT/bin/lister MAILBOX/lister, or set LISTER_MAILBOX=MAILBOX)",
        "check: a run would fail"}},
      {"LISTER_MAILBOX naming the wrong directory",
       [](mailbox& box, run_options& o) {
         o.env = {{"LISTER_MAILBOX", box.work()}};
       },
       1,
       {"mailbox: WORK/ (found by LISTER_MAILBOX)",
        "WORK/system: No such file or directory (LISTER_MAILBOX names no mailbox)"}},
      {"a header in capitals and a beacon without the count line",
       [](mailbox& box, run_options&) {
         ASSERT_EQ(::rename((box.home() + "/system/kolmard.dms").c_str(),
                            (box.home() + "/system/KOLMARD.DMS").c_str()),
                   0);
         write_file(box.home() + "/system/beacon.txt", "PI8AMS\r\n");
       },
       0,
       {"HOME/system/KOLMARD.DMS: 384 bytes", "HOME/system/beacon.txt: 8 bytes",
        "  unchanged: a run leaves it in place, dated now",
        "  a run warns: lister: HOME/system/beacon.txt: no line holds \"Momenteel\"",
        "; it is written back as it is", "check: a run would succeed"}},
      {"a list that is a directory",
       [](mailbox& box, run_options&) { make_dir(box.work() + "/kollist.dat"); },
       1,
       {"kollist.dat: Is a directory", "check: a run would fail"}},
      {"a trusted link to the list, and a partial record",
       [](mailbox& box, run_options&) {
         write_file(box.root() + "/list.txt", "old");
         ASSERT_EQ(::symlink("../list.txt", (box.work() + "/kollist.dat").c_str()), 0);
         write_file(box.home() + "/system/kolmard.dms", worked_example_header() + "tail");
       },
       0,
       {"  3 records and a partial one of 4 bytes",
        "kollist.dat: 3 bytes, through a trusted link to ../list.txt"}},
  };
  for (const check_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    run_options options;
    c.make(box, options);
    options.args = {"--check", "/B"};
    // The mailbox and the working directory (the run's own output goes
    // beside them, into the root).
    const auto all = [&box] {
      std::string out;
      for (const std::string& name : list_dir(box.root())) {
        if (name == "box" || name == "work" || name == "bin" || name == "list.txt") {
          out += name + ": " + tree(box.root() + "/" + name);
        }
      }
      return out;
    };
    const std::string before = all();
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, c.status) << c.name << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    std::string out = run.out;
    for (std::string line : c.said) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"HOME", box.home()},
                                     {"WORK", box.work()},
                                     {"ROOT", box.root()}}) {
        for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from)) {
          line.replace(at, from.size(), to);
        }
      }
      const std::size_t at = out.find(line);
      EXPECT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << run.out;
      if (at != std::string::npos) {
        out.erase(0, at + line.size());
      }
    }
    EXPECT_EQ(all(), before) << c.name << ": --check changed something";
  }
}

// Another run's temporary, held while it writes: named, left alone, and
// no reason for the run to fail or wait.
TEST(CheckEndToEnd, ALiveRunsTemporaryIsNamedAndNotWaitedFor) {
  LINUX_ONLY("flock");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  const std::string live = box.work() + "/.kollist.dat.lister-0";
  write_leftover(live, "being written");
  const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  run_options options;
  options.args = {"--check"};
  const run_output check = box.run(options);
  EXPECT_EQ(check.exit_status, 0);
  EXPECT_NE(check.out.find("  left alone, held by a live run or younger than 10 minutes: "
                           ".kollist.dat.lister-0\n"),
            std::string::npos)
      << check.out;
  options.args = {};
  const run_output run = box.run(options);
  ::close(fd);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(live), "being written");
}

struct stray_case {
  std::vector<std::string> args;
  std::string said;  // on standard error
};

TEST(CheckEndToEnd, AFirstArgumentThatMeansNothingIsNamedAndTheListStillWritten) {
  const stray_case cases[] = {
      {{"/Bx"}, "lister: ignoring argument '/Bx' (beacon mode is /B)\n"},
      {{"B"}, "lister: ignoring argument 'B' (beacon mode is /B)\n"},
      {{"/h"}, "lister: ignoring argument '/h' (beacon mode is /B)\n"},
      {{"-B"}, "lister: ignoring argument '-B' (beacon mode is /B)\n"},
      {{"/B", "/Bx"}, ""},  // only the first argument counts
  };
  for (const stray_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    run_options options;
    options.args = c.args;
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 0) << c.args[0];
    EXPECT_EQ(run.err, c.said) << c.args[0];
    EXPECT_EQ(read_file(box.work() + "/aantal.lst"), "2") << c.args[0];
    const bool beacon_mode = c.said.empty();
    EXPECT_EQ(read_file(box.home() + "/system/beacon.txt") != "Momenteel\r\n", beacon_mode)
        << c.args[0];
  }
}

}  // namespace
}  // namespace lister_test
