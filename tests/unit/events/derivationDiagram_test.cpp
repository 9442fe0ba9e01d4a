#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/derivationDiagramDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "events/exactProbabilityDEF.h"
#include "foundation/globals.h"
#include "tests/unit/events/eventBuilders.h"

namespace {

// Answers the OR of `terms` as an expression; a term that the conjunction refuses (two
// events of one key group, a literal and its negation) is left out.
EventExpression* expressionOf(const std::vector<std::vector<Literal>>& terms) {
  auto* x = new EventExpression();
  x->init();
  for (const auto& term : terms) {
    EventSet* c = conjunctionOf(term);
    if (c == nullptr) continue;
    c->owner = x;
    x->insert(c);
  }
  return x;
}

// Answers a derived event of relation `relation` whose derivation is the OR of `terms`.
BasicEvent* derived(EventAttributes* relation, const std::string& value,
                    const std::vector<std::vector<Literal>>& terms) {
  auto* e = new BasicEvent();
  e->insert(value);
  e->attributes = relation;
  e->expression = expressionOf(terms);
  return e;
}

// The stored facts of a test and the possible worlds over them: each fact without key group
// holds or not, each key group holds one of its facts or none.
class Worlds {
 public:
  // Adds `fact`, in key group `group` (-1 for none).
  void add(BasicEvent* fact, int group) {
    facts.push_back(fact);
    groupOf.push_back(group);
  }

  // Answers the probability that `holds` answers true, summed over every world; `holds` reads
  // the world through `isTrue`.
  double probability(const std::function<bool()>& holds) {
    truth.assign(facts.size(), false);
    this->holds = &holds;
    return choose(0, 1.0);
  }

  // Answers whether `fact` holds in the world at hand.
  bool isTrue(const BasicEvent* fact) const {
    for (std::size_t i = 0; i < facts.size(); ++i) {
      if (facts[i] == fact) return truth[i];
    }
    return false;
  }

 private:
  std::vector<BasicEvent*> facts;
  std::vector<int> groupOf;
  std::vector<bool> truth;
  const std::function<bool()>* holds = nullptr;

  // Decides the facts from `i` on; a group is decided at its first fact.
  double choose(std::size_t i, double weight) {
    if (weight == 0.0) return 0.0;
    if (i == facts.size()) return (*holds)() ? weight : 0.0;
    const int g = groupOf[i];
    if (facts[i]->isSure()) {
      truth[i] = true;
      return choose(i + 1, weight);
    }
    if (g < 0) {
      const double p = facts[i]->probability;
      truth[i] = true;
      double sum = choose(i + 1, weight * p);
      truth[i] = false;
      sum += choose(i + 1, weight * (1.0 - p));
      return sum;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (groupOf[j] == g) return choose(i + 1, weight);
    }
    std::vector<std::size_t> members;
    double rest = 1.0;
    for (std::size_t j = i; j < facts.size(); ++j) {
      if (groupOf[j] == g) {
        members.push_back(j);
        rest -= facts[j]->probability;
      }
    }
    double sum = 0.0;
    for (std::size_t chosen : members) {
      for (std::size_t j : members) truth[j] = j == chosen;
      sum += choose(i + 1, weight * facts[chosen]->probability);
    }
    for (std::size_t j : members) truth[j] = false;
    sum += choose(i + 1, weight * rest);
    return sum;
  }
};

using DerivationDiagramTest = FullSieveTest;

// Limits under which every expression with a derivation is compiled.
DiagramLimits always() {
  DiagramLimits limits;
  limits.fewestDerivations = 0;
  return limits;
}

TEST_F(DerivationDiagramTest, AgreesWithEveryWorldOnRandomGraphs) {
  // Random acyclic derivations over facts without key, of two key groups, independent
  // events of a keyed relation and sure facts; literals positive and negated, derived
  // events shared between the derivations above them.
  Draw uniform;
  EventAttributes* keyed = relation("k", {1});
  EventAttributes* plain = relation("p");
  EventAttributes* sureRelation = relation("*s");
  EventAttributes* derivedRelation = relation("d");
  int compiled = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Worlds worlds;
    std::vector<BasicEvent*> facts;
    double groupLeft[2] = {1.0, 1.0};
    const int factCount = 2 + uniform(8);
    for (int i = 0; i < factCount; ++i) {
      const int kind = uniform(10);
      const double p = 0.05 + 0.9 * (uniform(1000) / 1000.0);
      BasicEvent* e = nullptr;
      int group = -1;
      if (kind < 4) {
        group = uniform(2);
        const double q = groupLeft[group] * (0.1 + 0.6 * (uniform(1000) / 1000.0));
        groupLeft[group] -= q;
        e = fact(keyed, {"g" + std::to_string(group), "v" + std::to_string(i)}, q);
      } else if (kind < 8) {
        e = fact(plain, {"v" + std::to_string(i)}, p);
      } else if (kind < 9) {
        e = fact(keyed, {"g" + std::to_string(uniform(2)), "w" + std::to_string(i)}, p);
        e->independent = true;
      } else {
        e = fact(sureRelation, {"v" + std::to_string(i)}, 1.0);
      }
      worlds.add(e, group);
      facts.push_back(e);
    }
    // Derived event i reads facts and derived events before it.
    std::vector<BasicEvent*> events = facts;
    std::vector<std::vector<std::vector<Literal>>> derivations;
    const int derivedCount = 1 + uniform(7);
    auto drawTerms = [&](std::size_t from) {
      std::vector<std::vector<Literal>> terms(static_cast<std::size_t>(1 + uniform(3)));
      for (auto& term : terms) {
        const int length = 1 + uniform(3);
        for (int k = 0; k < length; ++k) {
          term.push_back({events[static_cast<std::size_t>(uniform(static_cast<int>(from)))], uniform(4) == 0});
        }
      }
      return terms;
    };
    for (int i = 0; i < derivedCount; ++i) {
      derivations.push_back(drawTerms(events.size()));
      events.push_back(derived(derivedRelation, "d" + std::to_string(i), derivations.back()));
    }
    EventExpression* root = expressionOf(drawTerms(events.size()));
    if (root->size() == 0 || root->isSure()) continue;
    // Every event's truth in the world at hand, from its conjunctions as stored.
    std::function<bool(BasicEvent*)> holds = [&](BasicEvent* e) -> bool {
      if (e->expression == nullptr) return e->isSure() || worlds.isTrue(e);
      for (EventSet* c : *static_cast<EventExpression*>(e->expression)->conjunctions) {
        bool all = true;
        for (BasicEvent* l : *c->positive) all = all && holds(l);
        for (BasicEvent* l : *c->negative) all = all && !holds(l);
        if (all) return true;
      }
      return false;
    };
    auto* top = new BasicEvent();
    top->expression = root;
    const double expected = worlds.probability([&] { return holds(top); });
    double shared = -1.0;
    if (!sharedDerivationProbability(root, shared, always())) {
      // Declined only for no derivation at all: every conjunction meets an impossible event.
      EXPECT_EQ(expected, 0.0);
      continue;
    }
    ++compiled;
    EXPECT_NEAR(shared, expected, 1e-12);
    EventExpression* expanded = EventExpression::expandLeast(root);
    ASSERT_NE(expanded, nullptr);
    EXPECT_NEAR(shared, exactProbability(expanded), 1e-12);
  }
  EXPECT_GT(compiled, 250);
}

