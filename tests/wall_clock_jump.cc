// Preloaded into the built program by the clock test: half a second after
// the program starts, the wall clock (CLOCK_REALTIME) is set back one hour,
// as a time sync shortly after boot or a user's correction sets it. The
// monotonic clock runs on untouched.

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

timespec started{};

long raw_clock_gettime(clockid_t id, timespec* ts) {
  return ::syscall(SYS_clock_gettime, id, ts);
}

__attribute__((constructor)) void note_start() {
  raw_clock_gettime(CLOCK_MONOTONIC, &started);
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
  const long r = raw_clock_gettime(id, ts);
  if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
    timespec now{};
    raw_clock_gettime(CLOCK_MONOTONIC, &now);
    const double since_s = static_cast<double>(now.tv_sec - started.tv_sec) +
                           (now.tv_nsec - started.tv_nsec) / 1e9;
    if (since_s >= 0.5) ts->tv_sec -= 3600;
  }
  return static_cast<int>(r);
}
