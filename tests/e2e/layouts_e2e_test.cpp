// SPDX-License-Identifier: MIT
// Every layout a host and its sysops give a mailbox, run against the
// model: the working directory as the mailbox, its system directory or
// elsewhere; the mailbox of root, of the runner or of another user (a
// root run acting as the host); the
// directory above it root's or the owner's; each output new, then each
// unchanged. A layout never makes a run wait, fail or write anything but
// what the model says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/mailbox.h"
#include "e2e/reference_model.h"
#include "header_records.h"

namespace lister_test {
namespace {

struct owner_case {
  const char* name = "";
  unsigned owner = 0;
  std::optional<unsigned> runner;  // none: root, as cron runs it
};

struct work_case {
  const char* name = "";
  std::string (*dir)(const mailbox&) = nullptr;
};

std::string header() {
  std::string out;
  const char* const to[] = {"ALLEN", "PA3XYZ", "TECH", "pe1abc"};
  for (unsigned i = 0; i < 9; ++i) {
    raw_record r;
    r.number = 200 + i;
    r.to_name = to[i % 4];
    r.text = "Bericht " + std::to_string(200 + i);
    if (i % 2 == 1) {
      r.kind = "P";
      r.status = "N";
    }
    out += r.bytes();
  }
  return out;
}

TEST(Layouts, EveryLayoutWritesWhatTheModelSaysAndNeverWaits) {
  NEEDS_ROOT();
  const owner_case owners[] = {
      {"root's mailbox, run by root", 0, std::nullopt},
      {"the host's mailbox, run by root", host_user, std::nullopt},
      {"the host's mailbox, run by the host", host_user, host_user},
  };
  const work_case works[] = {
      {"in the mailbox", [](const mailbox& b) { return b.home(); }},
      {"in its system directory", [](const mailbox& b) { return b.home() + "/system"; }},
      {"elsewhere", [](const mailbox& b) { return b.work(); }},
  };
  const std::string head = header();
  const std::string beacon =
      "PI8AMS\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor: niemand.\r\nEinde\r\n";
  const expected_files want = model_list(head);
  const std::string beacon_after = model_beacon(beacon, want.message_total, want.mail_line);
  for (const owner_case& o : owners) {
    for (const bool above_by_owner : {false, true}) {
      for (const work_case& w : works) {
        const std::string what = std::string(o.name) + ", " + w.name +
                                 (above_by_owner ? ", above it the owner's" : ", above it root's");
        mailbox box;
        const std::string system = box.home() + "/system";
        write_file(system + "/kolmard.dms", head);
        write_file(system + "/beacon.txt", beacon);
        const std::string work = w.dir(box);
        write_file(work + "/kollist.dat", "old list\r\n");
        write_file(work + "/aantal.lst", "1");
        const unsigned group = o.owner == 0 ? 0 : sysops_group;
        give(box.root(), above_by_owner ? o.owner : 0, above_by_owner ? group : 0);
        ASSERT_EQ(::chmod(box.root().c_str(), 0755), 0);
        for (const std::string& dir : {box.home(), system, box.work()}) {
          give(dir, o.owner, group);
          ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
          for (const std::string& name : list_dir(dir)) {
            if (name != "lister" && name != "system") {
              std::string path = dir;
              path += '/';
              path += name;
              give(path, o.owner, group);
            }
          }
        }
        run_options options;
        options.args = {"/B"};
        options.cwd = work;
        options.user = o.runner;
        options.deadline_seconds = 120;
        // The dry run agrees, and says whom the run acts as once.
        run_options check = options;
        check.args = {"--check", "/B"};
        const run_output checked = box.run(check);
        EXPECT_EQ(checked.exit_status, 0) << what << "\n" << checked.out;
        const std::string user =
            !o.runner && o.owner != 0
                ? "user: uid 0 (root), acting as uid 5000 (lister-test-host), the mailbox's owner\n"
            : o.runner ? "user: uid 5000 (lister-test-host)\n"
                       : "user: uid 0 (root)\n";
        EXPECT_NE(checked.out.find(user), std::string::npos) << what << "\n" << checked.out;
        // First every output changes, then none does.
        for (const char* round : {"every output new", "nothing new"}) {
          SCOPED_TRACE(what + ", " + round);
          const run_output run = box.run(options);
          EXPECT_EQ(run.exit_status, 0) << run.err;
          EXPECT_EQ(run.err, "");
          EXPECT_EQ(read_file(work + "/kollist.dat"), want.kollist);
          EXPECT_EQ(read_file(work + "/aantal.lst"), want.aantal);
          EXPECT_EQ(read_file(system + "/beacon.txt"), beacon_after);
          EXPECT_EQ(read_file(system + "/kolmard.dms"), head);
          for (const std::string& dir : {box.home(), system, box.work()}) {
            for (const std::string& name : list_dir(dir)) {
              EXPECT_EQ(name.find(".lister-"), std::string::npos) << dir << "/" << name;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace lister_test
