#include "foundation/allKeyStoreDEF.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/globals.h"
#include "foundation/largeArray.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"
#include "foundation/arena.h"

namespace {

// The level of "relation" that traces the copying of a store.
constexpr int cloneTraceLevel = 4;
// Tuple addresses fit in the low 48 bits of a slot; the bits above hold a hash tag.
constexpr int addressBits = 48;
constexpr uint64_t addressMask = (uint64_t{1} << addressBits) - 1;
// The first hash table has this many slots; it doubles when three quarters are used.
constexpr std::size_t firstSlots = 8;
// The first tuple array holds this many tuples; it grows by half.
constexpr int32_t firstTuples = 4;

// Answers the hash of the interned value pointers of `key`.
uint64_t keyHash(const SP_LIST* key) { return AllKeyStore::hashOf(key->valueArray(), key->size()); }

uint64_t tagOf(uint64_t hash) { return hash & ~addressMask; }

Tuple* tupleIn(uint64_t slot) { return reinterpret_cast<Tuple*>(slot & addressMask); }

// Answers `count` zeroed slots (a large table in huge pages: a probe then misses the cache
// but rarely the address translation as well, which a prefetch cannot hide).
uint64_t* allocateSlots(std::size_t count) {
  auto* slots = static_cast<uint64_t*>(largeArray::allocateZeroed(count * sizeof(uint64_t)));
  if (slots == nullptr) throw std::bad_alloc();
  return slots;
}

template <class T>
T* growArray(T* array, int32_t& capacity, int32_t wanted) {
  auto* fresh = static_cast<T*>(largeArray::resize(array, sizeof(T) * static_cast<std::size_t>(wanted)));
  if (fresh == nullptr) throw std::bad_alloc();
  capacity = wanted;
  return fresh;
}

}  // namespace

// The key indexes of a store, each fed every insertion, and the key positions of its
// refused ones.
struct KeyIndexSet {
  std::vector<std::unique_ptr<KeyChains>> indexes;
  std::vector<std::vector<int32_t>> refused;
  // The insertion log (see AllKeyStore::insertionLog), once asked for.
  bool logging = false;
  int32_t logBase = 0;
  std::vector<Tuple*> log;
};

namespace {

// The key index sets of the stores that have one.
std::unordered_map<const AllKeyStore*, KeyIndexSet>& keyIndexSets() {
  static std::unordered_map<const AllKeyStore*, KeyIndexSet> sets;
  return sets;
}

// Key order of whole tuples: `SP_LIST::compare`, inline here since sorting calls it on every
// step.
bool keyLess(const Tuple* a, const Tuple* b) {
  const int32_t n = a->size();
  if (n != b->size()) return n < b->size();
  const TvText* const* x = a->valueArray();
  const TvText* const* y = b->valueArray();
  for (int32_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return TvText::compare(*x[i], *y[i]) < 0;
  }
  return false;
}

// The side array entry of a sort: a tuple beside the leading word of one of its values.
struct WordEntry {
  uint64_t word;
  Tuple* tuple;
};

// The side array entry of a sort of distinct values: a value beside its leading word.
struct ValueEntry {
  uint64_t word;
  const TvText* value;
};

// The side array entry of a rank sort is one word: the leading 32 bits of the tuple's ranks
// in the high half, the tuple's index in the run in the low half.
using PackedEntry = uint64_t;

uint64_t wordOf(const WordEntry& e) { return e.word; }
uint64_t wordOf(const ValueEntry& e) { return e.word; }
uint64_t wordOf(PackedEntry e) { return e; }

template <class Entry>
void sortOnWords(Entry* entries, std::size_t count) {
  std::sort(entries, entries + count,
            [](const Entry& a, const Entry& b) { return wordOf(a) < wordOf(b); });
}

// Runs `body(from, to)` for each run [from, to) of [0, count) whose places `sameRun(from, k)`
// puts together with the first.
template <class SameRun, class Body>
void forEachRun(std::size_t count, SameRun&& sameRun, Body&& body) {
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i + 1;
    while (j < count && sameRun(i, j)) ++j;
    body(i, j);
    i = j;
  }
}

// Runs `body(from, to)` for each run [from, to) of `entries[0, count)` that shares its word.
template <class Entry, class Body>
void forEachRunOfEqualWords(const Entry* entries, std::size_t count, Body&& body) {
  const auto sameWord = [entries](std::size_t i, std::size_t j) {
    return wordOf(entries[i]) == wordOf(entries[j]);
  };
  forEachRun(count, sameWord, body);
}

