// SPDX-License-Identifier: MIT
/* The floor for a quiet beacon run: the system calls lister makes in a
 * mailbox whose files are current (bench/run.sh sets one up), made by a
 * small static C program that does no other work. Run from the mailbox's
 * working directory, with the mailbox at "..". The calls follow
 * `strace ../lister /B`: the mailbox and the working directory opened from
 * handles, every directory above the working directory looked at up to the
 * root, system/, the header's window, and each output opened
 * as itself (its other spelling looked for), reopened to be read, read
 * (the beacon twice: its text, then its marker line) and dated; the
 * handles closed; whether stdout is a terminal. Left out: what glibc's
 * start of a static PIE adds (brk, getrandom, mprotect). */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static char buffer[1 << 17];

enum { path_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_PATH };
enum { read_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC };
enum { most_handles = 64 };

static int handles[most_handles];
static int handle_count;

static int kept(int fd) {
  if (fd < 0 || handle_count == most_handles) {
    _exit(1);
  }
  handles[handle_count++] = fd;
  return fd;
}

/* An entry looked at through a handle of its own. */
static int look_at(int dir, const char* name, struct stat* st) {
  const int fd = kept(openat(dir, name, path_flags));
  if (fstatat(fd, "", st, AT_EMPTY_PATH) != 0) {
    _exit(1);
  }
  return fd;
}

/* The entry's handle reopened for reading, as a link in /proc. */
static int reopened(int fd) {
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return kept(open(path, read_flags));
}

/* The name's other spelling, looked for once: a case-blind disk answers
 * it, and then the directory tells the spelling to keep. */
static void other_spelling(int dir, const char* upper) {
  const int fd = openat(dir, upper, path_flags);
  if (fd >= 0) {
    _exit(1);
  }
}

/* An output read (`reads` times) and dated now. */
static void current(int dir, const char* name, const char* upper, int reads) {
  struct stat st;
  const int entry = look_at(dir, name, &st);
  other_spelling(dir, upper);
  const int fd = reopened(entry);
  for (int i = 0; i < reads; ++i) {
    (void)!pread(fd, buffer, (size_t)st.st_size, 0);
  }
  futimens(fd, NULL);
}

int main(void) {
  struct stat st;
  (void)geteuid();
  static char cwd[PATH_MAX];
  (void)!getcwd(cwd, sizeof cwd);
  const int work = kept(open(".", O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  fstatat(work, "", &st, AT_EMPTY_PATH);
  struct stat here = st;
  const int home = look_at(work, "..", &st);
  st = here;
  /* Every directory above the working directory, up to the root. */
  for (int dir = work;;) {
    struct stat above;
    const int up = look_at(dir, "..", &above);
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) {
      break;
    }
    st = above;
    dir = up;
  }
  const int system = look_at(home, "system", &st);
  other_spelling(home, "SYSTEM");
  const int entry = look_at(system, "kolmard.dms", &st);
  other_spelling(system, "KOLMARD.DMS");
  const int header = reopened(entry);
  /* The window, 128 records at a time from the newest, into one piece of memory. */
  for (off_t end = st.st_size; end > 0;) {
    const off_t first = (end - 1) / 16384 * 16384;
    (void)!pread(header, buffer, (size_t)(end - first), first);
    end = first;
  }
  current(work, "kollist.dat", "KOLLIST.DAT", 1);
  current(work, "aantal.lst", "AANTAL.LST", 1);
  current(system, "beacon.txt", "BEACON.TXT", 2);
  for (int i = 0; i < handle_count; ++i) {
    close(handles[i]);
  }
  struct termios t;
  ioctl(1, TCGETS, &t);
  return 0;
}
