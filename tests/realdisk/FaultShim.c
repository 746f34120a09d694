/* A preloaded shared object that makes the write calls on one file fail,
 * so that tests can hold the library's POSIX file layer to a real disk that
 * runs full or breaks.
 *
 * It stands in for write, pwrite, pwritev, writev (and their 64-bit names)
 * and close. Only calls on descriptors of the file named by
 * SANDREL_SHIM_FILE count; every other call passes through unchanged.
 *
 * SANDREL_SHIM_CALL   the write call (1 for the first) at which faults start
 * SANDREL_SHIM_MODE   short   the call writes half its bytes and says so
 *                     eintr   the call is interrupted before writing
 *                     enospc  the call writes half its bytes; the call after
 *                             it fails with ENOSPC, writing nothing
 *                     eio     as enospc, with EIO
 *                     close   closing the file reports EIO (it is closed)
 * SANDREL_SHIM_PERSIST 1: the fault stays: every later call is short, is
 *                     interrupted once before it goes through, or fails
 * SANDREL_SHIM_COUNT  a file that receives, at exit, the number of write
 *                     calls made on the file
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum mode { kNone, kShort, kEintr, kEnospc, kEio, kClose };

static enum mode fault_mode = kNone;
static long fault_call = 0;
static int persistent = 0;
static const char *target_name = NULL;
static long calls = 0;
static int failing = 0;     /* the failure after a partial write is due */
static int interrupted = 0; /* the current call was interrupted once */

static ssize_t (*real_write)(int, const void *, size_t);
static ssize_t (*real_pwrite)(int, const void *, size_t, off_t);
static ssize_t (*real_pwritev)(int, const struct iovec *, int, off_t);
static ssize_t (*real_writev)(int, const struct iovec *, int);
static int (*real_close)(int);

__attribute__((constructor)) static void shim_start(void) {
  /* dlsym's object pointers stored into function pointers, as POSIX has it. */
  *(void **)&real_write = dlsym(RTLD_NEXT, "write");
  *(void **)&real_pwrite = dlsym(RTLD_NEXT, "pwrite");
  *(void **)&real_pwritev = dlsym(RTLD_NEXT, "pwritev");
  *(void **)&real_writev = dlsym(RTLD_NEXT, "writev");
  *(void **)&real_close = dlsym(RTLD_NEXT, "close");
  target_name = getenv("SANDREL_SHIM_FILE");
  const char *call = getenv("SANDREL_SHIM_CALL");
  fault_call = call != NULL ? atol(call) : 0;
  const char *mode = getenv("SANDREL_SHIM_MODE");
  if (mode != NULL) {
    fault_mode = strcmp(mode, "short") == 0    ? kShort
                 : strcmp(mode, "eintr") == 0  ? kEintr
                 : strcmp(mode, "enospc") == 0 ? kEnospc
                 : strcmp(mode, "eio") == 0    ? kEio
                 : strcmp(mode, "close") == 0  ? kClose
                                               : kNone;
  }
  const char *persist = getenv("SANDREL_SHIM_PERSIST");
  persistent = persist != NULL && strcmp(persist, "1") == 0;
}

__attribute__((destructor)) static void shim_end(void) {
  const char *count = getenv("SANDREL_SHIM_COUNT");
  if (count == NULL) {
    return;
  }
  FILE *out = fopen(count, "w");
  if (out != NULL) {
    fprintf(out, "%ld\n", calls);
    fclose(out);
  }
}

/* Whether fd is a descriptor of the file the faults are for. */
static int is_target(int fd) {
  if (target_name == NULL || fd < 0) {
    return 0;
  }
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) {
    return 0;
  }
  path[length] = '\0';
  return strcmp(path, target_name) == 0;
}

/* What happens to the next write call on the file: 0 it goes through,
 * 1 it is cut to half its bytes, -1 it fails with errno set. */
