#pragma once

#include <cstddef>

// Arrays outside the arena that may grow to many megabytes: the hash tables and tuple arrays
// of the stores. Taking fresh memory from the system is dear (a fault, and in a virtual
// machine the host's work, for every page first touched), and a table probed at random misses
// the translation cache on every look-up of a small page; so an array of `hugeThreshold`
// bytes or more is mapped on its own in aligned huge pages, given back whole when released
// (the system hands the same pages to the next mapping cheaply). Smaller arrays come from
// malloc. The interface is malloc's: every call answers none when no memory is left, and a
// failed `resize` leaves the array as it was.
namespace largeArray {

// The size from which an array is mapped in huge pages of its own.
constexpr std::size_t hugeThreshold = std::size_t{1} << 21;

// Answers `bytes` of memory, all zero bits.
void* allocateZeroed(std::size_t bytes);
// Answers `array` (none: a new one) with room for `bytes`, its contents kept up to the
// smaller of the two sizes.
void* resize(void* array, std::size_t bytes);
// Gives back `array` (none: nothing).
void release(void* array);

// Answers `bytes` (a multiple of `hugeThreshold`) of fresh zeroed memory, aligned to it and
// advised to use huge pages, or none. The arena's blocks, which live for the run.
char* mapHuge(std::size_t bytes);

}  // namespace largeArray
