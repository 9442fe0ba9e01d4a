#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/allKeyStoreDEF.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "foundation/tupleDEF.h"
#include "foundation/tvTextDEF.h"

namespace {

BasicEvent* storeEvent(std::initializer_list<std::string> values) {
  auto* t = new BasicEvent();
  for (const std::string& v : values) t->insert(v);
  return t;
}

SP_LIST* storeKey(std::initializer_list<std::string> values) {
  auto* k = new SP_LIST();
  for (const std::string& v : values) k->insert(v);
  return k;
}

// The tuples a selection delivers, read with get_tuple until none, as object addresses and
// text, so that both the order and the objects are compared.
std::string delivered(TupleStorage& store) {
  std::string s;
  while (Tuple* t = store.get_tuple()) {
    s += std::to_string(reinterpret_cast<uintptr_t>(t)) + ":";
    t->displayTo(s);
  }
  return s;
}

std::string scanned(TupleStorage& store) {
  std::string s;
  store.scan([&s](Tuple* t) {
    s += std::to_string(reinterpret_cast<uintptr_t>(t)) + ":";
    t->displayTo(s);
  });
  return s;
}

// Runs every selection with `key` on both stores and expects the same tuples in the same
// order, then a second read that delivers nothing.
void expectSameSelections(AllKeyStore& store, aBinTree& tree, SP_LIST* key) {
  using Scan = void (TupleStorage::*)(SP_LIST*);
  const std::pair<const char*, Scan> scans[] = {
      {"less", &TupleStorage::scan_less},
      {"lessEqual", &TupleStorage::scan_lessEqual},
      {"equal", &TupleStorage::scan_equal},
      {"greater", &TupleStorage::scan_greater},
      {"greaterEqual", &TupleStorage::scan_greaterEqual},
      {"notEqual", &TupleStorage::scan_NotEqual},
  };
  for (const auto& [name, scan] : scans) {
    SCOPED_TRACE(name);
    (store.*scan)(key);
    (tree.*scan)(key);
    EXPECT_EQ(delivered(store), delivered(tree));
    EXPECT_EQ(store.get_tuple(), nullptr);
  }
}

void expectSameFilters(AllKeyStore& store, aBinTree& tree, int32_t pos1, int32_t pos2) {
  using Filter = void (TupleStorage::*)(int32_t, int32_t);
  const std::pair<const char*, Filter> filters[] = {
      {"Equal", &TupleStorage::EqualAttrEval},
      {"LessEqual", &TupleStorage::LessEqualAttrEval},
      {"GreaterEqual", &TupleStorage::GreaterEqualAttrEval},
      {"Less", &TupleStorage::LessAttrEval},
      {"Greater", &TupleStorage::GreaterAttrEval},
      {"NotEqual", &TupleStorage::NotEqualAttrEval},
  };
  for (const auto& [name, filter] : filters) {
    SCOPED_TRACE(name);
    (store.*filter)(pos1, pos2);
    (tree.*filter)(pos1, pos2);
    EXPECT_EQ(delivered(store), delivered(tree));
  }
}

}  // namespace

// The store keyed on whole tuples answers like the index tree keyed on whole tuples: the
// same duplicates, scans, selections and filters, whatever the order of insertions and
// reads.
TEST(AllKeyStoreTest, AnswersAsTheTreeKeyedOnWholeTuples) {
  std::mt19937 random(7);
  const char* values[] = {"", "a", "ab", "b", "10", "9", "ba", "bb", "z", "zzzzzzzzzz1",
                          "zzzzzzzzzz2"};
  auto pick = [&]() { return std::string(values[random() % 11]); };
  AllKeyStore store;
  aBinTree tree;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 40; ++i) {
      BasicEvent* t = storeEvent({pick(), pick()});
      // Both stores answer the same stored tuple for a duplicate.
      EXPECT_EQ(store.insert(t, nullptr, true), tree.insert(t, nullptr, true));
    }
    EXPECT_EQ(store.size(), tree.size());
    EXPECT_EQ(store.tupleSize(), 2);
    EXPECT_EQ(scanned(store), scanned(tree));
    for (int k = 0; k < 8; ++k) expectSameSelections(store, tree, storeKey({pick(), pick()}));
    // A key of another size selects nothing, except by NotEqual.
    expectSameSelections(store, tree, storeKey({pick()}));
    expectSameSelections(store, tree, nullptr);
    expectSameFilters(store, tree, 1, 2);
    expectSameFilters(store, tree, 2, 1);
    expectSameFilters(store, tree, 1, 3);
    store.set_action();
    tree.set_action();
    EXPECT_EQ(delivered(store), delivered(tree));
    BasicEvent* probe = storeEvent({pick(), pick()});
    EXPECT_EQ(store.inStorage(probe), tree.inStorage(probe));
  }
}

