/*
 * Renders a literal by appending to a caller's string, which display fills first and then writes
 * to the screen in one piece.
 */
#include <typeinfo>

#include "deduction/literalDEF.h"
#include "foundation/tvObjectDEF.h"

void Literal::init() {
  name.clear();
  parameters = new ParameterList;
  parameters->init();
}

bool Literal::isPositive() const { return typeid(*this) == typeid(PositiveLiteral); }

bool Literal::isNegative() const { return typeid(*this) == typeid(NegativeLiteral); }

void Literal::displayTo(std::string& out) const {
  // The list stays null until init runs or a caller assigns one.
  if (parameters == nullptr) {
    out += "(* Undefined *)";
    return;
  }
  if (isNegative()) out += '!';
  out += name;
  out += '(';
  parameters->displayTo(out);
  out += ')';
}

void Literal::display() const {
  std::string text;
  displayTo(text);
  screen() << text;
}

