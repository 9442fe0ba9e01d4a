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
