#include "run/run_sequence.h"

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

int run_lister(platform& os, const std::vector<std::string>& args) {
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
