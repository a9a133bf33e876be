// SPDX-License-Identifier: MIT
// The real program under kills, concurrency, failed writes and hostile input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "e2e/mailbox.h"
#include "e2e/reference_model.h"
#include "header_records.h"

namespace lister_test {
namespace {

using strings = std::vector<std::string>;
using clock_type = std::chrono::steady_clock;

// 499 records: public ones and, every fifth, private mail for one of 40 names.
std::string busy_header() {
  std::string file;
  for (unsigned i = 0; i < 499; ++i) {
    raw_record r;
    r.number = 1000 + i;
    r.to_name = "ALLEN";
    r.at_name = "PI8AMS";
    r.third_name = "PE1ABC";
    r.text = "Bericht nummer " + std::to_string(i);
    if (i % 5 == 0) {
      r.kind = "P";
      r.status = "N";
      r.to_name = "PA" + std::to_string(i % 40) + "XY";
    }
    file += r.bytes();
  }
  return file;
}

// A beacon text of about `lines` x 72 bytes with its count line near the top.
std::string big_beacon(std::size_t lines) {
  std::string text = "PI8AMS mailbox\r\nMomenteel: 0 actieve berichten.\r\nEr is post voor:\r\n";
  const std::string filler(70, '=');
  for (std::size_t i = 0; i < lines; ++i) {
    text += filler + "\r\n";
  }
  return text;
}

bool is_leftover(const std::string& name) {
  return name == "mails.dat" || name == "mail.dat" || name.find(".lister-") != std::string::npos;
}

strings leftovers(const std::string& dir) {
  strings out;
  for (const std::string& name : list_dir(dir)) {
    if (is_leftover(name)) {
      out.push_back(name);
    }
  }
  return out;
}

// Dates the leftovers in `dir` back past the grace a run gives a
// temporary that may still be another run's.
void age_leftovers(const std::string& dir) {
  for (const std::string& name : leftovers(dir)) {
    std::string path = dir;
    path += '/';
    path += name;
    date_back(path);
  }
}

struct file_set {
  std::string kollist;
  std::string aantal;
  std::string beacon;
};

file_set read_set(const mailbox& box) {
  return {read_file(box.work() + "/kollist.dat").value_or("<missing>"),
          read_file(box.work() + "/aantal.lst").value_or("<missing>"),
          read_file(box.home() + "/system/beacon.txt").value_or("<missing>")};
}

void write_set(const mailbox& box, const file_set& files) {
  write_file(box.work() + "/kollist.dat", files.kollist);
  write_file(box.work() + "/aantal.lst", files.aantal);
  write_file(box.home() + "/system/beacon.txt", files.beacon);
}

TEST(KilledRuns, LeaveEachFileOldOrNewAndNothingALaterRunTripsOver) {
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", busy_header());
  const file_set old_files{"old list\r\n", "0", big_beacon(60000)};  // about 4.3 MB

  // The complete new files, and how long a whole run takes.
  write_set(box, old_files);
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  const file_set new_files = read_set(box);
  ASSERT_NE(new_files.beacon, old_files.beacon);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    write_set(box, old_files);
    const auto t0 = clock_type::now();
    ASSERT_EQ(box.run({"/B"}).exit_status, 0);
    times.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  const double run_us = times[2];

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.0, 1.2 * run_us);
  int kills = 0;
  int untouched = 0;
  int while_writing = 0;
  int complete = 0;
  for (int i = 0; i < 150; ++i) {
    write_set(box, old_files);
    run_options options;
    options.args = {"/B"};
    started_run running = box.start(options);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(moment(random))));
    ::kill(running.pid, SIGKILL);
    const run_output killed = mailbox::finish(running);
    ++kills;

    const file_set now = read_set(box);
    const bool list_new = now.kollist == new_files.kollist;
    const bool count_new = now.aantal == new_files.aantal;
    const bool beacon_new = now.beacon == new_files.beacon;
    EXPECT_TRUE(list_new || now.kollist == old_files.kollist) << "kill " << i << ", seed " << seed;
    EXPECT_TRUE(count_new || now.aantal == old_files.aantal) << "kill " << i << ", seed " << seed;
    EXPECT_TRUE(beacon_new || now.beacon == old_files.beacon) << "kill " << i << ", seed " << seed;
    const bool leftover =
        !leftovers(box.work()).empty() || !leftovers(box.home() + "/system").empty();
    if (!list_new && !count_new && !beacon_new && !leftover) {
      ++untouched;
    } else if (list_new && count_new && beacon_new && !leftover) {
      ++complete;
    } else {
      ++while_writing;
    }
    (void)killed;

