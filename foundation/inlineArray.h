#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "foundation/arena.h"

// The flat array of pointers that the small arena containers of events are made of: up to
// `inlineCapacity` elements inside the object itself, more in an arena array that doubles when
// full (the smaller array it replaces is left to the arena). The count, the capacity and the
// elements inside take 8 + 8 * `inlineCapacity` bytes on a 64-bit machine. Pointers from
// `begin()` stay valid until the array grows. The containers built on it say what their
// elements are and keep their own order.
template <class T, int32_t insideCount>
class InlineArray : public ArenaObject {
 public:
  // The number of elements held inside before the array moves to the arena.
  static constexpr int32_t inlineCapacity = insideCount;

  // Answers the number of elements (both names are in use).
  int32_t count() const { return count_; }
  int32_t size() const { return count_; }
  // Answers true when no element is held.
  bool isEmpty() const { return count_ == 0; }

  // The elements in their order.
  T* const* begin() const { return elements(); }
  T* const* end() const { return elements() + count_; }

  // Answers the element at 0-based `position`.
  T* at(int32_t position) const {
    assert(position >= 0 && position < count_);
    return elements()[position];
  }
  // Answers the first and the last element; the array must not be empty.
  T* first() const { return at(0); }
  T* last() const { return at(count_ - 1); }

 protected:
  int32_t count_ = 0;
  // The elements the storage in use has room for; `inlineCapacity` while they are inside.
  int32_t capacity_ = inlineCapacity;
  union {
    T* inside[inlineCapacity] = {};
    T** outside;
  };

  T** elements() { return capacity_ <= inlineCapacity ? inside : outside; }
  T* const* elements() const { return capacity_ <= inlineCapacity ? inside : outside; }

  // Makes room for at least `needed` elements, doubling the capacity until it fits.
  void grow(int32_t needed) {
    int32_t capacity = capacity_;
    while (capacity < needed) capacity *= 2;
    if (capacity != capacity_) moveOutside(capacity);
  }

  // Moves the elements to an arena array with room for `capacity` of them.
  void moveOutside(int32_t capacity) {
    assert(capacity > inlineCapacity && capacity >= count_);
    auto** fresh = static_cast<T**>(
        arena::allocateFor(this, sizeof(T*) * static_cast<std::size_t>(capacity), alignof(T*)));
    std::copy(begin(), end(), fresh);
    outside = fresh;
    capacity_ = capacity;
  }

  // Keeps the elements for which `keep(element)` answers true, in order, and removes the
  // others; `keep` is asked once per element, in order, and may put another element in place
  // of the one it keeps by assigning to its argument.
  template <class Keep>
  void retain(Keep&& keep) {
    T** e = elements();
    int32_t kept = 0;
    for (int32_t i = 0; i < count_; ++i) {
      T* element = e[i];
      if (keep(element)) e[kept++] = element;
    }
    count_ = kept;
  }
};
