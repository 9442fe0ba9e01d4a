// Iteration, selections and projections of the in-memory tree.

#include <optional>

#include "events/basicEventDEF.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arityobject.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"
#include "foundation/arena.h"

namespace {

// Compares the keys `a` and `b` as the scans do: keys of different sizes are not ordered
// (answers `unordered`), keys of one size by unsigned byte order.
constexpr int unordered = 2;

int scanCompare(const SP_LIST* a, const SP_LIST* b) {
  if (a->size() != b->size()) return unordered;
  int c = a->compare(*b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Full iteration

void aBinTree::implementationScanner::firstOP() {
  traverse = Traverse(tree, nullptr);
  node = nullptr;
  list = nullptr;
  nextIndex = 0;
  if (tree->root() == tree->sentinel) {
    current = tree->zeroArityTuple;
    return;
  }
  nextNode();
}

void aBinTree::implementationScanner::nextOP() {
  if (node == nullptr) {
    current = nullptr;
    return;
  }
  nextNode();
}

void aBinTree::implementationScanner::nextNode() {
  for (;;) {
    if (list != nullptr && nextIndex >= 1 && nextIndex <= list->count) {
      Tuple* t = list->get(nextIndex++);
      if (t != nullptr && !list->isPlaceholder(t)) {
        current = t;
        return;
      }
      continue;
    }
    nextIndex = 0;
    node = traverse.resume();
    if (node == nullptr) {
      list = nullptr;
      current = nullptr;
      return;
    }
    list = node->tuples;
    nextIndex = 1;
  }
}

// ---------------------------------------------------------------------------------------
// Selections

void aBinTree::clearSelection() {
  scanMode = ScanMode::noSelection;
  firstPending = false;
  resultList = nullptr;
  resultCursor = 0;
  startNode = nullptr;
}

TList* aBinTree::freshResults() {
  if (ownResults == nullptr) {
    // The results list of a tree that outlives the query (an index of the database's facts)
    // outlives it too.
    std::optional<arena::Lasting> lasting;
    if (arena::enteredRegion() != nullptr && !arena::inEnteredRegion(this)) lasting.emplace();
    ownResults = new TList();
  }
  ownResults->clear();
  return ownResults;
}

void aBinTree::finishListSelection() {
  if (resultList != nullptr && resultList->count > 0) {
    scanMode = ScanMode::listSelection;
    firstPending = true;
    resultCursor = 0;
  } else {
    clearSelection();
  }
}

void aBinTree::set_action() {
  clearSelection();
  scanMode = ScanMode::allTuples;
  firstPending = true;
}

Tuple* aBinTree::get_tuple() {
  if (firstPending && scanMode == ScanMode::allTuples) {
    // The tuples are taken at the first read, so the tree may grow while they are read.
    resultList = freshResults();
    scan([this](Tuple* t) { resultList->append(t); });
    if (resultList->count > 0) {
      scanMode = ScanMode::listSelection;
    } else {
      clearSelection();
    }
  } else if (firstPending && scanMode == ScanMode::noSelection) {
    firstPending = false;
  }
  if (scanMode == ScanMode::noSelection) return nullptr;

  if (firstPending) {
    resultCursor = 1;
    firstPending = false;
  }
  // Reads like TList::first/next, but with a cursor of its own: a `scan_equal` selection is
  // a node's own list, which the node's readers may walk too.
  Tuple* answer = nullptr;
  while (resultCursor >= 1 && resultCursor <= resultList->count) {
    answer = resultList->get(resultCursor++);
    if (answer != nullptr) break;
  }
  if (answer == nullptr) clearSelection();
  return answer;
}

template <class Test>
void aBinTree::fullScan(SP_LIST* key, Test&& test, bool stopWhenAbove) {
  clearSelection();
  if (key == nullptr) return;
  resultList = freshResults();
  Traverse traverse(this, nullptr);
  while (Node* n = traverse.resume()) {
    const int c = scanCompare(n->key, key);
    // Keys of a larger size, or of the key's size and above it, come after every key that
    // sorts before or equals the given one.
    if (stopWhenAbove && (n->key->size() > key->size() || c == 1)) break;
    if (!test(c)) continue;
    TList* list = n->tuples;
    for (int32_t i = 1; i <= list->count; ++i) {
      Tuple* t = list->get(i);
      if (t != nullptr && !list->isPlaceholder(t)) resultList->append(t);
    }
  }
  finishListSelection();
}

void aBinTree::scan_less(SP_LIST* key) {
  fullScan(key, [](int c) { return c == -1; }, true);
}

void aBinTree::scan_lessEqual(SP_LIST* key) {
  fullScan(key, [](int c) { return c == -1 || c == 0; }, true);
}

void aBinTree::scan_NotEqual(SP_LIST* key) {
  fullScan(key, [](int c) { return c != 0; }, false);
}

void aBinTree::selectTuples(const std::vector<Tuple*>& tuples) {
  clearSelection();
  resultList = freshResults();
  for (Tuple* t : tuples) resultList->append(t);
  finishListSelection();
}

void aBinTree::scan_equal(SP_LIST* key) {
  clearSelection();
  Node* n = search(key, root());
  if (n == sentinel) return;
  resultList = n->tuples;
  scanMode = ScanMode::listSelection;
  firstPending = true;
}

void aBinTree::greaterScan(SP_LIST* key, bool orEqual) {
  clearSelection();
  Node* start = softSearch(key, root(), orEqual);
  if (start == sentinel) return;
  startNode = start;
  resultList = freshResults();
  scanNode(
      [this, key, orEqual](Node* n) {
        int c = scanCompare(n->key, key);
        if (!(c == 1 || (orEqual && c == 0))) return;
        TList* list = n->tuples;
        for (int32_t i = 1; i <= list->count; ++i) {
          Tuple* t = list->get(i);
          if (t != nullptr && !list->isPlaceholder(t)) resultList->append(t);
        }
      },
      start);
  Node* kept = startNode;
  finishListSelection();
  if (scanMode == ScanMode::listSelection) startNode = kept;
}

void aBinTree::scan_greater(SP_LIST* key) { greaterScan(key, false); }

void aBinTree::scan_greaterEqual(SP_LIST* key) { greaterScan(key, true); }

// ---------------------------------------------------------------------------------------
// Two-column filters

void aBinTree::beginFilter() {
  clearSelection();
  resultList = freshResults();
}

void aBinTree::keepFiltered(Tuple* t) { resultList->append(t); }

// ---------------------------------------------------------------------------------------
// Projections

Tuple* TupleStorage::projectTuple(Tuple* t) {
  auto* p = new BasicEvent();
  if (projection != nullptr) {
    for (int32_t i = 1; i <= projection->count; ++i) {
      const TvText* v = t->get(projection->positionAt(i));
      if (v != nullptr) p->insertTvText(v);
    }
  }
  if (auto* e = dynamic_cast<BasicEvent*>(t)) p->makeAnd(e);
  return p;
}

TList* aBinTree::getProjectedTuple() {
  auto* list = new TList();
  scanProjectedTuple([list](Tuple* p) { list->append(p); });
  return list;
}
