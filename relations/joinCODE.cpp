#include "foundation/TupleStoreSet.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/globals.h"
#include "relations/joinPairsDEF.h"
#include "relations/operatorDEF.h"

namespace {

// The relation level whose tuple-hash traces ("H:") the hash join must produce.
constexpr int hashTraceLevel = 4;

void displayJoinLine(std::ostream& out, ARITY_LIST_CLASS* leftPositions,
                     ARITY_LIST_CLASS* rightPositions) {
  out << "  join (";
  leftPositions->display();
  out << " / ";
  rightPositions->display();
  out << ")\n";
}

}  // namespace

ARITY_LIST_CLASS* orEmpty(ARITY_LIST_CLASS* positions) {
  static ARITY_LIST_CLASS* const emptyPositions = new ARITY_LIST_CLASS();
  return positions == nullptr ? emptyPositions : positions;
}

ARITY_LIST_CLASS* make_inverse(ARITY_LIST_CLASS* positions, int32_t arity) {
  ARITY_LIST_CLASS* listed = orEmpty(positions);
  auto* kept = new ARITY_LIST_CLASS();
  for (int32_t k = 1; k <= arity; ++k) {
    bool joined = false;
    for (int32_t i = 1; i <= listed->count && !joined; ++i) joined = listed->positionAt(i) == k;
    if (!joined) kept->insert_integer(k);
  }
  return kept;
}

void Join::TupleHash::rangeInitial() { range(joinBuckets); }

int32_t Join::TupleHash::hashFunction(Tuple* tuple) {
  return hashBucket(tuple->hash(hashPositions), joinBuckets);
}

bool Join::TupleHash::equal(Tuple* a, Tuple* b) { return a == b || a->equal(b); }

void Join::TupleHash::displayElement(Tuple* tuple) { tuple->display(); }

void Join::displayLine(std::ostream& out) {
  out << "join (";
  orEmpty(leftPositions)->display();
  out << " / ";
  orEmpty(rightPositions)->display();
  out << ") I:(";
  if (index != nullptr) index->display();
  out << ")\n";
}

void Join::insertIndexHints() {
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  for (int32_t i = 1; i <= lp->count; ++i) left->insertIndex(lp->positionAt(i));
  for (int32_t i = 1; i <= rp->count; ++i) right->insertIndex(rp->positionAt(i));
}

int32_t Join::get_Arity() {
  Relation::get_Arity();
  const int32_t leftArity = left == nullptr ? 0 : left->get_Arity();
  const int32_t rightArity = right == nullptr ? 0 : right->get_Arity();
  return leftArity + rightArity - orEmpty(leftPositions)->count;
}

bool Join::will_be_empty() {
  Relation::will_be_empty();
  return left == nullptr || left->will_be_empty() || right == nullptr || right->will_be_empty();
}

void Join::eval() {
  // An operand known or found to be empty leaves the node empty (never with the tuples of an
  // earlier evaluation).
  if (left == nullptr || right == nullptr || left->will_be_empty() || right->will_be_empty()) {
    init();
    return;
  }
  left->eval();
  if (left->is_empty()) {
    init();
    return;
  }
  right->eval();
  if (right->is_empty()) {
    init();
    return;
  }
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  JoinState evaluation;
  evaluation.keptRight = make_inverse(rp, right->get_Arity());

  PROGRAM& p = program();
  OutputControl& trace = p.relationOutput;
  std::ostream& out = screen();
  p.algebraJoinTimer.start();
  if (trace.test(operatorTuplesLevel)) {
    left->displayTuple();
    displayJoinLine(out, lp, rp);
    right->displayTuple();
  }
  if (trace.test(operatorLineLevel)) displayJoinLine(out, lp, rp);
  init();
  evaluation.leftStore = left->store;
  evaluation.rightStore = right->store;
  evaluation.leftTree = evaluation.leftStore->getFirst();
  evaluation.rightTree = evaluation.rightStore->getFirst();
  state = &evaluation;
  if (evaluation.leftTree != nullptr && evaluation.rightTree != nullptr) {
    if (lp->count == 0) {
      product();
    } else {
      hashJoin();
    }
  }
  state = nullptr;
  p.algebraJoinTimer.stop();
  traceResult();
}