    // The next run, killed or not, finds nothing in its way.
    write_set(box, old_files);
    age_leftovers(box.work());
    age_leftovers(box.home() + "/system");
    const run_output next = box.run({"/B"});
    ASSERT_EQ(next.exit_status, 0) << next.err;
    const file_set after = read_set(box);
    EXPECT_EQ(after.kollist, new_files.kollist);
    EXPECT_EQ(after.aantal, new_files.aantal);
    EXPECT_EQ(after.beacon, new_files.beacon);
    EXPECT_EQ(leftovers(box.work()), strings{}) << "after kill " << i;
    EXPECT_EQ(leftovers(box.home() + "/system"), strings{}) << "after kill " << i;
  }
  // Where the kills land depends on the speed of both sides; that a kill
  // in the middle of a write is survived is the next test's, which aims.
  std::cout << "killed runs: " << kills << " kills over a " << run_us / 1000.0 << " ms run (seed "
            << seed << "): " << untouched << " before any change, " << while_writing
            << " while writing, " << complete << " after the last write\n";
}

// Whether `got` is `want`, and where they part if not: the texts run to
// megabytes, too long to show.
testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) {
    return testing::AssertionSuccess();
  }
  const std::size_t common = std::min(got.size(), want.size());
  const auto apart =
      std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(common), want.begin());
  return testing::AssertionFailure()
         << got.size() << " bytes where " << want.size() << " were wanted, apart from byte "
         << (apart.first - got.begin());
}

