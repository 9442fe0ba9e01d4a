#pragma once

#include <cstdint>
#include <string>

#include "foundation/TupleStoreSet.h"
#include "foundation/binTreeDEF.h"

class DBExtern;

// The ordered store of an external relation: every scan, comparison scan, two-column filter
// and condition list becomes a request of its DBExtern, and `get_tuple` hands out the rows of
// the last request. It holds one selection at a time and reports a fixed count of 1000000.
// Shared by every copy of the relation; never copied.
class extStore : public TupleStorage {
 public:
  // The full scan: one request to every source, the rows in arrival order.
  class implementationScanner : public storageImplementationScanner {
   public:
    explicit implementationScanner(extStore* store) : store(store) {}
    void firstOP() override;
    void nextOP() override;

   private:
    extStore* store;
  };

  // The fixed tuple count of every external store.
  static constexpr int32_t fixedCount = 1000000;

  storageImplementationScanner* newScanner() override { return new implementationScanner(this); }
  bool Empty() override { return tupleCount == 0; }
  Tuple* inStorage(Tuple* tuple) override;
  Tuple* get_tuple() override;
  int32_t scanMulti(SString* conditions) override;
  void scan_less(SP_LIST* key) override { scanAll("<", key); }
  void scan_lessEqual(SP_LIST* key) override { scanAll("<=", key); }
  void scan_equal(SP_LIST* key) override { scanAll("=", key); }
  void scan_greater(SP_LIST* key) override { scanAll(">", key); }
  void scan_greaterEqual(SP_LIST* key) override { scanAll(">=", key); }
  void scan_NotEqual(SP_LIST* key) override { scanAll("<>", key); }
  void EqualAttrEval(int32_t pos1, int32_t pos2) override { scanAttr("=", pos1, pos2); }
  void LessEqualAttrEval(int32_t pos1, int32_t pos2) override { scanAttr("<=", pos1, pos2); }
  void GreaterEqualAttrEval(int32_t pos1, int32_t pos2) override { scanAttr(">=", pos1, pos2); }
  void LessAttrEval(int32_t pos1, int32_t pos2) override { scanAttr("<", pos1, pos2); }
  void GreaterAttrEval(int32_t pos1, int32_t pos2) override { scanAttr(">", pos1, pos2); }
  void NotEqualAttrEval(int32_t pos1, int32_t pos2) override { scanAttr("<>", pos1, pos2); }
  // Makes and authorises the DBExtern; the count becomes 1000000.
  void init() override;
  // Prints "(* ERROR: CLONE in EXT*)" and ends the run.
  TupleStorage* clone(EventAttributes* targetAttributes, double weight,
                      const std::string* targetName) override;

  // Sets the arity before `init`.
  void setArity(int32_t n) { arity = n; }
  // Requests every row (the full scan's request); read them with `get_tuple`.
  void selectAll();

  // The positions the comparison scans compare with their key's values, in order.
  ARITY_LIST_CLASS* scanPositions = nullptr;
  EventAttributes* eventAttributes = nullptr;
  std::string relationName;
  DBExtern* dbExtern = nullptr;

 private:
  void scanAll(const char* op, SP_LIST* key);
  void scanAttr(const char* op, int32_t first, int32_t second);
};

// The tuple store of an external relation: one extStore. Insertion and deletion are refused
// with a message; a copy of the relation shares this very store.
class extTupleStoreSet : public TupleStoreSet {
 public:
  void init() override;
  int32_t countTuple() override;
  // Prints "(* Try to insertTuple in External Relation: Error *)"; stores nothing and
  // answers none with `insertRefused` true.
  Tuple* insert_tuple(Tuple* tuple, ARITY_LIST_CLASS* positions) override;
  // Prints "(* Try to delete Tuple in External Relation: Error *)".
  void deleteTuple(Tuple* tuple) override;
  // Answers this store itself.
  TupleStoreSet* clone(EventAttributes* targetAttributes, double weight,
                       const std::string* targetName) override;
  bool isEmpty() override;
  Tuple* inStorageSet(Tuple* tuple) override;
  TupleStorage* getFirst() override;
  // Sets the extStore's scan positions and answers it; no index is built.
  TupleStorage* getStoreSet(ARITY_LIST_CLASS* positions) override;
  // Every row of a full scan on a line of its own.
  void display() override;
  int32_t tupleSize() override;

  extStore* storage = nullptr;

 protected:
  void setNamePart() override;
};

// Answers `store` as an external tuple store (exactly that class), or none.
extTupleStoreSet* asExternal(TupleStoreSet* store);
// Answers `storage` as an external ordered store (exactly that class), or none.
extStore* asExternal(TupleStorage* storage);

// Answers a store that holds the tuples of `store` in memory: `store` itself when it is not
// external, otherwise a new in-memory store holding the rows of one full scan (the cached
// row events themselves).
TupleStoreSet* inMemory(TupleStoreSet* store);
