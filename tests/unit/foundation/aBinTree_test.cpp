/*
 * Tests aBinTree, a red-black tree whose nodes hold a key and the list of tuples sharing it.
 * Insertion with null positions keys the tree on the whole tuple, and a position list keys it on
 * the chosen values. Reading goes two ways: scan, scanNode and Traverse walk the tree on their
 * own, while set_action and the comparison scans and filters set the tree's one current selection,
 * which get_tuple reads tuple by tuple until null. Further tests cover clone, projection and the
 * zero-arity tuple, comparing printed text or, where identity matters, pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arityobject.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"
#include "foundation/globals.h"

namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>;

Tuple* treeTuple(std::initializer_list<std::string> values) {
  auto* t = new Tuple();
  for (const std::string& v : values) t->insert(v);
  return t;
}

BasicEvent* treeEvent(std::initializer_list<std::string> values) {
  auto* t = new BasicEvent();
  for (const std::string& v : values) t->insert(v);
  return t;
}

SP_LIST* treeKey(std::initializer_list<std::string> values) {
  auto* k = new SP_LIST();
  for (const std::string& v : values) k->insert(v);
  return k;
}

ARITY_LIST_CLASS* treePositions(std::initializer_list<int32_t> positions) {
  auto* l = new ARITY_LIST_CLASS();
  for (int32_t p : positions) l->insert_integer(p);
  return l;
}

std::string treeText(Tuple* t) {
  std::string s;
  t->displayTo(s);
  return s;
}

// Every tuple of the current selection, read with get_tuple until none, as text.
std::string selectionText(aBinTree& tree) {
  std::string s;
  while (Tuple* t = tree.get_tuple()) s += treeText(t);
  return s;
}

std::string scanText(aBinTree& tree) {
  std::string s;
  tree.scan([&s](Tuple* t) { s += treeText(t); });
  return s;
}

// Checks the red-black and search-tree invariants below `n`; answers the black height.
int checkSubtree(aBinTree& tree, aBinTree::Node* n, int32_t& tuples, SP_LIST*& previous) {
  // The sentinel stands for a missing child and counts as one black level, so a black node without
  // children has black height 2.
  if (tree.isSentinel(n)) return 1;
  EXPECT_FALSE(tree.isSentinel(n->left) && tree.isSentinel(n->right) && n->tuples->count == 0);
  if (n->red) {
    EXPECT_FALSE(n->left->red) << "red node with red left child";
    EXPECT_FALSE(n->right->red) << "red node with red right child";
  }
  // The walk goes left subtree, node, right subtree. previous is passed by reference through the
  // whole recursion, so each key after the first is compared with its direct predecessor in the
  // tree and not merely with its parent.
  int leftHeight = checkSubtree(tree, n->left, tuples, previous);
  if (previous != nullptr) {
    EXPECT_LT(previous->compare(*n->key), 0) << "keys not ascending";
  }
  previous = n->key;
  EXPECT_GE(n->tuples->count, 1);
  tuples += n->tuples->count;
  int rightHeight = checkSubtree(tree, n->right, tuples, previous);
  EXPECT_EQ(leftHeight, rightHeight) << "black heights differ";
  return leftHeight + (n->red ? 0 : 1);
}

// Starts the recursive check with no previous key and a zero count. The tuples summed over the
// nodes must match size(), so a node lost in rebalancing would show up here.
void checkRedBlack(aBinTree& tree) {
  EXPECT_FALSE(tree.root()->red) << "red root";
  int32_t tuples = 0;
  SP_LIST* previous = nullptr;
  checkSubtree(tree, tree.root(), tuples, previous);
  EXPECT_EQ(tuples, tree.size());
}

TEST(aBinTreeTest, StaysRedBlackUnderRandomAndSortedInsertion) {
  constexpr int n = 100000;
  std::mt19937 random(7);
  std::vector<std::string> random_values;
  // The fixed seed repeats the same sequence on each run. Drawing 100000 times from 50000 possible
  // values forces at least 50000 duplicates.
  for (int i = 0; i < n; ++i) random_values.push_back(std::to_string(random() % (n / 2)));
  std::vector<std::string> sorted_values;
  for (int i = 0; i < n; ++i) {
    char buffer[16];
    // Padding to seven digits makes text order equal number order: 0000009 sorts before 0000010,
    // while a bare 9 would sort after 10.
    std::snprintf(buffer, sizeof buffer, "%07d", i);
    sorted_values.push_back(buffer);
  }
  std::vector<std::string> descending(sorted_values.rbegin(), sorted_values.rend());

  for (auto* values : {&random_values, &sorted_values, &descending}) {
    SCOPED_TRACE(values == &random_values ? "random" : values == &sorted_values ? "sorted" : "descending");
    aBinTree tree;
    std::set<std::string> distinct;
    for (const std::string& v : *values) {
      Tuple* stored = tree.insert(treeTuple({v}), nullptr, true);
      // The set is the reference for the tree. v is looked up before it is added, so its first
      // occurrence expects null and a later one the stored tuple.
      EXPECT_EQ(stored != nullptr, distinct.count(v) == 1);
      distinct.insert(v);
    }
    EXPECT_EQ(tree.size(), static_cast<int32_t>(distinct.size()));
    checkRedBlack(tree);
  }
}

TEST(aBinTreeTest, IndexOnOnePositionStaysRedBlackWithLongNodeLists) {
  aBinTree tree;
  ARITY_LIST_CLASS* first = treePositions({1});
  // 97 keys share 20000 tuples, so each node lists 206 or 207 of them. The second value is unique,
  // so none is a duplicate and the full count must remain.
  for (int i = 0; i < 20000; ++i) {
    tree.insert(treeTuple({std::to_string(i % 97), std::to_string(i)}), first, false);
  }
  EXPECT_EQ(tree.size(), 20000);
  checkRedBlack(tree);
}

TEST(aBinTreeTest, ScanDeliversUnsignedByteOrder) {
  aBinTree tree;
  // Bytes such as 0xC3 are above 0x7F only when read as unsigned; as signed characters they would
  // be negative and come before the digits. The empty value sorts first and prints as ().
  for (const char* v : {"9", "a", "\xC3\xA9", "10", "", "Z", "\x7F"}) {
    EXPECT_EQ(tree.insert(treeTuple({v}), nullptr, true), nullptr);
  }
  EXPECT_EQ(scanText(tree), "().(10).(9).(Z).(a).(\x7F).(\xC3\xA9).");
}

TEST(aBinTreeTest, DuplicateInsertionAnswersTheStoredTuple) {
  aBinTree tree;
  for (const char* v : {"e", "d", "c", "b", "a"}) {
    EXPECT_EQ(tree.insert(treeTuple({v}), nullptr, true), nullptr);
  }
  EXPECT_EQ(scanText(tree), "(a).(b).(c).(d).(e).");
  Tuple* stored = tree.inStorage(treeTuple({"c"}));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(tree.insert(treeTuple({"c"}), nullptr, true), stored);
  EXPECT_EQ(tree.size(), 5);
  EXPECT_EQ(tree.inStorage(treeTuple({"f"})), nullptr);

  // Equal keys share one node, in insertion order; an equal tuple is found in the node.
  aBinTree index;
  ARITY_LIST_CLASS* first = treePositions({1});
  Tuple* ax = treeTuple({"a", "x"});
  // The key is the first value alone, but the duplicate test covers the whole tuple: (a, y) joins
  // the node of (a, x), while a second (a, x) is answered with the stored one.
  EXPECT_EQ(index.insert(ax, first, true), nullptr);
  EXPECT_EQ(index.insert(treeTuple({"a", "y"}), first, true), nullptr);
  EXPECT_EQ(index.insert(treeTuple({"a", "x"}), first, true), ax);
  EXPECT_EQ(index.size(), 2);
  int nodes = 0;
  index.scanNode([&nodes](aBinTree::Node* n) {
    ++nodes;
    EXPECT_EQ(n->tuples->count, 2);
  });
  EXPECT_EQ(nodes, 1);
  EXPECT_EQ(scanText(index), "(a, x).(a, y).");
}

TEST(aBinTreeTest, KeysOfDifferentSizesHaveOnePlaceEach) {
  aBinTree tree;
  Tuple* one = treeTuple({"a"});
  Tuple* two = treeTuple({"a", "b"});
  EXPECT_EQ(tree.insert(two, nullptr, true), nullptr);
  EXPECT_EQ(tree.insert(one, nullptr, true), nullptr);
  EXPECT_EQ(tree.insert(treeTuple({"b", "a"}), nullptr, true), nullptr);
  EXPECT_EQ(tree.insert(treeTuple({"a"}), nullptr, true), one);
  EXPECT_EQ(tree.insert(treeTuple({"a", "b"}), nullptr, true), two);
  EXPECT_EQ(tree.size(), 3);
  // The ascending check also compares the one-value key with the two-value keys, so different
  // sizes need one consistent order. Without it a search could take another branch than the
  // insertion did.
  checkRedBlack(tree);
}

TEST(aBinTreeTest, ZeroArityTupleAndEmptiness) {
  aBinTree tree;
  EXPECT_TRUE(tree.Empty());
  tree.set_action();
  EXPECT_EQ(tree.get_tuple(), nullptr);

  Tuple* zero = treeTuple({});
  // The zero-arity tuple is set by its own method instead of insert, yet it counts in size and
  // shows up in scans and selections.
  tree.setZeroArityTuple(zero);
  EXPECT_FALSE(tree.Empty());
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(scanText(tree), "().");
  // While a zero-arity tuple is set, inStorage answers it even for a tuple that has values, so a
  // non-null answer does not prove equality here.
  EXPECT_EQ(tree.inStorage(treeTuple({"anything"})), zero);
  tree.set_action();
  EXPECT_EQ(selectionText(tree), "().");
}

TEST(aBinTreeTest, SoftSearchFindsTheSubtreeOfLargerKeys) {
  aBinTree tree;
  for (const char* v : {"m", "f", "t", "c", "h"}) tree.insert(treeTuple({v}), nullptr, true);
  // softSearch looks for a node whose key is larger than the search key, or also equal when the
  // last argument is true. No key exceeds z, so the sentinel comes back; the root m already
  // exceeds a, so the root itself is the answer. t is the largest key, so for it the flag alone
  // decides.
  EXPECT_TRUE(tree.isSentinel(tree.softSearch(treeKey({"z"}), tree.root(), false)));
  EXPECT_EQ(tree.softSearch(treeKey({"a"}), tree.root(), false), tree.root());
  EXPECT_TRUE(tree.isSentinel(tree.softSearch(treeKey({"t"}), tree.root(), false)));
  EXPECT_FALSE(tree.isSentinel(tree.softSearch(treeKey({"t"}), tree.root(), true)));
  EXPECT_TRUE(tree.isSentinel(tree.search(treeKey({"g"}), tree.root())));
  EXPECT_EQ(tree.search(treeKey({"h"}), tree.root())->tuples->count, 1);
}

// The tree indexed on position 1 holding (y, 1), (x, 2), (z, 3), (y, 4).
class aBinTreeScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ARITY_LIST_CLASS* first = treePositions({1});
    // Keys arrive out of order and y comes twice, so the tests can tell key order between nodes
    // from insertion order within one: a full scan gives (x, 2).(y, 1).(y, 4).(z, 3).
    for (auto values : Pairs{{"y", "1"}, {"x", "2"}, {"z", "3"}, {"y", "4"}}) {
      tree.insert(treeTuple({values.first, values.second}), first, true);
    }
  }

  aBinTree tree;
  aBinTree empty;
};

TEST_F(aBinTreeScanTest, ComparisonScansSelectExactlyTheRightTuples) {
  using Scan = void (aBinTree::*)(SP_LIST*);
  struct Case {
    const char* name;
    Scan scan;
    SP_LIST* key;
    const char* expected;
  };
  // One-value keys are compared with the first column. For example, greaterEqual y takes both
  // tuples of node y in insertion order and then z, while zz lies above z and selects nothing.
  const Case cases[] = {
      {"less y", &aBinTree::scan_less, treeKey({"y"}), "(x, 2)."},
      {"lessEqual y", &aBinTree::scan_lessEqual, treeKey({"y"}), "(x, 2).(y, 1).(y, 4)."},
      {"equal y", &aBinTree::scan_equal, treeKey({"y"}), "(y, 1).(y, 4)."},
      {"greater y", &aBinTree::scan_greater, treeKey({"y"}), "(z, 3)."},
      {"greaterEqual y", &aBinTree::scan_greaterEqual, treeKey({"y"}), "(y, 1).(y, 4).(z, 3)."},
      {"NotEqual y", &aBinTree::scan_NotEqual, treeKey({"y"}), "(x, 2).(z, 3)."},
      {"less x", &aBinTree::scan_less, treeKey({"x"}), ""},
      {"lessEqual z", &aBinTree::scan_lessEqual, treeKey({"z"}), "(x, 2).(y, 1).(y, 4).(z, 3)."},
      {"equal w", &aBinTree::scan_equal, treeKey({"w"}), ""},
      {"greater z", &aBinTree::scan_greater, treeKey({"z"}), ""},
      {"greater a", &aBinTree::scan_greater, treeKey({"a"}), "(x, 2).(y, 1).(y, 4).(z, 3)."},
      {"greaterEqual z", &aBinTree::scan_greaterEqual, treeKey({"z"}), "(z, 3)."},
      {"greaterEqual zz", &aBinTree::scan_greaterEqual, treeKey({"zz"}), ""},
      {"NotEqual w", &aBinTree::scan_NotEqual, treeKey({"w"}), "(x, 2).(y, 1).(y, 4).(z, 3)."},
      // A key of another size satisfies only NotEqual.
      {"less two values", &aBinTree::scan_less, treeKey({"z", "z"}), ""},
      {"greater two values", &aBinTree::scan_greater, treeKey({"a", "a"}), ""},
      {"greaterEqual empty key", &aBinTree::scan_greaterEqual, treeKey({}), ""},
      {"equal two values", &aBinTree::scan_equal, treeKey({"y", "1"}), ""},
      {"NotEqual two values", &aBinTree::scan_NotEqual, treeKey({"y", "1"}),
       "(x, 2).(y, 1).(y, 4).(z, 3)."},
  };
  // Each key is used twice, on the filled tree and on the empty one, so a scan must leave its key
  // intact.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (tree.*c.scan)(c.key);
    EXPECT_EQ(selectionText(tree), c.expected);
    EXPECT_EQ(tree.get_tuple(), nullptr) << "a finished selection answers none again";
    (empty.*c.scan)(c.key);
    EXPECT_EQ(empty.get_tuple(), nullptr);
  }
}

TEST_F(aBinTreeScanTest, OneSelectionReplacesAnother) {
  // This selection holds three tuples and is dropped after one is read. The next scan must start
  // with its own result; added to the leftovers, it would deliver the y tuples twice.
  tree.scan_lessEqual(treeKey({"y"}));
  ASSERT_NE(tree.get_tuple(), nullptr);
  tree.scan_greater(treeKey({"x"}));
  EXPECT_EQ(selectionText(tree), "(y, 1).(y, 4).(z, 3).");

  // A greater-than scan that finds nothing leaves no earlier result behind.
  tree.scan_NotEqual(treeKey({"q"}));
  ASSERT_NE(tree.get_tuple(), nullptr);
  tree.scan_greater(treeKey({"z"}));
  EXPECT_EQ(tree.get_tuple(), nullptr);
  tree.scan_equal(treeKey({"x"}));
  ASSERT_NE(tree.get_tuple(), nullptr);
  tree.scan_greaterEqual(treeKey({"zz"}));
  EXPECT_EQ(tree.get_tuple(), nullptr);

  // A column equals itself, so this selects all four tuples. One is read, and set_action then
  // starts over from (x, 2) instead of going on.
  tree.EqualAttrEval(1, 1);
  ASSERT_NE(tree.get_tuple(), nullptr);
  tree.set_action();
  EXPECT_EQ(selectionText(tree), "(x, 2).(y, 1).(y, 4).(z, 3).");
  EXPECT_EQ(tree.get_tuple(), nullptr);

  // A full scan does not disturb a selection being read.
  tree.scan_equal(treeKey({"y"}));
  // One tuple is taken before the full scan and the rest after it. scan keeps its place apart from
  // the selection, so (y, 4) is still next.
  std::string first = treeText(tree.get_tuple());
  EXPECT_EQ(scanText(tree), "(x, 2).(y, 1).(y, 4).(z, 3).");
  EXPECT_EQ(first + selectionText(tree), "(y, 1).(y, 4).");
}

TEST(aBinTreeTest, TwoColumnFiltersSelectExactlyTheRightTuples) {
  aBinTree tree;
  for (auto values : Pairs{{"1", "2"}, {"2", "1"}, {"10", "9"}, {"3", "3"}}) {
    tree.insert(treeTuple({values.first, values.second}), nullptr, true);
  }
  aBinTree empty;
  using Filter = void (aBinTree::*)(int32_t, int32_t);
  struct Case {
    const char* name;
    Filter filter;
    int32_t pos1, pos2;
    const char* expected;
  };
  // Columns are compared as text: 10 is less than 9, so (10, 9) counts under Less. With positions
  // 2 and 1, Greater asks whether the second value exceeds the first and picks the same tuples as
  // Less. Results come in key order, so (10, 9) stands before (2, 1).
  const Case cases[] = {
      {"Equal", &aBinTree::EqualAttrEval, 1, 2, "(3, 3)."},
      {"NotEqual", &aBinTree::NotEqualAttrEval, 1, 2, "(1, 2).(10, 9).(2, 1)."},
      {"Less", &aBinTree::LessAttrEval, 1, 2, "(1, 2).(10, 9)."},
      {"LessEqual", &aBinTree::LessEqualAttrEval, 1, 2, "(1, 2).(10, 9).(3, 3)."},
      {"Greater", &aBinTree::GreaterAttrEval, 1, 2, "(2, 1)."},
      {"GreaterEqual", &aBinTree::GreaterEqualAttrEval, 1, 2, "(2, 1).(3, 3)."},
      {"Greater reversed", &aBinTree::GreaterAttrEval, 2, 1, "(1, 2).(10, 9)."},
      {"Equal same column", &aBinTree::EqualAttrEval, 2, 2, "(1, 2).(10, 9).(2, 1).(3, 3)."},
      {"Less same column", &aBinTree::LessAttrEval, 1, 1, ""},
      // A position beyond the tuples names no value: nothing is selected.
      {"Equal beyond size", &aBinTree::EqualAttrEval, 3, 3, ""},
      {"NotEqual beyond size", &aBinTree::NotEqualAttrEval, 1, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (tree.*c.filter)(c.pos1, c.pos2);
    EXPECT_EQ(selectionText(tree), c.expected);
    EXPECT_EQ(tree.get_tuple(), nullptr);
    (empty.*c.filter)(c.pos1, c.pos2);
    EXPECT_EQ(empty.get_tuple(), nullptr);
  }
}

TEST(aBinTreeTest, ScanEqualSelectionIsTheNodeListItself) {
  aBinTree tree;
  ARITY_LIST_CLASS* first = treePositions({1});
  tree.insert(treeTuple({"k", "1"}), first, true);
  tree.scan_equal(treeKey({"k"}));
  EXPECT_EQ(treeText(tree.get_tuple()), "(k, 1).");
  // The selection was set before this insertion, yet the new tuple appears in it, because
  // get_tuple goes on reading the node's own list. Code that inserts under the same key while
  // reading such a selection will meet its new tuples.
  tree.insert(treeTuple({"k", "2"}), first, true);
  EXPECT_EQ(selectionText(tree), "(k, 2).");
}

TEST(aBinTreeTest, TraversalsSuspendAndResumeIndependently) {
  aBinTree tree;
  for (int i = 0; i < 50; ++i) tree.insert(treeTuple({std::to_string(100 + i)}), nullptr, true);
  aBinTree::Traverse a(&tree, nullptr);
  aBinTree::Traverse b(&tree, nullptr);
  std::string fromA, fromB;
  // Interleaved: two steps of one, one step of the other.
  for (;;) {
    aBinTree::Node* n1 = a.resume();
    // a moves two nodes per round and b one, so a has delivered its 50 nodes after round 25 while
    // b needs 50 rounds. From then on a is resumed past its end and must keep answering null.
    aBinTree::Node* n2 = n1 != nullptr ? a.resume() : nullptr;
    aBinTree::Node* n3 = b.resume();
    // The cast relies on the node's key being the tuple itself, which fits this tree because it
    // was filled with null positions.
    if (n1) fromA += treeText(static_cast<Tuple*>(n1->key));
    if (n2) fromA += treeText(static_cast<Tuple*>(n2->key));
    if (n3) fromB += treeText(static_cast<Tuple*>(n3->key));
    if (!n1 && !n3) break;
  }
  EXPECT_EQ(a.resume(), nullptr);
  EXPECT_EQ(fromA, scanText(tree));
  EXPECT_EQ(fromB, scanText(tree));

  // scanNode over a subtree visits exactly that subtree, in order.
  aBinTree::Node* start = tree.root()->right;
  std::string subtree;
  tree.scanNode([&subtree](aBinTree::Node* n) { subtree += treeText(static_cast<Tuple*>(n->key)); },
                start);
  std::string all = scanText(tree);
  // Keys right of the root are larger than the root's, so the text of this subtree must be the
  // tail of the full scan.
  EXPECT_EQ(all.substr(all.size() - subtree.size()), subtree);
  EXPECT_LT(subtree.size(), all.size());
}

TEST(aBinTreeTest, CloneAdjustsCopiesAndLeavesTheSourceAlone) {
  auto* sourceKey = new EventAttributes("source");
  auto* targetKey = new EventAttributes("target");
  aBinTree tree;
  // The two events differ in their attributes pointer: this one has it set, the other has none.
  // Without a target, clone treats them differently.
  BasicEvent* stored = treeEvent({"a"});
  stored->probability = 0.5;
  stored->attributes = sourceKey;
  BasicEvent* intermediate = treeEvent({"b"});
  intermediate->probability = 0.25;
  tree.insert(stored, nullptr, true);
  tree.insert(intermediate, nullptr, true);

  auto tuplesOf = [](TupleStorage* t) {
    std::vector<BasicEvent*> all;
    t->scan([&all](Tuple* x) { all.push_back(static_cast<BasicEvent*>(x)); });
    return all;
  };

  {
    SCOPED_TRACE("no target: a stored tuple is replaced, an intermediate one shared");
    auto copy = tuplesOf(tree.clone(nullptr, 0.0, nullptr));
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_NE(copy[0], stored);
    EXPECT_EQ(copy[0]->attributes, nullptr);
    EXPECT_NE(copy[0]->expression, nullptr);
    // The same object sits in both trees, so a change made to it through the copy would show in
    // the source.
    EXPECT_EQ(copy[1], intermediate);
  }
  {
    SCOPED_TRACE("a deterministic target makes every copy sure");
    std::string name = "*target";
    auto copy = tuplesOf(tree.clone(targetKey, 1.0, &name));
    ASSERT_EQ(copy.size(), 2u);
    for (BasicEvent* e : copy) {
      EXPECT_TRUE(e->isSure());
      EXPECT_NE(e, stored);
      EXPECT_NE(e, intermediate);
    }
  }
  {
    SCOPED_TRACE("a weighted target gets copies carrying the weight and its key");
    std::string name = "target";
    auto copy = tuplesOf(tree.clone(targetKey, 0.5, &name));
    ASSERT_EQ(copy.size(), 2u);
    for (BasicEvent* e : copy) {
      EXPECT_NE(e, stored);
      EXPECT_NE(e, intermediate);
      // With a target the event without attributes is copied too; sharing it would put the
      // target's key on the source's own object.
      EXPECT_EQ(e->attributes, targetKey);
      EXPECT_NE(e->expression, nullptr);
    }
  }
  // The source's own tuples are unchanged by every copy.
  EXPECT_EQ(stored->attributes, sourceKey);
  EXPECT_EQ(stored->probability, 0.5);
  EXPECT_EQ(stored->expression, nullptr);
  EXPECT_EQ(intermediate->attributes, nullptr);
  EXPECT_EQ(intermediate->probability, 0.25);
  EXPECT_EQ(intermediate->expression, nullptr);
  EXPECT_EQ(scanText(tree), "(a).(b).");

  // A tree holding only a zero-arity tuple copies it with the same adjustment.
  aBinTree zero;
  BasicEvent* fact = treeEvent({});
  fact->probability = 0.5;
  fact->attributes = sourceKey;
  // This event has attributes, so the rule for the stored tuple above applies: without a target
  // the copy must hold a new object.
  zero.setZeroArityTuple(fact);
  auto* copy = static_cast<aBinTree*>(zero.clone(nullptr, 0.0, nullptr));
  EXPECT_EQ(copy->size(), 1);
  ASSERT_NE(copy->getZeroArityTuple(), nullptr);
  EXPECT_NE(copy->getZeroArityTuple(), fact);
}

TEST(aBinTreeTest, CloneTracesAtRelationLevelFour) {
  aBinTree tree;
  tree.insert(treeTuple({"b"}), nullptr, true);
  tree.insert(treeTuple({"a"}), nullptr, true);
  std::ostringstream captured;
  std::streambuf* saved = screen().rdbuf(captured.rdbuf());
  tree.clone(nullptr, 0.0, nullptr);
  const std::string silent = captured.str();
  // The level flag is program-wide state, so it is on for one call only; left on, later clones in
  // the same run would trace as well.
  program().relationOutput.level.levelVector[4] = true;
  tree.clone(nullptr, 0.0, nullptr);
  program().relationOutput.level.levelVector[4] = false;
  // The old buffer goes back before captured leaves scope, since the screen would otherwise keep
  // pointing at a destroyed buffer.
  screen().rdbuf(saved);
  EXPECT_EQ(silent, "");
  // captured collects both calls, but the first wrote nothing, so this is the second call's trace:
  // a heading, then the tuples listed twice in key order.
  EXPECT_EQ(captured.str(), "aBINTREECLONE\n(a).\n(b).\n(a).\n(b).\n");
}

TEST(aBinTreeTest, ScanProjectedTupleBuildsNewEvents) {
  aBinTree tree;
  BasicEvent* source = treeEvent({"a", "b"});
  source->probability = 0.5;
  tree.insert(source, nullptr, true);
  // A position may repeat: {2, 2} takes the second value twice, so (a, b) becomes (b, b).
  tree.setProjection(treePositions({2, 2}));
  std::vector<Tuple*> projected;
  tree.scanProjectedTuple([&projected](Tuple* p) { projected.push_back(p); });
  ASSERT_EQ(projected.size(), 1u);
  EXPECT_EQ(treeText(projected[0]), "(b, b).");
  EXPECT_NE(projected[0], source);
  // The test sets no expression on the source, so the projection has to give the new event one.
  EXPECT_NE(static_cast<BasicEvent*>(projected[0])->expression, nullptr);
  TList* list = tree.getProjectedTuple();
  ASSERT_EQ(list->count, 1);
  EXPECT_EQ(treeText(list->get(1)), "(b, b).");
}

}  // namespace
