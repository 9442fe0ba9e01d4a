#pragma once

#include <cstdint>
#include <string>

#include "foundation/aBinTreeDEF.h"
#include "foundation/allKeyStoreDEF.h"
#include "foundation/arena.h"
#include "foundation/binTreeDEF.h"
#include "foundation/tvlistDEF.h"

class ARITY_LIST_CLASS;
class EventAttributes;
class Tuple;

// The tuple store of a relation: a set of tuples without duplicates (tuples equal at every
// position are one tuple) together with the ordered stores through which the operators read
// them. `wood` is the in-memory store of every ordinary relation; the external store binds
// the same virtual slots, so their order is part of the interface and must not change. The
// base runs only the subclass part: an operation a store does not bind does nothing and
// answers none, 0 or false.
//
// Stores live in the run's arena and are shared by reference between relations and algebra
// nodes; they are never released.
class TupleStoreSet : public ArenaObject {
 public:
  // A store made in a region gives back its names with it.
  TupleStoreSet() { arena::destroyAtDrop(this); }
  virtual ~TupleStoreSet() = default;
  TupleStoreSet(const TupleStoreSet&) = delete;
  TupleStoreSet& operator=(const TupleStoreSet&) = delete;

  // Slot 1: store-specific set-up; the in-memory store is ready after construction.
  virtual void init() {}
  // Slot 2: puts `tree` at `position` (1-based) as the index on that position; a filled slot
  // keeps its tree.
  virtual void insertPlace(aBinTree* /*tree*/, int32_t /*position*/) {}
  // Slot 3: appends `tree` to the index trees; nothing calls it.
  virtual void insert(TupleStorage* /*tree*/) {}
  // Slot 4: assigns `name`, then the subclass part.
  virtual void setName(const std::string& newName) {
    name = newName;
    setNamePart();
  }
  // Slot 5: answers the number of stored tuples.
  virtual int32_t countTuple() { return 0; }
  // Slot 6: stores `tuple`; answers the stored tuple equal to it at every position (the
  // caller merges the events) or none. None also when nothing was stored because `tuple` is
  // none or has another arity than the stored tuples: `insertRefused` then answers true.
  // `positions` is the relation's list of positions to keep indexed; ignored in memory.
  virtual Tuple* insert_tuple(Tuple* /*tuple*/, ARITY_LIST_CLASS* /*positions*/) {
    return nullptr;
  }
  // Slot 7: removes `tuple`; the in-memory store never removes anything.
  virtual void deleteTuple(Tuple* /*tuple*/) {}
  // Slot 8: answers a copy of the store for another relation (see aBinTree::clone for the
  // per-tuple adjustment).
  virtual TupleStoreSet* clone(EventAttributes* /*targetAttributes*/, double /*weight*/,
                               const std::string* /*targetName*/) {
    return nullptr;
  }
  // Slot 9: answers true when no tuple is stored.
  virtual bool isEmpty() { return false; }
  // Slot 10: answers the stored tuple equal to `tuple`, or none.
  virtual Tuple* inStorageSet(Tuple* /*tuple*/) { return nullptr; }
  // Slot 11: answers the primary index (shared, not a copy); none when no tuple was ever
  // stored.
  virtual TupleStorage* getFirst() { return nullptr; }
  // Slot 12: answers an ordered store keyed on the values at `positions` (1-based, in list
  // order), or none.
  virtual TupleStorage* getStoreSet(ARITY_LIST_CLASS* /*positions*/) { return nullptr; }
  // Slot 13: prints "(* Empty *)" on a line of its own, or every tuple on a line of its own.
  virtual void display() {}
  // Slot 14: answers the number of values of the stored tuples.
  virtual int32_t tupleSize() { return 0; }
  // Slot 15: no store gives it behaviour and nothing calls it.
  virtual void conjEval(void* /*reference*/) {}

  // Assigns the three fields an external store needs.
  void config(const std::string& reference, EventAttributes* key, int32_t storeArity) {
    relationReference = reference;
    disjointnessKey = key;
    arity = storeArity;
  }

