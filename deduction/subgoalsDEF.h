#pragma once

#include <string>

#include "deduction/builtInDEF.h"
#include "deduction/literalDEF.h"

// A rule body or a query: its literals and its comparisons, each in the order written. The
// relative order of a literal and a comparison is not kept.
class Subgoals : public ArenaObject {
 public:
  Subgoals() = default;
  virtual ~Subgoals() = default;

  // Gives the body a new empty literal list and a new empty comparison list.
  virtual void init();
  // Prints the literals separated by " & ", then every comparison preceded by " & " (also
  // the first one of a body without literals), on the screen, without a line end.
  virtual void display() const;

  // Appends what `display` prints to `out`.
  void displayTo(std::string& out) const;

  LiteralList* literals = nullptr;
  BuiltInList* builtIns = nullptr;
};
