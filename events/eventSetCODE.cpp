#include "events/eventSetDEF.h"

#include "events/eventExpressionDEF.h"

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
  for (Node* n = head; n != nullptr; n = n->next) n->element->display(out);
}

bool AtomicEventSet::insertEvent(BasicEvent* event) {
  assert(this != sharedEmpty);
  noteMember(event);
  const int64_t key = event->number;
  if (head == nullptr || key > last->element->number) {
    append(event);
    return true;
  }
  Node* previous = nullptr;
  Node* n = head;
  while (n != nullptr && n->element->number < key) {
    previous = n;
    n = n->next;
  }
  if (n != nullptr && n->element->number == key) return false;
  Node* fresh = new Node();
  fresh->element = event;
  fresh->next = n;
  if (previous == nullptr) {
    head = fresh;
  } else {
    previous->next = fresh;
  }
  if (n == nullptr) last = fresh;
  ++count;
  return true;
}

bool AtomicEventSet::has(BasicEvent* event) {
  const int64_t key = event->number;
  if (last == nullptr || key > last->element->number) return false;
  for (Node* n = head; n != nullptr; n = n->next) {
    if (n->element->number == key) return true;
    if (n->element->number > key) return false;
  }
  return false;
}

bool AtomicEventSet::subsetOf(AtomicEventSet* other) {
  if (count > other->count) return false;
  bool missing = false;
  findSingle(other, [&](BasicEvent*) { missing = true; });
  return !missing;
}

void AtomicEventSet::concatDisjoint(AtomicEventSet* other) {
  if (other == nullptr || other->head == nullptr) return;
  assert(this != sharedEmpty);
  if (head == nullptr) {
    head = other->head;
    last = other->last;
    count = other->count;
    return;
  }
  Node* a = head;
  Node* b = other->head;
  Node* merged = nullptr;
  Node* tail = nullptr;
  while (a != nullptr || b != nullptr) {
    Node* take;
    if (b == nullptr || (a != nullptr && a->element->number < b->element->number)) {
      take = a;
      a = a->next;
    } else {
      take = b;
      b = b->next;
    }
    take->next = nullptr;
    if (tail == nullptr) {
      merged = take;
    } else {
      tail->next = take;
    }
    tail = take;
  }
  head = merged;
  last = tail;
  count += other->count;
  other->head = nullptr;
  other->last = nullptr;
  other->count = 0;
}

bool AtomicEventSet::removeEvent(BasicEvent* event) {
  Node* previous = nullptr;
  for (Node* n = head; n != nullptr; previous = n, n = n->next) {
    if (n->element->number > event->number) return false;
    if (n->element->number != event->number) continue;
    if (previous == nullptr) {
      head = n->next;
    } else {
      previous->next = n->next;
    }
    if (last == n) last = previous;
    --count;
    return true;
  }
  return false;
}

AtomicEventSet* AtomicEventSet::cloneSet() {
  auto* c = new AtomicEventSet();
  for (Node* n = head; n != nullptr; n = n->next) c->append(n->element);
  return c;
}

// ---------------------------------------------------------------------------------------------
// EventSet

void EventSet::init() {
  positive = new AtomicEventSet();
  negative = AtomicEventSet::empty();
  initPart();
}

int32_t EventSet::size() const { return positive->count + negative->count; }

EventSet* EventSet::copy() {
  auto* fresh = static_cast<EventSet*>(new_());
  // As `init` does, but with the cloned sets in place of two empty ones that would be
  // dropped at once.
  fresh->positive = positive->cloneSet();
  fresh->negative = negative->count == 0 ? AtomicEventSet::empty() : negative->cloneSet();
  fresh->initPart();
  copyPart(fresh);
  return fresh;
}

bool EventSet::isSure() {
  return positive->count == 1 && negative->count == 0 && positive->head->element->isSure();
}

bool EventSet::isImpossible() {
  return negative->count == 1 && positive->count == 0 && negative->head->element->isSure();
}

bool EventSet::isNegated(BasicEvent* event, AtomicEventSet* set) { return set->has(event); }

bool EventSet::isPossible() {
  AtomicEventSet::Node* a = positive->head;
  AtomicEventSet::Node* b = negative->head;
  while (a != nullptr && b != nullptr) {
    if (a->element->number == b->element->number) return false;
    if (a->element->number < b->element->number) {
      a = a->next;
    } else {
      b = b->next;
    }
  }
  return true;
}

bool EventSet::disjointNegation(BasicEvent* event, AtomicEventSet* set) {
  if (event->isSure()) return false;
  for (AtomicEventSet::Node* n = set->head; n != nullptr; n = n->next) {
    BasicEvent* p = n->element;
    if (!p->isSure() && eventsExclude(p, event)) return true;
  }
  return false;
}

bool EventSet::disjointConjunction(BasicEvent* event) { return disjointNegation(event, positive); }

