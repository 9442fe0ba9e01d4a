#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "foundation/arena.h"

namespace {

// Answers `size` bytes from the scratch region.
char* scratchBytes(std::size_t size) {
  arena::enterScratch();
  auto* bytes = static_cast<char*>(arena::allocate(size, 8));
  arena::leaveScratch();
  return bytes;
}

TEST(ScratchRegion, RewindReusesTheBytesAndLeavesTheArenaAlone) {
  const arena::ScratchMark mark = arena::scratchMark();
  char* first = scratchBytes(64);
  std::memset(first, 1, 64);
  // The arena's own allocations in between do not move the region.
  char* main = static_cast<char*>(arena::allocate(16, 8));
  EXPECT_TRUE(main < first || main >= first + 64);
  arena::rewindScratch(mark);
  EXPECT_EQ(scratchBytes(64), first);
  arena::rewindScratch(mark);
}

TEST(ScratchRegion, InnerRewindKeepsOuterAndKeptBytes) {
  struct Case {
    const char* name;
    std::size_t innerSize;
  };
  // An inner use within the current block, and one larger than a whole block.
  for (const Case& c : {Case{"small", 128}, Case{"beyond a block", std::size_t{5} << 20}}) {
    SCOPED_TRACE(c.name);
    const arena::ScratchMark outer = arena::scratchMark();
    char* outerBytes = scratchBytes(32);
    std::memset(outerBytes, 7, 32);
    const arena::ScratchMark inner = arena::scratchMark();
    char* innerBytes = scratchBytes(c.innerSize);
    std::memset(innerBytes, 9, c.innerSize);
    arena::rewindScratch(inner);
    char* again = scratchBytes(32);
    EXPECT_NE(again, outerBytes);
    EXPECT_EQ(outerBytes[0], 7);
    EXPECT_EQ(outerBytes[31], 7);
    // Kept bytes survive a rewind below them.
    arena::keepScratch();
    arena::rewindScratch(outer);
    char* afterKeep = scratchBytes(32);
    EXPECT_NE(afterKeep, outerBytes);
    EXPECT_NE(afterKeep, again);
  }
}

}  // namespace
