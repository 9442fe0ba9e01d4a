#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

// A map from object addresses to small numbers for the hot loops that meet the same objects
// again: open addressing with linear probing in one array outside the arena, so an entry costs
// no allocation of its own (a node-based map allocates and frees one per entry). Keys are
// never null; entries are only added, and `clear` forgets them all at once.
class PointerIndex {
 public:
  PointerIndex() = default;
  ~PointerIndex() { std::free(slots); }
  PointerIndex(const PointerIndex&) = delete;
  PointerIndex& operator=(const PointerIndex&) = delete;

  // Answers the number stored for `key`, or -1.
  int64_t find(const void* key) const {
    if (used == 0) return -1;
    for (std::size_t i = slotOf(key);; i = (i + 1) & mask) {
      if (slots[i].key == key) return slots[i].value;
      if (slots[i].key == nullptr) return -1;
    }
  }

  // Stores `value` for `key`, which must not be stored yet.
  void add(const void* key, uint32_t value) {
    if ((used + 1) * 4 > capacity() * 3) grow();
    std::size_t i = slotOf(key);
    while (slots[i].key != nullptr) i = (i + 1) & mask;
    slots[i] = Slot{key, value};
    ++used;
  }

  // Forgets every entry; the array is kept for the next use when it is small.
  void clear() {
    if (used == 0) return;
    if (capacity() > keptSlots) {
      std::free(slots);
      slots = nullptr;
      mask = 0;
    } else {
      for (std::size_t i = 0; i < capacity(); ++i) slots[i] = Slot{};
    }
    used = 0;
  }

  std::size_t size() const { return used; }

 private:
  struct Slot {
    const void* key = nullptr;
    uint32_t value = 0;
  };
  // Larger arrays are given back by `clear`.
  static constexpr std::size_t keptSlots = 4096;

  std::size_t capacity() const { return slots == nullptr ? 0 : mask + 1; }

  std::size_t slotOf(const void* key) const {
    auto h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & mask;
  }

  void grow() {
    Slot* old = slots;
    const std::size_t oldCapacity = capacity();
    const std::size_t fresh = oldCapacity == 0 ? 16 : 2 * oldCapacity;
    slots = static_cast<Slot*>(std::calloc(fresh, sizeof(Slot)));
    if (slots == nullptr) throw std::bad_alloc();
    mask = fresh - 1;
    for (std::size_t k = 0; k < oldCapacity; ++k) {
      if (old[k].key == nullptr) continue;
      std::size_t i = slotOf(old[k].key);
      while (slots[i].key != nullptr) i = (i + 1) & mask;
      slots[i] = old[k];
    }
    std::free(old);
  }

  Slot* slots = nullptr;
  std::size_t mask = 0;
  std::size_t used = 0;
};
