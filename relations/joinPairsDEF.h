#pragma once

#include <algorithm>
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
#include "foundation/keyChainsDEF.h"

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

// Runs `pair(rightTuple, leftTuple)` for every pair of a tuple of `chains` and a probe tuple
// equal at the join positions: for every probe tuple in scan order, its partners in the
// order of their chain. `probeScan(f)` runs f on every probe tuple in scan order;
// `leftBuilt` says which operand the chains hold.
template <class ProbeScan, class Pair>
void chainPairs(const KeyChains& chains, ProbeScan&& probeScan, ARITY_LIST_CLASS* probePositions,
                bool leftBuilt, Pair&& pair) {
  const std::vector<int32_t> probeAt = positionArray(probePositions);
  probeScan([&](Tuple* raw) {
    if (stopRequested()) return;
    auto* t = static_cast<BasicEvent*>(raw);
    int64_t found = 0;
    chains.forEachMatch(t, probeAt, [&](Tuple* matched) {
      auto* u = static_cast<BasicEvent*>(matched);
      ++found;
      if (leftBuilt) {
        pair(t, u);
      } else {
        pair(u, t);
      }
    });
    noteWork(found);
  });
}

// Runs `pair(rightTuple, leftTuple)` for every pair of a build tuple and a probe tuple equal
// at the join positions, in the order of the table hash join. `buildScan(f)` and
// `probeScan(f)` run f on every tuple of their operand in scan order; `buildSize` is the
// number of build tuples; `leftBuilt` says which operand is built.
template <class BuildScan, class ProbeScan, class Pair>
void keyedPairs(BuildScan&& buildScan, std::size_t buildSize, ARITY_LIST_CLASS* buildPositions,
                ProbeScan&& probeScan, ARITY_LIST_CLASS* probePositions, bool leftBuilt,
                Pair&& pair) {
  KeyChains chains(positionArray(buildPositions), buildSize);
  buildScan([&chains](Tuple* t) { chains.add(t); });
  chainPairs(chains, probeScan, probePositions, leftBuilt, static_cast<Pair&&>(pair));
}

// Answers the key index that the in-memory store `buildTree` keeps on `buildPositions` (see
// AllKeyStore::keyIndex) when `keep` is set and the store keeps one; otherwise none.
inline const KeyChains* keptChains(TupleStorage* buildTree, ARITY_LIST_CLASS* buildPositions,
                                   bool keep) {
  auto* store = keep ? dynamic_cast<AllKeyStore*>(buildTree) : nullptr;
  return store == nullptr ? nullptr : &store->keyIndex(positionArray(buildPositions));
}

// A probe operand this many times larger than the build operand is looked up in its key
// index rather than scanned, unless the pairs found exceed its size by the same share.
constexpr std::size_t indexedProbeShare = 8;

// Runs `pair(rightTuple, leftTuple)` on the same pairs in the same order as `keyedPairs`
// with the probe tuples of the in-memory store `probeTree`, found through the store's key
// index on `probePositions` for every build tuple instead of a scan of the whole store: the
// pairs are put in the order of the probe tuples' scan, then of the build tuples'. Answers
// false, having run nothing, when the store is not `indexedProbeShare` times larger than the
// `buildSize` build tuples, or the pairs are more than that share of it: then the index is
// refused for the rest of the fixed point (see AllKeyStore::refuseKeyIndex).
template <class BuildScan, class Pair>
bool indexedProbePairs(BuildScan&& buildScan, std::size_t buildSize, ARITY_LIST_CLASS* buildPositions,
                       TupleStorage* probeTree, ARITY_LIST_CLASS* probePositions, bool leftBuilt,
                       Pair&& pair) {
  const auto probeSize = static_cast<std::size_t>(probeTree->size());
  auto* store = dynamic_cast<AllKeyStore*>(probeTree);
  if (buildSize * indexedProbeShare > probeSize || store == nullptr) return false;
  const std::vector<int32_t> probeAt = positionArray(probePositions);
  if (store->refusesKeyIndex(probeAt)) return false;
  const KeyChains* index = &store->keyIndex(probeAt);
  const std::size_t limit = probeSize / indexedProbeShare;
  const std::vector<int32_t> buildAt = positionArray(buildPositions);
  // Each probe tuple beside a build tuple, in the order of the build tuples.
  std::vector<std::pair<Tuple*, Tuple*>> found;
  bool over = false;
  buildScan([&](Tuple* b) {
    if (over) return;
    index->forEachMatch(b, buildAt, [&](Tuple* t) {
      if (found.size() >= limit) {
        over = true;
      } else if (!over) {
        found.emplace_back(t, b);
      }
    });
  });
  if (over) {
    // Scanned from now on: the index is not kept for the probes.
    store->refuseKeyIndex(probeAt);
    return false;
  }
  noteWork(static_cast<int64_t>(found.size()));
  if (stopRequested()) return true;
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return AllKeyStore::keyBefore(x.first, y.first);
  });
  for (const auto& [probe, build] : found) {
    auto* t = static_cast<BasicEvent*>(probe);
    auto* u = static_cast<BasicEvent*>(build);
    if (leftBuilt) {
      pair(t, u);
    } else {
      pair(u, t);
    }
  }
  return true;
}

