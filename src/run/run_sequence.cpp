#include "run/run_sequence.h"

#include <optional>

#include "beacon/beacon_update.h"
#include "beacon/mail_line.h"
#include "list/header_scan.h"
#include "list/list_files.h"
#include "text/text.h"

namespace lister {

run_setup plan_run(platform& os, const std::vector<std::string>& args) {
  run_setup setup;
  setup.home_dir = os.program_dir(args.empty() ? std::string() : args[0]);
  setup.header_path = setup.home_dir + "system\\kolmard.dms";
  setup.beacon_path = setup.home_dir + "system\\beacon.txt";
  setup.beacon_mode = args.size() > 1 && equals_ignoring_case(args[1], "/B");
  return setup;
}

namespace {

// The phases in order; the first failure ends the run, so that the files
// already written stay consistent with each other.
status run_phases(platform& os, const run_setup& setup) {
  list_scan scan;
  if (status err = scan_header(os, setup.header_path, setup.beacon_mode, scan)) {
    return err;
  }
  list_totals totals;
  if (status err = write_list_files(os, scan.list_table, totals)) {
    return err;
  }
  if (!setup.beacon_mode) {
    return std::nullopt;
  }
  std::string mail_line;
  if (status err = build_mail_line(os, scan.recipients, mail_line)) {
    return err;
  }
  return update_beacon(os, setup.beacon_path, totals.message_total, mail_line);
}

}  // namespace

std::string usage_text() {
  return "usage: lister [/B]\n"
         "\n"
         "Lists the public messages among the newest 499 records of the mailbox's\n"
         "system\\kolmard.dms (beside the program) into kollist.dat, and their count\n"
         "into aantal.lst, in the current directory. With /B (any letter case) it also\n"
         "rewrites system\\beacon.txt: the line holding \"Momenteel\" gets the count of\n"
         "active messages, the line after it the addressees with private mail waiting.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n"
         "Exit status: 0 on success, 1 when a file could not be read or written.\n";
}

namespace {

// --help and --version answer on standard output and touch nothing else.
std::optional<int> answer_query(platform& os, const std::vector<std::string>& args) {
  if (args.size() < 2) {
    return std::nullopt;
  }
  std::string text;
  if (args[1] == "--help" || args[1] == "-h") {
    text = usage_text();
  } else if (args[1] == "--version") {
    text = std::string("lister ") + LISTER_VERSION + "\n";
  } else {
    return std::nullopt;
  }
  if (status err = os.write_output(text)) {
    os.report("lister: " + err->message);
    return 1;
  }
  return 0;
}

}  // namespace

int run_lister(platform& os, const std::vector<std::string>& args) {
  if (const std::optional<int> answered = answer_query(os, args)) {
    return *answered;
  }
  const run_setup setup = plan_run(os, args);
  os.lock_current_dir();
  std::vector<std::string> outputs{"kollist.dat", "aantal.lst", mails_dat, mail_dat};
  if (setup.beacon_mode) {
    outputs.push_back(setup.beacon_path);
  }
  os.sweep_temporaries(outputs);
  const status err = run_phases(os, setup);
  os.clear_screen();
  if (err) {
    os.report("lister: " + err->message);
    return 1;
  }
  return 0;
}

}  // namespace lister