// The kernel kills a run (SIGXFSZ, at its default) as it writes the first
// byte past a file size limit: a kill at a chosen byte of its writes,
// however fast either side is. prlimit sets the limit and runs lister.
TEST(KilledRuns, AKillAtAChosenByteLeavesThatFileOldAndNothingInTheWay) {
  LINUX_ONLY("a file size limit and SIGXFSZ");
  const std::string prlimit = "/usr/bin/prlimit";
  if (::access(prlimit.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "no " << prlimit << " to run lister under a file size limit";
  }
  (void)std::signal(SIGXFSZ, SIG_DFL);  // the runs inherit it
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", busy_header());
  const file_set old_files{"old list\r\n", "0", big_beacon(60000)};
  write_set(box, old_files);
  ASSERT_EQ(box.run({"/B"}).exit_status, 0);
  const file_set new_files = read_set(box);
  // In the order a run writes them.
  const struct {
    std::string file_set::*bytes;
    std::string dir;
    std::string name;
  } outputs[] = {{&file_set::kollist, box.work(), "kollist.dat"},
                 {&file_set::aantal, box.work(), "aantal.lst"},
                 {&file_set::beacon, box.home() + "/system", "beacon.txt"}};
  const std::size_t list_size = new_files.kollist.size();
  const std::size_t beacon_size = new_files.beacon.size();
  ASSERT_GT(list_size, new_files.aantal.size());
  ASSERT_GT(beacon_size, list_size);
  // Kills in the list, and in the beacon text at its start, at its second
  // piece of 64 KiB, in the middle and at its last byte. A write that
  // reaches the limit without passing it is no kill: at the list's size the
  // list and the count are written whole.
  const std::size_t limits[] = {0,     list_size / 2,   list_size,
                                65536, beacon_size / 2, beacon_size - 1};
  for (const std::size_t limit : limits) {
    const std::string what = "killed past byte " + std::to_string(limit);
    write_set(box, old_files);
    run_options options;
    options.executable = prlimit;
    options.host_tool = true;
    options.args = {"--fsize=" + std::to_string(limit)};
    for (const std::string& part : program_command(box.program())) {
      options.args.push_back(part);
    }
    options.args.emplace_back("/B");
    const run_output killed = box.run(options);
    EXPECT_EQ(killed.signal, SIGXFSZ) << what << " (status " << killed.exit_status << ")";
    // The files before the one that outgrew the limit are new; that one is
    // old, with its temporary left as far as it got; those after it are old.
    const file_set now = read_set(box);
    bool reached = false;
    for (const auto& out : outputs) {
      const std::string& want = new_files.*out.bytes;
      const bool killed_here = !reached && want.size() > limit;
      EXPECT_TRUE(same_bytes(now.*out.bytes, reached || killed_here ? old_files.*out.bytes : want))
          << what << ": " << out.name;
      strings left;
      for (const std::string& name : leftovers(out.dir)) {
        if (name.rfind("." + out.name + ".lister-", 0) == 0) {
          left.push_back(name);
        }
      }
      if (killed_here) {
        EXPECT_EQ(left.size(), 1U) << what << ": temporaries of " << out.name;
        for (const std::string& name : left) {
          EXPECT_TRUE(
              same_bytes(read_file(out.dir + "/" + name).value_or(""), want.substr(0, limit)))
              << what << ": " << name;
        }
      } else {
        EXPECT_EQ(left, strings{}) << what << ": " << out.name;
      }
      reached = reached || killed_here;
    }

    // The next run finds nothing in its way and sweeps what was left.
    write_set(box, old_files);
    for (const auto& out : outputs) {
      age_leftovers(out.dir);
    }
    const run_output next = box.run({"/B"});
    ASSERT_EQ(next.exit_status, 0) << what << ": " << next.err;
    const file_set after = read_set(box);
    for (const auto& out : outputs) {
      EXPECT_TRUE(same_bytes(after.*out.bytes, new_files.*out.bytes)) << what << ": " << out.name;
    }
    EXPECT_EQ(leftovers(box.work()), strings{}) << what;
    EXPECT_EQ(leftovers(box.home() + "/system"), strings{}) << what;
  }
}

TEST(ConcurrentRuns, LeaveExactlyWhatOneRunLeaves) {
  mailbox single;
  mailbox shared;
  for (const mailbox* box : {&single, &shared}) {
    write_file(box->home() + "/system/kolmard.dms", busy_header());
    write_file(box->home() + "/system/beacon.txt", big_beacon(2000));
  }
  ASSERT_EQ(single.run({"/B"}).exit_status, 0);
  const file_set expected = read_set(single);
  constexpr int rounds = 60;
  constexpr int parallel = 8;
  for (int round = 0; round < rounds; ++round) {
    std::vector<started_run> runs;
    runs.reserve(parallel);
    run_options options;
    options.args = {"/B"};
    for (int i = 0; i < parallel; ++i) {
      runs.push_back(shared.start(options));
    }
    for (started_run& running : runs) {
      const run_output out = mailbox::finish(running);
      ASSERT_EQ(out.exit_status, 0) << "round " << round << ": " << out.err;
      ASSERT_EQ(out.err, "") << "round " << round;
    }
    const file_set now = read_set(shared);
    ASSERT_EQ(now.kollist, expected.kollist) << "round " << round;
    ASSERT_EQ(now.aantal, expected.aantal) << "round " << round;
    ASSERT_EQ(now.beacon, expected.beacon) << "round " << round;
    ASSERT_EQ(list_dir(shared.work()), (strings{"aantal.lst", "kollist.dat"})) << "round " << round;
    ASSERT_EQ(list_dir(shared.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"}));
  }
  std::cout << "concurrent runs: " << rounds << " rounds of " << parallel << "\n";
}

struct layout_case {
  const char* name;
  std::function<std::string(const mailbox&, run_options&)> arrange;  // the beacon's path
};

// A run takes no lock of a directory, so it never waits on itself: not
// when its working directory is the one that holds the beacon, as a host's
// batch job may run it, nor when a trusted link puts the beacon there.
TEST(NoWaiting, ARunWhoseDirectoriesAreOneNeverWaitsOnItself) {
  LINUX_ONLY("links");
  const layout_case cases[] = {
      {"run from the system directory",
       [](const mailbox& b, run_options& o) {
         o.cwd = b.home() + "/system";
         return b.home() + "/system/beacon.txt";
       }},
      {"run from the mailbox",
       [](const mailbox& b, run_options& o) {
         o.cwd = b.home();
         return b.home() + "/system/beacon.txt";
       }},
      {"the beacon a link into the working directory",
       [](const mailbox& b, run_options&) {
         const std::string beacon = b.home() + "/system/beacon.txt";
         write_file(b.work() + "/BEACON.TXT", "Momenteel: 0 actieve berichten.\r\n");
         ::unlink(beacon.c_str());
         EXPECT_EQ(::symlink("../../work/BEACON.TXT", beacon.c_str()), 0);
         return b.work() + "/BEACON.TXT";
       }},
  };
  for (const layout_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", worked_example_header());
    write_file(box.home() + "/system/beacon.txt", "Momenteel: 0 actieve berichten.\r\n");
    run_options options;
    options.args = {"/B"};
    options.deadline_seconds = 50;  // a run that waited on itself would take 60 s, then fail
    const std::string beacon = c.arrange(box, options);
    const auto start = clock_type::now();
    const run_output run = box.run(options);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    EXPECT_LT(seconds, 30.0) << c.name;
    EXPECT_EQ(read_file(beacon).value_or("").rfind("Momenteel: 2 actieve berichten.\r\n", 0), 0U)
        << c.name;
    EXPECT_EQ(read_file(options.cwd.value_or(box.work()) + "/aantal.lst"), "2") << c.name;
  }
}

TEST(FailedWrites, DeletedWorkingDirectoryIsReportedAndLosesNothing) {
  LINUX_ONLY("a working directory deleted under the run; Wine cannot start in one");
  mailbox box;
  write_file(box.home() + "/system/kolmard.dms", busy_header());
  write_file(box.home() + "/system/beacon.txt", "Momenteel\r\n");
  run_options options;
  options.args = {"/B"};
  options.remove_cwd = true;
  const run_output run = box.run(options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "lister: kollist.dat: No such file or directory\n");
  EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), "Momenteel\r\n");
  EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"}));
}

TEST(FailedWrites, FullDiskLeavesThePreviousFiles) {
  LINUX_ONLY("a file size limit standing in for a full disk");
  // A limit on file size stands in for a full disk: the first file bigger
  // than the limit cannot be written. (It holds for the captured standard
  // error too, so it leaves room for the message.)
  const std::pair<long, std::string> cases[] = {{150, "kollist.dat"}, {1000, "beacon.txt"}};
  for (const auto& [limit, failing] : cases) {
    mailbox box;
    raw_record r;
    r.text = "x";
    write_file(box.home() + "/system/kolmard.dms", r.bytes() + r.bytes() + r.bytes() + r.bytes());
    const file_set old_files{"old list\r\n", "0", std::string(2000, 'b') + "\r\nMomenteel\r\n"};
    write_set(box, old_files);
    run_options options;
    options.args = {"/B"};
    options.file_size_limit = limit;
    const run_output run = box.run(options);
    EXPECT_EQ(run.exit_status, 1) << failing;
    const std::string name =
        box.root() + (failing == "beacon.txt" ? "/box/system/" : "/work/") + failing;
    EXPECT_EQ(run.err, "lister: " + name + ": File too large\n");
    const file_set now = read_set(box);
    EXPECT_EQ(now.beacon, old_files.beacon) << failing;
    EXPECT_EQ(now.kollist == old_files.kollist, failing == "kollist.dat");
    EXPECT_EQ(now.aantal == old_files.aantal, failing == "kollist.dat");
    EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"})) << failing;
    EXPECT_EQ(list_dir(box.home() + "/system"), (strings{"beacon.txt", "kolmard.dms"})) << failing;
  }
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) {
    c = static_cast<char>(random() & 0xFFU);
  }
  return out;
}

