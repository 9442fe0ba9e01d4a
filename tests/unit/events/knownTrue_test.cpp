#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "tests/unit/events/derivations.h"

namespace {

// In an evaluation whose events all hold for sure or not at all, an event knows when one
// conjunction of its derivation holds for sure, and an OR into such an event is skipped.

BasicEvent* fact(std::string_view value, double p) {
  static EventAttributes* rel = new EventAttributes("f");
  return storedFact(value, p, rel);
}

// Answers a derived event of relation d: the OR of `terms`, the first one also with the
// negations of `negated`.
BasicEvent* derived(std::initializer_list<std::initializer_list<BasicEvent*>> terms,
                    std::initializer_list<BasicEvent*> negated = {}) {
  static EventAttributes* rel = new EventAttributes("d");
  static int made = 0;
  auto* e = new BasicEvent();
  e->insert("x" + std::to_string(++made));
  derive(e, terms, negated);
  e->attributes = rel;
  return e;
}

class SureDerivations : public ::testing::Test {
 protected:
  void SetUp() override { BasicEvent::sureDerivations = true; }
  void TearDown() override { BasicEvent::sureDerivations = false; }
};

TEST_F(SureDerivations, KnownTrueNeedsOneConjunctionOfSureLiteralsWithoutNegation) {
  BasicEvent* a = fact("a", 1.0);
  BasicEvent* b = fact("b", 1.0);
  BasicEvent* half = fact("h", 0.5);
  BasicEvent* sureDerived = derived({{a, b}});
  ASSERT_TRUE(sureDerived->knownTrue());
  BasicEvent* unknownDerived = derived({{half}});
  ASSERT_FALSE(unknownDerived->knownTrue());
  struct Case {
    const char* name;
    BasicEvent* event;
    bool known;
  };
  const Case cases[] = {
      {"sure facts", derived({{a, b}}), true},
      {"an uncertain fact", derived({{a, half}}), false},
      {"the second conjunction", derived({{half}, {b}}), true},
      {"a negated literal", derived({{a}}, {half}), false},
      {"a derived literal known to hold", derived({{a, sureDerived}}), true},
      {"a derived literal not known to hold", derived({{a, unknownDerived}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.event->knownTrue(), c.known);
  }
}

TEST_F(SureDerivations, OrIntoAnEventKnownToHoldIsSkippedAndAndForgetsIt) {
  BasicEvent* half = fact("h", 0.5);
  // A derived literal that holds: a sure fact alone would make every OR absorbed anyway.
  BasicEvent* holds = derived({{fact("a", 1.0)}});
  ASSERT_TRUE(holds->knownTrue());
  BasicEvent* known = derived({{holds}});
  known->makeOr(derived({{half}}));
  EXPECT_EQ(known->expression->size(), 1);

  // Not known yet: the OR is made, and a disjunct that holds makes the event known.
  BasicEvent* open = derived({{half}});
  EXPECT_FALSE(open->knownTrue());
  open->makeOr(derived({{holds}}));
  EXPECT_EQ(open->expression->size(), 2);
  EXPECT_TRUE(open->knownTrue());

  // An AND changes the derivation otherwise: what was known is found again.
  BasicEvent* anded = derived({{holds}});
  ASSERT_TRUE(anded->knownTrue());
  anded->makeAnd(half);
  EXPECT_FALSE(anded->knownTrue());

  // Outside such an evaluation every OR is made.
  BasicEvent::sureDerivations = false;
  BasicEvent* plain = derived({{holds}});
  plain->makeOr(derived({{half}}));
  EXPECT_EQ(plain->expression->size(), 2);
}

}  // namespace
