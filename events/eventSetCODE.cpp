/*
 * Implements event sets sorted by ascending event number and, on top of them, conjunctions made of
 * one set of positive and one of negated literals. The number order is the shared invariant:
 * binary search, merging and the contradiction scan all depend on it, so code that appends
 * directly must supply ascending numbers. Inserting a literal or uniting two conjunctions first
 * looks for contradictions, then leaves out negations that a positive literal already implies
 * through exclusion. A conjunction without negations points to one shared empty set, which must be
 * replaced through `ownNegative` before anything is added.
 */
#include "events/eventSetDEF.h"

#include <algorithm>

#include "events/eventExpressionDEF.h"
#include "foundation/arena.h"

// Answers whether both events can never hold together. Sure events and events without attributes
// exclude nothing; for the remaining stored facts the attributes of `a` decide.
bool eventsExclude(const BasicEvent* a, const BasicEvent* b) {
  if (a == b || a->number == b->number) return false;
  if (a->attributes == nullptr || b->attributes == nullptr) return false;
  // Only stored facts exclude each other: a derived tuple's event is what its derivation
  // says, whatever key its relation has.
  if (a->expression != nullptr || b->expression != nullptr) return false;
  if (a->isSure() || b->isSure()) return false;
  return a->attributes->areDisjoint(a, b);
}

// ---------------------------------------------------------------------------------------------
// AtomicEventSet

void AtomicEventSet::display(std::ostream& out, int /*indentation*/) {
  for (BasicEvent* e : *this) e->display(out);
}

// Answers the position of the first event whose number is not below `number`, from 0 to `count_`.
// The result `count_` means that every number is smaller, so callers must rule that out before
// they read the element.
int32_t AtomicEventSet::lowerBound(int64_t number) const {
  BasicEvent* const* place = std::lower_bound(
      begin(), end(), number, [](const BasicEvent* e, int64_t k) { return e->number < k; });
  return static_cast<int32_t>(place - begin());
}

// Answers false when an event of the same number is already present. The shared empty set must not
// come here, since every conjunction that points to it would gain the event.
bool AtomicEventSet::insertEvent(BasicEvent* event) {
  assert(this != sharedEmpty);
  noteMember(event);
  const int64_t key = event->number;
  // Appending in ascending order skips the search. Past this test some number is at least `key`,
  // so the position found below is a valid element.
  if (count_ == 0 || key > last()->number) {
    append(event);
    return true;
  }
  const int32_t position = lowerBound(key);
  if (elements()[position]->number == key) return false;
  if (count_ == capacity_) grow(count_ + 1);
  BasicEvent** e = elements();
  // Copies from the back because source and target overlap. Inserting 4 into {2, 5, 7} finds
  // position 1, moves 7 and 5 one place up and writes 4 between 2 and 5.
  std::copy_backward(e + position, e + count_, e + count_ + 1);
  e[position] = event;
  ++count_;
  return true;
}

bool AtomicEventSet::has(BasicEvent* event) {
  const int64_t key = event->number;
  // Besides being a shortcut, this keeps `lowerBound` below `count_`, so the next line needs no
  // range check.
  if (count_ == 0 || key > last()->number) return false;
  return elements()[lowerBound(key)]->number == key;
}

// Merges `other` into this set in linear time. The two must have no number in common, as an equal
// number would be stored twice.
void AtomicEventSet::concatDisjoint(AtomicEventSet* other) {
  if (other == nullptr || other->count_ == 0) return;
  assert(this != sharedEmpty && other != this);
  const int32_t total = count_ + other->count_;
  if (total > capacity_) grow(total);
  // Merged from the highest number down, so that no event of this set is overwritten before
  // it is moved.
  BasicEvent** e = elements();
  BasicEvent* const* o = other->begin();
  int32_t a = count_ - 1;
  int32_t b = other->count_ - 1;
  // Ends once `other` is used up, since what remains of this set is already in place. For {2, 5}
  // and {3, 9} it writes 9, 5 and 3 from the top down, and 2 stays where it is.
  for (int32_t to = total - 1; b >= 0; --to) {
    if (a >= 0 && e[a]->number > o[b]->number) {
      e[to] = e[a--];
    } else {
      e[to] = o[b--];
    }
  }
  count_ = total;
}

bool AtomicEventSet::removeEvent(BasicEvent* event) {
  const int64_t key = event->number;
  const int32_t position = lowerBound(key);
  BasicEvent** e = elements();
  if (position == count_ || e[position]->number != key) return false;
  std::copy(e + position + 1, e + count_, e + position);
  --count_;
  return true;
}

void AtomicEventSet::removeFirst() {
  if (count_ == 0) return;
  BasicEvent** e = elements();
  std::copy(e + 1, e + count_, e);
  --count_;
}

// The clone has its own array but refers to the same event objects.
AtomicEventSet* AtomicEventSet::cloneSet() {
  auto* c = new AtomicEventSet();
  // Exactly as large as needed: most clones never grow.
  if (count_ > inlineCapacity) c->moveOutside(count_);
  std::copy(begin(), end(), c->elements());
  c->count_ = count_;
  return c;
}

