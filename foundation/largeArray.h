#pragma once

#include <cstddef>

// Arrays outside the arena that may grow to many megabytes: the hash tables and tuple arrays
// of the stores. Taking fresh memory from the system is dear (a fault, and in a virtual
// machine the host's work, for every page first touched), and a table probed at random misses
// the translation cache on every look-up of a small page; so an array of `hugeThreshold`
// bytes or more is mapped on its own in aligned huge pages, and its pages serve the next
// large arrays and arena blocks once it is released. Smaller arrays come from malloc. The
// interface is malloc's: every call answers none when no memory is left, and a failed
// `resize` leaves the array as it was.
namespace largeArray {

// The size from which an array is mapped in huge pages of its own.
constexpr std::size_t hugeThreshold = std::size_t{1} << 21;

// The largest array that one huge page holds, its header included.
constexpr std::size_t onePageBytes = hugeThreshold - 2 * sizeof(std::size_t);

// Answers `bytes` of memory, all zero bits.
void* allocateZeroed(std::size_t bytes);
// Answers `array` (none: a new one) with room for `bytes`, its contents kept up to the
// smaller of the two sizes.
void* resize(void* array, std::size_t bytes);
// Gives back `array` (none: nothing).
void release(void* array);

// Answers `bytes` (a multiple of `hugeThreshold`) of memory aligned to it in huge pages where
// the system offers them, or none: pages a released array gave back when there are enough of
// them in one piece, else a fresh mapping. All zero bits when `zeroed`, otherwise anything.
// The arena's blocks, which live for the run, come from here.
char* mapHuge(std::size_t bytes, bool zeroed);

// Gives back `bytes` of memory that `mapHuge` answered: its pages serve the next large arrays
// and arena blocks.
void unmapHuge(char* memory, std::size_t bytes);
// Gives back to the system pieces of the pool, smallest first, until it holds at most
// `keep` bytes: what the pool keeps counts against the memory limit.
void trimPoolTo(std::size_t keep);
}  // namespace largeArray
