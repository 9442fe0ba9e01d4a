/*
 * Fills, walks and prints lists of integers; a walk step that answers false leaves the caller's
 * variable unchanged, and both print forms share one text builder.
 */
#include "foundation/arityobject.h"

#include <ostream>

void IntegerObject::display(std::ostream& out, int) { out << value; }

bool ARITY_LIST_CLASS::insert_integer(int32_t n) {
  insert(new IntegerObject(n));
  return true;
}

bool ARITY_LIST_CLASS::first_integer(int32_t& value) {
  IntegerObject* e = first();
  if (e == nullptr) return false;
  value = e->value;
  return true;
}

bool ARITY_LIST_CLASS::next_integer(int32_t& value) {
  IntegerObject* e = next();
  if (e == nullptr) return false;
  value = e->value;
  return true;
}

void ARITY_LIST_CLASS::display() {
  std::string text;
  displayTo(text);
  screen() << text;
}

void ARITY_LIST_CLASS::displayTo(std::string& out) {
  // Cleared only after a value is written, so a skipped null leaves no stray comma: 3, null, 5
  // gives "3,5".
  bool firstValue = true;
  scan([&](IntegerObject* current) {
    if (current == nullptr) return;
    if (!firstValue) out += ',';
    out += std::to_string(current->value);
    firstValue = false;
  });
}
