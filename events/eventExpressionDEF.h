#pragma once

#include <cassert>
#include <cstdint>
#include <ostream>
#include <string>

#include "foundation/arena.h"
#include "foundation/inlineArray.h"
#include "foundation/tvObjectDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventSetDEF.h"

class EventExpression;

// The list of the conjunctions of an expression, in insertion order: a flat array with one
// of them inside the list itself (16 bytes with its header). The list holds the conjunctions
// by reference and never shares its array with another list. A plain arena object without
// virtual operations: every derivation has one, and nothing uses a list as a TvObject (the
// expressions display and copy their lists themselves).
class ConjunctionList : public InlineArray<EventSet, 1> {
 public:
  // Adds `conjunction` at the end.
  void append(EventSet* conjunction) {
    if (count_ == capacity_) grow(count_ + 1);
    elements()[count_++] = conjunction;
  }

  // Removes the first occurrence of `conjunction` itself, keeping the order of the others;
  // nothing when it is not listed.
  void delete_(EventSet* conjunction);

  // Keeps the conjunctions for which `keep(conjunction)` answers true (see InlineArray).
  using InlineArray::retain;

  // Makes the list empty; the storage in use stays for the conjunctions appended next.
  void clear() { count_ = 0; }

  // Puts `conjunction` in place of the one at 0-based `position`.
  void replaceAt(int32_t position, EventSet* conjunction) {
    assert(position >= 0 && position < count_);
    elements()[position] = conjunction;
  }
};

// The count, the capacity and the conjunction held inside fill 16 bytes on a 64-bit machine.
static_assert(sizeof(void*) != 8 || sizeof(ConjunctionList) == 16);

// The declared type of a derivation (BasicEvent::expression): an OR of conjunctions. Every
// operation is virtual; the bodies here do nothing and answer none, 0 or false.
class EventExpressionPrototype : public TvObject {
 public:
  TV_OBJECT_NEW(EventExpressionPrototype)

  // Answers the number of conjunctions.
  virtual int32_t size() { return 0; }
  // Makes the expression empty.
  virtual void init() {}
  // Answers the probability of the expression by the sieve formula.
  virtual double evaluate() { return 0.0; }
  // Appends the conjunction {event}, without checks.
  virtual void insertEvent(BasicEvent*) {}
  // This expression := this AND `other`.
  virtual void makeAndExpression(EventExpressionPrototype*) {}
  // This expression := this OR `other`.
  virtual void makeOrExpression(EventExpressionPrototype*) {}
  // This expression := this AND `event`.
  virtual void makeAndEvent(BasicEvent*) {}
  // This expression := this OR `event`.
  virtual void makeOrEvent(BasicEvent*) {}
  // This expression := NOT this.
  virtual void makeNot() {}
  // Answers the expression expanded down to stored facts.
  virtual EventExpression* expand(AtomicEventSet*) { return nullptr; }
  // Answers true for one conjunction that is sure.
  virtual bool isSure() { return false; }
  // Answers true for one conjunction that is impossible.
  virtual bool isImpossible() { return false; }
  // Answers a new expression of the receiver's class holding the same conjunction objects in
  // a new list.
  virtual EventExpressionPrototype* clone() {
    auto* fresh = static_cast<EventExpressionPrototype*>(new_());
    clonePart(fresh);
    return fresh;
  }

 protected:
  // The subclass part of `clone`, run on the fresh object.
  virtual void clonePart(EventExpressionPrototype*) {}
};

// A disjunction of conjunctions in insertion order. A bare EventSetList serves as the list of
// terms of the sieve formula; every expression of an event is an EventExpression.
class EventSetList : public EventExpressionPrototype {
 public:
  // The conjunctions; the conjunction objects may be shared with other expressions.
  ConjunctionList* conjunctions = nullptr;

  TV_OBJECT_NEW(EventSetList)

  // One conjunction per line, each at `indentation` blanks in brackets, " OR" at the end of
  // every line but the last; a line end after the last (also for an empty expression).
  void display(std::ostream& out = screen(), int indentation = 0) override;

  int32_t size() override;
  void init() override;
  void insertEvent(BasicEvent* event) override;
  bool isSure() override;
  bool isImpossible() override;

