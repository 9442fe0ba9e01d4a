#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "events/basicEventDEF.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arityobject.h"

// The candidate pairs of the in-memory hash join, shared by Join and ProJoin.
//
// The join's table hashes the build operand into 2047 buckets and, for every probe tuple in
// scan order, walks the tuple's bucket in build order, rejecting the tuples that differ at
// the join positions. Chaining the build tuples per exact key yields the same matching pairs
// in the same order without walking the other tuples of the bucket.
namespace joinPairs {

// Sets `key` to the identity of the values of `tuple` at `positions` (values are interned,
// so equal texts are one object); answers false when a position names no value, which then
// matches nothing.
inline bool exactKey(Tuple* tuple, ARITY_LIST_CLASS* positions, std::string& key) {
  key.clear();
  for (int32_t i = 1; i <= positions->count; ++i) {
    const TvText* value = tuple->get(positions->positionAt(i));
    if (value == nullptr) return false;
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof value);
  }
  return true;
}

// Runs `pair(rightTuple, leftTuple)` for every pair of a build tuple and a probe tuple equal
// at the join positions, in the order of the table hash join. `leftBuilt` says which operand
// `buildTree` is.
template <class Pair>
void keyedPairs(TupleStorage* buildTree, ARITY_LIST_CLASS* buildPositions,
                TupleStorage* probeTree, ARITY_LIST_CLASS* probePositions, bool leftBuilt,
                Pair&& pair) {
  struct Chain {
    int32_t first;
    int32_t last;
  };
  std::vector<BasicEvent*> builtTuples;
  std::vector<int32_t> nextInChain;
  std::unordered_map<std::string, Chain> chains;
  builtTuples.reserve(static_cast<std::size_t>(buildTree->size()));
  nextInChain.reserve(static_cast<std::size_t>(buildTree->size()));
  chains.reserve(static_cast<std::size_t>(buildTree->size()));
  std::string key;
  buildTree->scan([&](Tuple* t) {
    if (!exactKey(t, buildPositions, key)) return;
    const auto slot = static_cast<int32_t>(builtTuples.size());
    builtTuples.push_back(static_cast<BasicEvent*>(t));
    nextInChain.push_back(-1);
    auto [entry, added] = chains.try_emplace(key, Chain{slot, slot});
    if (!added) {
      nextInChain[static_cast<std::size_t>(entry->second.last)] = slot;
      entry->second.last = slot;
    }
  });
  probeTree->scan([&](Tuple* raw) {
    if (!exactKey(raw, probePositions, key)) return;
    auto found = chains.find(key);
    if (found == chains.end()) return;
    auto* t = static_cast<BasicEvent*>(raw);
    for (int32_t i = found->second.first; i >= 0; i = nextInChain[static_cast<std::size_t>(i)]) {
      BasicEvent* u = builtTuples[static_cast<std::size_t>(i)];
      if (leftBuilt) {
        pair(t, u);
      } else {
        pair(u, t);
      }
    }
  });
}

}  // namespace joinPairs
