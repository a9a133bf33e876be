// SPDX-License-Identifier: MIT
// What a new user meets first, against the real program: a mistyped dry
// run, --check and the run that follows it, and a mailbox found wrongly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "e2e/mailbox.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;

const std::string no_count_line = ": no line holds \"Momenteel\"; it is written back as it is";

// Everything the run could touch: the mailbox, the working directory and
// what lies beside them.
std::string everything(const mailbox& box) {
  std::string out;
  for (const std::string& name : list_dir(box.root())) {
    if (name.rfind("run-", 0) != 0) {  // the harness's own output files
      out += name + ": " + tree(box.root() + "/" + name);
    }
  }
  return out;
}

struct dry_case {
  strings args;
  int status;
  std::string err;  // standard error, exactly
};

TEST(DryRun, ChangesNothingWhereverCheckStandsAndUnknownOptionsStopTheRun) {
  const std::string try_help = "Try 'lister --help' for more information.\n";
  const dry_case cases[] = {
      {{"/B", "--check"}, 0, ""},
      {{"--check", "/b"}, 0, ""},
      {{"/B", "x", "--check"}, 0, ""},
      {{"--chek"}, 2, "lister: unrecognized option '--chek'\n" + try_help},
      {{"--check=/B"}, 2, "lister: option '--check' doesn't allow an argument\n" + try_help},
      {{"--dry-run", "/B"}, 2, "lister: unrecognized option '--dry-run'\n" + try_help},
      {{"/B", "--Check"}, 2, "lister: unrecognized option '--Check'\n" + try_help},
      {{"--version=2"}, 2, "lister: option '--version' doesn't allow an argument\n" + try_help},
      {{"/B", "--\x1b[2J"}, 2, "lister: unrecognized option '--'$'\\033''[2J'\n" + try_help},
      {{"--ch", "/B"}, 0, ""},
      {{"/B", "--chec"}, 0, ""},
      {{"--ch=/B"}, 2, "lister: option '--check' doesn't allow an argument\n" + try_help},
      {{"--=", "/B"},
       2,
       "lister: option '--=' is ambiguous; possibilities: '--check' '--help' '--version'\n" +
           try_help},
  };
  for (const dry_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
    run_options options;
    options.args = c.args;
    if (!testing_windows()) {
      options.terminal = "no-such-terminal";  // a screen a run would clear
    }
    const std::string before = everything(box);
    const run_output run = box.run(options);
    const std::string what = c.args.back();
    EXPECT_EQ(run.exit_status, c.status) << what << "\n" << run.err;
    EXPECT_EQ(run.err, c.err) << what;
    EXPECT_EQ(everything(box), before) << what << ": changed something";
    if (c.status == 2) {
      EXPECT_EQ(run.out, "") << what;
    } else {
      EXPECT_NE(run.out.find("check: a run would succeed"), std::string::npos) << run.out;
    }
  }
}

// One output as --check described it, and what it said a run would do.
struct described {
  std::string path;
  std::string action;  // "makes", "new version" or "unchanged"
};

struct prediction {
  int status = -1;
  std::vector<described> outputs;
  strings removed;    // leftovers a run would remove
  strings kept;       // leftovers it would leave
  strings warnings;   // what a run would say
  strings unreached;  // outputs a run stops before
};

// Reads --check's findings: each output's line, the line that says what a
// run does with it, and the leftovers beside it.
prediction read_check(const mailbox& box, const run_output& check) {
  prediction p;
  p.status = check.exit_status;
  std::istringstream lines(check.out);
  std::string current;
  const auto leftovers = [&box, &current](const std::string& names, strings& into) {
    std::string dir =
        current.find('/') == std::string::npos ? box.work() : current.substr(0, current.rfind('/'));
    dir += '/';
    std::istringstream each(names);
    for (std::string n; each >> n;) {
      into.push_back(dir + n);
    }
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0) {
      current = line.substr(0, line.find(": "));
      if (line == current + ": not reached") {
        p.unreached.push_back(current);
      }
    } else if (line == "  a run makes it") {
      p.outputs.push_back({current, "makes"});
    } else if (line == "  a run puts a new version in its place") {
      p.outputs.push_back({current, "new version"});
    } else if (line == "  unchanged: a run leaves it in place, dated now") {
      p.outputs.push_back({current, "unchanged"});
    } else if (line.rfind("  leftovers a run would remove: ", 0) == 0) {
      leftovers(line.substr(line.find(": ") + 2), p.removed);
    } else if (line.rfind("  leftovers, removed when a run next writes it: ", 0) == 0) {
      leftovers(line.substr(line.find(": ") + 2), p.kept);
    } else if (line.rfind("  a run warns: ", 0) == 0) {
      p.warnings.push_back(line.substr(15));
    }
  }
  for (described& d : p.outputs) {
    if (d.path.find('/') == std::string::npos) {
      d.path = box.work() + "/" + d.path;
    }
  }
  for (std::string& path : p.unreached) {
    if (path.find('/') == std::string::npos) {
      path.insert(0, box.work() + "/");
    }
  }
  return p;
}

