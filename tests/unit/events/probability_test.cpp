#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/globals.h"
#include "tests/unit/events/eventBuilders.h"

namespace {

// An intermediate tuple that stands for `e` (a projection's or selection's copy).
BasicEvent* standFor(BasicEvent* e) { return e->clone(); }

BasicEvent* orOf(BasicEvent* a, BasicEvent* b) {
  BasicEvent* r = standFor(a);
  r->makeOr(b);
  return r;
}

BasicEvent* andOf(BasicEvent* a, BasicEvent* b) {
  BasicEvent* r = standFor(a);
  r->makeAnd(b);
  return r;
}

BasicEvent* notOf(BasicEvent* a) {
  BasicEvent* r = standFor(a);
  r->makeNot();
  return r;
}

class ProbabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program().sieveDepth = 0;
    program().showEventsFlag = false;
  }
  void TearDown() override { program().sieveDepth = 0; }
};

struct Case {
  const char* what;
  std::function<BasicEvent*()> build;
  double expected;
};

void checkCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BasicEvent* e = c.build();
    ASSERT_NE(e, nullptr);
    EXPECT_NEAR(e->evaluate(), c.expected, 1e-12);
    EXPECT_NEAR(e->probability, c.expected, 1e-12);
  }
}

TEST_F(ProbabilityTest, CombinesIndependentFacts) {
  EventAttributes* p = relation("p");
  EventAttributes* q = relation("q");
  BasicEvent* pa = fact(p, {"a"}, 0.5);
  BasicEvent* qa = fact(q, {"a"}, 0.4);
  BasicEvent* pb = fact(p, {"b"}, 0.3);
  checkCases({
      {"independent OR", [&] { return orOf(pa, qa); }, 0.7},
      {"independent AND", [&] { return andOf(pa, qa); }, 0.2},
      {"AND of a shared event", [&] { return andOf(standFor(qa), standFor(qa)); }, 0.4},
      {"a derived OR joined with itself",
       [&] {
         BasicEvent* d = orOf(pa, qa);
         return andOf(standFor(d), standFor(d));
       },
       0.7},
      {"negation of a fact", [&] { return notOf(pb); }, 0.7},
      {"negation of a derived OR (De Morgan)", [&] { return notOf(orOf(pa, qa)); }, 0.3},
      {"negation of a derived AND", [&] { return notOf(andOf(pa, qa)); }, 0.8},
      {"a fact AND NOT another", [&] { return andOf(pa, notOf(qa)); }, 0.3},
      {"a fact AND NOT itself", [&] { return andOf(pa, notOf(pa)); }, 0.0},
      {"a fact OR NOT itself", [&] { return orOf(pa, notOf(pa)); }, 1.0},
      {"double negation", [&] { return notOf(notOf(pb)); }, 0.3},
  });
}

TEST_F(ProbabilityTest, HonoursDisjointnessKeys) {
  // #w(dk,av): w(d, rain) and w(d, sun) exclude each other; w(e, sun) is another key group.
  EventAttributes* w = relation("w", {1});
  EventAttributes* days = relation("day");
  BasicEvent* rain = fact(w, {"d", "rain"}, 0.3);
  BasicEvent* sun = fact(w, {"d", "sun"}, 0.5);
  BasicEvent* otherSun = fact(w, {"e", "sun"}, 0.5);
  BasicEvent* day = fact(days, {"d"}, 0.9);
  checkCases({
      {"exclusive OR under a key", [&] { return orOf(rain, sun); }, 0.8},
      {"impossible AND under a key", [&] { return andOf(rain, sun); }, 0.0},
      {"implied negation under a key", [&] { return andOf(rain, notOf(sun)); }, 0.3},
      {"another key group is independent", [&] { return andOf(rain, otherSun); }, 0.15},
      {"negated exclusive events", [&] { return andOf(andOf(day, notOf(rain)), notOf(sun)); },
       0.9 * (1 - 0.3 - 0.5)},
      {"NOT of an exclusive OR", [&] { return notOf(orOf(rain, sun)); }, 0.2},
  });
}

