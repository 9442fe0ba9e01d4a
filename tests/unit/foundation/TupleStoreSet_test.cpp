/*
 * Tests wood, a store that takes tuples of one arity, refuses others, keeps no duplicates and
 * answers trees that index its tuples by chosen positions. Small helpers build tuples, events and
 * position lists, and a capture object redirects the shared screen stream so that display output
 * can be compared. A typical test inserts tuples, asks for an index, inserts again and then
 * compares pointers, counts and printed text. The order of these calls matters: asking for an
 * index before or after an insertion decides the order of its tuples, and for several positions
 * also which tuples it holds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"

namespace {

Tuple* storeTuple(std::initializer_list<std::string> values) {
  auto* t = new Tuple();
  for (const std::string& v : values) t->insert(v);
  return t;
}

BasicEvent* storeEvent(std::initializer_list<std::string> values) {
  auto* t = new BasicEvent();
  for (const std::string& v : values) t->insert(v);
  return t;
}

// Positions count from 1, and their order is the order of the index key: {2, 1} sorts by the
// second value and, where those are equal, by the first.
ARITY_LIST_CLASS* storePositions(std::initializer_list<int32_t> positions) {
  auto* l = new ARITY_LIST_CLASS();
  for (int32_t p : positions) l->insert_integer(p);
  return l;
}

std::string storeText(TupleStorage* tree) {
  std::string s;
  tree->scan([&s](Tuple* t) { t->displayTo(s); });
  return s;
}

// Collects what is written to the screen while it lives.
class StoreScreenCapture {
 public:
  StoreScreenCapture() { saved = screen().rdbuf(captured.rdbuf()); }
  // The destructor body runs before the members are destroyed, so the stream has left the captured
  // buffer before that buffer goes away.
  ~StoreScreenCapture() { screen().rdbuf(saved); }
  std::string take() {
    std::string s = captured.str();
    captured.str("");
    return s;
  }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};

TEST(TupleStoreSetTest, NewStoreIsEmpty) {
  wood store;
  EXPECT_TRUE(store.isEmpty());
  EXPECT_EQ(store.countTuple(), 0);
  EXPECT_EQ(store.tupleSize(), 0);
  EXPECT_EQ(store.getFirst(), nullptr);
  EXPECT_EQ(store.getStoreSet(storePositions({1})), nullptr);
  EXPECT_EQ(store.getStoreSet(storePositions({1, 2})), nullptr);
  EXPECT_EQ(store.inStorageSet(storeTuple({"a"})), nullptr);
  StoreScreenCapture screenText;
  store.display();
  EXPECT_EQ(screenText.take(), "(* Empty *)\n");
}

TEST(TupleStoreSetTest, DuplicateAnswersTheStoredTupleAndIndexesKeepOneEntry) {
  wood store;
  Tuple* ab = storeTuple({"a", "b"});
  EXPECT_EQ(store.insert_tuple(ab, nullptr), nullptr);
  EXPECT_FALSE(store.insertRefused());
  // The index must exist before the second insertion for the size check below to mean anything: a
  // duplicate that reached it would give size 2.
  TupleStorage* index = store.getStoreSet(storePositions({2}));
  ASSERT_NE(index, nullptr);
  // Insertion answers the stored tuple on a duplicate. Pointers are compared because equal text
  // would not tell the two objects apart.
  EXPECT_EQ(store.insert_tuple(storeTuple({"a", "b"}), nullptr), ab);
  EXPECT_FALSE(store.insertRefused());
  EXPECT_EQ(store.countTuple(), 1);
  EXPECT_EQ(index->size(), 1);
  EXPECT_EQ(store.inStorageSet(storeTuple({"a", "b"})), ab);
  EXPECT_EQ(store.tupleSize(), 2);

  StoreScreenCapture screenText;
  store.insert_tuple(storeTuple({"10", "x"}), nullptr);
  store.insert_tuple(storeTuple({"9", "x"}), nullptr);
  store.display();
  // Values are ordered as text, not as numbers: 10 comes before 9 because the character 1 is below
  // 9.
  EXPECT_EQ(screenText.take(), "(10, x).\n(9, x).\n(a, b).\n");
}

TEST(TupleStoreSetTest, ZeroArityTupleIsStoredOnce) {
  wood store;
  Tuple* first = storeTuple({});
  EXPECT_EQ(store.insert_tuple(first, nullptr), nullptr);
  EXPECT_EQ(store.countTuple(), 1);
  // The arity is 0 here just as in a new store, so tupleSize cannot tell the two states apart;
  // isEmpty and countTuple do.
  EXPECT_EQ(store.tupleSize(), 0);
  EXPECT_FALSE(store.isEmpty());
  EXPECT_EQ(store.insert_tuple(storeTuple({}), nullptr), first);
  EXPECT_EQ(store.countTuple(), 1);
  EXPECT_EQ(storeText(store.getFirst()), "().");
  // No position names a value of a zero-arity tuple.
  EXPECT_EQ(store.getStoreSet(storePositions({1})), nullptr);
}

TEST(TupleStoreSetTest, TuplesOfAnotherArityAreRefused) {
  wood store;
  store.insert_tuple(storeTuple({"a", "b"}), nullptr);
  TupleStorage* index = store.getStoreSet(storePositions({1}));
  struct Case {
    const char* name;
    Tuple* tuple;
  };
  const Case cases[] = {
      {"three values", storeTuple({"a", "b", "c"})},
      {"one value", storeTuple({"a"})},
      {"no values", storeTuple({})},
      {"none", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Null also follows a successful insertion, so a caller has to ask insertRefused to learn that
    // the tuple was not taken.
    EXPECT_EQ(store.insert_tuple(c.tuple, nullptr), nullptr);
    EXPECT_TRUE(store.insertRefused());
    EXPECT_EQ(store.countTuple(), 1);
    EXPECT_EQ(index->size(), 1);
  }
  EXPECT_EQ(store.insert_tuple(storeTuple({"c", "d"}), nullptr), nullptr);
  EXPECT_FALSE(store.insertRefused());
  EXPECT_EQ(store.countTuple(), 2);
  // A zero-arity store refuses tuples with values.
  wood zero;
  zero.insert_tuple(storeTuple({}), nullptr);
  EXPECT_EQ(zero.insert_tuple(storeTuple({"a"}), nullptr), nullptr);
  EXPECT_TRUE(zero.insertRefused());
  EXPECT_EQ(zero.countTuple(), 1);
}

TEST(TupleStoreSetTest, OnePositionIndexIsKeptAndUpdated) {
  wood store;
  for (auto values : {std::vector<std::string>{"b", "2"}, {"a", "1"}, {"b", "1"}, {"c", "0"}}) {
    store.insert_tuple(storeTuple({values[0], values[1]}), nullptr);
  }
  TupleStorage* index = store.getStoreSet(storePositions({1}));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(store.getStoreSet(storePositions({1})), index);
  EXPECT_EQ(store.indexAt(1), index);
  // Built late: the earlier tuples in all-key order within each key, then later insertions.
  EXPECT_EQ(storeText(index), "(a, 1).(b, 1).(b, 2).(c, 0).");
  // Key b already has a node with (b, 1) and (b, 2). The new tuple goes to the end of that node's
  // list, so it prints last among the b tuples although (b, 0) would sort first as a whole tuple.
  store.insert_tuple(storeTuple({"b", "0"}), nullptr);
  store.insert_tuple(storeTuple({"a", "0"}), nullptr);
  EXPECT_EQ(storeText(index), "(a, 1).(a, 0).(b, 1).(b, 2).(b, 0).(c, 0).");
  EXPECT_EQ(index->size(), store.countTuple());

  auto* tree = static_cast<aBinTree*>(index);
  auto* key = new SP_LIST();
  key->insert("b");
  tree->scan_equal(key);
  std::string selected;
  while (Tuple* t = tree->get_tuple()) t->displayTo(selected);
  EXPECT_EQ(selected, "(b, 1).(b, 2).(b, 0).");

  // Positions that name no value give no index.
  EXPECT_EQ(store.getStoreSet(storePositions({3})), nullptr);
  EXPECT_EQ(store.getStoreSet(storePositions({0})), nullptr);
  EXPECT_EQ(store.getStoreSet(storePositions({1, 3})), nullptr);
}

TEST(TupleStoreSetTest, SeveralPositionIndexIsBuiltPerRequest) {
  wood store;
  store.insert_tuple(storeTuple({"a", "x", "1"}), nullptr);
  store.insert_tuple(storeTuple({"b", "x", "2"}), nullptr);
  // The same list goes into three requests, so getStoreSet must leave it usable and unchanged.
  ARITY_LIST_CLASS* positions = storePositions({2, 1});
  TupleStorage* first = store.getStoreSet(positions);
  TupleStorage* second = store.getStoreSet(positions);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  store.insert_tuple(storeTuple({"a", "w", "3"}), nullptr);
  EXPECT_EQ(first->size(), 2);
  // The keys are second value, then first: (w, a), (x, a), (x, b). The new request sees all three
  // tuples, while the tree built earlier stays at two.
  EXPECT_EQ(storeText(store.getStoreSet(positions)), "(a, w, 3).(a, x, 1).(b, x, 2).");
  EXPECT_EQ(store.indexAt(1), nullptr);
  EXPECT_EQ(store.indexAt(2), nullptr);
}

TEST(TupleStoreSetTest, PlacedTreeIsAnsweredForItsPositionOnly) {
  wood store;
  auto* placed = new aBinTree();
  // This tree is filled outside the store. Placing it for position 2 adds nothing to the store's
  // own tuples, so the store still counts as empty and has nothing from which to build an index on
  // position 1.
  placed->insert(storeTuple({"p", "q"}), storePositions({2}), false);
  store.insertPlace(placed, 2);
  EXPECT_EQ(store.getStoreSet(storePositions({2})), placed);
  EXPECT_EQ(store.getStoreSet(storePositions({1})), nullptr);
  EXPECT_TRUE(store.isEmpty());
  EXPECT_EQ(store.getFirst(), nullptr);
  // A filled slot keeps its tree.
  store.insertPlace(new aBinTree(), 2);
  EXPECT_EQ(store.getStoreSet(storePositions({2})), placed);
  // A placed tree also receives later insertions, with its own duplicate test.
  store.insert_tuple(storeTuple({"p", "q"}), nullptr);
  // (p, q) is new to the store but equal to a tuple already in the placed tree, so that tree does
  // not grow. (r, q) is new to both and brings it to 2.
  EXPECT_EQ(placed->size(), 1);
  store.insert_tuple(storeTuple({"r", "q"}), nullptr);
  EXPECT_EQ(placed->size(), 2);
}

TEST(TupleStoreSetTest, CopySharesOneObjectPerTupleAcrossItsTrees) {
  auto* sourceKey = new EventAttributes("source");
  auto* targetKey = new EventAttributes("target");
  wood store;
  std::vector<BasicEvent*> originals;
  for (auto values : {std::vector<std::string>{"b", "2"}, {"a", "1"}, {"a", "3"}}) {
    BasicEvent* e = storeEvent({values[0], values[1]});
    e->probability = 0.5;
    e->attributes = sourceKey;
    originals.push_back(e);
    store.insert_tuple(e, nullptr);
  }
  // The answers are dropped on purpose: the requests fill the slots for positions 1 and 2, which
  // clone is expected to carry over.
  store.getStoreSet(storePositions({1}));
  store.getStoreSet(storePositions({2}));

  struct Case {
    const char* name;
    EventAttributes* attributes;
    double weight;
    const char* targetName;
  };
  const Case cases[] = {
      {"plain copy", nullptr, 0.0, nullptr},
      {"weighted copy", targetKey, 0.5, "target"},
      {"deterministic copy", targetKey, 1.0, "*target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.targetName != nullptr ? c.targetName : "";
    auto* copy = static_cast<wood*>(
        store.clone(c.attributes, c.weight, c.targetName != nullptr ? &name : nullptr));
    ASSERT_NE(copy->indexAt(1), nullptr);
    ASSERT_NE(copy->indexAt(2), nullptr);
    EXPECT_NE(copy->indexAt(1), store.indexAt(1));
    EXPECT_EQ(copy->countTuple(), 3);
    // A set of pointers, so two separate copies of one tuple would count as two. Each index must
    // then have three entries, all found in this set, which shows that one copied object serves
    // the three trees.
    std::set<Tuple*> allKey;
    copy->getFirst()->scan([&allKey](Tuple* t) { allKey.insert(t); });
    EXPECT_EQ(allKey.size(), 3u);
    for (int32_t p : {1, 2}) {
      copy->indexAt(p)->scan([&allKey](Tuple* t) { EXPECT_EQ(allKey.count(t), 1u); });
      EXPECT_EQ(copy->indexAt(p)->size(), 3);
    }
    for (BasicEvent* e : originals) EXPECT_EQ(allKey.count(e), 0u);
    // The copy's kept index goes on being updated by its own insertions.
    copy->insert_tuple(storeEvent({"c", "4"}), nullptr);
    EXPECT_EQ(copy->indexAt(1)->size(), 4);
    EXPECT_EQ(store.indexAt(1)->size(), 3);
    EXPECT_EQ(storeText(copy->getStoreSet(storePositions({1}))),
              "(a, 1).(a, 3).(b, 2).(c, 4).");
  }
  for (BasicEvent* e : originals) {
    EXPECT_EQ(e->attributes, sourceKey);
    EXPECT_EQ(e->probability, 0.5);
    EXPECT_EQ(e->expression, nullptr);
  }
}

TEST(TupleStoreSetTest, CopyOfAStoreWithoutTuples) {
  wood store;
  auto* copy = static_cast<wood*>(store.clone(nullptr, 0.0, nullptr));
  EXPECT_TRUE(copy->isEmpty());
  EXPECT_EQ(copy->getFirst(), nullptr);
}

TEST(TupleStoreSetTest, IndexOnFewValuesHandlesManyTuplesAndDuplicates) {
  // A column with two values gives two long node lists; insertions and duplicates must not
  // walk them.
  constexpr int n = 60000;
  wood store;
  store.insert_tuple(storeTuple({"0", "seed"}), nullptr);
  TupleStorage* index = store.getStoreSet(storePositions({1}));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < n; ++i) {
      Tuple* dup = store.insert_tuple(storeTuple({std::to_string(i % 2), std::to_string(i)}), nullptr);
      // Round 0 inserts 60000 new pairs and round 1 repeats them, so the answer is null throughout
      // the first round and a stored tuple throughout the second. Key 0 ends with 30001 tuples,
      // counting the seed, and key 1 with 30000.
      EXPECT_EQ(dup != nullptr, round == 1);
    }
  }
  EXPECT_EQ(store.countTuple(), n + 1);
  EXPECT_EQ(index->size(), n + 1);
}

}  // namespace
