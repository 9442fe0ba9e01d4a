#include "foundation/largeArray.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// Answers an array of `bytes` (a header more taken), zeroed when `zeroed`, or none.
void* take(std::size_t bytes, bool zeroed) {
  const std::size_t total = bytes + headerSize;
  Header* h = nullptr;
  if (mappingAllowed && total >= hugeThreshold) {
    const std::size_t mapped = roundToHuge(total);
    h = reinterpret_cast<Header*>(mapHuge(mapped));
    if (h == nullptr) return nullptr;
    h->mapped = mapped;
  } else {
    h = static_cast<Header*>(zeroed ? std::calloc(1, total) : std::malloc(total));
    if (h == nullptr) return nullptr;
    h->mapped = 0;
  }
  h->bytes = bytes;
  return arrayOf(h);
}

}  // namespace

char* mapHuge(std::size_t bytes) {
  const std::size_t mapped = bytes + hugeThreshold;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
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

void* allocateZeroed(std::size_t bytes) { return take(bytes, true); }

void* resize(void* array, std::size_t bytes) {
  if (array == nullptr) return take(bytes, false);
  Header* h = headerOf(array);
  const std::size_t total = bytes + headerSize;
  if (h->mapped == 0 && (!mappingAllowed || total < hugeThreshold)) {
    auto* grown = static_cast<Header*>(std::realloc(h, total));
    if (grown == nullptr) return nullptr;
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

void release(void* array) {
  if (array == nullptr) return;
  Header* h = headerOf(array);
  if (h->mapped != 0) {
    ::munmap(h, h->mapped);
  } else {
    std::free(h);
  }
}

}  // namespace largeArray