TEST_F(DerivationDiagramTest, SharedDiamondsThroughEvaluate) {
  // A chain of eight diamonds: 2^8 derivations, each diamond's event shared by both
  // derivations above it. evaluate computes it on the graph; the expansion agrees.
  EventAttributes* e = relation("e");
  EventAttributes* d = relation("d");
  const double p = 0.8;
  BasicEvent* below = nullptr;
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    std::vector<std::vector<Literal>> terms;
    for (const char* side : {"a", "b"}) {
      std::vector<Literal> term = {{fact(e, {n + side + "1"}, p), false}, {fact(e, {n + side + "2"}, p), false}};
      if (below != nullptr) term.push_back({below, false});
      terms.push_back(term);
    }
    below = derived(d, n, terms);
  }
  const double diamond = 1.0 - (1.0 - p * p) * (1.0 - p * p);
  EventExpression* x = static_cast<EventExpression*>(below->expression);
  double shared = -1.0;
  ASSERT_TRUE(sharedDerivationProbability(x, shared));
  EXPECT_NEAR(shared, std::pow(diamond, 8), 1e-14);
  EXPECT_NEAR(below->evaluate(), std::pow(diamond, 8), 1e-14);
  EXPECT_NEAR(exactProbability(EventExpression::expandLeast(x)), shared, 1e-14);
}

TEST_F(DerivationDiagramTest, DeclinesWhereTheExpansionServes) {
  EventAttributes* e = relation("e");
  EventAttributes* d = relation("d");
  BasicEvent* a = fact(e, {"a"}, 0.5);
  BasicEvent* b = fact(e, {"b"}, 0.4);
  BasicEvent* c = fact(e, {"c"}, 0.3);
  double value = -1.0;
  // Few derivations: (a AND x) OR b, x = c OR b.
  BasicEvent* x = derived(d, "x", {{{c, false}}, {{b, false}}});
  EventExpression* few = expressionOf({{{a, false}, {x, false}}, {{b, false}}});
  EXPECT_FALSE(sharedDerivationProbability(few, value));
  double forced = -1.0;
  ASSERT_TRUE(sharedDerivationProbability(few, forced, always()));
  EXPECT_NEAR(forced, 0.4 + 0.6 * 0.5 * 0.3, 1e-15);
  // A cycle: y = a OR z, z = b AND y.
  BasicEvent* y = derived(d, "y", {{{a, false}}});
  BasicEvent* z = derived(d, "z", {{{b, false}, {y, false}}});
  static_cast<EventExpression*>(y->expression)->makeOrEvent(z);
  EXPECT_FALSE(sharedDerivationProbability(expressionOf({{{y, false}}}), value, always()));
  // The sure and the empty expression.
  auto* empty = new EventExpression();
  empty->init();
  EXPECT_FALSE(sharedDerivationProbability(empty, value, always()));
  auto* sure = new EventExpression();
  sure->init();
  sure->setSure();
  EXPECT_FALSE(sharedDerivationProbability(sure, value, always()));
  // A diagram past its budget.
  DiagramLimits tight = always();
  tight.nodeBudget = 3;
  EXPECT_FALSE(sharedDerivationProbability(few, value, tight));
  EXPECT_EQ(value, -1.0);
}

}  // namespace