struct header_case {
  const char* name;
  std::string bytes;
};

TEST(HostileInput, HeaderFilesOfAnyShape) {
  std::string awkward = busy_header();
  for (std::size_t i = 0; i < awkward.size(); i += 37) {
    awkward[i] = "\r\n\x1a\0Pp"[i % 6];  // CR, LF, Ctrl-Z, NUL and kind letters anywhere
  }
  const header_case cases[] = {
      {"0 bytes", ""},
      {"1 byte", "P"},
      {"127 bytes", random_bytes(127, 1)},
      {"499 records and 17 bytes", busy_header() + busy_header().substr(0, 17)},
      {"random bytes", random_bytes(128 * 700 + 55, 2)},
      {"random text bytes",
       [] {
         std::string s = random_bytes(std::size_t{128} * 499, 3);
         for (char& c : s) {
           c = "PpNn\r\n\x1a\0AZ"[static_cast<unsigned char>(c) % 10];
         }
         return s;
       }()},
      {"control bytes everywhere", awkward},
  };
  std::size_t tried = 0;
  for (const header_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", c.bytes);
    write_file(box.home() + "/system/beacon.txt", "Titel\r\nMomenteel\r\n\r\nEinde\r\n");
    const run_output run = box.run({"/B"});
    ++tried;
    ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    const expected_files expected = model_list(c.bytes);
    EXPECT_EQ(read_file(box.work() + "/kollist.dat"), expected.kollist) << c.name;
    EXPECT_EQ(read_file(box.work() + "/aantal.lst"), expected.aantal) << c.name;
    EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"),
              model_beacon("Titel\r\nMomenteel\r\n\r\nEinde\r\n", expected.message_total,
                           expected.mail_line))
        << c.name;
    EXPECT_EQ(list_dir(box.work()), (strings{"aantal.lst", "kollist.dat"})) << c.name;
  }
  std::cout << "hostile header files: " << tried << "\n";
}

