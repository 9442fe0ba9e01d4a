#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/allKeyStoreDEF.h"
#include "relations/joinPairsDEF.h"

namespace {

// Stand-ins for tuples: PairBatch never reads what its pointers point to.
BasicEvent* tag(uintptr_t n) { return reinterpret_cast<BasicEvent*>(n * 16); }
uintptr_t untag(BasicEvent* t) { return reinterpret_cast<uintptr_t>(t) / 16; }

// Pairs held back in batches go through both prefetch passes of their batch and then reach
// `process`, once each and in the order they were added, whether the last batch is full,
// partial or empty; nothing is processed before its batch is full or flushed.
TEST(PairBatchTest, ProcessesEveryPairOnceInOrderAcrossBatches) {
  constexpr std::size_t capacity = 4;
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 11u}) {
    SCOPED_TRACE(n);
    joinPairs::PairBatch<capacity, 2> batch;
    std::vector<std::string> log;
    auto prefetch = [&](int pass, std::size_t place, BasicEvent* r, BasicEvent* l) {
      EXPECT_EQ(place, (untag(r) - 1) / 2 % capacity);
      log.push_back("p" + std::to_string(pass) + ":" + std::to_string(untag(r)) + "," +
                    std::to_string(untag(l)));
    };
    std::size_t processed = 0;
    auto process = [&](BasicEvent* r, BasicEvent* l) {
      log.push_back("x:" + std::to_string(untag(r)) + "," + std::to_string(untag(l)));
      ++processed;
    };
    for (std::size_t i = 0; i < n; ++i) {
      batch.add(tag(2 * i + 1), tag(2 * i + 2), prefetch, process);
      EXPECT_EQ(processed, (i + 1) / capacity * capacity) << i;
    }
    batch.flush(prefetch, process);
    batch.flush(prefetch, process);
    std::vector<std::string> expected;
    for (std::size_t from = 0; from < n; from += capacity) {
      const std::size_t to = from + capacity < n ? from + capacity : n;
      for (const char* step : {"p0:", "p1:", "x:"}) {
        for (std::size_t i = from; i < to; ++i) {
          expected.push_back(step + std::to_string(2 * i + 1) + "," + std::to_string(2 * i + 2));
        }
      }
    }
    EXPECT_EQ(log, expected);
  }
}

BasicEvent* valueTuple(const std::vector<std::string>& values) {
  auto* t = new BasicEvent();
  for (const std::string& v : values) t->insert(v);
  return t;
}

ARITY_LIST_CLASS* positionsOf(std::initializer_list<int32_t> positions) {
  auto* list = new ARITY_LIST_CLASS();
  for (int32_t p : positions) list->insert_integer(p);
  return list;
}

// A few build tuples looked up in the key index of a large probe store give the pairs of
// the hash join that scans the store, in its order, for either operand built, while the
// store grows between the joins; when the pairs would be too many the index is refused and
// nothing is run.
TEST(IndexedProbePairsTest, SamePairsInSameOrderAsTheProbeScan) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> value(0, 399);
  const auto text = [&] { return "n" + std::to_string(value(random)); };
  AllKeyStore probeStore;
  std::vector<BasicEvent*> build;
  for (int k = 0; k < 6; ++k) build.push_back(valueTuple({text(), text()}));
  // A value of the build tuples matched by many probe tuples, and a build tuple twice.
  build.push_back(valueTuple({"many", "n1"}));
  build.push_back(build[0]);
  ARITY_LIST_CLASS* buildAt = positionsOf({2, 1});
  ARITY_LIST_CLASS* probeAt = positionsOf({1, 3});
  auto buildScan = [&build](auto&& f) {
    for (BasicEvent* t : build) f(t);
  };
  using Pairs = std::vector<std::pair<BasicEvent*, BasicEvent*>>;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (int k = 0; k < 2000; ++k) probeStore.insert(valueTuple({text(), "x", text()}), nullptr, true);
    for (int k = 0; k < 3; ++k) probeStore.insert(valueTuple({"n1", text(), "many"}), nullptr, true);
    for (bool leftBuilt : {false, true}) {
      SCOPED_TRACE(leftBuilt);
      Pairs scanned;
      Pairs indexed;
      joinPairs::keyedPairs(buildScan, build.size(), buildAt,
                            [&probeStore](auto&& f) { probeStore.scan(f); }, probeAt, leftBuilt,
                            [&scanned](BasicEvent* r, BasicEvent* l) { scanned.emplace_back(r, l); });
      EXPECT_TRUE(joinPairs::indexedProbePairs(
          buildScan, build.size(), buildAt, &probeStore, probeAt, leftBuilt,
          [&indexed](BasicEvent* r, BasicEvent* l) { indexed.emplace_back(r, l); }));
      EXPECT_FALSE(scanned.empty());
      EXPECT_EQ(indexed, scanned);
    }
  }
  // Every probe tuple matches: more pairs than the share allows.
  AllKeyStore sameKey;
  for (int k = 0; k < 800; ++k) sameKey.insert(valueTuple({"k", std::to_string(k)}), nullptr, true);
  std::vector<BasicEvent*> one{valueTuple({"k"})};
  ARITY_LIST_CLASS* first = positionsOf({1});
  bool ran = false;
  EXPECT_FALSE(joinPairs::indexedProbePairs(
      [&one](auto&& f) { f(one[0]); }, one.size(), first, &sameKey, first, true,
      [&ran](BasicEvent*, BasicEvent*) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(sameKey.refusesKeyIndex({1}));
  AllKeyStore::dropKeyIndexes();
}

}  // namespace
