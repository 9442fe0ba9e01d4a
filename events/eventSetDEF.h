#pragma once

#include <cassert>
#include <cstdint>
#include <ostream>
#include <string>

#include "foundation/arena.h"
#include "foundation/inlineArray.h"
#include "foundation/outputControlDEF.h"
#include "foundation/tvObjectDEF.h"
#include "events/basicEventDEF.h"

class EventExpression;
class EventExpressionPrototype;

// A set of basic events, kept in strictly ascending order of event number; no number occurs
// twice. The positive or the negative literals of one conjunction, or the events on an
// expansion path. The events are a flat array with two of them inside the set itself (24
// bytes with its header). A plain arena object without virtual operations: every conjunction
// holds one or two of them, and nothing uses a set as a TvObject, so a table pointer would be
// 8 bytes per set for nothing; `cloneSet` copies one.
class AtomicEventSet : public InlineArray<BasicEvent, 2> {
 public:
  // Prints each event's display one after the other, nothing between them.
  void display(std::ostream& out = screen(), int indentation = 0);

  // Inserts `event` at its place; answers false, changing nothing, when an event of the same
  // number is already present.
  bool insertEvent(BasicEvent* event);

  // Adds `event` at the end, without checks: its number must be above every number held.
  void append(BasicEvent* event) {
    assert(this != sharedEmpty);
    assert(count_ == 0 || last()->number < event->number);
    noteMember(event);
    if (count_ == capacity_) grow(count_ + 1);
    elements()[count_++] = event;
  }

  // Answers true when `event` may be held by some set: its number is not above the highest
  // number ever put into one. An event created after the last such insertion is in none.
  static bool mayHold(const BasicEvent* event) { return event->number <= highestMember; }

  // Records that `event` is put into a set; every operation that does so calls it.
  static void noteMember(const BasicEvent* event) {
    if (event->number > highestMember) highestMember = event->number;
  }

  // Answers true when an event with the number of `event` is present.
  bool has(BasicEvent* event);

  // Runs `body(current)` once, at the first event of this set whose number `other` does not
  // hold; does not run it when every event of this set is in `other`.
  template <class Body>
  void findSingle(AtomicEventSet* other, Body&& body) {
    BasicEvent* const* b = other->begin();
    BasicEvent* const* bEnd = other->end();
    for (BasicEvent* a : *this) {
      while (b != bEnd && (*b)->number < a->number) ++b;
      if (b == bEnd || (*b)->number != a->number) {
        body(a);
        return;
      }
    }
  }

  // Answers true when every event of this set is in `other`. Inline: the absorption test
  // runs it on every pair of conjunctions it compares.
  bool subsetOf(const AtomicEventSet* other) const {
    const int32_t n = count_;
    const int32_t m = other->count_;
    if (n == 0) return true;
    if (n > m) return false;
    BasicEvent* const* a = elements();
    BasicEvent* const* b = other->elements();
    int32_t j = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t key = a[i]->number;
      while (j < m && b[j]->number < key) ++j;
      if (j == m || b[j]->number != key) return false;
      ++j;
    }
    return true;
  }

  // Merges the events of `other` into this set in ascending order; the two sets hold no
  // number in common. `other` is not changed.
  void concatDisjoint(AtomicEventSet* other);

  // Removes the event with the number of `event`; answers true when one was removed.
  bool removeEvent(BasicEvent* event);

  // Removes every event for which `drop(event)` answers true, keeping the order of the
  // others; `drop` is asked once per event, in order.
  template <class Drop>
  void removeIf(Drop&& drop) {
    retain([&drop](BasicEvent* e) { return !drop(e); });
  }

  // Removes the first event; nothing on an empty set.
  void removeFirst();

  // Puts `event` in place of the event at 0-based `position`; its number must keep the
  // order.
  void replaceAt(int32_t position, BasicEvent* event) {
    assert(position >= 0 && position < count_);
    noteMember(event);
    elements()[position] = event;
  }

  // Answers a new set holding the same events.
  AtomicEventSet* cloneSet();

  // Answers the one empty set that every conjunction without negated literals shares as its
  // `negative`; nothing may be put into it.
  static AtomicEventSet* empty() {
    if (sharedEmpty == nullptr) sharedEmpty = arena::lasting([] { return new AtomicEventSet(); });
    return sharedEmpty;
  }

 private:
  static inline AtomicEventSet* sharedEmpty = nullptr;

  // The highest event number ever put into a set.
  static inline int64_t highestMember = 0;

  // Answers the 0-based position of the first event whose number is not below `number`
  // (the count when there is none).
  int32_t lowerBound(int64_t number) const;
};

