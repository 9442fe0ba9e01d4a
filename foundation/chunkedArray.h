#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

// A growing array whose elements never move: chunks of a fixed size, each taken once from
// the heap. Growing copies nothing, and the chunks that one use gives back serve the next use
// from memory the heap already has, where a doubling vector copies its elements at every
// growth and takes fresh memory for its larger arrays.
template <class T, std::size_t chunkBytes = std::size_t{1} << 16>
class ChunkedArray {
  static_assert(std::is_trivially_copyable_v<T>);

  static constexpr std::size_t floorPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p * 2 <= n) p *= 2;
    return p;
  }

 public:
  // The elements per chunk: a power of two, so that an index splits by a shift and a mask.
  static constexpr std::size_t perChunk =
      floorPowerOfTwo(chunkBytes / sizeof(T) > 0 ? chunkBytes / sizeof(T) : 1);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  T& operator[](std::size_t index) {
    assert(index < count_);
    return chunks_[index / perChunk][index % perChunk];
  }

  void push_back(const T& value) {
    if (count_ == chunks_.size() * perChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<T[]>(perChunk));
    }
    chunks_[count_ / perChunk][count_ % perChunk] = value;
    ++count_;
  }

  // Empties the array and gives its chunks back.
  void clear() {
    chunks_.clear();
    count_ = 0;
  }

  // Runs `body(element)` for every element in index order.
  template <class Body>
  void forEach(Body&& body) {
    std::size_t left = count_;
    for (std::unique_ptr<T[]>& chunk : chunks_) {
      const std::size_t n = left < perChunk ? left : perChunk;
      for (std::size_t k = 0; k < n; ++k) body(chunk[k]);
      left -= n;
    }
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t count_ = 0;
};
