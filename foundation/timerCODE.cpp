#include <time.h>

#include <cstdio>

#include "foundation/outputControlDEF.h"

namespace {

constexpr int64_t microsecondsPerHundredth = 10000;
constexpr int64_t hundredthsPerHour = 360000;
constexpr int64_t hundredthsPerMinute = 6000;
constexpr int64_t hundredthsPerSecond = 100;

}  // namespace

int64_t Timer::processorClock() {
  timespec now{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void Timer::start() {
  startClock = processorClock();
  running = true;
}

void Timer::stop() {
  if (!running) return;
  elapsed += processorClock() - startClock;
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
