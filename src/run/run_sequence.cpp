// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <optional>

#include "beacon/beacon_update.h"
#include "beacon/mail_line.h"
#include "files/file_session.h"
#include "list/header_scan.h"
#include "list/list_files.h"
#include "run/version.h"
#include "text/text.h"

namespace lister {

run_setup plan_run(platform& os, const std::vector<std::string>& args) {
  run_setup setup;
  setup.home_dir = os.program_dir(args.empty() ? std::string() : args[0]);
  setup.header = under(setup.home_dir, header_file);
  setup.beacon = under(setup.home_dir, beacon_file);
  setup.beacon_mode = args.size() > 1 && equals_ignoring_case(args[1], "/B");
  return setup;
}

namespace {

// The phases in order; the first failure ends the run, so that the files
// already written stay consistent with each other.
status run_phases(file_session& files, const run_setup& setup) {
  if (status err = lock_working_dir(files)) {
    return err;
  }
  if (status err = check_mailbox(files, setup.home_dir)) {
    return err;
  }
  result<list_scan> scan = scan_header(files, setup.header, setup.beacon_mode);
  if (!scan.ok()) {
    return scan.error;
  }
  const result<int> message_total = write_list_files(files, scan.value.list_table);
  if (!message_total.ok() || !setup.beacon_mode) {
    return message_total.error;
  }
  const result<std::string> mail_line = build_mail_line(files, scan.value.recipients);
  if (!mail_line.ok()) {
    return mail_line.error;
  }
  return update_beacon(files, setup.beacon, message_total.value, mail_line.value);
}

constexpr std::string_view usage =
    "usage: lister [/B]\n"
    "   or: lister --help | --version\n"
    "\n"
    "Lists the public messages among the newest 499 records of the mailbox's\n"
    "system/kolmard.dms (beside the program; the host spells it SYSTEM\\KOLMARD.DMS,\n"
    "and any letter case is found) into kollist.dat, and their count into\n"
    "aantal.lst, in the current directory. With /B (any letter case) it also\n"
    "rewrites system/beacon.txt: the line holding \"Momenteel\" gets the count of\n"
    "active messages, the line after it the addressees with private mail waiting.\n"
    "\n"
    "  -h, --help     show this help and exit (/? too)\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read or written.\n"
    "See lister(1).\n";

constexpr std::string_view version_notice =
    "Copyright (c) 2026 the lister authors\n"
    "License MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// --help and --version answer on standard output and touch nothing else.
std::optional<int> answer_query(platform& os, const std::vector<std::string>& args) {
  if (args.size() < 2) {
    return std::nullopt;
  }
  std::string text;
  if (args[1] == "--help" || args[1] == "-h" || args[1] == "/?") {
    text = usage;
  } else if (args[1] == "--version") {
    text = std::string("lister ") + lister_version + "\n" + std::string(version_notice);
  } else {
    return std::nullopt;
  }
  if (const sys_status err = os.write_output(text)) {
    os.report("lister: standard output: " + err->words);
    return 1;
  }
  return 0;
}

// A Unix habit where the DOS one was meant: said, and otherwise ignored.
std::optional<std::string> ignored_argument(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].empty() || args[1][0] != '-') {
    return std::nullopt;
  }
  return "lister: ignoring argument '" + args[1] + "' (beacon mode is /B)";
}

}  // namespace

int run_lister(platform& os, const std::vector<std::string>& args) {
  if (const std::optional<int> answered = answer_query(os, args)) {
    return *answered;
  }
  const run_setup setup = plan_run(os, args);
  file_session files(os);
  const status err = run_phases(files, setup);
  close_files(files);
  os.clear_screen();
  if (const std::optional<std::string> note = ignored_argument(args)) {
    os.report(*note);
  }
  if (err) {
    os.report("lister: " + err->message);
    return 1;
  }
  return 0;
}

}  // namespace lister
