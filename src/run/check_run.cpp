// SPDX-License-Identifier: MIT
// lister --check: the mailbox as the next run would see it, and what that
// run would do with it, found by running the phases dry.
#include <string>
#include <vector>

#include "beacon/mail_line.h"
#include "files/files.h"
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

// A file as found: its spelling, its size, a link that led to it, and
// variants passed over.
void say_found(const mailbox& box, const found_file& found, bool output, findings& out) {
  std::string line = quote_name(found.shown) + ": ";
  if (found.at->info.type == file_type::missing) {
    line += output ? "not there yet" : "not there; counts as empty";
  } else {
    line += std::to_string(found.at->info.size) + (found.at->info.size == 1 ? " byte" : " bytes");
  }
  if (!found.link_target.empty()) {
    line += ", through a trusted link to " + quote_name(found.link_target);
  }
  out.say(line);
  // Whose it is, where that is not plainly the host's.
  const file_info& info = found.at->info;
  if (found.who == standing::stand_in) {
    out.say("  owned by " + whose(box, info.owner) +
            ": another user's, standing in for the host's");
  } else if (found.who == standing::planted) {
    const std::string why = info.links > 1 ? "it has " + std::to_string(info.links) + " hard links"
                                           : std::string("another user's");
    out.say("  owned by " + whose(box, info.owner) + ": " + why +
            "; a run replaces it with a file of its own");
  } else if (!found.link_target.empty()) {
    out.say("  owned by " + whose(box, info.owner));
  }
  if (!found.passed_over.empty()) {
    out.say("  passed over, owned by another user: " + joined(found.passed_over));
  }
  for (const std::string& m : found.passed_mounts) {
    out.say("  " + m);
  }
}

void look_at_header(mailbox& box, const run_setup& setup, findings& out) {
  result<found_file> found = find_file(box, header_file);
  if (!found.ok()) {
    out.fail(found.error->message);
    return;
  }
  say_found(box, found.value, false, out);
  if (found.value.at->info.type != file_type::regular) {
    return;
  }
  if (const status err = named(box, found.value.shown, found.value.unreadable)) {
    out.fail(err->message);  // no records to count in what cannot be read
    return;
  }
  const std::uint64_t size = found.value.at->info.size;
  const std::uint64_t records = size / record_size;
  std::string line = "  " + std::to_string(records) + (records == 1 ? " record" : " records");
  if (size % record_size != 0) {
    line += " and a partial one of " + std::to_string(size % record_size) +
            (size % record_size == 1 ? " byte" : " bytes");
  }
  if (size > scan_window) {
    line += "; the newest 499 are listed";
  }
  out.say(line);
  result<list_scan> scan = scan_header(box, setup.arguments.beacon_mode);
  if (!scan.ok()) {
    out.fail(scan.error->message);
    return;
  }
  const std::vector<std::string> left_off = names_left_off(scan.value.recipients);
  if (!left_off.empty()) {
    out.say("  the waiting-mail line leaves off: " + joined(left_off));
  }
}

// What the run would do with one output, and whether it could.
void say_planned(mailbox& box, const planned_write& plan, findings& out) {
  const found_file& file = plan.file;
  say_found(box, file, true, out);
  const bool writes = plan.action != write_action::date;
  out.say(plan.action == write_action::make ? "  a run makes it"
          : plan.action == write_action::rewrite
              ? "  a run puts a new version in its place"
              : "  unchanged: a run leaves it in place, dated now");
  if (writes) {
    const status err = box.os->may_write(file.dir->h);
    if (err && err->kind != failure::unsupported) {
      out.fail(named(box, file.shown,
                     failure{err->kind,
                             "a run must write it, and may not write in its "
                             "directory: " +
                                 err->message})
                   .message);
    }
  }
  // A run sweeps only where it writes, and never where a link led.
  if (!file.link_target.empty()) {
    return;
  }
  const leftovers left = sweep_leftovers(box, file, true);
  if (!left.stale.empty()) {
    out.say((writes ? "  leftovers a run would remove: "
                    : "  leftovers, removed when a run next writes it: ") +
            joined(left.stale));
  }
  if (!left.kept.empty()) {
    out.say("  left alone, held by a live run or younger than " +
            std::to_string(leftover_grace_seconds / 60) + " minutes: " + joined(left.kept));
  }
}

