#include "foundation/tvTextDEF.h"

#include "foundation/arena.h"
#include "foundation/memoryLimit.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

// The sort scratch word fills padding: every interned value costs the same as without it.
static_assert(sizeof(void*) != 8 || sizeof(TvText) == 32, "TvText grew beyond four words");

namespace {

// Returns the part of `bytes` before its first NUL byte.
std::string_view cutAtNul(std::string_view bytes) {
  std::size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

// Mixes the bytes of a value into the intern table's probe hash (not the tuple hash).
uint64_t probeHash(std::string_view bytes) {
  constexpr uint64_t mul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0xCBF29CE484222325ull ^ (bytes.size() * mul);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * mul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  uint64_t tail = 0;
  for (std::size_t i = 0; i < n; ++i) tail |= uint64_t{p[i]} << (8 * i);
  h = (h ^ tail) * mul;
  h ^= h >> 32;
  return h;
}

// The run's set of interned values: open addressing with linear probing over a power-of-two
// number of slots, kept at most half full. It lives as long as the run, like the values.
class InternTable {
 public:
  const TvText* find(std::string_view bytes, uint64_t hash) const {
    if (slots == nullptr) return nullptr;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.value == nullptr) return nullptr;
      if (s.hash == hash && s.value->view() == bytes) return s.value;
    }
  }

  void add(const TvText* value, uint64_t hash) {
    if (2 * (used + 1) > capacity) grow();
    place(Slot{hash, value});
    ++used;
  }

 private:
  struct Slot {
    uint64_t hash;
    const TvText* value;
  };

  static constexpr std::size_t initialSlots = 1024;
  // Tables of at least this many bytes are mapped rather than taken from the heap.
  static constexpr std::size_t hugeTableBytes = std::size_t{1} << 21;

  void place(Slot slot) {
    std::size_t i = slot.hash & mask;
    while (slots[i].value != nullptr) i = (i + 1) & mask;
    slots[i] = slot;
  }

  // The new slots are taken first: when none come, the table stays as it was.
  void grow() {
    const std::size_t grown = capacity == 0 ? initialSlots : 2 * capacity;
    Slot* fresh = allocateSlots(grown);
    Slot* old = slots;
    std::size_t oldCapacity = capacity;
    capacity = grown;
    mask = capacity - 1;
    slots = fresh;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].value != nullptr) place(old[i]);
    }
    freeSlots(old, oldCapacity);
  }

  // Answers `count` zeroed slots, counted against the memory limit; while none come, the
  // new-handler runs (it ends the run). Large tables are mapped on huge pages where the
  // system offers them: a run with millions of values touches the table at random.
  static Slot* allocateSlots(std::size_t count) {
    const std::size_t bytes = count * sizeof(Slot);
    for (;;) {
      if (memoryLimit::take(bytes)) {
        if (bytes < hugeTableBytes) {
          if (auto* s = static_cast<Slot*>(std::calloc(count, sizeof(Slot)))) return s;
        } else {
          void* raw = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          if (raw != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            ::madvise(raw, bytes, MADV_HUGEPAGE);
#endif
            return static_cast<Slot*>(raw);
          }
        }
        memoryLimit::giveBack(bytes);
      }
      memoryLimit::noMemory();
    }
  }

  static void freeSlots(Slot* s, std::size_t count) {
    if (s == nullptr) return;
    if (count * sizeof(Slot) < hugeTableBytes) {
      std::free(s);
    } else {
      ::munmap(s, count * sizeof(Slot));
    }
    memoryLimit::giveBack(count * sizeof(Slot));
  }

  Slot* slots = nullptr;
  std::size_t capacity = 0;
  std::size_t mask = 0;
  std::size_t used = 0;
};

// Answers `buffer` grown or shrunk to `bytes` as realloc does; while no memory comes, the
// new-handler runs (it ends the run).
void* reallocated(void* buffer, std::size_t bytes) {
  for (;;) {
    if (void* moved = std::realloc(buffer, bytes)) return moved;
    memoryLimit::noMemory();
  }
}

InternTable& internTable() {
  static InternTable* table = new InternTable;
  return *table;
}

}  // namespace

TvText::TvText(InternTag, std::string_view bytes)
    : size(static_cast<int32_t>(bytes.size())),
      textWeight(weightOf(bytes)),
      interned(true),
      head(headOf(bytes)) {
  char* copy = static_cast<char*>(arena::allocate(bytes.size() + 1, 1));
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  chars = copy;
}

TvText::~TvText() {
  if (!interned) std::free(chars);
}

void TvText::put(char ch) {
  if (ch == '\0') return;
  chars = static_cast<char*>(reallocated(chars, static_cast<std::size_t>(size) + 2));
  chars[size] = ch;
  chars[size + 1] = '\0';
  if (size < headBytes) {
    head |= uint64_t{static_cast<unsigned char>(ch)} << (8 * (headBytes - 1 - size));
  }
  ++size;
  textWeight += static_cast<uint32_t>(size) * static_cast<unsigned char>(ch);
}

void TvText::fromText(std::string_view text) {
  text = cutAtNul(text);
  chars = static_cast<char*>(reallocated(chars, text.size() + 1));
  std::memcpy(chars, text.data(), text.size());
  chars[text.size()] = '\0';
  size = static_cast<int32_t>(text.size());
  textWeight = weightOf(text);
  head = headOf(text);
}

const TvText* TvText::intern(std::string_view bytes) {
  bytes = cutAtNul(bytes);
  InternTable& table = internTable();
  uint64_t hash = probeHash(bytes);
  if (const TvText* found = table.find(bytes, hash)) return found;
  // Interned values live for the run, whatever query meets them first.
  arena::Lasting lasting;
  const TvText* value = new TvText(InternTag{}, bytes);
  table.add(value, hash);
  return value;
}

const TvText* TvText::intern(const TvText& value) {
  if (value.interned) return &value;
  return intern(value.view());
}

const TvText* TvText::empty() {
  static const TvText* emptyValue = intern(std::string_view());
  return emptyValue;
}

uint64_t TvText::headOf(std::string_view bytes) {
  uint64_t h = 0;
  for (int32_t i = 0; i < headBytes; ++i) {
    h <<= 8;
    if (static_cast<std::size_t>(i) < bytes.size()) h |= static_cast<unsigned char>(bytes[i]);
  }
  return h;
}

uint32_t TvText::weightOf(std::string_view bytes) {
  uint32_t w = 0;
  uint32_t i = 0;
  for (unsigned char byte : bytes) {
    ++i;
    w += i * byte;
  }
  return w;
}
