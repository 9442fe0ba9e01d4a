#include <typeinfo>
#include <vector>

#include "external/extTupleStoreSetDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arena.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "foundation/prefetch.h"
#include "relations/externalJoinDEF.h"
#include "relations/joinPairsDEF.h"
#include "relations/operatorDEF.h"

namespace {

// The relation level whose tuple-hash traces ("H:") the hash join must produce.
constexpr int hashTraceLevel = 4;

// " (" ... the three lists of the node's lines, without the closing bracket.
void displayLists(std::ostream& out, ARITY_LIST_CLASS* leftPositions,
                  ARITY_LIST_CLASS* rightPositions, ARITY_LIST_CLASS* columns) {
  out << "proJoin (";
  orEmpty(leftPositions)->display();
  out << " / ";
  orEmpty(rightPositions)->display();
  out << " / ";
  orEmpty(columns)->display();
}

// Prints `label` and the timer's value on one line, then resets the timer.
void putAndReset(std::ostream& out, std::string_view label, Timer& timer) {
  out << label;
  timer.put();
  out << '\n';
  timer.reset();
}

// Answers true when no line of the joins' traces and statistics and no event trace can be
// written: then a join below may hand its tuples over without storing them.
bool quietEvaluation() {
  PROGRAM& p = program();
  for (int level : {operatorLineLevel, operatorTuplesLevel, joinStrategyLevel, hashTraceLevel,
                    operatorStatisticsLevel}) {
    if (p.relationOutput.test(level)) return false;
  }
  return !p.eventOutput.anyOn();
}

// While a project-join collects the derivations of a stored tuple, the tuple's
// `certaintyRound` (read only while answers are printed) holds this bit and the place of its
// entry in `deferred`; certainty rounds are counted from 1 and never reach it.
constexpr uint32_t deferredMark = 0x80000000u;

// The objects that the merges without a result tuple reuse: `probe` carries the values of the
// result for the look-ups and the derivation being built, `holder` a kept disjunction through
// `makeOr`, `start` the empty expression every derivation starts from. Neither tuple is
// stored or takes an event number.
struct MergeScratch : ArenaObject {
  BasicEvent* probe = nullptr;
  BasicEvent* holder = nullptr;
  EventExpression* start = nullptr;
  ConjunctionList* startList = nullptr;
  // A disjunction of one conjunction, set anew for each use (see `single`).
  EventExpression* one = nullptr;
  ConjunctionList* oneList = nullptr;
};

// Answers true when `node` reads a relation that the rules of the stratum under evaluation
// change (see Join::changingRelations).
bool readsChanging(Relation* node) {
  if (Join::changingRelations == nullptr || node == nullptr ||
      typeid(*node) != typeid(DeltaRelation)) {
    return false;
  }
  return Join::changingRelations->count(static_cast<DeltaRelation*>(node)->idbRelation) > 0;
}

MergeScratch& mergeScratch() {
  static MergeScratch* held = nullptr;
  return *arena::reusable(held, [] {
    auto* made = new MergeScratch();
    made->probe = BasicEvent::sureEvent()->new_();
    made->holder = BasicEvent::sureEvent()->new_();
    made->start = new EventExpression();
    made->start->init();
    made->startList = made->start->conjunctions;
    made->one = new EventExpression();
    made->one->init();
    made->oneList = made->one->conjunctions;
    return made;
  });
}

// Answers the reused disjunction whose only conjunction is `conjunction`.
EventExpression* single(MergeScratch& s, EventSet* conjunction) {
  s.oneList->clear();
  s.oneList->append(conjunction);
  s.one->conjunctions = s.oneList;
  return s.one;
}

// Builds on `probe` the derivation that `concat_by_number2` gives its result, leftTuple AND
// rightTuple, from the reused empty expression `start`. Answers it, or none when the result
// would be dropped: no conjunction, or impossible. It is valid until the next call.
EventExpressionPrototype* buildDerivation(MergeScratch& s, BasicEvent* leftTuple,
                                          BasicEvent* rightTuple) {
  s.startList->clear();
  s.start->conjunctions = s.startList;
  s.probe->expression = s.start;
  s.probe->forgetSureState();
  s.probe->probability = -1.0;
  s.probe->makeAndPair(leftTuple, rightTuple);
  EventExpressionPrototype* e = s.probe->expression;
  if (e != nullptr && (e->size() == 0 || e->isImpossible())) return nullptr;
  return e;
}

// Merges `derivation` into `stored` as the union's insertion of a tuple with that
// derivation would.
void mergeInto(MergeScratch& s, BasicEvent* stored, EventExpressionPrototype* derivation) {
  s.holder->expression = derivation;
  s.holder->probability = -1.0;
  s.holder->forgetSureState();
  stored->makeOr(s.holder);
}

// Rewinds the arena's scratch region, when `active` at the end of the scope, to where it
// stood at the beginning, after emptying the stores of the joins of `chain` (unless `kept`:
// then the region keeps what it holds for the run, and the stores their tuples).
class ScratchRelease {
 public:
  ScratchRelease() : mark(arena::scratchMark()) {}
  ~ScratchRelease() {
    if (!active || kept) return;
    Join::releaseChain(chain);
    arena::rewindScratch(mark);
  }

