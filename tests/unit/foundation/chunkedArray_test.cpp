#include "foundation/chunkedArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Four elements per chunk, so that a few dozen cross many chunk borders.
using Small = ChunkedArray<uint64_t, 4 * sizeof(uint64_t)>;

TEST(ChunkedArrayTest, KeepsElementsInPlaceAndInOrderAcrossChunks) {
  static_assert(Small::perChunk == 4);
  // Chunks hold as many elements as fit, at least one.
  struct Three {
    uint64_t a, b, c;
  };
  static_assert(ChunkedArray<Three, 1024>::perChunk == 42);
  static_assert(ChunkedArray<Three, 8>::perChunk == 1);
  for (std::size_t count : {0, 1, 4, 5, 8, 9, 37}) {
    SCOPED_TRACE(count);
    Small a;
    std::vector<uint64_t*> places;
    for (std::size_t i = 0; i < count; ++i) {
      a.push_back(100 + i);
      places.push_back(&a[i]);
    }
    ASSERT_EQ(a.size(), count);
    EXPECT_EQ(a.empty(), count == 0);
    std::vector<uint64_t> seen;
    a.forEach([&seen](uint64_t& v) { seen.push_back(v); });
    ASSERT_EQ(seen.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(seen[i], 100 + i);
      // No growth moved an element.
      EXPECT_EQ(&a[i], places[i]);
    }
    // Emptied, it fills again from the start.
    a.clear();
    EXPECT_TRUE(a.empty());
    a.push_back(7);
    a[0] += 1;
    EXPECT_EQ(a[0], 8u);
    EXPECT_EQ(a.size(), 1u);
  }
}

// The chunk of an array destroyed serves the next array, which fills it anew.
TEST(ChunkedArrayTest, AGivenBackChunkServesTheNextArray) {
  using Paged = ChunkedArray<uint64_t>;
  const uint64_t* dropped = nullptr;
  {
    Paged a;
    for (uint64_t i = 0; i < 3; ++i) a.push_back(i);
    dropped = &a[0];
  }
  Paged next;
  for (uint64_t i = 0; i < Paged::perChunk + 2; ++i) next.push_back(50 + i);
#if !defined(__SANITIZE_ADDRESS__)
  // Not under the sanitizer, where every large array comes from malloc.
  EXPECT_EQ(&next[0], dropped);
#endif
  (void)dropped;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < next.size(); ++i) wrong += next[i] != 50 + i;
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
