#include "foundation/TupleStoreSet.h"

#include <optional>
#include <ostream>

#include "foundation/arityobject.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"
#include "foundation/arena.h"

void wood::insertPlace(aBinTree* tree, int32_t position) {
  if (tree == nullptr) return;
  theForest.insertAt(tree, position);
}

void wood::insert(TupleStorage* tree) {
  if (auto* t = dynamic_cast<aBinTree*>(tree)) theForest.insert(t);
}

bool wood::isEmpty() { return allKeyTree == nullptr || allKeyTree->Empty(); }

int32_t wood::countTuple() { return isEmpty() ? 0 : allKeyTree->size(); }

int32_t wood::tupleSize() { return isEmpty() ? 0 : allKeyTree->tupleSize(); }

Tuple* wood::inStorageSet(Tuple* tuple) {
  if (allKeyTree == nullptr) return nullptr;
  return allKeyTree->inStorage(tuple);
}

TupleStorage* wood::getFirst() { return allKeyTree; }

void wood::expectTuples(int32_t more, int32_t arity) {
  if (more <= 0 || arity <= 0) return;
  // The all-key store comes with the first tuple: a store that never held one has none.
  if (allKeyTree == nullptr) {
    expected = more;
    return;
  }
  allKeyTree->expect(more, !onlyNew);
}

Tuple* wood::insert_tuple(Tuple* tuple, ARITY_LIST_CLASS* /*positions*/) {
  refused = false;
  duplicateFound = true;
  if (tuple == nullptr) {
    refused = true;
    return nullptr;
  }
  // A store holds tuples of one arity: the first tuple stored decides it.
  if (!isEmpty() && tuple->size() != allKeyTree->tupleSize()) {
    refused = true;
    return nullptr;
  }

  if (tuple->size() == 0) {
    if (allKeyTree == nullptr) {
      allKeyTree = new AllKeyStore();
      allKeyTree->setZeroArityTuple(tuple);
      return nullptr;
    }
    return allKeyTree->getZeroArityTuple();
  }

  if (allKeyTree == nullptr) {
    allKeyTree = new AllKeyStore();
    allKeyTree->expect(expected, !onlyNew);
    expected = 0;
  }
  Tuple* dup = allKeyTree->insert(tuple, nullptr, !onlyNew);
  if (dup == nullptr) duplicateFound = false;
  const int32_t n = theForest.count;
  for (int32_t i = 1; i <= n; ++i) {
    aBinTree* t = theForest.get(i);
    if (t == nullptr || theForest.isPlaceholder(t)) continue;
    if (t->indexOf() == this) {
      // An index this store keeps holds every stored tuple: a duplicate is in it already,
      // and a new tuple needs no look-up.
      if (dup == nullptr) t->insertOn(tuple, i, false);
    } else {
      // A placed tree holds whatever its maker gave it.
      t->insertOn(tuple, i, true);
    }
  }
  return dup;
}

TupleStorage* wood::getStoreSet(ARITY_LIST_CLASS* positions) {
  if (positions == nullptr) return nullptr;
  const int32_t n = positions->count;
  if (n == 1) {
    const int32_t p = positions->positionAt(1);
    aBinTree* kept = theForest.get(p);
    if (kept != nullptr && !theForest.isPlaceholder(kept)) return kept;
  }
  if (allKeyTree == nullptr) return nullptr;
  // A position that names no value of the stored tuples gives no index.
  const int32_t storedArity = tupleSize();
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t p = positions->positionAt(i);
    if (p < 1 || p > storedArity) return nullptr;
  }

  // An index kept by a store that outlives the query (the facts of the database) outlives it.
  std::optional<arena::Lasting> lasting;
  if (n == 1 && arena::enteredRegion() != nullptr && !arena::inEnteredRegion(this)) lasting.emplace();
  auto* t = new aBinTree();
  if (n == 1) {
    const int32_t p = positions->positionAt(1);
    allKeyTree->scan([t, p](Tuple* tuple) { t->insertOn(tuple, p, false); });
    theForest.insertAt(t, p);
    t->setIndexOf(this);
  } else {
    allKeyTree->scan([t, positions](Tuple* tuple) { t->insert(tuple, positions, false); });
  }
  return t;
}

void wood::display() {
  if (isEmpty()) {
    screen() << "(* Empty *)\n";
    return;
  }
  allKeyTree->displayTuples();
}

TupleStoreSet* wood::clone(EventAttributes* targetAttributes, double weight,
                           const std::string* targetName) {
  auto* c = new wood();
  c->init();
  const int32_t n = theForest.count;
  bool hasIndex = false;
  for (int32_t i = 1; i <= n; ++i) {
    aBinTree* t = theForest.get(i);
    if (t != nullptr && !theForest.isPlaceholder(t)) hasIndex = true;
  }

  // Every tree of the copy holds the same object for one tuple. The copies are made in the
  // all-key tree's order, so they are numbered as in a store without index trees.
  aBinTree::CloneMap copies;
  aBinTree::CloneMap* shared = hasIndex ? &copies : nullptr;
  if (shared != nullptr && allKeyTree != nullptr) {
    allKeyTree->scan([&](Tuple* tuple) {
      aBinTree::adjustShared(tuple, targetAttributes, weight, targetName, shared);
    });
  }

  for (int32_t i = 1; i <= n; ++i) {
    aBinTree* t = theForest.get(i);
    if (t == nullptr || theForest.isPlaceholder(t)) continue;
    aBinTree* copy = t->cloneShared(targetAttributes, weight, targetName, shared);
    if (t->indexOf() == this) copy->setIndexOf(c);
    c->insertPlace(copy, i);
  }
  if (allKeyTree != nullptr) {
    c->allKeyTree = allKeyTree->cloneShared(targetAttributes, weight, targetName, shared);
  }
  return c;
}