// The file itself, through a link that leads to it.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct agreement_case {
  const char* name;
  std::function<void(mailbox&, run_options&)> make;
  int status;      // of both
  strings said;    // lines --check says, in this order
  strings unsaid;  // and lines it must not say
};

// A killed run's temporary, at the second of its output's names.
std::string leftover(const std::string& dir, const std::string& output) {
  return dir + "/." + output + ".lister-1";
}

TEST(CheckEndToEnd, AgreesWithTheRunThatFollows) {
  NEEDS_ROOT();
  const std::string program = program_under_test();
  if (!as_user(other_user, [&] { return ::access(program.c_str(), X_OK) == 0; })) {
    GTEST_SKIP() << "the other user cannot reach " << program;
  }
  // Outputs a first run made, and a working directory only they may use.
  const auto current_for_other_user = [](mailbox& box, run_options& o) {
    ASSERT_EQ(box.run({"/B"}).exit_status, 0);
    for (const char* name : {"kollist.dat", "aantal.lst"}) {
      ASSERT_EQ(::chown((box.work() + "/" + name).c_str(), other_user, other_user), 0);
    }
    ASSERT_EQ(::chown((box.home() + "/system/beacon.txt").c_str(), other_user, other_user), 0);
    ASSERT_EQ(::chmod(box.work().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((box.home() + "/system").c_str(), 0777), 0);
    o.user = other_user;
  };
  const agreement_case cases[] = {
      {"a first run",
       [](mailbox&, run_options&) {},
       0,
       {"kollist.dat: not there yet", "  a run makes it"},
       {}},
      {"current outputs and a killed run's leftover",
       [](mailbox& box, run_options&) {
         ASSERT_EQ(box.run({"/B"}).exit_status, 0);
         write_leftover(leftover(box.work(), "kollist.dat"), "left");
       },
       0,
       {"  unchanged: a run leaves it in place, dated now",
        "  leftovers, removed when a run next writes it: .kollist.dat.lister-1"},
       {"  leftovers a run would remove: "}},
      {"a new header and a killed run's leftover",
       [](mailbox& box, run_options&) {
         ASSERT_EQ(box.run({"/B"}).exit_status, 0);
         write_file(box.home() + "/system/kolmard.dms",
                    worked_example_header() + worked_example_header().substr(0, 128));
         write_leftover(leftover(box.work(), "kollist.dat"), "left");
       },
       0,
       {"  a run puts a new version in its place",
        "  leftovers a run would remove: .kollist.dat.lister-1"},
       {}},
      {"a leftover beside a link's target",
       [](mailbox& box, run_options&) {
         make_dir(box.root() + "/shared");
         write_file(box.root() + "/shared/list", "old");
         ASSERT_EQ(::symlink("../shared/list", (box.work() + "/kollist.dat").c_str()), 0);
         write_leftover(leftover(box.root() + "/shared", "list"), "left");
       },
       0,
       {"kollist.dat: 3 bytes, through a trusted link to ../shared/list",
        "  a run puts a new version in its place"},
       {"leftovers"}},
      {"current outputs in a directory the run may not write",
       current_for_other_user,
       0,
       {"kollist.dat: 39 bytes", "  unchanged: a run leaves it in place, dated now",
        ": not writable (Permission denied)", "check: a run would succeed"},
       {}},
      {"new outputs in a directory the run may not write",
       [&current_for_other_user](mailbox& box, run_options& o) {
         current_for_other_user(box, o);
         ::unlink((box.work() + "/aantal.lst").c_str());
       },
       1,
       {"aantal.lst: not there yet", "  a run makes it",
        "aantal.lst: a run must write it, and may not write in its directory: Permission denied",
        "check: a run would fail"},
       {}},
      {"a beacon text without its count line",
       [](mailbox& box, run_options&) {
         write_file(box.home() + "/system/beacon.txt", "PI8AMS\r\n");
       },
       0,
       {"beacon.txt: 8 bytes", "  unchanged: a run leaves it in place, dated now",
        "  a run warns: lister: "},
       {}},
      {"no beacon text yet",
       [](mailbox& box, run_options&) { ::unlink((box.home() + "/system/beacon.txt").c_str()); },
       0,
       {"beacon.txt: not there yet", "  a run makes it", "  a run warns: lister: "},
       {}},
      {"a list that is a directory",
       [](mailbox& box, run_options&) { make_dir(box.work() + "/kollist.dat"); },
       1,
       {"/kollist.dat: Is a directory\n", "/aantal.lst: not reached\n",
        "/beacon.txt: not reached\n", "check: a run would fail"},
       {}},
      // The run stops at the list: the beacon text it would have rewritten
      // is not reached, and nothing is said of what a run would do with it.
      {"a new header, and a directory the run may not write",
       [&current_for_other_user](mailbox& box, run_options& o) {
         current_for_other_user(box, o);
         write_file(box.home() + "/system/kolmard.dms",
                    worked_example_header() + worked_example_header().substr(0, 128));
       },
       1,
       {"kollist.dat: 39 bytes\n  a run puts a new version in its place\n",
        std::string("/kollist.dat: a run must write it, and may not write in its directory: ") +
            "Permission denied",
        "/aantal.lst: not reached\n", "/system/beacon.txt: not reached\n",
        "check: a run would fail"},
       {"not reached\n  ", "  a run warns: "}},
      {"a header that is a directory",
       [](mailbox& box, run_options&) {
         ::unlink((box.home() + "/system/kolmard.dms").c_str());
         make_dir(box.home() + "/system/kolmard.dms");
       },
       1,
       {"/system/kolmard.dms: Is a directory\n", "/kollist.dat: not reached\n",
        "/aantal.lst: not reached\n", "/system/beacon.txt: not reached\n",
        "check: a run would fail"},
       {"Is a directory\n  ", "not reached\n  "}},
  };
  for (const agreement_case& c : cases) {
    mailbox box;
    share(box, 0755);
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "T\r\nMomenteel\r\n");
    run_options options;
    c.make(box, options);
    options.args = {"/B", "--check"};
    const run_output check = box.run(options);
    EXPECT_EQ(check.exit_status, c.status) << c.name << "\n" << check.out << check.err;
    std::string rest = check.out;
    for (const std::string& line : c.said) {
      const std::size_t at = rest.find(line);
      EXPECT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << check.out;
      rest.erase(0, at == std::string::npos ? 0 : at + line.size());
    }
    for (const std::string& line : c.unsaid) {
      EXPECT_EQ(check.out.find(line), std::string::npos) << c.name << ": " << line;
    }
    const prediction p = read_check(box, check);
    std::vector<ino_t> inodes;
    for (const described& d : p.outputs) {
      inodes.push_back(inode_of(d.path));
    }
    strings unreached;
    for (const std::string& path : p.unreached) {
      unreached.push_back(snapshot(path));
    }

    options.args = {"/B"};
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, p.status) << c.name << ": --check said otherwise\n" << run.err;
    for (std::size_t i = 0; i < p.outputs.size() && run.exit_status == 0; ++i) {
      const described& d = p.outputs[i];
      const ino_t now = inode_of(d.path);
      EXPECT_NE(now, 0U) << c.name << ": " << d.path;
      EXPECT_EQ(now == inodes[i], d.action == "unchanged")
          << c.name << ": " << d.path << " " << d.action;
    }
    for (std::size_t i = 0; i < p.unreached.size(); ++i) {
      EXPECT_EQ(snapshot(p.unreached[i]), unreached[i])
          << c.name << ": the run reached " << p.unreached[i];
    }
    for (const std::string& path : p.removed) {
      EXPECT_EQ(snapshot(path), "nothing") << c.name << ": " << path;
    }
    for (const std::string& path : p.kept) {
      EXPECT_NE(snapshot(path), "nothing") << c.name << ": " << path;
    }
    for (const std::string& w : p.warnings) {
      EXPECT_NE(run.err.find(w + "\n"), std::string::npos) << c.name << ": " << w << "\n"
                                                           << run.err;
    }
    const std::size_t warned = static_cast<std::size_t>(
        std::count(run.err.begin(), run.err.end(), '\n') - (run.exit_status == 0 ? 0 : 1));
    EXPECT_EQ(warned, p.warnings.size()) << c.name << ": the run said\n" << run.err;
    // The leftover beside a link's target is not the run's to judge.
    const std::string shared = leftover(box.root() + "/shared", "list");
    if (snapshot(box.root() + "/shared") != "nothing") {
      EXPECT_NE(snapshot(shared), "nothing") << c.name;
    }
  }
}

