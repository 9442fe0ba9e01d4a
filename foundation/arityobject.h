#pragma once

#include <cstdint>
#include <string>

#include "foundation/tvlistDEF.h"

// One signed 32-bit integer as a listable object: the element of ARITY_LIST_CLASS.
class IntegerObject : public TvObject {
 public:
  IntegerObject() = default;
  explicit IntegerObject(int32_t v) : value(v) {}

  TV_OBJECT_NEW(IntegerObject)

  // Prints the value in decimal.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  int32_t value = 0;
};

// A list of 1-based attribute positions, used by every operator and index to name columns.
class ARITY_LIST_CLASS : public TvList<IntegerObject> {
 public:
  TV_OBJECT_NEW(ARITY_LIST_CLASS)

  // Appends a new integer object holding `n`; answers true.
  bool insert_integer(int32_t n);

  // Answers the first element's value in `value` and true; false on an empty list.
  bool first_integer(int32_t& value);

  // Answers the next element's value (after `first_integer`) in `value` and true; false when
  // the list is exhausted.
  bool next_integer(int32_t& value);

  // Prints the values in list order separated by "," (no blanks, brackets or newline);
  // nothing for an empty list.
  void display();
  // Appends the same text to `out`.
  void displayTo(std::string& out);

  // Answers the position held in slot `i` (1-based); 0 for an empty or deleted slot and for
  // `i` outside 1..count. A cheap, non-virtual read for the tuple operations.
  int32_t positionAt(int32_t i) {
    IntegerObject* e = TvList<IntegerObject>::get(i);
    if (e == nullptr || isPlaceholder(e)) return 0;
    return e->value;
  }
};
