// SPDX-License-Identifier: MIT
// A scratch mailbox for running the real program: a home directory holding
// the program and its "system" directory, and a separate working directory.
//
// The program under test comes from LISTER_UNDER_TEST. A Windows build
// (a name ending in ".exe") runs through LISTER_RUNNER, the Wine loader;
// the mailbox then holds a copy of it instead of a symlink. A build for
// another Linux architecture runs through LISTER_RUNNER too, qemu-user.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lister_test {

struct run_output {
  int exit_status = -1;  // -1: killed by a signal
  int signal = 0;        // the signal that ended it, if one did
  std::string out;
  std::string err;
  unsigned long long bytes_read = 0;  // by read system calls, from /proc/PID/io
  long peak_rss_kb = 0;  // ru_maxrss: the run's peak, or what the forked test held if more
};

struct run_options {
  std::vector<std::string> args;          // after argv[0]
  std::optional<std::string> executable;  // what is run; default: the program in the mailbox
  std::optional<std::string> argv0;       // default: the path that is run
  std::optional<std::string> path_env;    // PATH for the run; default: unset
  std::optional<std::string> cwd;         // default: the working directory
  long file_size_limit = -1;              // RLIMIT_FSIZE in bytes, -1: none
  long memory_limit = -1;                 // RLIMIT_AS in bytes, -1: none
  std::optional<std::string> terminal;    // TERM, with standard output on a pseudo-terminal
  std::optional<std::string> terminfo;    // TERMINFO: where terminal descriptions are
  bool remove_cwd = false;                // the working directory is gone when the run starts
  std::optional<unsigned> user;           // runs as this user id (and group id); needs root
  bool no_arguments = false;              // argc 0: not even argv[0]
  unsigned deadline_seconds = 60;         // a run that hangs is killed (SIGALRM) after this
  std::vector<std::pair<std::string, std::string>> env;  // more environment variables
  std::vector<gid_t> groups;  // supplementary groups, kept as `user` too; needs root
  // The only capabilities the run may have, as a service's bounding set
  // leaves them (CAP_* numbers); needs root.
  std::optional<std::vector<int>> capabilities;
  std::optional<mode_t> umask;  // default: the tests' own
  // `executable` is a tool of this machine (prlimit, strace) that starts
  // the program itself, from a command made by program_command.
  bool host_tool = false;
};