// ---------------------------------------------------------------------------------------------
// EventSet

void EventSet::init() {
  positive = new AtomicEventSet();
  negative = AtomicEventSet::empty();
  initPart();
}

int32_t EventSet::size() const { return positive->count() + negative->count(); }

EventSet* EventSet::copy() {
  auto* fresh = static_cast<EventSet*>(new_());
  // As `init` does, but with the cloned sets in place of two empty ones that would be
  // dropped at once.
  fresh->positive = positive->cloneSet();
  // An empty negative side goes back to the shared set, so copying a purely positive conjunction
  // allocates no second set.
  fresh->negative = negative->count() == 0 ? AtomicEventSet::empty() : negative->cloneSet();
  fresh->initPart();
  copyPart(fresh);
  return fresh;
}

// Answers the conjunction {event}, reusing the one in the table where possible. Later calls may
// hand out the same object, so a caller must copy it before changing it.
EventSet* EventSet::sharedLiteral(BasicEvent* event) {
  // The static table keeps the conjunction after this call, so it must not be built in scratch
  // memory.
  assert(!arena::inScratch());
  struct Entry {
    const BasicEvent* event = nullptr;
    EventSet* conjunction = nullptr;
    // The conjunction may lie in a region, dropped once `arena::regionsDropped` moved on.
    uint64_t drops = 0;
  };
  // Direct-mapped on the event number: the pairs of one tuple come one after the other in a
  // join, and a table of this size also keeps the tuples of one bucket of a hashed operand.
  static constexpr std::size_t size = 1024;
  static Entry table[size];
  // The mask works as a remainder because `size` is a power of two. Events 5 and 1029 both fall on
  // slot 5 and displace each other.
  Entry& entry = table[static_cast<std::size_t>(event->number) & (size - 1)];
  if (entry.event != event || entry.drops != arena::regionsDropped) {
    auto* c = new EventSet();
    c->init();
    c->positive->append(event);
    entry = Entry{event, c, arena::regionsDropped};
  }
  return entry.conjunction;
}

bool EventSet::isSure() {
  return positive->count() == 1 && negative->count() == 0 && positive->first()->isSure();
}

bool EventSet::isImpossible() {
  return negative->count() == 1 && positive->count() == 0 && negative->first()->isSure();
}

bool EventSet::isNegated(BasicEvent* event, AtomicEventSet* set) { return set->has(event); }

// Walks both sorted sets side by side and answers false at the first number found in both.
// Exclusion between different events is not tested here.
bool EventSet::isPossible() {
  BasicEvent* const* a = positive->begin();
  BasicEvent* const* aEnd = positive->end();
  BasicEvent* const* b = negative->begin();
  BasicEvent* const* bEnd = negative->end();
  while (a != aEnd && b != bEnd) {
    if ((*a)->number == (*b)->number) return false;
    if ((*a)->number < (*b)->number) {
      ++a;
    } else {
      ++b;
    }
  }
  return true;
}

// Answers whether some event of `set` excludes `event`. For a negated literal this means it is
// already implied; for a new positive one it means a contradiction.
bool EventSet::disjointNegation(BasicEvent* event, AtomicEventSet* set) {
  if (event->isSure()) return false;
  for (BasicEvent* p : *set) {
    if (!p->isSure() && eventsExclude(p, event)) return true;
  }
  return false;
}

bool EventSet::disjointConjunction(BasicEvent* event) { return disjointNegation(event, positive); }

// Answers false when the literal contradicts the conjunction, which then stays unchanged. True
// also covers a literal that adds nothing.
bool EventSet::insertPositive(BasicEvent* event) {
  if (positive->count() == 0 && negative->count() == 0) {
    positive->insertEvent(event);
    return true;
  }
  if (isImpossible()) return false;
  if (isSure()) {
    // A sure event is only a placeholder for "true", so the first real literal takes its place.
    positive->replaceAt(0, event);
    return true;
  }
  // A sure event adds nothing to a conjunction that holds other literals.
  if (event->isSure()) return true;
  if (positive->has(event)) return true;
  if (negative->has(event)) return false;
  if (disjointConjunction(event)) return false;
  if (negative->count() > 0) {
    // If `event` holds, an event it excludes cannot, so the negation of that event has become
    // redundant.
    negative->removeIf([&](BasicEvent* n) { return !n->isSure() && eventsExclude(event, n); });
  }
  positive->insertEvent(event);
  return true;
}

// Counterpart of `insertPositive`. Negating the sure event is accepted only by an empty
// conjunction, which thereby becomes impossible; elsewhere it answers false.
bool EventSet::insertNegative(BasicEvent* event) {
  if (positive->count() == 0 && negative->count() == 0) {
    ownNegative()->insertEvent(event);
    return true;
  }
  if (isImpossible()) return false;
  if (event->isSure() || positive->has(event)) return false;
  if (disjointNegation(event, positive)) return true;
  // Drops the placeholder, so {s} with !e added becomes {!e}.
  if (isSure()) positive->removeFirst();
  ownNegative()->insertEvent(event);
  return true;
}

