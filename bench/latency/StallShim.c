/* A disk that stops taking writes now and then, for the latency benchmark:
 * preloaded into the benchmark's child, it makes every pwritev, pwrite and
 * write on a file descriptor above 2 wait while the clock is inside a stall
 * window, until the window ends. The windows: SANDREL_STALL_MS long, one
 * every SANDREL_STALL_EVERY_MS, counted from the first call; without the
 * variables the calls pass straight on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static uint64_t Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

static void WaitOutStall(int descriptor) {
  static uint64_t start, stall, every;
  static int known;
  if (descriptor <= 2) {
    return;
  }
  if (!known) {
    const char *ms = getenv("SANDREL_STALL_MS");
    const char *period = getenv("SANDREL_STALL_EVERY_MS");
    stall = ms ? strtoull(ms, NULL, 10) * 1000000u : 0;
    every = period ? strtoull(period, NULL, 10) * 1000000u : 0;
    start = Now();
    known = 1;
  }
  if (stall == 0 || every == 0) {
    return;
  }
  /* The window opens at the end of each period: the first stall comes one
   * period after the first write. */
  const uint64_t into = (Now() - start) % every;
  if (into >= every - stall) {
    const uint64_t left = every - into;
    struct timespec wait = {(time_t)(left / 1000000000u),
                            (long)(left % 1000000000u)};
    nanosleep(&wait, NULL);
  }
}

ssize_t pwritev(int fd, const struct iovec *iov, int iovcnt, off_t offset) {
  static ssize_t (*real)(int, const struct iovec *, int, off_t);
  if (!real) {
    real = (ssize_t(*)(int, const struct iovec *, int, off_t))dlsym(RTLD_NEXT,
                                                                    "pwritev");
  }
  WaitOutStall(fd);
  return real(fd, iov, iovcnt, offset);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void *, size_t, off_t);
  if (!real) {
    real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT,
                                                               "pwrite");
  }
  WaitOutStall(fd);
  return real(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset) {
  return pwrite(fd, buf, count, offset);
}

ssize_t write(int fd, const void *buf, size_t count) {
  static ssize_t (*real)(int, const void *, size_t);
  if (!real) {
    real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  }
  WaitOutStall(fd);
  return real(fd, buf, count);
}

ssize_t pwritev64(int fd, const struct iovec *iov, int iovcnt, off_t offset) {
  return pwritev(fd, iov, iovcnt, offset);
}