// Answers the place of `value` in `table`, the distinct values a sort has met so far, putting
// it at the end when it is new. A value is in the table when its scratch word
// (`TvText::sortSlot`) names its own place there, whatever an earlier sort left in it.
uint32_t placeIn(std::vector<const TvText*>& table, const TvText* value) {
  const uint32_t s = value->sortSlot();
  if (s < table.size() && table[s] == value) return s;
  value->setSortSlot(static_cast<uint32_t>(table.size()));
  table.push_back(value);
  return value->sortSlot();
}

// Sorts [first, last), tuples of one arity whose first values share their leading word, in
// key order. Most such runs are the tuples of one first value (its pointer is the same), which
// the leading words of the second values then order without reading a text.
void sortEqualLead(Tuple** first, Tuple** last) {
  constexpr std::ptrdiff_t smallRun = 8;
  const std::ptrdiff_t n = last - first;
  if (n < 2) return;
  if (n < smallRun || (*first)->size() < 2) {
    std::sort(first, last, keyLess);
    return;
  }
  static std::vector<WordEntry>* holder = new std::vector<WordEntry>();
  std::vector<WordEntry>& entries = *holder;
  entries.clear();
  const TvText* lead = (*first)->valueArray()[0];
  bool oneLead = true;
  for (Tuple** t = first; t != last; ++t) {
    const TvText* const* values = (*t)->valueArray();
    oneLead = oneLead && values[0] == lead;
    entries.push_back({values[1]->leadingWord(), *t});
  }
  if (!oneLead) {
    std::sort(entries.begin(), entries.end(), [](const WordEntry& a, const WordEntry& b) {
      const TvText* x = a.tuple->valueArray()[0];
      const TvText* y = b.tuple->valueArray()[0];
      if (x != y) return TvText::compare(*x, *y) < 0;
      return a.word != b.word ? a.word < b.word : keyLess(a.tuple, b.tuple);
    });
    for (std::size_t i = 0; i < entries.size(); ++i) first[i] = entries[i].tuple;
    return;
  }
  // One first value: the second values' words order the run but for ties between values
  // that share their leading bytes.
  sortOnWords(entries.data(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) first[i] = entries[i].tuple;
  forEachRunOfEqualWords(entries.data(), entries.size(), [first](std::size_t i, std::size_t j) {
    if (j - i > 1) std::sort(first + i, first + j, keyLess);
  });
}

// Sorts `entries` on their words, whose bytes above `byte` (0 the least significant) they
// all share: in place, most significant byte first, so that a sort of millions of tuples
// needs no second array.
template <class Entry>
void radixOnWords(Entry* entries, std::size_t count, int byte) {
  constexpr std::size_t smallRun = 64;
  std::size_t bucketSize[256];
  int shift = 0;
  for (;; --byte) {
    if (count < smallRun || byte < 0) {
      sortOnWords(entries, count);
      return;
    }
    shift = 8 * byte;
    std::fill(bucketSize, bucketSize + 256, std::size_t{0});
    for (std::size_t i = 0; i < count; ++i) ++bucketSize[(wordOf(entries[i]) >> shift) & 0xff];
    // When every entry has this byte, the next one decides.
    if (bucketSize[(wordOf(entries[0]) >> shift) & 0xff] != count) break;
  }
  std::size_t next[256];
  std::size_t end[256];
  std::size_t offset = 0;
  for (int v = 0; v < 256; ++v) {
    next[v] = offset;
    offset += bucketSize[v];
    end[v] = offset;
  }
  // Each entry is swapped straight into its bucket until every bucket is full.
  for (int v = 0; v < 256; ++v) {
    while (next[v] < end[v]) {
      Entry moving = entries[next[v]];
      int home = static_cast<int>((wordOf(moving) >> shift) & 0xff);
      while (home != v) {
        std::swap(moving, entries[next[home]++]);
        home = static_cast<int>((wordOf(moving) >> shift) & 0xff);
      }
      entries[next[v]++] = moving;
    }
  }
  std::size_t from = 0;
  for (int v = 0; v < 256; ++v) {
    if (bucketSize[v] > 1) radixOnWords(entries + from, bucketSize[v], byte - 1);
    from += bucketSize[v];
  }
}

// Sorts each run of `first[0, count)` whose `entries` (in the same order) share their word.
void sortRunsOfEqualWords(const WordEntry* entries, Tuple** first, std::size_t count) {
  forEachRunOfEqualWords(entries, count,
                         [first](std::size_t i, std::size_t j) { sortEqualLead(first + i, first + j); });
}

template <class Entry>
Entry* newEntries(std::size_t count) {
  auto* entries = static_cast<Entry*>(largeArray::resize(nullptr, sizeof(Entry) * count));
  if (entries == nullptr) throw std::bad_alloc();
  return entries;
}

// Sorts `values` in byte order (`TvText::compare`); they are distinct.
void sortValues(std::vector<const TvText*>& values) {
  constexpr std::size_t radixRun = 4096;
  const std::size_t count = values.size();
  auto* entries = newEntries<ValueEntry>(count);
  for (std::size_t i = 0; i < count; ++i) entries[i] = {values[i]->leadingWord(), values[i]};
  if (count < radixRun) {
    sortOnWords(entries, count);
  } else {
    radixOnWords(entries, count, 7);
  }
  forEachRunOfEqualWords(entries, count, [entries](std::size_t i, std::size_t j) {
    if (j - i > 1) {
      std::sort(entries + i, entries + j, [](const ValueEntry& a, const ValueEntry& b) {
        return TvText::compare(*a.value, *b.value) < 0;
      });
    }
  });
  for (std::size_t i = 0; i < count; ++i) values[i] = entries[i].value;
  largeArray::release(entries);
}

// Key order of tuples of one arity whose values carry their ranks in their scratch words.
bool rankLess(const Tuple* a, const Tuple* b) {
  const TvText* const* x = a->valueArray();
  const TvText* const* y = b->valueArray();
  for (int32_t i = 0; i < a->size(); ++i) {
    if (x[i] != y[i]) return x[i]->sortSlot() < y[i]->sortSlot();
  }
  return false;
}

// Answers the leading 32 bits of the ranks `rankOf(0)`, `rankOf(1)`, ... of `arity` columns
// written one after another in `rankBits` bits each, zeros after the last.
template <class RankOf>
uint64_t leadingRanks(int32_t arity, int rankBits, RankOf&& rankOf) {
  constexpr int leadBits = 32;
  uint64_t key = 0;
  int bits = 0;
  for (int32_t c = 0; c < arity && bits < leadBits; ++c) {
    key = (key << rankBits) | rankOf(c);
    bits += rankBits;
  }
  return bits <= leadBits ? key << (leadBits - bits) : key >> (bits - leadBits);
}

// Answers true when a sample of `first[0, count)` shows its values to be far more than
// `most`, so that finding them all is not worth starting. The sample takes tuples at even
// steps; `n` values drawn from `d` equally likely ones are about d * (1 - exp(-n / d))
// different ones, which grows with `d`. A wrong guess costs time only: the rank sort counts
// the values exactly anyway.
bool sampleShowsManyValues(Tuple** first, std::size_t count, int32_t arity, std::size_t most) {
  constexpr std::size_t sampleTuples = 4096;
  if (count < 4 * sampleTuples) return false;
  const std::size_t step = count / sampleTuples;
  std::vector<const TvText*> seen;
  std::size_t draws = 0;
  for (std::size_t i = 0; i < count; i += step) {
    if (first[i]->size() != arity) return true;
    const TvText* const* values = first[i]->valueArray();
    for (int32_t c = 0; c < arity; ++c, ++draws) placeIn(seen, values[c]);
  }
  // As many different values as twice `most` would give, or more.
  const double d = 2.0 * static_cast<double>(most);
  const double expected = d * (1.0 - std::exp(-static_cast<double>(draws) / d));
  return static_cast<double>(seen.size()) >= expected;
}

// Sorts `first[0, count)`, tuples that should all have `arity` > 1 values, through the ranks
// of their values when the run holds at most `count` / `rankShare` distinct values: the
// distinct values are sorted once, and the tuples are sorted by the in-place radix sort on
// one word each, the leading 32 bits of their ranks written column after column beside the
// tuple's index in the run. When all ranks fit in those bits the word decides; otherwise the
// tuples that share the leading bits are sorted on their ranks. Answers false, with the run
// unchanged, when the values are more or a tuple has another arity.
//
// The side array takes half the room of the tuple-beside-word entries of the other sorts,
// which matters because the largest sort, of a query's answers, is where a run's memory
// peaks. The distinct values are found through their scratch words (`TvText::sortSlot`): a
// value is known when its word names its own place in the table, whatever an earlier sort
// left in it; once sorted, each value's word holds its rank.
bool sortByRanks(Tuple** first, std::size_t count, int32_t arity) {
  constexpr std::size_t rankShare = 8;
  constexpr uint64_t indexMask = 0xffffffffu;
  const std::size_t most = count / rankShare;
  if (sampleShowsManyValues(first, count, arity, most)) return false;
  auto* entries = newEntries<PackedEntry>(count);
  std::vector<const TvText*> distinct;
  auto slotOf = [&distinct](const TvText* v) { return placeIn(distinct, v); };
  // Pairs keep their values' places in the side array, so that only this pass reads tuples.
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i]->size() != arity || distinct.size() > most) {
      largeArray::release(entries);
      return false;
    }
    const TvText* const* values = first[i]->valueArray();
    if (arity == 2) {
      const uint64_t s0 = slotOf(values[0]);
      entries[i] = (s0 << 32) | slotOf(values[1]);
    } else {
      for (int32_t c = 0; c < arity; ++c) slotOf(values[c]);
    }
  }
  if (distinct.size() > most) {
    largeArray::release(entries);
    return false;
  }
  std::vector<uint32_t> rankOf(distinct.size());
  for (std::size_t s = 0; s < distinct.size(); ++s) rankOf[s] = static_cast<uint32_t>(s);
  sortValues(distinct);
  for (std::size_t r = 0; r < distinct.size(); ++r) {
    rankOf[distinct[r]->sortSlot()] = static_cast<uint32_t>(r);
    distinct[r]->setSortSlot(static_cast<uint32_t>(r));
  }
  const int rankBits = std::max(1, static_cast<int>(std::bit_width(distinct.size() - 1)));
  for (std::size_t i = 0; i < count; ++i) {
    uint64_t lead = 0;
    if (arity == 2) {
      const uint64_t slots = entries[i];
      lead = leadingRanks(arity, rankBits, [&rankOf, slots](int32_t c) -> uint64_t {
        return rankOf[c == 0 ? slots >> 32 : slots & indexMask];
      });
    } else {
      const TvText* const* values = first[i]->valueArray();
      lead = leadingRanks(arity, rankBits,
                          [values](int32_t c) -> uint64_t { return values[c]->sortSlot(); });
    }
    entries[i] = (lead << 32) | i;
  }
  radixOnWords(entries, count, 7);
  if (arity * rankBits > 32) {
    const auto sameLead = [entries](std::size_t i, std::size_t j) {
      return entries[i] >> 32 == entries[j] >> 32;
    };
    forEachRun(count, sameLead, [entries, first](std::size_t i, std::size_t j) {
      if (j - i < 2) return;
      std::sort(entries + i, entries + j, [first](PackedEntry a, PackedEntry b) {
        return rankLess(first[a & indexMask], first[b & indexMask]);
      });
    });
  }
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = reinterpret_cast<uintptr_t>(first[entries[i] & indexMask]);
  }
  for (std::size_t i = 0; i < count; ++i) first[i] = reinterpret_cast<Tuple*>(entries[i]);
  largeArray::release(entries);
  return true;
}

