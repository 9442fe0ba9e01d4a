#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/allKeyStoreDEF.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"

// The candidate pairs of the in-memory hash join, shared by Join and ProJoin.
//
// The join's table hashes the build operand into 2047 buckets and, for every probe tuple in
// scan order, walks the tuple's bucket in build order, rejecting the tuples that differ at
// the join positions. Chaining the build tuples per exact key yields the same matching pairs
// in the same order without walking the other tuples of the bucket.
namespace joinPairs {

// Answers the entries of `positions` as a plain array (read once per join, not per tuple).
inline std::vector<int32_t> positionArray(ARITY_LIST_CLASS* positions) {
  std::vector<int32_t> entries;
  entries.reserve(static_cast<std::size_t>(positions->count));
  for (int32_t i = 1; i <= positions->count; ++i) entries.push_back(positions->positionAt(i));
  return entries;
}

// The build tuples chained per exact key: the identities of their values at the key
// positions (values are interned, so equal texts are one object). A tuple whose key names a
// missing value belongs to no chain and matches nothing.
class KeyChains {
 public:
  KeyChains(ARITY_LIST_CLASS* positions, std::size_t expected) : positions(positionArray(positions)) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots.assign(capacity, -1);
    tuples.reserve(expected);
    nextInChain.reserve(expected);
  }

  // Appends `tuple` to the chain of its key.
  void add(BasicEvent* tuple) {
    uint64_t hash = 0;
    if (!keyHash(tuple, positions, hash)) return;
    const auto index = static_cast<int32_t>(tuples.size());
    tuples.push_back(tuple);
    nextInChain.push_back(-1);
    std::size_t slot = find(tuple, positions, hash);
    if (slots[slot] < 0) {
      slots[slot] = static_cast<int32_t>(chains.size());
      chains.push_back(Chain{hash, index, index});
      if (2 * chains.size() > slots.size()) grow();
      return;
    }
    Chain& chain = chains[static_cast<std::size_t>(slots[slot])];
    nextInChain[static_cast<std::size_t>(chain.last)] = index;
    chain.last = index;
  }

  // Runs `body(u)` for every chained tuple u whose key equals the values of `probe` at
  // `probePositions`, in the order they were added.
  template <class Body>
  void forEachMatch(Tuple* probe, const std::vector<int32_t>& probePositions, Body&& body) {
    uint64_t hash = 0;
    if (!keyHash(probe, probePositions, hash)) return;
    const int32_t c = slots[find(probe, probePositions, hash)];
    if (c < 0) return;
    for (int32_t i = chains[static_cast<std::size_t>(c)].first; i >= 0;
         i = nextInChain[static_cast<std::size_t>(i)]) {
      body(tuples[static_cast<std::size_t>(i)]);
    }
  }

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
  std::vector<int32_t> slots;
  std::vector<Chain> chains;
  std::vector<BasicEvent*> tuples;
  std::vector<int32_t> nextInChain;
};

// The matched pairs of a join held back in batches of `capacity`: when a batch is full, and
// at `flush`, `prefetch(pass, place, rightTuple, leftTuple)` runs on each of its pairs (`place`
// its 0-based place in the batch) for pass 0, then on each for pass 1 and so on below
// `passes`, then `process(rightTuple, leftTuple)` on each in the order they were added, so
// that the loads the processing will wait for are under way together (a later pass may read
// what an earlier one asked for, or kept for the same place). `flush` leaves the batch empty.
template <std::size_t capacity, int passes = 1>
class PairBatch {
 public:
  template <class Prefetch, class Process>
  void add(BasicEvent* rightTuple, BasicEvent* leftTuple, Prefetch&& prefetch, Process&& process) {
    held[count++] = Pair{rightTuple, leftTuple};
    if (count == capacity) flush(prefetch, process);
  }

  template <class Prefetch, class Process>
  void flush(Prefetch&& prefetch, Process&& process) {
    for (int pass = 0; pass < passes; ++pass) {
      for (std::size_t i = 0; i < count; ++i) prefetch(pass, i, held[i].right, held[i].left);
    }
    for (std::size_t i = 0; i < count; ++i) process(held[i].right, held[i].left);
    count = 0;
  }