// The count, the capacity and the two events held inside fill 24 bytes on a 64-bit machine.
static_assert(sizeof(void*) != 8 || sizeof(AtomicEventSet) == 24);

// One conjunction of an event expression: the AND of the positive literals and the negated
// literals. It refuses literals that contradict it, drops literals implied under the
// disjointness keys, and answers the subset test on which absorption rests. Conjunctions are
// shared by reference between expressions; only the expression that made one (its `owner`)
// changes it in place, every other copies it first.
class EventSet : public TvObject {
 public:
  // The positive literals.
  AtomicEventSet* positive = nullptr;
  // The negated literals; the shared empty set (AtomicEventSet::empty) while there are
  // none, so change them through `ownNegative`.
  AtomicEventSet* negative = nullptr;
  // The expression allowed to change this conjunction in place; nullptr for none.
  const EventExpressionPrototype* owner = nullptr;

  TV_OBJECT_NEW(EventSet)

  // Prints the positive, then the negated literals joined by " AND ", "!" before each
  // negated one; no brackets, no line end.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Makes `positive` a new empty set and `negative` the shared empty one; then the
  // subclass part.
  virtual void init();

  // Answers `negative`, first made a set of this conjunction's own when it is the shared
  // empty one.
  AtomicEventSet* ownNegative() {
    if (negative == AtomicEventSet::empty()) negative = new AtomicEventSet();
    return negative;
  }

  // Answers a new, initialised conjunction of the receiver's class with new sets holding the
  // same events; then the subclass part.
  virtual EventSet* copy();
  // Answers a conjunction {event} without owner, which nothing changes in place: the one
  // made last for `event` while a small table still holds it, else a new one. Derivations
  // that consist of one stored tuple alone share it: a join that pairs one tuple with many
  // sure ones makes one conjunction instead of one per pair. Never call it inside the
  // arena's scratch region: the table outlives the region's objects.
  static EventSet* sharedLiteral(BasicEvent* event);

  // This conjunction := this AND `other`, in place. Answers nullptr when the result is
  // impossible (this conjunction may then be half changed and must be dropped), otherwise a
  // conjunction holding the literals that were added.
  virtual EventSet* union_(EventSet* other);

  // Answers the number of literals.
  int32_t size() const;

  // Answers -1 when other's literals are a proper subset of this one's, 0 when both hold
  // the same literals, 1 when this one's are a proper subset of other's, 2 otherwise.
  int32_t compare(EventSet* other);

  // Adds the positive literal `event`; answers false when the conjunction became
  // impossible (it is then unchanged). Negations the event implies are removed.
  bool insertPositive(BasicEvent* event);

  // Adds the negated literal `event`; answers false when the conjunction became impossible
  // (it is then unchanged). A negation implied by a positive literal is not added.
  bool insertNegative(BasicEvent* event);

  // Removes every negated event that a positive literal excludes.
  void delNegDisjointness();

  // Answers the expansion of this conjunction down to stored facts (see EventExpression).
  EventExpression* expand(AtomicEventSet* visited);

  // Answers false when some event is both a positive and a negated literal.
  bool isPossible();

  // Answers true when `set` holds an event with the number of `event`.
  static bool isNegated(BasicEvent* event, AtomicEventSet* set);

  // Answers true for exactly one positive literal, a sure event, and no negated literal.
  bool isSure();

  // Answers true for exactly one negated literal, a sure event, and no positive literal.
  bool isImpossible();

  // Answers true when a positive literal that is not sure excludes `event`; false for a
  // sure event.
  bool disjointConjunction(BasicEvent* event);

  // Answers true when an event of `set` that is not sure excludes `event`; false for a sure
  // event.
  static bool disjointNegation(BasicEvent* event, AtomicEventSet* set);

  // Appends the text that `display` prints to `out`.
  void displayTo(std::string& out) const;

 protected:
  // The subclass part of `init`.
  virtual void initPart() {}
  // The subclass part of `copy`, run on the fresh copy.
  virtual void copyPart(EventSet*) {}
  // The subclass part of `union_`: runs once the added literals are merged into this
  // conjunction. `added` holds the literals that were added; `impliedNegations` this
  // conjunction's former negated events that the added positive literals exclude and that
  // were therefore taken out.
  virtual void unionPart(EventSet* /*added*/, AtomicEventSet* /*impliedNegations*/) {}
};

// Answers true when `a` and `b` exclude each other: neither is sure nor independent and the
// key of their relation holds them disjoint.
bool eventsExclude(const BasicEvent* a, const BasicEvent* b);
