#include <typeinfo>
#include <vector>

#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/allKeyStoreDEF.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/globals.h"
#include "relations/joinPairsDEF.h"
#include "relations/externalJoinDEF.h"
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

void BinaryOperator::indexJoinKeys(ARITY_LIST_CLASS* leftKeys, ARITY_LIST_CLASS* rightKeys) {
  ARITY_LIST_CLASS* lp = orEmpty(leftKeys);
  ARITY_LIST_CLASS* rp = orEmpty(rightKeys);
  for (int32_t i = 1; i <= lp->count; ++i) left->insertIndex(lp->positionAt(i));
  for (int32_t i = 1; i <= rp->count; ++i) right->insertIndex(rp->positionAt(i));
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

namespace {

// Hands the pairs of an external strategy to the join's `mergeTuples`.
class JoinSink : public PairSink {
 public:
  explicit JoinSink(Join* join) : join(join) {}
  void pair(BasicEvent* rightTuple, BasicEvent* leftTuple) override {
    join->mergeTuples(rightTuple, leftTuple);
  }

 private:
  Join* join;
};

}  // namespace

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

void Join::insertIndexHints() { indexJoinKeys(leftPositions, rightPositions); }

int32_t Join::get_Arity() {
  // Summed over the chain of joins below in a loop (see will_be_empty), from the bottom up,
  // down to a join that knows its arity already: the arities of the operands never change,
  // and the optimiser asks every join of a long chain.
  std::vector<Join*> chain;
  Relation* node = this;
  while (spineJoin(node)) {
    auto* join = static_cast<Join*>(node);
    join->Relation::get_Arity();
    if (join->knownArity >= 0) break;
    chain.push_back(join);
    node = join->left;
  }
  int32_t arity = 0;
  if (spineJoin(node)) {
    arity = static_cast<Join*>(node)->knownArity;
  } else if (node != nullptr) {
    arity = node->get_Arity();
  }
  for (auto join = chain.rbegin(); join != chain.rend(); ++join) {
    arity += ((*join)->right == nullptr ? 0 : (*join)->right->get_Arity()) -
             orEmpty((*join)->leftPositions)->count;
    // A missing operand may still be given.
    if ((*join)->left != nullptr && (*join)->right != nullptr) (*join)->knownArity = arity;
  }
  return arity;
}

bool Join::will_be_empty() {
  // A join of the chain answered already in this walk (a partial negation reads the body
  // below it again) answers the same.
  if (emptinessWalkDepth > 0 && predictedInWalk == emptinessWalk) return predictedEmpty;
  if (emptinessWalkDepth++ == 0) ++emptinessWalk;
  // A long rule body is a chain of joins, each the left operand of the next. The answer is
  // true when some join of the chain misses an operand or has a right operand predicted
  // empty, or when the lowest left operand is; asking has no effect, so the chain is
  // answered from the bottom up in a loop, each join keeping its answer for the walk.
  std::vector<Join*> chain{this};
  for (Relation* node = left; spineJoin(node) && chain.back()->left != nullptr;
       node = static_cast<Join*>(node)->left) {
    auto* join = static_cast<Join*>(node);
    if (join->predictedInWalk == emptinessWalk) break;
    chain.push_back(join);
  }
  Join* lowest = chain.back();
  bool empty = lowest->left == nullptr || lowest->left->will_be_empty();
  for (auto join = chain.rbegin(); join != chain.rend(); ++join) {
    if (!empty) empty = (*join)->left == nullptr || (*join)->right == nullptr ||
                        (*join)->right->will_be_empty();
    (*join)->predictedInWalk = emptinessWalk;
    (*join)->predictedEmpty = empty;
  }
  --emptinessWalkDepth;
  return empty;
}

bool Join::spineJoin(Relation* node) { return node != nullptr && typeid(*node) == typeid(Join); }

void Join::eval() {
  EvaluationScope scope(this);
  // An operand known or found to be empty leaves the node empty (never with the tuples of an
  // earlier evaluation).
  if (left == nullptr || right == nullptr || will_be_empty()) {
    init();
    return;
  }
  // The chain of joins below (each the left operand of the one above) is evaluated bottom up
  // in a loop, in the order the recursion would take: the lowest left operand, then at every
  // join its right operand and the join itself. No join of the chain predicts an empty result,
  // as this one does not. A lowest left operand that is an external project-select of the
  // special case is evaluated by that join itself, once per key.
  std::vector<Join*> chain{this};
  while (spineJoin(chain.back()->left)) chain.push_back(static_cast<Join*>(chain.back()->left));
  Join* lowest = chain.back();
  if (lowest->externalSelectSide() != 1) lowest->left->eval();
  for (auto join = chain.rbegin(); join != chain.rend(); ++join) {
    (*join)->joinOperands();
    (*join)->evaluatedInRound = evaluationRound;
  }
}

int Join::externalSelectSide() {
  if (orEmpty(leftPositions)->count == 0) return 0;
  const bool leftSelect = externalProjectSelect(left) != nullptr;
  const bool rightSelect = externalProjectSelect(right) != nullptr;
  if (leftSelect == rightSelect) return 0;
  return leftSelect ? 1 : 2;
}

void Join::joinOperands() {
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  JoinState evaluation;
  evaluation.keptRight = make_inverse(rp, right->get_Arity());
  const int side = externalSelectSide();
  if (side != 0) {
    selectJoin(evaluation, static_cast<ProjectSelect*>(side == 1 ? left : right), side == 1);
    return;
  }
  if (left->is_empty()) {
    init();
    return;
  }
  right->eval();
  if (right->is_empty()) {
    init();
    return;
  }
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
  extStore* leftExternal = asExternal(evaluation.leftTree);
  extStore* rightExternal = asExternal(evaluation.rightTree);
  if (lp->count == 0) {
    // The product scans one operand inside the other: external operands are read into
    // memory first, once each (once for both when they are one store).
    if (leftExternal != nullptr || rightExternal != nullptr) {
      TupleStoreSet* leftCopy = inMemory(evaluation.leftStore);
      TupleStoreSet* rightCopy = evaluation.rightStore == evaluation.leftStore
                                     ? leftCopy
                                     : inMemory(evaluation.rightStore);
      evaluation.leftTree = leftCopy->getFirst();
      evaluation.rightTree = rightCopy->getFirst();
    }
    if (evaluation.leftTree != nullptr && evaluation.rightTree != nullptr) product();
  } else if (leftExternal == nullptr && rightExternal == nullptr) {
    if (evaluation.leftTree != nullptr && evaluation.rightTree != nullptr) hashJoin();
  } else {
    JoinSink sink(this);
    if (leftExternal != nullptr && rightExternal != nullptr) {
      externalWorkTreeJoin(leftExternal, rightExternal, lp, rp, sink);
    } else if (rightExternal != nullptr) {
      externalIndexJoin(evaluation.leftStore, lp, rightExternal, rp, true, sink);
    } else {
      externalIndexJoin(evaluation.rightStore, rp, leftExternal, lp, false, sink);
    }
  }
  state = nullptr;
  p.algebraJoinTimer.stop();
  traceResult();
}

void Join::selectJoin(JoinState& evaluation, ProjectSelect* externalSelect, bool externalIsLeft) {
  PROGRAM& p = program();
  Relation* local = externalIsLeft ? right : left;
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  // A local left operand is evaluated already (as every left operand of the chain).
  if (externalIsLeft) local->eval();
  // The node's tuples are those of this evaluation only.
  init();
  state = &evaluation;
  JoinSink sink(this);
  p.algebraJoinTimer.start();
  externalSelectJoin(externalSelect, local, externalIsLeft ? lp : rp, externalIsLeft ? rp : lp,
                     externalIsLeft, sink);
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
  if (trace.test(joinStrategyLevel) && isInMemoryStorage(state->leftTree) &&
      isInMemoryStorage(state->rightTree)) {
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
