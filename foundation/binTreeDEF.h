#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/arena.h"

class ARITY_LIST_CLASS;
class EventAttributes;
class SP_LIST;
class SString;
class TList;
class Tuple;

// An ordered store of tuples: the interface through which the relational operators read the
// tuple stores of the relations. Every store set keeps one TupleStorage keyed on whole tuples
// and one per indexed attribute position. `aBinTree` is the in-memory implementation; the
// store of an external relation binds the same virtual slots, so their order is part of the
// interface and must not change.
//
// Each store holds at most one selection (made by a comparison scan, a two-column filter or
// `set_action`), read with `get_tuple` until it answers none. An operation a store does not
// bind does nothing and answers none, 0 or false.
//
// Stores live in the run's arena and are shared by reference; they are never released.
class TupleStorage : public ArenaObject {
 public:
  // Iterator over all stored tuples in the store's order: `firstOP` starts, `nextOP` moves
  // on; `current` is the tuple delivered last, none at the end. Owned by the scan that made
  // it (not an arena object).
  class storageImplementationScanner {
   public:
    virtual ~storageImplementationScanner() = default;
    virtual void firstOP() {}
    virtual void nextOP() {}

    Tuple* current = nullptr;
  };

  // A second iterator kind; no operation of the system uses it.
  class storageImplementationKeyScanner {
   public:
    virtual ~storageImplementationKeyScanner() = default;
    virtual void firstOP() {}
    virtual void nextOP() {}

    Tuple* current = nullptr;
  };

  TupleStorage() = default;
  virtual ~TupleStorage() = default;
  TupleStorage(const TupleStorage&) = delete;
  TupleStorage& operator=(const TupleStorage&) = delete;

  // Slot 1: makes the scanner that `scan` drives. The base scanner delivers nothing.
  virtual storageImplementationScanner* newScanner() { return new storageImplementationScanner(); }

  // Slot 2 is the element type of the store (any object, narrowed to Tuple by the external
  // store); it has no operation in C++.

  // Slot 3: makes a key scanner; none unless a store binds it.
  virtual storageImplementationKeyScanner* newKeyScanner() { return nullptr; }

  // Slot 4: answers true when nothing is stored.
  virtual bool Empty() { return false; }

  // Slot 5: stores `tuple` unless an equal tuple is stored; answers the stored equal tuple,
  // or none when `tuple` is new and now stored. `positions` none keys the tuple by itself;
  // otherwise the key holds the tuple's values at the listed positions, in list order.
  // `flag` false promises that no equal tuple is stored (the store then skips the look-up);
  // pass true whenever that is not certain.
  virtual Tuple* insert(Tuple* /*tuple*/, ARITY_LIST_CLASS* /*positions*/, bool /*flag*/) {
    return nullptr;
  }

  // Slot 6: answers the stored tuple equal to `tuple`, or none.
  virtual Tuple* inStorage(Tuple* /*tuple*/) { return nullptr; }

  // Slot 7: selects all stored tuples for `get_tuple`.
  virtual void set_action() {}

  // Slot 8: answers the next tuple of the current selection; none after the last one and
  // whenever there is no selection.
  virtual Tuple* get_tuple() { return nullptr; }

  // Slot 9: selects by a list of condition triples (left side, operator, right side);
  // answers the number of selected tuples. Only the external store binds it.
  virtual int32_t scanMulti(SString* /*conditions*/) { return 0; }

  // Slots 10 to 15: select the tuples whose key sorts before, before or equal to, equal to,
  // after, after or equal to, or differs from `key`. Keys of another size than the stored
  // keys satisfy only `scan_NotEqual`. Each replaces the previous selection.
  virtual void scan_less(SP_LIST* /*key*/) {}
  virtual void scan_lessEqual(SP_LIST* /*key*/) {}
  virtual void scan_equal(SP_LIST* /*key*/) {}
  virtual void scan_greater(SP_LIST* /*key*/) {}
  virtual void scan_greaterEqual(SP_LIST* /*key*/) {}
  virtual void scan_NotEqual(SP_LIST* /*key*/) {}

  // Slots 16 to 21: select the tuples whose value at 1-based position `pos1` is equal to,
  // before or equal to, after or equal to, before, after, or different from their value at
  // `pos2`. A tuple without a value at either position is never selected.
  virtual void EqualAttrEval(int32_t /*pos1*/, int32_t /*pos2*/) {}
  virtual void LessEqualAttrEval(int32_t /*pos1*/, int32_t /*pos2*/) {}
  virtual void GreaterEqualAttrEval(int32_t /*pos1*/, int32_t /*pos2*/) {}
  virtual void LessAttrEval(int32_t /*pos1*/, int32_t /*pos2*/) {}
  virtual void GreaterAttrEval(int32_t /*pos1*/, int32_t /*pos2*/) {}
  virtual void NotEqualAttrEval(int32_t /*pos1*/, int32_t /*pos2*/) {}

  // Slot 22: answers a new list of the projected copies that `scanProjectedTuple` makes;
  // none unless a store binds it.
  virtual TList* getProjectedTuple() { return nullptr; }

  // Slot 23: store-specific set-up.
  virtual void init() {}

  // Slot 24: nothing binds it.
  virtual void open() {}

  // Slot 25: answers a copy of the store for another relation. `targetAttributes` is the
  // receiving relation's disjointness key or none, `weight` its rule weight and
  // `targetName` its name or none; the in-memory tree documents the per-tuple adjustment.
  virtual TupleStorage* clone(EventAttributes* /*targetAttributes*/, double /*weight*/,
                              const std::string* /*targetName*/) {
    return nullptr;
  }

  // Answers the number of stored tuples.
  int32_t size() const { return tupleCount; }

  // Answers the number of values of the stored tuples.
  int32_t tupleSize() const { return arity; }

  // Sets the positions that `scanProjectedTuple` projects onto.
  void setProjection(ARITY_LIST_CLASS* positions) { projection = positions; }

  // Runs `body(current)` for every stored tuple, in the store's order (ascending key order
  // for the in-memory tree). Uses its own scanner, so the selection is not disturbed.
  template <class Body>
  void scan(Body&& body) {
    std::unique_ptr<storageImplementationScanner> scanner(newScanner());
    if (scanner == nullptr) return;
    scanner->firstOP();
    while (scanner->current != nullptr) {
      body(scanner->current);
      scanner->nextOP();
    }
  }

  // Prints every stored tuple with its own `display` on a line of its own on the screen, in
  // `scan` order.
  void displayTuples();

  // Runs `body(current)` once per stored tuple t, in `scan` order, with `current` a new
  // BasicEvent holding t's values at the positions of `projection` (in list order) whose
  // event is its own AND t's event.
  template <class Body>
  void scanProjectedTuple(Body&& body) {
    scan([&](Tuple* t) { body(projectTuple(t)); });
  }

 protected:
  // Answers the projected copy of `t` that `scanProjectedTuple` hands out.
  Tuple* projectTuple(Tuple* t);

  // The number of stored tuples.
  int32_t tupleCount = 0;
  // The positions of `scanProjectedTuple`; none until `setProjection`.
  ARITY_LIST_CLASS* projection = nullptr;
  // The number of values of the stored tuples.
  int32_t arity = 0;
};
