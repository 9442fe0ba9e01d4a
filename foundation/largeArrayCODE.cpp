#include "foundation/largeArray.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "foundation/memoryLimit.h"

namespace largeArray {
namespace {

// Every array starts with a header that tells how it was taken: the bytes asked for, and the
// bytes mapped for it (0 for an array from malloc). The header keeps the array aligned as
// malloc would.
struct alignas(alignof(std::max_align_t)) Header {
  std::size_t bytes;
  std::size_t mapped;
};

constexpr std::size_t headerSize = sizeof(Header);
static_assert(onePageBytes + headerSize == hugeThreshold);

// Under the address sanitizer every array comes from malloc, so that its checks see them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool mappingAllowed = false;
#else
constexpr bool mappingAllowed = true;
#endif

Header* headerOf(void* array) {
  return reinterpret_cast<Header*>(static_cast<char*>(array) - headerSize);
}

void* arrayOf(Header* h) { return reinterpret_cast<char*>(h) + headerSize; }

std::size_t roundToHuge(std::size_t bytes) {
  return (bytes + hugeThreshold - 1) & ~(hugeThreshold - 1);
}

// The mappings that released arrays gave back, by size: each a multiple of `hugeThreshold`,
// aligned to it, its pages touched before. A run's stores grow, sort and drop arrays of
// hundreds of megabytes step after step; serving them, and the arena's blocks, from pages the
// run has touched already spares the fault and the zeroing of every fresh page, which in a
// virtual machine also costs the host's work. What the pool holds stays resident, so it never
// holds more than the run had in use before: a fresh mapping first gives back as much of it
// to the system (see `freshMapping`).
std::multimap<std::size_t, char*>& pool() {
  static auto* pieces = new std::multimap<std::size_t, char*>();
  return *pieces;
}

// Answers `bytes` (a multiple of `hugeThreshold`) of the smallest piece of the pool that
// holds them, the rest of the piece left in the pool; none when no piece is large enough. Of
// pieces of one size the one given back last, whose pages are likeliest still cached.
char* fromPool(std::size_t bytes) {
  auto& pieces = pool();
  auto fits = pieces.lower_bound(bytes);
  if (fits == pieces.end()) return nullptr;
  auto best = std::prev(pieces.upper_bound(fits->first));
  char* start = best->second;
  const std::size_t rest = best->first - bytes;
  pieces.erase(best);
  if (rest > 0) pieces.emplace(rest, start + bytes);
  return start;
}

// Gives back to the system pieces of the pool, smallest first, until they add up to
// `bytes` or the pool is empty.
void trimPool(std::size_t bytes) {
  auto& pieces = pool();
  std::size_t freed = 0;
  while (freed < bytes && !pieces.empty()) {
    auto smallest = pieces.begin();
    ::munmap(smallest->second, smallest->first);
    memoryLimit::giveBack(smallest->first);
    freed += smallest->first;
    pieces.erase(smallest);
  }
}

// Answers `bytes` (a multiple of `hugeThreshold`) of fresh zeroed memory aligned to it and
// advised to use huge pages, or none, also when the memory limit refuses them; `counted` of
// the bytes are counted against the limit already. Touches neither the pool nor anything else
// shared but the (atomic) count of the memory limit, so that the helper of `ReadyPages` may
// run it.
char* newMapping(std::size_t bytes, std::size_t counted = 0) {
  const std::size_t more = bytes - counted;
  if (!memoryLimit::take(more)) return nullptr;
  const std::size_t mapped = bytes + hugeThreshold;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    memoryLimit::giveBack(more);
    return nullptr;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const auto aligned = (start + hugeThreshold - 1) & ~(hugeThreshold - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + mapped;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

// Fresh one-page blocks that a helper thread maps and faults in ahead of the run. The first
// touch of a fresh page is the kernel zeroing it (in a virtual machine also the host's work):
// a tenth and more of a large evaluation's time, spent on the run's own thread in the middle
// of its work. Done ahead on another processor, it is off that path: a fresh mapping of one
// page is a ready block, a larger one has ready blocks moved to its front (the kernel moves
// their page tables, nothing is copied or zeroed again). The helper starts once the run has
// asked for `startAfter` fresh pages, and keeps ready a sixteenth of what the run has asked
// for, at most `capacity` blocks: a small run starts nothing, a large one holds at most that
// much memory it may not use. The run's thread never waits for the helper: what is not ready
// it maps itself.
class ReadyPages {
 public:
  static constexpr int32_t capacity = 32;

  static ReadyPages& instance() {
    // Never destroyed: the helper may still wait on it while the run ends.
    static auto* pages = new ReadyPages();
    return *pages;
  }

  // Notes that the run asks for `pages` fresh pages, and puts up to that many ready blocks
  // (at most `capacity`) into `blocks`; answers how many. Each is `hugeThreshold` bytes of
  // zero bits, faulted in.
  int32_t take(char** blocks, std::size_t pages) {
    asked += static_cast<int64_t>(pages);
    if (asked < startAfter) return 0;
    int32_t count = 0;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!started) start();
      wanted = std::min<int64_t>(capacity, asked / 16);
      while (readyCount > 0 && static_cast<std::size_t>(count) < pages) {
        blocks[count++] = ready[--readyCount];
      }
    }
    more.notify_one();
    return count;
  }

 private:
  static constexpr int64_t startAfter = 32;
  static constexpr std::size_t smallPage = 4096;

  // Under `lock`. The helper blocks every signal (it inherits the mask in force when it is
  // made), so that the run's thread alone receives them and runs their handlers.
  void start() {
    started = true;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      std::thread([this] { prepare(); }).detach();
    } catch (const std::system_error&) {
      // No thread: the run maps its own pages.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  void prepare() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      more.wait(hold, [this] { return readyCount < wanted; });
      hold.unlock();
      char* block = newMapping(hugeThreshold);
      if (block != nullptr) {
        // One write per small page: a huge page comes in with the first.
        for (std::size_t at = 0; at < hugeThreshold; at += smallPage) {
          reinterpret_cast<volatile char*>(block)[at] = 0;
        }
      }
      hold.lock();
      // Out of memory: the run's own mappings say so.
      if (block == nullptr) return;
      ready[readyCount++] = block;
    }
  }

