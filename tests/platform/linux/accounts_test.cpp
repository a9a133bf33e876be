// SPDX-License-Identifier: MIT
#include "platform/linux/accounts.h"

#include <gtest/gtest.h>

namespace lister {
namespace {

constexpr std::string_view passwd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "#host:x:5000:42:commented out:/:/bin/sh\n"
    "\n"
    "host:x:5000:6000:PI8AMS:/srv/mailbox:/bin/sh\n"
    "twin:x:5000:7000:a second entry for the uid:/:/bin/sh\n"
    "broken:x:5001\n"
    "odd:x:50x2:6000::/:/bin/sh\n"
    "big:x:99999999999:6000::/:/bin/sh\n"
    " \tindented:x:5004:6000::/:/bin/sh\n"
    "wheelie:x:5003:0::/:/bin/sh";  // no line end at the end
constexpr std::string_view group =
    "root:x:0:wheelie\n"
    "sysops:x:6000:\n"
    "bbs:x:6001:sysop, host\n"
    "#radio:x:6009:host\n"
    "  late:x:6004:indented,\thost\n"
    "hostess:x:6002:hostess\n"
    "radio:x:6003:host\n"
    "again:x:6001:host\n"
    "bad:x:zz:host\n";

TEST(FindAccount, GivesTheAccountsOwnGroupsAsInitgroupsWould) {
  const std::optional<account> host = find_account(passwd, group, 5000);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->name, "host");
  EXPECT_EQ(host->gid, 6000U);  // the first entry for the uid that is no comment
  // No "hostess", no comment, 6001 once; members after a blank count.
  EXPECT_EQ(host->groups, (std::vector<gid_t>{6000, 6001, 6004, 6003}));

  // A line that starts with blanks is an entry as glibc reads it.
  const std::optional<account> indented = find_account(passwd, group, 5004);
  ASSERT_TRUE(indented);
  EXPECT_EQ(indented->name, "indented");
  EXPECT_EQ(indented->groups, (std::vector<gid_t>{6000, 6004}));

  const std::optional<account> wheelie = find_account(passwd, group, 5003);
  ASSERT_TRUE(wheelie);
  EXPECT_EQ(wheelie->groups, (std::vector<gid_t>{0}));
}

// An id past what uid_t and gid_t hold names no account: read modulo 2^32
// it would land on another's, here on uid 5000 and groups 6000 and 6001.
TEST(FindAccount, AnIdOutOfRangeNeverWrapsOntoAnother) {
  const struct {
    const char* name;
    std::string_view passwd;
    std::optional<gid_t> gid;  // host's primary group, or no account
  } cases[] = {
      {"a uid of 2^32 + 5000 before host's",
       "wrapped:x:4294972296:6001::/:/bin/sh\nhost:x:5000:6000::/:/bin/sh\n", 6000},
      {"a uid of 2^32 + 5000 alone", "wrapped:x:4294972296:6000::/:/bin/sh\n", std::nullopt},
      {"a uid of 2^64 + 5000", "wrapped:x:18446744073709556616:6000::/:/bin/sh\n", std::nullopt},
      {"a gid of 2^32 + 6000", "host:x:5000:4294973296::/:/bin/sh\n", std::nullopt},
      {"a gid of 2^32 + 6000, then a good entry",
       "host:x:5000:4294973296::/:/bin/sh\nhost:x:5000:6002::/:/bin/sh\n", 6002},
  };
  for (const auto& c : cases) {
    const std::optional<account> host = find_account(c.passwd, "", 5000);
    ASSERT_EQ(host.has_value(), c.gid.has_value()) << c.name;
    if (host) {
      EXPECT_EQ(host->name, "host") << c.name;
      EXPECT_EQ(host->gid, *c.gid) << c.name;
    }
  }
  const std::optional<account> host = find_account("host:x:5000:6000::/:/bin/sh\n",
                                                   "wrapped:x:4294972296:host\n"
                                                   "twice:x:4294973297:host\n"
                                                   "far:x:18446744073709557617:host\n"
                                                   "radio:x:6003:host\n",
                                                   5000);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->groups, (std::vector<gid_t>{6000, 6003}));
}

TEST(FindAccount, NoEntryNoAccount) {
  for (const uid_t uid : {5001U, 5002U, 4242U}) {
    EXPECT_FALSE(find_account(passwd, group, uid)) << uid;
  }
  EXPECT_FALSE(find_account("", group, 0));
}

}  // namespace
}  // namespace lister