TEST(WrongMailbox, ABareExecutedNameIsTheProgramInTheCurrentDirectory) {
  LINUX_ONLY("execve of a bare name, PATH");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  // Another mailbox with its own lister, first on PATH.
  const std::string other = box.root() + "/other";
  make_dir(other);
  make_dir(other + "/system");
  write_file(other + "/system/kolmard.dms", "");
  ASSERT_EQ(::symlink(program_under_test().c_str(), (other + "/lister").c_str()), 0);
  run_options options;
  options.executable = "lister";  // execve("lister"): the file in the current directory
  options.cwd = box.home();
  options.path_env = other;
  options.args = {"--check"};
  const run_output check = box.run(options);
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("mailbox: ./ (found by the path it was run by, in the current "
                           "directory)"),
            std::string::npos)
      << check.out;
  options.args = {};
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(box.home() + "/aantal.lst"), "2");
  EXPECT_EQ(list_dir(other), (strings{"lister", "system"}));
}

struct variable_case {
  const char* name;
  std::function<std::string(const mailbox&)> value;  // what LISTER_MAILBOX holds
  int status;
  std::function<std::string(const mailbox&)> err;
};

// A mailbox named by a relative path is named by its whole path in
// messages, so that a cron job's mail says which mailbox failed.
// Whatever the message, a cron job's log shows which directory it meant.
TEST(WrongMailbox, ARelativeMailboxIsNamedByItsWholePath) {
  LINUX_ONLY("relative paths");
  const struct {
    const char* named;
    const char* said;  // after the working directory's whole path
  } cases[] = {
      {"../box", "/../box/system/kolmard.dms: Is a directory\n"},
      {"../nope", "/../nope: No such file or directory (named by LISTER_MAILBOX)\n"},
      {"relative/x", "/relative: No such file or directory (named by LISTER_MAILBOX)\n"},
  };
  for (const auto& c : cases) {
    mailbox box;
    ::unlink((box.home() + "/system/kolmard.dms").c_str());
    make_dir(box.home() + "/system/kolmard.dms");
    run_options options;
    options.executable = program_under_test();
    options.cwd = box.work();
    options.env = {{"LISTER_MAILBOX", c.named}};
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 1) << c.named;
    EXPECT_EQ(run.err, "lister: " + box.work() + c.said) << c.named;
  }
}

