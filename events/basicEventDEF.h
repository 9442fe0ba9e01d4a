#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "foundation/tupleDEF.h"
#include "events/eventAttributesDEF.h"

class EventExpressionPrototype;
class EventExpression;
class AtomicEventSet;

// A tuple that is at the same time a random event: every tuple the system stores or derives.
// A stored fact carries its weight as `probability` and has no `expression`; a derived tuple
// carries its derivation, a disjunction of conjunctions over other events. Events are shared
// by reference between stores, conjunctions and expressions and never released.
//
// An event is basic when `attributes` is set (a relation stores it), sure when it has no
// expression and its probability is exactly 1.0. Continues Tuple's virtual operations.
class BasicEvent : public Tuple {
 public:
  // The round of `certainty` (see EventExpression::beginCertaintyRound). First, so that
  // it fills the word the tuple part leaves. Between rounds a project-join may keep a mark
  // of its own here for a while, and puts the value back (ProJoin::mergeWithoutTuple).
  uint32_t certaintyRound = 0;
  // The probability; -1.0 means not yet computed, exactly 1.0 (without expression) sure.
  double probability = -1.0;
  // The event number, unique over the run, taken from `nextEventNumber` at creation.
  // Conjunctions keep their events in ascending order of it.
  int64_t number = 0;
  // The derivation; nullptr until the event is first combined.
  EventExpressionPrototype* expression = nullptr;
  // The attributes of the relation that stores the tuple; nullptr for an intermediate tuple.
  EventAttributes* attributes = nullptr;
  // True for an event that excludes no other event whatever the keys say: the event of a
  // rule weight, and a second equal fact merged into a stored one.
  bool independent = false;
  // True while the expansion runs below this event (the expansion path).
  bool onExpansionPath = false;
  // What `EventExpression::evaluate` found out about this event in its certainty round
  // `certaintyRound`; stale in any other round.
  uint8_t certainty = 0;
  // What a certain evaluation (see `sureDerivations`) knows of the event: nothing yet, that
  // no conjunction of its derivation was found to hold for sure, or that one does.
  uint8_t sureState = 0;

  // Creates an empty tuple and runs `init`: probability -1.0, the next event number.
  BasicEvent();

  BasicEvent* new_() override { return new BasicEvent(NoInit{}); }

  // Prints the indentation, "[" number "] " at level 16 of "event", the probability
  // (%-1.14f with trailing zeros stripped down to one decimal), " " and the relation name
  // for a basic event, then the tuple text form: "0.5 friend(anne, bob)." or "0.75(a).".
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Probability -1.0 and the next event number.
  void init() override;

  // Answers a copy with the same values and a new number whose event stands for this one:
  // {this} for a basic event, a copy of the derivation otherwise. The copy has no attributes.
  BasicEvent* clone() override;

  // The join concatenation; the result's event is this event AND `other`'s.
  Tuple* concat_by_number2(Tuple* other, ARITY_LIST_CLASS* otherPositions,
                           ARITY_LIST_CLASS* positions) override;

  // The clone with other's values appended; its event is this event AND `other`'s.
  Tuple* concat_by_number(Tuple* other, ARITY_LIST_CLASS* positions) override;

  // Computes the probability of the derivation by the sieve formula, stores it in
  // `probability` and answers it; an event without derivation answers its probability.
  virtual double evaluate();

  // Answers true when a relation stores the event (`attributes` set).
  virtual bool isBasic();

  // Answers true for a basic event of a relation whose name begins with "$".
  virtual bool isSupplementary();

  // Makes the derivation the one-literal conjunction {event}.
  virtual void insertEvent(BasicEvent* event);

  // This event := this AND `other`; `other` is not changed.
  virtual void makeAnd(BasicEvent* other);

  // This event := `left` AND `right` (`right` may be nullptr), for an event without a
  // probability of its own and without derivation or with an empty one: a join's result.
  // Gives what makeAnd(left), then makeAnd(right) give, but a stored tuple paired with a
  // sure event derives from the conjunction that every such derivation of the tuple shares
  // (EventSet::sharedLiteral), while no trace of the events is on.
  void makeAndPair(BasicEvent* left, BasicEvent* right);
  // This event := this OR `other`; nothing when this event is sure.
  virtual void makeOr(BasicEvent* other);

  // This event := NOT this.
  virtual void makeNot();

  // Answers the derivation expanded down to stored facts, or nullptr for a stored fact (an
  // event without derivation). `visited` holds the derived events on the expansion path; a
  // conjunction that meets one of them again is dropped.
  virtual EventExpression* expand(AtomicEventSet* visited);

  // Prints the event, then " =" and its derivation at `indentation` + 2 when it has one;
  // a line end in either case.
  virtual void displayEquation(int indentation);

  // Answers true for an event without derivation whose probability is exactly 1.0.
  bool isSure() const { return expression == nullptr && probability == 1.0; }

  // Set by the query road around an evaluation in which every event is certain: every stored
  // fact is sure, no relation is external, no rule has a weight, no relation has a
  // disjointness key, the sieve is full, and neither the events nor the derivations can be
  // shown. Each event then either holds in the one possible world or not, and an OR into an
  // event known to hold changes nothing that can be printed: `makeOr` skips it, so a tuple
  // derived again and again keeps one derivation instead of all of them.
  static inline bool sureDerivations = false;

  // Answers true when the event certainly holds: a sure event, or one whose derivation has
  // a conjunction without negated literals whose literals are sure or known to hold
  // themselves (kept in `sureState`). False means not known, never that it does not hold.
  // Only while `sureDerivations` is set.
  bool knownTrue();

  // Forgets what `knownTrue` found: the derivation has been changed otherwise than by OR.
  void forgetSureState() { sureState = 0; }

  // Prepares the event for a combination (see makeAnd): a basic event without derivation
  // hands its identity as a stored fact to a copy and derives from it; any other event
  // without derivation gets an empty one.
  void initExpression();

  // Answers a new event with this tuple's values that stands for the weight of a rule:
  // probability `weight`, no derivation, `attributes` as given, and independent of every
  // other event (also of this tuple's own).
  BasicEvent* weightEvent(double weight, EventAttributes* weightAttributes);

  // Answers the relation name of a basic event; empty otherwise.
  std::string_view relationName() const {
    return attributes == nullptr ? std::string_view() : attributes->nameText();
  }

  // Appends the probability in answer form (%-1.14f, trailing zeros stripped down to one
  // decimal) to `out`.
  static void formatProbability(double p, std::string& out);
  static std::string probabilityText(double p);

  // Appends the text that `display` prints (indentation 0) to `out`.
  void displayTo(std::string& out) const;

  // Records that some event was created or changed, so that the expansions kept so far no
  // longer count. Every operation that creates or combines events calls it.
  static void noteChange() { changedSinceExpansion = true; }
  static inline bool changedSinceExpansion = false;

  // Answers the program-wide sure event (probability 1.0, number 0, no values) that stands
  // for TRUE in expressions: {s} is the sure expression and {!s} the impossible one.
  static BasicEvent* sureEvent();

 protected:
  struct NoInit {};
  explicit BasicEvent(NoInit) {}
};

// The tuple part, the eight-byte fields and the three flags fill 72 bytes on a 64-bit
// machine; the expansions kept for reuse lie beside the events (see EventExpression::expand).
static_assert(sizeof(void*) != 8 || sizeof(BasicEvent) == 72);
