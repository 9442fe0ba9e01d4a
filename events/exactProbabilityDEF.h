#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"

// The key groups of the stored facts met by one probability computation: events that
// exclude each other under their relation's disjointness key share one group number. A group
// is one multi-valued choice: at most one of its events is true.
class KeyGroups {
 public:
  // Answers the group of `event`, numbered from 0 in order of first request; -1 for an event
  // that excludes nothing (no key, a derived, sure or independent event, a key position
  // without value).
  int32_t groupOf(BasicEvent* event);

  // Answers the number of groups handed out.
  int32_t count() const { return static_cast<int32_t>(numbers.size()); }

 private:
  struct KeyHash {
    std::size_t operator()(const std::vector<const void*>& key) const;
  };
  // The relation name and the key values of each group.
  std::unordered_map<std::vector<const void*>, int32_t, KeyHash> numbers;
  std::vector<const void*> scratch;
};

// Answers the probability that none of `count` events of a key group happens whose
// probabilities add up to `sum`: 1 - sum, except that a group that fills the whole
// probability up to the rounding of the sum (or beyond it, within the tolerance with which
// its facts were accepted) leaves 0, so that the branch in which none of them happens adds no
// residue of rounding to an answer (0.59 + 0.41 may leave 1.1e-16).
inline double noneOfGroup(double sum, uint32_t count) {
  const double rest = 1.0 - sum;
  return rest < static_cast<double>(count - 1) * std::numeric_limits<double>::epsilon() ? 0.0 : rest;
}

// The possible conjunctions of an expression expanded down to stored facts, in order, and the
// events they hold, numbered from 0 in ascending event-number order; the probability
// computations work on these local numbers.
struct TermEvents {
  std::vector<EventSet*> possible;
  std::vector<BasicEvent*> events;
  // The local number of every event of `events`.
  std::unordered_map<BasicEvent*, uint32_t> index;

  explicit TermEvents(EventSetList* terms);
};

// Answers the probability of the OR of `terms`' possible conjunctions, an expression already
// expanded down to stored facts, computed exactly: Shannon decomposition on the most frequent
// event of the shortest terms (a key group counting as one choice among its events and
// none), with the sub-expressions met again answered from memory and sub-expressions that
// share no event multiplied as independent parts. Agrees with the full sieve formula
// (sieveProbability with depth 0) up to rounding, at a cost that follows the structure of the
// terms instead of 2^n. Runs the sieve calculation timer; prints nothing.
double exactProbability(EventSetList* terms);