  std::mutex lock;
  std::condition_variable more;
  // Under `lock`: the blocks ready, how many the helper keeps ready, whether it runs.
  char* ready[capacity] = {};
  int32_t readyCount = 0;
  int64_t wanted = 0;
  bool started = false;
  // The fresh pages the run has asked for; the run's thread only.
  int64_t asked = 0;
};

// Answers `bytes` (a multiple of `hugeThreshold`) of fresh zeroed memory aligned to it, or
// none: ready blocks first (see ReadyPages). As much of the pool is given back first, so that
// the memory the run holds grows only when it needs more than it ever released.
char* freshMapping(std::size_t bytes) {
  trimPool(bytes);
  const std::size_t pages = bytes / hugeThreshold;
  char* blocks[ReadyPages::capacity];
  const int32_t count = ReadyPages::instance().take(blocks, pages);
  if (pages == 1 && count == 1) return blocks[0];
  // Each ready block was counted when the helper mapped it: moved, it stands where pages of
  // `start` would; otherwise the page of `start` it leaves stands for it.
  const std::size_t ready = static_cast<std::size_t>(count) * hugeThreshold;
  char* start = newMapping(bytes, ready);
  for (int32_t k = 0; k < count; ++k) {
    void* moved = MAP_FAILED;
    if (start != nullptr) {
      moved = ::mremap(blocks[k], hugeThreshold, hugeThreshold, MREMAP_MAYMOVE | MREMAP_FIXED,
                       start + static_cast<std::size_t>(k) * hugeThreshold);
    }
    if (moved == MAP_FAILED) ::munmap(blocks[k], hugeThreshold);
  }
  if (start == nullptr) memoryLimit::giveBack(ready);
  return start;
}

// Answers an array of `bytes` (a header more taken), zeroed when `zeroed`, or none.
void* take(std::size_t bytes, bool zeroed) {
  const std::size_t total = bytes + headerSize;
  Header* h = nullptr;
  if (mappingAllowed && total >= hugeThreshold) {
    const std::size_t mapped = roundToHuge(total);
    h = reinterpret_cast<Header*>(mapHuge(mapped, zeroed));
    if (h == nullptr) return nullptr;
    h->mapped = mapped;
  } else {
    if (!memoryLimit::take(total)) return nullptr;
    h = static_cast<Header*>(zeroed ? std::calloc(1, total) : std::malloc(total));
    if (h == nullptr) {
      memoryLimit::giveBack(total);
      return nullptr;
    }
    h->mapped = 0;
  }
  h->bytes = bytes;
  return arrayOf(h);
}

}  // namespace

char* mapHuge(std::size_t bytes, bool zeroed) {
  char* reused = fromPool(bytes);
  if (reused == nullptr) return freshMapping(bytes);
  if (zeroed) std::memset(reused, 0, bytes);
  return reused;
}

void* allocateZeroed(std::size_t bytes) { return take(bytes, true); }

void* resize(void* array, std::size_t bytes) {
  if (array == nullptr) return take(bytes, false);
  Header* h = headerOf(array);
  const std::size_t total = bytes + headerSize;
  if (h->mapped == 0 && (!mappingAllowed || total < hugeThreshold)) {
    const std::size_t before = h->bytes + headerSize;
    if (total > before && !memoryLimit::take(total - before)) return nullptr;
    auto* grown = static_cast<Header*>(std::realloc(h, total));
    if (grown == nullptr) {
      if (total > before) memoryLimit::giveBack(total - before);
      return nullptr;
    }
    if (total < before) memoryLimit::giveBack(before - total);
    grown->bytes = bytes;
    return arrayOf(grown);
  }
  if (h->mapped != 0 && roundToHuge(total) == h->mapped) {
    h->bytes = bytes;
    return array;
  }
  // Between malloc and a mapping, or to a mapping of another size: a new array and a copy.
  const std::size_t kept = h->bytes < bytes ? h->bytes : bytes;
  void* fresh = take(bytes, false);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, array, kept);
  release(array);
  return fresh;
}

void unmapHuge(char* memory, std::size_t bytes) {
  try {
    pool().emplace(bytes, memory);
  } catch (const std::bad_alloc&) {
    ::munmap(memory, bytes);
    memoryLimit::giveBack(bytes);
  }
}

void trimPoolTo(std::size_t keep) {
  std::size_t pooled = 0;
  for (const auto& piece : pool()) pooled += piece.first;
  if (pooled > keep) trimPool(pooled - keep);
}

void release(void* array) {
  if (array == nullptr) return;
  Header* h = headerOf(array);
  if (h->mapped != 0) {
    try {
      pool().emplace(h->mapped, reinterpret_cast<char*>(h));
    } catch (const std::bad_alloc&) {
      // No room to note the piece: the system takes it back.
      const std::size_t mapped = h->mapped;
      ::munmap(h, mapped);
      memoryLimit::giveBack(mapped);
    }
  } else {
    memoryLimit::giveBack(h->bytes + headerSize);
    std::free(h);
  }
}

}  // namespace largeArray
