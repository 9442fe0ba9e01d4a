#pragma once

#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventSetDEF.h"
#include "foundation/globals.h"

// Builders of events shared by the tests of the event model.

// Answers the attributes of a stored relation, with a disjointness key on the positions
// `key` when given (or an empty key when `keyed`).
inline EventAttributes* relation(std::string_view name, std::initializer_list<int32_t> key = {},
                                 bool keyed = false) {
  auto* attributes = new EventAttributes(name);
  if (keyed || key.size() > 0) {
    attributes->keyPositions = new ListOfInteger();
    for (int32_t p : key) attributes->keyPositions->append(p);
  }
  return attributes;
}

// Answers a stored fact of `rel` with the given values and probability `p`.
inline BasicEvent* fact(EventAttributes* rel, std::initializer_list<std::string> values,
                        double p) {
  auto* e = new BasicEvent();
  for (const std::string& v : values) e->insert(v);
  e->probability = p;
  e->attributes = rel;
  return e;
}

// A literal of a conjunction: the event, negated or not.
struct Literal {
  BasicEvent* event;
  bool negated;
};

// Answers the conjunction of `term`, or null when it refuses one (two events of one key
// group, a literal and its negation).
inline EventSet* conjunctionOf(const std::vector<Literal>& term) {
  auto* c = new EventSet();
  c->init();
  for (const Literal& l : term) {
    if (!(l.negated ? c->insertNegative(l.event) : c->insertPositive(l.event))) return nullptr;
  }
  return c;
}

// The reproducible random numbers of the randomised tests.
class Draw {
 public:
  // Answers a number from 0 to n - 1.
  int operator()(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

 private:
  std::mt19937 random{20261216};
};

// A test that runs with the full sieve and leaves it so.
class FullSieveTest : public ::testing::Test {
 protected:
  void SetUp() override { program().sieveDepth = 0; }
  void TearDown() override { program().sieveDepth = 0; }
};