 private:
  struct Pair {
    BasicEvent* right;
    BasicEvent* left;
  };
  Pair held[capacity];
  std::size_t count = 0;
};

// The matched pairs a quiet hash join holds back to prefetch their look-ups together.
constexpr std::size_t pairBatchSize = 16;

// The prefetches of a pair's result look-ups, in the node's store and in a second one (the
// union target's, or none): pass 0 the slots where they start, pass 1 the stored tuples they
// compare first, through the hash pass 0 kept for the pair's place in its batch. The
// result's values are found as the concatenations take them: `columns` are 1-based
// positions in the left tuple's values followed by the right tuple's values at `keptRight`.
class ResultPrefetch {
 public:
  static constexpr int passes = 2;
  // Results of more columns are not prefetched.
  static constexpr std::size_t maxValues = 32;

  ResultPrefetch(std::vector<int32_t> columns, std::vector<int32_t> keptRight, wood* own, wood* target)
      : columnPositions(std::move(columns)), keptPositions(std::move(keptRight)), own(own), target(target) {}

  void operator()(int pass, std::size_t place, BasicEvent* rightTuple, BasicEvent* leftTuple) {
    if (columnPositions.size() > maxValues) return;
    if (pass == 0) hashes[place] = resultHash(rightTuple, leftTuple);
    for (wood* w : {own, target}) {
      AllKeyStore* keys = w == nullptr ? nullptr : w->allKeys();
      if (keys == nullptr) continue;
      if (pass == 0) {
        keys->prefetchSlot(hashes[place]);
      } else {
        keys->prefetchStored(hashes[place]);
      }
    }
  }

 private:
  // Answers the all-key hash of the result of the pair; at most `maxValues` columns.
  uint64_t resultHash(BasicEvent* rightTuple, BasicEvent* leftTuple) const {
    const TvText* values[maxValues];
    int32_t n = 0;
    const int32_t leftSize = leftTuple->size();
    const auto keptCount = static_cast<int32_t>(keptPositions.size());
    for (int32_t p : columnPositions) {
      const TvText* value = nullptr;
      if (p >= 1 && p <= leftSize) {
        value = leftTuple->get(p);
      } else if (p > leftSize && p - leftSize <= keptCount) {
        value = rightTuple->get(keptPositions[static_cast<std::size_t>(p - leftSize - 1)]);
      }
      if (value != nullptr) values[n++] = value;
    }
    return AllKeyStore::hashOf(values, n);
  }

  std::vector<int32_t> columnPositions;
  std::vector<int32_t> keptPositions;
  wood* own;
  wood* target;
  uint64_t hashes[pairBatchSize] = {};
};

// Answers true when no line of any trace, statistics or event trace can be written: then a
// join may merge its pairs later than it finds them (in batches), as nothing shows when.
inline bool silentEvaluation() {
  PROGRAM& p = program();
  return !p.relationOutput.anyOn() && !p.eventOutput.anyOn();
}

// Runs `merge(rightTuple, leftTuple)` on every pair that `pairs(f)` hands to f, in the same
// order, in batches of `pairBatchSize` whose look-ups `prefetch` asks for together first.
template <class Pairs, class Merge>
void batchedPairs(Pairs&& pairs, ResultPrefetch& prefetch, Merge&& merge) {
  PairBatch<pairBatchSize, ResultPrefetch::passes> batch;
  pairs([&](BasicEvent* r, BasicEvent* l) { batch.add(r, l, prefetch, merge); });
  batch.flush(prefetch, merge);
}

