#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "events/exactProbabilityDEF.h"
#include "foundation/globals.h"
#include "tests/unit/events/eventBuilders.h"
#include "tests/unit/screenCapture.h"

namespace {

EventExpression* expression() {
  auto* e = new EventExpression();
  e->init();
  return e;
}

std::string shown(EventSetList* e, int indentation = 0) {
  std::string text;
  e->displayTo(text, indentation);
  return text;
}

// Sets the verbose levels of "event" for the lifetime of the object.
class EventLevels {
 public:
  explicit EventLevels(std::initializer_list<int> levels) {
    for (int l : levels) program().eventOutput.level.levelVector[static_cast<std::size_t>(l)] = true;
  }
  ~EventLevels() {
    program().eventOutput.level.levelVector.fill(false);
    program().eventOutput.indentation = 0;
  }
};

class EventExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program().sieveDepth = 0;
    program().showEventsFlag = false;
    p = relation("p");
    a = fact(p, {"a"}, 0.5);
    b = fact(p, {"b"}, 0.4);
    c = fact(p, {"c"}, 0.3);
    e = fact(p, {"e"}, 0.2);
    s = fact(relation("*s"), {"s"}, 1.0);
  }
  void TearDown() override {
    program().sieveDepth = 0;
    program().showEventsFlag = false;
  }

  // Answers the derived tuple reach(name) with the derivation `from`.
  static BasicEvent* reachFrom(const char* name, BasicEvent* from) {
    auto* d = new BasicEvent();
    d->insert(name);
    d->attributes = relation("reach");
    d->makeAnd(from);
    return d;
  }

  EventAttributes* p = nullptr;
  BasicEvent* a = nullptr;
  BasicEvent* b = nullptr;
  BasicEvent* c = nullptr;
  BasicEvent* e = nullptr;
  BasicEvent* s = nullptr;
};

