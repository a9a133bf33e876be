#include "platform/linux_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/linux_parts.h"

namespace lister {
namespace {

failure system_failure(const std::string& name, int error_number) {
  return failure{name + ": " + std::strerror(error_number)};
}

class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  file_descriptor(file_descriptor&&) = delete;
  file_descriptor& operator=(file_descriptor&&) = delete;
  ~file_descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, so that a late write error is seen.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool is_missing(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

std::string parent_dir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a write to `path` really lands: through any symlinks, so that the
// file they point to is replaced and the links stay.
std::optional<std::string> follow_links(std::string path, int& error_number) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      error_number = errno;
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : parent_dir(path).append(target);
  }
  error_number = ELOOP;
  return std::nullopt;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666U & ~static_cast<unsigned>(mask));
}

}  // namespace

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

std::string linux_platform::program_dir(const std::string& argv0) {
  return find_program_dir(argv0);
}

result<file_data> linux_platform::read_file(const std::string& name, start_rule rule) {
  result<file_data> out;
  const native_name native = resolve_dos_name(name);
  file_descriptor fd(::open(native.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (!is_missing(errno)) {
      out.error = system_failure(native.path, errno);
    }
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.error = system_failure(native.path, errno);
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.error = system_failure(native.path, EISDIR);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.error = failure{native.path + ": Not a regular file"};
    return out;
  }
  out.value.found = true;
  out.value.length = static_cast<std::uint64_t>(st.st_size);
  out.value.start = rule(out.value.length);
  if (out.value.start >= out.value.length) {
    return out;
  }
  out.value.bytes.resize(static_cast<std::size_t>(out.value.length - out.value.start));
  std::size_t done = 0;
  while (done < out.value.bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), out.value.bytes.data() + done, out.value.bytes.size() - done,
                static_cast<off_t>(out.value.start + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      out.error = system_failure(native.path, errno);
      return out;
    }
    if (n == 0) {
      break;  // cut short while we read: take what is there
    }
    done += static_cast<std::size_t>(n);
  }
  out.value.bytes.resize(done);
  return out;
}

status linux_platform::replace_file(const std::string& name, std::string_view bytes) {
  const native_name native = resolve_dos_name(name);
  int error_number = 0;
  const std::optional<std::string> target = follow_links(native.path, error_number);
  if (!target) {
    return system_failure(native.path, error_number);
  }
  struct stat old {};
  const bool replacing = ::stat(target->c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) {
    return system_failure(native.path, EISDIR);
  }
  const std::string dir = parent_dir(*target);
  std::string temp = dir + "." + target->substr(dir.size()) + ".XXXXXX";
  file_descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return system_failure(native.path, errno);
  }
  // Readers keep the rights the sysop gave the file.
  const mode_t mode = replacing ? (old.st_mode & 07777) : new_file_mode();
  bool ok = write_all(fd.get(), bytes);
  error_number = errno;
  if (ok && replacing) {
    // Keep the owner for the host; only root may, and only root needs to.
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      ok = false;
      error_number = errno;
    }
  }
  if (ok && ::fchmod(fd.get(), mode) != 0) {
    ok = false;
    error_number = errno;
  }
  if (fd.close() != 0 && ok) {
    ok = false;
    error_number = errno;
  }
  if (ok && ::rename(temp.c_str(), target->c_str()) != 0) {
    ok = false;
    error_number = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return system_failure(native.path, error_number);
  }
  return std::nullopt;
}

status linux_platform::remove_file(const std::string& name) {
  const native_name native = resolve_dos_name(name);
  if (::unlink(native.path.c_str()) != 0 && !is_missing(errno)) {
    return system_failure(native.path, errno);
  }
  return std::nullopt;
}

void linux_platform::clear_screen() { clear_terminal(); }

void linux_platform::report(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace lister