// Sorts [first, last) in key order (keyLess). Long runs of tuples of more than one value
// with few distinct values are sorted on the ranks of their values (sortByRanks). Other runs
// of some length are sorted through a side array of each tuple beside the leading word of its
// first value, so that most comparisons read no tuple; long runs by an in-place radix sort on
// that word, after which each run of equal words is sorted on the rest of the key.
void sortByKey(Tuple** first, Tuple** last) {
  constexpr std::ptrdiff_t smallRun = 64;
  constexpr std::ptrdiff_t radixRun = 4096;
  constexpr std::ptrdiff_t rankRun = 1024;
  const std::ptrdiff_t n = last - first;
  const int32_t arity = n > 0 ? (*first)->size() : 0;
  const auto count = static_cast<std::size_t>(n);
  if (n >= rankRun && arity > 1 && sortByRanks(first, count, arity)) return;
  bool uniform = n >= smallRun && arity > 0;
  for (Tuple** t = first; uniform && t != last; ++t) uniform = (*t)->size() == arity;
  if (!uniform) {
    std::sort(first, last, keyLess);
    return;
  }
  auto* entries = newEntries<WordEntry>(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = {first[i]->valueArray()[0]->leadingWord(), first[i]};
  }
  if (n < radixRun) {
    sortOnWords(entries, count);
  } else {
    radixOnWords(entries, count, 7);
  }
  for (std::size_t i = 0; i < count; ++i) first[i] = entries[i].tuple;
  sortRunsOfEqualWords(entries, first, count);
  largeArray::release(entries);
}

}  // namespace

