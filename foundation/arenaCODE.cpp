#include "foundation/arena.h"

#include <pthread.h>

#include <cstdlib>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/largeArray.h"
#include "foundation/memoryLimit.h"

namespace arena {
namespace {

// Blocks are whole, aligned huge pages where the system offers them: the run touches
// hundreds of megabytes, and one fault per 2 MiB instead of one per 4 KiB saves much of the
// time spent taking memory.
constexpr std::size_t blockSize = largeArray::hugeThreshold;

// Keeps every block reachable for the whole run; blocks are never returned.
std::vector<void*>& blocks() {
  static std::vector<void*>* b = new std::vector<void*>();
  return *b;
}

// Answers `bytes` (a multiple of blockSize) of memory aligned to blockSize, or none.
char* mapBlock(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer the blocks come from the allocator instead, so that its leak
  // checker scans them: arena objects hold the only pointers to the buffers of their lists.
  // They count against the memory limit as the mapped ones do (largeArray).
  if (!memoryLimit::take(bytes)) return nullptr;
  char* block = static_cast<char*>(std::aligned_alloc(blockSize, bytes));
  if (block == nullptr) memoryLimit::giveBack(bytes);
  return block;
#endif
  return largeArray::mapHuge(bytes, false);
}

// The scratch region's blocks in the order of use, each with its size; `block` is the index
// of the one that `next` and `limit` point into, the number of blocks while none is in use.
// While the region is entered, its `next` and `limit` are those of `current`, and the
// arena's own stand here.
struct Scratch {
  std::vector<std::pair<char*, std::size_t>> blocks;
  std::size_t block = 0;
  char* next = nullptr;
  char* limit = nullptr;
  bool entered = false;
  ScratchMark floor;
  // The arena's count of bytes handed out when the region was last entered, and the bytes
  // handed out inside the region before that.
  std::size_t handedOutAtEnter = 0;
  std::size_t handedOutInside = 0;
};

Scratch& scratch() {
  static Scratch* s = new Scratch();
  return *s;
}

// Answers true when `a` lies before `b` in the scratch region.
bool before(const ScratchMark& a, const ScratchMark& b) {
  return a.block < b.block || (a.block == b.block && a.next < b.next);
}

// Answers fresh memory of `want` bytes, running the new-handler while none comes.
char* takeBlock(std::size_t want);

// `allocateFromNewBlock` inside the scratch region: the next block of the region that is
// large enough, taken once and kept for reuse.
void* allocateFromScratchBlock(std::size_t size, std::size_t align, std::size_t want) {
  // The region's own cursor is `current` now.
  Scratch& s = scratch();
  std::size_t index = current.next == nullptr ? 0 : s.block + 1;
  while (index < s.blocks.size() && s.blocks[index].second < size + align) ++index;
  if (index == s.blocks.size()) s.blocks.emplace_back(takeBlock(want), want);
  s.block = index;
  char* block = s.blocks[index].first;
  current.limit = block + s.blocks[index].second;
  const auto aligned = (reinterpret_cast<std::uintptr_t>(block) + align - 1) & ~(align - 1);
  current.next = reinterpret_cast<char*>(aligned + size);
  current.handedOut += size;
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

struct Region {
  // The cursor of the region while it is not entered.
  char* next = nullptr;
  char* limit = nullptr;
  // Every block of the region with its size, in the order taken.
  std::vector<std::pair<char*, std::size_t>> blocks;
  // The block-sized pieces of the blocks, by address divided by the block size.
  std::unordered_set<std::uintptr_t> pieces;
  // The calls of `atDrop`.
  std::vector<std::pair<void (*)(void*), void*>> undo;
  // Where the scratch region stood when the region was opened.
  ScratchMark scratchAtOpen;
  ScratchMark scratchFloorAtOpen;
};

namespace {

// The most memory the pool of large pages keeps after a region is dropped.
constexpr std::size_t keptAfterDrop = std::size_t{64} << 20;

// Gives back a block taken with `takeBlock`.
void giveBackBlock(char* block, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  std::free(block);
  memoryLimit::giveBack(bytes);
#else
  largeArray::unmapHuge(block, bytes);
#endif
}

}  // namespace

Cursor current;
Region* regionEntered = nullptr;
uint64_t regionsDropped = 0;

Region* openRegion() {
  auto* region = new (std::nothrow) Region();
  if (region == nullptr) {
    memoryLimit::noMemory();
    region = new Region();
  }
  region->scratchAtOpen = scratchMark();
  region->scratchFloorAtOpen = scratch().floor;
  return region;
}

void enterRegion(Region* region) {
  std::swap(current.next, region->next);
  std::swap(current.limit, region->limit);
  regionEntered = region;
}

void leaveRegion() {
  Region* region = regionEntered;
  std::swap(current.next, region->next);
  std::swap(current.limit, region->limit);
  regionEntered = nullptr;
}

void dropRegion(Region* region) {
  if (region == nullptr) return;
  for (auto undo = region->undo.rbegin(); undo != region->undo.rend(); ++undo) undo->first(undo->second);
  for (auto [block, bytes] : region->blocks) giveBackBlock(block, bytes);
  // The next query reuses some of the pages; the rest goes back, so that the memory limit
  // counts what the run holds, not what it held.
#if !defined(__SANITIZE_ADDRESS__)
  largeArray::trimPoolTo(keptAfterDrop);
#endif
  Scratch& s = scratch();
  s.floor = region->scratchFloorAtOpen;
  rewindScratch(region->scratchAtOpen);
  delete region;
  ++regionsDropped;
}

bool inEnteredRegion(const void* address) {
  return regionEntered != nullptr && regionEntered->pieces.count(reinterpret_cast<std::uintptr_t>(address) / blockSize) != 0;
}

namespace {

// Answers the lowest and the highest address of the stack of the run's thread.
std::pair<const char*, const char*> stackRange() {
  static const std::pair<const char*, const char*> range = [] {
    pthread_attr_t attributes;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstack(&attributes, &low, &size);
      pthread_attr_destroy(&attributes);
    }
    const char* base = static_cast<const char*>(low);
    return std::pair<const char*, const char*>(base, base + size);
  }();
  return range;
}

}  // namespace

void* allocateForInRegion(const void* owner, std::size_t size, std::size_t align) {
  if (inScratch() || inEnteredRegion(owner)) return allocate(size, align);
  const auto [low, high] = stackRange();
  const char* at = static_cast<const char*>(owner);
  if (at >= low && at < high) return allocate(size, align);
  Lasting lasting;
  return allocate(size, align);
}

void* allocateInRegion(std::size_t size, std::size_t align) {
  const bool inside = inScratch();
  if (inside) leaveScratch();
  void* memory = allocate(size, align);
  if (inside) enterScratch();
  return memory;
}

void atDrop(Region* region, void (*undo)(void*), void* object) { region->undo.emplace_back(undo, object); }

Lasting::Lasting() : region(regionEntered), scratch(inScratch()) {
  if (scratch) leaveScratch();
  if (region != nullptr) leaveRegion();
}

Lasting::~Lasting() {
  if (region != nullptr) enterRegion(region);
  if (scratch) enterScratch();
}

void enterScratch() {
  Scratch& s = scratch();
  std::swap(current.next, s.next);
  std::swap(current.limit, s.limit);
  s.entered = true;
  s.handedOutAtEnter = current.handedOut;
}

void leaveScratch() {
  Scratch& s = scratch();
  std::swap(current.next, s.next);
  std::swap(current.limit, s.limit);
  s.entered = false;
  s.handedOutInside += current.handedOut - s.handedOutAtEnter;
}

ScratchMark scratchMark() {
  Scratch& s = scratch();
  return ScratchMark{s.block, s.next};
}

void rewindScratch(ScratchMark mark) {
  Scratch& s = scratch();
  if (before(mark, s.floor)) mark = s.floor;
  s.block = mark.block;
  s.next = mark.next;
  s.limit = mark.next == nullptr ? nullptr : s.blocks[mark.block].first + s.blocks[mark.block].second;
}

void keepScratch() { scratch().floor = scratchMark(); }

bool inScratch() { return scratch().entered; }

std::size_t bytesOutsideScratch() {
  const Scratch& s = scratch();
  std::size_t inside = s.handedOutInside;
  if (s.entered) inside += current.handedOut - s.handedOutAtEnter;
  return current.handedOut - inside;
}

void* allocateFromNewBlock(std::size_t size, std::size_t align) {
  std::size_t want = blockSize;
  while (want < size + align) want += blockSize;
  if (scratch().entered) return allocateFromScratchBlock(size, align, want);
  char* block = takeBlock(want);
  if (regionEntered != nullptr) {
    regionEntered->blocks.emplace_back(block, want);
    const auto first = reinterpret_cast<std::uintptr_t>(block) / blockSize;
    for (std::size_t k = 0; k < want / blockSize; ++k) regionEntered->pieces.insert(first + k);
  } else {
    blocks().push_back(block);
  }
  current.next = block;
  current.limit = block + want;
  const auto aligned = (reinterpret_cast<std::uintptr_t>(block) + align - 1) & ~(align - 1);
  current.next = reinterpret_cast<char*>(aligned + size);
  current.handedOut += size;
  return reinterpret_cast<void*>(aligned);
}

namespace {

char* takeBlock(std::size_t want) {
  // Like operator new: while no block comes, the new-handler runs (it ends the run or frees
  // memory); without one the failure is std::bad_alloc.
  char* block = mapBlock(want);
  while (block == nullptr) {
    memoryLimit::noMemory();
    block = mapBlock(want);
  }
  return block;
}

}  // namespace

}  // namespace arena
