#pragma once

#include <cstddef>
#include <cstdint>

#include "events/eventExpressionDEF.h"

// The bounds within which the probability of an expression is computed on its shared
// derivations (see sharedDerivationProbability).
struct DiagramLimits {
  // Declined when the expression expands to at most this many conjunctions, every
  // derivation counted once (a cyclic derivation counts as more): the expansion is cheap then.
  uint64_t fewestDerivations = 32;
  // Declined when the walk over the derived events below the expression takes more steps
  // (an event, a conjunction or a literal each count one).
  std::size_t walkBudget = std::size_t{1} << 20;
  // Given up when the diagram grows past this many nodes.
  std::size_t nodeBudget = std::size_t{1} << 21;
};

// Answers true and sets `probability` to the probability of `expression`, computed on the
// graph of its derivations as they are shared: every derived event is the OR of its
// conjunctions, each the AND of its literals, down to stored facts.
// The graph is compiled bottom up into a decision diagram over the stored facts whose levels
// are the facts that exclude nothing and the key groups (one level holds a whole group and
// branches on its events and on none of them), in the order the walk from `expression`
// meets them; a derived event is compiled once, however many derivations share it.
//
// Agrees with the exact computation on the expansion (exactProbability of the expansion,
// see EventExpression::expandLeast) up to rounding. Answers false, setting nothing, where
// that computation should run instead: the expression is sure or empty, it expands to few
// conjunctions or its derivations branch little, they have a cycle (where the expansion
// computes the least fixed point), or `limits` are passed.
// Prints nothing; runs the sieve calculation timer while it compiles, and stops the expansion
// timer meanwhile when it runs.
bool sharedDerivationProbability(EventExpression* expression, double& probability,
                                 const DiagramLimits& limits = DiagramLimits());
