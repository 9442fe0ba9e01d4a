#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "events/basicEventDEF.h"
#include "foundation/arena.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"
#include "relations/relationDEF.h"
#include "relations/selectionParameterDEF.h"
#include "tests/unit/relations/relationFixture.h"
#include "tests/unit/screenCapture.h"

namespace {

using namespace relationFixture;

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

// Answers a new stored relation `name` of two columns holding the sure tuples `rows`.
BaseRelation* sureRelation(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& rows) {
  auto* r = new BaseRelation();
  r->name = name;
  r->arity = 2;
  r->init();
  for (const auto& [first, second] : rows) {
    auto* t = new BasicEvent();
    t->insert(first);
    t->insert(second);
    t->probability = 1.0;
    r->insertTuple(t);
  }
  return r;
}

// A projection over a join in an evaluation in which every event is certain reads the join's
// pairs without making their tuples: it keeps the tuples the union may store, with the event
// numbers the stored join result would have given them and the same next number afterwards;
// a derivation of a tuple the union target knows to hold costs no memory. Both hash sides:
// the pairs come in the order of the join's store, or per right tuple.
TEST(ProjectionTest, OverAJoinOfCertainEventsKeepsWhatTheUnionNeeds) {
  struct Run {
    std::string contents;
    // The event number of each projected tuple, from the next number before the evaluation.
    std::vector<int64_t> numbers;
    int64_t taken = 0;
    std::size_t bytes = 0;
  };
  // Left (a, k) for every key k, (b, k) and (c, k) for some, and with `leftLarger` tuples
  // no right tuple matches; right (k, u) for every key, (k, v) for some. The target holds
  // (a, u), which every key derives again; (b, u), (b, v) and (c, u) are new.
  const auto run = [](int keys, bool leftLarger, bool certain) {
    std::vector<std::pair<std::string, std::string>> leftRows, rightRows;
    for (int k = 0; k < keys; ++k) {
      const std::string key = "k" + std::to_string(k);
      leftRows.emplace_back("a", key);
      if (k % 7 == 3) leftRows.emplace_back("b", key);
      if (k % 11 == 5) leftRows.emplace_back("c", key);
      rightRows.emplace_back(key, "u");
      if (k % 5 == 1) rightRows.emplace_back(key, "v");
    }
    if (leftLarger) {
      for (int k = 0; k < 2 * keys; ++k) leftRows.emplace_back("z", "m" + std::to_string(k));
    }
    BasicEvent::sureDerivations = certain;
    BaseRelation* l = sureRelation("l", leftRows);
    BaseRelation* r = sureRelation("rr", rightRows);
    BaseRelation* target = sureRelation("h", {{"a", "u"}});
    auto* join = ready(new Join(l, r, positions({2}), positions({1})));
    auto* projection = ready(new Projection(join, positions({1, 3})));
    projection->unionTarget = target;
    Run result;
    const int64_t first = program().nextEventNumber;
    const std::size_t before = arena::bytesAllocated();
    projection->eval();
    result.bytes = arena::bytesAllocated() - before;
    result.taken = program().nextEventNumber - first;
    result.contents = contents(projection);
    projection->getStore()->getFirst()->scan([&](Tuple* t) {
      result.numbers.push_back(static_cast<BasicEvent*>(t)->number - first);
    });
    BasicEvent::sureDerivations = false;
    return result;
  };
  for (bool leftLarger : {false, true}) {
    SCOPED_TRACE(leftLarger ? "left operand larger" : "left operand smaller");
    const Run usual = run(400, leftLarger, false);
    const Run certain = run(400, leftLarger, true);
    EXPECT_EQ(usual.contents, "(a, u).=1.0 (a, v).=1.0 (b, u).=1.0 (b, v).=1.0 (c, u).=1.0 (c, v).=1.0 ");
    // (a, u) is left to the union, which would merge it into the target's without change.
    EXPECT_EQ(certain.contents, "(a, v).=1.0 (b, u).=1.0 (b, v).=1.0 (c, u).=1.0 (c, v).=1.0 ");
    EXPECT_EQ(certain.numbers,
              std::vector<int64_t>(usual.numbers.begin() + 1, usual.numbers.end()));
    EXPECT_EQ(certain.taken, usual.taken);
    // What the union does not need costs nothing per derivation: the arena grows by the
    // same few objects for 400 keys as for 4000.
    const Run many = run(4000, leftLarger, true);
    EXPECT_LT(many.bytes, certain.bytes + 16 * 1024) << certain.bytes;
    EXPECT_GT(usual.bytes, 100 * 480);
  }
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

// A rule body is evaluated again in every step of a fixed point: what its selections build
// for one evaluation is not kept for the run. A selection by a conjunction makes no tree of
// its own, and in an evaluation in which every event is certain a project-select over a
// relation that did not change keeps the tuples it made, taking the same event numbers.
TEST(ProjectSelectTest, RepeatedEvaluationsKeepNothingOfTheirOwn) {
  BaseRelation* s = relationOf("s", 3, {});
  for (int j = 0; j < 300; ++j) {
    for (int shift : {0, 1}) {
      auto* t = new BasicEvent();
      t->insert(std::to_string(j));
      t->insert(std::to_string(j + shift));
      t->insert("k");
      t->probability = 1.0;
      s->insertTuple(t);
    }
  }
  const auto conjunction = [] {
    auto* both = new CONJUNCTION_CONDITION();
    both->insert(new EQUAL_CONDITION(new Attribute(2), new Attribute(1)));
    both->insert(new EQUAL_CONDITION(new SelectionConstant("k"), new Attribute(3)));
    return both;
  };
  struct Case {
    const char* what;
    bool certain;
    // The arena bytes that 40 evaluations may keep, and the results a first one gives.
    std::size_t kept;
  };
  for (const Case& c : {Case{"selection", false, 40 * 1024}, Case{"certain project-select", true, 1024}}) {
    SCOPED_TRACE(c.what);
    BasicEvent::sureDerivations = c.certain;
    Relation* node = c.certain
                         ? static_cast<Relation*>(ready(new ProjectSelect(s, conjunction(), positions({1}))))
                         : static_cast<Relation*>(ready(new Selection(s, conjunction())));
    node->eval();
    const std::string first = contents(node);
    EXPECT_EQ(node->count(), 300);
    const int64_t before = program().nextEventNumber;
    node->eval();
    const int64_t taken = program().nextEventNumber - before;
    const std::size_t bytes = arena::bytesOutsideScratch();
    for (int i = 0; i < 40; ++i) node->eval();
    EXPECT_LT(arena::bytesOutsideScratch() - bytes, c.kept);
    EXPECT_EQ(program().nextEventNumber - before, 41 * taken);
    EXPECT_EQ(contents(node), first);
    if (c.certain) {
      EXPECT_EQ(taken, 300);
      // A new tuple of the operand is seen at once.
      auto* t = new BasicEvent();
      for (const char* v : {"x", "x", "k"}) t->insert(v);
      t->probability = 1.0;
      s->insertTuple(t);
      node->eval();
      EXPECT_EQ(node->count(), 301);
    }
    BasicEvent::sureDerivations = false;
  }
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

// The display of an expression tree, as the level-13 trace shows it.
std::string shown(Relation* expression) {
  ScreenCapture capture;
  expression->display(screen(), 0);
  return capture.take();
}

ATOM_CONDITION* equalsConstant(int32_t column, const char* value) {
  return new EQUAL_CONDITION(new Attribute(column), new SelectionConstant(value));
}

TEST(OptimizeSelectionTest, PushesIntoJoinOperands) {
  struct Case {
    const char* name;
    ATOM_CONDITION* condition;
    bool answersJoin;
    const char* display;
  };
  // p and q of arity 2 joined on left 1 and right 1: the join's columns are p1, p2, q2.
  auto* oneConstOneColumns = new CONJUNCTION_CONDITION();
  oneConstOneColumns->insert(equalsConstant(1, "a"));
  oneConstOneColumns->insert(new LESS_CONDITION(new Attribute(1), new Attribute(3)));
  const Case cases[] = {
      {"join column: both sides", new GREATER_CONDITION(new SelectionConstant("a"), new Attribute(1)),
       true,
       "join (1 / 1) I:()\n"
       "  select (\"a\" > 1) I:(1)\n"
       "    p (2)\n"
       "  select (\"a\" > 1) I:(1)\n"
       "    q (2)\n"},
      {"right column: right side only", equalsConstant(3, "b"), true,
       "join (1 / 1) I:()\n"
       "  p (2)\n"
       "  select (2 = \"b\") I:(1)\n"
       "    q (2)\n"},
      {"two columns stay", new LESS_CONDITION(new Attribute(1), new Attribute(3)), false,
       "select (1 < 3) I:()\n"
       "  join (1 / 1) I:()\n"
       "    p (2)\n"
       "    q (2)\n"},
      {"conjunction with a two-column member stays, pushing the other", oneConstOneColumns,
       false,
       "select (1 = \"a\", 1 < 3, ) I:()\n"
       "  join (1 / 1) I:()\n"
       "    select (1 = \"a\") I:(1)\n"
       "      p (2)\n"
       "    select (1 = \"a\") I:(1)\n"
       "      q (2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseRelation* p = relationOf("p", 2, {});
    BaseRelation* q = relationOf("q", 2, {});
    auto* join = ready(new Join(p, q, positions({1}), positions({1})));
    auto* selection = ready(new Selection(join, c.condition));
    Relation* answer = selection->optimize();
    EXPECT_EQ(answer == join, c.answersJoin);
    EXPECT_EQ(answer == selection, !c.answersJoin);
    EXPECT_EQ(shown(answer), c.display);
    // A selection reached again answers what it answered the first time.
    EXPECT_EQ(selection->optimize(), answer);
  }
}

TEST(OptimizeSelectionTest, PushedComparisonKeepsItsObjectOnTheLeftAndCopiesOnTheRight) {
  BaseRelation* p = relationOf("p", 2, {});
  BaseRelation* q = relationOf("q", 2, {});
  auto* join = ready(new Join(p, q, positions({1}), positions({1})));
  ATOM_CONDITION* comparison = new LESS_EQUAL_CONDITION(new Attribute(1), new SelectionConstant("5"));
  ready(new Selection(join, comparison))->optimize();
  ASSERT_EQ(typeid(*join->left), typeid(Selection));
  ASSERT_EQ(typeid(*join->right), typeid(Selection));
  EXPECT_EQ(static_cast<Selection*>(join->left)->condition, comparison);
  ATOM_CONDITION* copy = static_cast<Selection*>(join->right)->condition;
  EXPECT_NE(copy, comparison);
  EXPECT_EQ(typeid(*copy), typeid(LESS_EQUAL_CONDITION));
  EXPECT_EQ(copy->right, comparison->right);
  EXPECT_EQ(copy->getLeftAttr(), 1);
}

TEST(OptimizeSelectionTest, StackedSelectionsMergeIntoANewConjunction) {
  BaseRelation* p = relationOf("p", 2, {{{"a", "1"}, 0.5}, {{"a", "2"}, 0.4}, {{"b", "1"}, 0.3}});
  ATOM_CONDITION* inner = equalsConstant(1, "a");
  auto* innerConjunction = new CONJUNCTION_CONDITION();
  innerConjunction->insert(inner);
  ATOM_CONDITION* outer = equalsConstant(2, "1");
  for (ATOM_CONDITION* innerCondition : {inner, static_cast<ATOM_CONDITION*>(innerConjunction)}) {
    auto* below = ready(new Selection(p, innerCondition));
    auto* above = ready(new Selection(below, outer));
    Relation* answer = above->optimize();
    EXPECT_EQ(answer, below);
    auto* merged = below->condition;
    ASSERT_EQ(typeid(*merged), typeid(CONJUNCTION_CONDITION));
    EXPECT_NE(merged, innerCondition);
    EXPECT_EQ(innerConjunction->members->count, 1);
    answer->eval();
    EXPECT_EQ(contents(answer), "(a, 1).=0.5 ");
  }
  // Outer comparison first when the inner condition is a comparison, inner members first
  // when it is a conjunction.
  auto* below = ready(new Selection(p, inner));
  ready(new Selection(below, outer))->optimize();
  EXPECT_EQ(shown(below), "select (2 = \"1\", 1 = \"a\", ) I:()\n  p (2)\n");
}

TEST(OptimizeProjectionTest, DropsFusesOrKeeps) {
  BaseRelation* p = relationOf("p", 2, {{{"a", "1"}, 0.5}, {{"b", "2"}, 0.4}});
  BaseRelation* q = relationOf("q", 2, {{{"1", "x"}, 0.5}, {{"1", "y"}, 0.4}});
  EXPECT_EQ(ready(new Projection(p, positions({1, 2})))->optimize(), p);
  EXPECT_NE(ready(new Projection(p, positions({2, 1})))->optimize(), p);
  auto* zero = relationOf("z", 0, {});
  auto* none = ready(new Projection(zero, positions({})));
  EXPECT_EQ(none->optimize(), none);

  auto* selection = ready(new Selection(p, equalsConstant(1, "a")));
  auto* overSelection = ready(new Projection(selection, positions({2})));
  Relation* projectSelect = overSelection->optimize();
  ASSERT_EQ(typeid(*projectSelect), typeid(ProjectSelect));
  EXPECT_EQ(static_cast<ProjectSelect*>(projectSelect)->operand, p);
  EXPECT_EQ(static_cast<ProjectSelect*>(projectSelect)->condition, selection->condition);

  auto* join = ready(new Join(p, q, positions({2}), positions({1})));
  auto* overJoin = ready(new Projection(join, positions({1, 3})));
  Relation* fused = overJoin->optimize();
  ASSERT_EQ(typeid(*fused), typeid(ProJoin));
  EXPECT_EQ(dynamic_cast<Join*>(fused), nullptr);
  EXPECT_EQ(shown(fused), "proJoin (2 / 1 / 1,3) I:()\n  p (2)\n  q (2)\n");
  overJoin->eval();
  fused->eval();
  EXPECT_EQ(contents(fused), contents(overJoin));
  EXPECT_EQ(contents(fused), "(a, x).=0.25 (a, y).=0.2 ");
  // A selection over a project-join stays where it is.
  auto* overFused = ready(new Selection(fused, equalsConstant(1, "a")));
  EXPECT_EQ(overFused->optimize(), overFused);

  // The key side of a partial negation is never dropped or fused.
  auto* keys = new Projection(ready(new Join(p, q, positions({2}), positions({1}))),
                              positions({1, 2, 3}));
  keys->sureTuples = true;
  keys->init();
  EXPECT_EQ(keys->optimize(), keys);
  EXPECT_EQ(typeid(*keys->operand), typeid(Join));
}

TEST(OptimizeBinaryTest, IndexHintsOfJoinsUnionsAndDifferences) {
  BaseRelation* p = relationOf("p", 2, {});
  BaseRelation* q = relationOf("q", 2, {});
  auto* join = ready(new Join(p, q, positions({1}), positions({2})));
  EXPECT_EQ(join->optimize(), join);
  EXPECT_EQ(shown(join), "join (1 / 2) I:()\n  p (2)\n  q (2)\n");
  ASSERT_NE(p->index, nullptr);
  ASSERT_NE(q->index, nullptr);
  EXPECT_EQ(p->index->positionAt(1), 1);
  EXPECT_EQ(q->index->positionAt(1), 2);

  auto* left = ready(new Projection(p, positions({2})));
  auto* right = ready(new Projection(q, positions({2})));
  auto* u = ready(new Union(left, right));
  u->optimize();
  EXPECT_EQ(shown(u), "union\n  project (2) I:(1)\n    p (2)\n  project (2) I:(1)\n    q (2)\n");
}

TEST(ProJoinTest, KeepsTheListedColumnsOfTheFullJoinTuple) {
  BaseRelation* l = relationOf("l", 2, {{{"a", "1"}, 0.5}, {{"b", "2"}, 0.5}, {{"c", "1"}, 0.8}});
  BaseRelation* r = relationOf("rr", 3, {{{"1", "x", "u"}, 0.5}, {{"1", "y", "u"}, 0.4},
                                         {{"3", "z", "v"}, 0.5}});
  auto* pj = ready(new ProJoin(l, r, positions({2}), positions({1}), positions({1, 4})));
  EXPECT_EQ(pj->get_Arity(), 2);
  pj->eval();
  // (a, u) twice: the OR of 0.5*0.5 and 0.5*0.4.
  EXPECT_EQ(contents(pj), "(a, u).=0.35 (c, u).=0.56 ");
  // The traced tables give the same tuples as the keyed matching.
  {
    ScreenCapture quiet;
    setRelationLevel(3, true);
    pj->eval();
    setRelationLevel(3, false);
  }
  EXPECT_EQ(contents(pj), "(a, u).=0.35 (c, u).=0.56 ");

  auto* product = ready(new ProJoin(l, r, positions({}), positions({}), positions({5, 1})));
  product->eval();
  EXPECT_EQ(product->count(), 6);

  // An impossible combination is dropped: a tuple joined with its own negation.
  auto* negated = ready(new Difference(l, ready(new Selection(l, equalsConstant(1, "a")))));
  auto* contradiction =
      ready(new ProJoin(l, negated, positions({1}), positions({1}), positions({1})));
  contradiction->eval();
  EXPECT_EQ(contents(contradiction), "(b).=0.5 (c).=0.8 ");

  auto* emptyRight = ready(new ProJoin(l, relationOf("e", 1, {}), positions({1}),
                                       positions({1}), positions({1})));
  emptyRight->eval();
  EXPECT_TRUE(emptyRight->is_empty());
}

TEST(ProJoinTest, StatisticsBlockCountsTheExaminedBucketElements) {
  BaseRelation* l = relationOf("l", 1, {{{"a"}, 1.0}, {{"b"}, 1.0}, {{"c"}, 1.0}});
  BaseRelation* r = relationOf(
      "rr", 2, {{{"a", "1"}, 1.0}, {{"a", "2"}, 1.0}, {{"b", "3"}, 1.0}, {{"d", "4"}, 1.0},
                {{"e", "5"}, 1.0}});
  auto* pj = ready(new ProJoin(l, r, positions({1}), positions({1}), positions({2})));
  ScreenCapture capture;
  setRelationLevel(7, true);
  pj->eval();
  setRelationLevel(7, false);
  std::string out = capture.take();
  // The left operand is built; each right tuple examines the left tuples of its bucket: a, a
  // and b find one each, d and e none (single letters fall into different buckets).
  const std::string dashes(35, '-');
  EXPECT_EQ(out.substr(0, 36), dashes + "\n");
  EXPECT_NE(out.find("DPAJP:00:00:00,00;3;5;3\n"), std::string::npos) << out;
  for (const char* label : {"   HashTime:             ", "   TSize1:3\n", "   TSize2:5\n",
                            "   HashTime To Hash:             ", "   ScanTime:             ",
                            "   ConcatbyNumberTime:             ",
                            "   EqualByPosTime:             ", "   InsertTime:             ",
                            "   JoinTime:             "}) {
    EXPECT_NE(out.find(label), std::string::npos) << label;
  }
  EXPECT_EQ(out.substr(out.size() - 36), dashes + "\n");
  EXPECT_EQ(contents(pj), "(1).=1.0 (2).=1.0 (3).=1.0 ");
}

}  // namespace
