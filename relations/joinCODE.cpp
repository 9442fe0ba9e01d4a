#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/globals.h"
#include "relations/externalJoinDEF.h"
#include "relations/operatorDEF.h"

namespace {

// The relation level whose tuple-hash traces ("H:") the hash join must produce.
constexpr int hashTraceLevel = 4;

// Answers `positions`, or an empty list for none.
ARITY_LIST_CLASS* orEmpty(ARITY_LIST_CLASS* positions) {
  static ARITY_LIST_CLASS* const emptyPositions = new ARITY_LIST_CLASS();
  return positions == nullptr ? emptyPositions : positions;
}

void displayJoinLine(std::ostream& out, ARITY_LIST_CLASS* leftPositions,
                     ARITY_LIST_CLASS* rightPositions) {
  out << "  join (";
  leftPositions->display();
  out << " / ";
  rightPositions->display();
  out << ")\n";
}

// Sets `key` to the identity of the values of `tuple` at `positions` (values are interned,
// so equal texts are one object); answers false when a position names no value, which then
// matches nothing.
bool exactKey(Tuple* tuple, ARITY_LIST_CLASS* positions, std::string& key) {
  key.clear();
  for (int32_t i = 1; i <= positions->count; ++i) {
    const TvText* value = tuple->get(positions->positionAt(i));
    if (value == nullptr) return false;
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof value);
  }
  return true;
}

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
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  JoinState evaluation;
  evaluation.keptRight = new ARITY_LIST_CLASS();
  const int32_t rightArity = right->get_Arity();
  for (int32_t k = 1; k <= rightArity; ++k) {
    bool joined = false;
    for (int32_t i = 1; i <= rp->count && !joined; ++i) joined = rp->positionAt(i) == k;
    if (!joined) evaluation.keptRight->insert_integer(k);
  }
  ProjectSelect* leftSelect = externalProjectSelect(left);
  ProjectSelect* rightSelect = externalProjectSelect(right);
  if ((leftSelect != nullptr) != (rightSelect != nullptr) && lp->count > 0) {
    selectJoin(evaluation, leftSelect != nullptr ? leftSelect : rightSelect, leftSelect != nullptr);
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
  // Within one bucket the hash join meets the build tuples in build order and keeps those
  // equal at the join positions; chaining the build tuples per exact key yields the same
  // pairs in the same order without walking the other tuples of the bucket.
  ARITY_LIST_CLASS* buildPositions = orEmpty(leftBuilt ? leftPositions : rightPositions);
  ARITY_LIST_CLASS* probePositions = orEmpty(leftBuilt ? rightPositions : leftPositions);
  TupleStorage* buildTree = leftBuilt ? state->leftTree : state->rightTree;
  TupleStorage* probeTree = leftBuilt ? state->rightTree : state->leftTree;

  struct Chain {
    int32_t first;
    int32_t last;
  };
  std::vector<BasicEvent*> builtTuples;
  std::vector<int32_t> nextInChain;
  std::unordered_map<std::string, Chain> chains;
  builtTuples.reserve(static_cast<std::size_t>(buildTree->size()));
  nextInChain.reserve(static_cast<std::size_t>(buildTree->size()));
  chains.reserve(static_cast<std::size_t>(buildTree->size()));
  std::string key;
  buildTree->scan([&](Tuple* t) {
    if (!exactKey(t, buildPositions, key)) return;
    const auto slot = static_cast<int32_t>(builtTuples.size());
    builtTuples.push_back(static_cast<BasicEvent*>(t));
    nextInChain.push_back(-1);
    auto [entry, added] = chains.try_emplace(key, Chain{slot, slot});
    if (!added) {
      nextInChain[static_cast<std::size_t>(entry->second.last)] = slot;
      entry->second.last = slot;
    }
  });
  probeTree->scan([&](Tuple* raw) {
    if (!exactKey(raw, probePositions, key)) return;
    auto found = chains.find(key);
    if (found == chains.end()) return;
    auto* t = static_cast<BasicEvent*>(raw);
    for (int32_t i = found->second.first; i >= 0; i = nextInChain[static_cast<std::size_t>(i)]) {
      BasicEvent* u = builtTuples[static_cast<std::size_t>(i)];
      if (leftBuilt) {
        mergeTuples(t, u);
      } else {
        mergeTuples(u, t);
      }
    }
  });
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
