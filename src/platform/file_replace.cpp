#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <map>
#include <set>

#include "platform/linux_parts.h"

namespace lister {
namespace {

// A replacement is written to ".NAME.lister-PID-..." beside the file, so
// that a later run can tell which leftovers belong to a run that is gone.
constexpr std::string_view temp_marker = ".lister-";

std::string temp_prefix(const std::string& dir, const std::string& base) {
  static const pid_t pid = ::getpid();
  return dir + "." + base + std::string(temp_marker) + std::to_string(pid) + "-";
}

// Where a write lands, and what is there now.
struct landing {
  std::string path;
  bool exists = false;
  struct stat st {};
};

// Follows `path` through any symlinks, so that the file they point to is
// replaced and the links stay. `listed` says whether the name exists.
std::optional<landing> follow_links(std::string path, bool listed, int& error_number) {
  if (!listed) {
    return landing{std::move(path)};
  }
  for (int hops = 0; hops < 40; ++hops) {
    landing at{path};
    if (::lstat(path.c_str(), &at.st) != 0) {
      return at;
    }
    if (!S_ISLNK(at.st.st_mode)) {
      at.exists = true;
      return at;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) {
      error_number = n < 0 ? errno : ENOENT;
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : parent_dir(path).append(target);
  }
  error_number = ELOOP;
  return std::nullopt;
}

mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666U & ~static_cast<unsigned>(mask));
  }();
  return mode;
}

// An unnamed file in `dir`: a run killed while writing it leaves nothing.
int open_unnamed(const std::string& dir) {
  return ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

// Gives the unnamed file `fd` a name of its own beside its target.
int name_unnamed(int fd, const std::string& prefix, std::string& temp) {
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  for (int serial = 0; serial < 100; ++serial) {
    temp = prefix + std::to_string(serial);
    if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) {
      return 0;
    }
    if (errno != EEXIST) {
      temp.clear();
      return errno;
    }
  }
  temp.clear();
  return EEXIST;
}

// True when the file at `path` already holds `bytes`: replacing it would
// change nothing but cost the file system a flush.
bool holds_exactly(const std::string& path, const struct stat& st, std::string_view bytes) {
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
    return false;
  }
  file_descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    return false;
  }
  std::string old(bytes.size() + 1, '\0');  // one more, to see the file grow
  std::size_t done = 0;
  while (done < old.size()) {
    const ssize_t n = ::read(fd.get(), old.data() + done, old.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done == bytes.size() && std::string_view(old.data(), done) == bytes;
}

}  // namespace

status replace_atomically(const std::string& name, std::string_view bytes, dir_listings& dirs) {
  const native_name native = resolve_dos_name(name, dirs);
  int error_number = 0;
  const std::optional<landing> target = follow_links(native.path, native.exists, error_number);
  if (!target) {
    return system_failure(native.path, error_number);
  }
  const bool replacing = target->exists;
  const struct stat& old = target->st;
  if (replacing && S_ISDIR(old.st_mode)) {
    return system_failure(native.path, EISDIR);
  }
  if (replacing && S_ISREG(old.st_mode) && holds_exactly(target->path, old, bytes)) {
    return std::nullopt;
  }
  const std::string dir = parent_dir(target->path);
  const std::string prefix = temp_prefix(dir, target->path.substr(dir.size()));

  std::string temp;  // the temporary's name, once it has one
  int raw_fd = open_unnamed(dir);
  const bool unnamed = raw_fd >= 0;
  if (!unnamed) {  // a file system without unnamed files
    temp = prefix + "XXXXXX";
    raw_fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (raw_fd < 0) {
      return system_failure(native.path, errno);
    }
  }
  file_descriptor fd(raw_fd);

  bool ok = write_all(fd.get(), bytes);
  error_number = errno;
  // Keep the rights and the owner the sysop gave the file; only root may
  // change the owner, and only root needs to.
  if (ok && replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
    ok = false;
    error_number = errno;
  }
  const mode_t mode = replacing ? (old.st_mode & 07777) : new_file_mode();
  if (ok && ::fchmod(fd.get(), mode) != 0) {
    ok = false;
    error_number = errno;
  }
  if (ok && unnamed) {
    error_number = name_unnamed(fd.get(), prefix, temp);
    ok = error_number == 0;
  }
  if (const int close_error = fd.close(); ok && close_error != 0) {
    ok = false;
    error_number = close_error;
  }
  if (ok && ::rename(temp.c_str(), target->path.c_str()) != 0) {
    ok = false;
    error_number = errno;
  }
  if (!ok) {
    if (!temp.empty()) {
      ::unlink(temp.c_str());
    }
    return system_failure(native.path, error_number);
  }
  dirs.note_added(target->path);
  return std::nullopt;
}

void sweep_stale_temporaries(const std::vector<std::string>& names, dir_listings& dirs) {
  static const pid_t self = ::getpid();
  (void)dirs.names("");  // the current directory is always swept: read it first
  std::map<std::string, std::set<std::string>> bases_by_dir;
  for (const std::string& name : names) {
    const native_name native = resolve_dos_name(name, dirs);
    int error_number = 0;
    if (const std::optional<landing> target =
            follow_links(native.path, native.exists, error_number)) {
      const std::string dir = parent_dir(target->path);
      bases_by_dir[dir].insert(target->path.substr(dir.size()));
    }
  }
  for (const auto& [dir, bases] : bases_by_dir) {
    const std::vector<std::string>* listing = dirs.names(dir);
    if (listing == nullptr) {
      continue;
    }
    std::vector<std::string> stale;
    for (const std::string& entry_name : *listing) {
      const std::size_t marker = entry_name.rfind(temp_marker);
      if (entry_name.front() != '.' || marker == std::string::npos ||
          bases.count(entry_name.substr(1, marker - 1)) == 0) {
        continue;
      }
      const std::string_view rest =
          std::string_view(entry_name).substr(marker + temp_marker.size());
      long pid = 0;
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && pid < 1L << 31) {
        pid = pid * 10 + (rest[digits++] - '0');
      }
      // Only a writer that has gone away leaves its temporary for good.
      if (digits > 0 && digits < rest.size() && rest[digits] == '-' && pid != self &&
          ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        stale.push_back(dir + entry_name);
      }
    }
    for (const std::string& path : stale) {
      if (::unlink(path.c_str()) == 0) {
        dirs.note_removed(path);
      }
    }
  }
}

}  // namespace lister