// A process a test started, in a process group of its own: ended and
// reaped when it goes, however the test ends, so that no failed assertion
// leaves it behind holding ctest's pipe (or a tracee it stopped).
class child_process {
 public:
  child_process() = default;
  explicit child_process(pid_t pid) : pid_(pid) {}
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  child_process(child_process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  child_process& operator=(child_process&& other) noexcept {
    if (this != &other) {
      end();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ~child_process() { end(); }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Its wait status, once it has ended of itself; it is then no longer ours.
  int wait();
  // Kills it and its group, and reaps it.
  void end();
  // Leaves it to whoever reaps it by its pid.
  pid_t release() { return std::exchange(pid_, -1); }

 private:
  pid_t pid_ = -1;
};

// Forks a child that runs `act` in a process group of its own and exits
// with its status.
child_process start_child(const std::function<int()>& act);

// A run that has been started and not yet waited for.
struct started_run {
  child_process process;
  int pid = -1;
  std::string out_path;
  std::string err_path;
  int pty_main = -1;
};

class mailbox {
 public:
  mailbox();
  mailbox(const mailbox&) = delete;
  mailbox& operator=(const mailbox&) = delete;
  mailbox(mailbox&&) = delete;
  mailbox& operator=(mailbox&&) = delete;
  ~mailbox();

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] std::string home() const { return root_ + "/box"; }
  [[nodiscard]] std::string work() const { return root_ + "/work"; }
  [[nodiscard]] std::string program() const;
  // How the program names a file under its own directory in a message.
  // On Windows a path is named whole, with backslashes: Wine shows the Unix
  // root as drive Z:.
  [[nodiscard]] std::string home_file(const std::string& dos_name) const;
  // How it names one of the working directory's (work()).
  [[nodiscard]] std::string work_file(const std::string& name) const;

  [[nodiscard]] started_run start(const run_options& options) const;
  [[nodiscard]] static run_output finish(started_run& running);
  [[nodiscard]] run_output run(const run_options& options) const;
  [[nodiscard]] run_output run(std::vector<std::string> args = {}) const;

 private:
  std::string root_;
};

// Whether the program was built with the sanitizers, which cannot start
// under an address space limit.
#ifdef LISTER_SANITIZED
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

// `path`, a Unix path, as lister.exe under Wine names it: Z:\tmp\....
std::string windows_path(const std::string& path);

// The binary under test, from LISTER_UNDER_TEST.
std::string program_under_test();

// Whether that is the Windows build.
bool testing_windows();

// Whether that is a Linux build for another architecture, which qemu-user
// runs (LISTER_RUNNER).
bool emulated();

// The command that starts `program` with the arguments after it: its path,
// after the emulator where one runs it.
std::vector<std::string> program_command(const std::string& program);

// Skips a test whose subject the emulator hides or changes, saying how.
#define NATIVE_ONLY(why) /* NOLINT(cppcoreguidelines-macro-usage): it must return */ \
  do {                                                                               \
    if (::lister_test::emulated()) {                                                 \
      GTEST_SKIP() << "under qemu-user: " << (why);                                  \
    }                                                                                \
  } while (false)

// Skips a test that only makes sense on Linux (symlinks, PATH lookup,
// resource limits, a pseudo-terminal), saying why.
#define LINUX_ONLY(why) /* NOLINT(cppcoreguidelines-macro-usage): it must return */ \
  do {                                                                              \
    if (::lister_test::testing_windows()) {                                         \
      GTEST_SKIP() << "only on Linux: " << (why);                                   \
    }                                                                               \
  } while (false)

// A second user of a shared mailbox, for the tests that root runs, and a
// host account with its sysops group. Their accounts are the tests' own,
// in a mount namespace of the test process; why there are none, or "".
constexpr unsigned other_user = 4242;
constexpr unsigned host_user = 5000;
constexpr unsigned sysops_group = 6000;
const std::string& accounts_missing();

// Drops to `user` (as user and group id), in `groups` besides, for good:
// what setpriv does.
bool become(unsigned user, const std::vector<gid_t>& groups = {});

// Runs `act` as `user` in a child process; whether it succeeded.
bool as_user(unsigned user, const std::function<bool()>& act);

// Skips a test that acts as a second user, which only root can.
#define NEEDS_ROOT() /* NOLINT(cppcoreguidelines-macro-usage): it must return */              \
  do {                                                                                        \
    LINUX_ONLY("users, links, FIFOs and devices");                                            \
    if (::geteuid() != 0) {                                                                   \
      GTEST_SKIP() << "acting as a second user needs root";                                   \
    }                                                                                         \
    if (!::lister_test::accounts_missing().empty()) {                                         \
      GTEST_SKIP() << "no accounts of the tests' own: " << ::lister_test::accounts_missing(); \
    }                                                                                         \
  } while (false)

// The warning of a run in `box` when anyone may write in it (`mode`).
std::string open_to_anyone(const mailbox& box, mode_t mode);

// Gives `path` (a link itself, not its target) to `uid` and `gid`.
void give(const std::string& path, unsigned uid, unsigned gid);

// Lets others write in the mailbox's directories (home, system, work).
void share(const mailbox& box, mode_t mode);

void write_file(const std::string& path, const std::string& bytes);
// Dates `path` (a link itself) `seconds` back, in whole seconds: an hour
// is past the grace a run gives a temporary that may still be another
// run's.
void date_back(const std::string& path, long seconds = 3600);
// A killed run's leftover at `path`, written an hour ago.
void write_leftover(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);
// Whether this machine's kernel protects hard links (fs.protected_hardlinks
// is 1): read, never set, for the tests whose runs it decides.
bool hard_links_protected();
void make_dir(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
// What stands at `path`, without following a link: type, mode, owner,
// inode and time, and a link's target, a file's bytes or a directory's
// names. Equal snapshots: nothing there was replaced, changed or touched.
std::string snapshot(const std::string& path);
// Every entry under `dir`, depth first, as a snapshot each.
std::string tree(const std::string& dir);

}  // namespace lister_test
