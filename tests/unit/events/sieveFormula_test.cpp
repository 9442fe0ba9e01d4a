/*
 * Checks the inclusion-exclusion sum behind an event's probability, both as the number evaluate
 * answers and as the text traced on the way. The tests store facts with known probabilities,
 * combine them or their clones with makeOr, makeAnd and makeNot, and compare the outcome with a
 * sum worked out by hand. The last two tests also work on Conjunction directly, below the level of
 * events. Trace levels live in the global program state, so a capture and its levels must be in
 * place before evaluate runs.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "events/sieveFormulaDEF.h"
#include "foundation/globals.h"
#include "tests/unit/events/eventBuilders.h"
#include "tests/unit/screenCapture.h"

namespace {

// Switches trace levels on for one scope. The destructor clears the whole level vector, not just
// the levels set here, so two of these objects should not overlap.
class EventLevels {
 public:
  explicit EventLevels(std::initializer_list<int> levels) {
    for (int l : levels) program().eventOutput.level.levelVector[static_cast<std::size_t>(l)] = true;
  }
  // The indentation is global too and would otherwise shift output traced after this scope.
  ~EventLevels() {
    program().eventOutput.level.levelVector.fill(false);
    program().eventOutput.indentation = 0;
  }
};

// Starts from an event without a derivation, so the first makeOr supplies the first disjunct and
// the facts passed in are not the ones being changed.
BasicEvent* orOf(std::initializer_list<BasicEvent*> events) {
  auto* derived = new BasicEvent();
  derived->insert("t");
  for (BasicEvent* e : events) derived->makeOr(e);
  return derived;
}

using SieveFormulaTest = FullSieveTest;

TEST_F(SieveFormulaTest, TracesTheSumOfEveryOrder) {
  EventAttributes* p = relation("p");
  BasicEvent* x = orOf({fact(p, {"a"}, 0.5), fact(p, {"b"}, 0.4)});
  ScreenCapture capture;
  EventLevels levels{5};
  EXPECT_DOUBLE_EQ(x->evaluate(), 0.7);
  // Order one adds 0.5 and 0.4, order two subtracts 0.5 * 0.4 = 0.2. Taking the text also empties
  // the capture, so the later checks see only their own output.
  EXPECT_EQ(capture.take(), " + 0.500000 + 0.400000 - 0.200000 = 0.700000\n");

  // An expression whose every term is impossible sums nothing.
  BasicEvent* a = fact(p, {"c"}, 0.3);
  // The fact is cloned twice because makeAnd and makeNot change the event they are called on.
  BasicEvent* never = a->clone();
  BasicEvent* notA = a->clone();
  notA->makeNot();
  never->makeAnd(notA);
  EXPECT_EQ(never->evaluate(), 0.0);
  // The impossible term c AND NOT c is left out of the sum instead of being printed as a zero, so
  // only the result remains.
  EXPECT_EQ(capture.take(), " = 0.000000\n");
  // A sure expression prints no sum.
  BasicEvent* sure = fact(relation("*d"), {"d"}, 1.0)->clone();
  EXPECT_EQ(sure->evaluate(), 1.0);
  EXPECT_EQ(capture.take(), "");
}

TEST_F(SieveFormulaTest, ListsTheIntersectionsOfEveryOrder) {
  EventAttributes* w = relation("w", {1});
  BasicEvent* a = fact(w, {"k", "1"}, 0.3);
  BasicEvent* a2 = fact(w, {"k", "2"}, 0.4);
  BasicEvent* x = orOf({a, a2});
  ScreenCapture capture;
  EventLevels levels{12, 13};
  EXPECT_DOUBLE_EQ(x->evaluate(), 0.7);
  // Both facts share the key value k and exclude each other. Their intersection is still listed
  // under order two, as (), but subtracts nothing: 0.3 + 0.4 = 0.7.
  EXPECT_EQ(capture.take(),
            "mupfelList (1):\n"
            "  0.300000(0.3 w(k, 1).) OR\n"
            "  0.400000(0.4 w(k, 2).)\n"
            "\n"
            "mupfelElems: 1; sieveList.size: 2; mupfelList.size: 2\n"
            "mupfelList (2):\n"
            "  ()\n"
            "\n");
}

TEST_F(SieveFormulaTest, KeepsTheOrderOfTermsAndLiterals) {
  // (a AND !b) OR (b): the intersection is impossible, the answer 0.3 + 0.4.
  EventAttributes* p = relation("p");
  BasicEvent* a = fact(p, {"a"}, 0.5);
  BasicEvent* b = fact(p, {"b"}, 0.4);
  BasicEvent* notB = b->clone();
  notB->makeNot();
  BasicEvent* left = a->clone();
  left->makeAnd(notB);
  left->makeOr(b);
  EXPECT_DOUBLE_EQ(left->evaluate(), 0.5 * (1 - 0.4) + 0.4);

  // With a key under which a and b exclude each other, (a) OR (!b) is 1 - P(b), written in
  // either order.
  EventAttributes* w = relation("w", {1});
  BasicEvent* ka = fact(w, {"k", "a"}, 0.5);
  BasicEvent* kb = fact(w, {"k", "b"}, 0.4);
  BasicEvent* notKb = kb->clone();
  notKb->makeNot();
  BasicEvent* first = ka->clone();
  first->makeOr(notKb);
  // Since ka implies NOT kb, the intersection is just ka: 0.5 + 0.6 - 0.5 = 0.6.
  EXPECT_DOUBLE_EQ(first->evaluate(), 1 - 0.4);
  BasicEvent* second = notKb->clone();
  second->makeOr(ka);
  EXPECT_DOUBLE_EQ(second->evaluate(), 1 - 0.4);
}

TEST_F(SieveFormulaTest, NegatedEventsOfOneKeyGroupExcludeEachOther) {
  EventAttributes* w = relation("w", {1});
  BasicEvent* rain = fact(w, {"d", "rain"}, 0.3);
  BasicEvent* sun = fact(w, {"d", "sun"}, 0.5);
  BasicEvent* snow = fact(w, {"d", "snow"}, 0.1);
  BasicEvent* day = fact(relation("day"), {"d"}, 0.9);
  auto notOf = [](BasicEvent* e) {
    BasicEvent* n = e->clone();
    n->makeNot();
    return n;
  };
  // day AND NOT rain AND NOT sun, OR snow: the intersection keeps snow, drops both negations.
  BasicEvent* x = day->clone();
  x->makeAnd(notOf(rain));
  x->makeAnd(notOf(sun));
  // Negations within one key group are not independent: the factor is 1 - (0.3 + 0.5) = 0.2, not
  // 0.7 * 0.5 = 0.35. With day this gives 0.18.
  EXPECT_DOUBLE_EQ(x->evaluate(), 0.9 * (1.0 - (0.3 + 0.5)));
  x->makeOr(snow);
  const double dry = 0.9 * (1.0 - (0.3 + 0.5));
  // Snow already implies that it is neither rain nor sun, so the intersection is day AND snow =
  // 0.09 and the sum is 0.18 + 0.1 - 0.09 = 0.19.
  EXPECT_NEAR(x->evaluate(), dry + 0.1 - 0.9 * 0.1, 1e-15);
  // NOT (rain OR sun OR snow) = 1 - 0.9.
  BasicEvent* all = orOf({rain, sun, snow});
  EXPECT_NEAR(notOf(all)->evaluate(), 1.0 - 0.9, 1e-15);

  Conjunction* both = new Conjunction();
  both->init();
  both->insertNegative(rain);
  both->insertNegative(sun);
  // The probability is worked out from the literals here; computeProbability has not been called
  // on this conjunction.
  EXPECT_DOUBLE_EQ(Conjunction::probabilityOf(both), 1.0 - (0.3 + 0.5));
}

TEST_F(SieveFormulaTest, ConjunctionUnionUpdatesItsProbability) {
  EventAttributes* p = relation("p");
  EventAttributes* w = relation("w", {1});
  BasicEvent* a = fact(p, {"a"}, 0.5);
  BasicEvent* b = fact(p, {"b"}, 0.4);
  BasicEvent* k1 = fact(w, {"k", "1"}, 0.3);
  BasicEvent* k2 = fact(w, {"k", "2"}, 0.2);
  auto conjunction = [](std::initializer_list<BasicEvent*> positive,
                        std::initializer_list<BasicEvent*> negative) {
    auto* c = new Conjunction();
    c->init();
    for (BasicEvent* e : positive) c->insertPositive(e);
    for (BasicEvent* e : negative) c->insertNegative(e);
    // union_ updates the stored probability, so it has to be computed before two conjunctions are
    // joined.
    c->computeProbability();
    return c;
  };
  Conjunction* left = conjunction({a}, {k2});
  // union_ changes the left side in place, from 0.5 * 0.8 = 0.4 to 0.5 * 0.3 = 0.15, and answers
  // null when the two sides contradict each other.
  ASSERT_NE(left->union_(conjunction({k1}, {})), nullptr);
  // k1 implies NOT k2: that factor is taken out again.
  EXPECT_DOUBLE_EQ(left->probability, 0.5 * 0.3);
  std::string text;
  left->displayTo(text);
  EXPECT_EQ(text, "0.5 p(a). AND 0.3 w(k, 1).");
  EXPECT_EQ(conjunction({a}, {})->union_(conjunction({}, {a})), nullptr);
  Conjunction* right = conjunction({b}, {});
  // The union is made on a copy, and right must keep its 0.4 afterwards.
  Conjunction* copy = static_cast<Conjunction*>(right->copy());
  ASSERT_NE(copy->union_(conjunction({a}, {k1})), nullptr);
  // No positive fact of the key group is present, so NOT k1 keeps its factor 0.7 and the result is
  // 0.14.
  EXPECT_DOUBLE_EQ(copy->probability, 0.5 * (0.7 * 0.4));
  EXPECT_DOUBLE_EQ(right->probability, 0.4);

  auto* list = new SetOfConjunctions();
  list->append(copy);
  // A null member stands for an impossible intersection and is displayed as ().
  list->append(nullptr);
  std::ostringstream out;
  list->display(out, 2);
  // The fact a is printed before b although b was in the conjunction first.
  EXPECT_EQ(out.str(), "  0.140000(0.5 p(a). AND 0.4 p(b). AND !0.3 w(k, 1).) OR\n  ()\n");
  EXPECT_EQ(fixedSix(0.2), "0.200000");
}

}  // namespace
