/*
 * Checks which tuples the selection conditions pick from a stored relation and in what order, and
 * how conditions appear as text triples, as column lists and on screen. The helpers build a filled
 * relation and the two kinds of comparison side, then run a condition's eval directly on the
 * store, with no selection operator between, and join the delivered tuples into one string. An
 * expected string therefore fixes both membership and order.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/stringlist.h"
#include "relations/conditionDEF.h"
#include "relations/relationDEF.h"
#include "relations/selectionParameterDEF.h"
#include "tests/unit/screenCapture.h"

namespace {

BaseRelation* relationOf(const std::string& name,
                         std::initializer_list<std::initializer_list<const char*>> rows) {
  auto* r = new BaseRelation();
  r->name = name;
  r->init();
  for (auto row : rows) {
    auto* t = new BasicEvent();
    for (const char* v : row) t->insert(v);
    t->probability = 0.5;
    r->insertTuple(t);
  }
  // Read from the store after the inserts, so the row width, 2 for {"10", "x"}, need not be passed
  // in.
  r->arity = r->getStore()->tupleSize();
  return r;
}

// Answers the tuple texts a selection delivers, in delivery order; "none" when the
// condition answers no tree.
std::string selected(ATOM_CONDITION* condition, TupleStoreSet* store) {
  TupleStorage* tree = condition->eval(store);
  if (tree == nullptr) return "none";
  // Stays empty when the tree holds no tuple, which keeps that result apart from "none".
  std::string out;
  while (Tuple* t = tree->get_tuple()) t->displayTo(out);
  return out;
}

SelectionConstant* constant(const char* text) { return new SelectionConstant(text); }
// Columns count from 1: column(2) of the row {"4", "y"} is "y".
Attribute* column(int32_t c) { return new Attribute(c); }

// Values compare as texts: '1' sorts before '5', so "10" passes column < 5 while "9" does not.
TEST(ConditionTest, ComparesTextsByteWiseOnEitherSide) {
  BaseRelation* r = relationOf("r", {{"10", "x"}, {"4", "y"}, {"9", "z"}});
  struct Case {
    const char* what;
    ATOM_CONDITION* condition;
    const char* expected;
  };
  // Mirrored forms must agree: 5 > column gives the rows of column < 5. The bounds matter too: 4
  // <= column keeps (4, y), column > 4 drops it. The last case expects an empty tree, not a
  // missing one.
  const Case cases[] = {
      {"column < 5", new LESS_CONDITION(column(1), constant("5")), "(10, x).(4, y)."},
      {"5 > column", new GREATER_CONDITION(constant("5"), column(1)), "(10, x).(4, y)."},
      {"column <= 4", new LESS_EQUAL_CONDITION(column(1), constant("4")), "(10, x).(4, y)."},
      {"column >= 5", new GREATER_EQUAL_CONDITION(column(1), constant("5")), "(9, z)."},
      {"4 <= column", new LESS_EQUAL_CONDITION(constant("4"), column(1)), "(4, y).(9, z)."},
      {"column > 4", new GREATER_CONDITION(column(1), constant("4")), "(9, z)."},
      {"column = 9", new EQUAL_CONDITION(column(1), constant("9")), "(9, z)."},
      {"9 = column", new EQUAL_CONDITION(constant("9"), column(1)), "(9, z)."},
      {"column <> 9", new NOT_EQUAL_CONDITION(column(1), constant("9")), "(10, x).(4, y)."},
      {"column 2 = y", new EQUAL_CONDITION(column(2), constant("y")), "(4, y)."},
      {"no such value", new EQUAL_CONDITION(column(1), constant("5")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(selected(c.condition, r->getStore()), c.expected);
  }
}

// Without a column the comparison has one truth value for the whole store. The rows go in as b, a
// and come out as a, b, so the order is the tree's and not that of insertion.
TEST(ConditionTest, ComparisonOfTwoConstantsSelectsAllOrNothing) {
  BaseRelation* r = relationOf("r", {{"b"}, {"a"}});
  EXPECT_EQ(selected(new EQUAL_CONDITION(constant("a"), constant("a")), r->getStore()),
            "(a).(b).");
  EXPECT_EQ(selected(new EQUAL_CONDITION(constant("a"), constant("b")), r->getStore()), "none");
  // Byte-wise: "10" sorts before "5".
  EXPECT_EQ(selected(new LESS_CONDITION(constant("10"), constant("5")), r->getStore()),
            "(a).(b).");
  EXPECT_EQ(selected(new GREATER_CONDITION(constant("10"), constant("5")), r->getStore()),
            "none");
  // A missing side selects nothing.
  EXPECT_EQ(selected(new EQUAL_CONDITION(column(1), nullptr), r->getStore()), "none");
}

// Columns also compare as texts: (10, 9) passes column 1 < column 2 because '1' sorts before '9'.
// In the last check column 2 orders the rows 2, 3, 9, while column 1 would order them 1, 10, 3.
TEST(ConditionTest, TwoColumnFilters) {
  BaseRelation* r = relationOf("r", {{"1", "2"}, {"2", "1"}, {"10", "9"}, {"3", "3"}});
  EXPECT_EQ(selected(new LESS_CONDITION(column(1), column(2)), r->getStore()),
            "(1, 2).(10, 9).");
  EXPECT_EQ(selected(new EQUAL_CONDITION(column(1), column(2)), r->getStore()), "(3, 3).");
  // The filter runs over the index on its first column, so the tuples come in that order.
  EXPECT_EQ(selected(new GREATER_EQUAL_CONDITION(column(2), column(1)), r->getStore()),
            "(1, 2).(3, 3).(10, 9).");
}

// Unlike a filled store without a match, which gives an empty tree, a store that had no insert
// gives no tree, and a conjunction passes that answer on.
TEST(ConditionTest, StoreThatNeverHeldATupleSelectsNothing) {
  auto* empty = new wood();
  EXPECT_EQ(selected(new EQUAL_CONDITION(column(1), constant("a")), empty), "none");
  auto* both = new CONJUNCTION_CONDITION();
  both->insert(new EQUAL_CONDITION(column(1), constant("a")));
  EXPECT_EQ(selected(both, empty), "none");
}

TEST(ConditionTest, ConjunctionIsTheCascadeOfItsMembers) {
  BaseRelation* q = relationOf(
      "q", {{"a", "x", "x"}, {"a", "x", "y"}, {"b", "x", "x"}, {"a", "z", "z"}, {"a", "z", "w"}});
  auto* both = new CONJUNCTION_CONDITION();
  both->insert(new EQUAL_CONDITION(constant("a"), column(1)));
  // The first member leaves the four rows with a; this one keeps those whose last two columns
  // agree.
  both->insert(new EQUAL_CONDITION(column(3), column(2)));
  EXPECT_EQ(selected(both, q->getStore()), "(a, x, x).(a, z, z).");

  auto* three = new CONJUNCTION_CONDITION();
  three->insert(new EQUAL_CONDITION(column(1), constant("a")));
  // Of the four rows with a, only (a, z, z) and (a, z, w) have a second column above x; the next
  // member drops the one with w.
  three->insert(new GREATER_CONDITION(column(2), constant("x")));
  three->insert(new NOT_EQUAL_CONDITION(column(3), constant("w")));
  EXPECT_EQ(selected(three, q->getStore()), "(a, z, z).");

  // A holding comparison of constants lets everything through; a failing one nothing.
  auto* withTrue = new CONJUNCTION_CONDITION();
  withTrue->insert(new EQUAL_CONDITION(constant("c"), constant("c")));
  withTrue->insert(new EQUAL_CONDITION(column(1), constant("b")));
  EXPECT_EQ(selected(withTrue, q->getStore()), "(b, x, x).");
  auto* withFalse = new CONJUNCTION_CONDITION();
  withFalse->insert(new EQUAL_CONDITION(column(1), constant("b")));
  // The failing member stands second, after one that did select (b, x, x), and the answer is still
  // no tree.
  withFalse->insert(new EQUAL_CONDITION(constant("c"), constant("d")));
  EXPECT_EQ(selected(withFalse, q->getStore()), "none");

  // A first member that selects nothing gives an empty tree, not none.
  auto* nothing = new CONJUNCTION_CONDITION();
  nothing->insert(new EQUAL_CONDITION(column(1), constant("zz")));
  nothing->insert(new EQUAL_CONDITION(column(2), constant("x")));
  EXPECT_EQ(selected(nothing, q->getStore()), "");

  // A conjunction without members selects nothing, although an empty logical "and" would count as
  // true.
  EXPECT_EQ(selected(new CONJUNCTION_CONDITION(), q->getStore()), "none");
}

// A triple holds left side, operator and right side as texts: a column as its bare number, a
// constant in single quotes.
TEST(ConditionTest, InterfaceTriples) {
  STRING_LIST_CLASS* t = EQUAL_CONDITION(column(3), constant("ab")).getAsInterface();
  ASSERT_EQ(t->count, 3);
  EXPECT_EQ(*t->get(1), "3");
  EXPECT_EQ(*t->get(2), "=");
  EXPECT_EQ(*t->get(3), "'ab'");
  // A quote inside a constant is doubled, as in SQL, so it's becomes 'it''s'.
  t = NOT_EQUAL_CONDITION(constant("it's"), column(12)).getAsInterface();
  EXPECT_EQ(*t->get(1), "'it''s'");
  EXPECT_EQ(*t->get(2), "<>");
  EXPECT_EQ(*t->get(3), "12");
  // A missing side becomes an empty text, so the triple keeps its three places.
  t = LESS_CONDITION(column(1), nullptr).getAsInterface();
  EXPECT_EQ(*t->get(3), "");

  auto* both = new CONJUNCTION_CONDITION();
  // Without members the answer is a null pointer and not an empty list, so a caller must test it
  // before reading count.
  EXPECT_EQ(both->getAsInterfaceList(), nullptr);
  both->insert(new GREATER_EQUAL_CONDITION(column(1), constant("x")));
  both->insert(new LESS_EQUAL_CONDITION(column(2), column(1)));
  SString* triples = both->getAsInterfaceList();
  ASSERT_EQ(triples->count, 2);
  EXPECT_EQ(*triples->get(1)->get(2), ">=");
  EXPECT_EQ(*triples->get(2)->get(3), "1");
}

// getLeftAttr answers the compared column on whichever side it stands when the other side is a
// constant.
TEST(ConditionTest, ColumnsAskedByTheOptimiser) {
  EXPECT_EQ(EQUAL_CONDITION(constant("a"), column(4)).getLeftAttr(), 4);
  EXPECT_EQ(EQUAL_CONDITION(column(2), constant("a")).getLeftAttr(), 2);
  EXPECT_FALSE(EQUAL_CONDITION(column(2), constant("a")).twoAttributes());
  EXPECT_TRUE(EQUAL_CONDITION(column(2), column(1)).twoAttributes());
  // A conjunction reports two attributes even when it has no members.
  EXPECT_TRUE(CONJUNCTION_CONDITION().twoAttributes());
  EXPECT_EQ(EQUAL_CONDITION(constant("a"), constant("b")).getAttr()->count, 0);
  // With a column on both sides only the left one is listed: 3 = 1 gives just 3.
  ARITY_LIST_CLASS* a = EQUAL_CONDITION(column(3), column(1)).getAttr();
  ASSERT_EQ(a->count, 1);
  EXPECT_EQ(a->positionAt(1), 3);
}

TEST(ConditionTest, Display) {
  ScreenCapture capture;
  LESS_CONDITION(column(1), constant("5")).display();
  EXPECT_EQ(capture.take(), "1 < \"5\"");
  auto* both = new CONJUNCTION_CONDITION();
  both->display();
  // take also clears the capture: the text of the first display is gone, and an empty conjunction
  // prints nothing.
  EXPECT_EQ(capture.take(), "");
  both->insert(new EQUAL_CONDITION(constant("a"), column(1)));
  both->insert(new NOT_EQUAL_CONDITION(column(3), column(2)));
  both->display();
  // Each member is followed by a comma and a space, the last one included.
  EXPECT_EQ(capture.take(), "\"a\" = 1, 3 <> 2, ");
}

}  // namespace
