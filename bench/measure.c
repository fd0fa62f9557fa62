// SPDX-License-Identifier: BSD-3-Clause
/* measure ROUNDS BYTES COMMAND [ARGS...]: runs the command ROUNDS times after
 * one warm-up, standard output to /dev/null, and prints the median and the
 * shortest wall time, MB/s of BYTES input text at the median, and the largest
 * peak resident memory of the runs (from wait4). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: measure ROUNDS BYTES COMMAND [ARGS...]\n");
    return 1;
  }
  int rounds = atoi(argv[1]);
  double bytes = atof(argv[2]);
  double *wall = calloc(rounds + 1, sizeof(double));
  long peak_kb = 0;
  for (int r = 0; r <= rounds; ++r) {
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execvp(argv[3], argv + 3);
      _exit(127);
    }
    int status;
    struct rusage use;
    wait4(pid, &status, 0, &use);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "measure: %s failed (status %d)\n", argv[3], status);
      return 2;
    }
    if (r == 0) continue; /* warm-up */
    wall[r - 1] = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
    if (use.ru_maxrss > peak_kb) peak_kb = use.ru_maxrss;
  }
  qsort(wall, rounds, sizeof(double), compare);
  double median = rounds % 2 ? wall[rounds / 2] : (wall[rounds / 2 - 1] + wall[rounds / 2]) / 2;
  printf("%9.4f s  (min %.4f)  %7.1f MB/s  %6.1f MiB peak\n", median, wall[0], bytes / median / 1e6, peak_kb / 1024.0);
  return 0;
}