TEST(WrongMailbox, TheVariableIsNamedWhenWhatItNamesIsNoMailbox) {
  const variable_case cases[] = {
      {"nothing there", [](const mailbox& b) { return b.root() + "/nope"; }, 1,
       [](const mailbox& b) {
         return "lister: " + b.root() +
                "/nope: No such file or directory (named by LISTER_MAILBOX)\n";
       }},
      {"a file", [](const mailbox& b) { return b.home() + "/system/kolmard.dms"; }, 1,
       [](const mailbox& b) {
         return "lister: " + b.home() +
                "/system/kolmard.dms: Not a directory (named by LISTER_MAILBOX)\n";
       }},
      {"a directory without a system directory", [](const mailbox& b) { return b.work(); }, 1,
       [](const mailbox& b) {
         return "lister: " + b.work() +
                "/system: No such file or directory (LISTER_MAILBOX names no mailbox)\n";
       }},
      {"empty", [](const mailbox&) { return std::string(); }, 0,
       [](const mailbox&) {
         return std::string(
             "lister: LISTER_MAILBOX is empty; ignored: the mailbox is the program's directory\n");
       }},
  };
  for (const variable_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    run_options options;
    options.env = {{"LISTER_MAILBOX", c.value(box)}};
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    if (!testing_windows()) {
      EXPECT_EQ(run.err, c.err(box)) << c.name;
    }
    EXPECT_EQ(read_file(box.work() + "/aantal.lst").has_value(), c.status == 0) << c.name;
  }
}