// Runs `pair(rightTuple, leftTuple)` for every pair of a build tuple and a probe tuple equal
// at the join positions, in the order of the table hash join. `buildScan(f)` and
// `probeScan(f)` run f on every tuple of their operand in scan order; `buildSize` is the
// number of build tuples; `leftBuilt` says which operand is built.
template <class BuildScan, class ProbeScan, class Pair>
void keyedPairs(BuildScan&& buildScan, std::size_t buildSize, ARITY_LIST_CLASS* buildPositions,
                ProbeScan&& probeScan, ARITY_LIST_CLASS* probePositions, bool leftBuilt,
                Pair&& pair) {
  KeyChains chains(buildPositions, buildSize);
  buildScan([&chains](Tuple* t) { chains.add(static_cast<BasicEvent*>(t)); });
  const std::vector<int32_t> probeAt = positionArray(probePositions);
  probeScan([&](Tuple* raw) {
    auto* t = static_cast<BasicEvent*>(raw);
    chains.forEachMatch(t, probeAt, [&](BasicEvent* u) {
      if (leftBuilt) {
        pair(t, u);
      } else {
        pair(u, t);
      }
    });
  });
}

// The same over two primary trees.
template <class Pair>
void keyedPairs(TupleStorage* buildTree, ARITY_LIST_CLASS* buildPositions,
                TupleStorage* probeTree, ARITY_LIST_CLASS* probePositions, bool leftBuilt,
                Pair&& pair) {
  keyedPairs([buildTree](auto&& f) { buildTree->scan(f); },
             static_cast<std::size_t>(buildTree->size()), buildPositions,
             [probeTree](auto&& f) { probeTree->scan(f); }, probePositions, leftBuilt,
             static_cast<Pair&&>(pair));
}

// The hash join of two primary trees: the build operand is the left one when `leftBuilt`.
template <class Pair>
void treePairs(TupleStorage* leftTree, ARITY_LIST_CLASS* leftPositions, TupleStorage* rightTree,
               ARITY_LIST_CLASS* rightPositions, bool leftBuilt, Pair&& pair) {
  keyedPairs(leftBuilt ? leftTree : rightTree, leftBuilt ? leftPositions : rightPositions,
             leftBuilt ? rightTree : leftTree, leftBuilt ? rightPositions : leftPositions,
             leftBuilt, static_cast<Pair&&>(pair));
}

// The hash join through two tables of class `Table` (the join's 2047 buckets), as the joins'
// traces show it: `fill(table, t)` puts every build tuple into its table, then `afterBuild()`
// runs; at level 3 of "relation" the line "(* STATUS *)" and the table's status follow; for
// every probe tuple in scan order every element of its bucket in the built table goes to
// `candidate(rightTuple, leftTuple)`, which checks the join positions.
template <class Table, class Fill, class AfterBuild, class Candidate>
void tablePairs(TupleStorage* leftTree, ARITY_LIST_CLASS* leftPositions, TupleStorage* rightTree,
                ARITY_LIST_CLASS* rightPositions, bool leftBuilt, Fill&& fill,
                AfterBuild&& afterBuild, Candidate&& candidate) {
  auto* leftTable = new Table();
  auto* rightTable = new Table();
  leftTable->init();
  rightTable->init();
  leftTable->hashPositions = leftPositions;
  rightTable->hashPositions = rightPositions;
  Table* built = leftBuilt ? leftTable : rightTable;
  Table* probing = leftBuilt ? rightTable : leftTable;
  TupleStorage* buildTree = leftBuilt ? leftTree : rightTree;
  TupleStorage* probeTree = leftBuilt ? rightTree : leftTree;
  buildTree->scan([&](Tuple* t) { fill(built, t); });
  afterBuild();
  if (program().relationOutput.test(3)) {
    screen() << "(* STATUS *)\n";
    built->status();
  }
  probeTree->scan([&](Tuple* raw) {
    auto* t = static_cast<BasicEvent*>(raw);
    built->indexscan(probing->hashFunction(t), [&](Tuple* u) {
      auto* v = static_cast<BasicEvent*>(u);
      if (leftBuilt) {
        candidate(t, v);
      } else {
        candidate(v, t);
      }
    });
  });
}

// Runs `pair(rightTuple, leftTuple)` for every right tuple inside every left tuple, in scan
// order: the cartesian product.
template <class Pair>
void productPairs(TupleStorage* leftTree, TupleStorage* rightTree, Pair&& pair) {
  leftTree->scan([&](Tuple* l) {
    rightTree->scan([&](Tuple* r) { pair(static_cast<BasicEvent*>(r), static_cast<BasicEvent*>(l)); });
  });
}

}  // namespace joinPairs
