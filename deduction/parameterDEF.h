#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/tvlistDEF.h"

// A term of the program: a variable or a constant. `text` is the variable's name or the
// constant exactly as written (a double-quoted constant keeps its quotes). The kind of a
// term is its exact class; `Parameter` itself is never used as a term.
class Parameter : public ArenaObject {
 public:
  Parameter() = default;
  // A term made in a query's region whose text does not fit the string itself gives the
  // text back with the region.
  explicit Parameter(std::string t);
  virtual ~Parameter() = default;

  // Answers whether `other` is a term of exactly this class with the same text; false for
  // the base class.
  virtual bool equal(const Parameter* other) const;
  // Prints `text` on the screen.
  virtual void display() const;

  // Appends what `display` prints to `out`.
  void displayTo(std::string& out) const { out += text; }

  // Exact-class tests.
  bool isVariable() const;
  bool isConstant() const;
  bool isUnused() const;

  std::string text;
};

// A variable term: its text begins with an upper-case letter or "_".
class Variable : public Parameter {
 public:
  Variable() = default;
  explicit Variable(std::string t) : Parameter(std::move(t)) {}
  bool equal(const Parameter* other) const override;
};

// A constant term: its text begins with a lower-case letter, a digit or "." or is a text in
// double quotes, quotes included.
class Constant : public Parameter {
 public:
  Constant() = default;
  explicit Constant(std::string t) : Parameter(std::move(t)) {}
  bool equal(const Parameter* other) const override;
};

// A variable that occurs once in its rewritten rule, in a positive body literal: the
// literal's translation keeps no column for it (there is some value). Neither a Variable nor
// a Constant; equal to no term.
class UnusedVariable : public Parameter {
 public:
  explicit UnusedVariable(std::string t) : Parameter(std::move(t)) {}
};

// The arguments of a literal or a comparison, in order. Several rules may share one list.
class ParameterList : public TvList<Parameter> {
 public:
  TV_OBJECT_NEW(ParameterList)

  // Answers the 1-based position of the first element equal to `p` (the class of `p`
  // decides the test); count + 1 when there is none, so 1 for an empty list.
  int32_t position(const Parameter* p);
  // Answers whether some element is equal to `p`. Unlike the container's `has`, which stays
  // false so that `insert` and `clone` keep repeated terms, this one compares terms.
  bool has(const Parameter* p);
  // Answers a new list holding the same elements, placeholder slots left out.
  ParameterList* clone() override { return static_cast<ParameterList*>(TvList::clone()); }
  // Appends the texts separated by `separator` to `out`.
  void displayTo(std::string& out, const char* separator = ",");
};
