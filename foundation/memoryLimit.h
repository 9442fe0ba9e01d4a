#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The run's own bound on the memory it holds. With overcommit on and no swap, an allocation
// of the system never fails: a run that outgrows the machine is ended by the kernel without a
// word. So every path that takes a large block (the arena's blocks, the large arrays, the
// intern table of the texts) counts it here first, and a block that would carry the count
// past the limit is refused as if the system had none left: the caller answers none, and the
// run ends with "(* Out of memory *)" (see endRunOutOfMemory). Counting is per block, never
// per object; the helper thread of the large arrays counts its blocks too, so the count is
// atomic.
namespace memoryLimit {

// The share of the machine's memory (or of the control group's limit, where one is set) that
// bounds a run unless TARVOLEN_MEMORY_LIMIT says otherwise.
constexpr int32_t defaultPercent = 80;

// The smallest limit that TARVOLEN_MEMORY_LIMIT may set: below it not even the first blocks
// of a run fit (a one-fact program needs some 8 MiB).
constexpr std::size_t smallestLimit = std::size_t{16} << 20;

// The bytes counted so far and the limit; no limit (the largest value) until `setUp` or
// `setLimit` runs, so that the unit tests and the objects made before `main` are not bound.
// While a query runs, the count may pass `soft` (below the limit by a reserve): the memory is
// taken and `passed` is set, so that the query stops at its next check and gives its memory
// back, while the reserve serves it until then.
struct Count {
  std::atomic<std::size_t> held{0};
  std::size_t limit = SIZE_MAX;
  std::size_t soft = SIZE_MAX;
  std::atomic<bool> passed{false};
};
extern Count count;

// Counts `bytes` more and answers true when the count stays within the limit; otherwise
// counts nothing and answers false: the caller then takes no memory and fails as out of it.
inline bool take(std::size_t bytes) {
  const std::size_t now = count.held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (now <= count.soft && now >= bytes) return true;
  if (now <= count.limit && now >= bytes) {
    if (count.soft != count.limit) count.passed.store(true, std::memory_order_relaxed);
    return true;
  }
  count.held.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

// Lets the count pass the soft bound of a query (see Count) while `on`; the bound is the limit
// less an eighth of it, at most 256 MiB. Off, the soft bound is the limit and `passed` clear.
void reserveForQuery(bool on);

// Answers true when the running query passed its soft bound.
inline bool passed() { return count.passed.load(std::memory_order_relaxed); }

// Counts `bytes` less: a block taken with `take` is given back to the system.
inline void giveBack(std::size_t bytes) { count.held.fetch_sub(bytes, std::memory_order_relaxed); }

// Answers the bytes counted now.
inline std::size_t held() { return count.held.load(std::memory_order_relaxed); }

// Answers the limit in bytes.
inline std::size_t limit() { return count.limit; }

// Does what operator new does when no memory comes: runs the new-handler (which ends the run
// or frees memory), or throws std::bad_alloc where none is set. Callers that take memory on
// their own call it and try again.
void noMemory();

// Sets the limit to `bytes`.
void setLimit(std::size_t bytes);

// Answers the name of the environment variable that sets the limit.
const char* variable();

// Answers the memory a run may use at most: the machine's physical memory, or the limit of
// the control group of the process where one is set and smaller (cgroup v2 memory.max of the
// group and its ancestors, cgroup v1 memory.limit_in_bytes).
std::size_t availableMemory();

// Answers the bytes `text` names: a number of bytes, optionally with a fraction, followed by
// nothing or by K, M, G or T (powers of 1024, either case, an optional B after it), or a
// percentage of `available` followed by "%" (more than 0, at most 100). Answers none for any
// other text, for 0 and for a size beyond 64 bits.
std::optional<std::size_t> parseSize(std::string_view text, std::size_t available);

// Sets the limit of the run from TARVOLEN_MEMORY_LIMIT, or to `defaultPercent` of
// `availableMemory()` when it is not set or empty. A value that `parseSize` cannot read is
// reported on the screen, naming the variable and the value, and the run keeps the default;
// so is a value below `smallestLimit`, with the bytes it names.
void setUp();

}  // namespace memoryLimit
