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

// `text` with HOME, WORK and ROOT for the scratch mailbox's paths, and USER
// for whom the run in `out` says it acts as ("uid N", with its name where
// the system knows one), in one pass.
std::string in_scratch(const mailbox& box, const std::string& text, const std::string& out) {
  std::string user = "USER";
  const std::size_t line = out.find("user: uid ");
  if (line != std::string::npos) {
    user = out.substr(line + 6, out.find('\n', line) - line - 6);
  }
  const std::pair<std::string, std::string> words[] = {
      {"HOME", box.home()}, {"WORK", box.work()}, {"ROOT", box.root()}, {"USER", user}};
  std::string made;
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [word, value] : words) {
      if (text.compare(at, word.size(), word) == 0) {
        made += value;
        at += word.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      made += text[at++];
    }
  }
  return made;
}

struct check_case {
  const char* name;
  std::function<void(mailbox&, run_options&)> make;  // the mistake
  int status;
  strings said;  // its standard output, line by line
};

TEST(CheckEndToEnd, SaysWhatTheNextRunWouldFindAndChangesNoByteOrTime) {
  LINUX_ONLY("links, PATH and a second process holding the lock");
  const std::string no_count_line =
      "  a run warns: lister: HOME/system/beacon.txt: no line holds \"Momenteel\"; it is "
      "written back as it is";
  const std::string open_system =
      "HOME/system: its group may write in it (mode 02775) and it is not sticky, so any member may "
      "move the host's files away; mend it with chmod +t HOME/system";
  const check_case cases[] = {
      {"a healthy mailbox, after a first run",
       [](mailbox& box, run_options&) { ASSERT_EQ(box.run({"/B"}).exit_status, 0); },
       0,
       {"mailbox: HOME/ (found by the path it was run by)", "user: USER",
        "HOME/system: the system directory, owned by USER", "HOME/system/kolmard.dms: 384 bytes",
        "  3 records", "WORK/kollist.dat: 39 bytes",
        "  unchanged: a run leaves it in place, dated now", "WORK/aantal.lst: 1 byte",
        "  unchanged: a run leaves it in place, dated now", "HOME/system/beacon.txt: 63 bytes",
        "  unchanged: a run leaves it in place, dated now", "WORK: writable",
        "HOME/system: writable", "check: a run would succeed"}},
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
        "WORK/system: No such file or directory (LISTER_MAILBOX names no mailbox)",
        "check: a run would fail"}},
      {"a header in capitals and a beacon without the count line",
       [](mailbox& box, run_options&) {
         ASSERT_EQ(::rename((box.home() + "/system/kolmard.dms").c_str(),
                            (box.home() + "/system/KOLMARD.DMS").c_str()),
                   0);
         write_file(box.home() + "/system/beacon.txt", "PI8AMS\r\n");
       },
       0,
       {"mailbox: HOME/ (found by the path it was run by)", "user: USER",
        "HOME/system: the system directory, owned by USER", "HOME/system/KOLMARD.DMS: 384 bytes",
        "  3 records", "WORK/kollist.dat: not there yet", "  a run makes it",
        "WORK/aantal.lst: not there yet", "  a run makes it", "HOME/system/beacon.txt: 8 bytes",
        "  unchanged: a run leaves it in place, dated now", no_count_line, "WORK: writable",
        "HOME/system: writable", "check: a run would succeed"}},
      {"a mailbox its group may write in, SYSTEM not sticky",
       [](mailbox& box, run_options&) {
         ASSERT_EQ(::chmod(box.home().c_str(), 03775), 0);
         ASSERT_EQ(::chmod((box.home() + "/system").c_str(), 02775), 0);
       },
       0,
       {"mailbox: HOME/ (found by the path it was run by)", "user: USER",
        "HOME/system: the system directory, owned by USER", open_system,
        "HOME/system/kolmard.dms: 384 bytes", "  3 records", "WORK/kollist.dat: not there yet",
        "  a run makes it", "WORK/aantal.lst: not there yet", "  a run makes it",
        "HOME/system/beacon.txt: 11 bytes", "  a run puts a new version in its place",
        "WORK: writable", "HOME/system: writable", "check: a run would succeed"}},
      {"a list that is a directory",
       [](mailbox& box, run_options&) { make_dir(box.work() + "/kollist.dat"); },
       1,
       {"mailbox: HOME/ (found by the path it was run by)", "user: USER",
        "HOME/system: the system directory, owned by USER", "HOME/system/kolmard.dms: 384 bytes",
        "  3 records", "WORK/kollist.dat: Is a directory", "WORK/aantal.lst: not reached",
        "HOME/system/beacon.txt: not reached", "WORK: writable", "HOME/system: writable",
        "check: a run would fail"}},
      {"a trusted link to the list, and a partial record",
       [](mailbox& box, run_options&) {
         write_file(box.root() + "/list.txt", "old");
         ASSERT_EQ(::symlink("../list.txt", (box.work() + "/kollist.dat").c_str()), 0);
         write_file(box.home() + "/system/kolmard.dms", worked_example_header() + "tail");
       },
       0,
       {"mailbox: HOME/ (found by the path it was run by)", "user: USER",
        "HOME/system: the system directory, owned by USER", "HOME/system/kolmard.dms: 388 bytes",
        "  3 records and a partial one of 4 bytes",
        "WORK/kollist.dat: 3 bytes, through a trusted link to ../list.txt", "  owned by USER",
        "  a run puts a new version in its place", "WORK/aantal.lst: not there yet",
        "  a run makes it", "HOME/system/beacon.txt: 11 bytes",
        "  a run puts a new version in its place", "WORK: writable", "HOME/system: writable",
        "check: a run would succeed"}},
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
    std::string said;
    for (const std::string& line : c.said) {
      said += line + "\n";
    }
    EXPECT_EQ(run.out, in_scratch(box, said, run.out)) << c.name;
    EXPECT_EQ(all(), before) << c.name << ": --check changed something";
  }
}