  // Keeps everything that the region holds.
  void keep() {
    arena::keepScratch();
    kept = true;
  }
  ScratchRelease(const ScratchRelease&) = delete;
  ScratchRelease& operator=(const ScratchRelease&) = delete;

  bool active = false;
  std::vector<Join*> chain;

 private:
  bool kept = false;
  arena::ScratchMark mark;
};

}  // namespace

int32_t ProJoin::TupleHash::hashFunction(Tuple* tuple) {
  Timer& timer = program().hashTimeToHash;
  timer.start();
  const int32_t bucket = Join::TupleHash::hashFunction(tuple);
  timer.stop();
  return bucket;
}

void ProJoin::displayLine(std::ostream& out) {
  displayLists(out, leftPositions, rightPositions, columns);
  out << ") I:(";
  if (index != nullptr) index->display();
  out << ")\n";
}

void ProJoin::insertIndexHints() { indexJoinKeys(leftPositions, rightPositions); }

int32_t ProJoin::get_Arity() {
  Relation::get_Arity();
  return columns == nullptr ? 0 : columns->count;
}

bool ProJoin::will_be_empty() {
  Relation::will_be_empty();
  return left == nullptr || left->will_be_empty() || right == nullptr || right->will_be_empty();
}

void ProJoin::eval() {
  EvaluationScope scope(this);
  // As the join: an operand known or found to be empty leaves the node empty.
  if (left == nullptr || right == nullptr || left->will_be_empty() || right->will_be_empty()) {
    init();
    return;
  }
  PROGRAM& p = program();
  OutputControl& trace = p.relationOutput;
  std::ostream& out = screen();
  ProJoinState evaluation;
  evaluation.keptRight = make_inverse(rightPositions, right->get_Arity());
  evaluation.statistics = trace.test(operatorStatisticsLevel);
  // Exactly one operand a project-select over an external relation: its selection goes to
  // the database with every join key of the other operand.
  ProjectSelect* leftSelect = externalProjectSelect(left);
  ProjectSelect* rightSelect = externalProjectSelect(right);
  if (orEmpty(leftPositions)->count > 0 && (leftSelect == nullptr) != (rightSelect == nullptr)) {
    const bool externalIsLeft = leftSelect != nullptr;
    Relation* local = externalIsLeft ? right : left;
    local->eval();
    if (local->is_empty()) return;
    init();
    state = &evaluation;
    p.joinTime.start();
    p.algebraJoinTimer.start();
    MergeSink<ProJoin> sink(this);
    ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
    ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
    externalSelectJoin(externalIsLeft ? leftSelect : rightSelect, local,
                       externalIsLeft ? lp : rp, externalIsLeft ? rp : lp, externalIsLeft, sink);
    p.algebraJoinTimer.stop();
    p.joinTime.stop();
    traceResult();
    if (evaluation.statistics) printStatistics();
    state = nullptr;
    return;
  }
  // A join below is not stored: its result tuples come in the order of its store's scan,
  // made in the scratch region, which is rewound when this evaluation has read them.
  ScratchRelease release;
  std::vector<BasicEvent*> joined;
  const bool quietJoins = typeid(*left) == typeid(Join) && quietEvaluation();
  Join::ChainPartner partner;
  partner.node = right;
  partner.chainPositions = leftPositions;
  partner.partnerPositions = rightPositions;
  std::size_t nominal = 0;
  const bool streamed = orEmpty(leftPositions)->count > 0 && quietJoins &&
                        static_cast<Join*>(left)->evalInto(joined, readsChanging(right),
                                                           &partner, &nominal);
  release.active = streamed;
  if (!streamed && quietJoins && orEmpty(leftPositions)->count == 0) {
    // The product reads the join's store: its tuples and those of the chain below are made
    // in the scratch region as well, and the stores are emptied when it has read them.
    release.chain = static_cast<Join*>(left)->evalInScratch();
    release.active = true;
  } else if (!streamed) {
    left->eval();
  }
  if (streamed ? nominal == 0 : left->is_empty()) {
    init();
    return;
  }
  right->eval();
  if (right->is_empty()) {
    init();
    return;
  }
  p.joinTime.start();
  p.algebraJoinTimer.start();
  if (trace.test(operatorTuplesLevel)) {
    left->displayTuple();
    out << "  ";
    displayLists(out, leftPositions, rightPositions, columns);
    out << ")\n";
    right->displayTuple();
  }
  if (trace.test(operatorLineLevel)) {
    out << "  ";
    displayLists(out, leftPositions, rightPositions, columns);
    out << ")(";
    evaluation.keptRight->display();
    out << ")\n";
  }
  init();
  evaluation.rightTree = right->store->getFirst();
  if (streamed && (evaluation.rightTree == nullptr || asExternal(evaluation.rightTree) != nullptr)) {
    // The strategies with an external operand read the left operand's store, which keeps
    // the tuples.
    for (BasicEvent* t : joined) left->insertTuple(t);
    release.keep();
  } else if (!release.chain.empty() && asExternal(evaluation.rightTree) != nullptr) {
    // The product with an external operand reads the join's store in copies of its own.
    release.keep();
  } else if (streamed) {
    evaluation.leftTuples = &joined;
    evaluation.leftNominal = nominal;
  }
  evaluation.leftTree = left->store->getFirst();
  // Then a derivation may also be merged into a stored tuple without a result tuple of its
  // own, which the traces would show (with its event number).
  evaluation.quiet = !evaluation.statistics && joinPairs::silentEvaluation();
  state = &evaluation;
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  MergeSink<ProJoin> sink(this);
  // The level-3 line of the index join only when the left operand is the local one.
  if (!joinExternalOperands(evaluation.leftTree, evaluation.rightTree, lp, rp, sink, true)) {
    if (evaluation.leftTuples != nullptr) {
      streamedHashJoin();
    } else if (evaluation.leftTree != nullptr && evaluation.rightTree != nullptr) {
      if (lp->count == 0) {
        product();
      } else {
        hashJoin();
      }
    }
  }
  mergeDeferred();
  p.algebraJoinTimer.stop();
  p.joinTime.stop();
  traceResult();
  if (evaluation.statistics) printStatistics();
  state = nullptr;
}

