#pragma once

#include <string>

#include "deduction/parameterDEF.h"

// A comparison subgoal of a rule body or a query. Its kind is its exact class, one of the six
// subclasses; `BuiltIn` itself is never used. A negated comparison is stored as the
// complementary class, so a built-in never shows a "!".
class BuiltIn : public ArenaObject {
 public:
  BuiltIn() = default;
  virtual ~BuiltIn() = default;

  // Gives the built-in a new empty argument list.
  virtual void init();
  // Prints the symbol and then, when `arguments` is present, "(" the arguments separated
  // by "," ")" on the screen, without a line end: >(X,Y).
  virtual void display() const;

  // Answers the comparison symbol ("=", "<>", ">", "<", ">=", "<="); empty for the base.
  virtual const char* symbol() const { return ""; }
  // Appends what `display` prints to `out`.
  void displayTo(std::string& out) const;

  ParameterList* arguments = nullptr;
};

// The first argument equals the second: "=".
class EqualBuiltIn : public BuiltIn {
 public:
  const char* symbol() const override { return "="; }
};

// The arguments differ: "<>".
class NotEqualBuiltIn : public BuiltIn {
 public:
  const char* symbol() const override { return "<>"; }
};

// The first argument is greater than the second: ">".
class GreaterBuiltIn : public BuiltIn {
 public:
  const char* symbol() const override { return ">"; }
};

// The first argument is less than the second: "<".
class LowerBuiltIn : public BuiltIn {
 public:
  const char* symbol() const override { return "<"; }
};

// The first argument is greater than or equal to the second: ">=".
class GreaterEqualBuiltIn : public BuiltIn {
 public:
  const char* symbol() const override { return ">="; }
};

// The first argument is less than or equal to the second: "<=".
class LowerEqualBuiltIn : public BuiltIn {
 public:
  const char* symbol() const override { return "<="; }
};

// The comparisons of one body, in the order written.
class BuiltInList : public TvList<BuiltIn> {
 public:
  TV_OBJECT_NEW(BuiltInList)

  // Answers a new list holding the same elements, placeholder slots left out.
  BuiltInList* clone() override { return static_cast<BuiltInList*>(TvList::clone()); }
};