void Join::product() {
  if (state == nullptr) return;
  TupleStorage* rightTree = state->rightTree;
  state->leftTree->scan([this, rightTree](Tuple* l) {
    rightTree->scan([this, l](Tuple* r) {
      insertNewTuple(static_cast<BasicEvent*>(r), static_cast<BasicEvent*>(l));
    });
  });
}

void Join::hashJoin() {
  OutputControl& trace = program().relationOutput;
  if (trace.test(joinStrategyLevel) && dynamic_cast<aBinTree*>(state->leftTree) != nullptr &&
      dynamic_cast<aBinTree*>(state->rightTree) != nullptr) {
    screen() << "(* Beides aBinTree s *)\n";
  }
  // The smaller operand is hashed; on a tie the left one.
  const bool leftBuilt = !(state->leftTree->size() > state->rightTree->size());
  if (trace.test(joinStrategyLevel) || trace.test(hashTraceLevel)) {
    tracedHashJoin(leftBuilt);
  } else {
    keyedHashJoin(leftBuilt);
  }
}

void Join::tracedHashJoin(bool leftBuilt) {
  auto* leftTable = new TupleHash();
  auto* rightTable = new TupleHash();
  leftTable->init();
  rightTable->init();
  leftTable->hashPositions = orEmpty(leftPositions);
  rightTable->hashPositions = orEmpty(rightPositions);
  TupleHash* built = leftBuilt ? leftTable : rightTable;
  TupleHash* probing = leftBuilt ? rightTable : leftTable;
  TupleStorage* buildTree = leftBuilt ? state->leftTree : state->rightTree;
  TupleStorage* probeTree = leftBuilt ? state->rightTree : state->leftTree;
  buildTree->scan([built](Tuple* t) { built->insert(t); });
  if (program().relationOutput.test(joinStrategyLevel)) {
    screen() << "(* STATUS *)\n";
    built->status();
  }
  probeTree->scan([&](Tuple* raw) {
    auto* t = static_cast<BasicEvent*>(raw);
    built->indexscan(probing->hashFunction(t), [&](Tuple* u) {
      if (leftBuilt) {
        mergeTuples(t, static_cast<BasicEvent*>(u));
      } else {
        mergeTuples(static_cast<BasicEvent*>(u), t);
      }
    });
  });
}

void Join::keyedHashJoin(bool leftBuilt) {
  joinPairs::keyedPairs(leftBuilt ? state->leftTree : state->rightTree,
                        orEmpty(leftBuilt ? leftPositions : rightPositions),
                        leftBuilt ? state->rightTree : state->leftTree,
                        orEmpty(leftBuilt ? rightPositions : leftPositions), leftBuilt,
                        [this](BasicEvent* r, BasicEvent* l) { mergeTuples(r, l); });
}

void Join::mergeTuples(BasicEvent* rightTuple, BasicEvent* leftTuple) {
  if (leftTuple->equalByPos(rightTuple, orEmpty(leftPositions), orEmpty(rightPositions))) {
    insertNewTuple(rightTuple, leftTuple);
  }
}

void Join::insertNewTuple(BasicEvent* rightTuple, BasicEvent* leftTuple) {
  // The kept right positions belong to a running evaluation.
  if (state == nullptr) return;
  auto* result =
      static_cast<BasicEvent*>(leftTuple->concat_by_number(rightTuple, state->keptRight));
  EventExpressionPrototype* e = result->expression;
  if (e == nullptr || (e->size() > 0 && !e->isImpossible())) insertTuple(result);
}