bool isInMemoryStorage(TupleStorage* storage) {
  return dynamic_cast<aBinTree*>(storage) != nullptr ||
         dynamic_cast<AllKeyStore*>(storage) != nullptr;
}

// A store made in a query's region gives its arrays and key indexes back with the region.
AllKeyStore::AllKeyStore() {
  if (arena::Region* region = arena::enteredRegion(); region != nullptr && arena::inEnteredRegion(this)) {
    arena::atDrop(region, [](void* store) { static_cast<AllKeyStore*>(store)->releaseArrays(); }, this);
  }
}

AllKeyStore::~AllKeyStore() { releaseArrays(); }

bool AllKeyStore::Empty() { return zeroArityTuple == nullptr && tupleTotal == 0; }

void AllKeyStore::setZeroArityTuple(Tuple* t) {
  zeroArityTuple = t;
  tupleCount = 1;
  arity = 0;
}

// ---------------------------------------------------------------------------------------
// The hash table and the tuple array

std::size_t AllKeyStore::probe(const SP_LIST* key, uint64_t hash, bool& found) const {
  const uint64_t tag = tagOf(hash);
  std::size_t i = static_cast<std::size_t>(hash) & slotMask;
  for (;;) {
    const uint64_t slot = slots[i];
    if (slot == 0) {
      found = false;
      return i;
    }
    if ((slot & ~addressMask) == tag && tupleIn(slot)->equal(key)) {
      found = true;
      return i;
    }
    i = (i + 1) & slotMask;
  }
}

