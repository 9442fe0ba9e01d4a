#include "foundation/TupleStoreSet.h"
#include "events/basicEventDEF.h"
#include "foundation/globals.h"
#include "relations/operatorDEF.h"

void Union::displayLine(std::ostream& out) { out << "union\n"; }

bool Union::will_be_empty() {
  Relation::will_be_empty();
  return (left == nullptr || left->will_be_empty()) && (right == nullptr || right->will_be_empty());
}

void Union::eval() {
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
  p.algebraUnionTimer.start();
  const int32_t leftCount = left == nullptr ? 0 : left->count();
  const int32_t rightCount = right == nullptr ? 0 : right->count();
  if (rightCount == 0) {
    if (left != nullptr && left->store != nullptr) {
      store = left->store;
    } else {
      init();
    }
  } else if (leftCount == 0) {
    store = right->store;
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
    Relation* larger = leftCount >= rightCount ? left : right;
    Relation* smaller = leftCount >= rightCount ? right : left;
    store = larger->store->clone(nullptr, 0.0, nullptr);
    if (bench) {
      copyTimer.stop();
      insertTimer.start();
    }
    if (TupleStorage* first = smaller->store->getFirst()) {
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

void Union::insertIndexHints() {
  left->insertIndex(1);
  right->insertIndex(1);
}
