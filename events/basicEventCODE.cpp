#include "events/basicEventDEF.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "foundation/arena.h"
#include "foundation/globals.h"

namespace {

// The line that closes the level-6 equations of the combining operations.
constexpr std::string_view combineRule = " v v v v v v v v v v v v v v v v v v";

OutputControl& eventControl() { return program().eventOutput; }

// Prints the level-6 equation of a combination: this event, the operation word, the other
// event (when given), and the closing line.
void traceEquation(BasicEvent* self, std::string_view word, BasicEvent* other) {
  OutputControl& out = eventControl();
  if (other == nullptr) out.singleLine(word);
  self->displayEquation(out.indentation);
  if (other != nullptr) {
    out.line(word);
    other->displayEquation(out.indentation);
  }
  out.endOutput(combineRule);
}

// Starts and stops `expBuildingTimer` around one combination. The timer is printed only in
// the timing block of the answers, so it runs only while `timingFlag` is on: reading the
// processor clock costs a system call on every combination.
class BuildingTiming {
 public:
  BuildingTiming() : running(program().timingFlag) {
    if (running) program().expBuildingTimer.start();
  }
  ~BuildingTiming() {
    if (running) program().expBuildingTimer.stop();
  }
  BuildingTiming(const BuildingTiming&) = delete;
  BuildingTiming& operator=(const BuildingTiming&) = delete;

