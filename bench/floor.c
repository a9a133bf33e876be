// SPDX-License-Identifier: MIT
/* The floor for a quiet beacon run: the system calls lister makes in a
 * mailbox whose files are current (bench/run.sh sets one up), made by a
 * small static C program that does no other work. Run from the mailbox's
 * working directory, with the mailbox at "..". */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static char buffer[1 << 17];
static char old[1 << 17];

enum { entry_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC };

/* An entry opened as itself, and what it is. */
static int open_entry(int dir, const char* name) {
  struct stat st;
  int fd = openat(dir, name, entry_flags);
  if (fd < 0 || fstat(fd, &st) != 0) {
    _exit(1);
  }
  return fd;
}

/* Read to rewrite, read again to compare, and dated now. */
static void current(int dir, const char* name, int read_first) {
  struct stat st;
  int fd = open_entry(dir, name);
  fstat(fd, &st);
  if (read_first) {
    (void)!pread(fd, buffer, (size_t)st.st_size, 0);
  }
  (void)!pread(fd, old, (size_t)st.st_size, 0);
  futimens(fd, NULL);
  close(fd);
}

int main(void) {
  struct stat st;
  int home = open("../", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || fstat(home, &st) != 0) {
    return 1;
  }
  (void)geteuid();
  int work = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (work < 0 || fstat(work, &st) != 0 || flock(work, LOCK_EX | LOCK_NB) != 0) {
    return 1;
  }
  int system = open_entry(home, "system");
  int header = open_entry(system, "kolmard.dms");
  fstat(header, &st);
  (void)!pread(header, buffer, (size_t)st.st_size, 0);
  current(work, "kollist.dat", 0);
  current(work, "aantal.lst", 0);
  current(system, "beacon.txt", 1);
  close(header);
  close(system);
  close(work);
  close(home);
  struct termios t;
  ioctl(1, TCGETS, &t);
  return 0;
}
