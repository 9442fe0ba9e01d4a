#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/tupleDEF.h"

// Tuples chained per exact key: the identities of their values at the key positions (values
// are interned, so equal texts are one object). A tuple whose key names a missing value
// belongs to no chain and matches nothing. The hash joins build one over their build operand
// for each evaluation; an in-memory store keeps one per key over its own tuples across
// evaluations (see AllKeyStore::keyIndex), updated by every insertion.
//
// A chain holds its tuples in the order they were added, or, when the chains are ordered
// by `before`, in that order from the last `settle` on: the tuples added since then follow
// the others and are not matched until the next `settle` puts them in their places.
class KeyChains {
 public:
  // Answers true when `a` comes before `b`.
  using Order = bool (*)(const Tuple* a, const Tuple* b);

  // `positions` are 1-based; `expected` tuples are made room for. `before` none: every chain
  // keeps the order of addition, and every tuple added is matched at once.
  KeyChains(std::vector<int32_t> positions, std::size_t expected, Order before = nullptr)
      : positions(std::move(positions)), before(before) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots.assign(capacity, -1);
    tuples.reserve(expected);
    nextInChain.reserve(expected);
  }

  // The key positions.
  const std::vector<int32_t>& keyPositions() const { return positions; }
  // Answers true when the chains are ordered.
  bool ordered() const { return before != nullptr; }

  // Appends `tuple` to the chain of its key.
  void add(Tuple* tuple) {
    uint64_t hash = 0;
    if (!keyHash(tuple, positions, hash)) return;
    const auto index = static_cast<int32_t>(tuples.size());
    tuples.push_back(tuple);
    nextInChain.push_back(-1);
    if (before == nullptr) matchedLimit = index + 1;
    std::size_t slot = find(tuple, positions, hash);
    if (slots[slot] < 0) {
      slots[slot] = static_cast<int32_t>(chains.size());
      chains.push_back(Chain{hash, index, index});
      if (before != nullptr) unsorted.push_back(0);
      if (2 * chains.size() > slots.size()) grow();
      return;
    }
    const auto c = static_cast<std::size_t>(slots[slot]);
    Chain& chain = chains[c];
    if (before != nullptr && unsorted[c] == 0 &&
        before(tuple, tuples[static_cast<std::size_t>(chain.last)])) {
      unsorted[c] = 1;
      unsortedChains.push_back(static_cast<int32_t>(c));
    }
    nextInChain[static_cast<std::size_t>(chain.last)] = index;
    chain.last = index;
  }

  // Puts the tuples added since the last call in their places of their chains' order: from
  // now on they are matched.
  void settle() {
    const auto settled = matchedLimit;
    std::vector<int32_t> members;
    for (int32_t c : unsortedChains) {
      Chain& chain = chains[static_cast<std::size_t>(c)];
      members.clear();
      for (int32_t i = chain.first; i >= 0; i = nextInChain[static_cast<std::size_t>(i)]) {
        members.push_back(i);
      }
      // The tuples matched before keep their order; the new ones follow them, by index.
      const auto middle = std::find_if(members.begin(), members.end(),
                                       [settled](int32_t i) { return i >= settled; });
      const auto less = [this](int32_t a, int32_t b) {
        return before(tuples[static_cast<std::size_t>(a)], tuples[static_cast<std::size_t>(b)]);
      };
      std::sort(middle, members.end(), less);
      std::inplace_merge(members.begin(), middle, members.end(), less);
      for (std::size_t k = 0; k + 1 < members.size(); ++k) {
        nextInChain[static_cast<std::size_t>(members[k])] = members[k + 1];
      }
      nextInChain[static_cast<std::size_t>(members.back())] = -1;
      chain.first = members.front();
      chain.last = members.back();
      unsorted[static_cast<std::size_t>(c)] = 0;
    }
    unsortedChains.clear();
    matchedLimit = static_cast<int32_t>(tuples.size());
  }

  // Runs `body(u)` for every matched tuple u whose key equals the values of `probe` at
  // `probePositions`, in the order of its chain.
  template <class Body>
  void forEachMatch(Tuple* probe, const std::vector<int32_t>& probePositions, Body&& body) const {
    uint64_t hash = 0;
    if (!keyHash(probe, probePositions, hash)) return;
    const int32_t c = slots[find(probe, probePositions, hash)];
    if (c < 0) return;
    for (int32_t i = chains[static_cast<std::size_t>(c)].first; i >= 0 && i < matchedLimit;
         i = nextInChain[static_cast<std::size_t>(i)]) {
      body(tuples[static_cast<std::size_t>(i)]);
    }
  }

  // Answers true when a matched tuple has the values `values` at the key positions (one
  // interned value per key position, in order).
  bool hasMatchOf(const TvText* const* values) const {
    bool found = false;
    forEachFirstOf(values, [&found](int32_t) { found = true; });
    return found;
  }

  // Runs `body(u)` for every matched tuple u whose values at the key positions are `values`
  // (one interned value per key position, in order), in the order of its chain.
  template <class Body>
  void forEachMatchOf(const TvText* const* values, Body&& body) const {
    forEachFirstOf(values, [&](int32_t first) {
      for (int32_t i = first; i >= 0 && i < matchedLimit; i = nextInChain[static_cast<std::size_t>(i)]) {
        body(tuples[static_cast<std::size_t>(i)]);
      }
    });
  }

 private:
  // Runs `body(first)` with the index of the first tuple of the chain of `values` when there
  // is one that holds a matched tuple.
  template <class Body>
  void forEachFirstOf(const TvText* const* values, Body&& body) const {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (values[k] == nullptr) return;
      h = (h ^ reinterpret_cast<uintptr_t>(values[k])) * 0xff51afd7ed558ccdULL;
      h ^= h >> 32;
    }
    const std::size_t mask = slots.size() - 1;
    int32_t c = -1;
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      c = slots[slot];
      if (c < 0) return;
      const Chain& chain = chains[static_cast<std::size_t>(c)];
      if (chain.hash != h) continue;
      Tuple* first = tuples[static_cast<std::size_t>(chain.first)];
      bool same = true;
      for (std::size_t k = 0; k < positions.size() && same; ++k) {
        same = first->get(positions[k]) == values[k];
      }
      if (same) break;
    }
    const int32_t first = chains[static_cast<std::size_t>(c)].first;
    if (first < matchedLimit) body(first);
  }

 public:

 private:
  struct Chain {
    uint64_t hash;
    int32_t first;
    int32_t last;
  };

  static bool keyHash(Tuple* tuple, const std::vector<int32_t>& at, uint64_t& hash) {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (int32_t p : at) {
      const TvText* value = tuple->get(p);
      if (value == nullptr) return false;
      h = (h ^ reinterpret_cast<uintptr_t>(value)) * 0xff51afd7ed558ccdULL;
      h ^= h >> 32;
    }
    hash = h;
    return true;
  }

  // Answers the slot of the chain whose key equals the values of `tuple` at `at`, or the
  // empty slot where it would stand.
  std::size_t find(Tuple* tuple, const std::vector<int32_t>& at, uint64_t hash) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const int32_t c = slots[slot];
      if (c < 0) return slot;
      const Chain& chain = chains[static_cast<std::size_t>(c)];
      if (chain.hash == hash && sameKey(tuples[static_cast<std::size_t>(chain.first)], tuple, at)) {
        return slot;
      }
    }
  }

  bool sameKey(Tuple* chained, Tuple* tuple, const std::vector<int32_t>& at) const {
    for (std::size_t k = 0; k < at.size(); ++k) {
      if (chained->get(positions[k]) != tuple->get(at[k])) return false;
    }
    return true;
  }

  void grow() {
    std::vector<int32_t> old(slots.size() * 2, -1);
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t c = 0; c < chains.size(); ++c) {
      std::size_t slot = chains[c].hash & mask;
      while (slots[slot] >= 0) slot = (slot + 1) & mask;
      slots[slot] = static_cast<int32_t>(c);
    }
  }

  std::vector<int32_t> positions;
  Order before;
  std::vector<int32_t> slots;
  std::vector<Chain> chains;
  std::vector<Tuple*> tuples;
  std::vector<int32_t> nextInChain;
  // With an order: 1 for each chain added to out of order since the last `settle`, which
  // `unsortedChains` lists.
  std::vector<uint8_t> unsorted;
  std::vector<int32_t> unsortedChains;
  // The tuples of index below it are matched.
  int32_t matchedLimit = 0;
};
