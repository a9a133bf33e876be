// SPDX-License-Identifier: MIT
// The primitives on Linux: thin wrappers of the system calls, on handles.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <new>
#include <sstream>
#include <thread>

#include "platform/linux/accounts.h"
#include "platform/linux/program_dir.h"
#include "platform/linux/terminal.h"
#include "platform/platform.h"

namespace lister {
namespace {

failure error_of(int error_number) {
  struct kind_of {
    int error_number;
    failure::kind_type kind;
  };
  static constexpr kind_of kinds[] = {
      {ENOENT, failure::missing},     {ENOTDIR, failure::missing},
      {EEXIST, failure::exists},      {EISDIR, failure::is_directory},
      {EWOULDBLOCK, failure::busy},   {EPERM, failure::not_permitted},
      {EACCES, failure::denied},      {EOPNOTSUPP, failure::unsupported},
      {ENOSYS, failure::unsupported}, {ENOLCK, failure::unsupported},
  };
  failure e{failure::other, std::strerror(error_number)};
  for (const kind_of& k : kinds) {
    if (k.error_number == error_number) {
      e.kind = k.kind;
    }
  }
  return e;
}

failure last_error() { return error_of(errno); }

status status_of(int rc) { return rc == 0 ? status() : status(last_error()); }

int fd_of(handle h) { return static_cast<int>(h); }

file_info info_of(const struct stat& st) {
  file_info info;
  if (S_ISREG(st.st_mode)) {
    info.type = file_type::regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = file_type::directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = file_type::symlink;
  } else {
    info.type = file_type::other;
  }
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = st.st_mode & 07777U;
  info.owner = std::to_string(st.st_uid);
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.links = static_cast<std::uint32_t>(std::min<nlink_t>(st.st_nlink, UINT32_MAX));
  info.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return info;
}

// The entry for an open descriptor, or the failure to tell what it is.
result<entry> entry_of(int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const failure e = last_error();
    ::close(fd);
    return e;
  }
  entry out;
  out.h = fd;
  out.info = info_of(st);
  out.spelled = name;  // Linux names are exact
  return out;
}

// Whether a failed rename or unlink may be the file system refusing it
// while the file is open: an SMB share under Windows sharing rules
// (smbnetfs answers EBUSY, others EACCES).
bool refused_while_open(int error_number) {
  return error_number == EBUSY || error_number == EACCES;
}

// Closes the file open at `fd` while keeping the number valid (on
// /dev/null), so that the caller's later close of the handle stays right.
// Its lock goes with it.
void detach(int fd) {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    (void)::dup3(null, fd, O_CLOEXEC);
    ::close(null);
  }
}

// Whether the file open at `fd` has the owner and group asked for already
// (keep_id: either), so that a refusal to set them loses nothing.
bool owned_as(int fd, std::uint32_t uid, std::uint32_t gid) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (uid == keep_id || st.st_uid == uid) &&
         (gid == keep_id || st.st_gid == gid);
}