// The example mailbox of the README: a dozen records and its beacon text.
void make_example_mailbox(const mailbox& box) {
  const struct {
    const char* kind;
    const char* status;
    unsigned number;
    const char* to_name;
    const char* at_name;
    const char* third_name;
    const char* text;
  } records[] = {
      {"A", "Y", 101, "ALLEN", "PA3XYZ", "PE1ABC", "Vergadering vrijdag 20.00 uur"},
      {"P", "N", 102, "PE1ABC", "PA3XYZ", "PD0KLM", "Re: je kaart is binnen"},
      {"B", "Y", 103, "ALLEN", "NLD", "PA0OLD", "Rondespraak zondagochtend"},
      {"P", "Y", 104, "PD0KLM", "PI8AMS", "PE1ABC", "Al gelezen"},
      {"A", "N", 105, "SYSOP", "PI8AMS", "PA3XYZ", "Schijf bijna vol"},
      {"P", "N", 106, "PA3XYZ", "PI8AMS", "PE1ABC", "Kabel ligt klaar"},
      {"B", "Y", 107, "ALLEN", "EU", "ON4BXL", "Velddag Brasschaat"},
      {"p", "n", 108, "pe1abc", "PA3XYZ", "PD0KLM", "Nog een vraag"},
      {"A", "Y", 109, "TECH", "PI8AMS", "PD0KLM", "Nieuwe software op de box"},
      {"P", "N", 110, "PD0KLM", "PI8AMS", "PA0OLD", "Antenne verhuisd"},
      {"B", "Y", 111, "ALLEN", "NLD", "PE1ABC", "Examenuitslag bekend"},
      {"A", "Y", 112, "ALLEN", "PI8AMS", "PA3XYZ", "Box maandag uit de lucht"},
  };
  std::string header;
  for (const auto& r : records) {
    raw_record record;
    record.kind = r.kind;
    record.status = r.status;
    record.number = r.number;
    record.to_name = r.to_name;
    record.at_name = r.at_name;
    record.third_name = r.third_name;
    record.text = r.text;
    header += record.bytes();
  }
  const std::string system = box.home() + "/SYSTEM";
  ASSERT_EQ(::rename((box.home() + "/system").c_str(), system.c_str()), 0);
  write_file(system + "/KOLMARD.DMS", header);
  write_file(system + "/BEACON.TXT",
             "PI8AMS mailbox Amsterdam\r\n"
             "Welkom, meld je aan met je roepnaam.\r\n"
             "Momenteel: 0 actieve berichten.\r\n"
             "Er is post voor: niemand.\r\n"
             "De sysop is bereikbaar op woensdag.\r\n");
}

// The README's example mailbox after a first run, checked from inside it.
const std::string checked_example =
    "mailbox: HOME/ (found by LISTER_MAILBOX)\n"
    "user: USER\n"
    "HOME/SYSTEM: the system directory, owned by USER\n"
    "HOME/SYSTEM/KOLMARD.DMS: 1536 bytes\n"
    "  12 records\n"
    "HOME/kollist.dat: 430 bytes\n"
    "  unchanged: a run leaves it in place, dated now\n"
    "LEFTOVERS"
    "HOME/aantal.lst: 1 byte\n"
    "  unchanged: a run leaves it in place, dated now\n"
    "HOME/SYSTEM/BEACON.TXT: 175 bytes\n"
    "  unchanged: a run leaves it in place, dated now\n"
    "HOME: writable\n"
    "HOME/SYSTEM: writable\n"
    "check: a run would succeed\n";

