/*
 * Gives a comparison its argument list and renders it as text, building the whole string before
 * one write to the screen.
 */
#include "deduction/builtInDEF.h"
#include "foundation/tvObjectDEF.h"

void BuiltIn::init() {
  arguments = new ParameterList;
  arguments->init();
}

void BuiltIn::displayTo(std::string& out) const {
  out += symbol();
  if (arguments != nullptr) {
    out += '(';
    arguments->displayTo(out);
    out += ')';
  }
}

void BuiltIn::display() const {
  std::string text;
  displayTo(text);
  screen() << text;
}

