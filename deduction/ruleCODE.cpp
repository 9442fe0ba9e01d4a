/*
 * Creates, prints and finds rules by head name; `display` sends the text built by `displayTo` to
 * the screen, so printed and stored forms of a rule agree.
 */
#include "foundation/tvObjectDEF.h"
#include "deduction/ruleDEF.h"

void Rule::init() {
  head = new PositiveLiteral;
  head->init();
  body = new Subgoals;
  body->init();
  weight = 1.0;
}

void Rule::displayTo(std::string& out) const {
  if (head != nullptr) head->displayTo(out);
  out += " :- ";
  if (body != nullptr) body->displayTo(out);
  out += '.';
}

void Rule::display() const {
  std::string text;
  displayTo(text);
  screen() << text;
}

Rule* RuleList::get(const std::string& key) {
  return find([&key](Rule* r) { return r != nullptr && r->head != nullptr && r->head->name == key; });
}

