#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "relations/joinPairsDEF.h"

namespace {

// Stand-ins for tuples: PairBatch never reads what its pointers point to.
BasicEvent* tag(uintptr_t n) { return reinterpret_cast<BasicEvent*>(n * 16); }
uintptr_t untag(BasicEvent* t) { return reinterpret_cast<uintptr_t>(t) / 16; }

// Pairs held back in batches go through both prefetch passes of their batch and then reach
// `process`, once each and in the order they were added, whether the last batch is full,
// partial or empty; nothing is processed before its batch is full or flushed.
TEST(PairBatchTest, ProcessesEveryPairOnceInOrderAcrossBatches) {
  constexpr std::size_t capacity = 4;
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 11u}) {
    SCOPED_TRACE(n);
    joinPairs::PairBatch<capacity, 2> batch;
    std::vector<std::string> log;
    auto prefetch = [&](int pass, std::size_t place, BasicEvent* r, BasicEvent* l) {
      EXPECT_EQ(place, (untag(r) - 1) / 2 % capacity);
      log.push_back("p" + std::to_string(pass) + ":" + std::to_string(untag(r)) + "," +
                    std::to_string(untag(l)));
    };
    std::size_t processed = 0;
    auto process = [&](BasicEvent* r, BasicEvent* l) {
      log.push_back("x:" + std::to_string(untag(r)) + "," + std::to_string(untag(l)));
      ++processed;
    };
    for (std::size_t i = 0; i < n; ++i) {
      batch.add(tag(2 * i + 1), tag(2 * i + 2), prefetch, process);
      EXPECT_EQ(processed, (i + 1) / capacity * capacity) << i;
    }
    batch.flush(prefetch, process);
    batch.flush(prefetch, process);
    std::vector<std::string> expected;
    for (std::size_t from = 0; from < n; from += capacity) {
      const std::size_t to = from + capacity < n ? from + capacity : n;
      for (const char* step : {"p0:", "p1:", "x:"}) {
        for (std::size_t i = from; i < to; ++i) {
          expected.push_back(step + std::to_string(2 * i + 1) + "," + std::to_string(2 * i + 2));
        }
      }
    }
    EXPECT_EQ(log, expected);
  }
}

}  // namespace
