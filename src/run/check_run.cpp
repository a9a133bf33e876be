// SPDX-License-Identifier: MIT
// lister --check: the mailbox as the next run would see it, read only.
#include <string>
#include <vector>

#include "beacon/beacon_update.h"
#include "beacon/mail_line.h"
#include "files/mailbox.h"
#include "files/replace.h"
#include "list/header_scan.h"
#include "run/run_sequence.h"
#include "text/quote.h"

namespace lister {
namespace {

struct findings {
  std::string text;
  bool fine = true;

  void say(const std::string& line) { text += line + "\n"; }
  void fail(const std::string& line) {
    say(line);
    fine = false;
  }
};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    out += (out.empty() ? "" : " ") + quote_name(n);
  }
  return out;
}

// A file as found: its spelling, a link that led to it, variants passed
// over and leftovers a run would sweep.
void look_at(mailbox& box, const mailbox_file& file, bool output, findings& out,
             found_file& found) {
  result<found_file> f = find_file(box, file);
  if (!f.ok()) {
    out.fail(f.error->message);
    return;
  }
  found = f.value;
  std::string line = quote_name(found.shown) + ": ";
  if (found.at.info.type == file_type::missing) {
    line += output ? "not there yet; a run makes it" : "not there; counts as empty";
  } else {
    line += std::to_string(found.at.info.size) + (found.at.info.size == 1 ? " byte" : " bytes");
  }
  if (found.through_link) {
    line += ", through a trusted link to " + quote_name(found.link_target);
  }
  out.say(line);
  if (!found.passed_over.empty()) {
    out.say("  passed over, owned by another user: " + joined(found.passed_over));
  }
  if (output && !found.through_link) {
    const std::vector<std::string> left = stale_temporaries(box, found);
    if (!left.empty()) {
      out.say("  leftovers a run would remove: " + joined(left));
    }
  }
}

void look_at_header(mailbox& box, const run_setup& setup, findings& out) {
  found_file header;
  look_at(box, header_file, false, out, header);
  if (header.at.info.type != file_type::regular) {
    return;
  }
  const std::uint64_t size = header.at.info.size;
  std::string line = "  " + std::to_string(size / record_size) + " records";
  if (size % record_size != 0) {
    line += " and a partial one of " + std::to_string(size % record_size) + " bytes";
  }
  if (size > scan_window) {
    line += "; the newest 499 are listed";
  }
  out.say(line);
  if (!setup.beacon_mode) {
    return;
  }
  result<list_scan> scan = scan_header(box, true);
  if (!scan.ok()) {
    out.fail(scan.error->message);
    return;
  }
  const std::vector<std::string> left_off = names_left_off(scan.value.recipients);
  if (!left_off.empty()) {
    out.say("  the waiting-mail line leaves off: " + joined(left_off));
  }
}

void look_at_beacon(mailbox& box, findings& out) {
  found_file beacon;
  look_at(box, beacon_file, true, out, beacon);
  if (beacon.at.info.type != file_type::regular) {
    return;
  }
  const result<bool> counted = has_count_line(beacon_text_of(box, beacon));
  if (!counted.ok()) {
    out.fail(named(box, beacon.shown, *counted.error).message);
  } else {
    out.say(counted.value ? "  has a \"Momenteel\" line"
                          : "  has no \"Momenteel\" line: it is written back as it is");
  }
}

void look_at_directory(mailbox& box, handle dir, const std::string& shown, findings& out) {
  const status err = box.os->check_writable(dir);
  if (!err) {
    out.say(quote_name(shown) + ": writable");
  } else if (err->kind == failure::unsupported) {
    out.say(quote_name(shown) + ": cannot tell whether it is writable");
  } else {
    out.fail(named(box, shown, failure{err->kind, "not writable: " + err->message}).message);
  }
}

}  // namespace

int check_mailbox(platform& os, const run_setup& setup) {
  findings out;
  out.say("mailbox: " + quote_name(setup.home_dir) + " (found by " + setup.found_by + ")");
  mailbox box;
  if (const status err = open_mailbox(os, setup.home_dir, box)) {
    out.fail(err->message + (box.not_a_mailbox ? mailbox_advice(setup) : ""));
  } else {
    const std::string user = os.running_user();
    const bool numeric = user.find_first_not_of("0123456789") == std::string::npos;
    out.say("user: " + (numeric ? "uid " + user : user) +
            (box.acting.empty() ? "" : " (" + box.acting + ")"));
    out.say(quote_name(box.system_shown) + ": the system directory");
    if (!box.system_passed_over.empty()) {
      out.say("  passed over, owned by another user: " + joined(box.system_passed_over));
    }
    look_at_header(box, setup, out);
    found_file ignored;
    look_at(box, list_file, true, out, ignored);
    look_at(box, count_file, true, out, ignored);
    if (setup.beacon_mode) {
      look_at_beacon(box, out);
    }
    look_at_directory(box, box.work.h, os.current_dir(), out);
    if (setup.beacon_mode) {
      look_at_directory(box, box.system.h, box.system_shown, out);
    }
    const status held = lock_work(box, 0);
    out.say(!held ? std::string("lock: free")
            : held->kind == failure::busy
                ? "lock: another run works in the current directory now; a run waits for it"
                : "lock: " + held->message);
  }
  close_mailbox(box);
  out.say(out.fine ? "check: a run would succeed" : "check: a run would fail");
  if (const status err = os.write_output(out.text)) {
    os.report("lister: standard output: " + err->message);
    return 1;
  }
  return out.fine ? 0 : 1;
}

}  // namespace lister
