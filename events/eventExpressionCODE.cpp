#include "events/eventExpressionDEF.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "events/derivationDiagramDEF.h"
#include "events/exactProbabilityDEF.h"
#include "events/sieveFormulaDEF.h"
#include "foundation/arena.h"
#include "foundation/globals.h"
#include "foundation/prefetch.h"

namespace {

// The line that closes the level-7, 8 and 9 traces.
constexpr std::string_view operationRule = "------------------------------------";

OutputControl& eventControl() { return program().eventOutput; }

EventExpression* newExpression() {
  auto* e = new EventExpression();
  e->init();
  return e;
}

// Answers `conjunction` when `owner` may change it in place, otherwise a copy that it may.
EventSet* ownedBy(EventSet* conjunction, const EventExpressionPrototype* owner) {
  if (conjunction->owner == owner) return conjunction;
  EventSet* copy = conjunction->copy();
  copy->owner = owner;
  return copy;
}

EventSet* newConjunction(const EventExpressionPrototype* owner) {
  auto* c = new EventSet();
  c->init();
  c->owner = owner;
  return c;
}

// Inserts conjunctions into an expression that is being built, as EventExpression::insert
// does, but finds the conjunctions that may absorb or be absorbed through an index of their
// literals instead of walking the whole expression: a conjunction d relates to a new
// conjunction c (d within c, or c within d) only when d's marked literal is one of c's, or d
// holds c's rarest literal, or d is empty. The marked literal is the one of least scrambled
// number, so that the conjunctions spread over many marks even where they all begin alike
// (every path from one node begins with one of its few edges). The first related conjunction in list order
// decides, as in `reduce`. Only the builder may change the expression while it is in use.
class IndexedInsert {
 public:
  // Expressions smaller than this are reduced by the plain walk.
  static constexpr int32_t threshold = 48;

  explicit IndexedInsert(EventExpression* target) : target(target) { rebuild(); }

  // Answers true when `c` was appended.
  bool insert(EventSet* c) {
    if (c->size() == 0 || eventControl().test(1)) {
      const bool accepted = target->reduce(c);
      if (accepted) target->conjunctions->append(c);
      rebuild();
      return accepted;
    }
    candidates.clear();
    forEachLiteral(c, [&](int64_t key) {
      auto found = byMark.find(key);
      if (found != byMark.end()) candidates.insert(candidates.end(), found->second.begin(), found->second.end());
    });
    std::vector<EventSet*>* rarest = nullptr;
    forEachLiteral(c, [&](int64_t key) {
      auto found = byAny.find(key);
      if (found == byAny.end()) {
        static std::vector<EventSet*> none;
        rarest = &none;
      } else if (rarest == nullptr || found->second.size() < rarest->size()) {
        rarest = &found->second;
      }
    });
    if (rarest != nullptr) candidates.insert(candidates.end(), rarest->begin(), rarest->end());
    candidates.insert(candidates.end(), empties.begin(), empties.end());
    ordered.clear();
    for (EventSet* d : candidates) {
      auto s = sequence.find(d);
      if (s != sequence.end() && d != c) ordered.emplace_back(s->second, d);
    }
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    for (const auto& [order, d] : ordered) {
      const int32_t r = c->compare(d);
      if (r == -1 || r == 0) return false;
      if (r == 1) {
        target->conjunctions->delete_(d);
        sequence.erase(d);
        break;
      }
    }
    target->conjunctions->append(c);
    add(c);
    return true;
  }

 private:
  EventExpression* target;
  uint64_t nextSequence = 0;
  std::unordered_map<EventSet*, uint64_t> sequence;
  std::unordered_map<int64_t, std::vector<EventSet*>> byMark;
  std::unordered_map<int64_t, std::vector<EventSet*>> byAny;
  std::vector<EventSet*> empties;
  std::vector<EventSet*> candidates;
  std::vector<std::pair<uint64_t, EventSet*>> ordered;

  template <class Body>
  static void forEachLiteral(EventSet* c, Body&& body) {
    for (BasicEvent* n : *c->positive) body(2 * n->number);
    for (BasicEvent* n : *c->negative) body(2 * n->number + 1);
  }

  static uint64_t scrambled(int64_t key) {
    return static_cast<uint64_t>(key) * 0x9e3779b97f4a7c15ull;
  }

  void add(EventSet* c) {
    sequence[c] = nextSequence++;
    bool empty = true;
    int64_t mark = 0;
    forEachLiteral(c, [&](int64_t key) {
      if (empty || scrambled(key) < scrambled(mark)) mark = key;
      empty = false;
      byAny[key].push_back(c);
    });
    if (empty) {
      empties.push_back(c);
    } else {
      byMark[mark].push_back(c);
    }
  }

