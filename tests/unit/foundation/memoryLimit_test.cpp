#include "foundation/memoryLimit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "foundation/arena.h"
#include "foundation/largeArray.h"
#include "foundation/tvTextDEF.h"

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t GiB = 1024 * MiB;

// Sets the limit to `room` bytes above what is counted now, and back to none at the end.
class Room {
 public:
  explicit Room(std::size_t room) { memoryLimit::setLimit(memoryLimit::held() + room); }
  ~Room() { memoryLimit::setLimit(SIZE_MAX); }
};

TEST(MemoryLimitTest, SizesAndPercentages) {
  const std::size_t available = 8 * GiB;
  struct Case {
    const char* text;
    std::optional<std::size_t> bytes;
  };
  const Case cases[] = {
      {"4G", 4 * GiB},
      {"300M", 300 * MiB},
      {"512k", 512 * KiB},
      {"2GB", 2 * GiB},
      {"1t", 1024 * GiB},
      {"1.5G", 3 * GiB / 2},
      {"123456", 123456},
      {"75%", 6 * GiB},
      {"100%", 8 * GiB},
      {"12.5%", 1 * GiB},
      {"", std::nullopt},
      {"lots", std::nullopt},
      {"0", std::nullopt},
      {"0M", std::nullopt},
      {"0%", std::nullopt},
      {"101%", std::nullopt},
      {"-1G", std::nullopt},
      {"4 G", std::nullopt},
      {" 4G", std::nullopt},
      {"4X", std::nullopt},
      {"4GiB", std::nullopt},
      {"1e9", std::nullopt},
      {".", std::nullopt},
      {"1..5G", std::nullopt},
      {"%", std::nullopt},
      {"99999999T", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(memoryLimit::parseSize(c.text, available), c.bytes);
  }
}

TEST(MemoryLimitTest, AvailableMemoryIsAtMostThePhysicalMemory) {
  const std::size_t available = memoryLimit::availableMemory();
  EXPECT_GT(available, 16 * MiB);
  EXPECT_LE(available, static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) *
                           static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
}

// A large array that would pass the limit is not taken, on either side of the mapping
// threshold; one given back makes room again, and a failed growth keeps the array.
TEST(MemoryLimitTest, LargeArraysStayWithinTheLimit) {
  {
    Room room(MiB);
    void* first = largeArray::allocateZeroed(600 * KiB);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(largeArray::allocateZeroed(600 * KiB), nullptr);
    EXPECT_EQ(largeArray::resize(first, 1200 * KiB), nullptr);
    static_cast<char*>(first)[600 * KiB - 1] = 7;
    largeArray::release(first);
    void* second = largeArray::resize(nullptr, 600 * KiB);
    EXPECT_NE(second, nullptr);
    largeArray::release(second);
  }
  {
    // Larger than any piece that released arrays leave for reuse (counted already).
    Room room(4 * MiB);
    EXPECT_EQ(largeArray::allocateZeroed(GiB), nullptr);
  }
}

// The arena and the intern table fail as operator new does: the new-handler runs (the run's
// ends it with "(* Out of memory *)"), never abort(). Each case runs in a fresh process, where
// no released pages wait for reuse.
TEST(MemoryLimitTest, ArenaAndInternedTextsRunTheNewHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto handler = [] {
    std::fputs("no memory left\n", stderr);
    std::_Exit(3);
  };
  EXPECT_EXIT(
      {
        std::set_new_handler(handler);
        memoryLimit::setLimit(memoryLimit::held());
        arena::allocate(32 * largeArray::hugeThreshold);
      },
      testing::ExitedWithCode(3), "no memory left");
  EXPECT_EXIT(
      {
        std::set_new_handler(handler);
        // A fresh arena block with 2 MiB of room for the values, none for the table.
        arena::allocate(2 * MiB);
        memoryLimit::setLimit(memoryLimit::held());
        for (int32_t i = 0; i < 20000; ++i) TvText::intern("limit-" + std::to_string(i));
      },
      testing::ExitedWithCode(3), "no memory left");
}

TEST(MemoryLimitTest, TakeAndGiveBack) {
  const std::size_t before = memoryLimit::held();
  {
    Room room(100);
    EXPECT_TRUE(memoryLimit::take(60));
    EXPECT_FALSE(memoryLimit::take(60));
    EXPECT_TRUE(memoryLimit::take(40));
    EXPECT_FALSE(memoryLimit::take(1));
    EXPECT_FALSE(memoryLimit::take(SIZE_MAX));
    memoryLimit::giveBack(100);
  }
  EXPECT_EQ(memoryLimit::held(), before);
}

}  // namespace
