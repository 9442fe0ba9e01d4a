#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// The run's arena. Tuples, events, expressions, texts, list nodes and the other objects the
// system shares by reference are carved out of large blocks that live until the run ends, so
// a plain pointer to one of them stays valid whatever store, list or scan lets go of it.
namespace arena {

// The free part of the current block and the count of bytes handed out. Only `allocate`
// changes them.
struct Cursor {
  char* next = nullptr;
  char* limit = nullptr;
  std::size_t handedOut = 0;
};
extern Cursor current;

// `allocate` when the current block cannot serve the request: takes a new block.
void* allocateFromNewBlock(std::size_t size, std::size_t align);

// Returns `size` bytes aligned to `align` (a power of two no larger than the block alignment).
// Inline: nearly every object of a run is taken from here.
inline void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t)) {
  if (size == 0) size = 1;
  const auto aligned = (reinterpret_cast<std::uintptr_t>(current.next) + align - 1) & ~(align - 1);
  if (current.next == nullptr || aligned + size > reinterpret_cast<std::uintptr_t>(current.limit)) {
    return allocateFromNewBlock(size, align);
  }
  current.next = reinterpret_cast<char*>(aligned + size);
  current.handedOut += size;
  return reinterpret_cast<void*>(aligned);
}

// Answers the number of bytes handed out so far.
inline std::size_t bytesAllocated() { return current.handedOut; }

// Answers the number of bytes handed out so far outside the scratch region: what lives for
// the run whatever is rewound.
std::size_t bytesOutsideScratch();

// The scratch region: blocks of their own whose memory is taken back whole. Between
// `enterScratch` and `leaveScratch` every allocation comes from it; `rewindScratch(mark)`
// makes everything allocated there after `scratchMark()` answered `mark` free again, so the
// next objects reuse its pages instead of fresh ones. A caller rewinds only when no object
// that lives on points into what it frees; `keepScratch` makes everything allocated there so
// far live for the run (no rewind goes below it). Marks are rewound in the reverse order of
// their taking.
struct ScratchMark {
  std::size_t block = 0;
  char* next = nullptr;
};
void enterScratch();
void leaveScratch();
ScratchMark scratchMark();
void rewindScratch(ScratchMark mark);
void keepScratch();
// Answers true between `enterScratch` and `leaveScratch`.
bool inScratch();

// A region: blocks of its own, given back whole when the region is dropped. A query works in
// a region of its own, so that what its translation and evaluation make goes when it is
// dropped. Between `enterRegion` and `leaveRegion` every allocation comes from the region's
// blocks, the scratch region's aside; so do the slot arrays of the lists that lie in the
// region, and the objects of the region that hold other memory (the large arrays of a store)
// give it back when the region is dropped (see `atDrop`). What must outlive the region (a text
// interned, a row of an external database, an index of a stored relation of the database) is
// made inside a `Lasting` scope.
struct Region;

// Answers a new, empty region.
Region* openRegion();
// Makes `region` the source of every allocation until `leaveRegion`. No region is entered.
void enterRegion(Region* region);
void leaveRegion();
// Runs the calls of `atDrop` for `region` (not entered), then gives back its blocks and the
// region itself;
// the scratch region is rewound to where it stood when `region` was opened. None: nothing.
void dropRegion(Region* region);
// The region entered, none outside one; only `enterRegion` and `leaveRegion` change it.
extern Region* regionEntered;

// Answers the region entered, none outside one.
inline Region* enteredRegion() { return regionEntered; }

// The number of regions dropped so far: a cache that keeps pointers to objects of any region
// notes it with them and lets them go when it has changed.
extern uint64_t regionsDropped;
// Answers true when `address` lies in a block of the region entered.
bool inEnteredRegion(const void* address);

// Answers `size` bytes aligned to `align` from the region entered, also while the scratch
// region is entered.
void* allocateInRegion(std::size_t size, std::size_t align);

// `allocateFor` inside a region.
void* allocateForInRegion(const void* owner, std::size_t size, std::size_t align);

// Answers `size` bytes aligned to `align` for an array that `owner` holds: from where `owner`
// lives. Inside a region an owner that outlives it (an object of the run's own blocks, of the
// system's allocator or a static one; not one on the stack or in the scratch region) gets
// memory of the run's own blocks, so that its array does not go with the region.
inline void* allocateFor(const void* owner, std::size_t size, std::size_t align) {
  if (regionEntered == nullptr) return allocate(size, align);
  return allocateForInRegion(owner, size, align);
}

// Runs `undo(object)` when `region` is dropped, before its blocks are given back, in the
// reverse order of the calls: for an object of the region that holds memory of its own.
void atDrop(Region* region, void (*undo)(void*), void* object);

// Makes `object`, when it lies in the region entered, run its destructor when the region is
// dropped: for objects of classes that hold memory of the system's allocator.
template <class T>
void destroyAtDrop(T* object) {
  if (Region* region = enteredRegion(); region != nullptr && inEnteredRegion(object)) {
    atDrop(region, [](void* o) { static_cast<T*>(o)->~T(); }, object);
  }
}

// Makes `object` (of the system's allocator, held by `owner`) be deleted when the region is
// dropped, when `owner` lies in the region entered.
template <class T>
void deleteAtDrop(const void* owner, T* object) {
  if (Region* region = enteredRegion(); region != nullptr && inEnteredRegion(owner)) {
    atDrop(region, [](void* o) { delete static_cast<T*>(o); }, object);
  }
}

// While a `Lasting` lives, allocations come from the run's own blocks, also inside a region or
// the scratch region: for objects that outlive the query that makes them.
class Lasting {
 public:
  Lasting();
  ~Lasting();
  Lasting(const Lasting&) = delete;
  Lasting& operator=(const Lasting&) = delete;

 private:
  Region* region;
  bool scratch;
};

// Answers the object that `slot` (a static) holds, made by `make()` when it holds none: for
// scratch objects that one caller reuses. Made inside a region, the object lives there and
// `slot` is emptied when the region is dropped, so a later query makes its own.
template <class T, class Make>
T* reusable(T*& slot, Make&& make) {
  if (slot != nullptr) return slot;
  slot = make();
  if (Region* region = enteredRegion()) {
    atDrop(region, [](void* held) { *static_cast<T**>(held) = nullptr; }, &slot);
  }
  return slot;
}

// Answers what `make()` answers, every object it makes taken from the run's own blocks.
template <class Make>
auto lasting(Make&& make) {
  Lasting scope;
  return make();
}

}  // namespace arena

// Base of every class whose objects live in the arena: `new` takes memory from the arena and
// `delete` only runs the destructor. Derive from it and create objects with plain `new`.
class ArenaObject {
 public:
  static void* operator new(std::size_t size) { return arena::allocate(size, alignmentFor(size)); }
  static void* operator new[](std::size_t size) { return arena::allocate(size, alignmentFor(size)); }
  static void operator delete(void*) noexcept {}
  static void operator delete[](void*) noexcept {}

 private:
  // Answers the alignment an object of `size` bytes may need: a type aligned to 16 bytes has
  // a size that is a multiple of 16, every other type needs at most 8. Most objects (list
  // nodes, tree nodes, events) are not multiples of 16, and padding them would cost a tenth
  // of the memory.
  static constexpr std::size_t alignmentFor(std::size_t size) {
    return size % alignof(std::max_align_t) == 0 ? alignof(std::max_align_t) : alignof(void*);
  }
};