TEST(WrongMailbox, InsideAMailboxTheAdviceOffersTheVariableFirst) {
  LINUX_ONLY("an install found through PATH");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  make_dir(box.root() + "/bin");
  const std::string installed = box.root() + "/bin/lister";
  ASSERT_EQ(::symlink(program_under_test().c_str(), installed.c_str()), 0);
  ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
  const std::string said = "lister: " + box.root() +
                           "/bin/system: No such file or directory (the current directory is a "
                           "mailbox: set LISTER_MAILBOX=$PWD";
  // Root is never told to run a program that stands in a mailbox, where
  // others may write; anyone else may link one in.
  const std::string link = ", or link the program into it: ln -s " + installed + " MAILBOX/lister";
  struct {
    std::optional<unsigned> user;
    std::string advice;
  } const cases[] = {
      {std::nullopt, ::geteuid() == 0 ? "" : link},
      {other_user, link},
  };
  for (const auto& c : cases) {
    if (c.user && (::geteuid() != 0 || !accounts_missing().empty())) {
      continue;  // acting as another user needs root
    }
    run_options options;
    options.executable = installed;
    options.argv0 = "lister";
    options.cwd = box.home();
    options.user = c.user;
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, said + c.advice + ")\n");
    EXPECT_EQ(list_dir(box.home()), (strings{"lister", "system"}));
  }
}

// No byte that moves the cursor or reorders text reaches the terminal.
bool printable(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if ((c < 0x20 && c != '\n') || c == 0x7f || c1 || c == 0x1b) {
      return false;
    }
  }
  return true;
}

TEST(Messages, AddresseesAndTheProgramsPathAreQuotedOnEveryStream) {
  LINUX_ONLY("a program path with control bytes");
  mailbox box;
  // Nine names fill the waiting-mail line; the tenth, with a C1 CSI and an
  // ESC, is left off and named by --check.
  std::string header;
  for (unsigned i = 1; i <= 9; ++i) {
    raw_record r;
    r.kind = "P";
    r.status = "N";
    r.number = i;
    r.to_name = "AAAAA" + std::to_string(i);
    header += r.bytes();
  }
  raw_record hostile;
  hostile.kind = "P";
  hostile.status = "N";
  hostile.number = 10;
  hostile.to_name =
      "Z\xc2\x9b"
      "2J\x1b";
  header += hostile.bytes();
  write_file(box.home() + "/system/kolmard.dms", header);
  const run_output check = box.run({"--check", "/B"});
  EXPECT_EQ(check.exit_status, 0) << check.out;
  EXPECT_NE(check.out.find("  the waiting-mail line leaves off: "), std::string::npos) << check.out;
  EXPECT_TRUE(printable(check.out)) << check.out;

  // The advice names the program by its path, quoted.
  const std::string odd = box.root() + "/\x1b]0;owned\x07";
  make_dir(odd);
  ASSERT_EQ(::symlink(program_under_test().c_str(), (odd + "/lister").c_str()), 0);
  run_options options;
  options.executable = odd + "/lister";
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(
      run.err.find("ln -s '" + box.root() + "/'$'\\033'']0;owned'$'\\a''/lister' MAILBOX/lister"),
      std::string::npos)
      << run.err;
  EXPECT_TRUE(printable(run.err)) << run.err;
}

TEST(CheckEndToEnd, NamesTheUserBesideTheId) {
  NEEDS_ROOT();
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", worked_example_header());
  run_options options;
  options.args = {"--check"};
  const run_output as_root = box.run(options);
  EXPECT_NE(as_root.out.find("\nuser: uid 0 (root)\n"), std::string::npos) << as_root.out;
  const std::string program = program_under_test();
  if (!as_user(other_user, [&] { return ::access(program.c_str(), X_OK) == 0; })) {
    GTEST_SKIP() << "the other user cannot reach " << program;
  }
  share(box, 0755);
  options.user = other_user;
  const run_output other = box.run(options);
  EXPECT_NE(other.out.find("\nuser: uid 4242 (lister-test-other)\n"), std::string::npos)
      << other.out;
  // A uid the system has no name for stays a number.
  options.user = other_user + 1;
  const run_output nameless = box.run(options);
  EXPECT_NE(nameless.out.find("\nuser: uid 4243\n"), std::string::npos) << nameless.out;
}

}  // namespace
}  // namespace lister_test
