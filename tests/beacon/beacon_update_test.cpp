// SPDX-License-Identifier: MIT
#include "beacon/beacon_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "e2e/reference_model.h"
#include "text/text_mode.h"
#include "text_compare.h"

namespace lister {
namespace {

using lister_test::where_they_part;
using namespace std::string_literals;

const std::string mail = "Er is post voor:  A B ";

// Pieces small enough to cut the marker, a line and a CR LF pair apart,
// and the size a run reads in.
constexpr std::size_t pieces[] = {1, 2, 3, 5, 9, 64, beacon_piece};

// The rewrite, read and written a piece at a time: the same text whatever
// the piece.
std::string rewrite_raw(const std::string& raw, int total) {
  std::string whole = rewrite_beacon_text(raw, total, mail);
  for (const std::size_t piece : pieces) {
    EXPECT_EQ(rewrite_beacon_text(raw, total, mail, piece), whole) << "in pieces of " << piece;
  }
  return whole;
}

// The rewrite as a text-mode reader sees the files before and after.
std::string rewrite(const std::string& text, int total = 2) {
  return decode_dos_text(rewrite_raw(encode_dos_text(text), total));
}
const std::string count = "Momenteel: 2 actieve berichten.\n";

struct beacon_case {
  const char* name;
  std::string before;
  std::string after;
};

TEST(RewriteBeacon, ReplacesTheCountLineAndTheLineAfterIt) {
  const std::string mb(1 << 20, 'x');
  const beacon_case cases[] = {
      {"title, count and mail line",
       "PI8AMS box\nMomenteel: 0 actieve berichten.\nEr is post voor:  niemand.",
       "PI8AMS box\n" + count + mail},
      {"mail line with a line end", "T\nMomenteel\nEr is post voor:  X \n", "T\n" + count + mail},
      {"count line last, no line end", "T\nMomenteel", "T\n" + count + mail},
      {"count line last, with line end", "T\nMomenteel\n", "T\n" + count + mail},
      {"lines after the mail line stay on their own", "T\nMomenteel\nold\nBye\nEnd\n",
       "T\n" + count + mail + "\nBye\nEnd\n"},
      {"last line without line end stays so", "Momenteel\nold\nBye", count + mail + "\nBye"},
      {"found anywhere in the line", "Er zijn Momenteel veel\nold\n", count + mail},
      {"lower case is not the marker", "momenteel: 1\nold\n", "momenteel: 1\nold\n"},
      {"no marker: unchanged", "Welkom\n\nop de box\n", "Welkom\n\nop de box\n"},
      {"two in a row: the second becomes the mail line", "Momenteel A\nMomenteel B\nX\n",
       count + mail + "\nX\n"},
      {"empty text", "", ""},
      {"NUL bytes kept", "a\0b\nMomenteel\nold\n\0\0\n"s, "a\0b\n"s + count + mail + "\n\0\0\n"s},
      {"a line of 1 MB", mb + "Momenteel\nold\n" + mb, count + mail + "\n" + mb},
      {"a 1 MB line kept whole", mb + "\nMomenteel\n", mb + "\n" + count + mail},
  };
  for (const beacon_case& c : cases) {
    const std::string once = rewrite(c.before);
    EXPECT_EQ(once, c.after) << c.name;
    EXPECT_EQ(rewrite(once), once) << c.name << " (second run)";
  }
}

TEST(RewriteBeacon, HandlesAHundredThousandLines) {
  std::string before;
  std::string after;
  for (int i = 0; i < 100000; ++i) {
    const std::string line = "regel " + std::to_string(i) + "\n";
    before += i == 50000 ? "Momenteel\n" : line;
    after += i == 50000 ? count : i == 50001 ? mail + "\n" : line;
  }
  EXPECT_EQ(decode_dos_text(rewrite_beacon_text(encode_dos_text(before), 2, mail)), after);
}

// A reader of `raw` that notes the largest piece asked for and how many reads it answered.
struct counting_reader {
  const std::string& raw;
  std::size_t largest = 0;
  int reads = 0;
  beacon_reader reader() {
    return [this](std::uint64_t offset, std::size_t max) -> result<std::string> {
      largest = std::max(largest, max);
      ++reads;
      return raw.substr(std::min<std::size_t>(static_cast<std::size_t>(offset), raw.size()), max);
    };
  }
};

// Texts made of pieces that each rule treats apart, cut anywhere by the
// pieces they are read in: the rewrite is the model's, and the runs passed
// through as they are hold the old text's bytes at the same offset.
TEST(RewriteBeacon, MatchesTheModelOnRandomTexts) {
  std::mt19937 random(22);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
  const std::string tokens[] = {
      "Momenteel",          "Momen\rteel", "\r\n", "\r", "\n", "\x1a", "Er is post voor:  X ",
      std::string(40, 'x'), "M",           "l",    "ab"};
  for (int round = 0; round < 2000; ++round) {
    std::string raw;
    const std::size_t parts = random() % 200;
    for (std::size_t i = 0; i < parts; ++i) {
      // Mostly ordinary DOS lines, so that long runs pass through whole.
      raw += random() % 3 != 0 ? "regel " + std::to_string(i) + "\r\n" : tokens[random() % 11];
    }
    const std::string expected = lister_test::model_beacon(raw, 7, mail);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{64}, beacon_piece}) {
      std::size_t pos = 0;
      std::string out;
      bool kept_elsewhere = false;
      const beacon_reader read = [&raw](std::uint64_t offset,
                                        std::size_t max) -> result<std::string> {
        return raw.substr(std::min<std::size_t>(static_cast<std::size_t>(offset), raw.size()), max);
      };
      const beacon_writer write = [&](std::string_view bytes) -> status {
        out.append(bytes);
        pos += bytes.size();
        return std::nullopt;
      };
      const beacon_writer keep = [&](std::string_view bytes) -> status {
        kept_elsewhere = kept_elsewhere || raw.compare(pos, bytes.size(), bytes) != 0;
        return write(bytes);
      };
      ASSERT_TRUE(rewrite_beacon(read, write, 7, mail, piece, keep).ok());
      ASSERT_EQ(out, expected) << "round " << round << ", pieces of " << piece;
      ASSERT_FALSE(kept_elsewhere) << "round " << round << ", pieces of " << piece;
    }
  }
}