// Batches of every size the sort treats apart (a few tuples, hundreds, many thousands) come
// out of a scan in the index tree's order: values of one to twenty bytes, many sharing their
// first eight bytes or a first column, and a second batch merged behind a scanned first one.
TEST(AllKeyStoreTest, ScansLargeBatchesInKeyOrder) {
  std::mt19937 random(11);
  auto value = [&]() {
    static const char* stems[] = {"", "n", "abcdefgh", "abcdefgh1", "abcdefgh2", "zz", "\xff"};
    std::string v = stems[random() % 7];
    const int digits = static_cast<int>(random() % 12);
    for (int d = 0; d < digits; ++d) v += static_cast<char>('0' + random() % 10);
    return v;
  };
  // Few first values: long runs of one first value, ordered by the rest of the key.
  auto fewFirst = [&]() { return std::string(random() % 2 == 0 ? "abcdefgh" : "n") + std::to_string(random() % 3); };
  for (int shape = 0; shape < 3; ++shape)
  for (int batch : {10, 300, 5000, 20000}) {
    SCOPED_TRACE(batch);
    SCOPED_TRACE(shape);
    AllKeyStore store;
    aBinTree tree;
    for (int part = 0; part < 2; ++part) {
      for (int i = 0; i < batch; ++i) {
        BasicEvent* t = shape == 0   ? storeEvent({value(), value()})
                        : shape == 1 ? storeEvent({fewFirst(), value()})
                                     : storeEvent({fewFirst(), value(), value()});
        EXPECT_EQ(store.insert(t, nullptr, true), tree.insert(t, nullptr, true));
      }
      EXPECT_EQ(scanned(store), scanned(tree));
    }
  }
}

