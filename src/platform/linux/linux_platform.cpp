// SPDX-License-Identifier: MIT
// The primitives on Linux: thin wrappers of the system calls.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <new>
#include <thread>

#include "platform/linux/program_dir.h"
#include "platform/linux/terminal.h"
#include "platform/platform.h"

namespace lister {
namespace {

sys_error error_of(int error_number) {
  sys_error e;
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      e.kind = sys_error::missing;
      break;
    case EEXIST:
      e.kind = sys_error::exists;
      break;
    case EISDIR:
      e.kind = sys_error::is_directory;
      break;
    case EWOULDBLOCK:
      e.kind = sys_error::busy;
      break;
    case EPERM:
      e.kind = sys_error::not_permitted;
      break;
    case EOPNOTSUPP:
    case ENOSYS:
    case ENOLCK:
      e.kind = sys_error::unsupported;
      break;
    default:
      e.kind = sys_error::other;
      break;
  }
  e.words = std::strerror(error_number);
  return e;
}

sys_status last_error() { return error_of(errno); }

const char* dir_name(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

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
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

sys_result<file_info> stat_with(int (*call)(const char*, struct stat*), const std::string& path) {
  sys_result<file_info> out;
  struct stat st {};
  if (call(path.c_str(), &st) == 0) {
    out.value = info_of(st);
    // Linux names are exact: the entry is spelled as it was asked for.
    const std::size_t slash = path.rfind('/');
    out.value.spelled = slash == std::string::npos ? path : path.substr(slash + 1);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    out.error = last_error();
  }
  return out;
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

// Reads `out.size()` bytes from `offset`, or fewer where the file ends.
bool read_at(int fd, std::string& out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      break;  // cut short while we read: take what is there
    }
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

sys_status sized(std::string& out, std::uint64_t size) {
  try {
    out.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return error_of(ENOMEM);  // a file larger than memory
  }
  return std::nullopt;
}

class linux_platform final : public platform {
 public:
  linux_platform() = default;
  linux_platform(const linux_platform&) = delete;
  linux_platform& operator=(const linux_platform&) = delete;
  linux_platform(linux_platform&&) = delete;
  linux_platform& operator=(linux_platform&&) = delete;
  ~linux_platform() override {
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);
    }
  }

  std::string program_dir(const std::string& argv0) override { return find_program_dir(argv0); }

  std::uint32_t user() override { return ::geteuid(); }

  std::string current_dir() override {
    std::string path(PATH_MAX, '\0');
    if (::getcwd(path.data(), path.size()) == nullptr) {
      return ".";
    }
    path.resize(std::strlen(path.c_str()));
    return path;
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  std::uint32_t new_file_mode() override {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666U & ~static_cast<unsigned>(mask);
  }

  sys_result<file_info> lstat(const std::string& path) override { return stat_with(::lstat, path); }

  sys_result<file_info> stat(const std::string& path) override {
    return stat_with(::stat, path.empty() ? "." : path);
  }

  sys_result<std::string> readlink(const std::string& path) override {
    sys_result<std::string> out;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      out.error = last_error();
    } else {
      target.resize(static_cast<std::size_t>(n));
      out.value = std::move(target);
    }
    return out;
  }

  sys_result<std::vector<std::string>> list_dir(const std::string& dir) override {
    sys_result<std::vector<std::string>> out;
    DIR* handle = ::opendir(dir_name(dir));
    if (handle == nullptr) {
      out.error = last_error();
      return out;
    }
    while (const dirent* entry = ::readdir(handle)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        out.value.emplace_back(entry->d_name);
      }
    }
    ::closedir(handle);
    return out;
  }

