#include <time.h>

#include <cstdio>

#include "foundation/outputControlDEF.h"

namespace {

constexpr int64_t microsecondsPerHundredth = 10000;
constexpr int64_t hundredthsPerHour = 360000;
constexpr int64_t hundredthsPerMinute = 6000;
constexpr int64_t hundredthsPerSecond = 100;

}  // namespace

namespace {

// Reading the process's processor clock is a system call, and timers are started and stopped
// around every stored tuple. Within this many nanoseconds of wall time after a real reading
// the processor time is taken to advance with the (cheap) monotonic clock; any longer gap,
// such as a wait for input, reads the processor clock again.
constexpr int64_t cachedClockNanoseconds = 1000000;

int64_t nanoseconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct ProcessorClockCache {
  bool valid = false;
  int64_t wallAtReading = 0;
  int64_t processorAtReading = 0;
};

ProcessorClockCache clockCache;

}  // namespace

int64_t Timer::processorClock() {
  const int64_t wall = nanoseconds(CLOCK_MONOTONIC);
  ProcessorClockCache& c = clockCache;
  if (!c.valid || wall - c.wallAtReading > cachedClockNanoseconds || wall < c.wallAtReading) {
    c.valid = true;
    c.wallAtReading = wall;
    c.processorAtReading = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    return c.processorAtReading / 1000;
  }
  return (c.processorAtReading + (wall - c.wallAtReading)) / 1000;
}

void Timer::start() {
  startClock = processorClock();
  running = true;
}

void Timer::stop() {
  if (!running) return;
  // An estimate taken just before a real reading may run ahead of it by less than a
  // millisecond; such an interval adds nothing rather than a negative time.
  const int64_t interval = processorClock() - startClock;
  if (interval > 0) elapsed += interval;
  running = false;
}

void Timer::reset() {
  startClock = 0;
  elapsed = 0;
  running = false;
}

std::string Timer::text() const {
  // Truncated toward zero, as are all the parts below.
  const long long h = elapsed / microsecondsPerHundredth;
  char out[96];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld,%02lld", h / hundredthsPerHour,
                (h / hundredthsPerMinute) % 60, (h / hundredthsPerSecond) % 60,
                h % hundredthsPerSecond);
  return out;
}

void Timer::put() { screen() << text(); }
