// Loaded by tests (LD_PRELOAD) in place of the C library's fsync and fdatasync: each waits
// QN_SLOW_SYNC_US microseconds (100 ms when unset) before it syncs, as on a slow disk, so that
// a signal lands during a sync as often as it would there.

#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void wait_as_a_slow_disk(void) {
  const int saved = errno;
  const char* setting = getenv("QN_SLOW_SYNC_US");
  const long us = setting != NULL ? atol(setting) : 100000;
  struct timespec left = {us / 1000000, (us % 1000000) * 1000};
  // A signal cuts the sleep short; the disk would have gone on syncing.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  errno = saved;
}

int fsync(int fd) {
  wait_as_a_slow_disk();
  return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
  wait_as_a_slow_disk();
  return (int)syscall(SYS_fdatasync, fd);
}
