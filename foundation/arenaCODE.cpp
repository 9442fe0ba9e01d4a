#include "foundation/arena.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace arena {
namespace {

constexpr std::size_t blockSize = std::size_t{1} << 20;

struct State {
  char* cursor = nullptr;
  char* limit = nullptr;
  std::size_t handedOut = 0;
  // Keeps every block reachable for the whole run; blocks are never returned.
  std::vector<void*> blocks;
};

State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

void* allocate(std::size_t size, std::size_t align) {
  State& s = state();
  if (size == 0) size = 1;
  auto aligned = (reinterpret_cast<std::uintptr_t>(s.cursor) + align - 1) & ~(align - 1);
  if (s.cursor == nullptr || aligned + size > reinterpret_cast<std::uintptr_t>(s.limit)) {
    std::size_t want = size + align > blockSize ? size + align : blockSize;
    char* block = static_cast<char*>(std::malloc(want));
    if (block == nullptr) throw std::bad_alloc();
    s.blocks.push_back(block);
    s.cursor = block;
    s.limit = block + want;
    aligned = (reinterpret_cast<std::uintptr_t>(s.cursor) + align - 1) & ~(align - 1);
  }
  s.cursor = reinterpret_cast<char*>(aligned + size);
  s.handedOut += size;
  return reinterpret_cast<void*>(aligned);
}

std::size_t bytesAllocated() { return state().handedOut; }

}  // namespace arena