void ProJoin::product() {
  if (state == nullptr) return;
  joinPairs::productPairs(state->leftTree, state->rightTree,
                          [this](BasicEvent* r, BasicEvent* l) { insertNewTuple(r, l); });
}

template <class Pairs>
void ProJoin::mergePairs(Pairs&& pairs) {
  // The pairs of the key chains are equal at the join positions already.
  auto merge = [this](BasicEvent* r, BasicEvent* l) { insertNewTuple(r, l); };
  auto* own = dynamic_cast<wood*>(store);
  if (!state->quiet || own == nullptr) {
    pairs(merge);
    return;
  }
  wood* target = unionTarget == nullptr ? nullptr : dynamic_cast<wood*>(unionTarget->store);
  joinPairs::ResultPrefetch prefetch(joinPairs::positionArray(orEmpty(columns)),
                                     joinPairs::positionArray(state->keptRight), own, target);
  joinPairs::batchedPairs(pairs, prefetch, merge);
}

void ProJoin::hashJoin() {
  // The smaller operand is hashed; on a tie the left one.
  const bool leftBuilt = !(state->leftTree->size() > state->rightTree->size());
  OutputControl& trace = program().relationOutput;
  if (state->statistics || trace.test(joinStrategyLevel) || trace.test(hashTraceLevel)) {
    tableHashJoin(leftBuilt);
    return;
  }
  const bool keepIndex = Join::keepsKeyIndex(leftBuilt ? left : right);
  const bool indexProbe = Join::keepsKeyIndex(leftBuilt ? right : left);
  mergePairs([this, leftBuilt, keepIndex, indexProbe](auto&& pair) {
    joinPairs::treePairs(state->leftTree, orEmpty(leftPositions), state->rightTree,
                         orEmpty(rightPositions), leftBuilt, pair, keepIndex, indexProbe);
  });
}