  sys_result<file_bytes> read_file(const std::string& path, start_rule rule) override {
    sys_result<file_bytes> out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
      out.error = last_error();
      return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      out.error = last_error();
    } else if (S_ISDIR(st.st_mode)) {
      out.error = error_of(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      out.error = sys_error{sys_error::not_regular, "Not a regular file"};
    } else {
      file_bytes& file = out.value;
      file.info = info_of(st);
      file.length = file.info.size;
      file.start = rule(file.length);
      if (file.start < file.length) {
        out.error = sized(file.bytes, file.length - file.start);
        if (!out.error && !read_at(fd, file.bytes, file.start)) {
          out.error = last_error();
        }
      }
    }
    ::close(fd);
    return out;
  }

  sys_result<file_handle> create_unnamed(const std::string& dir) override {
    return handle_or_error(::open(dir_name(dir), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  }

  sys_result<file_handle> create_exclusive(const std::string& path) override {
    return handle_or_error(
        ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600));
  }

  sys_result<file_handle> open_existing(const std::string& path) override {
    return handle_or_error(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }

  sys_result<file_info> handle_info(file_handle h) override {
    sys_result<file_info> out;
    struct stat st {};
    if (::fstat(h, &st) != 0) {
      out.error = last_error();
    } else {
      out.value = info_of(st);
    }
    return out;
  }

  sys_status write(file_handle h, std::string_view bytes) override {
    return write_all(h, bytes) ? sys_status() : last_error();
  }

  sys_result<std::string> read_back(file_handle h) override {
    sys_result<std::string> out;
    struct stat st {};
    if (::fstat(h, &st) != 0) {
      out.error = last_error();
      return out;
    }
    out.error = sized(out.value, static_cast<std::uint64_t>(st.st_size));
    if (!out.error && !read_at(h, out.value, 0)) {
      out.error = last_error();
    }
    return out;
  }

  sys_status set_owner(file_handle h, std::uint32_t owner, std::uint32_t group) override {
    return ::fchown(h, owner, group) == 0 ? sys_status() : last_error();
  }

  sys_status set_mode(file_handle h, std::uint32_t mode) override {
    return ::fchmod(h, mode) == 0 ? sys_status() : last_error();
  }

  sys_status try_lock(file_handle h) override {
    int rc = 0;
    do {
      rc = ::flock(h, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? sys_status() : last_error();
  }

  sys_status name_unnamed(file_handle h, const std::string& path) override {
    // Without privileges only the /proc path links an unnamed file.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(h);
    if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return std::nullopt;
    }
    if (errno == EEXIST) {
      return last_error();
    }
    return ::linkat(h, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? sys_status()
                                                                       : last_error();
  }

  sys_status flush(file_handle h) override {
    // Closing a descriptor reports what the file system kept back (NFS
    // writes at close); a copy keeps the file and its lock open meanwhile.
    const int copy = ::fcntl(h, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      return last_error();
    }
    sys_status err;
    if (::close(h) != 0) {
      err = last_error();
    }
    ::dup3(copy, h, O_CLOEXEC);
    ::close(copy);
    return err;
  }

  void close(file_handle h) override { ::close(h); }

  sys_status rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? sys_status() : last_error();
  }

  sys_status unlink(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? sys_status() : last_error();
  }

  sys_status touch(const std::string& path) override {
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0 ? sys_status()
                                                                                  : last_error();
  }

  sys_status lock_dir(const std::string& dir, int seconds) override {
    const int fd = ::open(dir_name(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return last_error();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lock_fd_ = fd;  // held until the program ends
        return std::nullopt;
      }
      const int error_number = errno;
      if (error_number != EWOULDBLOCK && error_number != EINTR) {
        ::close(fd);
        const sys_error e = error_of(error_number);
        return e.kind == sys_error::unsupported ? sys_status() : sys_status(e);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        return error_of(EWOULDBLOCK);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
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

  sys_status write_output(std::string_view text) override {
    return write_all(STDOUT_FILENO, text) ? sys_status() : last_error();
  }

 private:
  static sys_result<file_handle> handle_or_error(int fd) {
    sys_result<file_handle> out;
    if (fd < 0) {
      out.error = last_error();
    } else {
      out.value = fd;
    }
    return out;
  }

  int lock_fd_ = -1;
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