// The rewrite with runs passed through where they stand at the same
// offset in both texts, as a run hands them to the file it replaces: the
// whole new text, in every piece size, and none of those runs elsewhere.
std::string rewrite_keeping(const std::string& raw, int total, const std::string& mail_line) {
  std::string whole;
  for (const std::size_t piece : pieces) {
    std::string out;
    bool kept_elsewhere = false;
    const beacon_reader read = [&raw](std::uint64_t offset,
                                      std::size_t max) -> result<std::string> {
      return raw.substr(std::min<std::size_t>(static_cast<std::size_t>(offset), raw.size()), max);
    };
    const beacon_writer write = [&out](std::string_view bytes) -> status {
      out.append(bytes);
      return std::nullopt;
    };
    const beacon_writer keep = [&](std::string_view bytes) -> status {
      kept_elsewhere = kept_elsewhere || raw.compare(out.size(), bytes.size(), bytes) != 0;
      return write(bytes);
    };
    EXPECT_TRUE(rewrite_beacon(read, write, total, mail_line, piece, keep).ok());
    EXPECT_FALSE(kept_elsewhere) << "in pieces of " << piece;
    if (piece == pieces[0]) {
      whole = out;
    }
    EXPECT_EQ(where_they_part(out, whole), "the same") << "in pieces of " << piece;
  }
  EXPECT_EQ(where_they_part(rewrite_beacon_text(raw, total, mail_line), whole), "the same")
      << "without runs kept";
  return whole;
}

struct recount_case {
  const char* name;
  std::string before;
  int total;
  std::string after;
};

