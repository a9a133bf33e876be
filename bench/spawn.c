// SPDX-License-Identifier: MIT
/* Runs commands side by side without a shell: in each round, every command
 * is spawned `runs` times in a row (the order of the commands turning from
 * round to round), and the wall time of the loop is taken. Prints, per
 * command, the median over the rounds of its loop's time against the first
 * command's, and the median minor page faults of one run (from wait4, so
 * they are the child's own, counted from the spawn).
 *
 * With -w, each command runs in its program's directory, a mailbox, and
 * before each run a letter in the text of the header's last record there
 * changes, so that every run writes its list. With -a besides, the host
 * also adds a message file to the mailbox and to its system directory,
 * and writes its beacon text (system/beacon.orig) over system/beacon.txt
 * in place, as it stood before any run, so that a beacon run writes it.
 *
 * Usage: spawn [-w [-a]] ROUNDS RUNS CMD [ARG...] [';;' CMD [ARG...]]... */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { max_commands = 16, max_rounds = 1000 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static posix_spawn_file_actions_t quiet; /* standard output to /dev/null */
static int writing = 0;                  /* -w */
static int adding = 0;                   /* -a */

/* The directory of `program`, with its separator; "./" where it has none. */
static void dir_of(const char* program, char* dir, size_t size) {
  const char* slash = strrchr(program, '/');
  snprintf(dir, size, "%.*s", slash ? (int)(slash - program + 1) : 2, slash ? program : "./");
}

/* Turns a letter of the last record's text in DIR/system/kolmard.dms. */
static int change_header(const char* dir) {
  char path[4096];
  snprintf(path, sizeof path, "%ssystem/kolmard.dms", dir);
  const int fd = open(path, O_RDWR);
  const off_t at = fd < 0 ? -1 : lseek(fd, 0, SEEK_END) - 128 + 40;
  char c = 0;
  const int ok = at >= 0 && pread(fd, &c, 1, at) == 1 && (c = c == 'a' ? 'b' : 'a') &&
                 pwrite(fd, &c, 1, at) == 1;
  if (fd >= 0) {
    close(fd);
  }
  return ok ? 0 : -1;
}

/* What the host does between runs: a message file in DIR and in
 * DIR/system, and the beacon text as it wrote it. */
static int host_writes(const char* dir) {
  static long made = 0;
  char path[4096];
  char text[65536];
  int ok = 1;
  ++made;
  for (int i = 0; i < 2; ++i) {
    snprintf(path, sizeof path, "%s%sH%07ld.MSG", dir, i ? "system/" : "", made);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ok = ok && fd >= 0 && close(fd) == 0;
  }
  snprintf(path, sizeof path, "%ssystem/beacon.orig", dir);
  const int from = open(path, O_RDONLY);
  const ssize_t n = from < 0 ? -1 : read(from, text, sizeof text);
  snprintf(path, sizeof path, "%ssystem/beacon.txt", dir);
  const int to = open(path, O_WRONLY | O_TRUNC);
  ok = ok && n >= 0 && to >= 0 && write(to, text, (size_t)n) == n;
  if (from >= 0) {
    close(from);
  }
  if (to >= 0) {
    close(to);
  }
  return ok ? 0 : -1;
}

/* One run; its minor faults, or -1 when it failed. */
static long run_once(char** argv) {
  pid_t pid = 0;
  if (argv[0] == NULL) {
    return -1;
  }
  posix_spawn_file_actions_t* actions = &quiet;
  posix_spawn_file_actions_t in_dir;
  char dir[4096];
  if (writing) {
    dir_of(argv[0], dir, sizeof dir);
    if (change_header(dir) != 0 || (adding && host_writes(dir) != 0)) {
      return -1;
    }
    posix_spawn_file_actions_init(&in_dir);
    posix_spawn_file_actions_addopen(&in_dir, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&in_dir, dir);
    actions = &in_dir;
  }
  char program[8192];
  /* Relative to where spawn runs, whatever directory the child starts in;
   * its links kept, for lister finds its mailbox by the path it ran by. */
  char here[4096];
  if (writing && argv[0][0] != '/') {
    if (getcwd(here, sizeof here) == NULL) {
      return -1;
    }
    snprintf(program, sizeof program, "%s/%s", here, argv[0]);
  }
  const int spawned = posix_spawn(&pid, writing && argv[0][0] != '/' ? program : argv[0], actions,
                                  NULL, argv, environ);
  if (writing) {
    posix_spawn_file_actions_destroy(&in_dir);
  }
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  struct rusage use;
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return use.ru_minflt;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "-w") == 0) {
    writing = 1;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (writing && argc > 1 && strcmp(argv[1], "-a") == 0) {
    adding = 1;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 4) {
    fprintf(stderr, "usage: spawn [-w [-a]] ROUNDS RUNS CMD [ARG...] [';;' CMD [ARG...]]...\n");
    return 2;
  }
  const int rounds = (int)strtol(argv[1], NULL, 10);
  const int runs = (int)strtol(argv[2], NULL, 10);
  char** commands[max_commands];
  int count = 0;
  commands[count++] = &argv[3];
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], ";;") == 0) {
      argv[i] = NULL;
      if (count == max_commands || i + 1 == argc) {
        return 2;
      }
      commands[count++] = &argv[i + 1];
    }
  }
  if (rounds < 1 || rounds > max_rounds || runs < 1) {
    return 2;
  }
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  static double loop[max_commands][max_rounds];
  static double ratio[max_commands][max_rounds];
  static double faults[max_commands][max_rounds];
  for (int c = 0; c < count; ++c) { /* warm up, and fail early */
    if (run_once(commands[c]) < 0) {
      fprintf(stderr, "spawn: %s failed\n", commands[c][0]);
      return 1;
    }
  }
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < count; ++k) {
      const int c = r % 2 ? count - 1 - k : k;
      long least = -1;
      const double start = now();
      for (int i = 0; i < runs; ++i) {
        const long f = run_once(commands[c]);
        if (f < 0) {
          fprintf(stderr, "spawn: %s failed\n", commands[c][0]);
          return 1;
        }
        least = least < 0 || f < least ? f : least;
      }
      loop[c][r] = now() - start;
      faults[c][r] = (double)least;
    }
    for (int c = 0; c < count; ++c) {
      ratio[c][r] = loop[c][r] / loop[0][r];
    }
  }
  for (int c = 0; c < count; ++c) {
    char shown[80];
    snprintf(shown, sizeof shown, "%s%s%s", commands[c][0], commands[c][1] ? " " : "",
             commands[c][1] ? commands[c][1] : "");
    printf("%-40s ratio %.3f  faults %.0f\n", shown, median(ratio[c], rounds),
           median(faults[c], rounds));
  }
  return 0;
}