void AllKeyStore::prefetchStored(uint64_t hash) const {
  if (slots == nullptr) return;
  const uint64_t tag = tagOf(hash);
  // A run longer than a cache line is rare at three quarters full: the hint stops there.
  constexpr int lookedAt = 8;
  std::size_t i = static_cast<std::size_t>(hash) & slotMask;
  for (int k = 0; k < lookedAt; ++k, i = (i + 1) & slotMask) {
    const uint64_t slot = slots[i];
    if (slot == 0) return;
    if ((slot & ~addressMask) == tag) {
      prefetchLine(tupleIn(slot));
      return;
    }
  }
}

// Each tuple's hash is taken `slotAhead` entries before it is placed, and its slot
// prefetched then; its value array is prefetched `slotAhead` entries before that, and the
// tuple itself as many again. The tuples are placed in their order, as single insertions
// would place them.
void AllKeyStore::rehash(std::size_t slotCount) {
  uint64_t* fresh = allocateSlots(slotCount);
  largeArray::release(slots);
  slots = fresh;
  slotMask = slotCount - 1;
  hashed = 0;
  constexpr int32_t slotAhead = 32;
  constexpr int32_t ringSize = 64;
  static_assert(ringSize > slotAhead && (ringSize & (ringSize - 1)) == 0);
  uint64_t ring[ringSize];
  const auto hashAt = [this, &ring](int32_t k) {
    const uint64_t hash = keyHash(tuples[k]);
    ring[k & (ringSize - 1)] = hash;
    prefetchLine<true>(&slots[static_cast<std::size_t>(hash) & slotMask]);
  };
  for (int32_t k = 0; k < tupleTotal && k < slotAhead; ++k) hashAt(k);
  for (int32_t k = 0; k < tupleTotal; ++k) {
    if (k + 3 * slotAhead < tupleTotal) prefetchLine(tuples[k + 3 * slotAhead]);
    if (k + 2 * slotAhead < tupleTotal) prefetchLine(tuples[k + 2 * slotAhead]->valueArray());
    if (k + slotAhead < tupleTotal) hashAt(k + slotAhead);
    Tuple* t = tuples[k];
    const uint64_t hash = ring[k & (ringSize - 1)];
    std::size_t i = static_cast<std::size_t>(hash) & slotMask;
    while (slots[i] != 0) i = (i + 1) & slotMask;
    const auto address = reinterpret_cast<uintptr_t>(t);
    assert((address & ~addressMask) == 0);
    slots[i] = tagOf(hash) | address;
    ++hashed;
  }
}

