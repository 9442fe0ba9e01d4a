#pragma once

#include <cstdint>

// Hints that hide the latency of memory a loop will read soon. None of them changes a
// result or the order of anything that has an effect.

// Asks the processor to load the cache line at `address` (for writing when `write`); changes
// nothing else. The empty volatile statement that uses the address keeps the hint: without
// it GCC drops a prefetch whose address a loop computes.
template <bool write = false>
inline void prefetchLine(const void* address) {
  asm volatile("" : : "r"(address));
  __builtin_prefetch(address, write ? 1 : 0);
}

// Runs `body(t)` on every `t` that `scan(f)` delivers to `f`, in the order delivered, while
// what the body will read is loaded ahead: `prefetch(k, t)` runs for each stage k from 0 (at
// delivery) to `stages - 1`, each `stage` deliveries after the one before, and the body as
// many again after the last; the stages past the last delivery run at the end. A stage may
// read what the stage before it asked for. `scan` must not depend on what the body does.
template <int32_t stage, int32_t stages, class T, class Scan, class Prefetch, class Body>
void pipelined(Scan&& scan, Prefetch&& prefetch, Body&& body) {
  constexpr int32_t depth = stage * stages;
  constexpr int32_t ringSize = [] {
    int32_t n = 1;
    while (n < depth + 1) n *= 2;
    return n;
  }();
  T* ring[ringSize];
  int32_t delivered = 0;
  const auto at = [&ring](int32_t j) { return ring[j & (ringSize - 1)]; };
  // Runs what is due at delivery `j` (or, past the last delivery, at its turn) for the
  // items delivered one or more stages before it.
  const auto advance = [&](int32_t j) {
    for (int32_t k = 1; k < stages; ++k) {
      const int32_t i = j - k * stage;
      if (i >= 0 && i < delivered) prefetch(k, at(i));
    }
    if (j >= depth) body(at(j - depth));
  };
  scan([&](T* item) {
    prefetch(0, item);
    advance(delivered);
    ring[delivered & (ringSize - 1)] = item;
    ++delivered;
  });
  for (int32_t j = delivered; j < delivered + depth; ++j) advance(j);
}
