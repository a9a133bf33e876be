// SPDX-License-Identifier: MIT
/* The floor for a quiet beacon run: the system calls lister makes in a
 * mailbox whose files are current (bench/run.sh sets one up), made by a
 * small static C program that does no other work. Run from the mailbox's
 * working directory, with the mailbox at "../box". */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

static char buffer[1 << 17];

/* lstat, open, fstat, pread the whole file, close. */
static ssize_t read_whole(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    return -1;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0) {
    exit(1);
  }
  ssize_t n = pread(fd, buffer, (size_t)st.st_size, 0);
  close(fd);
  return n;
}

/* Made anew, written, read back through the same descriptor. */
static void pass_through(const char* path, size_t size) {
  struct stat st;
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || fstat(fd, &st) != 0 || write(fd, buffer, size) != (ssize_t)size ||
      fstat(fd, &st) != 0 || pread(fd, buffer, size, 0) != (ssize_t)size) {
    exit(1);
  }
  close(fd);
}

int main(void) {
  struct stat st;
  int dir = open(".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (dir < 0 || flock(dir, LOCK_EX | LOCK_NB) != 0) {
    return 1;
  }
  stat("../box/", &st);
  lstat("../box/system", &st);
  stat("../box/system/", &st);
  read_whole("../box/system/kolmard.dms");
  stat(".", &st);
  read_whole("kollist.dat");
  read_whole("aantal.lst");
  lstat("mails.dat", &st);
  lstat("MAILS.DAT", &st);
  int list = open(".", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
  fstat(list, &st);
  while (syscall(SYS_getdents64, list, buffer, 32768) > 0) {
  }
  close(list);
  sigset_t ending;
  sigset_t old;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGQUIT);
  sigprocmask(SIG_BLOCK, &ending, &old);
  pass_through("mails.dat", 1330);
  pass_through("mail.dat", 1330);
  lstat("mails.dat", &st);
  unlink("mails.dat");
  lstat("mail.dat", &st);
  unlink("mail.dat");
  sigprocmask(SIG_SETMASK, &old, NULL);
  read_whole("../box/system/beacon.txt");
  lstat("../box/system/beacon.txt", &st);
  struct termios t;
  ioctl(1, TCGETS, &t);
  close(dir);
  return 0;
}