void EventSet::delNegDisjointness() {
  if (positive->count() == 0 || negative->count() == 0) return;
  negative->removeIf([&](BasicEvent* n) { return disjointNegation(n, positive); });
}

// Answers 0 for the same literals, -1 when `other` has a proper subset of the literals here, 1 for
// the reverse and 2 otherwise. With {a, b} here and {a} in `other` the answer is -1. When one side
// has more positive and the other more negated literals, the counts alone give 2.
int32_t EventSet::compare(EventSet* other) {
  EventSet* a = this;
  EventSet* b = other;
  const int32_t ap = a->positive->count(), an = a->negative->count();
  const int32_t bp = b->positive->count(), bn = b->negative->count();
  if (bp <= ap && bn <= an) {
    int32_t answer = (b->size() == a->size()) ? 0 : -1;
    if (!b->positive->subsetOf(a->positive) || !b->negative->subsetOf(a->negative)) answer = 2;
    return answer;
  }
  if (bp >= ap && bn >= an) {
    if (!a->positive->subsetOf(b->positive) || !a->negative->subsetOf(b->negative)) return 2;
    return 1;
  }
  return 2;
}

// Turns this conjunction into its AND with `other` and answers a conjunction of the literals that
// were added, or nullptr on a contradiction. After nullptr this conjunction may already be partly
// changed, so it must not be used as if untouched.
EventSet* EventSet::union_(EventSet* other) {
  if (isImpossible()) return nullptr;
  auto* added = static_cast<EventSet*>(new_());
  added->init();
  // The negations taken out; the shared empty set while there are none.
  AtomicEventSet* implied = AtomicEventSet::empty();
  bool mergePositive = false;
  bool mergeNegative = false;

  // Positive literals.
  if (other->positive->count() > 0 && !other->isSure()) {
    if (positive->count() == 0 || isSure()) {
      for (BasicEvent* p : *other->positive) {
        if (negative->has(p)) return nullptr;
      }
      positive = other->positive->cloneSet();
      // Both conjunctions now refer to the same set, so `mergePositive` stays false; merging would
      // enter each event twice.
      added->positive = positive;
    } else {
      for (BasicEvent* p : *other->positive) {
        if (p->isSure() || positive->has(p)) continue;
        if (negative->has(p) || disjointConjunction(p)) return nullptr;
        // Appending keeps the order because `other` is walked in ascending numbers.
        added->positive->append(p);
      }
      mergePositive = added->positive->count() > 0;
    }
    // Negations that a new positive literal implies are taken out.
    if (negative->count() > 0 && added->positive->count() > 0) {
      // With {1, !4} here, {3} in `other` and 3 excluding 4, !4 moves to `implied` and the result
      // is {1, 3}. The removed events are collected because `unionPart` receives them.
      for (BasicEvent* n : *negative) {
        if (!disjointNegation(n, added->positive)) continue;
        if (implied == AtomicEventSet::empty()) implied = new AtomicEventSet();
        implied->append(n);
      }
      if (implied->count() > 0) negative->removeIf([&](BasicEvent* n) { return implied->has(n); });
    }
  }

  // Negated literals.
  if (other->negative->count() > 0) {
    if (other->isImpossible()) {
      positive = new AtomicEventSet();
      negative = AtomicEventSet::empty();
      return nullptr;
    }
    for (BasicEvent* e : *other->negative) {
      // New positive literals may not be merged yet, so both sets have to be asked.
      if (positive->has(e) || added->positive->has(e)) return nullptr;
      if (negative->has(e)) continue;
      if (disjointNegation(e, positive) || disjointNegation(e, added->positive)) continue;
      added->ownNegative()->append(e);
    }
    if (added->negative->count() > 0) {
      if (isSure()) positive->removeFirst();
      mergeNegative = true;
    }
  }

  // Merging waits until no contradiction can arise any more. The skipped duplicates above
  // guarantee the disjoint sets that `concatDisjoint` requires.
  if (mergePositive) positive->concatDisjoint(added->positive);
  if (mergeNegative) ownNegative()->concatDisjoint(added->negative);
  unionPart(added, implied);
  return added;
}

EventExpression* EventSet::expand(AtomicEventSet* visited) {
  return EventExpression::expandConjunction(this, visited);
}

// Writes positive literals first, then negated ones with a leading "!", as in "a AND !b". An empty
// conjunction adds no text.
void EventSet::displayTo(std::string& out) const {
  bool firstLiteral = true;
  for (BasicEvent* e : *positive) {
    if (!firstLiteral) out += " AND ";
    firstLiteral = false;
    e->displayTo(out);
  }
  for (BasicEvent* e : *negative) {
    if (!firstLiteral) out += " AND ";
    firstLiteral = false;
    out += '!';
    e->displayTo(out);
  }
}

void EventSet::display(std::ostream& out, int /*indentation*/) {
  std::string text;
  displayTo(text);
  out << text;
}
