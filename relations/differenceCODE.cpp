#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/globals.h"
#include "relations/operatorDEF.h"

namespace {

// Answers true when `event` has a derivation holding at least one possible conjunction.
bool possible(BasicEvent* event) {
  EventExpressionPrototype* e = event->expression;
  return e != nullptr && e->size() > 0 && !e->isImpossible();
}

}  // namespace

void Difference::displayLine(std::ostream& out) { out << "difference\n"; }

int32_t Difference::get_Arity() {
  Relation::get_Arity();
  return left == nullptr ? 0 : left->get_Arity();
}

bool Difference::will_be_empty() {
  Relation::will_be_empty();
  return left == nullptr || left->will_be_empty();
}

void Difference::eval() {
  EvaluationScope scope(this);
  // An empty left operand gives an empty result, never the tuples of an earlier evaluation.
  init();
  if (left == nullptr) return;
  left->eval();
  if (left->is_empty()) return;
  TupleStorage* leftIndex = left->store->getFirst();
  if (leftIndex == nullptr) return;
  if (right != nullptr) right->eval();
  PROGRAM& p = program();
  OutputControl& trace = p.relationOutput;
  std::ostream& out = screen();
  if (trace.test(operatorTuplesLevel)) {
    left->displayTuple();
    out << "  difference\n";
    if (right != nullptr) right->displayTuple();
  }
  // An external right operand is read into memory once and matched there, its rows keeping
  // their cached events.
  TupleStoreSet* rightStore = right == nullptr ? nullptr : inMemory(right->store);
  TupleStorage* rightIndex = rightStore == nullptr ? nullptr : rightStore->getFirst();
  leftIndex->scan([&](Tuple* raw) {
    auto* l = static_cast<BasicEvent*>(raw);
    auto* m = rightIndex == nullptr ? nullptr : static_cast<BasicEvent*>(rightStore->inStorageSet(l));
    // Only a tuple equal on all values matches (a store of empty tuples answers its empty
    // tuple to every probe).
    if (m != nullptr && !m->equal(l)) m = nullptr;
    // NOT of a sure tuple (a fact of probability 1, a tuple of a deterministic relation) is
    // impossible: the left tuple has no result.
    if (m != nullptr && m->isSure()) return;
    BasicEvent* kept = l->clone();
    if (m == nullptr) {
      insertTuple(kept);
      return;
    }
    BasicEvent* n = m->clone();
    n->makeNot();
    if (!possible(n)) return;
    kept->makeAnd(n);
    if (possible(kept)) insertTuple(kept);
  });
  traceResult();
}

void Difference::insertIndexHints() {
  left->insertIndex(1);
  right->insertIndex(1);
}
