// SPDX-License-Identifier: MIT
#include "e2e/mailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lister_test {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

void date_back(const std::string& path, long seconds) {
  const time_t then = ::time(nullptr) - seconds;
  const timespec times[2] = {{then, 0}, {then, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot date " + path);
  }
}

void write_leftover(const std::string& path, const std::string& bytes) {
  write_file(path, bytes);
  date_back(path);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool hard_links_protected() {
  return read_file("/proc/sys/fs/protected_hardlinks").value_or("") == "1\n";
}

bool copy_file(const std::string& from, const std::string& to) {
  const std::optional<std::string> bytes = read_file(from);
  if (!bytes) {
    return false;
  }
  write_file(to, *bytes);
  return ::chmod(to.c_str(), 0755) == 0;
}

namespace {

bool testing_windows_program(const std::string& program) {
  return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

}  // namespace

namespace {

// A copy of the program in a directory anyone may enter, for the runs of
// other users: the build tree may lie where only root can reach it (a
// checkout in a private temporary directory). Removed when the tests end.
class reachable_copy {
 public:
  explicit reachable_copy(const std::string& program) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lister-program-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr || ::chmod(templ.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make a directory for the program");
    }
    dir_ = templ;
    path_ = dir_ + "/lister";
    if (!copy_file(program, path_)) {
      throw std::runtime_error("cannot copy " + program);
    }
  }
  reachable_copy(const reachable_copy&) = delete;
  reachable_copy& operator=(const reachable_copy&) = delete;
  reachable_copy(reachable_copy&&) = delete;
  reachable_copy& operator=(reachable_copy&&) = delete;
  ~reachable_copy() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace

std::string program_under_test() {
  const char* path = std::getenv("LISTER_UNDER_TEST");
  if (path == nullptr || *path == '\0') {
    throw std::runtime_error("LISTER_UNDER_TEST is not set");
  }
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) == nullptr) {
    throw std::runtime_error(std::string("cannot find ") + path);
  }
  std::string program = resolved;
  // Root's tests run it as other users too; Wine runs the Windows build as root only.
  if (::geteuid() != 0 || testing_windows_program(program)) {
    return program;
  }
  static const reachable_copy copy(program);
  return copy.path();
}

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make " + path);
  }
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string snapshot(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return "nothing";
  }
  std::ostringstream out;
  out << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_uid << ":" << st.st_gid
      << " inode " << st.st_ino << " time " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
  if (S_ISLNK(st.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    out << " link to " << target;
  } else if (S_ISREG(st.st_mode)) {
    out << " file of " << st.st_size << " bytes: " << read_file(path).value_or("<unreadable>");
  } else if (S_ISDIR(st.st_mode)) {
    out << " directory of";
    for (const std::string& name : list_dir(path)) {
      out << " " << name;
    }
  } else {
    out << " special " << std::hex << (st.st_mode & S_IFMT);
  }
  return out.str();
}

std::string tree(const std::string& dir) {
  std::string out = snapshot(dir) + "\n";
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    for (const std::string& name : list_dir(dir)) {
      std::string next = dir;
      next += '/';
      next += name;
      out += name;
      out += ": ";
      out += tree(next);
    }
  }
  return out;
}

std::string open_to_anyone(const mailbox& box, mode_t mode) {
  std::ostringstream shown;
  shown << std::oct << (mode & 07777U);
  return "lister: " + box.home() + ": anyone may write in the mailbox (mode 0" + shown.str() +
         ") and plant entries there; mend it with chmod o-w\n";
}

bool testing_windows() {
  const char* path = std::getenv("LISTER_UNDER_TEST");
  return path != nullptr && testing_windows_program(path);
}

bool emulated() {
  const char* runner = std::getenv("LISTER_RUNNER");
  return runner != nullptr && *runner != '\0' && !testing_windows();
}

std::vector<std::string> program_command(const std::string& program) {
  const char* runner = std::getenv("LISTER_RUNNER");
  if (runner != nullptr && emulated()) {
    return {runner, program};
  }
  return {program};
}