  // Appends the conjunctions of `other` to this list; they are shared from then on.
  virtual void concat(EventSetList* other);
  // Answers a new expression of the receiver's class with a new list of the same
  // conjunctions, shared from then on.
  virtual EventSetList* copy();

  // Appends the text that `display` prints to `out`.
  void displayTo(std::string& out, int indentation = 0) const;

 protected:
  void clonePart(EventExpressionPrototype* fresh) override;
};

// The event of a derived tuple: an OR of conjunctions kept reduced by absorption.
//
// The empty expression is the neutral start of every AND and OR; it never stands for an
// impossible result. An AND or NOT whose every conjunction turns out impossible gives the
// impossible expression {!s}, and NOT of an impossible expression the sure expression {s},
// with s the program-wide sure event (BasicEvent::sureEvent). Conjunctions are shared between
// expressions; an operation copies a conjunction before it changes it unless this expression
// made it.
class EventExpression : public EventSetList {
 public:
  TV_OBJECT_NEW(EventExpression)

  // Answers the probability of the expression: expanded down to stored facts, then the sieve
  // formula, cut after `sieveDepth` orders when that is positive. Prints the expanded
  // expression when `showEventsFlag` or level 3 of "event" is on.
  double evaluate() override;
  void makeAndExpression(EventExpressionPrototype* other) override;
  void makeOrExpression(EventExpressionPrototype* other) override;
  void makeAndEvent(BasicEvent* event) override;
  void makeOrEvent(BasicEvent* event) override;
  void makeNot() override;
  // Answers the expansion down to stored facts: every derived event replaced by its own
  // expanded derivation; a conjunction that meets an event of `visited` or of the path below
  // is dropped. The empty answer means impossible. Works with an explicit stack, so a
  // derivation chain of any depth is expanded.
  EventExpression* expand(AtomicEventSet* visited) override;

  // Appends `conjunction` when `reduce` lets it in.
  void insert(EventSet* conjunction);

  // Answers false when a conjunction of this expression absorbs `conjunction` or holds the
  // same literals; deletes the first conjunction that `conjunction` absorbs.
  bool reduce(EventSet* conjunction);

  // The expansions of one event (nullptr for a stored fact), of one conjunction and of one
  // expression; BasicEvent::expand, EventSet::expand and expand run them.
  static EventExpression* expandEvent(BasicEvent* event, AtomicEventSet* visited);
  static EventExpression* expandConjunction(EventSet* conjunction, AtomicEventSet* visited);
  static EventExpression* expandExpression(EventExpression* expression, AtomicEventSet* visited);
  // Answers a disjunction over stored facts that holds exactly when `expand` of an empty path
  // does: the least fixed point of the derivations below `expression`, each found once and
  // kept while no event changes. Answers nullptr when a trace of the expansion is on, or when
  // a negated literal lies on a cycle of derivations; the expansion must run then.
  static EventExpression* expandLeast(EventExpression* expression);

  // Starts a certainty round: until `endCertaintyRound`, `evaluate` answers 1.0 without
  // expanding when, tracing off, the expansion can only give terms of sure stored facts (see
  // eventExpressionCODE.cpp). What it finds is kept per event for the round, so no derivation
  // may change during a round.
  static void beginCertaintyRound();
  static void endCertaintyRound();
  // Set around the printing of a query's answers when no event of the program can be
  // uncertain: every stored fact is sure, and no rule has a weight or a negated literal (see
  // answersCertainlySure). With the full sieve and nothing of an expansion printed, every
  // answer of a round is then 1.0: the only world holds every fact, and each derived answer
  // has a derivation of sure facts (its first), which no absorption drops.
  static inline bool everyAnswerSure = false;
  // The stages of `prefetchForEvaluation`.
  static constexpr int32_t prefetchStages = 3;
  // Asks the processor to load, at `stage` of a pipelined scan (foundation/prefetch.h), what
  // the evaluation or an OR of `event` reads first, each stage reading what the one before
  // asked for: 0 the event's first `eventLines` cache lines (its derivation's own objects
  // mostly lie right after it), 1 the derivation's list, 2 the events of the positive
  // literals of its first conjunctions. A hint; changes nothing.
  static void prefetchForEvaluation(const BasicEvent* event, int32_t stage, int32_t eventLines);

  // Makes this expression the impossible expression {!s}.
  void setImpossible();
  // Makes this expression the sure expression {s}.
  void setSure();
};
