// SPDX-License-Identifier: MIT
// The account a root run acts as, against the real program: the owner's
// groups as the group file lists its memberships, which the shared-group
// layout of a mailbox relies on.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "e2e/mailbox.h"
#include "e2e/reference_model.h"
#include "header_records.h"

namespace lister_test {
namespace {

constexpr unsigned radio_group = 6003;  // the host's by membership alone

// Runs the program in `box` as root, with `line` added to the group file:
// in a child with a mount namespace of its own, so the tests' accounts
// stay as they are. The run's exit status and standard error, or why
// there was none.
run_output run_with_group(const mailbox& box, const std::string& line) {
  const std::string result_path = box.root() + "/run-result";
  child_process child = start_child([&] {
    std::string failed;
    const std::string file = box.root() + "/group";
    write_file(file, read_file("/etc/group").value_or("") + line);
    const char* step = nullptr;
    if (::unshare(CLONE_NEWNS) != 0) {
      step = "no mount namespace";
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      step = "mounts not made private";
    } else if (::umount2("/etc/group", MNT_DETACH) != 0 && errno != EINVAL) {
      // The tests' own file lies there, unlinked: nothing is mounted on that.
      step = "the tests' group file not taken off";
    } else if (::chmod(file.c_str(), 0644) != 0 ||
               ::mount(file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      step = "no group file of its own";
    }
    if (step != nullptr) {
      failed = std::string(step) + ": " + std::strerror(errno);
    }
    ::unlink(file.c_str());
    run_output run;
    if (failed.empty()) {
      run = box.run();
    } else {
      run.err = failed;
    }
    write_file(result_path, std::to_string(run.exit_status) + "\n" + run.err);
    return 0;
  });
  (void)child.wait();
  const std::string text = read_file(result_path).value_or("-1\nno result");
  run_output run;
  run.exit_status = std::stoi(text.substr(0, text.find('\n')));
  run.err = text.substr(text.find('\n') + 1);
  ::unlink(result_path.c_str());
  return run;
}

// A header that only a group the owner is a member of may read: a root
// run acting as the owner reads it, as cron's job of the owner would;
// without the membership it may not.
TEST(RootRun, TakesTheGroupsTheOwnerIsAMemberOf) {
  NEEDS_ROOT();
  const struct {
    const char* name;
    std::string line;
    bool reads;
  } cases[] = {
      {"a member of the header's group",
       "lister-test-radio:x:" + std::to_string(radio_group) +
           ":lister-test-other,lister-test-host\n",
       true},
      {"the group lists others alone",
       "lister-test-radio:x:" + std::to_string(radio_group) + ":lister-test-other\n", false},
  };
  for (const auto& c : cases) {
    mailbox box;
    const std::string header = box.home() + "/system/kolmard.dms";
    write_file(header, worked_example_header());
    give(header, 0, radio_group);
    ASSERT_EQ(::chmod(header.c_str(), 0040), 0);
    for (const std::string& dir : {box.home(), box.home() + "/system", box.work()}) {
      give(dir, host_user, sysops_group);
    }
    const run_output run = run_with_group(box, c.line);
    if (c.reads) {
      EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
      EXPECT_EQ(run.err, "") << c.name;
      EXPECT_EQ(read_file(box.work() + "/kollist.dat").value_or("none"),
                model_list(worked_example_header()).kollist)
          << c.name;
    } else {
      EXPECT_EQ(run.exit_status, 1) << c.name;
      EXPECT_EQ(run.err, "lister: " + header +
                             ": Permission denied (mode 0040, owned by uid 0 (root); acting as "
                             "uid 5000 (lister-test-host), the mailbox's owner); give it to uid "
                             "5000 (lister-test-host) with chown\n")
          << c.name;
    }
  }
}

}  // namespace
}  // namespace lister_test