TEST_F(ProbabilityTest, KeepsBothEqualFacts) {
  // A second equal fact is merged into the stored one by OR: 0.5 p(a). 0.4 p(a). gives 0.7.
  EventAttributes* p = relation("p");
  BasicEvent* stored = fact(p, {"a"}, 0.5);
  BasicEvent* again = fact(p, {"a"}, 0.4);
  stored->makeOr(again);
  EXPECT_NEAR(stored->evaluate(), 0.7, 1e-12);
  EXPECT_NEAR(standFor(stored)->evaluate(), 0.7, 1e-12);

  // Under a key the two equal facts agree on it, yet the second one is merged as an
  // independent event: still 0.7, not 0.9.
  EventAttributes* keyed = relation("k", {1});
  BasicEvent* first = fact(keyed, {"a", "b"}, 0.5);
  auto* second = new BasicEvent();
  second->insert("a");
  second->insert("b");
  second->probability = 0.4;
  first->makeOr(second);
  EXPECT_NEAR(first->evaluate(), 0.7, 1e-12);
}

TEST_F(ProbabilityTest, CountsOnlyAcyclicDerivations) {
  // 0.5 start(a). 0.6 edge(a,b). 0.7 edge(b,a).
  // reach(X) :- start(X).   reach(Y) :- reach(X) & edge(X,Y).
  EventAttributes* start = relation("start");
  EventAttributes* edge = relation("edge");
  EventAttributes* reach = relation("reach");
  BasicEvent* sa = fact(start, {"a"}, 0.5);
  BasicEvent* eab = fact(edge, {"a", "b"}, 0.6);
  BasicEvent* eba = fact(edge, {"b", "a"}, 0.7);

  auto* ra = new BasicEvent();
  ra->insert("a");
  ra->makeOr(sa);
  ra->attributes = reach;

  auto* rb = new BasicEvent();
  rb->insert("b");
  rb->makeAnd(ra);
  rb->makeAnd(eab);
  rb->attributes = reach;

  auto* back = new BasicEvent();
  back->insert("a");
  back->makeAnd(rb);
  back->makeAnd(eba);
  ra->makeOr(back);

  EXPECT_NEAR(ra->evaluate(), 0.5, 1e-12);
  EXPECT_NEAR(rb->evaluate(), 0.3, 1e-12);
  // Evaluating again gives the same: nothing of the expansion is kept.
  EXPECT_NEAR(ra->evaluate(), 0.5, 1e-12);
}

TEST_F(ProbabilityTest, RuleWeightIsAnIndependentEvent) {
  // #r(dk,av). 0.5 r(a,b). e(a,b). 0.8 r(X,Y) :- e(X,Y).  gives 0.9, never 1.3.
  EventAttributes* r = relation("r", {1});
  EventAttributes* e = relation("e");
  BasicEvent* stored = fact(r, {"a", "b"}, 0.5);
  BasicEvent* sure = fact(e, {"a", "b"}, 1.0);
  BasicEvent* derived = standFor(sure);
  derived->makeAnd(derived->weightEvent(0.8, r));
  stored->makeOr(derived);
  EXPECT_NEAR(stored->evaluate(), 0.9, 1e-12);
}

TEST_F(ProbabilityTest, SureOnlyWithoutDerivation) {
  EventAttributes* p = relation("p");
  BasicEvent* certain = fact(p, {"a"}, 1.0);
  EXPECT_TRUE(certain->isSure());
  BasicEvent* nearly = orOf(fact(p, {"b"}, 0.9999999999999999), fact(p, {"c"}, 0.5));
  nearly->evaluate();
  EXPECT_FALSE(nearly->isSure());
  // A sure event stays sure under OR.
  certain->makeOr(fact(p, {"a"}, 0.3));
  EXPECT_TRUE(certain->isSure());
  EXPECT_EQ(certain->evaluate(), 1.0);
}