// A new count of as many digits leaves the mail line where it stood, so
// what follows it lies at the same offset in both texts and may be taken
// as the old text's own bytes: it must still all be there.
TEST(RewriteBeacon, ACountChangedWithinItsDigitsKeepsTheLinesAfterTheMailLine) {
  const std::string was = "Momenteel: 2 actieve berichten.\r\n";
  const std::string now = "Momenteel: 3 actieve berichten.\r\n";
  const std::string sysop = "De sysop is bereikbaar op woensdag.";
  const std::string other_mail = "Er is post voor:  X Y ";  // as long as `mail`
  const recount_case cases[] = {
      {"one line after it", was + mail + "\r\n" + sysop + "\r\n", 3,
       now + mail + "\r\n" + sysop + "\r\n"},
      {"the last line without a line end", was + mail + "\r\n" + sysop, 3,
       now + mail + "\r\n" + sysop},
      {"a title before, two lines after",
       "PI8AMS\r\n" + was + mail + "\r\n" + sysop + "\r\nEnd\r\n", 3,
       "PI8AMS\r\n" + now + mail + "\r\n" + sysop + "\r\nEnd\r\n"},
      {"a Ctrl-Z after the last line", was + mail + "\r\n" + sysop + "\r\n\x1aold junk\r\n", 3,
       now + mail + "\r\n" + sysop + "\r\n"},
      {"a Ctrl-Z ends the last line", was + mail + "\r\n" + sysop + "\x1a", 3,
       now + mail + "\r\n" + sysop},
      {"a bare LF in the line after", was + mail + "\r\n" + sysop + "\n", 3,
       now + mail + "\r\n" + sysop + "\r\n"},
      {"two digits to two", "Momenteel: 12 actieve berichten.\r\n" + mail + "\r\n" + sysop + "\r\n",
       47, "Momenteel: 47 actieve berichten.\r\n" + mail + "\r\n" + sysop + "\r\n"},
      {"the count the same, another mail line as long", was + other_mail + "\r\n" + sysop + "\r\n",
       2, was + mail + "\r\n" + sysop + "\r\n"},
      {"a long text after it", was + mail + "\r\n" + std::string(200000, 'x') + "\r\n" + sysop, 3,
       now + mail + "\r\n" + std::string(200000, 'x') + "\r\n" + sysop},
  };
  for (const recount_case& c : cases) {
    EXPECT_EQ(where_they_part(rewrite_keeping(c.before, c.total, mail), c.after), "the same")
        << c.name;
  }
}

// Beacons as an earlier run left them, recounted: whatever the count, the
// mail line and the lines after them, the rewrite is the model's.
TEST(RewriteBeacon, RecountedBeaconsMatchTheModel) {
  std::mt19937 random(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
  const std::string lines[] = {"De sysop is bereikbaar op woensdag.\r\n",
                               "\r\n",
                               "x\r\n",
                               "Momenteel\r\n",
                               "bare\n",
                               "Er is post voor:  A B \r\n"};
  for (int round = 0; round < 300; ++round) {
    const int old_total = static_cast<int>(random() % 100);
    const int total = random() % 2 == 0 ? old_total : static_cast<int>(random() % 100);
    std::string raw = random() % 2 == 0 ? "PI8AMS\r\n" : "";
    raw += "Momenteel: " + std::to_string(old_total) + " actieve berichten.\r\n" + mail;
    const std::size_t after = random() % 5;
    if (after != 0) {
      raw += "\r\n";
    }
    for (std::size_t i = 0; i < after; ++i) {
      raw += lines[random() % 6];
    }
    if (after != 0 && random() % 3 == 0) {
      raw.resize(raw.size() - (raw[raw.size() - 2] == '\r' ? 2 : 1));  // no line end at the end
    }
    if (random() % 4 == 0) {
      raw +=
          "\x1a"
          "junk\r\n";
    }
    ASSERT_EQ(rewrite_keeping(raw, total, mail), lister_test::model_beacon(raw, total, mail))
        << "round " << round;
  }
}

TEST(RewriteBeacon, SaysWhetherALineHeldTheMarker) {
  const std::pair<std::string, bool> cases[] = {
      {"T\r\nMomenteel: 3\r\n", true},
      {"Momen\rteel\r\n", true},
      {"momenteel\r\n", false},
      {"", false},
      {"T\x1aMomenteel\r\n", false},
      {std::string(200000, 'x') + "Momenteel", true},
      {"Momenteel\r\nMomenteel\r\n", true},
  };
  for (const auto& [raw, expected] : cases) {
    counting_reader read{raw};
    const beacon_writer ignores = [](std::string_view) -> status { return std::nullopt; };
    const result<bool> found = rewrite_beacon(read.reader(), ignores, 2, mail);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value, expected) << raw.substr(0, 20);
  }
}

