#include <time.h>

#include <cstdio>

#include "foundation/outputControlDEF.h"

namespace {

constexpr int64_t microsecondsPerHundredth = 10000;
constexpr int64_t hundredthsPerHour = 360000;
constexpr int64_t hundredthsPerMinute = 6000;
constexpr int64_t hundredthsPerSecond = 100;

int64_t nanoseconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reading the process's processor clock is a system call, and timers are started and stopped
// around every stored tuple and every combination of events. The processor clock is read
// again only when the kernel's coarse clock, which costs a memory read, has ticked since the
// last reading (every few milliseconds); in between the clock stands still. An interval then
// counts a whole tick when the tick's first reading ends it and nothing when it starts it,
// which is the tick times the chance that the tick falls inside the interval: summed over
// many short intervals, their processor time. A wait, such as one for input, ends with a
// fresh reading and so adds nothing.
#if defined(CLOCK_MONOTONIC_COARSE)
constexpr clockid_t tickClock = CLOCK_MONOTONIC_COARSE;
#else
constexpr clockid_t tickClock = CLOCK_MONOTONIC;
#endif

struct ProcessorClockCache {
  bool valid = false;
  int64_t tickAtReading = 0;
  int64_t processorAtReading = 0;
};

ProcessorClockCache clockCache;

}  // namespace

int64_t Timer::processorClock() {
  ProcessorClockCache& c = clockCache;
  const int64_t tick = nanoseconds(tickClock);
  if (!c.valid || tick != c.tickAtReading) {
    c.valid = true;
    c.tickAtReading = tick;
    c.processorAtReading = nanoseconds(CLOCK_PROCESS_CPUTIME_ID) / 1000;
  }
  return c.processorAtReading;
}

void Timer::start() {
  startClock = processorClock();
  running = true;
}

void Timer::stop() {
  if (!running) return;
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
