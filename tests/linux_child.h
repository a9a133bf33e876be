// SPDX-License-Identifier: MIT
// Steps that change what a whole process sees, each taken in a child
// process of its own: /proc hidden from it, or its renames, removals and
// closes answered as a share with Windows' sharing rules answers them.
// The child is killed and reaped whatever the test does, and one that
// hangs is killed at a deadline.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lister_test {

// How a child ended: its exit status, or that it was still running at the deadline.
struct child_end {
  bool hung = false;
  int exit_status = -1;  // -1: ended by a signal
  std::string said;      // what it wrote to its pipe (a reason to skip)
};

// Exit status of a child that could not set itself up, saying why on its pipe.
constexpr int child_cannot = 77;

// Runs `step` in a child process, which gets a pipe to say why it
// cannot (`child_cannot`); the child is gone when this returns.
inline child_end in_child(const std::function<int(int said)>& step, int deadline_seconds = 60) {
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::_exit(step(pipe_fds[1]));
  }
  ::close(pipe_fds[1]);
  struct guard {
    pid_t pid;
    int fd;
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;
    guard(guard&&) = delete;
    guard& operator=(guard&&) = delete;
    ~guard() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ::close(fd);
    }
  } child{pid, pipe_fds[0]};
  child_end end;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
  int wait_status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) {
      child.pid = -1;
      break;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      end.hung = done == 0;
      return end;  // the guard kills it
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  end.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  char buffer[512];
  for (ssize_t n = 0; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    end.said.append(buffer, static_cast<std::size_t>(n));
  }
  return end;
}

// Says `why` on the pipe `said`; the parent reads it once the child is gone.
inline void say(int said, const std::string& why) {
  const ssize_t n = ::write(said, why.data(), why.size());
  (void)n;  // a reason cut short still skips
}

// Runs `step` in a child after `setup` there, failing the test where it
// hung or failed; why it could not set up, or "".
inline std::string in_own_child(const std::function<std::string()>& setup,
                                const std::function<void()>& step, const std::string& what) {
  const child_end end = in_child([&](int said) {
    const std::string why = setup();
    if (!why.empty()) {
      say(said, why);
      return child_cannot;
    }
    step();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_FALSE(end.hung) << what << ": still running after a minute";
  if (end.exit_status == child_cannot) {
    return end.said.empty() ? "it could not set up" : end.said;
  }
  EXPECT_EQ(end.exit_status, 0) << what << ": see the failures above";
  return {};
}

inline bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  const bool done =
      fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    ::close(fd);
  }
  return done;
}

// Hides /proc from this process for good, under an empty tmpfs in a mount
// namespace of its own; an ordinary user first makes a user namespace in
// which it is itself. Why it cannot, or "".
inline std::string hide_proc() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("no user namespace to hide /proc in: ") + std::strerror(errno);
    }
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return std::string("no user of its own in a user namespace: ") + std::strerror(errno);
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace to hide /proc in: ") + std::strerror(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") != 0) {
    return std::string("cannot mount over /proc: ") + std::strerror(errno);
  }
  struct stat st {};
  return ::stat("/proc/self", &st) == 0 ? "/proc is still there" : "";
}

// What a share answers for the calls of the thread that starts it.
struct share_rules {
  int refuse_open = 0;  // a rename or removal of a file still open fails with this (0: never)
  int first_close = 0;  // the first close of a watched file fails with this (0: it closes)
};

// This thread's renames, removals and closes, each first answered by a
// thread of the share's own (seccomp's user notification), which notes
// them in order: "rename OLD NEW: refused", "remove NAME: done", "close
// LABEL". A file counts as open while any descriptor of this process
// reaches it, as Windows keeps a file with an open handle in place.

// The calls by name alone, where the architecture has them (arm64 has
// only the *at ones); -1 matches no call.
#ifdef SYS_rename
constexpr long rename_call = SYS_rename;
#else
constexpr long rename_call = -1;
#endif
#ifdef SYS_unlink
constexpr long unlink_call = SYS_unlink;
#else
constexpr long unlink_call = -1;
#endif
class share {
 public:
  share() = default;
  share(const share&) = delete;
  share& operator=(const share&) = delete;
  share(share&&) = delete;
  share& operator=(share&&) = delete;
  ~share() {
    if (answering_.joinable()) {
      answering_.detach();  // it ends with the child
    }
  }