void ProJoin::streamedHashJoin() {
  std::vector<BasicEvent*>& joined = *state->leftTuples;
  TupleStorage* rightTree = state->rightTree;
  // The smaller operand is hashed; on a tie the left one. The sizes are those of the whole
  // results: the tuples handed over may be only those that meet a right tuple (see
  // Join::evalInto), which give the same pairs in the same order.
  const std::size_t leftSize = state->leftNominal;
  const bool leftBuilt = !(leftSize > static_cast<std::size_t>(rightTree->size()));
  auto leftScan = [&joined](auto&& body) {
    for (BasicEvent* t : joined) body(t);
  };
  auto rightScan = [rightTree](auto&& body) { rightTree->scan(body); };
  ARITY_LIST_CLASS* lp = orEmpty(leftPositions);
  ARITY_LIST_CLASS* rp = orEmpty(rightPositions);
  mergePairs([&](auto&& pair) {
    if (leftBuilt) {
      if (Join::keepsKeyIndex(right) &&
          joinPairs::indexedProbePairs(leftScan, leftSize, lp, rightTree, rp, true, pair)) {
        return;
      }
      joinPairs::keyedPairs(leftScan, joined.size(), lp, rightScan, rp, true, pair);
    } else if (const KeyChains* kept = joinPairs::keptChains(rightTree, rp, Join::keepsKeyIndex(right))) {
      joinPairs::chainPairs(*kept, leftScan, lp, false, pair);
    } else {
      joinPairs::keyedPairs(rightScan, static_cast<std::size_t>(rightTree->size()), rp, leftScan,
                            lp, false, pair);
    }
  });
}

void ProJoin::tableHashJoin(bool leftBuilt) {
  PROGRAM& p = program();
  p.hashTime.start();
  joinPairs::tablePairs<TupleHash>(
      state->leftTree, orEmpty(leftPositions), state->rightTree, orEmpty(rightPositions),
      leftBuilt, [](TupleHash* table, Tuple* t) { table->fastInsert(t); },
      [&p, leftBuilt] {
        p.hashTime.stop();
        if (!leftBuilt) p.scanTime.start();
      },
      [this](BasicEvent* r, BasicEvent* l) {
        ++state->candidateCount;
        mergeTuples(r, l);
      });
  if (!leftBuilt) p.scanTime.stop();
}

void ProJoin::mergeTuples(BasicEvent* rightTuple, BasicEvent* leftTuple) {
  if (leftTuple->equalByPos(rightTuple, orEmpty(leftPositions), orEmpty(rightPositions))) {
    insertNewTuple(rightTuple, leftTuple);
  }
}

void ProJoin::insertNewTuple(BasicEvent* rightTuple, BasicEvent* leftTuple) {
  // The kept right positions belong to a running evaluation.
  if (state == nullptr) return;
  if (state->quiet && probeForStored() && mergeWithoutTuple(rightTuple, leftTuple)) {
    ++probeHits;
    return;
  }
  auto* result = static_cast<BasicEvent*>(
      leftTuple->concat_by_number2(rightTuple, state->keptRight, orEmpty(columns)));
  EventExpressionPrototype* e = result->expression;
  if (e != nullptr && (e->size() == 0 || e->isImpossible())) return;
  if (!state->statistics) {
    insertTuple(result);
    return;
  }
  Timer& timer = program().insertTime;
  timer.start();
  insertTuple(result);
  timer.stop();
}

bool ProJoin::probeForStored() {
  // Every result is probed while a window of results finds enough of them stored already;
  // after a window that found few, one result in `probeSampling` is, until one finds enough.
  constexpr uint32_t window = 4096;
  constexpr uint32_t probeSampling = 64;
  if (probeResults == window) {
    probingStored = probeHits * minimumHitShare >= probeAttempts;
    probeResults = probeAttempts = probeHits = 0;
  }
  const bool probe = probingStored || probeResults % probeSampling == 0;
  ++probeResults;
  if (probe) ++probeAttempts;
  return probe;
}

int64_t ProJoin::deferredIndexOf(BasicEvent* stored) const {
  const uint32_t mark = stored->certaintyRound;
  if ((mark & deferredMark) == 0) return -1;
  const std::size_t k = mark & ~deferredMark;
  return k < state->deferred.size() && state->deferred[k].stored == stored
             ? static_cast<int64_t>(k)
             : -1;
}