// Runs of many tuples over few distinct values are sorted on the ranks of their values: the
// scan order must be the byte order of the values column by column whether the ranks fill
// less than a word, exactly 32 bits, more (ties on the leading bits) or more than 64 bits,
// and on both sides of the run length and distinct-value share where that sort engages (a
// long run is sampled first, which must not turn it away).
// Values are empty, share first eight or sixteen bytes, are prefixes of each other and hold
// bytes of 0x80 and above; a run may follow a scanned part (re-sorted with it when short,
// merged when long) and meets scratch words left by the cases before. Where the rank sort
// engages, it leaves each value's rank in its scratch word, which the case checks too.
TEST(AllKeyStoreTest, SortsRunsOfFewDistinctValuesInKeyOrder) {
  struct Case {
    const char* name;
    int arity;
    int distinct;
    int before;
    int tuples;
    bool ranked;
    // When above 0, the columns before the last draw from this many values only, so that
    // many tuples share all but their last ranks.
    int narrow = 0;
  };
  const Case cases[] = {
      {"pairs, ranks in 12 bits", 2, 40, 0, 1500, true},
      {"pairs, one short of the run length", 2, 100, 0, 1023, false},
      {"pairs, at the run length", 2, 100, 0, 1024, true},
      {"pairs, distinct values one too many", 2, 129, 0, 1024, false},
      {"pairs, distinct values at the share", 2, 128, 0, 1024, true},
      {"pairs after a short scanned part", 2, 60, 40, 2500, true},
      {"pairs after a long scanned part", 2, 60, 1500, 1500, true},
      {"pairs of many distinct values", 2, 3000, 0, 4000, false},
      {"pairs, a run long enough to be sampled first", 2, 2400, 0, 20000, true},
      {"single values", 1, 2000, 0, 2000, false},
      {"triples, ranks in 15 bits", 3, 20, 0, 5000, true},
      {"four columns, ranks in exactly 32 bits", 4, 256, 0, 3000, true},
      {"eleven columns, ranks in 33 bits", 11, 8, 0, 2000, true, 2},
      {"triples, ranks in 33 bits", 3, 1100, 0, 9000, true, 4},
      {"twelve columns, ranks in 72 bits", 12, 40, 0, 2000, true, 2},
  };
  const std::string stems[] = {"", "\x80", "\xff", "\xff\xff\x01", "a", "ab", "abcdefgh",
                               "abcdefghabcdefgh", "abcdefgh\x90", "n", "zz\x7f"};
  std::mt19937 random(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's values: stems and stems followed by a few bytes of any value but NUL.
    std::set<std::string> pool;
    for (const std::string& stem : stems) {
      if (static_cast<int>(pool.size()) < c.distinct) pool.insert(stem);
    }
    while (static_cast<int>(pool.size()) < c.distinct) {
      std::string v = stems[random() % std::size(stems)];
      const int extra = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < extra; ++k) v += static_cast<char>(1 + random() % 255);
      pool.insert(v);
    }
    std::vector<std::string> values(pool.begin(), pool.end());
    std::shuffle(values.begin(), values.end(), random);
    // Every value appears, so that the run holds exactly `distinct` of them.
    std::set<std::vector<std::string>> rows;
    for (int i = 0; static_cast<int>(rows.size()) < c.before + c.tuples; ++i) {
      std::vector<std::string> row;
      for (int k = 0; k < c.arity; ++k) {
        const bool last = k == c.arity - 1;
        const int first = c.narrow > 0 ? (last ? i : c.distinct) : i * c.arity + k;
        const int span = c.narrow > 0 && !last ? c.narrow : c.distinct;
        row.push_back(values[first < c.distinct ? first : random() % span]);
      }
      rows.insert(row);
    }
    std::vector<std::vector<std::string>> order(rows.begin(), rows.end());
    std::shuffle(order.begin(), order.end(), random);
    AllKeyStore store;
    std::vector<std::pair<std::vector<std::string>, Tuple*>> model;
    auto add = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        auto* t = new BasicEvent();
        for (const std::string& v : order[i]) t->insert(v);
        EXPECT_EQ(store.insert(t, nullptr, true), nullptr);
        model.push_back({order[i], t});
      }
    };
    auto expected = [&model]() {
      auto sorted = model;
      std::sort(sorted.begin(), sorted.end());
      std::string s;
      for (const auto& [row, t] : sorted) {
        s += std::to_string(reinterpret_cast<uintptr_t>(t)) + ":";
        t->displayTo(s);
      }
      return s;
    };
    add(0, c.before);
    if (c.before > 0) {
      EXPECT_EQ(scanned(store), expected());
    }
    add(c.before, c.before + c.tuples);
    EXPECT_EQ(scanned(store), expected());
    // The values in byte order carry their ranks when the rank sort ran.
    std::set<std::string> used;
    for (const auto& entry : model) used.insert(entry.first.begin(), entry.first.end());
    bool ranks = true;
    int rank = 0;
    for (const std::string& v : used) {
      ranks = ranks && TvText::intern(v)->sortSlot() == static_cast<uint32_t>(rank++);
    }
    EXPECT_EQ(ranks, c.ranked);
  }
}

TEST(AllKeyStoreTest, EmptyStoreAndZeroArityTuple) {
  AllKeyStore store;
  EXPECT_TRUE(store.Empty());
  EXPECT_EQ(scanned(store), "");
  store.set_action();
  EXPECT_EQ(store.get_tuple(), nullptr);
  EXPECT_EQ(store.inStorage(storeEvent({"a"})), nullptr);

  BasicEvent* zero = storeEvent({});
  store.setZeroArityTuple(zero);
  EXPECT_FALSE(store.Empty());
  EXPECT_EQ(store.size(), 1);
  EXPECT_EQ(store.inStorage(storeEvent({"x"})), zero);
  std::vector<Tuple*> seen;
  store.scan([&seen](Tuple* t) { seen.push_back(t); });
  EXPECT_EQ(seen, std::vector<Tuple*>{zero});
  seen.clear();
  store.scanUnordered([&seen](Tuple* t) { seen.push_back(t); });
  EXPECT_EQ(seen, std::vector<Tuple*>{zero});
}

// The unordered scan delivers what the scan delivers, without sorting: the sorted part as
// the last ordered read left it, then the tuples inserted since, as they came.
TEST(AllKeyStoreTest, UnorderedScanKeepsTheArrayOrder) {
  AllKeyStore store;
  auto unordered = [&store] {
    std::string s;
    store.scanUnordered([&s](Tuple* t) { t->displayTo(s); });
    return s;
  };
  for (const char* v : {"c", "a", "b"}) store.insert(storeEvent({v}), nullptr, true);
  EXPECT_EQ(unordered(), "(c).(a).(b).");
  EXPECT_EQ(unordered(), "(c).(a).(b).");
  std::string sorted;
  store.scan([&sorted](Tuple* t) { t->displayTo(sorted); });
  EXPECT_EQ(sorted, "(a).(b).(c).");
  store.insert(storeEvent({"0"}), nullptr, true);
  EXPECT_EQ(unordered(), "(a).(b).(c).(0).");
}