  // In a child process only: from here on, for good. Why it cannot, or "".
  std::string start(share_rules rules) {
    rules_ = rules;
    std::promise<int> listener;
    std::future<int> listening = listener.get_future();
    // Started first, so that its own calls go straight to the kernel.
    answering_ = std::thread([this, fd = std::move(listening)]() mutable { answer(fd.get()); });
    const long calls[] = {rename_call, SYS_renameat, SYS_renameat2,
                          unlink_call, SYS_unlinkat, SYS_close};
    std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    const std::size_t n = std::size(calls);
    for (std::size_t i = 0; i < n; ++i) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(calls[i]),
                                static_cast<__u8>(n - i), 0));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    int fd = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
      fd = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                      SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    }
    std::string why =
        fd < 0 ? std::string("no seccomp user notification: ") + std::strerror(errno) : "";
    listener.set_value(fd);
    return why;
  }

  // Closes of `fd`'s file are noted as "close `label`".
  void watch(int fd, const std::string& label) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      watched_.push_back({st.st_dev, st.st_ino, label});
    }
  }

  std::vector<std::string> noted() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return noted_;
  }

 private:
  struct watched_file {
    dev_t dev;
    ino_t ino;
    std::string label;
  };

  static bool open_here(const struct stat& file) {
    for (int fd = 0; fd < 1024; ++fd) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
        return true;
      }
    }
    return false;
  }

  // Whether the file at `path` (from `dir`) is open here, and its name.
  static bool open_at_name(int dir, const char* path) {
    struct stat st {};
    return ::fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && open_here(st);
  }

  // The answer to one call: 0, to let the kernel do it, or the error it fails with.
  int judge(const seccomp_data& call) {
    // The calling thread waits meanwhile: its pointers and descriptors are this process's.
    const auto text = [](std::uint64_t at) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
      return reinterpret_cast<const char*>(at);
    };
    const auto dir = [](std::uint64_t fd) { return static_cast<int>(fd); };
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto nr = static_cast<long>(call.nr);
    if (nr == SYS_close) {
      struct stat st {};
      if (::fstat(dir(call.args[0]), &st) != 0) {
        return 0;
      }
      for (const watched_file& w : watched_) {
        if (w.dev == st.st_dev && w.ino == st.st_ino) {
          noted_.push_back("close " + w.label);
          return closes_++ == 0 ? rules_.first_close : 0;
        }
      }
      return 0;
    }
    bool held = false;
    std::string what;
    if (nr == SYS_renameat || nr == SYS_renameat2) {
      held = open_at_name(dir(call.args[0]), text(call.args[1])) ||
             open_at_name(dir(call.args[2]), text(call.args[3]));
      what = std::string("rename ") + text(call.args[1]) + " " + text(call.args[3]);
    } else if (nr == rename_call) {
      held =
          open_at_name(AT_FDCWD, text(call.args[0])) || open_at_name(AT_FDCWD, text(call.args[1]));
      what = std::string("rename ") + text(call.args[0]) + " " + text(call.args[1]);
    } else {
      const bool at = nr == SYS_unlinkat;
      held = open_at_name(at ? dir(call.args[0]) : AT_FDCWD, text(call.args[at ? 1 : 0]));
      what = std::string("remove ") + text(call.args[at ? 1 : 0]);
    }
    const int error = held ? rules_.refuse_open : 0;
    noted_.push_back(what + (error != 0 ? ": refused" : ": done"));
    return error;
  }

  void answer(int listener) {
    if (listener < 0) {
      return;
    }
    for (;;) {
      seccomp_notif call{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      seccomp_notif_resp reply{};
      reply.id = call.id;
      const int error = judge(call.data);
      if (error != 0) {
        reply.error = -error;
      } else {
        reply.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      }
      (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &reply);
    }
  }

  share_rules rules_;
  std::thread answering_;
  std::mutex mutex_;
  std::vector<watched_file> watched_;
  std::vector<std::string> noted_;
  int closes_ = 0;
};

}  // namespace lister_test