void AllKeyStore::ensureHash() {
  if (slots != nullptr) return;
  std::size_t n = firstSlots;
  while (static_cast<std::size_t>(tupleTotal + 1) * 4 > n * 3) n *= 2;
  rehash(n);
}

void AllKeyStore::reserveSlot() {
  ensureHash();
  if (static_cast<std::size_t>(hashed + 1) * 4 > (slotMask + 1) * 3) rehash((slotMask + 1) * 2);
}

void AllKeyStore::expect(int32_t more, bool hashing) {
  if (more <= 0) return;
  const int32_t total = tupleTotal + more;
  if (total > tupleCapacity) tuples = growArray(tuples, tupleCapacity, total);
  if (!hashing && slots == nullptr) return;
  std::size_t n = slots == nullptr ? firstSlots : slotMask + 1;
  while (static_cast<std::size_t>(total) * 4 > n * 3) n *= 2;
  if (slots == nullptr || n != slotMask + 1) rehash(n);
}

void AllKeyStore::reserveTuple() {
  if (tupleTotal < tupleCapacity) return;
  const int32_t wanted = tupleCapacity < firstTuples ? firstTuples : tupleCapacity + tupleCapacity / 2;
  tuples = growArray(tuples, tupleCapacity, wanted);
}

Tuple* AllKeyStore::find(const SP_LIST* key) {
  if (key == nullptr || tupleTotal == 0) return nullptr;
  ensureHash();
  bool found = false;
  const std::size_t i = probe(key, keyHash(key), found);
  return found ? tupleIn(slots[i]) : nullptr;
}

Tuple* AllKeyStore::insert(Tuple* tuple, ARITY_LIST_CLASS* /*positions*/, bool flag) {
  if (tuple == nullptr) return nullptr;
  arity = tuple->size();
  // Once built, the table holds every stored tuple.
  if (flag || slots != nullptr) {
    reserveSlot();
    const uint64_t hash = keyHash(tuple);
    bool found = false;
    const std::size_t i = probe(tuple, hash, found);
    if (found) return tupleIn(slots[i]);
    const auto address = reinterpret_cast<uintptr_t>(tuple);
    assert((address & ~addressMask) == 0);
    slots[i] = tagOf(hash) | address;
    ++hashed;
  }
  reserveTuple();
  tuples[tupleTotal++] = tuple;
  ++tupleCount;
  if (keyIndexed) {
    KeyIndexSet& set = keyIndexSets()[this];
    for (auto& index : set.indexes) index->add(tuple);
    if (set.logging) set.log.push_back(tuple);
  }
  return nullptr;
}

Tuple* AllKeyStore::inStorage(Tuple* tuple) {
  if (zeroArityTuple != nullptr) return zeroArityTuple;
  return find(tuple);
}

// Tuples often arrive in key order (copied from another store's scan): then neither the
// sort nor the merge has anything to do. A sorted part much shorter than the new tuples is
// sorted again with them: the merge would compare every tuple once more, which costs more
// than sorting the few extra ones.
void AllKeyStore::sortNew() {
  constexpr int32_t resortShare = 16;
  if (sortedCount == tupleTotal) return;
  Tuple** middle = tuples + sortedCount;
  Tuple** end = tuples + tupleTotal;
  if (!std::is_sorted(middle, end, keyLess)) {
    if (sortedCount <= (tupleTotal - sortedCount) / resortShare) {
      sortByKey(tuples, end);
      sortedCount = tupleTotal;
      return;
    }
    sortByKey(middle, end);
  }
  if (sortedCount > 0 && keyLess(*middle, middle[-1])) {
    std::inplace_merge(tuples, middle, end, keyLess);
  }
  sortedCount = tupleTotal;
}

// ---------------------------------------------------------------------------------------
// Full iteration

void AllKeyStore::implementationScanner::firstOP() {
  store->sortNew();
  next = 0;
  if (store->tupleTotal == 0) {
    current = store->zeroArityTuple;
    return;
  }
  nextOP();
}

void AllKeyStore::implementationScanner::nextOP() {
  current = next < store->tupleTotal ? store->tuples[next++] : nullptr;
}

// ---------------------------------------------------------------------------------------
// Selections

void AllKeyStore::clearSelection() {
  scanMode = ScanMode::noSelection;
  firstPending = false;
  largeArray::release(selected);
  selected = nullptr;
  selectedCount = 0;
  selectedCapacity = 0;
  selectedCursor = 0;
}

