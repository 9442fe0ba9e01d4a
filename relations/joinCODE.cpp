#include <algorithm>
#include <typeinfo>
#include <vector>

#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/allKeyStoreDEF.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "foundation/arena.h"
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

// Answers what `build()` answers, every object it makes taken from the arena's scratch region.
template <class Build>
auto inScratch(Build&& build) {
  // The objects made once for the run on their first use are made outside the region.
  AtomicEventSet::empty();
  BasicEvent::sureEvent();
  arena::enterScratch();
  auto made = build();
  arena::leaveScratch();
  return made;
}

}  // namespace

ARITY_LIST_CLASS* orEmpty(ARITY_LIST_CLASS* positions) {
  static ARITY_LIST_CLASS* const emptyPositions = arena::lasting([] { return new ARITY_LIST_CLASS(); });
  return positions == nullptr ? emptyPositions : positions;
}

void BinaryOperator::indexJoinKeys(ARITY_LIST_CLASS* leftKeys, ARITY_LIST_CLASS* rightKeys) {
  ARITY_LIST_CLASS* lp = orEmpty(leftKeys);
  ARITY_LIST_CLASS* rp = orEmpty(rightKeys);
  for (int32_t i = 1; i <= lp->count; ++i) left->insertIndex(lp->positionAt(i));
  for (int32_t i = 1; i <= rp->count; ++i) right->insertIndex(rp->positionAt(i));
}

