#pragma once

#include <cstddef>
#include <new>

// The run's arena. Tuples, events, expressions, texts, list nodes and the other objects the
// system shares by reference are carved out of large blocks that live until the run ends, so
// a plain pointer to one of them stays valid whatever store, list or scan lets go of it.
namespace arena {

// Returns `size` bytes aligned to `align` (a power of two no larger than the block alignment).
void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t));

// Answers the number of bytes handed out so far.
std::size_t bytesAllocated();

}  // namespace arena

// Base of every class whose objects live in the arena: `new` takes memory from the arena and
// `delete` only runs the destructor. Derive from it and create objects with plain `new`.
class ArenaObject {
 public:
  static void* operator new(std::size_t size) { return arena::allocate(size); }
  static void* operator new[](std::size_t size) { return arena::allocate(size); }
  static void operator delete(void*) noexcept {}
  static void operator delete[](void*) noexcept {}
};
