#include "foundation/largeArray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Fills `count` words of `array` with their own positions plus `salt`.
void fill(uint64_t* array, std::size_t count, uint64_t salt) {
  for (std::size_t i = 0; i < count; ++i) array[i] = i + salt;
}

// Answers the first position below `count` whose word is not its position plus `salt`, or
// `count`.
std::size_t firstWrong(const uint64_t* array, std::size_t count, uint64_t salt) {
  for (std::size_t i = 0; i < count; ++i) {
    if (array[i] != i + salt) return i;
  }
  return count;
}

constexpr std::size_t hugeWords = largeArray::hugeThreshold / sizeof(uint64_t);

// Zeroed arrays are zero on both sides of the mapping threshold.
TEST(LargeArrayTest, ZeroedArraysAreZeroOnBothSides) {
  for (std::size_t words : {std::size_t{1}, hugeWords / 2, hugeWords - 1, hugeWords, 3 * hugeWords + 7}) {
    SCOPED_TRACE(words);
    auto* a = static_cast<uint64_t*>(largeArray::allocateZeroed(words * sizeof(uint64_t)));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < words; ++i) nonZero += a[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    largeArray::release(a);
  }
}

// An array keeps its contents while it grows from malloc into a mapping, within a mapping,
// to a larger mapping, and while it shrinks back below the threshold.
TEST(LargeArrayTest, ResizeKeepsTheContentsAcrossTheThreshold) {
  const std::vector<std::size_t> steps = {
      16, hugeWords / 4, hugeWords - 2, hugeWords + 5, hugeWords + 100, 4 * hugeWords, 9 * hugeWords + 3,
      2 * hugeWords, hugeWords / 3, 10};
  uint64_t* a = nullptr;
  std::size_t held = 0;
  for (std::size_t words : steps) {
    SCOPED_TRACE(words);
    auto* grown = static_cast<uint64_t*>(largeArray::resize(a, words * sizeof(uint64_t)));
    ASSERT_NE(grown, nullptr);
    const std::size_t kept = held < words ? held : words;
    EXPECT_EQ(firstWrong(grown, kept, 11), kept);
    fill(grown, words, 11);
    a = grown;
    held = words;
  }
  largeArray::release(a);
  largeArray::release(nullptr);
}

// A released mapping serves the next large arrays, in one piece or split: an array asked
// zeroed is zero even where the one before wrote, and each keeps what it is given.
TEST(LargeArrayTest, ReleasedMappingsServeTheNextArrays) {
  const std::size_t words = 4 * hugeWords;
  auto* first = static_cast<uint64_t*>(largeArray::allocateZeroed(words * sizeof(uint64_t)));
  ASSERT_NE(first, nullptr);
  fill(first, words, 5);
  largeArray::release(first);
  auto* again = static_cast<uint64_t*>(largeArray::allocateZeroed(words * sizeof(uint64_t)));
  ASSERT_NE(again, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
  // Mapped arrays (not under the sanitizer, where every array comes from malloc) reuse the
  // pages given back.
  EXPECT_EQ(again, first);
#endif
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < words; ++i) nonZero += again[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  fill(again, words, 9);
  largeArray::release(again);
  // Two arrays of a quarter each come out of the one piece without overlapping.
  const std::size_t quarter = hugeWords - 8;
  auto* a = static_cast<uint64_t*>(largeArray::resize(nullptr, quarter * sizeof(uint64_t)));
  auto* b = static_cast<uint64_t*>(largeArray::resize(nullptr, quarter * sizeof(uint64_t)));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  fill(a, quarter, 1);
  fill(b, quarter, 2);
  EXPECT_EQ(firstWrong(a, quarter, 1), quarter);
  EXPECT_EQ(firstWrong(b, quarter, 2), quarter);
  largeArray::release(a);
  largeArray::release(b);
}

// Past the first few dozen fresh pages, fresh arrays of one page and of several are made of
// pages faulted in ahead: they are zero, and hold what is written without overlapping.
TEST(LargeArrayTest, FreshArraysPastTheFirstPagesAreZeroAndApart) {
  const std::size_t onePage = largeArray::onePageBytes / sizeof(uint64_t);
  std::vector<uint64_t*> held;
  auto allZero = [](const uint64_t* a, std::size_t words) {
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < words; ++i) nonZero += a[i] != 0;
    return nonZero == 0;
  };
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 24; ++k) {
      auto* a = static_cast<uint64_t*>(largeArray::allocateZeroed(onePage * sizeof(uint64_t)));
      ASSERT_NE(a, nullptr);
      ASSERT_TRUE(allZero(a, onePage));
      fill(a, onePage, held.size());
      held.push_back(a);
    }
    // Time for pages to be made ready before the next ones are asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::size_t words = 6 * hugeWords;
  auto* large = static_cast<uint64_t*>(largeArray::allocateZeroed(words * sizeof(uint64_t)));
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(allZero(large, words));
  fill(large, words, 3);
  EXPECT_EQ(firstWrong(large, words, 3), words);
  for (std::size_t k = 0; k < held.size(); ++k) {
    EXPECT_EQ(firstWrong(held[k], onePage, k), onePage) << k;
    largeArray::release(held[k]);
  }
  largeArray::release(large);
}

}  // namespace
