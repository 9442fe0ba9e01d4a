#include <time.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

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
// the processor time is taken to advance with wall time; any longer gap, such as a wait for
// input, reads the processor clock again.
constexpr int64_t cachedClockNanoseconds = 1000000;
// Wall time between two real readings is measured by the processor's time-stamp counter
// where it runs at a constant rate, once this much wall time has calibrated it: even the
// monotonic clock costs tens of nanoseconds in a virtual machine, many times a tuple's worth
// of timer calls.
constexpr int64_t calibrationNanoseconds = 5000000;

int64_t nanoseconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

#if defined(__x86_64__)
bool hasInvariantCounter() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000007, &a, &b, &c, &d) != 0 && (d & (1u << 8)) != 0;
}
uint64_t counter() { return __rdtsc(); }
#else
bool hasInvariantCounter() { return false; }
uint64_t counter() { return 0; }
#endif

struct ProcessorClockCache {
  bool valid = false;
  int64_t wallAtReading = 0;
  int64_t processorAtReading = 0;
  // The counter at the last real reading, and the counter ticks the window lasts; 0 until
  // the counter is calibrated (or for good when it does not run at a constant rate).
  uint64_t ticksAtReading = 0;
  uint64_t windowTicks = 0;
  double nanosecondsPerTick = 0.0;
  // The first real reading, the base of the calibration.
  bool useCounter = false;
  int64_t wallAtBase = 0;
  uint64_t ticksAtBase = 0;
};

ProcessorClockCache clockCache;

// Reads the processor clock, and the wall clock and counter beside it; calibrates the
// counter against the wall clock since the first reading.
int64_t realReading(ProcessorClockCache& c, int64_t wall, uint64_t ticks) {
  if (!c.valid) {
    c.useCounter = hasInvariantCounter();
    c.wallAtBase = wall;
    c.ticksAtBase = ticks;
  }
  c.valid = true;
  c.wallAtReading = wall;
  c.ticksAtReading = ticks;
  c.processorAtReading = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
  if (c.useCounter && wall - c.wallAtBase >= calibrationNanoseconds && ticks > c.ticksAtBase) {
    c.nanosecondsPerTick =
        static_cast<double>(wall - c.wallAtBase) / static_cast<double>(ticks - c.ticksAtBase);
    c.windowTicks = static_cast<uint64_t>(cachedClockNanoseconds / c.nanosecondsPerTick);
  }
  return c.processorAtReading / 1000;
}

}  // namespace

int64_t Timer::processorClock() {
  ProcessorClockCache& c = clockCache;
  const uint64_t ticks = counter();
  if (c.windowTicks != 0) {
    // Calibrated: no clock is read inside the window.
    if (ticks >= c.ticksAtReading && ticks - c.ticksAtReading <= c.windowTicks) {
      const auto since = static_cast<int64_t>(
          static_cast<double>(ticks - c.ticksAtReading) * c.nanosecondsPerTick);
      return (c.processorAtReading + since) / 1000;
    }
    return realReading(c, nanoseconds(CLOCK_MONOTONIC), ticks);
  }
  const int64_t wall = nanoseconds(CLOCK_MONOTONIC);
  if (!c.valid || wall - c.wallAtReading > cachedClockNanoseconds || wall < c.wallAtReading) {
    return realReading(c, wall, ticks);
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