TEST_F(ProbabilityTest, SieveCutsAfterTheGivenOrder) {
  // Five independent terms of 0.5: the orders add 2.5, -2.5, 1.25, -0.3125, 0.03125. A cut
  // sum is a bound and is answered within [0, 1]: 2.5 and 1.25 as 1.
  EventAttributes* p = relation("p");
  BasicEvent* any = standFor(fact(p, {"1"}, 0.5));
  for (const char* v : {"2", "3", "4", "5"}) any->makeOr(fact(p, {v}, 0.5));
  struct Cut {
    int32_t depth;
    double expected;
  };
  for (const Cut& c : {Cut{1, 1.0}, Cut{2, 0.0}, Cut{3, 1.0}, Cut{4, 0.9375}, Cut{0, 0.96875},
                       Cut{-1, 0.96875}, Cut{9, 0.96875}}) {
    SCOPED_TRACE(c.depth);
    program().sieveDepth = c.depth;
    EXPECT_NEAR(any->evaluate(), c.expected, 1e-12);
  }
}

TEST_F(ProbabilityTest, TwentyAlternativeDerivations) {
  // 2^20 - 1 sieve entries; the exact answer is 1 - 0.5^20. Mixed with a key group of two
  // exclusive facts, whose intersections are impossible and add nothing.
  EventAttributes* p = relation("p");
  EventAttributes* k = relation("k", {1});
  BasicEvent* any = standFor(fact(p, {"0"}, 0.5));
  for (int i = 1; i < 18; ++i) any->makeOr(fact(p, {std::to_string(i)}, 0.5));
  any->makeOr(fact(k, {"x", "1"}, 0.25));
  any->makeOr(fact(k, {"x", "2"}, 0.25));
  // P(none of 18 halves) * P(neither exclusive fact) = 0.5^18 * 0.5.
  EXPECT_NEAR(any->evaluate(), 1 - std::pow(0.5, 19), 1e-12);
}

TEST_F(ProbabilityTest, FormatsProbabilitiesForAnswers) {
  struct Form {
    double p;
    const char* text;
  };
  const Form forms[] = {
      {1.0, "1.0"},           {1e-15, "1e-15"},  {1.0 / 3, "0.33333333333333"},
      // A positive value below what 14 decimals show keeps an exponent, never 0.
      {1e-20, "1e-20"},       {4.9e-15, "4.9e-15"}, {6e-15, "0.00000000000001"},
      {1.0000000000000011e-20, "1e-20"}, {-1e-20, "-0.0"},
      {0.00000011, "0.00000011"}, {0.5, "0.5"}, {0.25, "0.25"},
      {0.0, "0.0"},           {-1.0, "-1.0"},  {0.9999999999999999, "1.0"},
      {0.1, "0.1"},           {0.96875, "0.96875"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(BasicEvent::probabilityText(f.p), f.text);
  }
}

}  // namespace

TEST_F(ProbabilityTest, KeptExpansionFollowsLaterChanges) {
  // A chain of derived tuples d3 <- d2 <- d1 <- f: the expansions found for d2 and d1 while
  // evaluating d3 are kept, and must no longer count once d1's derivation changes.
  EventAttributes* d = relation("d");
  EventAttributes* e = relation("e");
  BasicEvent* f = fact(e, {"a"}, 0.5);
  BasicEvent* d1 = standFor(f);
  d1->attributes = d;
  BasicEvent* d2 = standFor(d1);
  d2->attributes = d;
  BasicEvent* d3 = standFor(d2);
  EXPECT_NEAR(d3->evaluate(), 0.5, 1e-12);
  EXPECT_NEAR(d2->evaluate(), 0.5, 1e-12);
  d1->makeOr(fact(e, {"b"}, 0.4));
  EXPECT_NEAR(d3->evaluate(), 0.7, 1e-12);
  EXPECT_NEAR(d2->evaluate(), 0.7, 1e-12);
}