  void rebuild() {
    sequence.clear();
    byMark.clear();
    byAny.clear();
    empties.clear();
    if (target->conjunctions == nullptr) target->init();
    for (EventSet* c : *target->conjunctions) add(c);
  }
};

// Inserts `c` into `target`, an expression being built, through `inserter` once `target`
// has grown large; `inserter` is made then. Answers true when `c` was appended.
bool insertInto(EventExpression* target, std::unique_ptr<IndexedInsert>& inserter, EventSet* c) {
  if (inserter == nullptr && target->size() >= IndexedInsert::threshold) {
    inserter = std::make_unique<IndexedInsert>(target);
  }
  if (inserter != nullptr) return inserter->insert(c);
  if (target->conjunctions == nullptr) target->init();
  if (!target->reduce(c)) return false;
  target->conjunctions->append(c);
  return true;
}

void displayOnEventControl(EventExpressionPrototype* expression) {
  expression->display(screen(), eventControl().indentation);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ConjunctionList

void ConjunctionList::delete_(EventSet* conjunction) {
  EventSet** e = elements();
  EventSet** place = std::find(e, e + count_, conjunction);
  if (place == e + count_) return;
  std::copy(place + 1, e + count_, place);
  --count_;
}

// ---------------------------------------------------------------------------------------------
// EventSetList

void EventSetList::init() { conjunctions = new ConjunctionList(); }

int32_t EventSetList::size() { return conjunctions == nullptr ? 0 : conjunctions->count(); }

void EventSetList::insertEvent(BasicEvent* event) {
  if (conjunctions == nullptr) init();
  EventSet* c = newConjunction(this);
  c->positive->append(event);
  conjunctions->append(c);
}

bool EventSetList::isSure() { return size() == 1 && conjunctions->first()->isSure(); }

bool EventSetList::isImpossible() {
  return size() == 1 && conjunctions->first()->isImpossible();
}

void EventSetList::clonePart(EventExpressionPrototype* fresh) {
  auto* target = static_cast<EventSetList*>(fresh);
  target->conjunctions = new ConjunctionList();
  if (conjunctions == nullptr) return;
  for (EventSet* c : *conjunctions) {
    // Shared from now on: neither expression changes it in place any more.
    c->owner = nullptr;
    target->conjunctions->append(c);
  }
}

// Lists of conjunctions never share their storage, so that deleting a conjunction from one
// expression cannot change another: `concat` and `copy` append the same conjunctions to
// another list.
void EventSetList::concat(EventSetList* other) {
  if (other == nullptr || other->conjunctions == nullptr) return;
  if (conjunctions == nullptr) init();
  for (EventSet* c : *other->conjunctions) {
    c->owner = nullptr;
    conjunctions->append(c);
  }
}

EventSetList* EventSetList::copy() {
  auto* fresh = static_cast<EventSetList*>(new_());
  clonePart(fresh);
  return fresh;
}

void EventSetList::displayTo(std::string& out, int indentation) const {
  bool firstConjunction = true;
  if (conjunctions != nullptr) {
    for (EventSet* c : *conjunctions) {
      if (!firstConjunction) out += " OR\n";
      firstConjunction = false;
      if (indentation > 0) out.append(static_cast<std::size_t>(indentation), ' ');
      out += '(';
      if (c != nullptr) c->displayTo(out);
      out += ')';
    }
  }
  out += '\n';
}

void EventSetList::display(std::ostream& out, int indentation) {
  std::string text;
  displayTo(text, indentation);
  out << text;
}

// ---------------------------------------------------------------------------------------------
// EventExpression: building

void EventExpression::setImpossible() {
  conjunctions = new ConjunctionList();
  EventSet* c = newConjunction(this);
  c->ownNegative()->append(BasicEvent::sureEvent());
  conjunctions->append(c);
}

void EventExpression::setSure() {
  conjunctions = new ConjunctionList();
  EventSet* c = newConjunction(this);
  c->positive->append(BasicEvent::sureEvent());
  conjunctions->append(c);
}

bool EventExpression::reduce(EventSet* conjunction) {
  OutputControl& out = eventControl();
  out.beginTrace(1, "reduce (EventExpression)");
  bool answer = conjunction != nullptr;
  if (answer && conjunctions != nullptr) {
    // The walk ends at the one deletion. A conjunction listed already (a shared one) holds
    // the same literals.
    for (EventSet* d : *conjunctions) {
      const int32_t r = d == conjunction ? 0 : conjunction->compare(d);
      if (r == -1 || r == 0) {
        answer = false;
        break;
      }
      if (r == 1) {
        conjunctions->delete_(d);
        break;
      }
    }
  }
  out.endTrace(1, "reduce (EventExpression)");
  return answer;
}

void EventExpression::insert(EventSet* conjunction) {
  if (conjunctions == nullptr) init();
  if (reduce(conjunction)) conjunctions->append(conjunction);
}

void EventExpression::makeAndEvent(BasicEvent* event) {
  OutputControl& out = eventControl();
  if (conjunctions == nullptr) init();
  if (out.test(7)) {
    displayOnEventControl(this);
    out.line("and (simple)");
    event->display(screen(), out.indentation);
    screen() << '\n';
  }
  if (size() == 0) {
    EventSet* c = newConjunction(this);
    c->insertPositive(event);
    conjunctions->append(c);
  } else if (!event->isSure() && !isImpossible()) {
    // The list is this expression's own (lists never share their storage), so it is
    // filtered in place: every derived tuple of a join passes here once per side.
    conjunctions->retain([&](EventSet*& element) {
      // A conjunction that other expressions share is copied before it changes.
      EventSet* c = ownedBy(element, this);
      if (!c->insertPositive(event)) return false;
      element = c;
      return true;
    });
    if (size() == 0) setImpossible();
  }
  if (out.test(7)) {
    out.line("=");
    displayOnEventControl(this);
    out.singleLine(operationRule);
  }
}

void EventExpression::makeOrEvent(BasicEvent* event) {
  OutputControl& out = eventControl();
  if (conjunctions == nullptr) init();
  if (out.test(8)) {
    displayOnEventControl(this);
    out.line("or (simple)");
    event->display(screen(), out.indentation);
  }
  if (!isSure()) {
    // impossible OR event = event.
    if (isImpossible()) conjunctions = new ConjunctionList();
    // An event that no set holds yet (a fact merged into an equal stored one) absorbs
    // nothing: the conjunctions stay, so n merges cost time linear in n.
    if (AtomicEventSet::mayHold(event)) {
      auto* kept = new ConjunctionList();
      for (EventSet* c : *conjunctions) {
        if (!c->positive->has(event)) kept->append(c);
      }
      conjunctions = kept;
    }
    EventSet* c = newConjunction(this);
    c->insertPositive(event);
    conjunctions->append(c);
  }
  if (out.test(8)) {
    out.line("=");
    displayOnEventControl(this);
    out.singleLine(operationRule);
  }
}

void EventExpression::makeAndExpression(EventExpressionPrototype* otherPrototype) {
  if (otherPrototype == nullptr || otherPrototype->size() == 0) return;
  auto* other = static_cast<EventExpression*>(otherPrototype);
  OutputControl& out = eventControl();
  if (conjunctions == nullptr) init();
  if (out.test(7)) {
    displayOnEventControl(this);
    out.line("and");
    displayOnEventControl(other);
  }
  if (other == this) {
    // x AND x = x.
  } else if (other->isImpossible()) {
    setImpossible();
  } else if (size() == 0) {
    for (EventSet* d : *other->conjunctions) {
      EventSet* c = d->copy();
      c->owner = this;
      conjunctions->append(c);
    }
  } else if (isImpossible() || other->isSure()) {
    // Nothing changes.
  } else {
    EventExpression* result = newExpression();
    std::unique_ptr<IndexedInsert> inserter;
    for (EventSet* d : *conjunctions) {
      for (EventSet* c : *other->conjunctions) {
        EventSet* x = d->copy();
        x->owner = this;
        if (x->union_(c) != nullptr) insertInto(result, inserter, x);
      }
    }
    conjunctions = result->conjunctions;
    if (size() == 0) setImpossible();
  }
  if (out.test(7)) {
    out.line("=");
    displayOnEventControl(this);
    out.singleLine(operationRule);
  }
}

void EventExpression::makeOrExpression(EventExpressionPrototype* otherPrototype) {
  if (otherPrototype == nullptr || otherPrototype->size() == 0) return;
  auto* other = static_cast<EventExpression*>(otherPrototype);
  OutputControl& out = eventControl();
  if (conjunctions == nullptr) init();
  if (out.test(8)) {
    displayOnEventControl(this);
    out.line("or");
    displayOnEventControl(other);
  }
  if (!isSure() && other != this && !other->isImpossible()) {
    if (other->isSure()) {
      conjunctions = new ConjunctionList();
      other->conjunctions->first()->owner = nullptr;
      conjunctions->append(other->conjunctions->first());
    } else {
      if (isImpossible()) conjunctions = new ConjunctionList();
      // The conjunctions let in are appended only after all are tested, so that they are
      // not tested against each other. The buffer is reused: `reduce` never comes back here.
      static std::vector<EventSet*> fresh;
      fresh.clear();
      for (EventSet* c : *other->conjunctions) {
        if (c->isImpossible()) continue;
        if (reduce(c)) {
          // Shared from now on, as `clone` shares them: neither expression changes it in
          // place any more. The merged tuple is usually dropped, so a copy would be garbage.
          c->owner = nullptr;
          fresh.push_back(c);
        }
      }
      for (EventSet* c : fresh) conjunctions->append(c);
    }
  }
  if (out.test(8)) {
    out.line("=");
    displayOnEventControl(this);
    out.singleLine(operationRule);
  }
}

void EventExpression::makeNot() {
  OutputControl& out = eventControl();
  if (conjunctions == nullptr) init();
  if (out.test(9)) {
    out.line("not");
    displayOnEventControl(this);
  }
  if (size() == 0) {
    // The empty expression is the neutral start, true inside an AND: its negation is
    // impossible.
    setImpossible();
  } else if (size() == 1 && conjunctions->first()->size() == 1) {
    EventSet* old = conjunctions->first();
    EventSet* c = newConjunction(this);
    if (old->positive->count() == 1) {
      c->ownNegative()->append(old->positive->first());
    } else {
      c->positive->append(old->negative->first());
    }
    conjunctions = new ConjunctionList();
    conjunctions->append(c);
  } else {
    // De Morgan: the product over the conjunctions K of (!p for p in K) OR (n for !n in K).
    EventExpression* product = nullptr;
    bool impossible = false;
    for (EventSet* conjunction : *conjunctions) {
      if (impossible) break;
      if (product == nullptr) {
        product = newExpression();
        for (BasicEvent* p : *conjunction->positive) {
          if (p->isSure()) continue;
          EventSet* c = newConjunction(this);
          c->insertNegative(p);
          product->conjunctions->append(c);
        }
        for (BasicEvent* n : *conjunction->negative) {
          EventSet* c = newConjunction(this);
          c->insertPositive(n);
          product->conjunctions->append(c);
        }
        // NOT of a sure conjunction is impossible, and so is the whole product.
        if (product->size() == 0) impossible = true;
        continue;
      }
      EventExpression* next = newExpression();
      for (BasicEvent* e : *conjunction->negative) {
        for (EventSet* D : *product->conjunctions) {
          if (D->negative->has(e) || D->disjointConjunction(e)) continue;
          EventSet* x = D->copy();
          x->owner = this;
          if (x->insertPositive(e)) next->insert(x);
        }
      }
      for (BasicEvent* e : *conjunction->positive) {
        if (e->isSure()) continue;
        for (EventSet* D : *product->conjunctions) {
          if (D->positive->has(e)) continue;
          if (EventSet::disjointNegation(e, D->positive)) {
            next->insert(D);
            continue;
          }
          EventSet* x = D->copy();
          x->owner = this;
          if (x->insertNegative(e)) next->insert(x);
        }
      }
      product = next;
      if (product->size() == 0) impossible = true;
    }
    if (impossible || product == nullptr) {
      setImpossible();
    } else {
      conjunctions = product->conjunctions;
      for (EventSet* c : *conjunctions) c->owner = this;
    }
  }
  if (out.test(9)) {
    out.line("=");
    displayOnEventControl(this);
    out.singleLine(operationRule);
  }
}

// ---------------------------------------------------------------------------------------------
// EventExpression: expansion
//
// The expansion walks derivations depth first with an explicit stack of frames, one frame per
// event, expression or conjunction being expanded, so that a derivation chain of any depth
// needs no deeper native stack. The events on the current path are marked `onExpansionPath`;
// a conjunction that meets a marked event is dropped (only acyclic derivations count).
//
// Results: an event frame answers nullptr for a stored fact, otherwise the expanded
// derivation; a conjunction or expression frame answers an expression whose empty form means
// impossible.

namespace {

struct Frame {
  enum class Kind { event, expression, conjunction };
  explicit Frame(Kind kind) : kind(kind) {}
  Kind kind;
  int phase = 0;
  // event frames: the event; conjunction frames: the literal being expanded.
  BasicEvent* event = nullptr;
  bool markedHere = false;
  // expression frames
  EventExpression* expression = nullptr;
  // The list of `expression` when its expansion started, and the 0-based position of the
  // conjunction being expanded in it.
  ConjunctionList* conjunctions = nullptr;
  int32_t position = 0;
  // conjunction frames; `literal` is the 0-based position of the literal being expanded in
  // the negated literals (phases 0 and 1) or in the positive ones (phase 2).
  EventSet* conjunction = nullptr;
  int32_t literal = 0;
  EventExpression* negated = nullptr;
  // expression and conjunction frames
  EventExpression* result = nullptr;
  // expression frames: the index that reduces `result` once it has grown large.
  std::unique_ptr<IndexedInsert> inserter;
  // event frames: whether the literal that led here has a number not below the number of the
  // event that holds it, and the cut and ascent counts when the expansion below started.
  bool ascending = false;
  uint64_t cutsAtStart = 0;
  uint64_t ascentsAtStart = 0;
};

// The frame stack of the running expansion, kept between expansions so that its memory is
// reused; an expansion started while another one runs uses a stack of its own.
std::vector<Frame>& sharedFrames() {
  static std::vector<Frame>* frames = new std::vector<Frame>();
  return *frames;
}
bool sharedFramesInUse = false;

// The current expansion generation: the expansions kept for events (PathExpansions) hold
// while it is unchanged. It moves on when an expansion starts after an event changed.
uint32_t expansionGeneration = 1;

// The expansions that the expansion along paths keeps for reuse (see Expander), per derived
// event, all of the expansion generation `generation`. They are kept beside the events, not
// in them: only the expansion along paths keeps any (the sieve, the traces of the expanded
// terms, negated cycles), while every event of a run would carry the room for one.
class PathExpansions {
 public:
  // Answers the expansion kept for `event` in the current generation; nullptr for none.
  EventExpression* find(const BasicEvent* event) const {
    if (generation != expansionGeneration) return nullptr;
    auto found = byEvent.find(event);
    return found == byEvent.end() ? nullptr : found->second;
  }

  // Keeps `expansion` for `event` in the current generation; the expansions of an earlier
  // generation are dropped first.
  void keep(const BasicEvent* event, EventExpression* expansion) {
    if (generation != expansionGeneration) {
      byEvent.clear();
      generation = expansionGeneration;
    }
    byEvent[event] = expansion;
  }

 private:
  uint32_t generation = 0;
  std::unordered_map<const BasicEvent*, EventExpression*> byEvent;
};

PathExpansions& pathExpansions() {
  static PathExpansions* kept = new PathExpansions();
  return *kept;
}

// Moves the expansion generation on when some event changed since the last expansion.
void advanceExpansionGeneration() {
  if (BasicEvent::changedSinceExpansion) {
    ++expansionGeneration;
    BasicEvent::changedSinceExpansion = false;
  }
}

// Answers true when a trace of "event" that the expansion prints is on; then every event is
// expanded step by step, so that the trace shows every step.
bool expansionTraced() {
  OutputControl& out = eventControl();
  return out.test(1) || out.test(7) || out.test(8) || out.test(9) || out.test(14) ||
         out.test(17) || out.test(18);
}

class Expander {
 public:
  explicit Expander(AtomicEventSet* visited)
      : ownsShared(!sharedFramesInUse), stack(ownsShared ? sharedFrames() : localFrames) {
    advanceExpansionGeneration();
    // A kept expansion holds for an event whatever the path above it, as long as no event
    // is cut for being on the path: the expansion below the event met no event on its path
    // (no cut) and went only to lower event numbers, and the path down to the event runs
    // from higher to lower numbers, so no event below can be on the path. Events marked
    // beforehand (`visited`) and nested expansions keep nothing.
    keeping = ownsShared && (visited == nullptr || visited->isEmpty()) && !expansionTraced();
    if (ownsShared) sharedFramesInUse = true;
    stack.clear();
    if (visited == nullptr) return;
    for (BasicEvent* n : *visited) {
      if (!n->onExpansionPath) {
        n->onExpansionPath = true;
        premarked.push_back(n);
      }
    }
  }

  ~Expander() {
    for (BasicEvent* e : premarked) e->onExpansionPath = false;
    // A run always finishes, but a path left marked would cut later expansions.
    for (Frame& f : stack) {
      if (f.markedHere) f.event->onExpansionPath = false;
    }
    stack.clear();
    if (ownsShared) sharedFramesInUse = false;
  }

  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  // Answers the one positive literal of `expression` when it has one conjunction holding
  // only that literal, the literal has a derivation and is not on the path; nullptr
  // otherwise.
  static BasicEvent* onlyLiteral(EventExpressionPrototype* expression) {
    if (expression == nullptr || expression->size() != 1) return nullptr;
    EventSet* c = static_cast<EventExpression*>(expression)->conjunctions->first();
    if (c->negative->count() != 0 || c->positive->count() != 1) return nullptr;
    BasicEvent* literal = c->positive->first();
    if (literal->expression == nullptr || literal->onExpansionPath) return nullptr;
    return literal;
  }

  // Answers what the expression frame and the conjunction frame of a derivation of one
  // derived literal answer, given the literal's expansion `literal`. One possible
  // conjunction comes out as it went in (every conjunction of an expansion is already
  // cleared of implied negations), so the expansion below is shared.
  static EventExpression* throughLiteral(EventExpression* literal) {
    if (literal->size() == 0 || literal->isImpossible()) return newExpression();
    if (literal->size() == 1) return literal;
    EventExpression* conjunction = newExpression();
    conjunction->makeAndExpression(literal);
    if (conjunction->isImpossible()) return newExpression();
    if (conjunction->size() == 0) conjunction->setSure();
    EventExpression* result = newExpression();
    std::unique_ptr<IndexedInsert> inserter;
    for (EventSet* d : *conjunction->conjunctions) {
      EventSet* c = ownedBy(d, conjunction);
      c->delNegDisjointness();
      c->owner = result;
      insertInto(result, inserter, c);
    }
    return result;
  }

  // Runs the expansion of `expression` from the top: through its one literal when
  // `onlyLiteral` finds one and expansions are kept, otherwise frame by frame.
  EventExpression* runExpression(EventExpression* expression) {
    if (keeping) {
      if (BasicEvent* only = onlyLiteral(expression)) return throughLiteral(run(eventFrame(only)));
    }
    Frame f{Frame::Kind::expression};
    f.expression = expression;
    return run(std::move(f));
  }

  EventExpression* run(Frame start) {
    stack.push_back(std::move(start));
    while (!stack.empty()) step();
    return answer;
  }

 private:
  bool ownsShared;
  std::vector<Frame> localFrames;
  std::vector<Frame>& stack;
  std::vector<BasicEvent*> premarked;
  EventExpression* answer = nullptr;
  bool answered = false;
  // Whether expansions are kept for the events and taken from there (PathExpansions).
  bool keeping = false;
  // The events whose expansion runs, outermost first.
  std::vector<BasicEvent*> openEvents;
  // The cuts (a literal met on its own path) and ascents (a literal whose number is not
  // below its event's) so far, and the ascents on the current path of events.
  uint64_t cuts = 0;
  uint64_t ascents = 0;
  int64_t pathAscents = 0;

  void finish(EventExpression* value) {
    stack.pop_back();
    answer = value;
    answered = true;
  }

  void call(Frame frame) {
    answered = false;
    stack.push_back(std::move(frame));
  }

  static Frame eventFrame(BasicEvent* e) {
    Frame f{Frame::Kind::event};
    f.event = e;
    return f;
  }

  static Frame conjunctionFrame(EventSet* c) {
    Frame f{Frame::Kind::conjunction};
    f.conjunction = c;
    return f;
  }

  void step() {
    switch (stack.back().kind) {
      case Frame::Kind::event:
        stepEvent();
        break;
      case Frame::Kind::expression:
        stepExpression();
        break;
      case Frame::Kind::conjunction:
        stepConjunction();
        break;
    }
  }

  void traceCycle(BasicEvent* e) {
    ++cuts;
    OutputControl& out = eventControl();
    if (!out.test(14)) return;
    out.beginOutput("Leaving cycle: IDB fact ");
    e->display();
    out.endOutput();
  }

  void stepEvent() {
    OutputControl& out = eventControl();
    Frame& f = stack.back();
    BasicEvent* e = f.event;
    if (f.phase == 0) {
      if (out.test(1)) out.singleLine("(* BEGIN expand (BasicEvent) *)");
      if (out.test(18)) {
        out.push([e](std::string& current) {
          if (current.size() > 1) current += " AND ";
          current += e->relationName();
          current += '(';
          bool firstValue = true;
          e->scan([&](const TvText* v) {
            if (!firstValue) current += ',';
            firstValue = false;
            current += v->view();
          });
          current += ')';
        });
      }
      if (e->expression == nullptr) {
        if (out.test(14)) {
          out.beginOutput("Not expanding EDB fact ");
          e->display();
          out.endOutput();
        }
        if (out.test(1)) out.singleLine("(* END   expand (BasicEvent) *)");
        finish(nullptr);
        return;
      }
      BasicEvent* parent = openEvents.empty() ? nullptr : openEvents.back();
      const bool ascending = parent != nullptr && e->number >= parent->number;
      if (ascending) ++ascents;
      if (keeping && pathAscents == 0 && !ascending) {
        if (EventExpression* kept = pathExpansions().find(e)) {
          finish(kept);
          return;
        }
      }
      f.ascending = ascending;
      pathAscents += ascending ? 1 : 0;
      f.cutsAtStart = cuts;
      f.ascentsAtStart = ascents;
      openEvents.push_back(e);
      if (out.test(14)) {
        out.beginOutput("Expanding IDB fact ");
        e->display();
        out.endOutput();
      }
      out.tab();
      if (out.test(18) && (out.maxRecursionDepth == 0 || out.depth < out.maxRecursionDepth)) {
        out.beginOutput();
        e->display();
        out.endOutput(" =");
      }
      if (!e->onExpansionPath) {
        e->onExpansionPath = true;
        f.markedHere = true;
      }
      f.phase = 1;
      if (BasicEvent* only = keeping ? onlyLiteral(e->expression) : nullptr) {
        // A derivation of one derived literal: its expansion is found from the literal's
        // directly (phase 2), without the frames of the expression and the conjunction.
        f.phase = 2;
        call(eventFrame(only));
        return;
      }
      Frame child{Frame::Kind::expression};
      child.expression = static_cast<EventExpression*>(e->expression);
      call(std::move(child));
      return;
    }
    EventExpression* result = f.phase == 2 ? throughLiteral(answer) : answer;
    if (f.markedHere) {
      e->onExpansionPath = false;
      f.markedHere = false;
    }
    openEvents.pop_back();
    pathAscents -= f.ascending ? 1 : 0;
    if (keeping && cuts == f.cutsAtStart && ascents == f.ascentsAtStart) {
      pathExpansions().keep(e, result);
    }
    out.backTab();
    if (out.test(17)) {
      out.beginOutput("Expanded: ");
      e->display();
      screen() << " =\n";
      result->display(screen(), out.indentation);
    }
    if (out.test(1)) out.singleLine("(* END   expand (BasicEvent) *)");
    finish(result);
  }

  void stepExpression() {
    OutputControl& out = eventControl();
    Frame& f = stack.back();
    if (f.phase == 0) {
      out.beginTrace(1, "expand (EventExpression)");
      if (f.expression->size() == 0) {
        out.endTrace(1, "expand (EventExpression)");
        finish(f.expression);
        return;
      }
      f.result = newExpression();
      f.conjunctions = f.expression->conjunctions;
      f.position = 0;
      f.phase = 1;
    } else {
      // The expansion of the current conjunction has answered.
      EventExpression* x = answer;
      for (EventSet* d : *x->conjunctions) {
        EventSet* c = ownedBy(d, x);
        c->delNegDisjointness();
        c->owner = f.result;
        insertInto(f.result, f.inserter, c);
      }
      const bool lastConjunction = f.position + 1 >= f.conjunctions->count();
      if (out.test(18)) {
        out.ascend([lastConjunction] {
          if (!lastConjunction) screen() << " OR";
          screen() << '\n';
        });
      }
      ++f.position;
    }
    if (f.position >= f.conjunctions->count()) {
      out.endTrace(1, "expand (EventExpression)");
      finish(f.result);
      return;
    }
    if (out.test(18)) out.descend();
    call(conjunctionFrame(f.conjunctions->at(f.position)));
  }

  // Phases of a conjunction frame: 0 start, 1 a negated literal answered, 2 a positive
  // literal answered.
  void stepConjunction() {
    OutputControl& out = eventControl();
    Frame& f = stack.back();
    if (f.phase == 0) {
      f.literal = 0;
    } else if (f.phase == 1) {
      if (answer == nullptr) {
        f.negated->makeOrEvent(f.event);
      } else if (answer->size() > 0 && !answer->isImpossible()) {
        f.negated->makeOrExpression(answer);
      }
      ++f.literal;
    } else {
      if (answer == nullptr) {
        f.result->makeAndEvent(f.event);
      } else if (answer->size() == 0 || answer->isImpossible()) {
        finish(newExpression());
        return;
      } else {
        f.result->makeAndExpression(answer);
      }
      if (f.result->isImpossible()) {
        finish(newExpression());
        return;
      }
      ++f.literal;
    }

    if (f.phase <= 1) {
      if (f.literal < f.conjunction->negative->count()) {
        BasicEvent* n = f.conjunction->negative->at(f.literal);
        if (n->onExpansionPath) {
          traceCycle(n);
          finish(newExpression());
          return;
        }
        if (f.negated == nullptr) f.negated = newExpression();
        if (out.test(18)) out.push([](std::string& current) { current += '!'; });
        f.phase = 1;
        f.event = n;
        call(eventFrame(n));
        return;
      }
      // Every negated literal has answered: the conjunction starts as NOT of their OR. When
      // every one of them is impossible the negation is true, the neutral start.
      if (f.negated != nullptr && f.negated->size() > 0) {
        f.result = f.negated;
        f.result->makeNot();
        if (f.result->isImpossible()) {
          finish(newExpression());
          return;
        }
      } else {
        f.result = newExpression();
      }
      f.literal = 0;
      f.phase = 2;
    }

    if (f.literal < f.conjunction->positive->count()) {
      BasicEvent* p = f.conjunction->positive->at(f.literal);
      if (p->onExpansionPath) {
        traceCycle(p);
        finish(newExpression());
        return;
      }
      f.event = p;
      call(eventFrame(p));
      return;
    }
    // A conjunction whose literals were all true is true.
    if (f.result->size() == 0) f.result->setSure();
    finish(f.result);
  }
};

}  // namespace

EventExpression* EventExpression::expandEvent(BasicEvent* event, AtomicEventSet* visited) {
  Expander expander(visited);
  Frame f{Frame::Kind::event};
  f.event = event;
  return expander.run(std::move(f));
}

EventExpression* EventExpression::expandConjunction(EventSet* conjunction,
                                                    AtomicEventSet* visited) {
  Expander expander(visited);
  Frame f{Frame::Kind::conjunction};
  f.conjunction = conjunction;
  return expander.run(std::move(f));
}

EventExpression* EventExpression::expandExpression(EventExpression* expression,
                                                   AtomicEventSet* visited) {
  Expander expander(visited);
  return expander.runExpression(expression);
}

EventExpression* EventExpression::expand(AtomicEventSet* visited) {
  return expandExpression(this, visited);
}

// ---------------------------------------------------------------------------------------------
// EventExpression: expansion as a least fixed point
//
// The expansion of a derived event is true in a world exactly when the event has a derivation
// there in which no event occurs below itself. Such a derivation exists whenever the event has
// any derivation in that world (cut out the part between two occurrences of one event), so the
// expansion is the least fixed point of the derivations read as equations: the event holds when
// one of its conjunctions holds. For a negated literal this needs its event not to reach the
// event that holds it, which a stratified program guarantees; the fixed point is taken only when
// no negated literal lies within a strongly connected part of the derivation graph. Then no event
// on the path above a negated literal occurs below it, and its expansion is its own fixed point.
//
// The fixed point is computed once per strongly connected part, from the parts below it up. A
// part without a cycle takes its conjunctions' expansions once; a cyclic part runs semi-naively,
// each round combining a conjunction anew only with the conjunctions its literals gained in the
// round before; absorption keeps a conjunction out that one already there implies. The
// expansion of a derivation is then found once and shared by every conjunction and every answer
// above it, instead of once per path that leads to it. The expansions hold while no event
// changes.

namespace {

// The kept fixed points of the current expansion generation, and the events whose graph
// holds a negated literal on a cycle.
struct LeastExpansions {
  uint32_t generation = 0;
  std::unordered_map<BasicEvent*, EventExpression*> known;
  std::unordered_map<BasicEvent*, bool> refused;
};

LeastExpansions& leastExpansions() {
  static LeastExpansions* kept = new LeastExpansions();
  return *kept;
}

// Answers the expansion of `conjunction` as the conjunction frame of the expansion does it,
// given `expansionOf(event)` for every literal: nullptr for a stored fact, otherwise the
// event's expansion. The empty answer means impossible.
template <class Lookup>
EventExpression* combineConjunction(EventSet* conjunction, Lookup&& expansionOf) {
  EventExpression* negated = nullptr;
  for (BasicEvent* n : *conjunction->negative) {
    EventExpression* x = expansionOf(n);
    if (negated == nullptr) negated = newExpression();
    if (x == nullptr) {
      negated->makeOrEvent(n);
    } else if (x->size() > 0 && !x->isImpossible()) {
      negated->makeOrExpression(x);
    }
  }
  EventExpression* result = nullptr;
  if (negated != nullptr && negated->size() > 0) {
    result = negated;
    result->makeNot();
    if (result->isImpossible()) return newExpression();
  } else {
    result = newExpression();
  }
  for (BasicEvent* p : *conjunction->positive) {
    EventExpression* x = expansionOf(p);
    if (x == nullptr) {
      result->makeAndEvent(p);
    } else if (x->size() == 0 || x->isImpossible()) {
      return newExpression();
    } else {
      result->makeAndExpression(x);
    }
    if (result->isImpossible()) return newExpression();
  }
  if (result->size() == 0) result->setSure();
  return result;
}

// Inserts the conjunctions of `x`, cleared of implied negations, into `target` through
// `inserter`; appends those that go in to `added` when it is given.
void insertExpansion(EventExpression* x, EventExpression* target,
                     std::unique_ptr<IndexedInsert>& inserter, std::vector<EventSet*>* added) {
  for (EventSet* d : *x->conjunctions) {
    // A query given up (Ctrl-C, the memory limit) prints no more answers.
    if (stopRequested()) return;
    EventSet* c = ownedBy(d, x);
    c->delNegDisjointness();
    c->owner = target;
    if (insertInto(target, inserter, c) && added != nullptr) added->push_back(c);
  }
}

// The fixed point of the derivation graph below one expression.
class LeastFixedPoint {
 public:
  explicit LeastFixedPoint(LeastExpansions& kept) : kept(kept) {}

  // Finds and keeps the fixed point of every derived event that `expression`'s literals
  // reach; answers false, keeping nothing new, when a negated literal lies on a cycle.
  bool solve(EventExpression* expression) {
    for (EventSet* k : *expression->conjunctions) {
      for (AtomicEventSet* set : {k->positive, k->negative}) {
        for (BasicEvent* l : *set) {
          if (!discover(l)) return refuse();
        }
      }
    }
    for (const std::vector<uint32_t>& part : parts) {
      for (uint32_t v : part) {
        for (const Edge& edge : nodes[v].successors) {
          if (edge.negated && nodes[edge.to].part == nodes[v].part) return refuse();
        }
      }
    }
    for (const std::vector<uint32_t>& part : parts) solvePart(part);
    for (Node& n : nodes) kept.known.emplace(n.event, n.full);
    return true;
  }

 private:
  struct Edge {
    uint32_t to;
    bool negated;
  };
  struct Node {
    BasicEvent* event;
    std::vector<Edge> successors;
    uint32_t index = 0;
    uint32_t low = 0;
    bool onStack = false;
    uint32_t part = 0;
    EventExpression* full = nullptr;
    std::unique_ptr<IndexedInsert> inserter;
    // The conjunctions gained in the last round, and in the running one.
    std::vector<EventSet*> fresh;
    std::vector<EventSet*> gained;
    EventExpression* freshExpression = nullptr;
  };

  LeastExpansions& kept;
  std::vector<Node> nodes;
  std::unordered_map<BasicEvent*, uint32_t> id;
  // The strongly connected parts, each complete before the parts that reach it.
  std::vector<std::vector<uint32_t>> parts;
  // The last search index handed out.
  uint32_t counter = 0;

  bool refuse() {
    for (Node& n : nodes) kept.refused[n.event] = true;
    return false;
  }

  // Answers the node of `event`, a derived event that is not kept, made on first sight.
  uint32_t nodeOf(BasicEvent* event) {
    auto [at, made] = id.emplace(event, static_cast<uint32_t>(nodes.size()));
    if (made) {
      nodes.emplace_back();
      nodes.back().event = event;
    }
    return at->second;
  }

  // Lists the derived literals of `v`'s derivation that are not kept; answers false when one
  // of them is refused.
  bool listSuccessors(uint32_t v) {
    auto* x = static_cast<EventExpression*>(nodes[v].event->expression);
    if (x->conjunctions == nullptr) return true;
    std::vector<Edge> successors;
    for (EventSet* k : *x->conjunctions) {
      for (AtomicEventSet* set : {k->positive, k->negative}) {
        const bool negated = set == k->negative;
        for (BasicEvent* e : *set) {
          if (e->expression == nullptr || kept.known.count(e) != 0) continue;
          if (kept.refused.count(e) != 0) return false;
          successors.push_back(Edge{nodeOf(e), negated});
        }
      }
    }
    nodes[v].successors = std::move(successors);
    return true;
  }

  // Runs Tarjan's search from `start` when it is a derived event not seen yet; answers false
  // when it meets a refused event.
  bool discover(BasicEvent* start) {
    if (start->expression == nullptr || kept.known.count(start) != 0) return true;
    if (kept.refused.count(start) != 0) return false;
    if (id.count(start) != 0) return true;
    struct Visit {
      uint32_t node;
      std::size_t next;
    };
    std::vector<Visit> path;
    std::vector<uint32_t> stack;
    auto enter = [&](uint32_t v) {
      nodes[v].index = nodes[v].low = ++counter;
      nodes[v].onStack = true;
      stack.push_back(v);
      path.push_back(Visit{v, 0});
      return listSuccessors(v);
    };
    if (!enter(nodeOf(start))) return false;
    while (!path.empty()) {
      const uint32_t v = path.back().node;
      if (path.back().next < nodes[v].successors.size()) {
        const uint32_t w = nodes[v].successors[path.back().next++].to;
        if (nodes[w].index == 0) {
          if (!enter(w)) return false;
        } else if (nodes[w].onStack) {
          nodes[v].low = std::min(nodes[v].low, nodes[w].index);
        }
        continue;
      }
      path.pop_back();
      if (!path.empty()) {
        const uint32_t u = path.back().node;
        nodes[u].low = std::min(nodes[u].low, nodes[v].low);
      }
      if (nodes[v].low != nodes[v].index) continue;
      std::vector<uint32_t> part;
      uint32_t w = 0;
      do {
        w = stack.back();
        stack.pop_back();
        nodes[w].onStack = false;
        nodes[w].part = static_cast<uint32_t>(parts.size());
        part.push_back(w);
      } while (w != v);
      parts.push_back(std::move(part));
    }
    return true;
  }

  EventExpression* keptExpansion(BasicEvent* e) {
    if (e->expression == nullptr) return nullptr;
    auto found = kept.known.find(e);
    if (found != kept.known.end()) return found->second;
    return nodes[id.at(e)].full;
  }

  void solvePart(const std::vector<uint32_t>& part) {
    const uint32_t self = nodes[part.front()].part;
    bool cyclic = part.size() > 1;
    for (uint32_t v : part) {
      nodes[v].full = newExpression();
      for (const Edge& edge : nodes[v].successors) cyclic = cyclic || edge.to == v;
    }
    auto inPart = [&](BasicEvent* e) {
      if (e->expression == nullptr) return false;
      auto found = id.find(e);
      return found != id.end() && nodes[found->second].part == self;
    };
    auto full = [&](BasicEvent* e) { return keptExpansion(e); };
    // First round: the conjunctions without a literal of this part.
    for (uint32_t v : part) {
      Node& n = nodes[v];
      auto* x = static_cast<EventExpression*>(n.event->expression);
      if (x->conjunctions == nullptr) continue;
      for (EventSet* k : *x->conjunctions) {
        if (cyclic && hasLiteralIn(k, inPart)) continue;
        insertExpansion(combineConjunction(k, full), n.full, n.inserter,
                        cyclic ? &n.gained : nullptr);
      }
    }
    if (!cyclic) return;
    for (;;) {
      // A query given up (Ctrl-C, the memory limit) prints no more answers.
      if (stopRequested()) break;
      bool any = false;
      for (uint32_t v : part) {
        Node& n = nodes[v];
        n.fresh.swap(n.gained);
        n.gained.clear();
        any = any || !n.fresh.empty();
        n.freshExpression = newExpression();
        for (EventSet* c : n.fresh) n.freshExpression->conjunctions->append(c);
      }
      if (!any) break;
      for (uint32_t v : part) {
        Node& n = nodes[v];
        auto* x = static_cast<EventExpression*>(n.event->expression);
        if (x->conjunctions == nullptr) continue;
        for (EventSet* k : *x->conjunctions) {
          // Once for every literal of this part that gained conjunctions: that literal
          // brings only its new ones, the others all of theirs.
          for (BasicEvent* l : *k->positive) {
            if (!inPart(l)) continue;
            Node& changed = nodes[id.at(l)];
            if (changed.fresh.empty()) continue;
            BasicEvent* chosen = l;
            EventExpression* x2 = combineConjunction(k, [&](BasicEvent* e) {
              return e == chosen ? changed.freshExpression : keptExpansion(e);
            });
            insertExpansion(x2, n.full, n.inserter, &n.gained);
          }
        }
      }
    }
    for (uint32_t v : part) {
      nodes[v].inserter.reset();
      nodes[v].fresh = {};
      nodes[v].gained = {};
    }
  }

  template <class InPart>
  static bool hasLiteralIn(EventSet* conjunction, InPart&& inPart) {
    for (BasicEvent* l : *conjunction->positive) {
      if (inPart(l)) return true;
    }
    return false;
  }
};

}  // namespace

EventExpression* EventExpression::expandLeast(EventExpression* expression) {
  if (expression->conjunctions == nullptr || expression->size() == 0 || expansionTraced()) {
    return nullptr;
  }
  advanceExpansionGeneration();
  LeastExpansions& kept = leastExpansions();
  if (kept.generation != expansionGeneration) {
    kept.known.clear();
    kept.refused.clear();
    kept.generation = expansionGeneration;
  }
  {
    LeastFixedPoint fixedPoint(kept);
    if (!fixedPoint.solve(expression)) return nullptr;
  }
  auto lookup = [&](BasicEvent* e) -> EventExpression* {
    return e->expression == nullptr ? nullptr : kept.known.at(e);
  };
  EventExpression* result = newExpression();
  std::unique_ptr<IndexedInsert> inserter;
  for (EventSet* k : *expression->conjunctions) {
    insertExpansion(combineConjunction(k, lookup), result, inserter, nullptr);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// EventExpression: certainty rounds
//
// Answers derived from sure facts alone (a deterministic program) carry derivations as deep
// as the recursion that made them, and as many alternatives as the data has paths; expanding
// each answer down to its facts costs time and memory in proportion (exponential in the
// alternatives), while the sieve can only give 1.0. Within a round each event is examined
// once, and the result is known without expanding in two cases:
// - a chain: one conjunction of positive literals, each a sure stored fact or a chain again,
//   without cycle. The expansion is one conjunction of sure facts, whose probability is 1.0
//   at every sieve depth.
// - with the full sieve, a pure event with a witness. Pure: every event reachable through the
//   literals of its conjunctions is a sure stored fact or a derived event, and no reachable
//   conjunction holds a negated literal. Witness: a conjunction whose literals are sure facts
//   or have witnesses themselves, without cycle. The expansion keeps the witness's branch (no
//   event of an acyclic witness is on the path below it), so it holds at least one
//   conjunction, and every conjunction holds sure facts only: every term and intersection of
//   the sieve is 1.0, the alternating sum of whole numbers is exactly 1.0.

namespace {

// The bits of BasicEvent::certainty.
constexpr uint8_t chainKnown = 1;
constexpr uint8_t chainHolds = 2;
constexpr uint8_t pureKnown = 4;
constexpr uint8_t pureHolds = 8;
constexpr uint8_t witnessKnown = 16;
constexpr uint8_t witnessHolds = 32;
// On the path of the running search.
constexpr uint8_t searching = 64;

// A search that has taken this many steps gives up; the expansion then runs as usual.
constexpr int64_t searchBudget = 50000000;

uint32_t currentCertaintyRound = 0;
uint32_t lastCertaintyRound = 0;
// Nothing of an expansion would be printed in the current round (no trace of "event", no
// -se); options do not change while a round's answers are printed.
bool certaintyRoundQuiet = false;

uint8_t& certaintyOf(BasicEvent* e) {
  if (e->certaintyRound != currentCertaintyRound) {
    e->certaintyRound = currentCertaintyRound;
    e->certainty = 0;
  }
  return e->certainty;
}

ConjunctionList* conjunctionsOf(EventExpressionPrototype* expression) {
  return static_cast<EventExpression*>(expression)->conjunctions;
}

bool hasNegated(const EventSet* c) { return c->negative != nullptr && !c->negative->isEmpty(); }

// Answers the only conjunction of `expression` when it has exactly one and that one holds
// no negated literal; otherwise none.
EventSet* singlePositiveConjunction(EventExpressionPrototype* expression) {
  auto* x = static_cast<EventExpression*>(expression);
  if (x->conjunctions == nullptr || x->size() != 1) return nullptr;
  EventSet* c = x->conjunctions->first();
  if (c == nullptr || c->positive == nullptr || hasNegated(c)) return nullptr;
  return c;
}

// Answers true when every literal of `conjunction` is a sure stored fact or a chain.
bool isChainConjunction(EventSet* conjunction) {
  struct Step {
    BasicEvent* event;
    // The literals of the event's derivation not yet examined.
    BasicEvent* const* next;
    BasicEvent* const* end;
  };
  static std::vector<Step>* stepsHolder = new std::vector<Step>();
  std::vector<Step>& steps = *stepsHolder;
  steps.clear();
  BasicEvent* const* next = conjunction->positive->begin();
  BasicEvent* const* end = conjunction->positive->end();
  for (;;) {
    if (next == end) {
      if (steps.empty()) return true;
      uint8_t& done = certaintyOf(steps.back().event);
      done = static_cast<uint8_t>((done & ~searching) | chainKnown | chainHolds);
      steps.pop_back();
      if (steps.empty()) return true;
      next = steps.back().next;
      end = steps.back().end;
      continue;
    }
    BasicEvent* p = *next++;
    if (!steps.empty()) steps.back().next = next;
    uint8_t& c = certaintyOf(p);
    if ((c & chainKnown) != 0 && (c & chainHolds) != 0) continue;
    bool fails = (c & chainKnown) != 0 || (c & searching) != 0;
    EventSet* derivation = nullptr;
    if (!fails) {
      if (p->expression == nullptr) {
        fails = !p->isSure();
        c = static_cast<uint8_t>(c | chainKnown | (fails ? 0 : chainHolds));
      } else {
        derivation = singlePositiveConjunction(p->expression);
        fails = derivation == nullptr;
        if (fails) c = static_cast<uint8_t>(c | chainKnown);
      }
    }
    if (fails) {
      // Every event being examined derives from the one that failed.
      for (Step& s : steps) {
        uint8_t& f = certaintyOf(s.event);
        f = static_cast<uint8_t>((f & ~searching & ~chainHolds) | chainKnown);
      }
      steps.clear();
      return false;
    }
    if (derivation == nullptr) continue;
    c = static_cast<uint8_t>(c | searching);
    next = derivation->positive->begin();
    end = derivation->positive->end();
    steps.push_back(Step{p, next, end});
  }
}

// The depth-first walks below keep one frame per event on their path.
struct Walk {
  BasicEvent* event;
  // The conjunctions of the event's derivation (none for no list), and the 0-based position
  // of the one being tried; none is left once it reaches their count.
  ConjunctionList* conjunctions;
  int32_t conjunction;
  // The positive literals of the conjunction not yet visited; equal when none is left.
  BasicEvent* const* literal;
  BasicEvent* const* literalsEnd;
  // Witness search: a failure below met an event on the path, so it holds for this path only.
  bool metPath;

  // Answers true when no conjunction is left to try.
  bool done() const { return conjunctions == nullptr || conjunction >= conjunctions->count(); }
  // Answers the conjunction being tried; one must be left.
  EventSet* current() const { return conjunctions->at(conjunction); }
};

std::vector<Walk>& walkFrames() {
  static std::vector<Walk>* frames = new std::vector<Walk>();
  return *frames;
}

// Answers true when `event` is pure (see above); none of its reachable events may be on the
// path of a running search. Every event visited by a walk that finds nothing impure is pure;
// a walk that finds an impure event marks every event on its path impure.
bool isPure(BasicEvent* event) {
  uint8_t& start = certaintyOf(event);
  if ((start & pureKnown) != 0) return (start & pureHolds) != 0;
  std::vector<Walk>& frames = walkFrames();
  frames.clear();
  static std::vector<BasicEvent*>* visitedHolder = new std::vector<BasicEvent*>();
  std::vector<BasicEvent*>& visited = *visitedHolder;
  visited.clear();
  int64_t steps = 0;
  bool impure = false;
  bool gaveUp = false;
  // Enters `e`: answers false when it is impure on its own.
  auto enter = [&](BasicEvent* e) {
    uint8_t& c = certaintyOf(e);
    c = static_cast<uint8_t>(c | searching);
    visited.push_back(e);
    if (e->expression == nullptr) return e->isSure();
    frames.push_back(Walk{e, conjunctionsOf(e->expression), 0, nullptr, nullptr, false});
    if (!frames.back().done()) {
      EventSet* first = frames.back().current();
      if (first == nullptr || first->positive == nullptr || hasNegated(first)) return false;
      frames.back().literal = first->positive->begin();
      frames.back().literalsEnd = first->positive->end();
    }
    return true;
  };
  impure = !enter(event);
  while (!impure && !frames.empty()) {
    if (++steps > searchBudget) {
      gaveUp = true;
      break;
    }
    Walk& f = frames.back();
    if (f.done()) {
      frames.pop_back();
      continue;
    }
    if (f.literal == f.literalsEnd) {
      ++f.conjunction;
      if (!f.done()) {
        EventSet* c = f.current();
        if (c == nullptr || c->positive == nullptr || hasNegated(c)) {
          impure = true;
          break;
        }
        f.literal = c->positive->begin();
        f.literalsEnd = c->positive->end();
      }
      continue;
    }
    BasicEvent* p = *f.literal++;
    uint8_t c = certaintyOf(p);
    if ((c & searching) != 0) continue;
    if ((c & pureKnown) != 0) {
      if ((c & pureHolds) == 0) impure = true;
      continue;
    }
    if (!enter(p)) impure = true;
  }
  if (gaveUp) {
    for (BasicEvent* e : visited) certaintyOf(e) &= static_cast<uint8_t>(~searching);
    return false;
  }
  if (impure) {
    // The events on the path reach the impure one; the others visited are left unknown.
    for (BasicEvent* e : visited) certaintyOf(e) &= static_cast<uint8_t>(~searching);
    for (Walk& w : frames) {
      uint8_t& c = certaintyOf(w.event);
      c = static_cast<uint8_t>((c & ~pureHolds) | pureKnown);
    }
    uint8_t& c = certaintyOf(event);
    c = static_cast<uint8_t>((c & ~pureHolds) | pureKnown);
    return false;
  }
  for (BasicEvent* e : visited) {
    uint8_t& c = certaintyOf(e);
    c = static_cast<uint8_t>((c & ~searching) | pureKnown | pureHolds);
  }
  return true;
}

// Answers true when `event`, pure, is a sure stored fact or has a witness (see above).
bool hasWitness(BasicEvent* event) {
  uint8_t& start = certaintyOf(event);
  if ((start & witnessKnown) != 0) return (start & witnessHolds) != 0;
  if (event->expression == nullptr) {
    start = static_cast<uint8_t>(start | witnessKnown | (event->isSure() ? witnessHolds : 0));
    return event->isSure();
  }
  std::vector<Walk>& frames = walkFrames();
  frames.clear();
  int64_t steps = 0;
  // Makes the conjunction at 0-based `position` the one that `w` tries; none is left when
  // `position` reaches the count.
  auto tryConjunction = [](Walk& w, int32_t position) {
    w.conjunction = position;
    const bool none = w.done();
    w.literal = none ? nullptr : w.current()->positive->begin();
    w.literalsEnd = none ? nullptr : w.current()->positive->end();
  };
  auto enter = [&](BasicEvent* e) {
    certaintyOf(e) |= searching;
    frames.push_back(Walk{e, conjunctionsOf(e->expression), 0, nullptr, nullptr, false});
    tryConjunction(frames.back(), 0);
  };
  // Ends the frame on top: with a witness when `found`.
  bool answer = false;
  auto leave = [&](bool found) {
    Walk done = frames.back();
    frames.pop_back();
    uint8_t& c = certaintyOf(done.event);
    c &= static_cast<uint8_t>(~searching);
    if (found) {
      c |= static_cast<uint8_t>(witnessKnown | witnessHolds);
    } else if (!done.metPath) {
      c |= witnessKnown;
    }
    if (frames.empty()) {
      answer = found;
      return;
    }
    Walk& parent = frames.back();
    if (found) return;
    // The parent's conjunction fails; it tries its next one.
    if (done.metPath) parent.metPath = true;
    tryConjunction(parent, parent.conjunction + 1);
  };
  enter(event);
  while (!frames.empty()) {
    if (++steps > searchBudget) {
      for (Walk& w : frames) certaintyOf(w.event) &= static_cast<uint8_t>(~searching);
      frames.clear();
      return false;
    }
    Walk& f = frames.back();
    if (f.done()) {
      leave(false);
      continue;
    }
    if (f.literal == f.literalsEnd) {
      leave(true);
      continue;
    }
    BasicEvent* p = *f.literal;
    uint8_t c = certaintyOf(p);
    bool fails = false;
    if ((c & searching) != 0) {
      fails = true;
      f.metPath = true;
    } else if ((c & witnessKnown) != 0) {
      fails = (c & witnessHolds) == 0;
    } else if (p->expression == nullptr) {
      fails = !p->isSure();
      certaintyOf(p) |= static_cast<uint8_t>(witnessKnown | (fails ? 0 : witnessHolds));
    } else {
      enter(p);
      continue;
    }
    if (fails) {
      tryConjunction(f, f.conjunction + 1);
    } else {
      ++f.literal;
    }
  }
  return answer;
}

// Answers true when `expression`, the derivation of an answer, has probability 1.0 for
// certain (see above).
bool isCertain(EventExpression* expression, int32_t sieveDepth) {
  if (sieveDepth > 0) {
    EventSet* only = singlePositiveConjunction(expression);
    return only != nullptr && isChainConjunction(only);
  }
  // The expression stands in for the event that holds it.
  if (expression->conjunctions == nullptr) return false;
  for (EventSet* c : *expression->conjunctions) {
    if (c == nullptr || c->positive == nullptr || hasNegated(c)) return false;
    for (BasicEvent* l : *c->positive) {
      if (!isPure(l)) return false;
    }
  }
  for (EventSet* c : *expression->conjunctions) {
    bool all = true;
    for (BasicEvent* l : *c->positive) {
      all = hasWitness(l);
      if (!all) break;
    }
    if (all) return true;
  }
  return false;
}

// Answers true when no level of "event" is on: nothing of an expansion would be printed.
bool eventTracingOff(const OutputControl& out) {
  for (int n = 0; n < OutputControl::levelCount; ++n) {
    if (out.test(n)) return false;
  }
  return true;
}

}  // namespace

void EventExpression::beginCertaintyRound() {
  currentCertaintyRound = ++lastCertaintyRound;
  const PROGRAM& p = program();
  certaintyRoundQuiet = !p.showEventsFlag && eventTracingOff(p.eventOutput);
}

void EventExpression::endCertaintyRound() { currentCertaintyRound = 0; }

void EventExpression::prefetchForEvaluation(const BasicEvent* event, int32_t stage,
                                            int32_t eventLines) {
  constexpr std::size_t lineBytes = 64;
  // The literals of the first few conjunctions are enough: most answers have one or two.
  constexpr int32_t conjunctionsAhead = 2;
  if (stage == 0) {
    for (int32_t k = 0; k < eventLines; ++k) {
      prefetchLine(reinterpret_cast<const char*>(event) + static_cast<std::size_t>(k) * lineBytes);
    }
    return;
  }
  // Answers all sure read nothing of their derivations.
  if (everyAnswerSure || event->expression == nullptr) return;
  const ConjunctionList* list = static_cast<const EventExpression*>(event->expression)->conjunctions;
  if (list == nullptr) return;
  prefetchLine(list);
  if (stage < 2) return;
  const int32_t n = list->count() < conjunctionsAhead ? list->count() : conjunctionsAhead;
  for (int32_t k = 0; k < n; ++k) {
    const EventSet* c = list->at(k);
    if (c == nullptr || c->positive == nullptr) continue;
    for (BasicEvent* l : *c->positive) prefetchLine(&l->certaintyRound);
  }
}

// ---------------------------------------------------------------------------------------------
// EventExpression: probability

double EventExpression::evaluate() {
  PROGRAM& program_ = program();
  OutputControl& out = program_.eventOutput;
  // The event timers are printed only in the timing block of the answers.
  const bool timing = program_.timingFlag;
  if (currentCertaintyRound != 0 && certaintyRoundQuiet &&
      ((everyAnswerSure && program_.sieveDepth <= 0) || isCertain(this, program_.sieveDepth))) {
    if (timing) {
      program_.eventsTimer.start();
      program_.eventsTimer.stop();
    }
    return 1.0;
  }
  out.beginTrace(0, "evaluate (EventExpression)");
  if (out.test(2)) {
    out.beginOutput("event expression:");
    out.endLine();
    display(screen(), out.indentation + 2);
  }
  if (timing) program_.eventsTimer.start();
  auto* visited = new AtomicEventSet();
  if (timing) program_.expExpansionTimer.start();
  // The exact computation needs only the function of the expansion; the sieve, and every
  // trace of the expanded terms, the expansion's own terms.
  const bool exact = program_.sieveDepth <= 0 && !out.test(5) && !out.test(12) && !out.test(13);
  const bool termsShown = program_.showEventsFlag || out.test(3) || out.test(4);
  out.beginTrace(0, "expand (EventExpression)");
  // Derivations that would expand to many conjunctions are computed on their shared graph
  // instead, where nothing of the expansion is printed.
  double shared = 0.0;
  if (exact && !termsShown && !expansionTraced() && sharedDerivationProbability(this, shared)) {
    out.endTrace(0, "expand (EventExpression)");
    if (timing) {
      program_.expExpansionTimer.stop();
      program_.eventsTimer.stop();
    }
    out.endTrace(0, "evaluate (EventExpression)");
    return shared;
  }
  EventExpression* expanded = exact && !termsShown ? expandLeast(this) : nullptr;
  if (expanded == nullptr) expanded = expand(visited);
  out.endTrace(0, "expand (EventExpression)");
  if (program_.showEventsFlag || out.test(3)) {
    out.line("expanded event expression:");
    expanded->display(screen(), out.indentation + 2);
  }
  bool anyImpossible = false;
  if (expanded != this && expanded->conjunctions != nullptr) {
    for (EventSet* c : *expanded->conjunctions) {
      anyImpossible = c->isImpossible();
      if (anyImpossible) break;
    }
  }
  if (anyImpossible) {
    auto* possible = new ConjunctionList();
    for (EventSet* c : *expanded->conjunctions) {
      if (!c->isImpossible()) possible->append(c);
    }
    // A new expression, so that an expansion kept in an event stays as it was.
    expanded = new EventExpression();
    expanded->conjunctions = possible;
  }
  if (timing) program_.expExpansionTimer.stop();

  double result = 0.0;
  if (isSure()) {
    result = 1.0;
  } else if (size() > 0) {
    // The sieve's own sum runs when it is cut or its orders and terms are traced; otherwise
    // the exact computation gives the same value without 2^n terms.
    if (exact) {
      result = exactProbability(expanded);
    } else {
      result = sieveProbability(expanded, program_.sieveDepth);
    }
  }
  if (timing) program_.eventsTimer.stop();
  if (out.test(4)) {
    out.line("result expression");
    expanded->display(screen(), out.indentation + 2);
    out.endOutput();
  }
  out.endTrace(0, "evaluate (EventExpression)");
  return result;
}