// The same over two primary trees. With `keepIndex` the build tree's key index is read (and
// kept for the next evaluation) instead of a table of this evaluation's own; with
// `indexProbe` a much larger probe tree may be read through its key index (see
// indexedProbePairs).
template <class Pair>
void keyedPairs(TupleStorage* buildTree, ARITY_LIST_CLASS* buildPositions,
                TupleStorage* probeTree, ARITY_LIST_CLASS* probePositions, bool leftBuilt,
                Pair&& pair, bool keepIndex = false, bool indexProbe = false) {
  auto probeScan = [probeTree](auto&& f) { probeTree->scan(f); };
  if (indexProbe &&
      indexedProbePairs([buildTree](auto&& f) { buildTree->scan(f); },
                        static_cast<std::size_t>(buildTree->size()), buildPositions, probeTree,
                        probePositions, leftBuilt, pair)) {
    return;
  }
  if (const KeyChains* kept = keptChains(buildTree, buildPositions, keepIndex)) {
    chainPairs(*kept, probeScan, probePositions, leftBuilt, static_cast<Pair&&>(pair));
    return;
  }
  keyedPairs([buildTree](auto&& f) { buildTree->scan(f); },
             static_cast<std::size_t>(buildTree->size()), buildPositions, probeScan,
             probePositions, leftBuilt, static_cast<Pair&&>(pair));
}

// The hash join of two primary trees: the build operand is the left one when `leftBuilt`;
// `keepIndex` and `indexProbe` as for keyedPairs.
template <class Pair>
void treePairs(TupleStorage* leftTree, ARITY_LIST_CLASS* leftPositions, TupleStorage* rightTree,
               ARITY_LIST_CLASS* rightPositions, bool leftBuilt, Pair&& pair,
               bool keepIndex = false, bool indexProbe = false) {
  keyedPairs(leftBuilt ? leftTree : rightTree, leftBuilt ? leftPositions : rightPositions,
             leftBuilt ? rightTree : leftTree, leftBuilt ? rightPositions : leftPositions,
             leftBuilt, static_cast<Pair&&>(pair), keepIndex, indexProbe);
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
    if (stopRequested()) return;
    auto* t = static_cast<BasicEvent*>(raw);
    int64_t candidates = 0;
    built->indexscan(probing->hashFunction(t), [&](Tuple* u) {
      ++candidates;
      auto* v = static_cast<BasicEvent*>(u);
      if (leftBuilt) {
        candidate(t, v);
      } else {
        candidate(v, t);
      }
    });
    noteWork(candidates);
  });
}

// Runs `pair(rightTuple, leftTuple)` for every right tuple inside every left tuple, in scan
// order: the cartesian product.
template <class Pair>
void productPairs(TupleStorage* leftTree, TupleStorage* rightTree, Pair&& pair) {
  const auto width = static_cast<int64_t>(rightTree->size());
  leftTree->scan([&](Tuple* l) {
    if (stopRequested()) return;
    rightTree->scan([&](Tuple* r) { pair(static_cast<BasicEvent*>(r), static_cast<BasicEvent*>(l)); });
    noteWork(width);
  });
}

}  // namespace joinPairs