TEST(RewriteBeacon, StreamsThroughAPieceAtATime) {
  // Ten pieces of short lines: the new text must start going out long
  // before the old one has been read to its end.
  std::string raw = "Momenteel\r\nold\r\n";
  while (raw.size() < 10 * beacon_piece) {
    raw += "een regel tekst van de sysop\r\n";
  }
  counting_reader read{raw};
  int reads_at_first_write = -1;
  std::size_t written = 0;
  const beacon_writer write = [&](std::string_view bytes) -> status {
    if (reads_at_first_write < 0) {
      reads_at_first_write = read.reads;
    }
    written += bytes.size();
    return std::nullopt;
  };
  ASSERT_TRUE(rewrite_beacon(read.reader(), write, 2, mail).ok());
  EXPECT_LE(read.largest, beacon_piece);
  EXPECT_GE(read.reads, 10);
  EXPECT_EQ(reads_at_first_write, 1);
  EXPECT_GT(written, 9 * beacon_piece);
}

TEST(RewriteBeacon, AFailureToReadOrWriteEndsIt) {
  const beacon_reader fails = [](std::uint64_t, std::size_t) -> result<std::string> {
    return failure{failure::other, "Input/output error"};
  };
  const beacon_writer ignores = [](std::string_view) -> status { return std::nullopt; };
  EXPECT_EQ(rewrite_beacon(fails, ignores, 2, mail).error->message, "Input/output error");

  const std::string raw = "T\r\nMomenteel\r\n";
  const beacon_reader reads = [&raw](std::uint64_t offset, std::size_t max) -> result<std::string> {
    return raw.substr(std::min<std::size_t>(static_cast<std::size_t>(offset), raw.size()), max);
  };
  int writes = 0;
  const beacon_writer full = [&writes](std::string_view) -> status {
    ++writes;
    return failure{failure::other, "No space left on device"};
  };
  EXPECT_EQ(rewrite_beacon(reads, full, 2, mail).error->message, "No space left on device");
  EXPECT_EQ(writes, 1);
}

TEST(RewriteBeacon, ReadsAndWritesDosText) {
  const beacon_case cases[] = {
      {"CR LF kept, count in decimal", "T\r\nMomenteel\r\nold\r\n",
       "T\r\nMomenteel: 37 actieve berichten.\r\n" + mail},
      {"a bare LF is written as CR LF", "T\nX\n", "T\r\nX\r\n"},
      {"a CR inside the marker is dropped first", "Momen\rteel\r\nold\r\nBye\r\n",
       "Momenteel: 37 actieve berichten.\r\n" + mail + "\r\nBye\r\n"},
      {"Ctrl-Z ends the text",
       "T\r\nMomenteel\r\nold\r\nBye\n\x1a"
       "after Ctrl-Z\r\n",
       "T\r\nMomenteel: 37 actieve berichten.\r\n" + mail + "\r\nBye\r\n"},
      {"only CR bytes after the mail line: nothing follows it", "Momenteel\r\nold\r\n\r\r",
       "Momenteel: 37 actieve berichten.\r\n" + mail},
  };
  for (const beacon_case& c : cases) {
    EXPECT_EQ(rewrite_raw(c.before, 37), c.after) << c.name;
  }
}

}  // namespace
}  // namespace lister