static int decide(void) {
  ++calls;
  if (fault_mode == kNone || fault_mode == kClose || calls < fault_call) {
    return 0;
  }
  const int first = calls == fault_call;
  switch (fault_mode) {
  case kShort:
    return first || persistent ? 1 : 0;
  case kEintr:
    if (first || persistent) {
      errno = EINTR;
      return -1;
    }
    return 0;
  case kEnospc:
  case kEio:
    if (first) {
      failing = 1;
      return 1;
    }
    if (failing) {
      failing = persistent;
      errno = fault_mode == kEnospc ? ENOSPC : EIO;
      return -1;
    }
    return 0;
  default:
    return 0;
  }
}

/* A persistent EINTR interrupts each call once, then lets it go through,
 * as a signal storm would; anything else retried would never finish. */
static int decide_once(void) {
  if (fault_mode == kEintr && persistent && interrupted) {
    interrupted = 0;
    ++calls;
    return 0;
  }
  const int decision = decide();
  interrupted = decision < 0 && fault_mode == kEintr;
  return decision;
}

static size_t half(size_t count) {
  return count > 1 ? count / 2 : count;
}

ssize_t write(int fd, const void *data, size_t count) {
  if (!is_target(fd)) {
    return real_write(fd, data, count);
  }
  const int decision = decide_once();
  if (decision < 0) {
    return -1;
  }
  return real_write(fd, data, decision > 0 ? half(count) : count);
}

ssize_t pwrite(int fd, const void *data, size_t count, off_t offset) {
  if (!is_target(fd)) {
    return real_pwrite(fd, data, count, offset);
  }
  const int decision = decide_once();
  if (decision < 0) {
    return -1;
  }
  return real_pwrite(fd, data, decision > 0 ? half(count) : count, offset);
}

/* The vector cut to half its bytes, for a short vectored write. */
static int cut_vector(const struct iovec *vector, int count,
                      struct iovec *out) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    total += vector[i].iov_len;
  }
  size_t left = half(total);
  int used = 0;
  for (int i = 0; i < count && left > 0 && used < 64; ++i) {
    out[used] = vector[i];
    if (out[used].iov_len > left) {
      out[used].iov_len = left;
    }
    left -= out[used].iov_len;
    ++used;
  }
  return used;
}

/* What a vectored write on the target passes on: NULL when it is to fail;
   else the vector itself or, for a short write, its first half copied into
   cut (with *count set to its length). */
static const struct iovec *vector_to_pass(const struct iovec *vector,
                                          int *count, struct iovec *cut) {
  const int decision = decide_once();
  if (decision < 0) {
    return NULL;
  }
  if (decision > 0 && *count <= 64) {
    *count = cut_vector(vector, *count, cut);
    return cut;
  }
  return vector;
}

ssize_t pwritev(int fd, const struct iovec *vector, int count, off_t offset) {
  if (!is_target(fd)) {
    return real_pwritev(fd, vector, count, offset);
  }
  struct iovec cut[64];
  const struct iovec *pass = vector_to_pass(vector, &count, cut);
  return pass == NULL ? -1 : real_pwritev(fd, pass, count, offset);
}

ssize_t writev(int fd, const struct iovec *vector, int count) {
  if (!is_target(fd)) {
    return real_writev(fd, vector, count);
  }
  struct iovec cut[64];
  const struct iovec *pass = vector_to_pass(vector, &count, cut);
  return pass == NULL ? -1 : real_writev(fd, pass, count);
}

ssize_t pwrite64(int fd, const void *data, size_t count, off_t offset)
    __attribute__((alias("pwrite")));
ssize_t pwritev64(int fd, const struct iovec *vector, int count, off_t offset)
    __attribute__((alias("pwritev")));

int close(int fd) {
  if (fault_mode != kClose || !is_target(fd)) {
    return real_close(fd);
  }
  real_close(fd);
  errno = EIO;
  return -1;
}
