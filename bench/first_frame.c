// SPDX-License-Identifier: GPL-3.0-or-later
/* Runs a command and measures, from the moment it is started, the wall time
 * until the first video chunk of an AVI file is wholly on disk, and the CPU
 * time of the whole command (user + system, children included).
 * usage: first_frame PATTERN COMMAND [ARG...]
 * PATTERN is a glob(3) pattern for the file (it may not exist yet).
 * Prints: first_frame_ms <ms> cpu_s <s> status <exit status>
 * (first_frame_ms -1 when no frame came before the command ended). */
#define _GNU_SOURCE
#include <glob.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* Whether the file holds a whole, non-empty "##dc"/"##db" chunk inside its
 * movi list. */
static int has_frame(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  static unsigned char buf[8 << 20];
  const size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  const unsigned char* movi = memmem(buf, n, "movi", 4);
  if (!movi) return 0;
  size_t pos = (size_t)(movi - buf) + 4;
  while (pos + 8 <= n) {
    const uint32_t size = le32(buf + pos + 4);
    const int video = buf[pos + 2] == 'd' && (buf[pos + 3] == 'c' || buf[pos + 3] == 'b');
    if (video && size > 0) return pos + 8 + size <= n;
    pos += 8 + size + (size & 1);
  }
  return 0;
}

static int found(const char* pattern) {
  glob_t g;
  int yes = 0;
  if (glob(pattern, 0, NULL, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc && !yes; ++i) yes = has_frame(g.gl_pathv[i]);
  }
  globfree(&g);
  return yes;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: first_frame PATTERN COMMAND [ARG...]\n");
    return 2;
  }
  const double start = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double first = -1;
  int status = 0;
  for (;;) {
    if (first < 0 && found(argv[1])) first = now_ms() - start;
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) break;
    usleep(1000);
  }
  struct rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  printf("first_frame_ms %.1f cpu_s %.3f status %d\n", first, cpu, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}
