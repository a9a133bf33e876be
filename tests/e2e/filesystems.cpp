// SPDX-License-Identifier: MIT
#include "e2e/filesystems.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "e2e/mailbox.h"

namespace lister_test {
namespace {

// Every wait for another program is bounded by this, far above what any
// of them needs on a busy machine, and ends as soon as the thing is there.
constexpr auto ready_bound = std::chrono::seconds(60);

constexpr const char* system_dirs = ":/usr/sbin:/sbin:/usr/bin:/bin";

std::string find_program(const std::string& name) {
  const char* path_env = std::getenv("PATH");
  std::string dirs = path_env != nullptr ? path_env : "";
  dirs += system_dirs;
  std::istringstream parts(dirs);
  for (std::string dir; std::getline(parts, dir, ':');) {
    std::string path = dir;
    path += '/';
    path += name;
    if (!dir.empty() && ::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return "";
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) {
    out.push_back(t.data());
  }
  out.push_back(nullptr);
  return out;
}

// In a child process: the environment additions, then the program.
[[noreturn]] void exec_in_child(std::vector<std::string> argv,
                                const std::vector<std::string>& env) {
  // An ordinary user's PATH lacks the administrator's tools (mkfs.exfat,
  // losetup), which a shell the child starts must find too.
  const char* path_env = std::getenv("PATH");
  (void)::setenv("PATH", (std::string(path_env != nullptr ? path_env : "") + system_dirs).c_str(),
                 1);
  for (const std::string& e : env) {
    const std::size_t eq = e.find('=');
    (void)::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  argv[0] = find_program(argv[0]);
  const std::vector<char*> args = pointers(argv);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Starts a server or a file system driver in the foreground of a child of
// its own process group, its output in `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      ::_exit(127);
    }
    exec_in_child(argv, env);
  }
  return pid;
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Polls `there` until it holds, `pid` (when given) has ended, or the bound.
bool wait_for(const std::function<bool()>& there, pid_t pid = -1) {
  const auto until = std::chrono::steady_clock::now() + ready_bound;
  while (!there()) {
    if ((pid > 0 && exited(pid)) || std::chrono::steady_clock::now() > until) {
      return there();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Waits for `pid` to end, within the bound; else kills its process group.
void reap(pid_t pid) {
  if (pid <= 0) {
    return;
  }
  int status = 0;
  if (wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
    return;
  }
  (void)::kill(-pid, SIGKILL);
  (void)::waitpid(pid, &status, 0);
}

bool is_mounted(const std::string& point) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    if (field == point) {
      return true;
    }
  }
  return false;
}

// fusermount -u, repeated while the mount is still busy, within the bound.
bool fuse_unmount(const std::string& point) {
  const bool gone = wait_for([&] {
    return !is_mounted(point) || run_command({"fusermount", "-u", point}).exit_status == 0;
  });
  if (!gone) {
    (void)run_command({"fusermount", "-u", "-z", point});
  }
  return gone;
}

// A port on the loopback address that nothing listens on now.
unsigned free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  auto* address = reinterpret_cast<sockaddr*>(&at);
  const bool got =
      s >= 0 && ::bind(s, address, sizeof at) == 0 && ::getsockname(s, address, &size) == 0;
  if (s >= 0) {
    ::close(s);
  }
  return got ? ntohs(at.sin_port) : 0;
}

bool accepts(unsigned port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  const bool up = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  if (s >= 0) {
    ::close(s);
  }
  return up;
}

// mtools on an image that is no floppy of a drive it knows, without a
// user's configuration.
std::vector<std::string> mtools_env() { return {"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null"}; }

std::string mtools_path(const std::string& dos_path) {
  std::string path = "::/" + dos_path;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string tail_of(const std::string& path) {
  const std::string text = read_file(path).value_or("");
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

command_result run_command(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, unsigned deadline_seconds) {
  command_result result;
  int pipe_fds[2] = {-1, -1};
  if (argv.empty() || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(pipe_fds[1], 1) < 0 || ::dup2(pipe_fds[1], 2) < 0) {
      ::_exit(127);
    }
    ::alarm(deadline_seconds);
    exec_in_child(argv, env);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    result.output.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

std::optional<std::string> fuse_missing(const std::vector<std::string>& programs) {
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    return "/dev/fuse cannot be opened: " + std::string(std::strerror(errno));
  }
  ::close(fuse);
  std::vector<std::string> needed{"fusermount"};
  needed.insert(needed.end(), programs.begin(), programs.end());
  std::string missing;
  for (const std::string& p : needed) {
    if (find_program(p).empty()) {
      missing += " " + p;
    }
  }
  if (!missing.empty()) {
    return "not installed:" + missing +
           " (Debian: dosfstools mtools fusefat fuse3 samba smbclient smbnetfs exfat-fuse bindfs "
           "exfatprogs)";
  }
  return std::nullopt;
}

root_only_mount::root_only_mount(const std::string& source, const std::string& point,
                                 const std::string& log)
    : point_(point) {
  const pid_t pid = spawn({"bindfs", "-f", "--no-allow-other", source, point}, {}, log);
  if (wait_for([&] { return is_mounted(point); }, pid)) {
    driver_ = pid;
  } else {
    reap(pid);
  }
}

root_only_mount::~root_only_mount() {
  if (driver_ > 0) {
    (void)fuse_unmount(point_);
    reap(driver_);
  }
}

std::vector<std::string> temporaries_in(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& n : names) {
    std::string lower = n;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find(".lister-") != std::string::npos) {
      found.push_back(n);
    }
  }
  return found;
}

// ---- FAT

fat_disk::fat_disk(const std::string& scratch, unsigned kib)
    : image_(scratch + "/fat.img"), mount_point_(scratch + "/fat"), log_(scratch + "/fusefat.log") {
  make_dir(mount_point_);
  const command_result made = run_command({"mkfs.vfat", "-C", image_, std::to_string(kib)});
  if (made.exit_status != 0) {
    throw std::runtime_error("mkfs.vfat failed: " + made.output);
  }
}

fat_disk::~fat_disk() {
  if (driver_ > 0) {
    (void)unmount();
  }
}

void fat_disk::put_dir(const std::string& dos_path) const {
  const command_result r = run_command({"mmd", "-i", image_, mtools_path(dos_path)}, mtools_env());
  if (r.exit_status != 0) {
    throw std::runtime_error("mmd " + dos_path + ": " + r.output);
  }
}

void fat_disk::put_file(const std::string& dos_path, const std::string& bytes, long age) const {
  const std::string local = image_ + ".put";
  write_file(local, bytes);
  date_back(local, age);
  // -o: as DOS overwrites a file, in place of asking; -m: dated as the file given.
  const command_result r =
      run_command({"mcopy", "-o", "-m", "-i", image_, local, mtools_path(dos_path)}, mtools_env());
  ::unlink(local.c_str());
  if (r.exit_status != 0) {
    throw std::runtime_error("mcopy " + dos_path + ": " + r.output);
  }
}

std::optional<std::string> fat_disk::type(const std::string& dos_path) const {
  const command_result r =
      run_command({"mtype", "-i", image_, mtools_path(dos_path)}, mtools_env());
  if (r.exit_status != 0) {
    return std::nullopt;
  }
  return r.output;
}

std::vector<std::string> fat_disk::names(const std::string& dos_dir) const {
  // -b: one entry a line, as a path, the long name where there is one.
  const command_result r =
      run_command({"mdir", "-b", "-i", image_, mtools_path(dos_dir)}, mtools_env());
  std::vector<std::string> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '/' || line.back() == '\r')) {
      line.pop_back();
    }
    const std::size_t slash = line.rfind('/');
    const std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
    if (!name.empty() && name != "." && name != "..") {
      out.push_back(name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

long long fat_disk::free_bytes() const {
  const command_result r = run_command({"mdir", "-i", image_, "::/"}, mtools_env());
  const std::size_t at = r.output.find("bytes free");
  if (at == std::string::npos) {
    return -1;
  }
  const std::size_t line = r.output.rfind('\n', at);
  std::string digits;
  for (std::size_t i = line == std::string::npos ? 0 : line; i < at; ++i) {
    if (r.output[i] >= '0' && r.output[i] <= '9') {
      digits += r.output[i];
    }
  }
  return digits.empty() ? -1 : std::stoll(digits);
}

command_result fat_disk::check() const { return run_command({"fsck.fat", "-n", image_}); }

bool fat_disk::mount(const std::string& expect, unsigned user, const std::string& point) {
  std::vector<std::string> argv{"fusefat", "-f", "-o", "rw+", image_, mount_point_};
  if (user != 0) {
    // Root still, with the user's real uid: libfuse mounts as that user.
    mount_point_ = point;
    argv = {"setpriv",
            "--ruid",
            std::to_string(user),
            "fusefat",
            "-f",
            "-o",
            "rw+,allow_other,attr_timeout=0",
            image_,
            mount_point_};
  }
  driver_ = spawn(argv, {}, log_);
  const bool up = wait_for(
      [&] {
        const std::vector<std::string> names = list_dir(mount_point_);
        return is_mounted(mount_point_) &&
               std::find(names.begin(), names.end(), expect) != names.end();
      },
      driver_);
  if (!up) {
    ADD_FAILURE() << "fusefat did not mount " << image_ << ":\n" << tail_of(log_);
  }
  return up;
}

bool fat_disk::unmount() {
  const bool gone = fuse_unmount(mount_point_);
  reap(driver_);  // fusefat writes the image until it ends
  driver_ = -1;
  return gone;
}

// ---- exFAT

exfat_disk::exfat_disk(const std::string& scratch, unsigned mib)
    : image_(scratch + "/exfat.img"), mount_point_(scratch + "/exfat"), mib_(mib) {
  make_dir(mount_point_);
}

exfat_disk::~exfat_disk() {
  (void)fuse_unmount(mount_point_);
  if (!device_.empty()) {
    (void)run_command({"losetup", "-d", device_});
  }
}

std::string exfat_disk::mount(bool others_write) {
  // Made only here, once the test knows it can mount it.
  const command_result made = run_command(
      {"sh", "-c", R"(truncate -s "$0"M "$1" && mkfs.exfat "$1")", std::to_string(mib_), image_});
  if (made.exit_status != 0) {
    return "mkfs.exfat: " + made.output;
  }
  const command_result attached = run_command({"losetup", "-f", "--show", image_});
  if (attached.exit_status != 0) {
    return "losetup: " + attached.output;
  }
  device_ = attached.output.substr(0, attached.output.find('\n'));
  // exFAT keeps no modes: without umask every entry shows as 0777, and
  // mounted by root the mount allows other users in.
  const command_result mounted = run_command(
      {"mount.exfat-fuse", "-o", others_write ? "umask=0" : "umask=022", device_, mount_point_});
  if (mounted.exit_status != 0 || !is_mounted(mount_point_)) {
    return "mount.exfat-fuse: " + mounted.output;
  }
  return "";
}

// ---- SMB

smb_share::smb_share(const std::string& scratch)
    : scratch_(scratch + "/smb"),
      server_dir_(scratch_ + "/share"),
      mount_point_(scratch_ + "/mnt") {
  make_dir(scratch_);
  for (const char* dir :
       {"share", "mnt", "lock", "state", "cache", "pid", "private", "ncalrpc", "log", "home",
        "home/.smb", "home/lock", "home/state", "home/cache", "home/private"}) {
    make_dir(scratch_ + "/" + dir);
  }
}

smb_share::~smb_share() { (void)stop(); }

std::string smb_share::share_dir() const {
  return mount_point_ + "/127.0.0.1:" + std::to_string(port_) + "/mailbox";
}

std::string smb_share::failure() const {
  return "smbd:\n" + tail_of(scratch_ + "/log/smbd.out") + tail_of(scratch_ + "/log/smbd.log") +
         "\nsmbnetfs:\n" + tail_of(scratch_ + "/log/smbnetfs.out") +
         tail_of(scratch_ + "/log/smbnetfs.log");
}

bool smb_share::start(const std::string& expect, const std::string& share_lines) {
  const passwd* me = ::getpwuid(::geteuid());
  const std::string user = me != nullptr ? me->pw_name : "root";
  const std::string password = "lister-test";
  const std::string conf = scratch_ + "/smb.conf";
  // The port is free when chosen; should another program take it before
  // smbd binds it, smbd ends and the next port is tried.
  for (int attempt = 0; attempt < 5 && server_ < 0; ++attempt) {
    port_ = free_port();
    std::ostringstream c;
    c << "[global]\n"
      << "  server role = standalone server\n"
      << "  smb ports = " << port_ << "\n"
      << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  disable netbios = yes\n"
      << "  lock directory = " << scratch_ << "/lock\n"
      << "  state directory = " << scratch_ << "/state\n"
      << "  cache directory = " << scratch_ << "/cache\n"
      << "  pid directory = " << scratch_ << "/pid\n"
      << "  private dir = " << scratch_ << "/private\n"
      << "  ncalrpc dir = " << scratch_ << "/ncalrpc\n"
      << "  log file = " << scratch_ << "/log/smbd.log\n"
      << "  passdb backend = tdbsam:" << scratch_ << "/private/passdb.tdb\n"
      << "  usershare path =\n"
      << "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n"
      << "  server min protocol = SMB2\n"
      << "[mailbox]\n"
      << "  path = " << server_dir_ << "\n"
      << "  read only = no\n  valid users = " << user << "\n"
      << share_lines;
    write_file(conf, c.str());
    if (attempt == 0) {
      const std::string secret = scratch_ + "/password";
      std::string twice = password;  // smbpasswd asks for it twice
      twice += '\n';
      twice += twice;
      write_file(secret, twice);
      const command_result added =
          run_command({"sh", "-c", R"(smbpasswd -c "$0" -s -a "$1" < "$2")", conf, user, secret});
      if (added.exit_status != 0) {
        ADD_FAILURE() << "smbpasswd: " << added.output;
        return false;
      }
    }
    const pid_t pid = spawn({"smbd", "--foreground", "--no-process-group", "-s", conf,
                             "--log-basename=" + scratch_ + "/log"},
                            {}, scratch_ + "/log/smbd.out");
    if (wait_for([&] { return accepts(port_); }, pid)) {
      server_ = pid;
    } else {
      reap(pid);
    }
  }
  if (server_ < 0) {
    return false;
  }
  // The client's own configuration, in a HOME of its own: smbnetfs reads
  // ~/.smb/smb.conf for libsmbclient and ~/.smb/smbnetfs.conf for itself.
  const std::string home = scratch_ + "/home";
  std::ostringstream client;
  client << "[global]\n  client min protocol = SMB2\n  disable netbios = yes\n";
  for (const char* dir : {"lock", "state", "cache", "private"}) {
    client << "  " << dir << (std::string(dir) == "private" ? " dir = " : " directory = ") << home
           << "/" << dir << "\n";
  }
  write_file(home + "/.smb/smb.conf", client.str());
  std::ostringstream netfs;
  netfs << "auth \"" << user << "\" \"" << password << "\"\n"
        << "smb_query_browsers false\nuse_libsecret false\n";
  write_file(home + "/.smb/smbnetfs.conf", netfs.str());
  (void)::chmod((home + "/.smb/smbnetfs.conf").c_str(), 0600);
  // As smbnetfs comes: every directory shows as 0777, but the mount is its
  // user's alone (no allow_other), so nobody else may write there. No
  // kernel caches, so that what the host writes on the server shows at
  // once, however fast the runs follow. (smbnetfs's own cache of missing
  // names stays: with neg_cache off this smbnetfs never mounts.)
  client_ = spawn({"smbnetfs", mount_point_, "-f", "-o",
                   "attr_timeout=0,entry_timeout=0,negative_timeout=0,"
                   "log_file=" +
                       scratch_ + "/log/smbnetfs.log"},
                  {"HOME=" + home}, scratch_ + "/log/smbnetfs.out");
  struct stat st {};
  mounted_ = wait_for(
      [&] {
        return is_mounted(mount_point_) && ::stat((share_dir() + "/" + expect).c_str(), &st) == 0;
      },
      client_);
  return mounted_;
}

bool smb_share::stop() {
  bool clean = true;
  if (client_ > 0) {
    clean = fuse_unmount(mount_point_);
    reap(client_);
    client_ = -1;
  }
  if (server_ > 0) {
    (void)::kill(-server_, SIGTERM);
    reap(server_);
    server_ = -1;
  }
  mounted_ = false;
  return clean;
}

}  // namespace lister_test