// A selection holds the tuples of its start (all tuples: of the first read), so the store
// may grow while it is read; the next scan sees the new tuples in their key order.
TEST(AllKeyStoreTest, SelectionsKeepTheirTuplesWhileTheStoreGrows) {
  AllKeyStore store;
  for (const char* v : {"d", "b"}) store.insert(storeEvent({v}), nullptr, true);
  store.set_action();
  Tuple* first = store.get_tuple();
  for (const char* v : {"a", "c", "e"}) store.insert(storeEvent({v}), nullptr, true);
  Tuple* second = store.get_tuple();
  EXPECT_EQ(store.get_tuple(), nullptr);
  std::string s;
  first->displayTo(s);
  second->displayTo(s);
  EXPECT_EQ(s, "(b).(d).");
  std::string all;
  store.scan([&all](Tuple* t) { t->displayTo(all); });
  EXPECT_EQ(all, "(a).(b).(c).(d).(e).");
}

// A store that receives only new tuples keeps no hash table until a look-up asks for one;
// from then on it answers duplicates as any store does.
TEST(AllKeyStoreTest, StoreOfNewTuplesAnswersLookUps) {
  wood* delta = wood::forNewTuples();
  std::vector<BasicEvent*> stored;
  for (int i = 0; i < 100; ++i) {
    stored.push_back(storeEvent({"v" + std::to_string(99 - i)}));
    EXPECT_EQ(delta->insert_tuple(stored.back(), nullptr), nullptr);
  }
  EXPECT_EQ(delta->countTuple(), 100);
  EXPECT_EQ(delta->inStorageSet(storeEvent({"v42"})), stored[57]);
  EXPECT_EQ(delta->inStorageSet(storeEvent({"w"})), nullptr);
  std::string order;
  int n = 0;
  delta->getFirst()->scan([&](Tuple* t) {
    if (n++ < 3) t->displayTo(order);
  });
  EXPECT_EQ(order, "(v0).(v1).(v10).");
  // After the look-up every later insertion is in the table too.
  BasicEvent* late = storeEvent({"late"});
  EXPECT_EQ(delta->insert_tuple(late, nullptr), nullptr);
  EXPECT_EQ(delta->inStorageSet(storeEvent({"late"})), late);

  // An ordinary store still detects duplicates among many tuples, across growth.
  wood store;
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(store.insert_tuple(storeEvent({"k" + std::to_string(i % 2500), "x"}), nullptr) ==
                  nullptr,
              i < 2500);
  }
  EXPECT_EQ(store.countTuple(), 2500);
}

// The copy holds the adjusted tuples in key order and leaves the source's tuples alone.
TEST(AllKeyStoreTest, CloneCopiesInKeyOrder) {
  AllKeyStore store;
  auto* source = new EventAttributes("p");
  auto* target = new EventAttributes("q");
  std::vector<BasicEvent*> tuples;
  for (const char* v : {"c", "a", "b"}) {
    tuples.push_back(storeEvent({v}));
    tuples.back()->probability = 0.5;
    tuples.back()->attributes = source;
    store.insert(tuples.back(), nullptr, true);
  }
  const std::string name = "q";
  auto* copy = static_cast<AllKeyStore*>(store.clone(target, 1.0, &name));
  std::string s;
  std::vector<int32_t> numbers;
  copy->scan([&](Tuple* t) {
    t->displayTo(s);
    auto* e = static_cast<BasicEvent*>(t);
    EXPECT_EQ(e->attributes, target);
    numbers.push_back(e->number);
  });
  EXPECT_EQ(s, "(a).(b).(c).");
  // The copies are made in key order, so their numbers ascend.
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_LT(numbers[0], numbers[1]);
  EXPECT_LT(numbers[1], numbers[2]);
  for (BasicEvent* t : tuples) EXPECT_EQ(t->attributes, source);
  EXPECT_EQ(copy->inStorage(storeEvent({"b"}))->size(), 1);
  EXPECT_EQ(copy->size(), 3);
}