void AllKeyStore::select(Tuple* t) {
  if (selectedCount >= selectedCapacity) {
    selected = growArray(selected, selectedCapacity,
                         selectedCapacity < firstTuples ? firstTuples : 2 * selectedCapacity);
  }
  selected[selectedCount++] = t;
}

void AllKeyStore::finishSelection() {
  if (selectedCount > 0) {
    scanMode = ScanMode::listSelection;
    firstPending = true;
    selectedCursor = 0;
  } else {
    clearSelection();
  }
}

void AllKeyStore::selectRange(int32_t from, int32_t to) {
  clearSelection();
  if (to > from) {
    selected = growArray(selected, selectedCapacity, to - from);
    std::copy(tuples + from, tuples + to, selected);
    selectedCount = to - from;
  }
  finishSelection();
}

void AllKeyStore::set_action() {
  clearSelection();
  scanMode = ScanMode::allTuples;
  firstPending = true;
}

Tuple* AllKeyStore::get_tuple() {
  if (firstPending && scanMode == ScanMode::allTuples) {
    // The tuples are taken at the first read, so the store may grow while they are read.
    scan([this](Tuple* t) { select(t); });
    if (selectedCount > 0) {
      scanMode = ScanMode::listSelection;
    } else {
      clearSelection();
    }
  } else if (firstPending && scanMode == ScanMode::noSelection) {
    firstPending = false;
  }
  if (scanMode == ScanMode::noSelection) return nullptr;
  if (firstPending) {
    selectedCursor = 0;
    firstPending = false;
  }
  Tuple* answer = selectedCursor < selectedCount ? selected[selectedCursor++] : nullptr;
  if (answer == nullptr) clearSelection();
  return answer;
}

int32_t AllKeyStore::boundOf(const SP_LIST* key, bool orEqual) {
  Tuple** end = tuples + tupleTotal;
  Tuple** at = orEqual
      ? std::upper_bound(tuples, end, key,
                         [](const SP_LIST* k, const Tuple* t) { return k->compare(*t) < 0; })
      : std::lower_bound(tuples, end, key,
                         [](const Tuple* t, const SP_LIST* k) { return t->compare(*k) < 0; });
  return static_cast<int32_t>(at - tuples);
}

// Keys of another size than the stored tuples are not ordered against them: they select
// nothing, except for `scan_NotEqual`, which then selects every tuple.
void AllKeyStore::scan_less(SP_LIST* key) {
  clearSelection();
  if (key == nullptr || key->size() != arity) return;
  sortNew();
  selectRange(0, boundOf(key, false));
}

void AllKeyStore::scan_lessEqual(SP_LIST* key) {
  clearSelection();
  if (key == nullptr || key->size() != arity) return;
  sortNew();
  selectRange(0, boundOf(key, true));
}

void AllKeyStore::scan_greater(SP_LIST* key) {
  clearSelection();
  if (key == nullptr || key->size() != arity) return;
  sortNew();
  selectRange(boundOf(key, true), tupleTotal);
}

void AllKeyStore::scan_greaterEqual(SP_LIST* key) {
  clearSelection();
  if (key == nullptr || key->size() != arity) return;
  sortNew();
  selectRange(boundOf(key, false), tupleTotal);
}

void AllKeyStore::scan_NotEqual(SP_LIST* key) {
  clearSelection();
  if (key == nullptr) return;
  sortNew();
  if (key->size() != arity) {
    selectRange(0, tupleTotal);
    return;
  }
  const int32_t from = boundOf(key, false);
  const int32_t to = boundOf(key, true);
  for (int32_t i = 0; i < tupleTotal; ++i) {
    if (i < from || i >= to) select(tuples[i]);
  }
  finishSelection();
}

void AllKeyStore::scan_equal(SP_LIST* key) {
  clearSelection();
  if (key == nullptr || key->size() != arity) return;
  if (Tuple* t = find(key)) select(t);
  finishSelection();
}

TList* AllKeyStore::getProjectedTuple() {
  auto* list = new TList();
  scanProjectedTuple([list](Tuple* p) { list->append(p); });
  return list;
}

// ---------------------------------------------------------------------------------------
// Copying

TupleStorage* AllKeyStore::clone(EventAttributes* targetAttributes, double weight,
                                 const std::string* targetName) {
  return cloneShared(targetAttributes, weight, targetName, nullptr);
}

