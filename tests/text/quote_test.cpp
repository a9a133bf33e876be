// SPDX-License-Identifier: MIT
#include "text/quote.h"

#include <gtest/gtest.h>

namespace lister {
namespace {

struct quote_case {
  std::string name;
  std::string shown;
};

TEST(QuoteForSh, PlainNamesStandAndOthersAreQuotedAsAShellReadsThem) {
  const quote_case cases[] = {
      {"kollist.dat", "kollist.dat"},
      {"/srv/mailbox/pi8ams/SYSTEM/BEACON.TXT", "/srv/mailbox/pi8ams/SYSTEM/BEACON.TXT"},
      {"", "''"},
      {"my box", "'my box'"},
      {"it's", "'it'\\''s'"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stands
      {"a\x1b[2Jb", "'a'$'\\033''[2Jb'"},
      {"\x1b]0;owned\x07", "$'\\033'']0;owned'$'\\a'"},
      {"line\nbreak", "'line'$'\\n''break'"},
      {"del\x7f", "'del'$'\\177'"},
      {"bad\xff", "'bad'$'\\377'"},                              // not UTF-8
      {"cut\xc3", "'cut'$'\\303'"},                              // a sequence cut short
      {"over\xc0\xaf", "'over'$'\\300\\257'"},                   // an overlong form
      {"over\xe0\x80\xaf", R"('over'$'\340\200\257')"},          // overlong in three bytes
      {"over\xf0\x8f\xbf\xbf", R"('over'$'\360\217\277\277')"},  // and in four
      {"half\xed\xa0\x80", R"('half'$'\355\240\200')"},          // a UTF-16 surrogate
      {"big\xf4\x90\x80\x80", R"('big'$'\364\220\200\200')"},    // past U+10FFFF
      {"\r", "$'\\r'"},
      {"csi\xc2\x9b"
       "2J",
       "'csi'$'\\302\\233''2J'"},             // C1 CSI, in UTF-8
      {"nel\xc2\x85", "'nel'$'\\302\\205'"},  // the last C1 control but one
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},       // the first printable after C1
      // A right-to-left override, which the test means to hold:
      // NOLINTNEXTLINE(misc-misleading-bidirectional)
      {"rlo\xe2\x80\xaetxt", R"('rlo'$'\342\200\256''txt')"},
      {"zw\xe2\x80\x8bsp", R"('zw'$'\342\200\213''sp')"},  // zero width space
      {"bom\xef\xbb\xbf", R"('bom'$'\357\273\277')"},
      {"ls\xe2\x80\xa8", R"('ls'$'\342\200\250')"},            // line separator
      {"pua\xee\x80\x80", R"('pua'$'\356\200\200')"},          // private use, U+E000
      {"non\xef\xbf\xbe", R"('non'$'\357\277\276')"},          // noncharacter U+FFFE
      {"tag\xf3\xa0\x80\x81", R"('tag'$'\363\240\200\201')"},  // language tag U+E0001
      {"p4\xf1\x80\x80\x80", R"('p4'$'\361\200\200\200')"},    // unassigned plane 4
      {"cjk\xf0\xa0\x80\x80", "cjk\xf0\xa0\x80\x80"},          // U+20000, a CJK ideograph
  };
  for (const quote_case& c : cases) {
    EXPECT_EQ(quote_for_sh(c.name), c.shown) << c.shown;
  }
}

// cmd.exe has no escapes: quotes only where a character needs them, and
// '?' (a wildcard that still finds the name) for each character no console
// shows.
TEST(QuoteForCmd, PlainNamesStandAndOthersAreQuotedAsCmdReadsThem) {
  const quote_case cases[] = {
      {"kollist.dat", "kollist.dat"},
      {R"(C:\Mailbox\PI8AMS\SYSTEM\BEACON.TXT)", R"(C:\Mailbox\PI8AMS\SYSTEM\BEACON.TXT)"},
      {R"(\\server\share\box)", R"(\\server\share\box)"},
      {R"(C:\Mailbox\PI8AMS\)", R"(C:\Mailbox\PI8AMS\)"},
      {"", "\"\""},
      {R"(C:\My Box\kollist.dat)", R"q("C:\My Box\kollist.dat")q"},
      {R"(C:\My Box\)", R"q("C:\My Box\")q"},
      {"it's", "\"it's\""},
      {"a&b", "\"a&b\""},
      {"(x86)", "\"(x86)\""},
      {"[1]", "\"[1]\""},
      {"{a}", "\"{a}\""},
      {"a^b", "\"a^b\""},
      {"a=b", "\"a=b\""},
      {"a;b", "\"a;b\""},
      {"a!b", "\"a!b\""},
      {"a+b", "\"a+b\""},
      {"a,b", "\"a,b\""},
      {"a`b", "\"a`b\""},
      {"a~1", "\"a~1\""},
      {"a|b<c>d", "\"a|b<c>d\""},
      {"100%", "100%"},
      {"a\"b", "a?b"},  // no Windows name holds one
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"cjk\xf0\xa0\x80\x80", "cjk\xf0\xa0\x80\x80"},
      {"a\x1b[2Jb", "\"a?[2Jb\""},
      {"\x1b]0;owned\x07", "\"?]0;owned?\""},
      {"line\nbreak", "line?break"},
      {"tab\there", "tab?here"},
      {"del\x7f", "del?"},
      {"bad\xff", "bad?"},
      {"over\xc0\xaf", "over??"},  // each byte that is no character
      {"csi\xc2\x9b"
       "2J",
       "csi?2J"},  // one for the whole C1 control
      // NOLINTNEXTLINE(misc-misleading-bidirectional)
      {"rlo\xe2\x80\xaetxt", "rlo?txt"},
      {"pua\xef\x80\xaa", "pua?"},  // Wine's stand-in for a '*' in a Unix name
  };
  for (const quote_case& c : cases) {
    EXPECT_EQ(quote_for_cmd(c.name), c.shown) << c.shown;
  }
}

// Whatever a name holds, neither quoting lets a control byte through.
TEST(QuoteName, NoC1ControlSurvivesInUtf8) {
  for (unsigned code = 0x80; code <= 0x9f; ++code) {
    const std::string c1{static_cast<char>(0xc0 | (code >> 6)),
                         static_cast<char>(0x80 | (code & 0x3f))};
    EXPECT_EQ(quote_for_sh("x" + c1).find(c1), std::string::npos) << code;
    EXPECT_EQ(quote_for_cmd("x" + c1).find(c1), std::string::npos) << code;
  }
}

TEST(QuoteName, NoControlByteSurvives) {
  for (int b = 0; b < 256; ++b) {
    const std::string name = std::string("x") + static_cast<char>(b) + "y";
    for (const std::string& shown : {quote_for_sh(name), quote_for_cmd(name)}) {
      for (const char c : shown) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 && u != 0x7f && u < 0x80) << b << ": " << shown;
      }
    }
  }
}

}  // namespace
}  // namespace lister
