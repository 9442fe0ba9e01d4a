#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "foundation/slListDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"

// A conjunction with its probability: the product of its positive events' probabilities
// and, for every key group of its negated events, of one minus the sum of their
// probabilities (negated events of one group exclude each other, so a single negated event
// gives the usual factor one minus its probability).
class Conjunction : public EventSet {
 public:
  // The probability of the literals.
  double probability = 1.0;

  TV_OBJECT_NEW(Conjunction)

  // Answers the probability of `set`'s literals computed afresh: positive events in order,
  // then one factor per key group of negated events, in order of first appearance.
  static double probabilityOf(EventSet* set);

  // Sets `probability` from this conjunction's own literals (see probabilityOf).
  void computeProbability() { probability = probabilityOf(this); }

 protected:
  void initPart() override { probability = 1.0; }
  void copyPart(EventSet* fresh) override;
  // Updates `probability` for the literals the AND adds: implied negations are divided out,
  // every new positive event multiplies it by its probability, every new negated event by
  // one minus its probability; when negated events of one key group meet, the probability is
  // computed afresh instead.
  void unionPart(EventSet* added, AtomicEventSet* impliedNegations) override;
};

// The intersections of one order of the sieve formula; an entry may be nullptr, the
// placeholder of an impossible intersection.
class SetOfConjunctions : public SlList<Conjunction> {
 public:
  TV_OBJECT_NEW(SetOfConjunctions)

  // For every entry, " OR" and a line end before all but the first, `indentation` blanks,
  // the probability (%1.6f) of a conjunction, "(", its literals, ")"; a line end at the end.
  void display(std::ostream& out = screen(), int indentation = 0) override;
};

// Answers the probability of `expression`'s terms, the possible conjunctions of an
// expression already expanded down to stored facts, by the sieve formula: the sum over the
// orders k from 1 of (-1)^(k+1) times the probabilities of all ANDs of k terms, summed in
// lexicographic order of term positions, cut after `depth` orders when `depth` is positive.
// Traces the orders at levels 5, 12 and 13 of "event"; runs the sieve timers.
double sieveProbability(EventSetList* terms, int32_t depth);

// Formats `value` as printf's "%1.6f" does.
std::string fixedSix(double value);
