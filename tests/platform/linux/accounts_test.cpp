// SPDX-License-Identifier: MIT
#include "platform/linux/accounts.h"

#include <gtest/gtest.h>

namespace lister {
namespace {

constexpr std::string_view passwd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "host:x:5000:6000:PI8AMS:/srv/mailbox:/bin/sh\n"
    "twin:x:5000:7000:a second entry for the uid:/:/bin/sh\n"
    "broken:x:5001\n"
    "odd:x:50x2:6000::/:/bin/sh\n"
    "big:x:99999999999:6000::/:/bin/sh\n"
    "wheelie:x:5003:0::/:/bin/sh";  // no line end at the end
constexpr std::string_view group =
    "root:x:0:wheelie\n"
    "sysops:x:6000:\n"
    "bbs:x:6001:sysop,host\n"
    "hostess:x:6002:hostess\n"
    "radio:x:6003:host\n"
    "again:x:6001:host\n"
    "bad:x:zz:host\n";

TEST(FindAccount, GivesTheAccountsOwnGroupsAsInitgroupsWould) {
  const std::optional<account> host = find_account(passwd, group, 5000);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->name, "host");
  EXPECT_EQ(host->gid, 6000U);                                      // the first entry for the uid
  EXPECT_EQ(host->groups, (std::vector<gid_t>{6000, 6001, 6003}));  // no "hostess", 6001 once

  const std::optional<account> wheelie = find_account(passwd, group, 5003);
  ASSERT_TRUE(wheelie);
  EXPECT_EQ(wheelie->groups, (std::vector<gid_t>{0}));
}

TEST(FindAccount, NoEntryNoAccount) {
  for (const uid_t uid : {5001U, 5002U, 4242U}) {
    EXPECT_FALSE(find_account(passwd, group, uid)) << uid;
  }
  EXPECT_FALSE(find_account("", group, 0));
}

}  // namespace
}  // namespace lister