// An output that a run, stopped before it, would not come to: named as it
// is spelled on disk, and nothing said of what a run would do with it.
void say_not_reached(mailbox& box, const mailbox_file& file, findings& out) {
  const result<found_file> found = find_file(box, file);
  out.say(quote_name(found.ok() ? found.value.shown
                                : dir_prefix(box, file.place) + std::string(file.name)) +
          ": not reached");
}

void look_at_directory(mailbox& box, const handle& dir, const std::string& shown, findings& out) {
  const status err = box.os->may_write(dir);
  if (!err) {
    out.say(quote_name(shown) + ": writable");
  } else if (err->kind == failure::unsupported) {
    out.say(quote_name(shown) + ": cannot tell whether it is writable");
  } else {
    out.say(quote_name(shown) + ": not writable (" + err->message + ")");
  }
}

// A mailbox directory its group may write in, without the sticky bit: any
// member may move the host's files away, and the next run lists nothing.
void say_open_to_group(const mailbox& box, const file_info& dir, std::string shown, findings& out) {
  if (box.id.unix_owners && (dir.mode & 020U) != 0 && !dir.sticky) {
    shown = quote_name(shown.size() > 1 && shown.back() == '/' ? shown.substr(0, shown.size() - 1)
                                                               : shown);
    out.say(shown + ": its group may write in it (" + dir.permissions +
            ") and it is not sticky, so any member may move the host's files away; mend it with "
            "chmod +t " +
            shown);
  }
}

void look_at_mailbox(mailbox& box, const run_setup& setup, findings& out) {
  out.say("user: " + whose(box, box.runner) +
          (box.runner == box.id.user ? "" : ", " + acting(box)));
  out.say(quote_name(box.system_shown) + ": the system directory, owned by " +
          whose(box, box.system.info.owner));
  if (!box.system_passed_over.empty()) {
    out.say("  passed over, owned by another user: " + joined(box.system_passed_over));
  }
  say_open_to_group(box, box.home.info, box.home_shown, out);
  say_open_to_group(box, box.system.info, box.system_shown, out);
  for (const std::string& m : box.system_passed_mounts) {
    out.say("  " + m);
  }
  look_at_header(box, setup, out);
  // The run's own phases, with every write only compared, unless the run
  // stops at the header already. Like the run, the check stops at the
  // first failure: of the outputs after it, only that they are not reached.
  write_plan plan;
  std::vector<std::string> warnings;
  status err;
  if (out.fine) {
    err = run_phases(box, setup, warnings, &plan);
  }
  std::vector<mailbox_file> outputs{list_file, count_file};
  if (setup.arguments.beacon_mode) {
    outputs.push_back(beacon_file);
  }
  std::size_t next = 0;
  for (; next < plan.size() && out.fine; ++next) {
    say_planned(box, plan[next], out);
  }
  if (err && out.fine) {
    out.fail(err->message);
    ++next;  // the output it names
  }
  for (; next < outputs.size(); ++next) {
    say_not_reached(box, outputs[next], out);
  }
  if (out.fine) {
    for (const std::string& w : warnings) {
      out.say("  a run warns: lister: " + w);
    }
  }
  look_at_directory(box, box.work.h, box.id.current_dir, out);
  // Run from the system directory itself, that directory is said once.
  if (setup.arguments.beacon_mode && box.system.info.identity != box.work.info.identity) {
    look_at_directory(box, box.system.h, box.system_shown, out);
  }
}

}  // namespace

int check_mailbox(platform& os, const run_setup& setup, mailbox& box) {
  findings out;
  out.say("mailbox: " + quote_name(setup.home_dir) + " (found by " + setup.found_by + ")");
  if (const status err = open_mailbox(os, setup.home_dir, box)) {
    out.fail(explained(setup, box, *err));
  } else {
    look_at_mailbox(box, setup, out);
  }
  out.say(out.fine ? "check: a run would succeed" : "check: a run would fail");
  if (const status err = os.write_output(out.text)) {
    os.report("lister: standard output: " + err->message);
    return 1;
  }
  return out.fine ? 0 : 1;
}

}  // namespace lister
