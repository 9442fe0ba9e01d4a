#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"
#include "relations/relationDEF.h"
#include "relations/selectionParameterDEF.h"
#include "tests/unit/screenCapture.h"

namespace {

struct Row {
  std::initializer_list<const char*> values;
  double probability;
};

BaseRelation* relationOf(const std::string& name, int32_t arity, std::initializer_list<Row> rows) {
  auto* r = new BaseRelation();
  r->name = name;
  r->arity = arity;
  r->init();
  for (const Row& row : rows) {
    auto* t = new BasicEvent();
    for (const char* v : row.values) t->insert(v);
    t->probability = row.probability;
    r->insertTuple(t);
  }
  return r;
}

ARITY_LIST_CLASS* positions(std::initializer_list<int32_t> ps) {
  auto* list = new ARITY_LIST_CLASS();
  for (int32_t p : ps) list->insert_integer(p);
  return list;
}

// The tuples of `r` in key order, each with its probability, as "(a, b).=0.25 ".
std::string contents(Relation* r) {
  std::string out;
  if (r->getStore() == nullptr || r->getStore()->getFirst() == nullptr) return out;
  r->getStore()->getFirst()->scan([&out](Tuple* raw) {
    auto* t = static_cast<BasicEvent*>(raw);
    t->Tuple::displayTo(out);
    out += '=';
    out += BasicEvent::probabilityText(t->evaluate());
    out += ' ';
  });
  return out;
}

template <class Node>
Node* ready(Node* node) {
  node->init();
  return node;
}

void setRelationLevel(int level, bool on) {
  program().relationOutput.level.levelVector[static_cast<std::size_t>(level)] = on;
}

TEST(SelectionTest, SelectsByConstantAndByTwoColumns) {
  BaseRelation* r = relationOf("r", 2, {{{"10", "10"}, 0.5}, {{"4", "5"}, 0.4}, {{"9", "1"}, 0.3}});
  auto* byConstant =
      ready(new Selection(r, new LESS_CONDITION(new Attribute(1), new SelectionConstant("5"))));
  byConstant->eval();
  EXPECT_EQ(contents(byConstant), "(10, 10).=0.5 (4, 5).=0.4 ");
  // The selected tuples are the operand's own objects.
  byConstant->getStore()->getFirst()->scan(
      [r](Tuple* t) { EXPECT_EQ(r->getStore()->inStorageSet(t), t); });

  auto* byColumns =
      ready(new Selection(r, new EQUAL_CONDITION(new Attribute(2), new Attribute(1))));
  byColumns->eval();
  EXPECT_EQ(contents(byColumns), "(10, 10).=0.5 ");
  EXPECT_EQ(byColumns->get_Arity(), 2);

  auto* none = ready(new Selection(r, new EQUAL_CONDITION(new SelectionConstant("a"),
                                                          new SelectionConstant("b"))));
  none->eval();
  EXPECT_TRUE(none->is_empty());
}

TEST(ProjectionTest, MergesEqualTuplesByOr) {
  BaseRelation* r = relationOf("r", 2, {{{"a", "b"}, 0.5}, {{"a", "c"}, 0.4}});
  auto* onFirst = ready(new Projection(r, positions({1})));
  onFirst->eval();
  EXPECT_EQ(contents(onFirst), "(a).=0.7 ");
  EXPECT_EQ(onFirst->get_Arity(), 1);

  auto* swapped = ready(new Projection(r, positions({2, 1})));
  swapped->eval();
  EXPECT_EQ(contents(swapped), "(b, a).=0.5 (c, a).=0.4 ");
  EXPECT_NE(swapped->getStore(), r->getStore());

  auto* all = ready(new Projection(r, positions({1, 2})));
  all->eval();
  EXPECT_EQ(all->getStore(), r->getStore());

  // Onto no column: one empty tuple that holds when some operand tuple does.
  auto* none = ready(new Projection(r, positions({})));
  none->eval();
  EXPECT_EQ(contents(none), "().=0.7 ");
  EXPECT_EQ(none->get_Arity(), 0);

  // Keys only: one sure tuple per distinct value combination.
  auto* keys = new Projection(r, positions({1}));
  keys->sureTuples = true;
  keys->init();
  keys->eval();
  EXPECT_EQ(contents(keys), "(a).=1.0 ");

  // The stored facts are not changed.
  EXPECT_EQ(contents(r), "(a, b).=0.5 (a, c).=0.4 ");
}

TEST(ProjectSelectTest, SelectsThenProjects) {
  BaseRelation* r =
      relationOf("r", 2, {{{"a", "x"}, 0.5}, {{"b", "x"}, 0.4}, {{"c", "y"}, 0.9}});
  auto* ps = ready(new ProjectSelect(
      r, new NOT_EQUAL_CONDITION(new Attribute(1), new SelectionConstant("c")), positions({2})));
  ps->eval();
  EXPECT_EQ(contents(ps), "(x).=0.7 ");
  auto* nothing = ready(new ProjectSelect(
      r, new EQUAL_CONDITION(new Attribute(1), new SelectionConstant("z")), positions({2, 1})));
  nothing->eval();
  EXPECT_TRUE(nothing->is_empty());
  EXPECT_EQ(nothing->get_Arity(), 2);
}

// Evaluates `join` once with the keyed matching and once through the traced hash tables;
// both must give the same tuples.
std::string joinedBothWays(Join* join) {
  join->eval();
  std::string keyed = contents(join);
  {
    ScreenCapture quiet;
    setRelationLevel(3, true);
    join->eval();
    setRelationLevel(3, false);
  }
  EXPECT_EQ(contents(join), keyed);
  return keyed;
}

TEST(JoinTest, HashJoinKeepsLeftValuesThenUnjoinedRightValues) {
  BaseRelation* l = relationOf("l", 2, {{{"a", "1"}, 0.5}, {{"b", "2"}, 0.5}});
  BaseRelation* r =
      relationOf("rr", 2, {{{"1", "x"}, 0.5}, {{"1", "y"}, 0.4}, {{"3", "z"}, 0.5}});
  auto* join = ready(new Join(l, r, positions({2}), positions({1})));
  EXPECT_EQ(join->get_Arity(), 3);
  EXPECT_EQ(joinedBothWays(join), "(a, 1, x).=0.25 (a, 1, y).=0.2 ");
  // The other build side gives the same result.
  auto* mirrored = ready(new Join(r, l, positions({1}), positions({2})));
  EXPECT_EQ(joinedBothWays(mirrored), "(1, x, a).=0.25 (1, y, a).=0.2 ");
}

TEST(JoinTest, TwoPositionsMatchOnlyEqualKeysOfOneBucket) {
  // (a, c) and (b, a) hash alike over two positions (2*97 + 99 = 2*98 + 97).
  BaseRelation* l = relationOf("l", 2, {{{"a", "c"}, 0.5}, {{"b", "a"}, 0.5}});
  BaseRelation* r = relationOf("rr", 3, {{{"b", "a", "u"}, 0.5}, {{"q", "q", "v"}, 0.5}});
  auto* join = ready(new Join(l, r, positions({1, 2}), positions({1, 2})));
  EXPECT_EQ(joinedBothWays(join), "(b, a, u).=0.25 ");
}

TEST(JoinTest, ProductAndEmptyOperands) {
  BaseRelation* two = relationOf("two", 1, {{{"a"}, 0.5}, {{"b"}, 0.5}});
  BaseRelation* three = relationOf("three", 2, {{{"x", "1"}, 1.0}, {{"y", "2"}, 1.0}, {{"z", "3"}, 1.0}});
  auto* product = ready(new Join(two, three, positions({}), positions({})));
  product->eval();
  EXPECT_EQ(product->count(), 6);
  EXPECT_EQ(contents(product).substr(0, 25), "(a, x, 1).=0.5 (a, y, 2).");

  // A join whose operand became empty holds no tuple of its earlier evaluation.
  two->init();
  product->eval();
  EXPECT_TRUE(product->is_empty());
  EXPECT_NE(product->getStore(), nullptr);

  // An operand found empty only once evaluated: the same.
  auto* nothing = ready(new Selection(
      three, new EQUAL_CONDITION(new Attribute(1), new SelectionConstant("none"))));
  BaseRelation* again = relationOf("again", 1, {{{"a"}, 0.5}});
  auto* join = ready(new Join(again, three, positions({}), positions({})));
  join->eval();
  EXPECT_EQ(join->count(), 3);
  join->right = nothing;
  join->eval();
  EXPECT_TRUE(join->is_empty());
}

TEST(JoinTest, FanOutNeverChangesTheLeftTuplesEvent) {
  // The left tuples are derived (not stored), so their events are expressions that the join
  // must copy, not extend in place: 0.5 a(x,y) joined with 0.5 bf(y,z1) and 0.5 bf(y,z2).
  BaseRelation* a = relationOf("a", 2, {{{"x", "y"}, 0.5}});
  BaseRelation* bf = relationOf("bf", 2, {{{"y", "z1"}, 0.5}, {{"y", "z2"}, 0.5}});
  auto* derived = ready(new Projection(a, positions({2, 1})));
  auto* join = ready(new Join(derived, bf, positions({1}), positions({1})));
  join->eval();
  EXPECT_EQ(contents(join), "(y, x, z1).=0.25 (y, x, z2).=0.25 ");
  EXPECT_EQ(contents(derived), "(y, x).=0.5 ");
  auto* onZ = ready(new Projection(join, positions({3})));
  auto* twice = ready(new Join(onZ, derived, positions({}), positions({})));
  twice->eval();
  EXPECT_EQ(contents(twice), "(z1, y, x).=0.25 (z2, y, x).=0.25 ");
}

TEST(UnionTest, SharesOrCopiesStores) {
  BaseRelation* three = relationOf("p", 1, {{{"a"}, 0.5}, {{"b"}, 0.5}, {{"c"}, 0.5}});
  BaseRelation* empty = relationOf("e", 1, {});
  auto* u = ready(new Union(three, empty));
  u->eval();
  EXPECT_EQ(u->getStore(), three->getStore());
  auto* v = ready(new Union(empty, three));
  v->eval();
  EXPECT_EQ(v->getStore(), three->getStore());

  BaseRelation* left = relationOf("l", 1, {{{"a"}, 0.5}, {{"b"}, 0.5}});
  BaseRelation* right = relationOf("r", 1, {{{"b"}, 0.4}, {{"c"}, 0.5}});
  auto* both = ready(new Union(left, right));
  both->eval();
  EXPECT_EQ(contents(both), "(a).=0.5 (b).=0.7 (c).=0.5 ");
  // The operands' stored tuples are not changed by the merge.
  EXPECT_EQ(contents(left), "(a).=0.5 (b).=0.5 ");
  EXPECT_EQ(contents(right), "(b).=0.4 (c).=0.5 ");
}

TEST(DifferenceTest, LeftAndNotRight) {
  BaseRelation* left = relationOf("l", 1, {{{"a"}, 0.5}, {{"b"}, 0.5}});
  BaseRelation* right = relationOf("r", 1, {{{"a"}, 0.4}});
  auto* d = ready(new Difference(left, right));
  d->eval();
  EXPECT_EQ(contents(d), "(a).=0.3 (b).=0.5 ");
  EXPECT_EQ(contents(right), "(a).=0.4 ");

  auto* withEmpty = ready(new Difference(left, relationOf("e", 1, {})));
  withEmpty->eval();
  EXPECT_EQ(contents(withEmpty), "(a).=0.5 (b).=0.5 ");

  // A deterministic right side removes its tuples.
  BaseRelation* sure = relationOf("*a", 1, {{{"a"}, 0.3}});
  auto* deterministic = ready(new Difference(left, sure));
  deterministic->eval();
  EXPECT_EQ(contents(deterministic), "(b).=0.5 ");

  // A right side of another size matches nothing (a store of empty tuples included).
  BaseRelation* nullary = relationOf("z", 0, {{{}, 0.5}});
  auto* otherSize = ready(new Difference(left, nullary));
  otherSize->eval();
  EXPECT_EQ(contents(otherSize), "(a).=0.5 (b).=0.5 ");

  // Evaluated again after its left operand became empty: empty.
  left->init();
  d->eval();
  EXPECT_TRUE(d->is_empty());
}

TEST(OperatorDisplayTest, OwnLinesAndMissingOperands) {
  BaseRelation* p = relationOf("p", 2, {});
  BaseRelation* q = relationOf("q", 1, {});
  auto* select =
      ready(new Selection(p, new EQUAL_CONDITION(new Attribute(1), new SelectionConstant("a"))));
  auto* join = ready(new Join(select, q, positions({2}), positions({1})));
  auto* project = ready(new Projection(join, positions({1, 3})));
  project->insertIndex(2);
  project->insertIndex(2);
  auto* u = ready(new Union(project, nullptr));
  ScreenCapture capture;
  u->display();
  EXPECT_EQ(capture.take(),
            "union\n"
            "  project (1,3) I:(2,2)\n"
            "    join (2 / 1) I:()\n"
            "      select (1 = \"a\") I:()\n"
            "        p (2)\n"
            "      q (1)\n"
            "  ERROR!\n");
  auto* d = ready(new Difference(p, ready(new ProjectSelect(
                                        q, new LESS_CONDITION(new Attribute(1),
                                                              new SelectionConstant("5")),
                                        positions({1})))));
  d->display(screen(), 2);
  EXPECT_EQ(capture.take(),
            "  difference\n"
            "    p (2)\n"
            "    projectselect (1)(1 < \"5\") I:()\n"
            "      q (1)\n");
}

TEST(OperatorLeafTest, LeavesLeftToRight) {
  BaseRelation* p = relationOf("p", 1, {});
  BaseRelation* q = relationOf("q", 1, {});
  auto* d = ready(new Difference(ready(new Join(p, q, positions({1}), positions({1}))), p));
  auto* leaves = new BaseRelationList();
  d->getLeafs(leaves);
  ASSERT_EQ(leaves->count, 3);
  EXPECT_EQ(leaves->TvList<BaseRelation>::get(1), p);
  EXPECT_EQ(leaves->TvList<BaseRelation>::get(2), q);
  EXPECT_EQ(leaves->TvList<BaseRelation>::get(3), p);
}

TEST(OperatorStatisticsTest, SelectionOverEmptyOperandStillPrintsItsLine) {
  BaseRelation* empty = relationOf("e", 1, {});
  auto* s = ready(
      new Selection(empty, new EQUAL_CONDITION(new Attribute(1), new SelectionConstant("a"))));
  ScreenCapture capture;
  setRelationLevel(7, true);
  s->eval();
  setRelationLevel(7, false);
  std::string out = capture.take();
  EXPECT_EQ(out.substr(0, 36), std::string(35, '-') + "\n");
  EXPECT_EQ(out.substr(36, 6), " DPAS:");
  EXPECT_EQ(out.substr(out.size() - 3), ";0\n");
}

}  // namespace
