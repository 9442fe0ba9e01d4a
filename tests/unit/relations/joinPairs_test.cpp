#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "relations/joinPairsDEF.h"

namespace {

BasicEvent* tag(uintptr_t n) { return reinterpret_cast<BasicEvent*>(n * 16); }

// Pairs held back in batches reach `process` once each and in the order they were added,
// each after its `prefetch`, whether the last batch is full, partial or empty; nothing is
// processed before its batch is full or flushed.
TEST(PairBatchTest, ProcessesEveryPairOnceInOrderAcrossBatches) {
  constexpr std::size_t capacity = 4;
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 11u}) {
    SCOPED_TRACE(n);
    joinPairs::PairBatch<capacity> batch;
    std::vector<uintptr_t> prefetched;
    std::vector<uintptr_t> processed;
    auto prefetch = [&](BasicEvent* r, BasicEvent* l) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(l), reinterpret_cast<uintptr_t>(r) + 16);
      prefetched.push_back(reinterpret_cast<uintptr_t>(r) / 16);
    };
    auto process = [&](BasicEvent* r, BasicEvent* l) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(l), reinterpret_cast<uintptr_t>(r) + 16);
      const uintptr_t k = reinterpret_cast<uintptr_t>(r) / 16;
      EXPECT_LT(processed.size(), prefetched.size());
      processed.push_back(k);
    };
    for (std::size_t i = 0; i < n; ++i) {
      batch.add(tag(2 * i + 1), tag(2 * i + 2), prefetch, process);
      EXPECT_EQ(processed.size(), (i + 1) / capacity * capacity) << i;
    }
    batch.flush(prefetch, process);
    batch.flush(prefetch, process);
    std::vector<uintptr_t> expected;
    for (std::size_t i = 0; i < n; ++i) expected.push_back(2 * i + 1);
    EXPECT_EQ(processed, expected);
    EXPECT_EQ(prefetched, expected);
  }
}

}  // namespace
