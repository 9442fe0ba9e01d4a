/*
 * Checks exactProbability against values worked out by hand, and then against sieveProbability,
 * which computes the same quantity as an alternating sum. Terms are written as vectors of
 * literals, turned into an expression by termsOf and handed to both functions. The tests go from
 * small cases with known answers to long inputs where rounding or running time matters, and end
 * with random expressions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "events/exactProbabilityDEF.h"
#include "events/sieveFormulaDEF.h"
#include "foundation/globals.h"
#include "tests/unit/events/eventBuilders.h"

namespace {

// Answers the terms as an expression; a term that the conjunction refuses is left out.
EventSetList* termsOf(const std::vector<std::vector<Literal>>& terms) {
  auto* list = new EventSetList();
  list->init();
  for (const auto& term : terms) {
    if (EventSet* c = conjunctionOf(term); c != nullptr) list->conjunctions->append(c);
  }
  return list;
}

using ExactProbabilityTest = FullSieveTest;

TEST_F(ExactProbabilityTest, KnownValues) {
  EventAttributes* p = relation("p");
  // #w(dk,av): w(d, rain), w(d, sun) and w(d, fog) exclude each other.
  EventAttributes* w = relation("w", {1});
  BasicEvent* a = fact(p, {"a"}, 0.5);
  BasicEvent* b = fact(p, {"b"}, 0.4);
  BasicEvent* rain = fact(w, {"d", "rain"}, 0.3);
  BasicEvent* sun = fact(w, {"d", "sun"}, 0.4);
  BasicEvent* fog = fact(w, {"d", "fog"}, 0.2);
  BasicEvent* sure = fact(relation("*s"), {"s"}, 1.0);
  BasicEvent* independentRain = fact(w, {"d", "rain"}, 0.5);
  // The flag takes this event out of the key's exclusion. Rain OR this event is then 1 - 0.7 * 0.5
  // = 0.65, not the sum 0.8.
  independentRain->independent = true;
  struct Case {
    const char* what;
    std::vector<std::vector<Literal>> terms;
    double expected;
  };
  // Events of one key group add up, so neither rain nor sun has 1 - 0.3 - 0.4 = 0.3. They never
  // occur together, so !rain OR !sun is certain. Rain AND a excludes !rain AND b, which gives 0.15
  // + 0.28 = 0.43.
  const std::vector<Case> cases = {
      {"no term", {}, 0.0},
      {"one term", {{{a, false}, {b, true}}}, 0.3},
      {"independent OR", {{{a, false}}, {{b, false}}}, 0.7},
      {"exclusive OR under a key", {{{rain, false}}, {{sun, false}}}, 0.7},
      {"three of one key group", {{{rain, false}}, {{sun, false}}, {{fog, false}}}, 0.9},
      {"a negated key group", {{{rain, true}, {sun, true}}}, 0.3},
      {"negations of one group in two terms", {{{rain, true}}, {{sun, true}}}, 1.0},
      {"a negated key group OR another fact",
       {{{rain, true}, {sun, true}}, {{a, false}}},
       1.0 - 0.7 * 0.5},
      {"a key group and its negation", {{{rain, false}, {a, false}}, {{rain, true}, {b, false}}},
       0.3 * 0.5 + 0.7 * 0.4},
      {"an independent event of the group", {{{rain, false}}, {{independentRain, false}}},
       1.0 - 0.7 * 0.5},
      {"a sure term", {{{a, false}}, {{sure, false}}}, 1.0},
      {"a sure literal", {{{sure, false}, {a, false}}, {{b, false}}}, 0.7},
      {"a negated sure literal", {{{sure, true}, {a, false}}, {{b, false}}}, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventSetList* terms = termsOf(c.terms);
    EXPECT_NEAR(exactProbability(terms), c.expected, 1e-15);
    // The sieve adds and subtracts overlapping products, so it gets a wider tolerance than the
    // exact value.
    EXPECT_NEAR(sieveProbability(terms, 0), c.expected, 1e-12);
  }
}

TEST_F(ExactProbabilityTest, TwentyAlternativesKeepTheirDigits) {
  // The alternating sum of 2^20 - 1 terms loses digits that the exact value keeps.
  EventAttributes* p = relation("p");
  auto* derived = new BasicEvent();
  derived->insert("t");
  for (int i = 0; i < 20; ++i) derived->makeOr(fact(p, {"a" + std::to_string(i)}, 0.3));
  const double exact = derived->evaluate();
  EXPECT_NEAR(exact, 1.0 - std::pow(0.7, 20), 1e-15);
  EXPECT_EQ(BasicEvent::probabilityText(exact), "0.99920207733702");
  // Twenty alternatives give an alternating sum of twenty levels, so this depth covers them all.
  // The first evaluation must come before this line to run under the earlier setting.
  program().sieveDepth = 20;
  EXPECT_NEAR(derived->evaluate(), exact, 1e-10);
}

TEST_F(ExactProbabilityTest, ManyIndependentCopiesInLinearTime) {
  EventAttributes* p = relation("p");
  std::vector<std::vector<Literal>> terms;
  for (int i = 0; i < 64; ++i) terms.push_back({{fact(p, {"a"}, 0.5), false}});
  // The true value is 1 - 2^-64. That is closer to 1 than a double can express, so it rounds to
  // 1.0.
  EXPECT_EQ(BasicEvent::probabilityText(exactProbability(termsOf(terms))), "1.0");
  // Continues from the 64 terms already present, up to 200000. Nothing is timed, but a method that
  // visits combinations of terms could not finish.
  for (int i = 64; i < 200000; ++i) terms.push_back({{fact(p, {"a"}, 0.5), false}});
  EXPECT_EQ(exactProbability(termsOf(terms)), 1.0);
}

TEST_F(ExactProbabilityTest, AgreesWithTheFullSieve) {
  // Random expressions of up to 16 terms over up to 12 events: facts of a relation with a
  // key (three key groups), of one without, independent events of a keyed relation (merged
  // duplicates and rule weights), sure events; literals positive and negated.
  Draw uniform;
  EventAttributes* keyed = relation("k", {1});
  EventAttributes* plain = relation("p");
  EventAttributes* sureRelation = relation("*s");
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int eventCount = 1 + uniform(12);
    std::vector<BasicEvent*> events;
    // What each key group still has to give. Independent events skip it because they do not
    // exclude the others in their group.
    double groupLeft[3] = {1.0, 1.0, 1.0};
    for (int i = 0; i < eventCount; ++i) {
      const int kind = uniform(10);
      const double p = 0.05 + 0.9 * (uniform(1000) / 1000.0);
      BasicEvent* e = nullptr;
      if (kind < 4) {
        const int g = uniform(3);
        // Keep every group a distribution: its probabilities sum to at most 1.
        const double q = groupLeft[g] * (0.1 + 0.5 * (uniform(1000) / 1000.0));
        // Each event takes at least a tenth and less than 0.6 of the rest, so the rest stays above
        // 0. A draw of 500 takes 0.35 of a full group and leaves 0.65.
        groupLeft[g] -= q;
        e = fact(keyed, {"g" + std::to_string(g), "v" + std::to_string(i)}, q);
      } else if (kind < 7) {
        e = fact(plain, {"v" + std::to_string(i)}, p);
      } else if (kind < 9) {
        e = fact(keyed, {"g" + std::to_string(uniform(3)), "w" + std::to_string(i)}, p);
        e->independent = true;
      } else {
        e = fact(sureRelation, {"v" + std::to_string(i)}, 1.0);
      }
      events.push_back(e);
    }
    // Sixteen terms at most keep the sieve affordable, with up to 2^16 - 1 = 65535 combinations.
    std::vector<std::vector<Literal>> terms(static_cast<std::size_t>(1 + uniform(16)));
    for (auto& term : terms) {
      const int length = 1 + uniform(4);
      for (int k = 0; k < length; ++k) {
        // The same event can be drawn twice for a term, even with opposite signs; termsOf drops
        // the terms that are refused for it.
        term.push_back({events[static_cast<std::size_t>(uniform(eventCount))], uniform(3) == 0});
      }
    }
    EventSetList* list = termsOf(terms);
    const double exact = exactProbability(list);
    const double sieve = sieveProbability(list, 0);
    EXPECT_NEAR(exact, sieve, 1e-12);
    // Rounding may carry a result slightly past 0 or 1, so both bounds have the same small margin.
    EXPECT_GE(exact, -1e-12);
    EXPECT_LE(exact, 1.0 + 1e-12);
  }
}

}  // namespace