bool EventSet::insertPositive(BasicEvent* event) {
  if (positive->count == 0 && negative->count == 0) {
    positive->insertEvent(event);
    return true;
  }
  if (isImpossible()) return false;
  if (isSure()) {
    AtomicEventSet::noteMember(event);
    positive->head->element = event;
    return true;
  }
  // A sure event adds nothing to a conjunction that holds other literals.
  if (event->isSure()) return true;
  if (positive->has(event)) return true;
  if (negative->has(event)) return false;
  if (disjointConjunction(event)) return false;
  AtomicEventSet::Node* previous = nullptr;
  for (AtomicEventSet::Node* n = negative->head; n != nullptr;) {
    AtomicEventSet::Node* following = n->next;
    if (!n->element->isSure() && eventsExclude(event, n->element)) {
      if (previous == nullptr) {
        negative->head = following;
      } else {
        previous->next = following;
      }
      if (negative->last == n) negative->last = previous;
      --negative->count;
    } else {
      previous = n;
    }
    n = following;
  }
  positive->insertEvent(event);
  return true;
}

bool EventSet::insertNegative(BasicEvent* event) {
  if (positive->count == 0 && negative->count == 0) {
    ownNegative()->insertEvent(event);
    return true;
  }
  if (isImpossible()) return false;
  if (event->isSure() || positive->has(event)) return false;
  if (disjointNegation(event, positive)) return true;
  if (isSure()) positive->cutHead();
  ownNegative()->insertEvent(event);
  return true;
}

void EventSet::delNegDisjointness() {
  if (positive->count == 0 || negative->count == 0) return;
  AtomicEventSet::Node* previous = nullptr;
  for (AtomicEventSet::Node* n = negative->head; n != nullptr;) {
    AtomicEventSet::Node* following = n->next;
    if (disjointNegation(n->element, positive)) {
      if (previous == nullptr) {
        negative->head = following;
      } else {
        previous->next = following;
      }
      if (negative->last == n) negative->last = previous;
      --negative->count;
    } else {
      previous = n;
    }
    n = following;
  }
}

int32_t EventSet::compare(EventSet* other) {
  EventSet* a = this;
  EventSet* b = other;
  const int32_t ap = a->positive->count, an = a->negative->count;
  const int32_t bp = b->positive->count, bn = b->negative->count;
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

EventSet* EventSet::union_(EventSet* other) {
  if (isImpossible()) return nullptr;
  auto* added = static_cast<EventSet*>(new_());
  added->init();
  // The negations taken out; the shared empty set while there are none.
  AtomicEventSet* implied = AtomicEventSet::empty();
  bool mergePositive = false;
  bool mergeNegative = false;

  // Positive literals.
  if (other->positive->count > 0 && !other->isSure()) {
    if (positive->count == 0 || isSure()) {
      for (auto* n = other->positive->head; n != nullptr; n = n->next) {
        if (negative->has(n->element)) return nullptr;
      }
      positive = other->positive->cloneSet();
      added->positive = positive;
    } else {
      for (auto* n = other->positive->head; n != nullptr; n = n->next) {
        BasicEvent* p = n->element;
        if (p->isSure() || positive->has(p)) continue;
        if (negative->has(p) || disjointConjunction(p)) return nullptr;
        added->positive->append(p);
      }
      mergePositive = added->positive->count > 0;
    }
    // Negations that a new positive literal implies are taken out.
    if (negative->count > 0 && added->positive->count > 0) {
      for (auto* n = negative->head; n != nullptr; n = n->next) {
        if (!disjointNegation(n->element, added->positive)) continue;
        if (implied == AtomicEventSet::empty()) implied = new AtomicEventSet();
        implied->append(n->element);
      }
      for (auto* n = implied->head; n != nullptr; n = n->next) negative->removeEvent(n->element);
    }
  }

  // Negated literals.
  if (other->negative->count > 0) {
    if (other->isImpossible()) {
      positive = new AtomicEventSet();
      negative = AtomicEventSet::empty();
      return nullptr;
    }
    for (auto* n = other->negative->head; n != nullptr; n = n->next) {
      BasicEvent* e = n->element;
      if (positive->has(e) || added->positive->has(e)) return nullptr;
      if (negative->has(e)) continue;
      if (disjointNegation(e, positive) || disjointNegation(e, added->positive)) continue;
      added->ownNegative()->append(e);
    }
    if (added->negative->count > 0) {
      if (isSure()) positive->cutHead();
      mergeNegative = true;
    }
  }

  if (mergePositive) {
    auto* incoming = added->positive->cloneSet();
    positive->concatDisjoint(incoming);
  }
  if (mergeNegative) {
    auto* incoming = added->negative->cloneSet();
    ownNegative()->concatDisjoint(incoming);
  }
  unionPart(added, implied);
  return added;
}

EventExpression* EventSet::expand(AtomicEventSet* visited) {
  return EventExpression::expandConjunction(this, visited);
}

void EventSet::displayTo(std::string& out) const {
  bool firstLiteral = true;
  for (auto* n = positive->head; n != nullptr; n = n->next) {
    if (!firstLiteral) out += " AND ";
    firstLiteral = false;
    n->element->displayTo(out);
  }
  for (auto* n = negative->head; n != nullptr; n = n->next) {
    if (!firstLiteral) out += " AND ";
    firstLiteral = false;
    out += '!';
    n->element->displayTo(out);
  }
}

void EventSet::display(std::ostream& out, int /*indentation*/) {
  std::string text;
  displayTo(text);
  out << text;
}