// Hundreds of random header files, of any length around the window, their
// bytes drawn with CR, LF, Ctrl-Z, NUL and the kind and status letters
// anywhere: the program writes what the model of the host's stream gives.
TEST(HostileInput, RandomHeaderFilesListAsTheModelSays) {
  std::mt19937 random(499);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
  const std::string alphabet = std::string("PpNnAZ\r\n\x1a\0 aB9", 14);
  const std::string beacon = "Titel\r\nMomenteel\r\n\r\nEinde\r\n";
  mailbox box;
  constexpr int headers = 400;
  for (int round = 0; round < headers; ++round) {
    const std::size_t records = round % 10 == 0 ? 499 + random() % 20 : random() % 520;
    std::string header(records * 128 + (round % 4 == 0 ? random() % 128 : 0), ' ');
    const auto odd =
        static_cast<unsigned>(random() % 5);  // how often a byte is one of the alphabet's
    for (char& c : header) {
      c = random() % 4 < odd ? alphabet[random() % alphabet.size()]
                             : static_cast<char>(random() & 0xFFU);
    }
    write_file(box.home() + "/system/kolmard.dms", header);
    write_file(box.home() + "/system/beacon.txt", beacon);
    const run_output run = box.run({"/B"});
    ASSERT_EQ(run.exit_status, 0) << "header " << round << ": " << run.err;
    const expected_files expected = model_list(header);
    ASSERT_EQ(read_file(box.work() + "/kollist.dat"), expected.kollist) << "header " << round;
    ASSERT_EQ(read_file(box.work() + "/aantal.lst"), expected.aantal) << "header " << round;
    ASSERT_EQ(read_file(box.home() + "/system/beacon.txt"),
              model_beacon(beacon, expected.message_total, expected.mail_line))
        << "header " << round;
  }
  std::cout << "random header files: " << headers << "\n";
}

// The window is read in pieces of 128 records where it can be; a field
// whose dropped CRs carry its read on into the next record, across such a
// piece's end, must still read what a DOS stream would.
TEST(HostileInput, FieldsReadOnAcrossTheWindowsPiecesAsTheModelSays) {
  struct run_on {
    const char* what;
    std::size_t records;
    std::size_t record;  // of the window, counted from its first
    std::size_t from;    // where the CRs start in that record
    std::size_t extra;   // bytes of a cut-short last record
  };
  const run_on cases[] = {
      {"the text of the last record of a piece", 499, 127, 40, 0},
      {"the text of the last record of the third piece", 499, 383, 36, 0},
      {"a name at the end of a piece", 499, 255, 14, 0},
      {"the letters at the end of a piece", 499, 127, 0, 0},
      {"CRs to the end of the window", 300, 299, 35, 0},
      {"a cut-short last record after a full piece", 256, 255, 40, 60},
      {"the first record of a piece", 499, 128, 35, 0},
  };
  const std::string beacon = "Titel\r\nMomenteel\r\n\r\nEinde\r\n";
  mailbox box;
  for (const run_on& c : cases) {
    std::string header = busy_header().substr(0, c.records * 128);
    header.resize(c.records * 128 + c.extra, 'x');
    // The window ends at the file's end: its first record is this far in.
    constexpr std::size_t window = std::size_t{499} * 128;
    const std::size_t first =
        header.size() > window ? (header.size() - window + 127) / 128 * 128 : 0;
    const std::size_t at = first + c.record * 128;
    std::fill(header.begin() + static_cast<std::ptrdiff_t>(at + c.from),
              header.begin() + static_cast<std::ptrdiff_t>(std::min(header.size(), at + 128)),
              '\r');
    write_file(box.home() + "/system/kolmard.dms", header);
    write_file(box.home() + "/system/beacon.txt", beacon);
    const run_output run = box.run({"/B"});
    ASSERT_EQ(run.exit_status, 0) << c.what << ": " << run.err;
    const expected_files expected = model_list(header);
    EXPECT_EQ(read_file(box.work() + "/kollist.dat"), expected.kollist) << c.what;
    EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"),
              model_beacon(beacon, expected.message_total, expected.mail_line))
        << c.what;
  }
}