  // Answers true when the last `insert_tuple` stored nothing and found no equal tuple: the
  // tuple was none or had another arity than the stored tuples.
  bool insertRefused() const { return refused; }

  // The relation's name as the configuration gives it; only the external store reads it.
  std::string relationReference;
  // The owning relation's name, assigned by `setName`.
  std::string name;
  // The disjointness key of the owning relation.
  EventAttributes* disjointnessKey = nullptr;
  // The arity given by `config`.
  int32_t arity = 0;

 protected:
  // The subclass part of `setName`.
  virtual void setNamePart() {}

  bool refused = false;
};

// The in-memory tuple store: the all-key store keyed on whole tuples (duplicate detection and
// primary index, an `AllKeyStore`) and the forest of index trees, slot p holding the tree
// keyed on the value at position p. An index on one position is built on its first request
// and then kept complete by every insertion; an index on several positions is built anew on
// every request and never updated. A store holds tuples of one arity.
class wood : public TupleStoreSet {
 public:
  wood() = default;

  void insertPlace(aBinTree* tree, int32_t position) override;
  void insert(TupleStorage* tree) override;
  // 0 when `isEmpty`, otherwise the size of the all-key tree.
  int32_t countTuple() override;
  Tuple* insert_tuple(Tuple* tuple, ARITY_LIST_CLASS* positions) override;
  // A copy holding one adjusted object per source tuple, shared by all its trees: the index
  // trees in their slots and the all-key tree. The four base fields are not copied.
  TupleStoreSet* clone(EventAttributes* targetAttributes, double weight,
                       const std::string* targetName) override;
  // True when there is no all-key tree or it is `Empty`.
  bool isEmpty() override;
  Tuple* inStorageSet(Tuple* tuple) override;
  TupleStorage* getFirst() override;
  // One position p: the kept index (built on first request); none when p names no value of
  // the stored tuples and no tree was placed there. Several positions: a new tree of the
  // tuples stored now. None for a store that never held a tuple and has no placed tree.
  TupleStorage* getStoreSet(ARITY_LIST_CLASS* positions) override;
  void display() override;
  // 0 when `isEmpty`, otherwise the arity of the all-key tree.
  int32_t tupleSize() override;

  // Promises that every tuple inserted from now on is new to the store (its caller has found
  // it new in a store that holds every tuple of this one): insertions skip the duplicate
  // test, and the all-key store stays a plain array until a look-up asks for its table.
  void receiveOnlyNew() { onlyNew = true; }
  // Answers a new store that `receiveOnlyNew`: the store of the tuples that are new in one
  // evaluation step.
  static wood* forNewTuples() {
    auto* w = new wood();
    w->receiveOnlyNew();
    return w;
  }

  // Makes room for `more` tuples of `arity` values at once, so that filling an empty store
  // from another does not grow it step by step.
  void expectTuples(int32_t more, int32_t arity);

  // Answers the all-key store, or none before the first insertion.
  AllKeyStore* allKeys() const { return allKeyTree; }

  // Marks the store as held by a relation or node other than the one that made it: it is
  // never given back (see `releaseArrays`).
  void keep() { kept = true; }
  // Answers true when `keep` was called.
  bool isKept() const { return kept; }
  // Gives back the all-key store's arrays outside the arena, unless the store is kept: the
  // node that made the store does so when it makes a new one.
  void releaseArrays() {
    if (!kept && allKeyTree != nullptr) allKeyTree->releaseArrays();
  }
  // Answers the tree in slot `position` of the forest, or none.
  aBinTree* indexAt(int32_t position) { return theForest.get(position); }

 private:
  TvList<aBinTree> theForest;
  AllKeyStore* allKeyTree = nullptr;
  bool duplicateFound = false;
  bool onlyNew = false;
  bool kept = false;
  // The tuples `expectTuples` announced before the all-key store existed.
  int32_t expected = 0;
};
