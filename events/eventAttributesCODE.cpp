#include "events/eventAttributesDEF.h"

#include "events/basicEventDEF.h"

void ListOfInteger::display(std::ostream& out, int /*indentation*/) {
  std::string text;
  displayTo(text);
  out << text;
}

void ListOfInteger::displayTo(std::string& out) const {
  out += '(';
  // The counter runs over all elements, so a position not above the one before prints only
  // the separator and "dk".
  int32_t i = 0;
  bool firstElement = true;
  for (const Element* e = head; e != nullptr; e = e->next) {
    ++i;
    if (!firstElement) out += ',';
    firstElement = false;
    while (i < e->value) {
      out += "av,";
      ++i;
    }
    out += "dk";
  }
  out += ')';
}

void ListOfInteger::append(int32_t position) {
  Element* e = new Element();
  e->value = position;
  if (head == nullptr) {
    head = e;
  } else {
    // The last element is found from `head` when the list was filled by direct links.
    Element* tail = last;
    if (tail == nullptr) {
      tail = head;
      while (tail->next != nullptr) tail = tail->next;
    }
    tail->next = e;
  }
  last = e;
}

void EventAttributes::display(std::ostream& out, int indentation) {
  tabulate(out, indentation);
  out << '#';
  if (name != nullptr) out << name->view();
  if (keyPositions != nullptr) keyPositions->display(out, 0);
}

EventAttributes* EventAttributes::clone() {
  auto* copy = new EventAttributes();
  copy->name = name;
  copy->keyPositions = keyPositions;
  return copy;
}

bool EventAttributes::areDisjoint(const BasicEvent* first, const BasicEvent* second) const {
  if (keyPositions == nullptr) return false;
  if (first == nullptr || second == nullptr) return false;
  if (first->attributes == nullptr || second->attributes == nullptr) return false;
  if (first->independent || second->independent) return false;
  if (first->attributes->name != second->attributes->name) return false;
  for (const ListOfInteger::Element* e = keyPositions->head; e != nullptr; e = e->next) {
    const TvText* a = first->get(e->value);
    const TvText* b = second->get(e->value);
    if (a == nullptr || b == nullptr) return false;
    if (!equalText(a, b)) return false;
  }
  return true;
}
