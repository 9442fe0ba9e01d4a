/*
 * Creates the two lists of a body, null until init runs, and renders them through displayTo, which
 * skips a null list.
 */
#include "foundation/tvObjectDEF.h"
#include "deduction/subgoalsDEF.h"

void Subgoals::init() {
  literals = new LiteralList;
  literals->init();
  builtIns = new BuiltInList;
  builtIns->init();
}

void Subgoals::displayTo(std::string& out) const {
  if (literals != nullptr) {
    bool firstOne = true;
    literals->scan([&](Literal* l) {
      if (!firstOne) out += " & ";
      // Cleared before the null test, so a null literal would still get its separator.
      firstOne = false;
      if (l != nullptr) l->displayTo(out);
    });
  }
  if (builtIns != nullptr) {
    builtIns->scan([&](BuiltIn* b) {
      out += " & ";
      if (b != nullptr) b->displayTo(out);
    });
  }
}

void Subgoals::display() const {
  std::string text;
  displayTo(text);
  screen() << text;
}