bool become(unsigned user, const std::vector<gid_t>& groups) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(user, user, user) == 0 &&
         ::setresuid(user, user, user) == 0;
}

int child_process::wait() {
  int status = 0;
  while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

void child_process::end() {
  if (pid_ > 0) {
    // The group: a tracer's tracee, or anything the child started.
    (void)::kill(-pid_, SIGKILL);
    (void)::kill(pid_, SIGKILL);
    (void)wait();
  }
}

child_process start_child(const std::function<int()>& act) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    (void)::setpgid(0, 0);
    ::_exit(act());
  }
  (void)::setpgid(pid, pid);  // set on both sides: whichever runs first
  return child_process(pid);
}

bool as_user(unsigned user, const std::function<bool()>& act) {
  child_process child = start_child([&] { return become(user) && act() ? 0 : 1; });
  const int status = child.wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void give(const std::string& path, unsigned uid, unsigned gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

void share(const mailbox& box, mode_t mode) {
  if (::chmod(box.root().c_str(), 0755) != 0) {
    throw std::runtime_error("cannot open up " + box.root());
  }
  for (const std::string& dir : {box.home(), box.home() + "/system", box.work()}) {
    if (::chmod(dir.c_str(), mode) != 0) {
      throw std::runtime_error("cannot share " + dir);
    }
  }
}

std::string mailbox::program() const {
  return home() + (testing_windows() ? "/lister.exe" : "/lister");
}

std::string windows_path(const std::string& path) {
  std::string shown = "Z:" + path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

std::string mailbox::work_file(const std::string& name) const {
  if (testing_windows()) {
    return windows_path(work() + "/" + name);
  }
  return work() + "/" + name;
}

std::string mailbox::home_file(const std::string& dos_name) const {
  if (testing_windows()) {
    // The name as the program spelled it. A scratch path holds nothing
    // that cmd would need quotes for.
    return windows_path(home() + "/" + dos_name);
  }
  std::string path = home() + "/" + dos_name;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

namespace {

// Depth first, without following links out of the scratch directory.
void remove_tree(const std::string& root) {
  (void)::nftw(
      root.c_str(),
      [](const char* path, const struct stat*, int, FTW*) {
        (void)::remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

mailbox::mailbox() {
  // Asked first: a suite started without it leaves no scratch directory.
  const std::string under_test = program_under_test();
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lister-e2e-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  root_ = templ;
  make_dir(home());
  make_dir(home() + "/system");
  make_dir(work());
  const bool linked = testing_windows() ? ::link(under_test.c_str(), program().c_str()) == 0 ||
                                              copy_file(under_test, program())
                                        : ::symlink(under_test.c_str(), program().c_str()) == 0;
  if (!linked) {
    remove_tree(root_);  // no destructor runs for a constructor that throws
    throw std::runtime_error("cannot put the program into the mailbox");
  }
}

mailbox::~mailbox() { remove_tree(root_); }

run_output mailbox::run(std::vector<std::string> args) const {
  run_options options;
  options.args = std::move(args);
  return run(options);
}

run_output mailbox::run(const run_options& options) const {
  started_run running = start(options);
  return finish(running);
}

started_run mailbox::start(const run_options& options) const {
  static int serial = 0;
  started_run running;
  const std::string base = root_ + "/run-" + std::to_string(++serial);
  running.out_path = base + ".out";
  running.err_path = base + ".err";
  std::string exe = options.executable.value_or(program());
  std::vector<std::string> argv_text{options.argv0.value_or(exe)};
  if (const char* runner = std::getenv("LISTER_RUNNER");
      runner != nullptr && *runner != '\0' && !options.host_tool) {
    if (testing_windows()) {
      argv_text.insert(argv_text.begin(), runner);
    } else {
      // qemu-user runs the path after its options, and gives the program
      // the argv[0] of -0: as the kernel would, with AT_EXECFN the path.
      argv_text = {runner, "-0", argv_text.front(), exe};
    }
    exe = runner;
  }
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  if (options.no_arguments) {
    argv.assign(1, nullptr);
  }
  std::vector<std::string> env_text{"LC_ALL=C", "TERM=" + options.terminal.value_or("dumb")};
  if (options.terminfo) {
    env_text.push_back("TERMINFO=" + *options.terminfo);
  }
  if (options.path_env) {
    env_text.push_back("PATH=" + *options.path_env);
  }
  for (const auto& [name, value] : options.env) {
    std::string entry = name;
    entry += '=';
    entry += value;
    env_text.push_back(std::move(entry));
  }
  // The test run's mark, by which the test script finds any process of
  // the run still alive after it.
  if (const char* mark = std::getenv("LISTER_TEST_RUN"); mark != nullptr) {
    env_text.push_back(std::string("LISTER_TEST_RUN=") + mark);
  }
  // What the Wine loader needs to find its prefix and stay quiet.
  for (const char* name : {"WINEPREFIX", "WINEDEBUG", "HOME", "USER"}) {
    if (const char* value = std::getenv(name); value != nullptr && testing_windows()) {
      env_text.push_back(std::string(name) + "=" + value);
    }
  }
  std::vector<char*> env;
  env.reserve(env_text.size() + 1);
  for (std::string& e : env_text) {
    env.push_back(e.data());
  }
  env.push_back(nullptr);
  const std::string cwd = options.cwd.value_or(work());

  int pty_side = -1;
  if (options.terminal && ::openpty(&running.pty_main, &pty_side, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  const bool under_wine = testing_windows();  // before the child leaves this directory
  // An emulated program runs many times slower, the more so on a busy
  // machine: the bound is for a run that hangs, not for one that is slow.
  const unsigned deadline = options.deadline_seconds * (emulated() ? 10 : 1);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    (void)::setpgid(0, 0);
    const int out = options.terminal
                        ? pty_side
                        : ::open(running.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(running.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0 ||
        (options.remove_cwd && ::rmdir(cwd.c_str()) != 0)) {
      ::_exit(127);
    }
    if (options.file_size_limit >= 0) {
      (void)std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT leaves no core file behind
    if (options.umask) {
      ::umask(*options.umask);
    }
    ::alarm(deadline);
    if (under_wine) {
      // Wine's loader now and then fails to map its shared page where a
      // randomized layout put something else ("failed to map the shared
      // user data") and exits 1 before the program starts.
      ::personality(ADDR_NO_RANDOMIZE);
    }
    if (options.user ? !become(*options.user, options.groups)
                     : !options.groups.empty() &&
                           ::setgroups(options.groups.size(), options.groups.data()) != 0) {
      ::_exit(126);
    }
    if (options.memory_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.memory_limit),
                         static_cast<rlim_t>(options.memory_limit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.capabilities) {
      // Root's program then starts with these alone, as under systemd.
      for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        const auto& kept = *options.capabilities;
        if (std::find(kept.begin(), kept.end(), cap) == kept.end() &&
            ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
          ::_exit(126);
        }
      }
    }
    ::execve(exe.c_str(), argv.data(), env.data());
    ::_exit(127);
  }
  (void)::setpgid(pid, pid);
  running.process = child_process(pid);
  if (pty_side >= 0) {
    ::close(pty_side);
  }
  running.pid = pid;
  return running;
}

namespace {

// What a finished (not yet reaped) process read through system calls.
unsigned long long bytes_read_by(int pid) {
  const std::string io = read_file("/proc/" + std::to_string(pid) + "/io").value_or("");
  const std::size_t at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

}  // namespace

run_output mailbox::finish(started_run& running) {
  run_output result;
  const bool on_terminal = running.pty_main >= 0;
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOWAIT);
  if (running.pty_main >= 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(running.pty_main, buffer, sizeof buffer)) > 0) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(running.pty_main);
    running.pty_main = -1;
  }
  result.bytes_read = bytes_read_by(running.pid);
  int wait_status = 0;
  rusage usage{};
  ::wait4(running.pid, &wait_status, 0, &usage);
  (void)running.process.release();
  result.peak_rss_kb = usage.ru_maxrss;  // NOLINT(cppcoreguidelines-pro-type-union-access): glibc's
  result.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  if (result.out.empty()) {
    result.out = read_file(running.out_path).value_or("");
  }
  result.err = read_file(running.err_path).value_or("");
  ::unlink(running.out_path.c_str());
  ::unlink(running.err_path.c_str());
  if (testing_windows() && !on_terminal) {
    // Every line a Windows program writes ends in CR LF, and no CR stands
    // alone; the tests then compare the lines themselves, as on Linux.
    for (std::string* text : {&result.out, &result.err}) {
      std::string lines;
      for (std::size_t at = 0; at < text->size(); ++at) {
        const char c = (*text)[at];
        if (c == '\r' && at + 1 < text->size() && (*text)[at + 1] == '\n') {
          lines += '\n';
          ++at;
        } else if (c == '\r' || c == '\n') {
          ADD_FAILURE() << "a line end that is not CR LF at byte " << at << " of:\n" << *text;
          lines += c;
        } else {
          lines += c;
        }
      }
      *text = lines;
    }
  }
  return result;
}

namespace {

// The accounts the root tests act as, and the only ones the program sees:
// a root run acts only as a user the system knows, with that user's
// groups. They lie over the machine's files in a mount namespace of this
// test process alone, so the ids are the tests' own whatever the machine
// holds, and nothing of the machine's is changed.
constexpr const char* test_passwd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "lister-test-other:x:4242:4242::/nonexistent:/usr/sbin/nologin\n"
    "lister-test-host:x:5000:6000::/nonexistent:/usr/sbin/nologin\n"
    "lister-test-wheel:x:5001:0::/nonexistent:/usr/sbin/nologin\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";  // Samba's guest
constexpr const char* test_group =
    "root:x:0:lister-test-host\n"  // which a run acting as the host never keeps
    "lister-test-other:x:4242:\n"
    "lister-test-sysops:x:6000:\n"
    "nogroup:x:65534:\n";

std::string why_no_accounts = "the tests' own accounts are made only for root";

// Lays `bytes` over `target` for this namespace; what failed, or "".
std::string lay_over(const std::string& scratch, const char* target, const char* bytes) {
  const std::string file = scratch + "/" + std::string(std::strrchr(target, '/') + 1);
  write_file(file, bytes);
  std::string failed;
  if (::chmod(file.c_str(), 0644) != 0 ||
      ::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
    failed = std::string(target) + ": " + std::strerror(errno);
  }
  ::unlink(file.c_str());  // the mount keeps it
  return failed;
}

std::string make_private_accounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("no private mount namespace: ") + std::strerror(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mounts not made private: ") + std::strerror(errno);
  }
  char scratch[] = "/tmp/lister-accounts-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) {
    return std::string("no scratch directory: ") + std::strerror(errno);
  }
  std::string failed = lay_over(scratch, "/etc/passwd", test_passwd);
  if (failed.empty()) {
    failed = lay_over(scratch, "/etc/group", test_group);
  }
  // NSS asks the files alone: no directory service, no cache of nscd's.
  if (failed.empty() && ::access("/etc/nsswitch.conf", F_OK) == 0) {
    failed = lay_over(scratch, "/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
  }
  if (failed.empty() && ::access("/run/nscd", F_OK) == 0 &&
      ::mount("none", "/run/nscd", "tmpfs", 0, nullptr) != 0) {
    failed = std::string("/run/nscd: ") + std::strerror(errno);
  }
  ::rmdir(scratch);
  return failed;
}

class private_accounts : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::geteuid() == 0 && !testing_windows()) {
      why_no_accounts = make_private_accounts();
    }
  }
};

const ::testing::Environment* const accounts =
    ::testing::AddGlobalTestEnvironment(new private_accounts);

}  // namespace

const std::string& accounts_missing() { return why_no_accounts; }

}  // namespace lister_test
