#pragma once

#include <string>

#include "deduction/parameterDEF.h"
#include "foundation/arena.h"

// A predicate occurrence in a rule head or body. Only the two subclasses are used; whether
// a literal is negated is decided by its exact class alone.
class Literal : public ArenaObject {
 public:
  // A literal made in a region gives back its name with it.
  Literal() { arena::destroyAtDrop(this); }
  virtual ~Literal() = default;

  // Gives the literal an empty name and a new empty parameter list.
  virtual void init();
  // Prints the literal in program syntax on the screen, without a line end: "!" for a
  // negated literal, the name, "(", the parameters separated by ",", ")". Prints
  // "(* Undefined *)" when the parameter list is absent.
  virtual void display() const;

  // Appends what `display` prints to `out`.
  void displayTo(std::string& out) const;

  // Exact-class tests.
  bool isPositive() const;
  bool isNegative() const;

  std::string name;
  ParameterList* parameters = nullptr;
};

// A literal that holds when its tuple is derived.
class PositiveLiteral : public Literal {};

// A negated body literal: "!" before the predicate.
class NegativeLiteral : public Literal {};

// The literals of one body, in the order written.
class LiteralList : public TvList<Literal> {
 public:
  TV_OBJECT_NEW(LiteralList)

  // Answers a new list holding the same elements, placeholder slots left out.
  LiteralList* clone() override { return static_cast<LiteralList*>(TvList::clone()); }
};
