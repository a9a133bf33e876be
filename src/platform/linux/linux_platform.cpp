// SPDX-License-Identifier: MIT
// The primitives on Linux: thin wrappers of the system calls, on handles.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <vector>

#include "platform/linux/accounts.h"
#include "platform/linux/terminal.h"
#include "platform/platform.h"
#include "text/text.h"

namespace lister {
// Headers past 2 GiB and directories whose positions need 64 bits, on
// 32-bit systems as well (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "64-bit file offsets");

namespace {

failure error_of(int error_number) {
  const bool unsupported =
      error_number == EOPNOTSUPP || error_number == ENOSYS || error_number == ENOLCK;
  return {error_number == EEXIST   ? failure::exists
          : error_number == EACCES ? failure::denied
          : unsupported            ? failure::unsupported
                                   : failure::other,
          std::strerror(error_number)};
}

failure last_error() { return error_of(errno); }

status status_of(int rc) { return rc == 0 ? status() : status(last_error()); }

int fd_of(const handle& h) { return static_cast<int>(h.get()); }

std::string mode_text(std::uint32_t mode) {
  std::array<char, 16> text{};
  (void)std::snprintf(text.data(), text.size(), "mode 0%03o", mode);
  return text.data();
}

file_info info_of(const struct statx& sx) {
  file_info info;
  info.type = S_ISREG(sx.stx_mode)   ? file_type::regular
              : S_ISDIR(sx.stx_mode) ? file_type::directory
              : S_ISLNK(sx.stx_mode) ? file_type::symlink
                                     : file_type::other;
  info.size = sx.stx_size;
  info.mode = sx.stx_mode & 07777U;
  info.permissions = mode_text(info.mode);
  info.others_may_write = (info.mode & 022U) != 0 && (info.mode & 01000U) == 0;
  info.sticky = (info.mode & 01000U) != 0;
  info.owner = std::to_string(sx.stx_uid);
  info.uid = sx.stx_uid;
  info.gid = sx.stx_gid;
  info.links = sx.stx_nlink;
  info.modified = sx.stx_mtime.tv_sec;
  info.identity = std::to_string(sx.stx_dev_major) + ':' + std::to_string(sx.stx_dev_minor) + ':' +
                  std::to_string(sx.stx_ino);
  return info;
}

// A mount, as /proc/self/mountinfo tells it.
struct mount_facts {
  std::string point;       // where it is mounted, for messages
  std::string mounted_by;  // the user a FUSE mount is of, where not root
  bool fuse = false;
  bool allow_other = false;  // a FUSE mount that lets in others than its user
  bool exact = false;        // a local disk: attributes read without syncing are current
};
using mount_table = std::map<std::uint64_t, mount_facts>;

// The mount `id`, read once per mount; where /proc cannot tell, nothing.
const mount_facts& facts_of(mount_table& known, std::uint64_t id) {
  const auto found = known.find(id);
  if (found != known.end()) {
    return found->second;
  }
  mount_facts& out = known[id];
  const std::string mounts = read_whole("/proc/self/mountinfo").value_or("");
  // Fields split at blanks; a blank in a path stands as \040 there.
  for (const std::string_view line : split(mounts, '\n')) {
    const std::vector<std::string_view> f = split(line, ' ');
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || f[0] != std::to_string(id) || f.end() - dash < 4) {
      continue;
    }
    const std::string options = "," + std::string(dash[3]) + ",";
    const std::size_t user = options.find(",user_id=");
    out.point = f[4];
    out.fuse = dash[1].substr(0, 4) == "fuse";
    out.allow_other = options.find(",allow_other,") != std::string::npos;
    if (out.fuse && user != std::string::npos) {
      out.mounted_by = options.substr(user + 9, options.find(',', user + 1) - user - 9);
      out.mounted_by = out.mounted_by == "0" ? std::string() : out.mounted_by;
    }
    out.exact = std::string(" ext2 ext3 ext4 xfs btrfs tmpfs overlay vfat ")
                    .find(' ' + std::string(dash[1]) + ' ') != std::string::npos;
    break;
  }
  return out;
}

// The entry for an open descriptor. Its mount comes first, from what the
// kernel knows: another user's FUSE daemon is never asked anything, so a
// stopped one holds nothing up, and its word is no evidence.
result<entry> entry_of(int fd, const std::string& name, mount_table& known) {
  entry out;
  out.h = handle(fd);
  out.spelled = name;  // Linux names are exact
  constexpr unsigned wanted = STATX_BASIC_STATS | STATX_MNT_ID;
  constexpr int cached = AT_EMPTY_PATH | AT_STATX_DONT_SYNC;
  struct statx sx {};
  // An empty mask is answered even where the mount lets the run in no further.
  if (::statx(fd, "", cached, wanted, &sx) != 0 && ::statx(fd, "", cached, 0, &sx) != 0) {
    return last_error();
  }
  const bool has_mount = (sx.stx_mask & STATX_MNT_ID) != 0;
  const mount_facts none;
  const mount_facts& mount = has_mount ? facts_of(known, sx.stx_mnt_id) : none;
  if (!mount.mounted_by.empty() && mount.mounted_by != std::to_string(::geteuid())) {
    // What the kernel holds already, if anything, but never the daemon's owners.
    if ((sx.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
      out.info = info_of(sx);
    } else {
      out.info.type = file_type::other;
      out.info.identity = std::to_string(sx.stx_mnt_id) + ":" + name;
    }
    out.info.owner = out.info.mounted_by = mount.mounted_by;
    out.info.uid = static_cast<std::uint32_t>(std::strtoul(mount.mounted_by.c_str(), nullptr, 10));
    out.info.mount = mount.point;
    return out;
  }
  if (((sx.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS || !mount.exact) &&
      ::statx(fd, "", AT_EMPTY_PATH, wanted, &sx) != 0) {
    return last_error();
  }
  out.info = info_of(sx);
  if (mount.fuse && out.info.type == file_type::directory && out.info.others_may_write) {
    out.info.others_may_write = mount.allow_other;
  }
  // Root's own mount lets in nobody else: a run that becomes the owner is refused.
  if (mount.fuse && (mount.allow_other ? out.info.others_may_write : mount.mounted_by.empty())) {
    out.info.mount = mount.point;
  }
  return out;
}

std::uint32_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
}

// Whether a failed fchmod or fchown says only that the file system keeps no
// such bits: FAT through FUSE has neither call, vfat refuses what it cannot
// hold, and one that did not give the run its new file keeps no owners.
bool not_kept_here(int fd, int error_number, bool owner) {
  struct stat st {};
  return error_number == ENOSYS || error_number == EOPNOTSUPP ||
         (error_number == EPERM && (!owner || (::fstat(fd, &st) == 0 && st.st_uid != ::geteuid())));
}

// Closes the temporary before it is renamed or removed: NFS reports a
// failed write only at close, and an SMB share renames no open file.
status close_first(handle& temp) {
  return temp && ::close(static_cast<int>(temp.release())) != 0 ? status(last_error()) : status();
}

// The name that reaches the open file or directory `h` itself.
std::string proc_name(const handle& h) { return "/proc/self/fd/" + std::to_string(fd_of(h)); }

status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno != EINTR) {
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  return std::nullopt;
}

class linux_platform final : public platform {
 public:
  std::string program_dir(const std::string& argv0, std::string& how) override {
    // What the kernel ran, as the caller spelled it, not argv[0] ("exec -a");
    // links unresolved: a mailbox holds a link to one installed program.
    const auto* executed = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));  // NOLINT
    const std::string path = executed != nullptr ? executed : argv0;
    const std::string dir = path.substr(0, path.rfind('/') + 1);  // none: npos + 1, so ""
    how = executed == nullptr ? (dir.empty() ? "the current directory" : "argv[0]")
          : dir.empty()       ? "the path it was run by, in the current directory"
                              : "the path it was run by";
    return dir.empty() ? std::string("./") : dir;
  }

  std::optional<std::string> environment(const char* name) override {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  identity_info identity() override {
    static const bool protected_links =
        read_whole("/proc/sys/fs/protected_hardlinks") == std::string("1\n");  // read once
    identity_info id{
        std::to_string(::geteuid()), {"0"}, "current directory", true, {}, protected_links};
    const int count = std::max(::getgroups(0, nullptr), 0);
    std::vector<gid_t> groups(static_cast<std::size_t>(count) + 1, ::getegid());  // egid last
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(count, groups.data()), 0)) + 1);
    id.groups.assign(groups.begin(), groups.end());
    char path[PATH_MAX];
    if (::getcwd(std::begin(path), sizeof path) != nullptr) {  // else gone, or too deep to name
      id.current_dir = std::begin(path);
    }
    return id;
  }

  std::string user_name(const std::string& owner) override {
    uid_t uid = 0;
    const std::optional<account> known =
        parse_id(owner, uid) ? system_account(uid, false) : std::nullopt;
    return known ? known->name : std::string();
  }

  status become(const file_info& owner) override {
    // As cron starts a user's job: the account's own groups, root's for root alone.
    const std::optional<account> known = system_account(owner.uid, true);
    const std::string who = "uid " + std::to_string(owner.uid) + ", the mailbox's owner, ";
    if (!known) {
      return failure{failure::other, who + "has no account entry for a root run to act as"};
    }
    if (known->gid == 0 && owner.uid != 0) {
      return failure{failure::other, who + "has root's group as its own"};
    }
    std::vector<gid_t> groups = known->groups;
    if (owner.uid != 0) {
      groups.erase(std::remove(groups.begin(), groups.end(), gid_t{0}), groups.end());
    }
    // Groups first: without root, nothing else could be given up.
    if (::setgroups(groups.size(), groups.data()) != 0 ||
        ::setresgid(known->gid, known->gid, known->gid) != 0 ||
        ::setresuid(owner.uid, owner.uid, owner.uid) != 0) {
      return last_error();
    }
    return std::nullopt;
  }

  std::uint64_t random64() override {
    std::uint64_t value = 0;
    // Without the pool, time and process keep names apart, and O_EXCL does.
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
      value ^=
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(::getpid()) << 40U);
    }
    return value;
  }

  result<entry> open_dir(const std::string& path) override {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? result<entry>(last_error()) : entry_of(fd, path, mounts_);
  }

  result<entry> open_at(const handle& dir, const std::string& name) override {
    const int fd = ::openat(fd_of(dir), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return errno == ENOENT ? result<entry>(entry{}) : result<entry>(last_error());
    }
    return entry_of(fd, name, mounts_);
  }

  result<handle> open_to_read(const handle& dir, const entry& e) override {
    constexpr int reading = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Through the entry's own handle: the very file looked at.
    handle fd(::open(proc_name(e.h).c_str(), reading));
    if (!fd && errno == ENOENT) {
      // No /proc: by name, and only while it is the same file.
      fd = handle(::openat(fd_of(dir), e.spelled.c_str(), reading | O_NOFOLLOW));
      struct stat was {};
      struct stat is {};
      if (fd && (::fstat(fd_of(e.h), &was) != 0 || ::fstat(fd_of(fd), &is) != 0 ||
                 was.st_dev != is.st_dev || was.st_ino != is.st_ino)) {
        return failure{failure::other, "changed while it was looked at"};
      }
    }
    return fd ? result<handle>(std::move(fd)) : result<handle>(last_error());
  }

  result<std::string> read_link(const handle& link) override {
    std::string target(PATH_MAX, '\0');  // the kernel's own bound for a link's target
    const ssize_t n = ::readlinkat(fd_of(link), "", target.data(), target.size());
    if (n < 0) {
      return last_error();
    }
    target.resize(static_cast<std::size_t>(n));
    return target;
  }

  result<std::vector<std::string>> list(const handle& dir) override {
    // A descriptor of its own: reading a directory moves its position.
    handle fd(::openat(fd_of(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* stream = fd ? ::fdopendir(fd_of(fd)) : nullptr;
    if (stream == nullptr) {
      return last_error();
    }
    (void)fd.release();  // the stream owns it now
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

  result<file_bytes> read(const handle& file, std::uint64_t offset, std::size_t max) override {
    file_bytes out{std::unique_ptr<char[]>(new (std::nothrow) char[max]), 0};
    if (!out.data) {
      return error_of(ENOMEM);
    }
    for (ssize_t n = 1; n != 0 && out.size < max;) {
      n = ::pread(fd_of(file), out.data.get() + out.size, max - out.size,
                  static_cast<off_t>(offset + out.size));
      if (n < 0 && errno != EINTR) {
        return last_error();
      }
      out.size += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    }
    return out;
  }

  status may_write(const handle& dir) override {
    return status_of(::faccessat(fd_of(dir), ".", W_OK | X_OK, AT_EACCESS));
  }

  result<handle> make_temp(const handle& dir, const std::string& name) override {
    const int d = fd_of(dir);
    // Unnamed first, locked, then named: no sweep ever sees it unlocked.
    handle fd(::openat(d, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
      if (::flock(fd_of(fd), LOCK_EX | LOCK_NB) == 0 &&
          ::linkat(AT_FDCWD, proc_name(fd).c_str(), d, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return fd;
      }
      if (errno == EEXIST) {
        return last_error();
      }
      // No /proc to link through: made by name below.
    }
    // No unnamed files (FAT, SMB): made at its name, not staged (SMB renames
    // no open file, fusefat writes on to the old entry), then locked; a sweep
    // leaves one that young alone.
    fd =
        handle(::openat(d, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) {
      return last_error();
    }
    (void)::flock(fd_of(fd), LOCK_EX | LOCK_NB);
    return fd;
  }

  status write(const handle& temp, std::string_view bytes) override {
    return write_all(fd_of(temp), bytes);
  }

  status dress(const handle& temp, const file_info* like) override {
    const int fd = fd_of(temp);
    // Set-user-ID, set-group-ID and sticky are never carried to a new file.
    const std::uint32_t mode = like == nullptr ? new_file_mode() : like->mode & 0777U;
    if (like != nullptr) {
      // Only root may give a file away; anyone may keep a group they are in.
      int rc = ::fchown(fd, like->uid, like->gid);
      if (rc != 0 && errno == EPERM) {
        rc = ::fchown(fd, static_cast<uid_t>(-1), like->gid);
      }
      const int error_number = errno;
      // In the run's own group, no group may read or write what only the old one could.
      const std::uint32_t group_only = (mode >> 3U) & 7U & ~(mode & 7U);
      if (rc != 0 && !not_kept_here(fd, error_number, true) &&
          (error_number != EPERM || group_only != 0)) {
        const failure e = error_of(error_number);
        return error_number != EPERM
                   ? e
                   : failure{e.kind, "cannot keep its group " + std::to_string(like->gid) +
                                         ", which alone may use it: " + e.message};
      }
    }
    // Where the file system decides modes, it has: what fstat shows stays.
    return ::fchmod(fd, mode) != 0 && !not_kept_here(fd, errno, false) ? status(last_error())
                                                                       : status();
  }

  status commit(const handle& dir, handle temp, const std::string& temp_name,
                const std::string& name) override {
    LISTER_TRY(close_first(temp));
    return status_of(::renameat(fd_of(dir), temp_name.c_str(), fd_of(dir), name.c_str()));
  }

  status discard(const handle& dir, handle temp, const std::string& temp_name) override {
    (void)close_first(temp);
    return status_of(::unlinkat(fd_of(dir), temp_name.c_str(), 0));
  }

  status touch(const handle& file) override { return status_of(::futimens(fd_of(file), nullptr)); }

  result<handle> hold(const handle& dir, const entry& e) override {
    result<handle> fd = open_to_read(dir, e);
    if (fd.ok() && ::flock(fd_of(fd.value), LOCK_EX | LOCK_NB) != 0) {
      return last_error();
    }
    return fd;
  }

  // Marks are user extended attributes, through /proc: entries are O_PATH descriptors.
  std::string read_mark(const handle& file, const std::string& name) override {
    std::array<char, 256> value{};
    const ssize_t n =
        ::getxattr(proc_name(file).c_str(), ("user." + name).c_str(), value.data(), value.size());
    return n > 0 ? std::string(value.data(), static_cast<std::size_t>(n)) : std::string();
  }

  status write_mark(const handle& file, const std::string& name, const std::string& text) override {
    const std::string path = proc_name(file);
    const std::string key = "user." + name;
    return status_of(text.empty()
                         ? ::removexattr(path.c_str(), key.c_str())
                         : ::setxattr(path.c_str(), key.c_str(), text.data(), text.size(), 0));
  }

  void hold_signals(bool hold) override {
    if (hold && holds_++ == 0) {
      sigset_t ending;
      sigemptyset(&ending);
      for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&ending, s);
      }
      ::sigprocmask(SIG_BLOCK, &ending, &unheld_);
    } else if (!hold && holds_ > 0 && --holds_ == 0) {
      ::sigprocmask(SIG_SETMASK, &unheld_, nullptr);  // a waiting signal ends the run here
    }
  }

  void clear_screen() override { clear_terminal(); }

  status output(int stream, std::string_view text) override {
    return write_all(stream == 2 ? STDERR_FILENO : STDOUT_FILENO, text);
  }

 private:
  mount_table mounts_;
  int holds_ = 0;
  sigset_t unheld_{};  // the signal mask before the first hold
};

}  // namespace

std::unique_ptr<platform> make_native_platform() {
  // A short run's memory comes and goes in a few large pieces: keep it.
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  ::mallopt(M_TOP_PAD, 1 << 20);
  return std::make_unique<linux_platform>();
}

void native_close(std::intptr_t h) { ::close(static_cast<int>(h)); }

std::vector<std::string> native_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace lister
