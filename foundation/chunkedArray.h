#pragma once

#include <cassert>
#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/largeArray.h"

// A growing array whose elements never move: chunks of a fixed size, taken as large arrays
// (largeArray.h). Growing copies nothing, where a doubling vector copies its elements at
// every growth; and a chunk given back, when the array is cleared or destroyed, serves the
// next large array or arena block from pages the run has touched already, so that a list
// filled and dropped at every step of an evaluation costs no fresh memory after the first.
// The default chunk fills one huge page.
template <class T, std::size_t chunkBytes = largeArray::onePageBytes>
class ChunkedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // The elements per chunk, at least one.
  static constexpr std::size_t perChunk = chunkBytes / sizeof(T) > 0 ? chunkBytes / sizeof(T) : 1;

  ChunkedArray() = default;
  ChunkedArray(const ChunkedArray&) = delete;
  ChunkedArray& operator=(const ChunkedArray&) = delete;
  ~ChunkedArray() { clear(); }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  T& operator[](std::size_t index) {
    assert(index < count_);
    return chunks_[index / perChunk][index % perChunk];
  }

  void push_back(const T& value) {
    if (count_ == chunks_.size() * perChunk) {
      auto* chunk = static_cast<T*>(largeArray::resize(nullptr, bytesPerChunk));
      if (chunk == nullptr) throw std::bad_alloc();
      chunks_.push_back(chunk);
    }
    chunks_[count_ / perChunk][count_ % perChunk] = value;
    ++count_;
  }

  // Empties the array and gives its chunks back.
  void clear() {
    for (T* chunk : chunks_) largeArray::release(chunk);
    chunks_.clear();
    count_ = 0;
  }

  // Runs `body(element)` for every element in index order.
  template <class Body>
  void forEach(Body&& body) {
    std::size_t left = count_;
    for (T* chunk : chunks_) {
      const std::size_t n = left < perChunk ? left : perChunk;
      for (std::size_t k = 0; k < n; ++k) body(chunk[k]);
      left -= n;
    }
  }

 private:
  // What a chunk takes: all of `chunkBytes`, so that the default one is mapped in a huge
  // page of its own.
  static constexpr std::size_t bytesPerChunk =
      perChunk * sizeof(T) > chunkBytes ? perChunk * sizeof(T) : chunkBytes;

  std::vector<T*> chunks_;
  std::size_t count_ = 0;
};
