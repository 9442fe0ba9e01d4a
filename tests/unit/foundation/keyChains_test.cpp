#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "foundation/allKeyStoreDEF.h"
#include "foundation/keyChainsDEF.h"
#include "foundation/tupleDEF.h"

namespace {

BasicEvent* tupleOf(const std::vector<std::string>& values) {
  auto* t = new BasicEvent();
  for (const std::string& v : values) t->insert(v);
  return t;
}

// The matches of `probe` at `at` as tuple addresses, in the order delivered.
std::vector<Tuple*> matches(const KeyChains& chains, Tuple* probe, const std::vector<int32_t>& at) {
  std::vector<Tuple*> found;
  chains.forEachMatch(probe, at, [&found](Tuple* t) { found.push_back(t); });
  return found;
}

// Expects the store's kept index on `positions` to deliver, for every probe, the tuples
// that a table built anew from the store's scan delivers, in the same order.
void expectSameAsRebuilt(AllKeyStore& store, const std::vector<int32_t>& positions,
                         const std::vector<Tuple*>& probes) {
  const KeyChains& kept = store.keyIndex(positions);
  KeyChains rebuilt(positions, 0);
  store.scan([&rebuilt](Tuple* t) { rebuilt.add(t); });
  for (Tuple* probe : probes) {
    std::string text;
    probe->displayTo(text);
    SCOPED_TRACE(text);
    EXPECT_EQ(matches(kept, probe, positions), matches(rebuilt, probe, positions));
  }
}

// Random insertions in rounds, duplicates among them, read through two kept indexes of one
// store after every round (each asked for again, as the joins do): the same matches in the
// same order as a table built from the scan, also after the store is emptied and filled
// again, and after the indexes are dropped.
TEST(KeyChainsTest, KeptIndexMatchesRebuiltTableAcrossInsertionsAndResets) {
  std::mt19937 random(27);
  std::uniform_int_distribution<int> value(0, 11);
  const auto text = [&] { return "v" + std::to_string(value(random)); };
  std::vector<Tuple*> probes;
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 12; ++b) probes.push_back(tupleOf({"v" + std::to_string(a), "v" + std::to_string(b)}));
  }
  const std::vector<int32_t> onFirst{1};
  const std::vector<int32_t> onBoth{2, 1};
  AllKeyStore store;
  for (int life = 0; life < 3; ++life) {
    SCOPED_TRACE(life);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      for (int k = 0; k < 40; ++k) store.insert(tupleOf({text(), text(), text()}), nullptr, true);
      expectSameAsRebuilt(store, onFirst, probes);
      // The second index sees the probes' second value first.
      expectSameAsRebuilt(store, onBoth, probes);
    }
    if (life == 0) {
      store.releaseArrays();
      EXPECT_TRUE(matches(store.keyIndex(onFirst), probes[0], onFirst).empty());
    } else {
      AllKeyStore::dropKeyIndexes();
    }
  }
}

// The tuples inserted after an index was asked for are matched only once it is asked for
// again; a tuple whose key misses a value matches nothing.
TEST(KeyChainsTest, KeptIndexMatchesLaterInsertionsOnceAskedAgain) {
  AllKeyStore store;
  const std::vector<int32_t> at{1};
  Tuple* b = tupleOf({"k", "b"});
  store.insert(b, nullptr, true);
  const KeyChains& index = store.keyIndex(at);
  Tuple* a = tupleOf({"k", "a"});
  store.insert(a, nullptr, true);
  Tuple* probe = tupleOf({"k"});
  EXPECT_EQ(matches(index, probe, at), std::vector<Tuple*>{b});
  EXPECT_EQ(matches(store.keyIndex(at), probe, at), (std::vector<Tuple*>{a, b}));
  EXPECT_TRUE(matches(store.keyIndex(at), tupleOf({}), at).empty());
  AllKeyStore::dropKeyIndexes();
}

// A refused index is dropped, and made again only after `dropKeyIndexes`.
TEST(KeyChainsTest, RefusedIndexStaysRefusedUntilDropped) {
  AllKeyStore store;
  const std::vector<int32_t> at{2};
  store.insert(tupleOf({"x", "k"}), nullptr, true);
  store.keyIndex(at);
  store.refuseKeyIndex(at);
  EXPECT_TRUE(store.refusesKeyIndex(at));
  EXPECT_FALSE(store.refusesKeyIndex({1}));
  AllKeyStore::dropKeyIndexes();
  EXPECT_FALSE(store.refusesKeyIndex(at));
  EXPECT_EQ(matches(store.keyIndex(at), tupleOf({"", "k"}), at).size(), 1u);
  AllKeyStore::dropKeyIndexes();
}

// The unordered index finds by values what the ordered one finds by a probe tuple (in the
// order of insertion instead of key order), sees later insertions at once and answers
// whether a key has a tuple; the insertion log holds what came after its first request, in
// order, with the count of the tuples before it, until `dropKeyIndexes`.
TEST(KeyChainsTest, UnorderedIndexAndInsertionLogFollowInsertions) {
  AllKeyStore store;
  const std::vector<int32_t> at{2, 1};
  Tuple* first = tupleOf({"k", "x", "1"});
  store.insert(first, nullptr, true);
  int32_t base = -1;
  const std::vector<Tuple*>& log = store.insertionLog(base);
  EXPECT_EQ(base, 1);
  EXPECT_TRUE(log.empty());
  const KeyChains& index = store.unorderedKeyIndex(at);
  Tuple* second = tupleOf({"k", "x", "0"});
  Tuple* other = tupleOf({"j", "x", "0"});
  store.insert(second, nullptr, true);
  store.insert(other, nullptr, true);
  // A duplicate is neither stored nor logged.
  store.insert(tupleOf({"k", "x", "0"}), nullptr, true);
  EXPECT_EQ(&store.unorderedKeyIndex(at), &index);
  EXPECT_EQ(log, (std::vector<Tuple*>{second, other}));
  Tuple* probe = tupleOf({"x", "k"});
  const TvText* values[] = {probe->get(1), probe->get(2)};
  std::vector<Tuple*> found;
  index.forEachMatchOf(values, [&found](Tuple* t) { found.push_back(t); });
  EXPECT_EQ(found, (std::vector<Tuple*>{first, second}));
  EXPECT_EQ(matches(store.keyIndex(at), tupleOf({"k", "x"}), at), (std::vector<Tuple*>{second, first}));
  EXPECT_TRUE(index.hasMatchOf(values));
  Tuple* missing = tupleOf({"x", "m"});
  const TvText* none[] = {missing->get(1), missing->get(2)};
  EXPECT_FALSE(index.hasMatchOf(none));
  AllKeyStore::dropKeyIndexes();
  EXPECT_EQ(&store.insertionLog(base), &store.insertionLog(base));
  EXPECT_EQ(base, 3);
  EXPECT_TRUE(store.insertionLog(base).empty());
  AllKeyStore::dropKeyIndexes();
}

}  // namespace
