#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/arityobject.h"
#include "foundation/tvObjectDEF.h"
#include "foundation/tvTextDEF.h"

// An ordered list of text values at positions 1..size with a read cursor: the values of a
// tuple, or the key of an index entry.
//
// Values are interned TvTexts shared by reference between lists; a list never copies or
// releases them, so equal values are the same object and `equal` compares pointers. The
// value array lives in the arena; a clone shares its source's array until either of them
// changes, which then copies it first. Comparisons read the bytes only at the first
// differing position.
class SP_LIST : public TvObject {
 public:
  SP_LIST() = default;

  TV_OBJECT_NEW(SP_LIST)

  // Prepares a list just made by `new_`; the subclass part only. Creating a list with its
  // constructor runs the class's own `init` there; `new_` never does.
  virtual void init();

  // Answers a list of the receiver's class holding the same value objects in the same order:
  // `new_`, then its `init`, then the values; subclasses add their part after this one.
  virtual SP_LIST* clone();

  // Answers the number of values (a tuple's arity).
  int32_t size() const { return valueCount; }

  // Runs `body(current)` for the values at positions 1 to size, in order.
  template <class Body>
  void scan(Body&& body) const {
    for (int32_t i = 0; i < valueCount; ++i) body(values[i]);
  }

  // Sets the cursor to 1 and answers value 1; nullptr when the list is empty.
  const TvText* first();
  // Advances the cursor and answers the value there; nullptr beyond size.
  const TvText* next();

  // Removes every value; the cursor keeps its position.
  void clear() { valueCount = 0; }

  // Answers true when `other` has the same size and equal values at every position.
  bool equal(const SP_LIST* other) const;
  // Answers true when `other` sorts before this list: same size and, at the first differing
  // position, this list's value is greater in unsigned byte order. False for `other` none,
  // different sizes and equal lists.
  bool less(const SP_LIST* other) const;
  // Answers true when `other` sorts after this list: same size and, at the first differing
  // position, this list's value is smaller in unsigned byte order. False for `other` none,
  // different sizes and equal lists.
  bool greater(const SP_LIST* other) const;

  // Orders lists of different sizes by size, lists of one size by unsigned byte order at the
  // first differing position. Answers <0 when this list sorts first, 0 when the lists are
  // equal, >0 otherwise; a total order for index trees.
  int compare(const SP_LIST& other) const;

  // Appends the value holding the bytes of `text` (up to its first NUL); answers true.
  bool insert(std::string_view text);
  // Appends `value` without copying its bytes: the interned object for them, which is
  // `value` itself when it is interned. Answers false, appending nothing, for nullptr.
  bool insertTvText(const TvText* value);

  // Answers the values at positions 1..size as an array indexed from 0 (none when empty);
  // valid until the list changes.
  const TvText* const* valueArray() const { return values; }

  // Answers the value at position `i` (1-based); nullptr when `i` is outside 1..size.
  const TvText* get(int32_t i) const {
    return (i >= 1 && i <= valueCount) ? values[i - 1] : nullptr;
  }

  // Makes room for `n` values so that appending up to `n` needs no further allocation.
  void reserve(int32_t n);

 protected:
  // Appends `value`, which must be interned (a value read from another list).
  void appendValue(const TvText* value);

 private:

  // values[0 .. valueCount-1] are positions 1..size. valueCapacity 0 with values set means
  // the array is shared with a clone and must be copied before it is written.
  const TvText** values = nullptr;
  int32_t valueCount = 0;
  int32_t valueCapacity = 0;

 public:
  // The position of the value last delivered by `first` or `next`. Declared last: a
  // subclass's first field of four bytes fills the word it leaves.
  int32_t cursor = 0;
};

// A row of a relation: adds the tuple text form, concatenation for joins, equality on chosen
// positions and the hash over chosen positions. Every tuple the system stores or derives is
// a BasicEvent, which continues this class's virtual operations in their order.
class Tuple : public SP_LIST {
 public:
  Tuple() { init(); }

  TV_OBJECT_NEW(Tuple)

  // Prints "(", the values separated by ", ", and ")." (so "(a, b)." and "()."), with no
  // newline and no indentation. A subclass prints its part first and then calls this one.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  Tuple* clone() override;

  // Answers a new tuple of the receiver's class (`new_`, then `init`) whose values are
  // chosen by `positions` from the concatenation of this tuple with the columns
  // `otherPositions` of `other`: 1 to size are this tuple's columns, size + k is column
  // otherPositions[k] of `other`. A position that names no value adds none. Timed by
  // `concatByNumberTime`; a subclass that adds its part builds with `concatValues2` inside
  // one ConcatByNumberTiming so that its part is timed too.
  virtual Tuple* concat_by_number2(Tuple* other, ARITY_LIST_CLASS* otherPositions,
                                   ARITY_LIST_CLASS* positions);

  // Makes this tuple's values those that `source->concat_by_number2(other, otherPositions,
  // positions)` gives its result, in this tuple's own array: a reused probe for look-ups.
  // This tuple must never have been cloned (its array is its own).
  void assignConcat2(const Tuple* source, const Tuple* other, ARITY_LIST_CLASS* otherPositions,
                     ARITY_LIST_CLASS* positions);

  // Answers this tuple's `clone()` with other's values at `positions` appended in list
  // order; a position beyond other's size adds no value. A subclass adds its part after
  // this one.
  virtual Tuple* concat_by_number(Tuple* other, ARITY_LIST_CLASS* positions);

  // Answers true when, for each k, this tuple's value at positionsA[k] equals other's value
  // at positionsB[k]; true for an empty positionsA. A position that names no value matches
  // nothing. Timed by `equalByPosTime`.
  bool equalByPos(const Tuple* other, ARITY_LIST_CLASS* positionsA,
                  ARITY_LIST_CLASS* positionsB) const;

  // The same as `insert`.
  bool append(std::string_view text) { return insert(text); }

  // Answers the hash over `positions`: for each listed position in order the value's weight
  // is added to a running weight S and S to the result H (so 3*w1 + 2*w2 + w3 for three
  // positions), in 32-bit arithmetic that wraps around; long values can make it negative.
  // A position that names no value weighs 0. Traces "H:" and H at level 4 of "relation".
  int32_t hash(ARITY_LIST_CLASS* positions) const;

  // Appends the tuple text form that `display` prints to `out`.
  void displayTo(std::string& out) const;

 protected:
  // The values part of `concat_by_number2`, without timing and without subclass part.
  Tuple* concatValues2(Tuple* other, ARITY_LIST_CLASS* otherPositions,
                       ARITY_LIST_CLASS* positions);
};

// Times a tuple concatenation on `concatByNumberTime` for as long as it lives. The timer
// runs only while the statistics that print it are on (level 7 of "relation"), so that the
// join loops do not read the processor clock for nothing.
class ConcatByNumberTiming {
 public:
  ConcatByNumberTiming();
  ~ConcatByNumberTiming();
  ConcatByNumberTiming(const ConcatByNumberTiming&) = delete;
  ConcatByNumberTiming& operator=(const ConcatByNumberTiming&) = delete;

 private:
  bool running;
};
