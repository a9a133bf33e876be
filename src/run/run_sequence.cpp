// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <array>
#include <optional>
#include <string_view>

#include "beacon/beacon_update.h"
#include "beacon/mail_line.h"
#include "list/header_scan.h"
#include "list/list_files.h"
#include "run/version.h"
#include "text/quote.h"
#include "text/text.h"

namespace lister {
namespace {

// How this system's shell writes a variable, and where its manual is.
#ifdef _WIN32
constexpr std::string_view variable_shown = "%LISTER_MAILBOX%";
constexpr std::string_view manual = "lister.txt, beside lister.exe";
constexpr std::string_view current_dir_variable = "%CD%";
constexpr std::string_view program_place = ", else the folder\nholding lister.exe";
#else
constexpr std::string_view variable_shown = "$LISTER_MAILBOX";
constexpr std::string_view manual = "lister(1)";
constexpr std::string_view current_dir_variable = "$PWD";
constexpr std::string_view program_place = ", else the directory\nholding the program or its link";
#endif

// How to put the program into a mailbox, where that is advised. On
// Windows it never is: lister.exe stays where only administrators write,
// and the variable names the mailbox, the one way the README and the task
// show (Windows refuses links there, and a copy is a program others may
// replace).
#ifdef _WIN32
std::optional<std::string> put_command(const std::string& /*program*/) { return std::nullopt; }
#else
std::optional<std::string> put_command(const std::string& program) {
  return "ln -s " + quote_name(program) + " MAILBOX/lister";
}
#endif

std::string usage() {
  return std::string(
             "Usage: lister [--check] [/B]\n"
             "   or: lister --help | --version\n"
             "\n"
             "Lists the public messages among the newest 499 records of the mailbox's\n"
             "system/kolmard.dms (the mailbox is ") +
         std::string(variable_shown) + std::string(program_place) +
         "; the host spells it SYSTEM\\KOLMARD.DMS,\n"
         "and any letter case is found) into kollist.dat, and their count into\n"
         "aantal.lst, in the current directory. With /B (any letter case) it also\n"
         "rewrites system/beacon.txt: the line holding \"Momenteel\" gets the count of\n"
         "active messages, the line after it the addressees with private mail waiting.\n"
         "\n"
         "  /B             beacon mode: also rewrite the beacon text\n"
         "      --check    show what the next run would find and do, change nothing,\n"
         "                 and exit 0 when it would succeed (anywhere on the line)\n"
         "  -h, --help     show this help and exit (/? too)\n"
         "      --version  show the version and exit\n"
         "\n"
         "Of the arguments that do not start with --, only the first counts.\n"
         "Exit status: 0 on success, 1 when a file could not be read or written,\n"
         "2 for an unknown option.\n"
         "See " +
         std::string(manual) + ".\n";
}

constexpr std::string_view version_notice =
    "Copyright (c) 2026 the lister authors\n"
    "License MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// An argument as GNU tools show one, on Windows too: always in quotes,
// control bytes escaped.
std::string quoted_argument(const std::string& arg) {
  std::string shown = quote_for_sh(arg);
  if (shown.front() != '\'' && shown.front() != '$') {
    shown = "'" + shown + "'";
  }
  return shown;
}

// The long options, each of which may be cut short, as with GNU's
// getopt_long, to any beginning that no other one shares.
constexpr std::array<std::string_view, 3> long_options = {"--check", "--help", "--version"};

std::vector<std::string_view> options_meant(std::string_view name) {
  std::vector<std::string_view> meant;
  for (const std::string_view option : long_options) {
    if (option == name) {
      return {option};
    }
    if (option.substr(0, name.size()) == name) {
      meant.push_back(option);
    }
  }
  return meant;
}

}  // namespace

run_arguments parse_arguments(const std::vector<std::string>& args) {
  run_arguments out;
  std::optional<std::string> mode;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg.rfind("--", 0) != 0) {
      if (!mode) {
        mode = arg;
        // -h and /? ask for help where they stand: the first query counts.
        if (out.query == run_query::none && (arg == "-h" || arg == "/?")) {
          out.query = run_query::help;
        }
      }
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    const std::string name = arg.substr(0, arg.find('='));
    const std::vector<std::string_view> meant = options_meant(name);
    if (meant.size() != 1 || name != arg) {
      // A mistyped --check must not become a real run. The words are GNU's.
      if (meant.empty()) {
        out.usage_error = "unrecognized option " + quoted_argument(arg);
      } else if (meant.size() > 1) {
        out.usage_error = "option " + quoted_argument(arg) + " is ambiguous; possibilities:";
        for (const std::string_view option : meant) {
          *out.usage_error += " '" + std::string(option) + "'";
        }
      } else {
        out.usage_error =
            "option " + quoted_argument(std::string(meant[0])) + " doesn't allow an argument";
      }
      return out;
    }
    const std::string_view option = meant[0];
    if (option == "--check") {
      out.check = true;
    } else if (out.query == run_query::none) {
      out.query = option == "--help" ? run_query::help : run_query::version;
    }
  }
  if (mode && *mode != "-h" && *mode != "/?") {
    out.beacon_mode = equals_ignoring_case(*mode, "/B");
    if (!out.beacon_mode) {
      out.ignored = mode;
    }
  }
  return out;
}

