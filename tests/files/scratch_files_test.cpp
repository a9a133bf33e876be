// SPDX-License-Identifier: MIT
#include "files/scratch_files.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_platform.h"

namespace lister {
namespace {

using names = std::vector<std::string>;

// Checks that pass_through_scratch returns the text it was given while making a file of its own in
// the current directory, whatever link or special file already stands at that name. The table
// plants something through a callable, next to a victim file /secret, then looks for changes to
// either. A scratch file stays, with one signal hold, until remove_scratch or close_files takes it
// away; a call that fails to clear the name leaves no hold.
struct planted_case {
  const char* name;
  std::string at;  // where it is planted
  std::function<void(fake_platform&, const std::string&)> plant;
};

TEST(PassThroughScratch, WhateverStandsAtTheNameIsNeitherReadNorWritten) {
  const planted_case cases[] = {
      {"a link to a victim", "mails.dat",
       [](fake_platform& os, const std::string& at) { os.put_link(at, "/secret", 77); }},
      {"a hard link to a victim", "mails.dat",
       [](fake_platform& os, const std::string& at) { os.put_hard_link(at, "/secret"); }},
      {"a FIFO", "mails.dat", [](fake_platform& os, const std::string& at) { os.put_other(at); }},
      {"a dangling link", "mails.dat",
       [](fake_platform& os, const std::string& at) { os.put_link(at, "/nowhere", 77); }},
      {"a link in capitals", "MAILS.DAT",
       [](fake_platform& os, const std::string& at) { os.put_link(at, "/secret", 77); }},
  };
  for (const planted_case& c : cases) {
    fake_platform os;
    os.put_file("/secret", "secret", 0, 0600);
    c.plant(os, c.at);
    file_session files(os);
    const result<std::string> back = pass_through_scratch(files, "mails.dat", "A\r\n\r\n");
    ASSERT_TRUE(back.ok()) << c.name;
    EXPECT_EQ(back.value, "A\r\n\r\n") << c.name;
    EXPECT_EQ(os.file("/secret"), "secret") << c.name;
    // A new /nowhere would appear here if the dangling link had been followed and its target
    // created.
    EXPECT_EQ(os.names_in("/"), (names{"box", "secret", "work"})) << c.name;
    // Looked up by the planted spelling, so in the last row the file must be found as MAILS.DAT
    // although mails.dat was asked for.
    EXPECT_EQ(os.info(c.at).type, file_type::regular) << c.name;
    EXPECT_EQ(os.info(c.at).mode, 0600U) << c.name;
    ASSERT_FALSE(remove_scratch(files, "mails.dat")) << c.name;
    EXPECT_EQ(os.names_in("/work"), names{}) << c.name;
  }
}

TEST(PassThroughScratch, WhatCannotBeRemovedIsAFailureThatHoldsNoSignal) {
  fake_platform os;
  os.put_file("mails.dat", "theirs", 77);
  os.fail("unlink", "mails.dat", "Operation not permitted", sys_error::not_permitted);
  file_session files(os);
  const result<std::string> back = pass_through_scratch(files, "mails.dat", "\r\n");
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error->message, "mails.dat: Operation not permitted");
  // The file of owner 77 stays as it was: with the unlink failing, the call may not fall back to
  // writing into it.
  EXPECT_EQ(os.file("mails.dat"), "theirs");
  EXPECT_EQ(os.signals_held, 0);
}

TEST(PassThroughScratch, ADirectoryAtTheNameIsAFailure) {
  fake_platform os;
  os.put_dir("mail.dat");
  file_session files(os);
  const result<std::string> back = pass_through_scratch(files, "mail.dat", "\r\n");
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error->message, "mail.dat: Is a directory");
}

TEST(CloseFiles, RemovesTheScratchFilesAFailedRunStillHas) {
  fake_platform os;
  file_session files(os);
  ASSERT_TRUE(pass_through_scratch(files, "mails.dat", "\r\n").ok());
  ASSERT_TRUE(pass_through_scratch(files, "mail.dat", "\r\n").ok());
  // Each scratch file adds one hold, and close_files must release both along with removing the
  // files.
  EXPECT_EQ(os.signals_held, 2);
  close_files(files);
  EXPECT_EQ(os.names_in("/work"), names{});
  EXPECT_EQ(os.signals_held, 0);
}

}  // namespace
}  // namespace lister
