// SPDX-License-Identifier: MIT
/* Runs commands side by side without a shell: in each round, every command
 * is spawned `runs` times in a row (the order of the commands turning from
 * round to round), and the wall time of the loop is taken. Prints, per
 * command, the median over the rounds of its loop's time against the first
 * command's, and the median minor page faults of one run (from wait4, so
 * they are the child's own, counted from the spawn).
 *
 * Usage: spawn ROUNDS RUNS CMD [ARG...] [';;' CMD [ARG...]]... */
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

/* One run; its minor faults, or -1 when it failed. */
static long run_once(char** argv) {
  pid_t pid = 0;
  if (argv[0] == NULL) {
    return -1;
  }
  if (posix_spawn(&pid, argv[0], &quiet, NULL, argv, environ) != 0) {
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
  if (argc < 4) {
    fprintf(stderr, "usage: spawn ROUNDS RUNS CMD [ARG...] [';;' CMD [ARG...]]...\n");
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