bool ProJoin::mergeWithoutTuple(BasicEvent* rightTuple, BasicEvent* leftTuple) {
  MergeScratch& s = mergeScratch();
  s.probe->assignConcat2(leftTuple, rightTuple, state->keptRight, orEmpty(columns));
  auto* dup = static_cast<BasicEvent*>(store->inStorageSet(s.probe));
  BasicEvent* stored = nullptr;
  bool settled = false;
  if (dup == nullptr) {
    // The union merges a derivation into a tuple of the relation that has one of its own
    // without making any event; a stored fact would hand its identity to a new one.
    // A deterministic relation keeps nothing of a derivation of a tuple it stores.
    if (unionTarget == nullptr || unionTarget->store == nullptr) return false;
    stored = static_cast<BasicEvent*>(unionTarget->store->inStorageSet(s.probe));
    if (stored == nullptr) return false;
    // So does an evaluation in which every event is certain of a tuple known to hold.
    settled = unionTarget->isDeterministic() ||
              (BasicEvent::sureDerivations && stored->knownTrue());
    if (!settled &&
        (stored->expression == nullptr || stored->attributes != unionTarget->disjointnessKey)) {
      return false;
    }
  }
  // The result tuple would take the next event number at its creation.
  PROGRAM& p = program();
  p.nextEventNumber = p.nextEventNumber + 1;
  BasicEvent::noteChange();
  if (dup != nullptr) {
    // An OR into a result known to hold would change nothing (see BasicEvent::makeOr).
    if (BasicEvent::sureDerivations && dup->knownTrue()) return true;
    if (buildDerivation(s, leftTuple, rightTuple) != nullptr) dup->makeOr(s.probe);
    return true;
  }
  if (settled) return true;
  const int64_t kept = deferredIndexOf(stored);
  EventExpressionPrototype* e = buildDerivation(s, leftTuple, rightTuple);
  if (e == nullptr) return true;
  if (kept < 0) {
    // The first derivation is kept, as the result tuple would keep it: a lone conjunction
    // as it is, anything else in an expression of its own.
    auto* x = static_cast<EventExpression*>(e);
    const bool one = x->size() == 1;
    state->deferred.push_back({stored, one ? nullptr : x->clone(),
                               one ? x->conjunctions->first() : nullptr,
                               stored->certaintyRound});
    stored->certaintyRound = deferredMark | static_cast<uint32_t>(state->deferred.size() - 1);
    return true;
  }
  // As the result tuple kept for the first derivation would take this one.
  ProJoinState::Deferred& d = state->deferred[static_cast<std::size_t>(kept)];
  if (d.derivation == nullptr) {
    auto* x = new EventExpression();
    x->init();
    x->conjunctions->append(d.single);
    d.derivation = x;
  }
  s.holder->expression = d.derivation;
  s.holder->probability = -1.0;
  s.holder->forgetSureState();
  s.holder->makeOr(s.probe);
  d.derivation = s.holder->expression;
  return true;
}

void ProJoin::mergeDeferred() {
  if (state == nullptr || state->deferred.empty()) return;
  MergeScratch& s = mergeScratch();
  using Deferred = ProJoinState::Deferred;
  // The stored tuples lie anywhere in memory, and the OR reads each one's derivation down to
  // its literals' events (the sure test, then absorption): each is merged some entries after
  // its event, then its derivation list, then its conjunctions and literals were asked for.
  constexpr int32_t eventLines = 2;
  pipelined<4, EventExpression::prefetchStages, Deferred>(
      [this](auto&& deliver) {
        state->deferred.forEach([&deliver](Deferred& d) { deliver(&d); });
      },
      [](int32_t stage, const Deferred* d) {
        EventExpression::prefetchForEvaluation(d->stored, stage, eventLines);
      },
      [&s](const Deferred* d) {
        d->stored->certaintyRound = d->savedRound;
        mergeInto(s, d->stored, d->derivation != nullptr ? d->derivation : single(s, d->single));
      });
  state->deferred.clear();
}

void ProJoin::printStatistics() {
  PROGRAM& p = program();
  std::ostream& out = screen();
  out << operatorDashes << '\n';
  out << "DPAJP:";
  p.hashTime.put();
  out << ';' << left->count() << ';' << right->count() << ';' << state->candidateCount << '\n';
  putAndReset(out, "   HashTime:             ", p.hashTime);
  if (state->leftTree != nullptr) out << "   TSize1:" << state->leftTree->size() << '\n';
  if (state->rightTree != nullptr) out << "   TSize2:" << state->rightTree->size() << '\n';
  putAndReset(out, "   HashTime To Hash:             ", p.hashTimeToHash);
  putAndReset(out, "   ScanTime:             ", p.scanTime);
  putAndReset(out, "   ConcatbyNumberTime:             ", p.concatByNumberTime);
  putAndReset(out, "   EqualByPosTime:             ", p.equalByPosTime);
  putAndReset(out, "   InsertTime:             ", p.insertTime);
  putAndReset(out, "   JoinTime:             ", p.joinTime);
  out << operatorDashes << '\n';
}