std::string with_leftovers(const std::string& lines) {
  std::string out = checked_example;
  out.replace(out.find("LEFTOVERS"), 9, lines);
  return out;
}

// What the README shows of --check is what it prints, whole: not a line
// more or less, with the scratch mailbox in place of /srv/mailbox/pi8ams
// and the user the run acts as in place of pi8ams.
TEST(CheckEndToEnd, PrintsTheReadmesExamplesWhole) {
  LINUX_ONLY("links and PATH");
  {
    mailbox box;
    make_example_mailbox(box);
    run_options options;
    options.cwd = box.home();
    options.env = {{"LISTER_MAILBOX", box.home()}};
    options.args = {"/B"};
    ASSERT_EQ(box.run(options).exit_status, 0);
    options.args = {"--check", "/B"};
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, in_scratch(box, with_leftovers(""), run.out));
    EXPECT_EQ(run.err, "");

    // The leftovers of killed runs beside an output, and a temporary
    // another run may still be writing.
    write_leftover(box.home() + "/.kollist.dat.lister-0", "killed");
    write_file(box.home() + "/.kollist.dat.lister-1", "being written");
    const run_output leftovers = box.run(options);
    EXPECT_EQ(leftovers.exit_status, 0);
    EXPECT_EQ(leftovers.out,
              in_scratch(box,
                         with_leftovers("  leftovers, removed when a run next writes it: "
                                        ".kollist.dat.lister-0\n"
                                        "  left alone, held by a live run or younger than 10 "
                                        "minutes: .kollist.dat.lister-1\n"),
                         leftovers.out));
    EXPECT_EQ(leftovers.err, "");
  }
  {
    // Run from PATH inside a mailbox, without LISTER_MAILBOX.
    mailbox box;
    make_example_mailbox(box);
    make_dir(box.root() + "/bin");
    ASSERT_EQ(::symlink(program_under_test().c_str(), (box.root() + "/bin/lister").c_str()), 0);
    run_options options;
    options.executable = box.root() + "/bin/lister";
    options.argv0 = "lister";
    options.path_env = box.root() + "/bin";
    options.cwd = box.home();
    options.args = {"--check"};
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 1);
    // Root's run is told only of the variable.
    const std::string link =
        ::geteuid() == 0 ? ""
                         : ", or link the program into it: ln -s ROOT/bin/lister MAILBOX/lister";
    EXPECT_EQ(run.out, in_scratch(box,
                                  "mailbox: ROOT/bin/ (found by the path it was run by)\n"
                                  "ROOT/bin/system: No such file or directory (the current "
                                  "directory is a mailbox: set LISTER_MAILBOX=$PWD" +
                                      link +
                                      ")\n"
                                      "check: a run would fail\n",
                                  run.out));
    EXPECT_EQ(run.err, "");
  }
}

// The README's mailbox with entries another user planted beside the
// host's: a lower-case system/ and a directory where the list should be.
TEST(CheckEndToEnd, PrintsTheReadmesPlantedExampleWhole) {
  NEEDS_ROOT();
  mailbox box;
  make_example_mailbox(box);
  const std::string planted_system = box.home() + "/system";
  const std::string planted_list = box.home() + "/kollist.dat";
  make_dir(planted_system);
  make_dir(planted_list);
  give(planted_system, other_user, other_user);
  give(planted_list, other_user, other_user);
  for (const std::string& path :
       {box.home(), box.home() + "/SYSTEM", box.home() + "/SYSTEM/KOLMARD.DMS",
        box.home() + "/SYSTEM/BEACON.TXT"}) {
    give(path, host_user, sysops_group);
  }
  ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
  run_options options;
  options.user = host_user;  // the host's own run, as the README's is
  options.cwd = box.home();
  options.env = {{"LISTER_MAILBOX", box.home()}};
  options.args = {"--check"};
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, in_scratch(box,
                                "mailbox: HOME/ (found by LISTER_MAILBOX)\n"
                                "user: USER\n"
                                "HOME/SYSTEM: the system directory, owned by USER\n"
                                "  passed over, owned by another user: system\n"
                                "HOME/SYSTEM/KOLMARD.DMS: 1536 bytes\n"
                                "  12 records\n"
                                "HOME/kollist.dat: Is a directory\n"
                                "HOME/aantal.lst: not reached\n"
                                "HOME: writable\n"
                                "check: a run would fail\n",
                                run.out));
  EXPECT_EQ(run.err, "");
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
