/* Moves the wall clock of the process it is preloaded into by the number of
 * seconds in the file $VX_CLOCK_SHIFT_FILE (none, or 0: not moved), read
 * again at most every 20 ms. The monotonic clocks stay as they are, as they
 * do when an operator or a time service sets the clock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static clock_gettime_fn real_clock_gettime(void) {
  static _Atomic(clock_gettime_fn) fn;
  clock_gettime_fn f = atomic_load(&fn);
  if (!f) {
    f = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    atomic_store(&fn, f);
  }
  return f;
}

static long long shift_seconds(void) {
  static _Atomic long long shift;
  static _Atomic long long read_at_ms = -1000;
  struct timespec now;
  if (real_clock_gettime()(CLOCK_MONOTONIC, &now) != 0) return atomic_load(&shift);
  const long long ms = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
  if (ms - atomic_load(&read_at_ms) < 20) return atomic_load(&shift);
  atomic_store(&read_at_ms, ms);
  const char* name = getenv("VX_CLOCK_SHIFT_FILE");
  FILE* f = name ? fopen(name, "re") : NULL;
  if (f) {
    long long s = 0;
    if (fscanf(f, "%lld", &s) == 1) atomic_store(&shift, s);
    fclose(f);
  }
  return atomic_load(&shift);
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  const int rc = real_clock_gettime()(id, ts);
  if (rc == 0 && ts && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
    ts->tv_sec += shift_seconds();
  return rc;
}

int gettimeofday(struct timeval* tv, void* tz) {
  struct timespec ts;
  (void)tz;
  const int rc = clock_gettime(CLOCK_REALTIME, &ts);
  if (rc == 0 && tv) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
  return rc;
}

time_t time(time_t* out) {
  struct timespec ts;
  const time_t t = clock_gettime(CLOCK_REALTIME, &ts) == 0 ? ts.tv_sec : (time_t)-1;
  if (out) *out = t;
  return t;
}