TEST(HostileInput, SparseFiveGibHeaderCostsNoMoreThanASmallOne) {
  mailbox box;
  const std::string path = box.home() + "/system/kolmard.dms";
  const std::string tail = busy_header().substr(0, std::size_t{128} * 10);
  const long long size = 5LL << 30;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<long long>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const run_output big = box.run({"/B"});
  ASSERT_EQ(big.exit_status, 0) << big.err;
  // Only the last 499 records: 489 records of zeros, then the ten written.
  std::string window(63872 - tail.size(), '\0');
  window += tail;
  const expected_files expected = model_list(window);
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), expected.kollist);
  EXPECT_EQ(read_file(box.work() + "/aantal.lst"), expected.aantal);
  // Wine's own reads would swamp the figure, and so would qemu-user's of
  // a static program; the comparison with a small header below stands.
  if (!testing_windows() && !emulated()) {
    EXPECT_LT(big.bytes_read, 256U * 1024U) << "read " << big.bytes_read << " bytes";
  }

  write_file(path, window);
  const run_output small = box.run({"/B"});
  ASSERT_EQ(small.exit_status, 0);
  EXPECT_EQ(read_file(box.work() + "/kollist.dat"), expected.kollist);
  // Both read the same window; a sanitizer's own reads may differ a little.
  if (!testing_windows()) {
    EXPECT_LT(big.bytes_read, small.bytes_read + 4096);
  }
}

struct beacon_case {
  const char* name;
  std::string bytes;
};

TEST(HostileInput, BeaconTextsOfAnyShape) {
  std::string random_with_marker = random_bytes(20000, 4);
  random_with_marker.replace(9000, 11, "\nMomenteel\n");
  std::string empty_lines;
  for (int i = 0; i < 70000; ++i) {
    empty_lines += "\r\n";
  }
  std::string one_line(1 << 20, 'x');
  const beacon_case cases[] = {
      {"random bytes", random_bytes(20000, 5)},
      {"random bytes with a count line", random_with_marker},
      {"only CR bytes", std::string(10000, '\r')},
      {"a single Ctrl-Z", "\x1a"},
      {"70 000 empty lines", empty_lines},
      {"70 000 empty lines after a count line", "Momenteel\r\n" + empty_lines},
      {"one line of 1 MB", one_line},
      {"one line of 1 MB holding the marker", one_line + "Momenteel" + one_line},
  };
  raw_record r;
  r.kind = "P";
  r.status = "N";
  r.to_name = "AB1CD";
  const std::string header = r.bytes() + raw_record{}.bytes();
  const expected_files list = model_list(header);
  std::size_t tried = 0;
  for (const beacon_case& c : cases) {
    mailbox box;
    write_file(box.home() + "/system/kolmard.dms", header);
    write_file(box.home() + "/system/beacon.txt", c.bytes);
    const run_output run = box.run({"/B"});
    ++tried;
    ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    const std::string expected = model_beacon(c.bytes, list.message_total, list.mail_line);
    EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), expected) << c.name;
    // The rewrite of its own output changes nothing.
    ASSERT_EQ(box.run({"/B"}).exit_status, 0);
    EXPECT_EQ(read_file(box.home() + "/system/beacon.txt"), expected) << c.name << " (again)";
  }
  std::cout << "hostile beacon texts: " << tried << "\n";
}

}  // namespace
}  // namespace lister_test