run_setup plan_run(platform& os, const std::vector<std::string>& args) {
  run_setup setup;
  setup.arguments = parse_arguments(args);
  const std::string argv0 = args.empty() ? std::string() : args[0];
  const std::optional<std::string> named = os.environment(mailbox_variable);
  std::string how;
  // Named whole, as the system opens it, in every message.
  const std::string program_dir = os.whole_path(os.program_dir(argv0, how));
  const std::size_t base = argv0.find_last_of("/\\");
  setup.program = program_dir + (argv0.empty() ? "lister" : argv0.substr(base + 1));
  if (named && !named->empty()) {
    setup.named = *named;
    setup.home_dir = *named;
    if (setup.home_dir.find_last_of("/\\") != setup.home_dir.size() - 1) {
      setup.home_dir += '/';
    }
    setup.home_dir = os.whole_path(setup.home_dir);
    setup.found_by = mailbox_variable;
  } else {
    if (named) {
      setup.warnings.push_back(std::string(mailbox_variable) +
                               " is empty; ignored: the mailbox is the program's directory");
    }
    setup.home_dir = program_dir;
    setup.found_by = how;
  }
  if (setup.arguments.ignored) {
    // Said, and otherwise ignored, as the DOS program ignored it.
    setup.warnings.push_back("ignoring argument " + quoted_argument(*setup.arguments.ignored) +
                             " (beacon mode is /B)");
  }
  return setup;
}

std::string explained(const run_setup& setup, const mailbox& box, const failure& error) {
  const bool by_variable = setup.found_by == mailbox_variable;
  if (error.kind == failure::no_home && by_variable) {
    return error.message + " (named by " + mailbox_variable + ")";
  }
  if (error.kind != failure::not_a_mailbox && error.kind != failure::work_is_mailbox) {
    return error.message;
  }
  if (by_variable) {
    return error.message + " (" + mailbox_variable + " names no mailbox)";
  }
  const std::optional<std::string> put = put_command(setup.program);
  // Root is never advised to start a program from a mailbox, where others may write.
  const bool privileged = box.id.unix_owners && is_root(box, box.runner);
  if (error.kind == failure::work_is_mailbox) {
    return error.message + " (the current directory is a mailbox: set " + mailbox_variable + "=" +
           std::string(current_dir_variable) +
           (privileged || !put ? "" : ", or link the program into it: " + *put) + ")";
  }
  if (!put) {
    return error.message + " (set " + mailbox_variable + "=MAILBOX, the folder that holds SYSTEM)";
  }
  return error.message + " (lister serves the mailbox it is linked into: " + *put + ", or set " +
         mailbox_variable + "=MAILBOX)";
}

// The first failure ends the run, so that the files already written stay
// consistent with each other.
status run_phases(mailbox& box, const run_setup& setup, std::vector<std::string>& warnings,
                  write_plan* plan) {
  const bool beacon_mode = setup.arguments.beacon_mode;
  // Anyone may plant entries there; the run still judges each, but says so.
  const file_info& home = box.home.info;
  if (box.id.unix_owners && (home.mode & 02U) != 0 && (home.others_may_write || home.sticky)) {
    const std::string& shown = box.home_shown;
    warnings.push_back(quote_name(shown.size() > 1 ? shown.substr(0, shown.size() - 1) : shown) +
                       ": anyone may write in the mailbox (" + home.permissions +
                       ") and plant entries there; mend it with chmod o-w");
  }
  result<list_scan> scan = scan_header(box, beacon_mode);
  if (!scan.ok()) {
    return scan.error;
  }
  const result<int> message_total = write_list_files(box, scan.value, plan);
  if (!message_total.ok() || !beacon_mode) {
    return message_total.error;
  }
  const std::string mail_line = build_mail_line(scan.value.recipients);
  return update_beacon(box, message_total.value, mail_line, warnings, plan);
}

namespace {

// --help, --version and usage errors answer at once and touch nothing else.
std::optional<int> answer_query(platform& os, const run_arguments& arguments) {
  if (arguments.usage_error) {
    os.report("lister: " + *arguments.usage_error);
    os.report("Try 'lister --help' for more information.");
    return 2;
  }
  std::string text;
  if (arguments.query == run_query::help) {
    text = usage();
  } else if (arguments.query == run_query::version) {
    text = std::string("lister ") + lister_version + "\n" + std::string(version_notice);
  } else {
    return std::nullopt;
  }
  if (const status err = os.write_output(text)) {
    os.report("lister: standard output: " + err->message);
    return 1;
  }
  return 0;
}

}  // namespace

int run_lister(platform& os, const std::vector<std::string>& args, mailbox& box) {
  if (const std::optional<int> answered = answer_query(os, parse_arguments(args))) {
    return *answered;
  }
  const run_setup setup = plan_run(os, args);
  if (setup.arguments.check) {
    for (const std::string& line : setup.warnings) {
      os.report("lister: " + line);
    }
    return check_mailbox(os, setup, box);
  }
  std::vector<std::string> warnings = setup.warnings;
  status err = open_mailbox(os, setup.home_dir, box);
  if (err) {
    err->message = explained(setup, box, *err);
  }
  if (!err) {
    err = run_phases(box, setup, warnings);
  }
  os.clear_screen();
  for (const std::string& line : warnings) {
    os.report("lister: " + line);
  }
  if (err) {
    os.report("lister: " + err->message);
    return 1;
  }
  return 0;
}

}  // namespace lister
