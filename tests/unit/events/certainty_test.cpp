#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/arena.h"
#include "foundation/globals.h"
#include "tests/unit/events/derivations.h"

namespace {

// Answers with probability 1.0 for certain are printed without expanding their derivation,
// inside a certainty round; every answer must get the probability the full expansion gives.

BasicEvent* fact(std::string_view value, double p) {
  static EventAttributes* rel = new EventAttributes("e");
  return storedFact(value, p, rel);
}

BasicEvent* derived(std::initializer_list<std::initializer_list<BasicEvent*>> terms,
                    std::initializer_list<BasicEvent*> negated = {}) {
  auto* e = new BasicEvent();
  derive(e, terms, negated);
  return e;
}

struct Outcome {
  double expanded;
  double inRound;
  bool allocatedInRound;
};

// Evaluates the answer `e` with the full expansion, then inside a certainty round.
Outcome evaluateBoth(BasicEvent* e) {
  Outcome o{};
  o.expanded = e->evaluate();
  EventExpression::beginCertaintyRound();
  const std::size_t before = arena::bytesAllocated();
  o.inRound = e->evaluate();
  o.allocatedInRound = arena::bytesAllocated() != before;
  EventExpression::endCertaintyRound();
  return o;
}

class CertaintyTest : public ::testing::Test {
 protected:
  void SetUp() override { program().sieveDepth = 0; }
  void TearDown() override { program().sieveDepth = 0; }
};

// A chain of sure facts: 1.0 without expanding, at every sieve depth.
TEST_F(CertaintyTest, ChainOfSureFactsIsCertainAtEveryDepth) {
  for (int32_t depth : {0, 1, 2}) {
    SCOPED_TRACE(depth);
    program().sieveDepth = depth;
    BasicEvent* chain = derived({{fact("a", 1.0)}});
    for (int i = 0; i < 50; ++i) chain = derived({{chain, fact("b" + std::to_string(i), 1.0)}});
    Outcome o = evaluateBoth(derived({{chain, chain}}));
    EXPECT_EQ(o.expanded, 1.0);
    EXPECT_EQ(o.inRound, 1.0);
    EXPECT_FALSE(o.allocatedInRound);
  }
}

// Alternatives of sure facts, with a cycle between derived events: 1.0 without expanding
// under the full sieve; with a cut sieve the expansion decides (3 - 3 = 0 at depth 2).
TEST_F(CertaintyTest, SureAlternativesAreCertainOnlyUnderTheFullSieve) {
  BasicEvent* a = new BasicEvent();
  BasicEvent* b = derived({{a, fact("c", 1.0)}});
  derive(a, {{b}, {fact("a", 1.0)}, {fact("b", 1.0)}});
  BasicEvent* answer = derived({{b}, {fact("d", 1.0)}, {fact("e", 1.0)}});
  Outcome full = evaluateBoth(answer);
  EXPECT_EQ(full.expanded, 1.0);
  EXPECT_EQ(full.inRound, 1.0);
  EXPECT_FALSE(full.allocatedInRound);

  program().sieveDepth = 2;
  BasicEvent* three = derived({{fact("x", 1.0)}, {fact("y", 1.0)}, {fact("z", 1.0)}});
  Outcome cut = evaluateBoth(three);
  EXPECT_EQ(cut.expanded, 0.0);
  EXPECT_EQ(cut.inRound, 0.0);
  EXPECT_TRUE(cut.allocatedInRound);
}

// Cases the round must leave to the expansion: a derivation only through a cycle (0.0), a
// fact that is not sure somewhere below, a negation.
TEST_F(CertaintyTest, OtherDerivationsAreExpanded) {
  auto* x = new BasicEvent();
  auto* y = derived({{x, fact("l", 1.0)}});
  derive(x, {{y}});
  BasicEvent* loop = derived({{x}});

  BasicEvent* inner = derived({{fact("s", 1.0)}, {fact("h", 0.5)}});
  BasicEvent* half = derived({{inner, fact("t", 1.0)}});
  BasicEvent* quarter = derived({{derived({{fact("u", 0.25)}})}});
  BasicEvent* withNot = derived({{fact("v", 1.0)}}, {fact("n", 0.4)});
  BasicEvent* belowNot = derived({{derived({{fact("w", 1.0)}}, {fact("m", 0.4)})}});

  struct Case {
    const char* name;
    BasicEvent* answer;
    double probability;
  };
  const Case cases[] = {{"cycle", loop, 0.0},      {"half", half, 1.0},
                        {"quarter", quarter, 0.25}, {"not", withNot, 0.6},
                        {"below not", belowNot, 0.6}};
  for (int32_t depth : {0, 2}) {
    program().sieveDepth = depth;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(depth));
      Outcome o = evaluateBoth(c.answer);
      EXPECT_EQ(o.inRound, o.expanded);
      EXPECT_NEAR(o.inRound, c.probability, 1e-12);
      EXPECT_TRUE(o.allocatedInRound);
    }
  }
}

// The text of the last probability is kept for the next answer: a repeated value and a
// changed one both print their own digits.
TEST(ProbabilityTextTest, RepeatedAndChangedValuesKeepTheirDigits) {
  const struct {
    double p;
    const char* text;
  } cases[] = {{1.0, "1.0"}, {1.0, "1.0"}, {0.5, "0.5"}, {0.5, "0.5"}, {1.0, "1.0"},
               {1e-15, "1e-15"}, {0.0, "0.0"}, {1.0 / 3.0, "0.33333333333333"}, {1.0, "1.0"}};
  std::string all;
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BasicEvent::probabilityText(c.p), c.text);
    BasicEvent::formatProbability(c.p, all);
    expected += c.text;
  }
  EXPECT_EQ(all, expected);
}

}  // namespace