AllKeyStore* AllKeyStore::cloneShared(EventAttributes* targetAttributes, double weight,
                                      const std::string* targetName,
                                      aBinTree::CloneMap* copies) {
  const bool trace = program().relationOutput.test(cloneTraceLevel);
  if (trace) {
    screen() << "aBINTREECLONE\n";
    displayTuples();
  }
  auto* c = new AllKeyStore();
  if (tupleTotal > 0) {
    sortNew();
    c->tuples = growArray(c->tuples, c->tupleCapacity, tupleTotal);
    for (int32_t i = 0; i < tupleTotal; ++i) {
      c->tuples[i] = aBinTree::adjustShared(tuples[i], targetAttributes, weight, targetName, copies);
    }
    // The copies hold the same values, so they keep the key order.
    c->tupleTotal = tupleTotal;
    c->sortedCount = tupleTotal;
    c->tupleCount = tupleCount;
    c->arity = arity;
  } else if (zeroArityTuple != nullptr) {
    c->zeroArityTuple =
        aBinTree::adjustShared(zeroArityTuple, targetAttributes, weight, targetName, copies);
    c->tupleCount = 1;
  }
  if (trace) c->displayTuples();
  return c;
}

void AllKeyStore::releaseArrays() {
  if (keyIndexed) {
    keyIndexSets().erase(this);
    keyIndexed = false;
  }
  largeArray::release(tuples);
  largeArray::release(slots);
  largeArray::release(selected);
  tuples = nullptr;
  slots = nullptr;
  selected = nullptr;
  tupleTotal = tupleCapacity = sortedCount = 0;
  slotMask = 0;
  hashed = 0;
  selectedCount = selectedCapacity = selectedCursor = 0;
  scanMode = ScanMode::noSelection;
  firstPending = false;
  tupleCount = 0;
}

// ---------------------------------------------------------------------------------------
// Key indexes

bool AllKeyStore::keyBefore(const Tuple* a, const Tuple* b) { return keyLess(a, b); }

KeyIndexSet& AllKeyStore::indexSet() {
  keyIndexed = true;
  return keyIndexSets()[this];
}

const KeyChains& AllKeyStore::keyIndex(const std::vector<int32_t>& positions) {
  KeyIndexSet& set = indexSet();
  for (auto& index : set.indexes) {
    if (index->keyPositions() == positions && index->ordered()) {
      index->settle();
      return *index;
    }
  }
  auto index = std::make_unique<KeyChains>(positions, static_cast<std::size_t>(tupleTotal), keyLess);
  // In key order, as the scan delivers them.
  sortNew();
  for (int32_t i = 0; i < tupleTotal; ++i) index->add(tuples[i]);
  index->settle();
  set.indexes.push_back(std::move(index));
  return *set.indexes.back();
}

const std::vector<Tuple*>& AllKeyStore::insertionLog(int32_t& base) {
  KeyIndexSet& set = indexSet();
  if (!set.logging) {
    set.logging = true;
    set.logBase = tupleTotal;
  }
  base = set.logBase;
  return set.log;
}

const KeyChains& AllKeyStore::unorderedKeyIndex(const std::vector<int32_t>& positions) {
  KeyIndexSet& set = indexSet();
  for (auto& index : set.indexes) {
    if (index->keyPositions() == positions && !index->ordered()) return *index;
  }
  auto index = std::make_unique<KeyChains>(positions, static_cast<std::size_t>(tupleTotal));
  for (int32_t i = 0; i < tupleTotal; ++i) index->add(tuples[i]);
  set.indexes.push_back(std::move(index));
  return *set.indexes.back();
}

void AllKeyStore::refuseKeyIndex(const std::vector<int32_t>& positions) {
  if (refusesKeyIndex(positions)) return;
  KeyIndexSet& set = indexSet();
  std::erase_if(set.indexes, [&positions](const std::unique_ptr<KeyChains>& index) {
    return index->keyPositions() == positions;
  });
  set.refused.push_back(positions);
}

bool AllKeyStore::refusesKeyIndex(const std::vector<int32_t>& positions) const {
  if (!keyIndexed) return false;
  const auto found = keyIndexSets().find(this);
  if (found == keyIndexSets().end()) return false;
  const auto& refused = found->second.refused;
  return std::find(refused.begin(), refused.end(), positions) != refused.end();
}

void AllKeyStore::dropKeyIndexes() {
  auto& sets = keyIndexSets();
  for (auto& [store, set] : sets) const_cast<AllKeyStore*>(store)->keyIndexed = false;
  sets.clear();
}
