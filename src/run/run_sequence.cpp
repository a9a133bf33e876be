// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <optional>

#include "beacon/beacon_update.h"
#include "beacon/mail_line.h"
#include "files/mailbox.h"
#include "list/header_scan.h"
#include "list/list_files.h"
#include "run/version.h"
#include "text/quote.h"
#include "text/text.h"

namespace lister {

run_setup plan_run(platform& os, const std::vector<std::string>& args) {
  run_setup setup;
  const std::string argv0 = args.empty() ? std::string() : args[0];
  const std::optional<std::string> named = os.environment(mailbox_variable);
  std::string how;
  const std::string program_dir = os.program_dir(argv0, how);
  const std::size_t base = argv0.find_last_of("/\\");
  setup.program = program_dir + (argv0.empty() ? "lister" : argv0.substr(base + 1));
  if (named && !named->empty()) {
    setup.home_dir = *named;
    if (setup.home_dir.find_last_of("/\\") != setup.home_dir.size() - 1) {
      setup.home_dir += '/';
    }
    setup.found_by = mailbox_variable;
  } else {
    setup.home_dir = program_dir;
    setup.found_by = how;
  }
  // Only the first argument counts; after --check, the one after it.
  setup.check = args.size() > 1 && args[1] == "--check";
  const std::size_t mode = setup.check ? 2 : 1;
  if (args.size() > mode) {
    setup.beacon_mode = equals_ignoring_case(args[mode], "/B");
    if (!setup.beacon_mode) {
      setup.ignored = args[mode];
    }
  }
  return setup;
}

std::string mailbox_advice(const run_setup& setup) {
  if (setup.found_by == mailbox_variable) {
    return " (" + std::string(mailbox_variable) + " names no mailbox)";
  }
  return " (lister serves the mailbox it is linked into: ln -s " + setup.program +
         " MAILBOX/lister, or set " + mailbox_variable + "=MAILBOX)";
}

namespace {

// The phases in order; the first failure ends the run, so that the files
// already written stay consistent with each other.
status run_phases(mailbox& box, const run_setup& setup) {
  result<list_scan> scan = scan_header(box, setup.beacon_mode);
  if (!scan.ok()) {
    return scan.error;
  }
  const result<int> message_total = write_list_files(box, scan.value.list_table);
  if (!message_total.ok() || !setup.beacon_mode) {
    return message_total.error;
  }
  const std::string mail_line = build_mail_line(scan.value.recipients);
  return update_beacon(box, message_total.value, mail_line);
}

constexpr std::string_view usage =
    "Usage: lister [/B]\n"
    "   or: lister --check [/B]\n"
    "   or: lister --help | --version\n"
    "\n"
    "Lists the public messages among the newest 499 records of the mailbox's\n"
    "system/kolmard.dms (the mailbox is $LISTER_MAILBOX, else the directory\n"
    "holding the program or its link; the host spells it SYSTEM\\KOLMARD.DMS,\n"
    "and any letter case is found) into kollist.dat, and their count into\n"
    "aantal.lst, in the current directory. With /B (any letter case) it also\n"
    "rewrites system/beacon.txt: the line holding \"Momenteel\" gets the count of\n"
    "active messages, the line after it the addressees with private mail waiting.\n"
    "\n"
    "  /B             beacon mode: also rewrite the beacon text\n"
    "      --check    show what the next run would find, change nothing, and\n"
    "                 exit 0 when it would succeed\n"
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
  if (const status err = os.write_output(text)) {
    os.report("lister: standard output: " + err->message);
    return 1;
  }
  return 0;
}

// An argument that means nothing here (-B, B, /Bx, /h): said, and
// otherwise ignored, as the DOS program ignored it.
std::optional<std::string> ignored_argument(const run_setup& setup) {
  if (!setup.ignored) {
    return std::nullopt;
  }
  std::string shown = quote_name(*setup.ignored);
  if (shown.front() != '\'' && shown.front() != '$') {
    shown = "'" + shown + "'";
  }
  return "lister: ignoring argument " + shown + " (beacon mode is /B)";
}

}  // namespace

int run_lister(platform& os, const std::vector<std::string>& args) {
  if (const std::optional<int> answered = answer_query(os, args)) {
    return *answered;
  }
  const run_setup setup = plan_run(os, args);
  if (setup.check) {
    if (const std::optional<std::string> note = ignored_argument(setup)) {
      os.report(*note);
    }
    return check_mailbox(os, setup);
  }
  mailbox box;
  status err = open_mailbox(os, setup.home_dir, box);
  if (!err) {
    err = lock_work(box, lock_wait_seconds);
  }
  if (!err) {
    err = run_phases(box, setup);
  }
  if (err && box.not_a_mailbox) {
    err->message += mailbox_advice(setup);
  }
  close_mailbox(box);
  os.clear_screen();
  if (const std::optional<std::string> note = ignored_argument(setup)) {
    os.report(*note);
  }
  if (err) {
    os.report("lister: " + err->message);
    return 1;
  }
  return 0;
}

}  // namespace lister