bool BinaryOperator::joinExternalOperands(TupleStorage*& leftTree, TupleStorage*& rightTree,
                                          ARITY_LIST_CLASS* leftKeys,
                                          ARITY_LIST_CLASS* rightKeys, PairSink& sink,
                                          bool quietWhenRightLocal) {
  extStore* leftExternal = asExternal(leftTree);
  extStore* rightExternal = asExternal(rightTree);
  if (leftExternal == nullptr && rightExternal == nullptr) return false;
  if (leftKeys->count == 0) {
    // The product scans one operand inside the other.
    TupleStoreSet* leftCopy = inMemory(left->store);
    TupleStoreSet* rightCopy = right->store == left->store ? leftCopy : inMemory(right->store);
    leftTree = leftCopy->getFirst();
    rightTree = rightCopy->getFirst();
    return false;
  }
  if (leftExternal != nullptr && rightExternal != nullptr) {
    externalWorkTreeJoin(leftExternal, rightExternal, leftKeys, rightKeys, sink);
  } else if (rightExternal != nullptr) {
    externalIndexJoin(left->store, leftKeys, rightExternal, rightKeys, true, sink,
                      quietWhenRightLocal);
  } else {
    externalIndexJoin(right->store, rightKeys, leftExternal, leftKeys, false, sink,
                      quietWhenRightLocal);
  }
  return true;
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

bool Join::keepsKeyIndex(Relation* node) {
  if (changingRelations == nullptr || !recursiveRule || node == nullptr) return false;
  if (typeid(*node) == typeid(DeltaRelation)) {
    BaseRelation* relation = static_cast<DeltaRelation*>(node)->idbRelation;
    // A delta relation reading the relation's delta reads a new store in every step; in the
    // first step the delta is the whole store, which only that step reads as a delta.
    if (relation == nullptr || node->store != relation->store || relation->delta == relation->store) {
      return false;
    }
  } else if (typeid(*node) != typeid(BaseRelation) || static_cast<BaseRelation*>(node)->replaceOnEval) {
    return false;
  }
  auto* stored = dynamic_cast<wood*>(node->store);
  return stored != nullptr && stored->allKeys() != nullptr && stored->getFirst() == stored->allKeys();
}

bool Join::spineJoin(Relation* node) { return node != nullptr && typeid(*node) == typeid(Join); }

void Join::eval() { evalChain(false); }

std::vector<Join*> Join::evalInScratch() {
  std::vector<Join*> chain;
  for (Relation* node = this; spineJoin(node); node = static_cast<Join*>(node)->left) {
    chain.push_back(static_cast<Join*>(node));
  }
  evalChain(true);
  return chain;
}

void Join::releaseChain(const std::vector<Join*>& chain) {
  for (Join* join : chain) {
    join->init();
    join->forgetEvaluation();
  }
}

void Join::evalChain(bool scratch) {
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
    (*join)->joinOperands(scratch);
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

void Join::joinOperands(bool scratch) {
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
  joinEvaluated(evaluation, scratch);
}

void Join::joinEvaluated(JoinState& evaluation, bool scratch) {
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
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
  MergeSink<Join> sink(this);
  if (!joinExternalOperands(evaluation.leftTree, evaluation.rightTree, lp, rp, sink, false) &&
      evaluation.leftTree != nullptr && evaluation.rightTree != nullptr) {
    scratchResults = scratch;
    if (lp->count == 0) {
      product();
    } else {
      hashJoin();
    }
    scratchResults = false;
  }
  state = nullptr;
  p.algebraJoinTimer.stop();
  traceResult();
}

struct Join::KeptChain {
  // The stratum's evaluation and the operands' stores and counts of the last evaluation.
  int64_t serial = -1;
  std::vector<std::pair<TupleStoreSet*, int32_t>> operands;
  // The result tuples of that evaluation in order, once it is complete, and the event
  // numbers it took.
  bool held = false;
  std::vector<BasicEvent*> tuples;
  int64_t numbers = 0;
};

bool Join::unchangingOperands(std::vector<std::pair<TupleStoreSet*, int32_t>>& operands,
                              bool& growing) {
  growing = false;
  if (changingRelations == nullptr || !joinPairs::silentEvaluation()) return false;
  const auto stored = [&](Relation* node) {
    if (node == nullptr) return false;
    BaseRelation* relation = nullptr;
    if (typeid(*node) == typeid(BaseRelation)) {
      relation = static_cast<BaseRelation*>(node);
    } else if (typeid(*node) == typeid(DeltaRelation)) {
      relation = static_cast<DeltaRelation*>(node)->idbRelation;
    }
    // An in-memory store (an external one is not).
    if (relation == nullptr || relation->replaceOnEval ||
        dynamic_cast<wood*>(node->store) == nullptr ||
        (!relation->isDeterministic() && changingRelations->count(relation) > 0)) {
      return false;
    }
    if (changingRelations->count(relation) > 0) growing = true;
    operands.emplace_back(node->store, node->store->countTuple());
    return true;
  };
  Relation* node = this;
  for (; spineJoin(node); node = static_cast<Join*>(node)->left) {
    if (!stored(static_cast<Join*>(node)->right)) return false;
  }
  return stored(node);
}

bool Join::evalInto(std::vector<BasicEvent*>& tuples, bool besideChanging,
                    const ChainPartner* partner, std::size_t* nominal) {
  tuples.clear();
  std::size_t whole = 0;
  if (nominal == nullptr) nominal = &whole;
  *nominal = 0;
  if (left == nullptr || right == nullptr || will_be_empty() ||
      orEmpty(leftPositions)->count == 0 || externalSelectSide() != 0) {
    eval();
    return false;
  }
  PROGRAM& p = program();
  // Read beside a relation the stratum changes, the chain is asked again in the next step
  // while that relation changes: its tuples, made in the region as always, are kept there.
  // Any other chain is asked again, if at all, in the stratum's last step.
  std::vector<std::pair<TupleStoreSet*, int32_t>> operands;
  bool growing = false;
  bool hold = besideChanging && unchangingOperands(operands, growing);
  const bool same = keptChain != nullptr && keptChain->serial == keptSerial &&
                    keptChain->operands == operands;
  if (hold && same && keptChain->held) {
    tuples = keptChain->tuples;
    *nominal = tuples.size();
    p.nextEventNumber = p.nextEventNumber + keptChain->numbers;
    BasicEvent::noteChange();
    // As after an evaluation: the tuples are not in the node's store.
    init();
    forgetEvaluation();
    return true;
  }
  if (hold) {
    if (keptChain == nullptr) {
      keptChain = new KeptChain();
      arena::deleteAtDrop(this, keptChain);
    }
    keptChain->serial = keptSerial;
    keptChain->operands = std::move(operands);
    keptChain->held = false;
    std::vector<BasicEvent*>().swap(keptChain->tuples);
    // A deterministic operand that the stratum still fills gives a chain of other tuples in
    // every step until it stops growing: such a chain is kept only once it was asked twice
    // with the same operands (noted above), or every step would keep one more result for the
    // run.
    if (growing && !same) hold = false;
  }
  if (!hold && evalFromDelta(tuples, partner, *nominal)) return true;
  const int64_t firstNumber = p.nextEventNumber;
  // The operands in the order the chain's evaluation takes them. The result tuples of the
  // joins below (each read by the next join of the chain only) and this join's own are made
  // in the scratch region, which the project-join rewinds once it has read them: it copies
  // what it keeps of their events. The joins below are left empty afterwards, so that no
  // other node reads their tuples; a node that reads one evaluates it again.
  std::vector<Join*> below;
  JoinState evaluation;
  evaluation.keptRight = make_inverse(orEmpty(rightPositions), right->get_Arity());
  const bool found = evalOperands(below, evaluation.leftTree, evaluation.rightTree);
  const auto releaseBelow = [&below] { releaseChain(below); };
  // An empty result is the node's store as it is now.
  if (!found) {
    releaseBelow();
    return true;
  }
  evaluation.leftStore = left->store;
  evaluation.rightStore = right->store;
  if (asExternal(evaluation.leftTree) != nullptr || asExternal(evaluation.rightTree) != nullptr) {
    // The stored result reads the tuples below for good.
    if (!below.empty()) arena::keepScratch();
    joinEvaluated(evaluation);
    return false;
  }
  // The tuples are not in the node's store: a node that reads it evaluates the node again.
  forgetEvaluation();
  p.algebraJoinTimer.start();
  // Every left tuple in scan order with its partners in theirs: the order of the result
  // tuples in the node's own store, whose key is the left values, then the kept right ones.
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  ARITY_LIST_CLASS* kept = evaluation.keptRight;
  joinPairs::keyedPairs(evaluation.rightTree, rp, evaluation.leftTree, lp, false,
                        [&tuples, kept](BasicEvent* r, BasicEvent* l) {
                          // The chains match on the join positions already.
                          auto* result = inScratch([l, r, kept] {
                            return static_cast<BasicEvent*>(l->concat_by_number(r, kept));
                          });
                          EventExpressionPrototype* e = result->expression;
                          if (e == nullptr || (e->size() > 0 && !e->isImpossible())) {
                            tuples.push_back(result);
                          }
                        },
                        keepsKeyIndex(right), keepsKeyIndex(left));
  releaseBelow();
  // A store whose scan is not in key order is sorted here, as the node's store would be.
  const auto keyOrder = [](BasicEvent* a, BasicEvent* b) { return a->compare(*b) < 0; };
  if (!std::is_sorted(tuples.begin(), tuples.end(), keyOrder)) {
    std::sort(tuples.begin(), tuples.end(), keyOrder);
  }
  *nominal = tuples.size();
  if (hold) {
    // What the region holds now lives for the run.
    arena::keepScratch();
    keptChain->held = true;
    keptChain->tuples = tuples;
    keptChain->numbers = p.nextEventNumber - firstNumber;
  }
  p.algebraJoinTimer.stop();
  return true;
}

bool Join::evalOperands(std::vector<Join*>& below, TupleStorage*& leftTree,
                        TupleStorage*& rightTree) {
  if (spineJoin(left)) {
    below = static_cast<Join*>(left)->evalInScratch();
  } else {
    left->eval();
  }
  init();
  evaluatedInRound = evaluationRound;
  if (left->is_empty()) return false;
  right->eval();
  if (right->is_empty()) return false;
  leftTree = left->store->getFirst();
  rightTree = right->store->getFirst();
  return leftTree != nullptr && rightTree != nullptr;
}

bool Join::evalPairs(ResultPairs& sink) {
  if (left == nullptr || right == nullptr || will_be_empty() ||
      orEmpty(leftPositions)->count == 0 || externalSelectSide() != 0) {
    eval();
    return false;
  }
  PROGRAM& p = program();
  // The results of the joins below are made in the scratch region, from this mark on; each
  // is read by the next join of the chain only.
  const arena::ScratchMark mark = arena::scratchMark();
  std::vector<Join*> below;
  TupleStorage* leftTree = nullptr;
  TupleStorage* rightTree = nullptr;
  const bool found = evalOperands(below, leftTree, rightTree);
  const auto releaseBelow = [&below, mark] {
    releaseChain(below);
    arena::rewindScratch(mark);
  };
  // An empty result is the node's store as it is now.
  if (!found) {
    releaseBelow();
    return true;
  }
  if (!isInMemoryStorage(leftTree) || !isInMemoryStorage(rightTree)) {
    // The stored result reads the tuples below for good.
    if (!below.empty()) arena::keepScratch();
    JoinState evaluation;
    evaluation.keptRight = make_inverse(orEmpty(rightPositions), right->get_Arity());
    joinEvaluated(evaluation);
    return false;
  }
  // The tuples are not in the node's store: a node that reads it evaluates the node again.
  forgetEvaluation();
  p.algebraJoinTimer.start();
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  // The smaller operand is hashed, as the project-join does (on a tie the left one): the
  // results then come in the order in which the joins find them.
  const bool leftBuilt = !(leftTree->size() > rightTree->size());
  sink.start(make_inverse(rp, right->get_Arity()), leftBuilt ? leftTree : nullptr);
  joinPairs::treePairs(leftTree, lp, rightTree, rp, leftBuilt,
                       [&sink, lp, rp](BasicEvent* r, BasicEvent* l) {
                         if (l->equalByPos(r, lp, rp)) sink.pair(r, l);
                       });
  sink.end();
  p.algebraJoinTimer.stop();
  releaseBelow();
  return true;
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
  MergeSink<Join> sink(this);
  p.algebraJoinTimer.start();
  externalSelectJoin(externalSelect, local, externalIsLeft ? lp : rp, externalIsLeft ? rp : lp,
                     externalIsLeft, sink);
  state = nullptr;
  p.algebraJoinTimer.stop();
  traceResult();
}

void Join::product() {
  if (state == nullptr) return;
  joinPairs::productPairs(state->leftTree, state->rightTree,
                          [this](BasicEvent* r, BasicEvent* l) { insertNewTuple(r, l); });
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
  joinPairs::tablePairs<TupleHash>(
      state->leftTree, orEmpty(leftPositions), state->rightTree, orEmpty(rightPositions),
      leftBuilt, [](TupleHash* table, Tuple* t) { table->insert(t); }, [] {},
      [this](BasicEvent* r, BasicEvent* l) { mergeTuples(r, l); });
}

void Join::keyedHashJoin(bool leftBuilt) {
  // The pairs of the key chains are equal at the join positions already.
  auto merge = [this](BasicEvent* r, BasicEvent* l) { insertNewTuple(r, l); };
  const bool keepIndex = keepsKeyIndex(leftBuilt ? left : right);
  const bool indexProbe = keepsKeyIndex(leftBuilt ? right : left);
  auto pairs = [&](auto&& pair) {
    joinPairs::treePairs(state->leftTree, orEmpty(leftPositions), state->rightTree,
                         orEmpty(rightPositions), leftBuilt, pair, keepIndex, indexProbe);
  };
  // Untraced, the pairs are merged in batches whose look-ups in this node's store are
  // prefetched together, in the same order: a result's insertion waits for its slot.
  auto* own = dynamic_cast<wood*>(store);
  if (own == nullptr || !joinPairs::silentEvaluation()) {
    pairs(merge);
    return;
  }
  // The result: every value of the left tuple, then the right one's kept values.
  std::vector<int32_t> columns(static_cast<std::size_t>(left->get_Arity() + state->keptRight->count));
  for (std::size_t k = 0; k < columns.size(); ++k) columns[k] = static_cast<int32_t>(k) + 1;
  joinPairs::ResultPrefetch prefetch(std::move(columns), joinPairs::positionArray(state->keptRight),
                                     own, nullptr);
  joinPairs::batchedPairs(pairs, prefetch, merge);
}

void Join::mergeTuples(BasicEvent* rightTuple, BasicEvent* leftTuple) {
  if (leftTuple->equalByPos(rightTuple, orEmpty(leftPositions), orEmpty(rightPositions))) {
    insertNewTuple(rightTuple, leftTuple);
  }
}

void Join::insertNewTuple(BasicEvent* rightTuple, BasicEvent* leftTuple) {
  // The kept right positions belong to a running evaluation.
  if (state == nullptr) return;
  ARITY_LIST_CLASS* kept = state->keptRight;
  const auto concat = [leftTuple, rightTuple, kept] {
    return static_cast<BasicEvent*>(leftTuple->concat_by_number(rightTuple, kept));
  };
  BasicEvent* result = scratchResults ? inScratch(concat) : concat();
  EventExpressionPrototype* e = result->expression;
  if (e == nullptr || (e->size() > 0 && !e->isImpossible())) insertTuple(result);
}
