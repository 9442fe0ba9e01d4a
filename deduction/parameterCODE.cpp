/*
 * Compares terms by exact class plus text, and searches and prints parameter lists term by term.
 */
#include <typeinfo>

#include "deduction/parameterDEF.h"
#include "foundation/arena.h"
#include "foundation/tvObjectDEF.h"

Parameter::Parameter(std::string t) : text(std::move(t)) {
  // Capacity above that of an empty string means the text has its own heap buffer, which only the
  // destructor frees; shorter text sits inside the object.
  if (text.capacity() > std::string().capacity()) arena::destroyAtDrop(this);
}

bool Parameter::equal(const Parameter*) const { return false; }

void Parameter::display() const { screen() << text; }

bool Parameter::isVariable() const { return typeid(*this) == typeid(Variable); }

bool Parameter::isConstant() const { return typeid(*this) == typeid(Constant); }

bool Parameter::isUnused() const { return typeid(*this) == typeid(UnusedVariable); }

bool Variable::equal(const Parameter* other) const {
  return other != nullptr && typeid(*other) == typeid(Variable) && other->text == text;
}

bool Constant::equal(const Parameter* other) const {
  return other != nullptr && typeid(*other) == typeid(Constant) && other->text == text;
}

int32_t ParameterList::position(const Parameter* p) {
  for (int32_t i = 1; i <= count; ++i) {
    Parameter* e = get(i);
    if (e == nullptr || isPlaceholder(e)) continue;
    // The class of p picks the test, so an UnusedVariable, which inherits the base equal, is never
    // found.
    if (p->equal(e)) return i;
  }
  return count + 1;
}

// A miss in a list of 3 gives position 4, and 4 <= 3 is false.
bool ParameterList::has(const Parameter* p) { return position(p) <= count; }

void ParameterList::displayTo(std::string& out, const char* separator) {
  bool firstOne = true;
  scan([&](Parameter* p) {
    if (!firstOne) out += separator;
    firstOne = false;
    if (p != nullptr) p->displayTo(out);
  });
}
