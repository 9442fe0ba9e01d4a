#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "foundation/tvObjectDEF.h"

// One side of a comparison in a selection condition: a constant text or a column of the
// operand's tuples. Sides are shared by reference between the conditions that use them (the
// optimiser copies a condition and keeps its sides); they never change after creation.
class SelectionParameter : public TvObject {
 public:
  TV_OBJECT_NEW(SelectionParameter)

  // Prints the side; nothing for the base.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Exact-class tests: a subclass of SelectionConstant or Attribute does not count.
  bool isConstant() const;
  bool isAttribute() const;
};

// A constant side: the constant as written in the program text (a quoted constant keeps its
// double quotes). Compared byte by byte as a text, never as a number.
class SelectionConstant : public SelectionParameter {
 public:
  SelectionConstant() = default;
  // A constant made in a query's region whose text does not fit the string itself gives the
  // text back with the region.
  explicit SelectionConstant(std::string text);

  TV_OBJECT_NEW(SelectionConstant)

  // Prints the value between two double-quote characters on the screen.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  std::string value;
};

// A column side: a 1-based position in the operand's tuples.
class Attribute : public SelectionParameter {
 public:
  Attribute() = default;
  explicit Attribute(int32_t position) : column(position) {}

  TV_OBJECT_NEW(Attribute)

  // Prints the column in decimal on the screen.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  int32_t column = 0;
};