 private:
  bool running;
};

// The states of BasicEvent::sureState.
constexpr uint8_t sureUnknown = 0;
constexpr uint8_t sureNotFound = 1;
constexpr uint8_t sureHolds = 2;

// Answers true when the derivation of `event` is the one literal of an event without
// derivation that is sure.
bool standsForSureFact(BasicEvent* event) {
  auto* list = static_cast<EventSetList*>(event->expression);
  if (list->conjunctions == nullptr) return false;
  EventSet* only = nullptr;
  for (EventSet* c : *list->conjunctions) {
    if (only != nullptr || c == nullptr) return false;
    only = c;
  }
  if (only == nullptr || only->positive == nullptr || only->positive->size() != 1) return false;
  if (only->negative != nullptr && only->negative->size() != 0) return false;
  BasicEvent* fact = nullptr;
  for (BasicEvent* l : *only->positive) fact = l;
  return fact != nullptr && fact->isSure();
}

// Answers true when the literal `event` certainly holds: it is sure, or what `knownTrue`
// found for it says so. A derived event is not looked into here: every stored tuple has its
// state found when it is stored, and a literal is a stored tuple or an event without
// derivation.
bool literalHolds(BasicEvent* event) {
  if (event->expression == nullptr) return event->probability == 1.0;
  // A relation's copy of a sure fact (see BasicEvent::clone) is stored without being
  // inserted: it derives from that fact alone, so it holds.
  if (event->sureState == sureUnknown && event->isBasic() && standsForSureFact(event)) {
    event->sureState = sureHolds;
  }
  return event->sureState == sureHolds;
}

// Answers true when a conjunction of `expression` has no negated literal and every literal
// certainly holds.
bool expressionHolds(EventExpressionPrototype* expression) {
  auto* list = static_cast<EventSetList*>(expression);
  if (list->conjunctions == nullptr) return false;
  for (EventSet* c : *list->conjunctions) {
    if (c == nullptr || c->positive == nullptr || c->positive->size() == 0) continue;
    if (c->negative != nullptr && c->negative->size() != 0) continue;
    bool all = true;
    for (BasicEvent* l : *c->positive) {
      if (!literalHolds(l)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// Answers true when `other`, taken into an OR, certainly holds. A stored tuple keeps what it
// found; any other event may be a scratch one reused with another derivation.
bool disjunctHolds(BasicEvent* other) {
  if (other->expression == nullptr) return other->probability == 1.0;
  if (other->isBasic()) return other->knownTrue();
  return expressionHolds(other->expression);
}

}  // namespace

BasicEvent::BasicEvent() { init(); }

void BasicEvent::init() {
  noteChange();
  probability = -1.0;
  PROGRAM& p = program();
  number = p.nextEventNumber;
  p.nextEventNumber = p.nextEventNumber + 1;
}

void BasicEvent::formatProbability(double p, std::string& out) {
  // Answers come by the million with few distinct probabilities (all 1.0 for a deterministic
  // program), so the text of the last value is kept.
  static double lastValue = 0.0;
  static std::string* lastText = nullptr;
  if (lastText != nullptr && std::memcmp(&lastValue, &p, sizeof p) == 0) {
    out += *lastText;
    return;
  }
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%-1.14f", p);
  std::string text;
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) {
    text.assign(buffer, static_cast<std::size_t>(n));
  } else {
    // Very large values need a longer buffer.
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
    std::snprintf(text.data(), text.size(), "%-1.14f", p);
    text.resize(text.size() - 1);
  }
  while (text.size() > 1 && text[text.size() - 2] != '.' && text.back() == '0') text.pop_back();
  // A positive value below what 14 decimals show never reads as 0: it gets an exponent.
  if (p > 0 && text == "0.0") {
    n = std::snprintf(buffer, sizeof buffer, "%.14g", p);
    text.assign(buffer, static_cast<std::size_t>(n));
  }
  out += text;
  if (lastText == nullptr) lastText = new std::string();
  *lastText = text;
  lastValue = p;
}

std::string BasicEvent::probabilityText(double p) {
  std::string text;
  formatProbability(p, text);
  return text;
}

void BasicEvent::displayTo(std::string& out) const {
  if (eventControl().test(16)) {
    out += '[';
    out += std::to_string(number);
    out += "] ";
  }
  formatProbability(probability, out);
  if (attributes != nullptr) {
    out += ' ';
    out += attributes->nameText();
  }
  Tuple::displayTo(out);
}

void BasicEvent::display(std::ostream& out, int indentation) {
  tabulate(out, indentation);
  std::string text;
  if (eventControl().test(16)) {
    text += '[';
    text += std::to_string(number);
    text += "] ";
  }
  formatProbability(probability, text);
  if (attributes != nullptr) {
    text += ' ';
    text += attributes->nameText();
  }
  out << text;
  Tuple::display(out, 0);
}

BasicEvent* BasicEvent::sureEvent() {
  static BasicEvent* sure = [] {
    arena::Lasting lasting;
    auto* e = new BasicEvent(NoInit{});
    e->probability = 1.0;
    e->number = 0;
    return e;
  }();
  return sure;
}

BasicEvent* BasicEvent::clone() {
  auto* copy = static_cast<BasicEvent*>(Tuple::clone());
  copy->attributes = nullptr;
  copy->probability = -1.0;
  if (isBasic()) {
    // A stored tuple, derived or not (the tuples of supplementary relations included): the
    // copy's event is the literal {source}, so what the source derives later reaches it.
    copy->insertEvent(this);
  } else if (expression != nullptr) {
    copy->expression = expression->clone();
  } else if (probability >= 0.0) {
    // A tuple that carries its own probability without being stored (a fact on its way into
    // a relation, a tuple of a deterministic relation): the copy stands for it as a literal.
    copy->insertEvent(this);
  }
  return copy;
}

Tuple* BasicEvent::concat_by_number2(Tuple* other, ARITY_LIST_CLASS* otherPositions,
                                     ARITY_LIST_CLASS* positions) {
  ConcatByNumberTiming timing;
  auto* result = static_cast<BasicEvent*>(concatValues2(other, otherPositions, positions));
  result->makeAndPair(this, static_cast<BasicEvent*>(other));
  return result;
}

Tuple* BasicEvent::concat_by_number(Tuple* other, ARITY_LIST_CLASS* positions) {
  auto* result = static_cast<BasicEvent*>(Tuple::concat_by_number(other, positions));
  if (other != nullptr) result->makeAnd(static_cast<BasicEvent*>(other));
  return result;
}

double BasicEvent::evaluate() {
  OutputControl& out = eventControl();
  out.beginTrace(0, "evaluate (BasicEvent)");
  if (expression != nullptr) probability = expression->evaluate();
  out.endTrace(0, "evaluate (BasicEvent)");
  return probability;
}

bool BasicEvent::isBasic() { return attributes != nullptr; }

bool BasicEvent::isSupplementary() {
  if (attributes == nullptr) return false;
  std::string_view name = attributes->nameText();
  return !name.empty() && name.front() == '$';
}

void BasicEvent::insertEvent(BasicEvent* event) {
  noteChange();
  sureState = sureUnknown;
  auto* e = new EventExpression();
  e->init();
  e->insertEvent(event);
  expression = e;
}

void BasicEvent::initExpression() {
  if (expression != nullptr) return;
  noteChange();
  sureState = sureUnknown;
  if (probability >= 0.0) {
    // A stored fact (or a tuple with a probability of its own): the copy takes over the
    // identity of the fact as it was, and this event derives from it. An event without a
    // probability yet has nothing to hand over and starts from the neutral empty expression.
    auto* copy = static_cast<BasicEvent*>(Tuple::clone());
    copy->probability = probability;
    copy->attributes = attributes;
    copy->independent = independent;
    copy->expression = nullptr;
    insertEvent(copy);
    probability = -1.0;
  } else {
    auto* e = new EventExpression();
    e->init();
    expression = e;
  }
}

void BasicEvent::makeAnd(BasicEvent* other) {
  if (other == nullptr) return;
  noteChange();
  sureState = sureUnknown;
  BuildingTiming timing;
  OutputControl& out = eventControl();
  if (out.test(1)) out.singleLine("(* BEGIN and (BasicEvent) *)");
  if (out.test(6)) traceEquation(this, "and", other);
  initExpression();
  if (other->isSure()) {
    expression->makeAndEvent(other);
  } else if (other->isBasic()) {
    expression->makeAndEvent(other);
  } else if (other->expression != nullptr) {
    expression->makeAndExpression(other->expression);
  } else if (other->probability >= 0.0) {
    // A tuple with a probability of its own and no derivation is its own event.
    expression->makeAndEvent(other);
  }
  if (out.test(1)) out.singleLine("(* END   and (BasicEvent) *)");
}

void BasicEvent::makeAndPair(BasicEvent* left, BasicEvent* right) {
  assert(probability < 0.0 && (expression == nullptr || expression->size() == 0));
  sureState = sureUnknown;
  // A sure event adds nothing to a conjunction that holds another literal, and a sure
  // literal alone gives way to the next one: the derivation is the one literal that stays.
  BasicEvent* literal = nullptr;
  if (right != nullptr && left != nullptr) {
    if (right->isSure() && left->isBasic()) {
      literal = left;
    } else if (left->isSure() && right->isBasic() && !right->isSure()) {
      literal = right;
    }
  }
  // The traces of makeAnd and of the expression's AND (levels 1, 6 and 7) show each step.
  OutputControl& out = eventControl();
  if (literal == nullptr || out.test(1) || out.test(6) || out.test(7) || arena::inScratch()) {
    makeAnd(left);
    if (right != nullptr) makeAnd(right);
    return;
  }
  noteChange();
  BuildingTiming timing;
  // Without a probability of its own, the event starts from the empty expression.
  initExpression();
  static_cast<EventExpression*>(expression)->conjunctions->append(EventSet::sharedLiteral(literal));
}

void BasicEvent::makeOr(BasicEvent* other) {
  if (other == nullptr || isSure()) return;
  // In a certain evaluation an event known to hold stays as it is; one that does not yet
  // holds once it takes a disjunct that does.
  bool otherHolds = false;
  if (sureDerivations) {
    if (knownTrue()) return;
    otherHolds = disjunctHolds(other);
  }
  noteChange();
  BuildingTiming timing;
  OutputControl& out = eventControl();
  if (out.test(1)) out.singleLine("(* BEGIN or (BasicEvent) *)");
  if (out.test(6)) traceEquation(this, "or", other);
  initExpression();
  if (other->isBasic()) {
    expression->makeOrEvent(other);
  } else if (other->expression != nullptr) {
    expression->makeOrExpression(other->expression);
  } else if (other->probability >= 0.0 &&
             (other->isBasic() || other->isSure() || attributes == nullptr)) {
    expression->makeOrEvent(other);
  } else if (other->probability >= 0.0) {
    // A second equal fact that was never stored: a copy of it becomes a literal of its own,
    // an event of this relation that is independent of this one.
    auto* copy = static_cast<BasicEvent*>(other->Tuple::clone());
    copy->probability = other->probability;
    copy->attributes = attributes;
    copy->independent = true;
    expression->makeOrEvent(copy);
  }
  if (otherHolds) sureState = sureHolds;
  if (out.test(1)) out.singleLine("(* END   or (BasicEvent) *)");
}

bool BasicEvent::knownTrue() {
  if (expression == nullptr) return probability == 1.0;
  if (sureState == sureUnknown) sureState = expressionHolds(expression) ? sureHolds : sureNotFound;
  return sureState == sureHolds;
}

void BasicEvent::makeNot() {
  noteChange();
  sureState = sureUnknown;
  BuildingTiming timing;
  OutputControl& out = eventControl();
  if (out.test(1)) out.singleLine("(* BEGIN not (BasicEvent) *)");
  if (out.test(6)) traceEquation(this, "not ", nullptr);
  // A tuple with a probability of its own first hands it to a copy, as for AND and OR.
  if (expression == nullptr && probability >= 0.0) initExpression();
  if (expression == nullptr) {
    auto* e = new EventExpression();
    e->init();
    expression = e;
  }
  if (expression->size() == 0) {
    // An event without any derivation is certain, so its negation is impossible.
    static_cast<EventExpression*>(expression)->setImpossible();
  } else {
    expression->makeNot();
  }
  if (out.test(1)) out.singleLine("(* END   not (BasicEvent) *)");
}

EventExpression* BasicEvent::expand(AtomicEventSet* visited) {
  return EventExpression::expandEvent(this, visited);
}

void BasicEvent::displayEquation(int indentation) {
  std::ostream& out = screen();
  display(out, indentation);
  if (expression != nullptr) {
    out << " =\n";
    expression->display(out, indentation + 2);
  } else {
    out << '\n';
  }
}

BasicEvent* BasicEvent::weightEvent(double weight, EventAttributes* weightAttributes) {
  auto* w = static_cast<BasicEvent*>(Tuple::clone());
  w->probability = weight;
  w->expression = nullptr;
  w->attributes = weightAttributes;
  w->independent = true;
  return w;
}
