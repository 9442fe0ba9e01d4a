#ifndef TARVOLEN_TESTS_UNIT_EVENTS_DERIVATIONS_H
#define TARVOLEN_TESTS_UNIT_EVENTS_DERIVATIONS_H

#include <initializer_list>
#include <string_view>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"

// Answers a stored fact of `relation` with the one value `value` and probability `p`.
inline BasicEvent* storedFact(std::string_view value, double p, EventAttributes* relation) {
  auto* e = new BasicEvent();
  e->insert(value);
  e->probability = p;
  e->attributes = relation;
  return e;
}

// Gives `e` the derivation: the OR of `terms`, each the AND of its positive literals and of
// the negations of `negated` (for the first term only).
inline void derive(BasicEvent* e, std::initializer_list<std::initializer_list<BasicEvent*>> terms,
                   std::initializer_list<BasicEvent*> negated = {}) {
  auto* x = new EventExpression();
  x->init();
  bool first = true;
  for (const auto& t : terms) {
    auto* c = new EventSet();
    c->init();
    for (BasicEvent* l : t) c->insertPositive(l);
    if (first) {
      for (BasicEvent* l : negated) c->insertNegative(l);
    }
    first = false;
    c->owner = x;
    x->insert(c);
  }
  e->expression = x;
}

#endif  // TARVOLEN_TESTS_UNIT_EVENTS_DERIVATIONS_H
