/*
 * Forms the union of two relations, doing as little copying as the operand sizes allow. eval()
 * evaluates both operands, gets their stores in memory and counts them. If one side has no tuples,
 * the other side's store is adopted as the result; otherwise the larger store is cloned and the
 * smaller one's tuples are inserted into the result.
 */
#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "events/basicEventDEF.h"
#include "foundation/globals.h"
#include "relations/operatorDEF.h"

void Union::displayLine(std::ostream& out) { out << "union\n"; }

// A missing operand counts as empty, and the right one is asked only when the left will be empty.
bool Union::will_be_empty() {
  Relation::will_be_empty();
  return (left == nullptr || left->will_be_empty()) && (right == nullptr || right->will_be_empty());
}

void Union::eval() {
  EvaluationScope scope(this);
  if (left != nullptr) left->eval();
  if (right != nullptr) right->eval();
  PROGRAM& p = program();
  OutputControl& trace = p.relationOutput;
  std::ostream& out = screen();
  if (trace.test(operatorLineLevel)) out << "  union\n";
  if (trace.test(operatorTuplesLevel)) {
    if (right != nullptr) right->displayTuple();
    out << "  union\n";
    if (left != nullptr) left->displayTuple();
  }
  // Started after both operands are evaluated, so their own work is not counted here.
  p.algebraUnionTimer.start();
  // An external operand is read into memory: the union never shares, copies into or renames
  // an external store.
  TupleStoreSet* leftStore = left == nullptr ? nullptr : inMemory(left->store);
  TupleStoreSet* rightStore = right == nullptr ? nullptr : inMemory(right->store);
  auto countOf = [](TupleStoreSet* s) { return s == nullptr || s->isEmpty() ? 0 : s->countTuple(); };
  const int32_t leftCount = countOf(leftStore);
  const int32_t rightCount = countOf(rightStore);
  if (rightCount == 0) {
    // Also taken when both sides are empty: an existing left store is adopted even with no tuples,
    // and init() is needed only when there is none.
    if (leftStore != nullptr) {
      store = leftStore;
      keepStore(store);
    } else {
      init();
    }
  } else if (leftCount == 0) {
    store = rightStore;
    keepStore(store);
  } else {
    const bool bench = trace.test(unionBenchLevel);
    Timer copyTimer;
    Timer insertTimer;
    if (bench) {
      out << "(* Bench START *)\n";
      out << "Left Relation :" << leftCount << '\n';
      out << "Right Relation:" << rightCount << '\n';
      out << "(* Bench END*)\n";
      copyTimer.start();
    }
    // The larger side is copied in one pass (equal counts copy the left side); the tuples
    // of the smaller side are inserted, an equal tuple merging by OR.
    TupleStoreSet* larger = leftCount >= rightCount ? leftStore : rightStore;
    TupleStoreSet* smaller = leftCount >= rightCount ? rightStore : leftStore;
    // The clone leaves the operand's store as it was when tuples are added below. With 300 and 20
    // tuples, 300 are cloned and 20 inserted.
    store = larger->clone(nullptr, 0.0, nullptr);
    if (bench) {
      copyTimer.stop();
      insertTimer.start();
    }
    if (TupleStorage* first = smaller->getFirst()) {
      first->scan([this](Tuple* t) { insertTuple(static_cast<BasicEvent*>(t)); });
    }
    if (bench) {
      insertTimer.stop();
      copyTimer.put();
      insertTimer.put();
      out << "(* Bench END*)\n";
    }
  }
  p.algebraUnionTimer.stop();
  traceResult();
}

// Needs both operands to be set, whereas eval() accepts a missing one.
void Union::insertIndexHints() {
  left->insertIndex(1);
  right->insertIndex(1);
}