TEST(ConjunctionListTest, FlatListFollowsModel) {
  std::vector<EventSet*> sets;
  for (int i = 0; i < 8; ++i) {
    auto* k = new EventSet();
    k->init();
    sets.push_back(k);
  }
  auto at = [&](int i) { return sets[static_cast<std::size_t>(i)]; };
  // 'a' appends set x, 'd' deletes set x, 'r' puts set y at position x, 'k' keeps every set
  // but x and puts set 7 in place of set y, 'c' clears.
  struct Op {
    char what;
    int x;
    int y;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
  };
  const Case cases[] = {
      {"first after growing", {{'a', 0, 0}, {'a', 1, 0}, {'a', 2, 0}, {'d', 0, 0}, {'a', 3, 0}}},
      {"middle and last",
       {{'a', 0, 0}, {'a', 1, 0}, {'a', 2, 0}, {'a', 3, 0}, {'a', 4, 0}, {'d', 2, 0},
        {'d', 4, 0}, {'a', 5, 0}}},
      {"inline only", {{'d', 3, 0}, {'a', 1, 0}, {'d', 3, 0}, {'d', 1, 0}, {'a', 2, 0}}},
      {"first of two equal", {{'a', 0, 0}, {'a', 1, 0}, {'a', 0, 0}, {'d', 0, 0}, {'d', 0, 0}}},
      {"replace inside and outside",
       {{'a', 0, 0}, {'r', 0, 5}, {'a', 1, 0}, {'a', 2, 0}, {'r', 2, 6}, {'r', 0, 7}}},
      {"keep and replace",
       {{'a', 0, 0}, {'a', 1, 0}, {'a', 2, 0}, {'a', 3, 0}, {'a', 2, 0}, {'k', 2, 3},
        {'k', 0, 1}, {'a', 4, 0}}},
      {"clear and reuse",
       {{'a', 0, 0}, {'c', 0, 0}, {'a', 1, 0}, {'a', 2, 0}, {'a', 3, 0}, {'c', 0, 0},
        {'a', 4, 0}, {'a', 5, 0}, {'a', 6, 0}, {'a', 7, 0}, {'a', 0, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* list = new ConjunctionList();
    std::vector<EventSet*> model;
    for (const Op& op : k.ops) {
      SCOPED_TRACE(std::string(1, op.what) + std::to_string(op.x) + "," + std::to_string(op.y));
      switch (op.what) {
        case 'a':
          list->append(at(op.x));
          model.push_back(at(op.x));
          break;
        case 'd': {
          list->delete_(at(op.x));
          auto found = std::find(model.begin(), model.end(), at(op.x));
          if (found != model.end()) model.erase(found);
          break;
        }
        case 'r':
          list->replaceAt(op.x, at(op.y));
          model[static_cast<std::size_t>(op.x)] = at(op.y);
          break;
        case 'k':
          list->retain([&](EventSet*& c) {
            if (c == at(op.y)) c = at(7);
            return c != at(op.x);
          });
          std::replace(model.begin(), model.end(), at(op.y), at(7));
          model.erase(std::remove(model.begin(), model.end(), at(op.x)), model.end());
          break;
        case 'c':
          list->clear();
          model.clear();
          break;
      }
      EXPECT_EQ(std::vector<EventSet*>(list->begin(), list->end()), model);
      EXPECT_EQ(list->count(), static_cast<int32_t>(model.size()));
      EXPECT_EQ(list->isEmpty(), model.empty());
      if (!model.empty()) {
        EXPECT_EQ(list->first(), model.front());
        EXPECT_EQ(list->last(), model.back());
      }
    }
  }
}

TEST_F(EventExpressionTest, DisplaysOneConjunctionPerLine) {
  EventAttributes* friendRel = relation("friend");
  EventAttributes* enemy = relation("enemy");
  BasicEvent* fab = fact(friendRel, {"anne", "bob"}, 0.5);
  BasicEvent* eab = fact(enemy, {"anne", "bob"}, 0.2);
  BasicEvent* fac = fact(friendRel, {"anne", "carl"}, 0.7);
  EventExpression* x = expression();
  x->makeAndEvent(fab);
  EventExpression* notEnemy = expression();
  notEnemy->makeAndEvent(eab);
  notEnemy->makeNot();
  x->makeAndExpression(notEnemy);
  x->makeOrEvent(fac);
  EXPECT_EQ(shown(x, 2),
            "  (0.5 friend(anne, bob). AND !0.2 enemy(anne, bob).) OR\n"
            "  (0.7 friend(anne, carl).)\n");
  std::ostringstream out;
  x->display(out, 2);
  EXPECT_EQ(out.str(), shown(x, 2));
  EXPECT_EQ(shown(expression()), "\n");

  // A derived tuple shows no relation name; a stored one its name after a blank.
  auto* derived = new BasicEvent();
  derived->insert("anne");
  derived->probability = 0.75;
  std::string line;
  derived->displayTo(line);
  EXPECT_EQ(line, "0.75(anne).");
  ScreenCapture capture;
  fab->display();
  EXPECT_EQ(capture.take(), "0.5 friend(anne, bob).");
  {
    EventLevels levels{16};
    fab->display(screen(), 2);
    EXPECT_EQ(capture.take(), "  [" + std::to_string(fab->number) + "] 0.5 friend(anne, bob).");
  }
  fab->displayEquation(0);
  EXPECT_EQ(capture.take(), "0.5 friend(anne, bob).\n");
}

TEST_F(EventExpressionTest, BuildsWithSingleEvents) {
  EventExpression* x = expression();
  x->makeAndEvent(a);
  EXPECT_EQ(shown(x), "(0.5 p(a).)\n");
  x->makeOrEvent(b);
  EXPECT_EQ(shown(x), "(0.5 p(a).) OR\n(0.4 p(b).)\n");
  x->makeOrEvent(a);
  EXPECT_EQ(shown(x), "(0.4 p(b).) OR\n(0.5 p(a).)\n");

  EventExpression* y = expression();
  y->makeAndEvent(a);
  y->makeAndEvent(s);
  EXPECT_EQ(shown(y), "(0.5 p(a).)\n");
  EventExpression* sure = expression();
  sure->makeAndEvent(s);
  sure->makeOrEvent(b);
  EXPECT_TRUE(sure->isSure());
  EXPECT_EQ(sure->evaluate(), 1.0);
}

TEST_F(EventExpressionTest, AbsorbsAndMultipliesExpressions) {
  EventExpression* notA = expression();
  notA->makeAndEvent(a);
  notA->makeNot();
  EventExpression* aOrB = expression();
  aOrB->makeAndEvent(a);
  aOrB->makeOrEvent(b);
  aOrB->makeAndExpression(notA);
  EXPECT_EQ(shown(aOrB), "(0.4 p(b). AND !0.5 p(a).)\n");

  EventExpression* aAndB = expression();
  aAndB->makeAndEvent(a);
  aAndB->makeAndEvent(b);
  EventExpression* justA = expression();
  justA->makeAndEvent(a);
  justA->makeOrExpression(aAndB);
  EXPECT_EQ(shown(justA), "(0.5 p(a).)\n");
  EventExpression* justA2 = expression();
  justA2->makeAndEvent(a);
  aAndB->makeOrExpression(justA2);
  EXPECT_EQ(shown(aAndB), "(0.5 p(a).)\n");

  // (a AND b) OR (a AND c), then insert (a): only the first absorbed conjunction goes.
  EventExpression* x = expression();
  x->makeAndEvent(a);
  x->makeAndEvent(b);
  EventExpression* ac = expression();
  ac->makeAndEvent(a);
  ac->makeAndEvent(c);
  x->makeOrExpression(ac);
  auto* single = new EventSet();
  single->init();
  single->insertPositive(a);
  x->insert(single);
  EXPECT_EQ(shown(x), "(0.5 p(a). AND 0.3 p(c).) OR\n(0.5 p(a).)\n");
}

TEST_F(EventExpressionTest, NegatesByDeMorgan) {
  auto build = [](std::initializer_list<std::initializer_list<BasicEvent*>> positive,
                  std::initializer_list<BasicEvent*> negatedInFirst = {}) {
    EventExpression* x = expression();
    bool first = true;
    for (auto conjunction : positive) {
      EventExpression* k = expression();
      for (BasicEvent* event : conjunction) k->makeAndEvent(event);
      if (first) {
        for (BasicEvent* n : negatedInFirst) {
          EventExpression* notN = expression();
          notN->makeAndEvent(n);
          notN->makeNot();
          k->makeAndExpression(notN);
        }
      }
      first = false;
      x->makeOrExpression(k);
    }
    return x;
  };
  struct Case {
    EventExpression* x;
    const char* text;
  };
  const Case cases[] = {
      {build({{a}}), "(!0.5 p(a).)\n"},
      {build({{a, b}}), "(!0.5 p(a).) OR\n(!0.4 p(b).)\n"},
      {build({{a}, {b}}), "(!0.5 p(a). AND !0.4 p(b).)\n"},
      {build({{a}, {e}}, {b}), "(!0.5 p(a). AND !0.2 p(e).) OR\n(0.4 p(b). AND !0.2 p(e).)\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    k.x->makeNot();
    EXPECT_EQ(shown(k.x), k.text);
  }
  // A negated literal turns back into the positive one.
  EventExpression* back = build({{a}});
  back->makeNot();
  back->makeNot();
  EXPECT_EQ(shown(back), "(0.5 p(a).)\n");
}

TEST_F(EventExpressionTest, KeysMakeConjunctionsImpossible) {
  EventAttributes* w = relation("w", {1});
  BasicEvent* a2 = fact(w, {"k", "2"}, 0.4);
  BasicEvent* a1 = fact(w, {"k", "1"}, 0.3);
  EventExpression* x = expression();
  x->makeAndEvent(a2);
  x->makeOrEvent(a1);
  x->makeNot();
  EXPECT_EQ(shown(x), "(!0.4 w(k, 2). AND !0.3 w(k, 1).)\n");
  EXPECT_DOUBLE_EQ(x->evaluate(), 1.0 - (0.4 + 0.3));

  // (a1) AND a2 is impossible: the result is the impossible expression, not the empty one,
  // so that a later AND cannot mistake it for the neutral start.
  EventExpression* y = expression();
  y->makeAndEvent(a1);
  y->makeAndEvent(a2);
  EXPECT_TRUE(y->isImpossible());
  EXPECT_EQ(y->evaluate(), 0.0);
  y->makeAndEvent(c);
  EXPECT_TRUE(y->isImpossible());
  EventExpression* z = expression();
  z->makeAndEvent(c);
  z->makeAndExpression(y);
  EXPECT_TRUE(z->isImpossible());
  EXPECT_EQ(z->evaluate(), 0.0);
  // NOT of the impossible expression is sure.
  z->makeNot();
  EXPECT_TRUE(z->isSure());
  EXPECT_EQ(z->evaluate(), 1.0);
}

TEST_F(EventExpressionTest, NegationOfACertainEventIsImpossibleInsideAnAnd) {
  // A difference whose right tuple is certain: left AND NOT right has no world.
  auto* right = new BasicEvent();
  right->insert("a");
  right->makeAnd(s);  // a derived tuple whose derivation is sure
  BasicEvent* negation = right->clone();
  negation->makeNot();
  EXPECT_TRUE(negation->expression->isImpossible());
  BasicEvent* kept = a->clone();
  kept->makeAnd(negation);
  EXPECT_TRUE(kept->expression->isImpossible());
  EXPECT_EQ(kept->evaluate(), 0.0);

  // OR with a certain expression: NOT (a OR NOT a) is impossible.
  BasicEvent* notA = a->clone();
  notA->makeNot();
  BasicEvent* either = a->clone();
  either->makeOr(notA);
  BasicEvent* neither = either->clone();
  neither->makeNot();
  BasicEvent* both = b->clone();
  both->makeAnd(neither);
  EXPECT_EQ(both->evaluate(), 0.0);
}

TEST_F(EventExpressionTest, NeverChangesASharedConjunction) {
  // A derived tuple joined with two partners: each result gets its own conjunction.
  BasicEvent* derived = a->clone();
  derived->makeAnd(b);
  const std::string before = shown(static_cast<EventSetList*>(derived->expression));
  BasicEvent* x = fact(relation("q"), {"x"}, 0.3);
  BasicEvent* y = fact(relation("r"), {"y"}, 0.2);
  auto* positions = new ARITY_LIST_CLASS();
  positions->insert_integer(1);
  auto* r1 = static_cast<BasicEvent*>(derived->concat_by_number(x, positions));
  auto* r2 = static_cast<BasicEvent*>(derived->concat_by_number(y, positions));
  EXPECT_EQ(shown(static_cast<EventSetList*>(derived->expression)), before);
  EXPECT_EQ(shown(static_cast<EventSetList*>(r1->expression)),
            "(0.5 p(a). AND 0.4 p(b). AND 0.3 q(x).)\n");
  EXPECT_EQ(shown(static_cast<EventSetList*>(r2->expression)),
            "(0.5 p(a). AND 0.4 p(b). AND 0.2 r(y).)\n");
  EXPECT_DOUBLE_EQ(r1->evaluate(), 0.5 * 0.4 * 0.3);
  EXPECT_DOUBLE_EQ(derived->evaluate(), 0.5 * 0.4);

  // concat_by_number2 of two derived tuples: the result is this AND other.
  auto* otherPositions = new ARITY_LIST_CLASS();
  otherPositions->insert_integer(1);
  auto* both = new ARITY_LIST_CLASS();
  both->insert_integer(2);
  both->insert_integer(3);
  auto* r3 = static_cast<BasicEvent*>(r1->concat_by_number2(r2, otherPositions, both));
  EXPECT_EQ(shown(static_cast<EventSetList*>(r3->expression)),
            "(0.5 p(a). AND 0.4 p(b). AND 0.3 q(x). AND 0.2 r(y).)\n");
  EXPECT_EQ(shown(static_cast<EventSetList*>(r1->expression)),
            "(0.5 p(a). AND 0.4 p(b). AND 0.3 q(x).)\n");
  std::string values;
  r3->Tuple::displayTo(values);
  EXPECT_EQ(values, "(x, a).");

  // An expression clone shares the conjunctions; changing the clone leaves the source.
  auto* source = static_cast<EventExpression*>(r2->expression);
  auto* cloned = static_cast<EventExpression*>(source->clone());
  cloned->makeAndEvent(c);
  EXPECT_EQ(shown(source), "(0.5 p(a). AND 0.4 p(b). AND 0.2 r(y).)\n");
  EXPECT_EQ(shown(cloned), "(0.5 p(a). AND 0.4 p(b). AND 0.3 p(c). AND 0.2 r(y).)\n");
}

TEST_F(EventExpressionTest, PairsWithASureTupleShareOneConjunction) {
  auto pair = [](BasicEvent* left, BasicEvent* right) {
    auto* result = new BasicEvent();
    result->makeAndPair(left, right);
    return result;
  };
  auto first = [](BasicEvent* x) {
    return static_cast<EventSetList*>(x->expression)->conjunctions->first();
  };
  // A stored tuple with a sure partner on either side derives from the tuple alone, through
  // one conjunction for all such pairs.
  BasicEvent* r1 = pair(a, s);
  BasicEvent* r2 = pair(s, a);
  EXPECT_EQ(shown(static_cast<EventSetList*>(r1->expression)), "(0.5 p(a).)\n");
  EXPECT_EQ(first(r1), first(r2));
  // The shared conjunction counts once in an OR, and a change copies it first.
  r1->makeOr(r2);
  EXPECT_EQ(r1->expression->size(), 1);
  r2->makeAnd(b);
  EXPECT_EQ(shown(static_cast<EventSetList*>(r2->expression)), "(0.5 p(a). AND 0.4 p(b).)\n");
  EXPECT_EQ(shown(static_cast<EventSetList*>(r1->expression)), "(0.5 p(a).)\n");
  // Two uncertain tuples, and any pair while the events are traced, take the steps of AND.
  EXPECT_EQ(shown(static_cast<EventSetList*>(pair(a, b)->expression)),
            "(0.5 p(a). AND 0.4 p(b).)\n");
  BasicEvent* traced = nullptr;
  {
    EventLevels on({7});
    ScreenCapture capture;
    traced = pair(a, s);
    EXPECT_NE(capture.take().find("and (simple)"), std::string::npos);
  }
  EXPECT_NE(first(traced), first(r1));
  EXPECT_EQ(shown(static_cast<EventSetList*>(traced->expression)), "(0.5 p(a).)\n");
}

TEST_F(EventExpressionTest, CutsCyclesByDroppingTheConjunction) {
  // d = (e AND d): the only derivation of d goes through d itself.
  auto* d = new BasicEvent();
  d->insert("d");
  d->attributes = relation("reach");
  d->makeAnd(e);
  d->makeAnd(d);
  d->expression->makeAndEvent(d);
  ScreenCapture capture;
  {
    EventLevels levels{14};
    auto* visited = new AtomicEventSet();
    EventExpression* expanded = static_cast<EventExpression*>(d->expression)->expand(visited);
    EXPECT_EQ(expanded->size(), 0);
    EXPECT_EQ(visited->count(), 0);
    EXPECT_EQ(capture.take(),
              "Not expanding EDB fact 0.2 p(e).\n"
              "Expanding IDB fact -1.0 reach(d).\n"
              "  Not expanding EDB fact 0.2 p(e).\n"
              "  Leaving cycle: IDB fact -1.0 reach(d).\n");
  }
  EXPECT_EQ(d->evaluate(), 0.0);
  // With a second, acyclic derivation only that one counts.
  d->makeOr(c);
  EXPECT_DOUBLE_EQ(d->evaluate(), 0.3);
  EXPECT_FALSE(d->onExpansionPath);
}

TEST_F(EventExpressionTest, ExpandsADerivationChainOfAnyDepth) {
  EventAttributes* step = relation("step");
  BasicEvent* previous = a;
  constexpr int chainLength = 100000;
  for (int i = 0; i < chainLength; ++i) {
    auto* next = new BasicEvent();
    next->insert("n");
    next->makeAnd(previous);
    next->attributes = step;
    previous = next;
  }
  EXPECT_DOUBLE_EQ(previous->evaluate(), 0.5);
  // The same chain closed into a cycle at its start derives nothing.
  a->makeAnd(previous);
  EXPECT_DOUBLE_EQ(previous->evaluate(), 0.0);
}

// Answers the probability of `e`'s expansion along its paths, the expansion as defined.
double probabilityOfExpansion(BasicEvent* e) {
  auto* x = static_cast<EventExpression*>(e->expression);
  return exactProbability(x->expand(new AtomicEventSet()));
}

TEST_F(EventExpressionTest, TheFixedPointHoldsWhenTheExpansionDoes) {
  // Random derivation graphs in two strata: derived events of stratum 0 derive from facts and
  // from each other (cycles included); those of stratum 1 also from each other, and negate
  // events of stratum 0. Facts: a keyed relation (two key groups), a plain one, a sure one.
  Draw uniform;
  EventAttributes* keyed = relation("k", {1});
  EventAttributes* sureRelation = relation("*s");
  EventAttributes* reach = relation("reach");
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<BasicEvent*> facts;
    for (int i = 0; i < 6; ++i) {
      const std::string v = "v" + std::to_string(i);
      const int kind = uniform(6);
      if (kind < 2) {
        facts.push_back(fact(keyed, {"g" + std::to_string(kind), v}, 0.1 + 0.1 * uniform(4)));
      } else if (kind < 5) {
        facts.push_back(fact(p, {v}, 0.1 + 0.8 * (uniform(100) / 100.0)));
      } else {
        facts.push_back(fact(sureRelation, {v}, 1.0));
      }
    }
    std::vector<BasicEvent*> strata[2];
    for (auto& stratum : strata) {
      for (int i = 0; i < 4; ++i) {
        auto* d = new BasicEvent();
        d->insert("d" + std::to_string(i));
        d->attributes = reach;
        stratum.push_back(d);
      }
    }
    for (int s = 0; s < 2; ++s) {
      for (BasicEvent* d : strata[s]) {
        auto* x = new EventExpression();
        x->init();
        const int conjunctions = uniform(4);
        for (int k = 0; k < conjunctions; ++k) {
          auto* c = new EventSet();
          c->init();
          c->owner = x;
          const int length = 1 + uniform(3);
          for (int l = 0; l < length; ++l) {
            const int kind = uniform(6);
            if (kind < 3) {
              c->insertPositive(facts[static_cast<std::size_t>(uniform(6))]);
            } else if (kind < 5) {
              c->insertPositive(strata[s][static_cast<std::size_t>(uniform(4))]);
            } else if (s == 1) {
              c->insertNegative(strata[0][static_cast<std::size_t>(uniform(4))]);
            } else {
              c->insertNegative(facts[static_cast<std::size_t>(uniform(6))]);
            }
          }
          x->insert(c);
        }
        d->expression = x;
      }
    }
    BasicEvent::noteChange();
    for (const auto& stratum : strata) {
      for (BasicEvent* d : stratum) {
        auto* x = static_cast<EventExpression*>(d->expression);
        if (x->size() == 0) continue;
        EventExpression* least = EventExpression::expandLeast(x);
        ASSERT_NE(least, nullptr);
        const double expected = probabilityOfExpansion(d);
        EXPECT_NEAR(exactProbability(least), expected, 1e-12);
        EXPECT_NEAR(d->evaluate(), expected, 1e-12);
      }
    }
  }
}

TEST_F(EventExpressionTest, TheFixedPointFollowsChangesAndRefusesNegatedCycles) {
  auto* d = reachFrom("d", a);
  auto* top = new BasicEvent();
  top->insert("t");
  top->makeAnd(d);
  EXPECT_DOUBLE_EQ(top->evaluate(), 0.5);
  // A changed derivation below is seen by the next evaluation.
  d->makeOr(b);
  EXPECT_DOUBLE_EQ(top->evaluate(), 0.7);
  // d = a OR b OR (c AND NOT d): the negated literal lies on a cycle, so the expansion runs
  // along its paths, which cuts the cycle.
  auto* notD = d->clone();
  notD->makeNot();
  auto* third = c->clone();
  third->makeAnd(notD);
  d->makeOr(third);
  auto* x = static_cast<EventExpression*>(top->expression);
  EXPECT_EQ(EventExpression::expandLeast(x), nullptr);
  EXPECT_NEAR(top->evaluate(), probabilityOfExpansion(top), 1e-15);
}

TEST_F(EventExpressionTest, ExpansionsKeptAlongPathsFollowChanges) {
  // The sieve expands along paths and keeps the expansion of each derived event for reuse:
  // within one expansion (d is met twice below `both`) and across expansions until some
  // event changes.
  program().sieveDepth = 10;
  auto* d = reachFrom("d", a);
  auto* top = new BasicEvent();
  top->insert("t");
  top->makeAnd(d);
  auto* withC = d->clone();
  withC->makeAnd(c);
  auto* withE = d->clone();
  withE->makeAnd(e);
  auto* both = withC->clone();
  both->makeOr(withE);
  EXPECT_DOUBLE_EQ(top->evaluate(), 0.5);
  EXPECT_DOUBLE_EQ(both->evaluate(), 0.5 * (1.0 - 0.7 * 0.8));
  EXPECT_DOUBLE_EQ(top->evaluate(), 0.5);
  // A changed derivation below is seen by the next evaluation of every event above it.
  d->makeOr(b);
  EXPECT_DOUBLE_EQ(both->evaluate(), 0.7 * (1.0 - 0.7 * 0.8));
  EXPECT_DOUBLE_EQ(top->evaluate(), 0.7);
}

TEST_F(EventExpressionTest, TwentyAlternativeDerivationsAreFast) {
  EventAttributes* f = relation("f");
  EventAttributes* g = relation("g");
  auto* derived = new BasicEvent();
  derived->insert("t");
  double none = 1.0;
  for (int i = 0; i < 20; ++i) {
    std::string v = std::to_string(i);
    BasicEvent* fi = fact(f, {v.c_str()}, 0.5);
    BasicEvent* gi = fact(g, {v.c_str()}, 0.6);
    BasicEvent* both = fi->clone();
    both->makeAnd(gi);
    derived->makeOr(both);
    none *= 1.0 - 0.3;
  }
  ASSERT_EQ(derived->expression->size(), 20);
  const auto start = std::chrono::steady_clock::now();
  const double p = derived->evaluate();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_NEAR(p, 1.0 - none, 1e-9);
  // About two million ANDs take well under a second in an optimised build; the limit only
  // catches a blow-up (one intersection list built in memory per order, or a slow AND), and
  // leaves room for sanitizer builds and a loaded machine.
  EXPECT_LT(std::chrono::duration<double>(elapsed).count(), 20.0);
}

TEST_F(EventExpressionTest, TracesTheDerivationWithoutNames) {
  // Level 18 shows every expanded event by relation name and values; an intermediate tuple
  // has no relation name.
  auto* inner = new BasicEvent();
  inner->insert("i");
  inner->makeAnd(a);
  auto* outer = new BasicEvent();
  outer->insert("o");
  outer->makeAnd(inner);
  outer->expression->makeAndEvent(inner);
  ScreenCapture capture;
  {
    EventLevels levels{18};
    auto* visited = new AtomicEventSet();
    static_cast<EventExpression*>(outer->expression)->expand(visited);
  }
  EXPECT_EQ(capture.take(), "  -1.0(i). =\n  p(a)\np(a) AND (i)\n");
}

TEST_F(EventExpressionTest, ShowsTheExpandedExpression) {
  BasicEvent* derived = a->clone();
  derived->makeOr(b);
  program().showEventsFlag = true;
  ScreenCapture capture;
  EXPECT_DOUBLE_EQ(derived->evaluate(), 0.7);
  EXPECT_EQ(capture.take(), "expanded event expression:\n  (0.5 p(a).) OR\n  (0.4 p(b).)\n");
}

}  // namespace