// Renames the file open at `fd` from `from` to `to` in `dir` closed, then
// opens and locks it again as the same file. An SMB share renames no open
// file (EBUSY), and fusefat goes on writing an open file's old directory
// entry after a rename, leaving the new name empty. Unlocked meanwhile: a
// sweep that takes it makes this run fail, never lose a file.
int rename_reopened(int dir, int& fd, const std::string& from, const std::string& to) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) {
    return -1;
  }
  ::close(fd);
  fd = -1;
  if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) {
    return -1;
  }
  fd = ::openat(dir, to.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat is {};
  if (fd >= 0 && ::fstat(fd, &is) == 0 && is.st_dev == made.st_dev && is.st_ino == made.st_ino &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return 0;
  }
  const int error_number = fd < 0 ? errno : EBUSY;
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
    (void)::unlinkat(dir, to.c_str(), 0);  // the run's own, not yet used
  }
  errno = error_number;
  return -1;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class linux_platform final : public platform {
 public:
  std::string program_dir(const std::string& argv0, std::string& how) override {
    return find_program_dir(argv0, how);
  }

  std::optional<std::string> environment(const char* name) override {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  std::string running_user() override { return std::to_string(::geteuid()); }

  std::vector<std::string> system_owners() override { return {"0"}; }

  std::string user_name(const std::string& owner) override {
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(owner.data(), owner.data() + owner.size(), uid);
    if (owner.empty() || error != std::errc() || end != owner.data() + owner.size()) {
      return {};
    }
    const std::optional<account> known = system_account(uid);
    return known ? known->name : std::string();
  }

  status become(const file_info& owner) override {
    // As cron starts a user's job: the account's own groups, never those
    // of the directory, and never root's group for anyone but root.
    const std::optional<account> known = system_account(owner.uid);
    if (!known) {
      return failure{failure::not_permitted,
                     "uid " + std::to_string(owner.uid) +
                         ", the mailbox's owner, has no account entry for a root run to act as"};
    }
    std::vector<gid_t> groups;
    for (const gid_t g : known->groups) {
      if (g != 0 || owner.uid == 0) {
        groups.push_back(g);
      }
    }
    if (known->gid == 0 && owner.uid != 0) {
      return failure{failure::not_permitted,
                     "uid " + std::to_string(owner.uid) +
                         ", the mailbox's owner, has root's group as its own"};
    }
    // Groups first: without root, nothing else could be given up.
    if (::setgroups(groups.size(), groups.data()) != 0 ||
        ::setresgid(known->gid, known->gid, known->gid) != 0 ||
        ::setresuid(owner.uid, owner.uid, owner.uid) != 0) {
      return last_error();
    }
    return std::nullopt;
  }

  bool unix_owners() override { return true; }

  std::string current_dir() override {
    std::string path(PATH_MAX, '\0');
    if (::getcwd(path.data(), path.size()) == nullptr) {
      return "current directory";  // gone, or too deep to name
    }
    path.resize(std::strlen(path.c_str()));
    return path;
  }

  std::uint32_t new_file_mode() override {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666U & ~static_cast<unsigned>(mask);
  }

  std::uint64_t random_number() override {
    std::uint64_t value = 0;
    // Eight bytes come whole once the pool is ready; without one, time and
    // process still keep names from meeting, and O_EXCL keeps them apart.
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
      value ^=
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(::getpid()) << 40U);
    }
    return value;
  }

  result<entry> open_dir(const std::string& path) override {
    const char* name = path.empty() ? "." : path.c_str();
    const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return last_error();
    }
    return entry_of(fd, path);
  }

  result<entry> open_entry(handle dir, const std::string& name) override {
    const int fd = ::openat(fd_of(dir), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return errno == ENOENT ? result<entry>(entry{}) : result<entry>(last_error());
    }
    return entry_of(fd, name);
  }

  result<handle> open_readable(handle dir, const entry& e) override {
    constexpr int reading = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Through the entry's own handle: the very file looked at, whatever
    // its name leads to by now.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_of(e.h));
    int fd = ::open(proc_path.c_str(), reading);
    if (fd < 0 && errno == ENOENT) {
      // No /proc: by name, and only while it is the same file.
      fd = ::openat(fd_of(dir), e.spelled.c_str(), reading | O_NOFOLLOW);
      struct stat was {};
      struct stat is {};
      if (fd >= 0 && (::fstat(fd_of(e.h), &was) != 0 || ::fstat(fd, &is) != 0 ||
                      was.st_dev != is.st_dev || was.st_ino != is.st_ino)) {
        ::close(fd);
        return failure{failure::other, "changed while it was looked at"};
      }
    }
    if (fd < 0) {
      return last_error();
    }
    return handle{fd};
  }

  result<std::string> read_link(handle link) override {
    // A target that fills the buffer may have been cut off: read it again
    // into a larger one.
    for (std::size_t size = PATH_MAX; size <= std::size_t{1} << 20; size *= 4) {
      std::string target(size, '\0');
      const ssize_t n = ::readlinkat(fd_of(link), "", target.data(), target.size());
      if (n < 0) {
        return last_error();
      }
      if (static_cast<std::size_t>(n) < size) {
        target.resize(static_cast<std::size_t>(n));
        return target;
      }
    }
    return error_of(ENAMETOOLONG);
  }

  status check_writable(handle h) override {
    struct stat st {};
    if (::fstat(fd_of(h), &st) != 0) {
      return last_error();
    }
    if (S_ISDIR(st.st_mode)) {
      return status_of(::faccessat(fd_of(h), ".", W_OK | X_OK, AT_EACCESS));
    }
    // The file itself, not a name that may since lead elsewhere.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_of(h));
    if (::faccessat(AT_FDCWD, proc_path.c_str(), W_OK, AT_EACCESS) == 0) {
      return std::nullopt;
    }
    return errno == ENOENT ? failure{failure::unsupported, "no /proc"} : last_error();
  }

  result<std::vector<std::string>> list_dir(handle dir) override {
    // A descriptor of its own: reading a directory moves its position.
    const int fd = ::openat(fd_of(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return last_error();
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      const failure e = last_error();
      ::close(fd);
      return e;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* found = ::readdir(stream)) {  // NOLINT(concurrency-mt-unsafe)
      if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) {
        names.emplace_back(found->d_name);
      }
    }
    const int error_number = errno;
    ::closedir(stream);
    if (error_number != 0) {
      return error_of(error_number);
    }
    return names;
  }

  result<std::string> read_at(handle file, std::uint64_t offset, std::size_t max) override {
    std::string out;
    try {
      out.resize(max);
    } catch (const std::bad_alloc&) {
      return error_of(ENOMEM);
    }
    std::size_t done = 0;
    while (done < max) {
      const ssize_t n =
          ::pread(fd_of(file), out.data() + done, max - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return last_error();
      }
      if (n == 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
  }

  result<handle> create_temporary(handle dir, const std::string& name) override {
    // Unnamed first, locked, then named: no sweep ever sees it unlocked.
    int fd = ::openat(fd_of(dir), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          ::linkat(AT_FDCWD, proc_path.c_str(), fd_of(dir), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return handle{fd};
      }
      const failure e = last_error();
      ::close(fd);
      if (e.kind == failure::exists) {
        return e;
      }
      // No /proc to link through: made by name below.
    }
    // No unnamed files: made under a name no sweep takes, locked, and only
    // then given its own, which must not stand yet.
    const std::string staged = name + ".new";
    fd = ::openat(fd_of(dir), staged.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC,
                  0600);
    if (fd < 0) {
      return last_error();
    }
    int named =
        ::flock(fd, LOCK_EX | LOCK_NB) == 0
            ? ::renameat2(fd_of(dir), staged.c_str(), fd_of(dir), name.c_str(), RENAME_NOREPLACE)
            : -1;
    if (named != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No such rename here: a link fails where the name stands.
      named = ::linkat(fd_of(dir), staged.c_str(), fd_of(dir), name.c_str(), 0);
      if (named == 0) {
        (void)::unlinkat(fd_of(dir), staged.c_str(), 0);
      } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
        // No links either (FAT, SMB): the name is 64 random bits, so it is
        // looked for once and then taken.
        struct stat st {};
        named = ::fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    ? (errno = EEXIST, -1)
                    : rename_reopened(fd_of(dir), fd, staged, name);
      }
    }
    if (named != 0) {
      const failure e = last_error();
      if (fd >= 0) {
        ::close(fd);  // first: an SMB share removes no open file
      }
      (void)::unlinkat(fd_of(dir), staged.c_str(), 0);
      return e;
    }
    return handle{fd};
  }

  status write(handle file, std::string_view bytes) override {
    return write_all(fd_of(file), bytes) ? status() : status(last_error());
  }

  status set_owner(handle file, std::uint32_t uid, std::uint32_t gid) override {
    if (::fchown(fd_of(file), uid, gid) == 0) {
      return std::nullopt;
    }
    // A file system without owners (fusefat: ENOSYS; vfat, SMB: EPERM)
    // that gave the file what was asked loses nothing; any other refusal
    // keeps its meaning.
    const int error_number = errno;
    const bool no_owners =
        error_number == ENOSYS || error_number == EOPNOTSUPP || error_number == EPERM;
    return no_owners && owned_as(fd_of(file), uid, gid) ? status() : status(error_of(error_number));
  }

  // Only ever on the run's own new temporary.
  status set_mode(handle file, std::uint32_t mode) override {
    if (::fchmod(fd_of(file), mode) == 0) {
      return std::nullopt;
    }
    // The owner of a file may always change its mode, so on the run's own
    // file a refusal is the file system's, which decides modes itself
    // (FAT: ENOSYS from fusefat, EPERM from vfat); fstat shows what it gave.
    const int error_number = errno;
    const bool no_modes =
        error_number == ENOSYS || error_number == EOPNOTSUPP || error_number == EPERM;
    return no_modes && owned_as(fd_of(file), ::geteuid(), keep_id) ? status()
                                                                   : status(error_of(error_number));
  }

  status flush(handle file) override {
    // Closing a descriptor reports what the file system kept back (NFS
    // writes at close); a copy keeps the file and its lock open meanwhile.
    const int fd = fd_of(file);
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      return last_error();
    }
    status err;
    if (::close(fd) != 0) {
      err = last_error();
    }
    ::dup3(copy, fd, O_CLOEXEC);
    ::close(copy);
    return err;
  }

  status put_in_place(handle dir, handle file, const std::string& from,
                      const std::string& to) override {
    if (::renameat(fd_of(dir), from.c_str(), fd_of(dir), to.c_str()) == 0) {
      return std::nullopt;
    }
    if (!refused_while_open(errno)) {
      return last_error();
    }
    detach(fd_of(file));  // written and flushed: only the rename is left
    return status_of(::renameat(fd_of(dir), from.c_str(), fd_of(dir), to.c_str()));
  }

  status remove(handle dir, handle file, const std::string& name) override {
    if (::unlinkat(fd_of(dir), name.c_str(), 0) == 0) {
      return std::nullopt;
    }
    if (!refused_while_open(errno) || file == no_handle) {
      return last_error();
    }
    detach(fd_of(file));
    return status_of(::unlinkat(fd_of(dir), name.c_str(), 0));
  }

  status touch(handle file) override { return status_of(::futimens(fd_of(file), nullptr)); }

  status try_lock(handle file) override {
    int rc = 0;
    do {
      rc = ::flock(fd_of(file), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return status_of(rc);
  }

  void close(handle h) override {
    if (h != no_handle) {
      ::close(fd_of(h));
    }
  }

  status lock_dir(handle dir, int seconds) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (::flock(fd_of(dir), LOCK_EX | LOCK_NB) == 0) {
        return std::nullopt;
      }
      const int error_number = errno;
      if (error_number != EWOULDBLOCK && error_number != EINTR) {
        const failure e = error_of(error_number);
        return e.kind == failure::unsupported ? status() : status(e);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return error_of(EWOULDBLOCK);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  result<std::vector<std::string>> lock_holders(handle dir) override {
    struct stat st {};
    if (::fstat(fd_of(dir), &st) != 0) {
      return last_error();
    }
    std::ifstream locks("/proc/locks");
    if (!locks) {
      return failure{failure::unsupported, "no /proc/locks"};
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:131074 0 EOF"; a waiter's line
    // has "->" after the number, and the device is in hexadecimal.
    std::ostringstream where;
    where << std::hex << std::setfill('0') << std::setw(2) << ::major(st.st_dev) << ':'
          << std::setw(2) << ::minor(st.st_dev) << ':' << std::dec << st.st_ino;
    std::vector<std::string> owners;
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string field; f.size() < 6 && fields >> field;) {
        f.push_back(field);
      }
      if (f.size() < 6 || f[1] != "FLOCK" || f[5] != where.str()) {
        continue;
      }
      std::ifstream status("/proc/" + f[4] + "/status");
      for (std::string entry; std::getline(status, entry);) {
        std::istringstream uids(entry);
        std::string label;
        std::string real;
        std::string effective;
        if (uids >> label >> real >> effective && label == "Uid:") {
          owners.push_back(effective);
        }
      }
    }
    return owners;
  }

  void hold_signals() override {
    if (holds_++ == 0) {
      sigset_t ending;
      sigemptyset(&ending);
      for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&ending, s);
      }
      ::sigprocmask(SIG_BLOCK, &ending, &unheld_);
    }
  }

  void release_signals() override {
    if (holds_ > 0 && --holds_ == 0) {
      ::sigprocmask(SIG_SETMASK, &unheld_, nullptr);  // a waiting signal ends the run here
    }
  }

  void clear_screen() override { clear_terminal(); }

  void report(std::string_view line) override {
    std::string text(line);
    text += '\n';
    (void)write_all(STDERR_FILENO, text);
  }

  status write_output(std::string_view text) override {
    return write_all(STDOUT_FILENO, text) ? status() : status(last_error());
  }

 private:
  int holds_ = 0;
  sigset_t unheld_{};  // the signal mask before the first hold
};

}  // namespace

std::unique_ptr<platform> make_native_platform() {
  // A run is short and its memory comes and goes in a few large pieces:
  // keep what was touched for the next piece instead of handing it back.
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  ::mallopt(M_TOP_PAD, 1 << 20);
  return std::make_unique<linux_platform>();
}

std::vector<std::string> native_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace lister
