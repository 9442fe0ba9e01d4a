#include <algorithm>
#include <optional>
#include <typeinfo>
#include <vector>

#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arena.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "foundation/globals.h"
#include "relations/joinPairsDEF.h"
#include "relations/operatorDEF.h"

namespace {

// The evaluator level of the optimiser's traces.
constexpr int optimiserTraceLevel = 15;

// Answers true when `columns` is exactly 1, 2, ..., `arity`.
bool inOrder(ARITY_LIST_CLASS* columns, int32_t arity) {
  if (columns->count != arity) return false;
  for (int32_t i = 1; i <= columns->count; ++i) {
    if (columns->positionAt(i) != i) return false;
  }
  return true;
}

void displayProjectLine(std::ostream& out, ARITY_LIST_CLASS* columns) {
  out << "  project (";
  if (columns != nullptr) columns->display();
  out << ")\n";
}

// The projection of the pairs of its operand join (see Projection::eval), in an evaluation
// in which every event is certain. The projection would read the join's result tuples in
// key order: the k-th pair in that order (left tuple, then right partner) would make its
// joined tuple with the event number n0 + k - 1 (n0 the next number when the pairs start),
// and the projection the j-th joined tuple whose event is possible the projected tuple
// numbered n0 + pairs + j - 1, merged by OR into an equal one made before. Only the
// projected tuples that may change what the union stores are made, each with the
// derivation its joined tuple gives it; the pairs of the others only count.
//
// Pairs that come per right tuple (see Join::ResultPairs::start) are first only counted
// and looked up in the union target; those of tuples it does not settle are kept with their
// place in key order and projected in that order at the end.
class PairProjection : public Join::ResultPairs {
 public:
  explicit PairProjection(Projection* node) : node(node) {}

  void start(ARITY_LIST_CLASS* kept, TupleStorage* leftTree) override {
    keptRight = kept;
    node->init();
    started = true;
    firstNumber = program().nextEventNumber;
    BaseRelation* relation = node->unionTarget;
    if (relation != nullptr && relation->store != nullptr) target = relation;
    byRight = leftTree != nullptr;
    if (byRight) {
      // Each left tuple holds its place in scan order for a while (the place its
      // `certaintyRound` keeps between rounds, put back at the end).
      leftTree->scan([this](Tuple* raw) {
        auto* t = static_cast<BasicEvent*>(raw);
        leftTuples.push_back({t, t->certaintyRound});
        t->certaintyRound = static_cast<uint32_t>(leftTuples.size() - 1);
      });
      partners.assign(leftTuples.size(), 0);
    }
    prefetch.emplace(joinPairs::positionArray(node->columns), joinPairs::positionArray(kept),
                     byRight ? nullptr : dynamic_cast<wood*>(node->store),
                     target == nullptr ? nullptr : dynamic_cast<wood*>(target->store));
  }

  // The pairs are taken in batches whose look-ups are prefetched together first, in the
  // same order.
  void pair(BasicEvent* rightTuple, BasicEvent* leftTuple) override {
    batch.add(rightTuple, leftTuple, *prefetch, take);
  }

  void end() override {
    batch.flush(*prefetch, take);
    if (byRight) projectKept();
  }

  // Gives the projected tuples made their numbers and takes the numbers of all tuples the
  // join and the projection would have made.
  void finish() {
    if (!started) {
      node->init();
      return;
    }
    const int64_t offset = firstNumber + pairs - 1;
    for (BasicEvent* t : created) t->number += offset;
    PROGRAM& p = program();
    p.nextEventNumber = firstNumber + pairs + possible;
    if (pairs > 0) BasicEvent::noteChange();
  }

 private:
  // A pair that comes per right tuple: its left tuple's place in scan order and the right
  // tuple's place among that left tuple's partners, which order it in key order.
  struct Placed {
    uint32_t left;
    uint32_t partner;
    BasicEvent* leftTuple;
    BasicEvent* rightTuple;
    bool operator<(const Placed& other) const {
      return left != other.left ? left < other.left : partner < other.partner;
    }
  };

  void takePair(BasicEvent* rightTuple, BasicEvent* leftTuple) {
    ++pairs;
    Placed placed{0, 0, leftTuple, rightTuple};
    if (byRight) {
      placed.left = leftTuple->certaintyRound;
      placed.partner = partners[placed.left]++;
    }
    const arena::ScratchMark mark = arena::scratchMark();
    // Two events that hold give a joined tuple that holds: its event is possible.
    if (!(leftTuple->knownTrue() && rightTuple->knownTrue())) {
      EventExpressionPrototype* e = makeJoined(rightTuple, leftTuple)->expression;
      arena::rewindScratch(mark);
      if (e != nullptr && (e->size() == 0 || e->isImpossible())) {
        if (byRight) impossible.push_back(placed);
        return;
      }
    }
    ++possible;
    if (!byRight) {
      project(rightTuple, leftTuple, possible);
      return;
    }
    probe.assignConcat2(leftTuple, rightTuple, keptRight, node->columns);
    if (!settled()) kept.push_back(placed);
  }

  // Projects the pairs kept, in key order, each with its place among the pairs of possible
  // events; then puts back the left tuples' rounds.
  void projectKept() {
    std::sort(kept.begin(), kept.end());
    std::sort(impossible.begin(), impossible.end());
    // The pairs before each left tuple's in key order.
    std::vector<int64_t> before(partners.size(), 0);
    int64_t sum = 0;
    for (std::size_t i = 0; i < partners.size(); ++i) {
      before[i] = sum;
      sum += partners[i];
    }
    std::size_t dropped = 0;
    for (const Placed& k : kept) {
      while (dropped < impossible.size() && impossible[dropped] < k) ++dropped;
      const int64_t place = before[k.left] + k.partner - static_cast<int64_t>(dropped) + 1;
      project(k.rightTuple, k.leftTuple, place);
    }
    for (const auto& [t, round] : leftTuples) t->certaintyRound = round;
  }

  // Projects one pair whose joined tuple is the `place`-th of possible events in key order,
  // as the projection would: merged into the equal tuple made before, or made.
  void project(BasicEvent* rightTuple, BasicEvent* leftTuple, int64_t place) {
    probe.assignConcat2(leftTuple, rightTuple, keptRight, node->columns);
    auto* dup = static_cast<BasicEvent*>(node->store->inStorageSet(&probe));
    // An OR into a tuple known to hold changes nothing (see BasicEvent::makeOr), and the
    // union merges a tuple its relation stores and knows to hold into it without change.
    if (dup != nullptr ? dup->knownTrue() : !byRight && settled()) return;
    const arena::ScratchMark mark = arena::scratchMark();
    BasicEvent* made = makeProjected(makeJoined(rightTuple, leftTuple));
    arena::rewindScratch(mark);
    if (dup == nullptr) {
      made->number = place;
      created.push_back(made);
    }
    node->insertTuple(made);
  }

  // Answers true when the union target stores a tuple with the values of `probe` that keeps
  // nothing of a further derivation.
  bool settled() {
    if (target == nullptr) return false;
    auto* stored = static_cast<BasicEvent*>(target->store->inStorageSet(&probe));
    return stored != nullptr && (target->isDeterministic() || stored->knownTrue());
  }

  // Answers the joined tuple of the pair as the join makes it, in the scratch region and
  // without taking an event number.
  BasicEvent* makeJoined(BasicEvent* rightTuple, BasicEvent* leftTuple) {
    PROGRAM& p = program();
    const int64_t next = p.nextEventNumber;
    // The objects made once for the run on their first use are made outside the region.
    AtomicEventSet::empty();
    BasicEvent::sureEvent();
    arena::enterScratch();
    auto* joined = static_cast<BasicEvent*>(leftTuple->concat_by_number(rightTuple, keptRight));
    arena::leaveScratch();
    p.nextEventNumber = next;
    return joined;
  }

  // Answers the projected tuple of `joined` as the projection makes it, without taking an
  // event number.
  BasicEvent* makeProjected(BasicEvent* joined) {
    PROGRAM& p = program();
    const int64_t next = p.nextEventNumber;
    auto* made = new BasicEvent();
    ARITY_LIST_CLASS* columns = node->columns;
    for (int32_t i = 1; i <= columns->count; ++i) {
      const TvText* v = joined->get(columns->positionAt(i));
      if (v != nullptr) made->insertTvText(v);
    }
    made->makeAnd(joined);
    p.nextEventNumber = next;
    return made;
  }

  Projection* node;
  BaseRelation* target = nullptr;
  ARITY_LIST_CLASS* keptRight = nullptr;
  bool started = false;
  // The pairs come per right tuple.
  bool byRight = false;
  int64_t firstNumber = 0;
  // The pairs, and the pairs of possible events, so far.
  int64_t pairs = 0;
  int64_t possible = 0;
  // The values of the current pair's projected tuple.
  Tuple probe;
  // The projected tuples made that are not merged into another, numbered by their place
  // among the joined tuples of possible events until `finish`.
  std::vector<BasicEvent*> created;
  // Pairs per right tuple: the left tuples in scan order with their rounds, the partners
  // each has had so far, the pairs kept and those of impossible events.
  std::vector<std::pair<BasicEvent*, uint32_t>> leftTuples;
  std::vector<uint32_t> partners;
  std::vector<Placed> kept;
  std::vector<Placed> impossible;
  // The batch of pairs held back and the prefetch of their look-ups (made by `start`).
  joinPairs::PairBatch<joinPairs::pairBatchSize, joinPairs::ResultPrefetch::passes> batch;
  std::optional<joinPairs::ResultPrefetch> prefetch;
  struct Take {
    PairProjection* self;
    void operator()(BasicEvent* rightTuple, BasicEvent* leftTuple) const {
      self->takePair(rightTuple, leftTuple);
    }
  };
  Take take{this};
};

}  // namespace

bool Projection::projectsJoinPairs() {
  if (!BasicEvent::sureDerivations || sureTuples || operand == nullptr || columns == nullptr ||
      columns->count == 0 || typeid(*operand) != typeid(Join) || !joinPairs::silentEvaluation()) {
    return false;
  }
  return !inOrder(columns, operand->get_Arity());
}

bool Projection::projectJoinPairs() {
  PairProjection sink(this);
  if (!static_cast<Join*>(operand)->evalPairs(sink)) return false;
  sink.finish();
  arity = columns->count;
  traceResult();
  return true;
}

void Projection::displayLine(std::ostream& out) {
  out << "project (";
  if (columns != nullptr) columns->display();
  out << ") I:(";
  if (index != nullptr) index->display();
  out << ")\n";
}

void Projection::projectSure(TupleStorage* first) {
  Tuple probe;
  const int32_t width = columns->count;
  probe.reserve(width);
  first->scan([&](Tuple* t) {
    probe.clear();
    for (int32_t i = 1; i <= width; ++i) {
      const TvText* v = t->get(columns->positionAt(i));
      if (v != nullptr) probe.insertTvText(v);
    }
    if (store->inStorageSet(&probe) != nullptr) return;
    auto* sure = new BasicEvent();
    probe.scan([sure](const TvText* v) { sure->insertTvText(v); });
    sure->probability = 1.0;
    insertTuple(sure);
  });
}

int32_t Projection::get_Arity() {
  Relation::get_Arity();
  return columns == nullptr ? 0 : columns->count;
}

bool Projection::readsEvaluatedOperand() {
  if (!sureTuples) return false;
  auto* node = dynamic_cast<Operator*>(operand);
  if (node == nullptr || !node->evaluatedNow()) return false;
  // Evaluating the operand again would repeat its traces; they stay as they are.
  PROGRAM& p = program();
  return !p.relationOutput.anyOn() && !p.eventOutput.anyOn();
}

bool Projection::keepsExistence() {
  if (!existenceTest || Join::changingRelations == nullptr || operand == nullptr ||
      typeid(*operand) != typeid(BaseRelation) || !joinPairs::silentEvaluation()) {
    return false;
  }
  auto* relation = static_cast<BaseRelation*>(operand);
  return !relation->replaceOnEval && Join::changingRelations->count(relation) == 0 &&
         dynamic_cast<wood*>(relation->store) != nullptr && existenceSerial == Join::keptSerial &&
         existenceSource == relation->store && existenceCount == relation->store->countTuple();
}

void Projection::noteExistence() {
  existenceSerial = -1;
  if (!existenceTest || Join::changingRelations == nullptr || operand == nullptr ||
      typeid(*operand) != typeid(BaseRelation) || operand->store == nullptr) {
    return;
  }
  existenceSerial = Join::keptSerial;
  existenceSource = operand->store;
  existenceCount = operand->store->countTuple();
}

void Projection::eval() {
  EvaluationScope scope(this);
  if (keepsExistence()) return;
  if (projectsJoinPairs()) {
    // Otherwise the join was evaluated as usual.
    if (projectJoinPairs()) return;
  } else if (!readsEvaluatedOperand()) {
    UnaryOperator::eval();
  }
  PROGRAM& p = program();
  OutputControl& trace = p.relationOutput;
  std::ostream& out = screen();
  if (trace.test(operatorLineLevel)) displayProjectLine(out, columns);
  if (trace.test(operatorTuplesLevel)) {
    displayProjectLine(out, columns);
    if (operand != nullptr) operand->displayTuple();
  }
  p.hashTime.start();
  p.algebraProjectionTimer.start();
  const int32_t width = columns == nullptr ? 0 : columns->count;
  // The tuples stored before this evaluation are numbered below `firstNumber`.
  const int64_t firstNumber = p.nextEventNumber;
  const bool extending = width > 0 && !sureTuples && operand != nullptr &&
                         !inOrder(columns, operand->get_Arity()) && extendsResult(last);
  if (!extending) init();
  if (operand != nullptr && !operand->is_empty()) {
    p.hashTimeToHash.start();
    TupleStorage* first = operand->store->getFirst();
    p.hashTimeToHash.stop();
    if (first != nullptr && width > 0) {
      if (sureTuples) {
        projectSure(first);
      } else if (inOrder(columns, operand->get_Arity())) {
        // An external store is never shared with a node: its rows are read into memory.
        store = inMemory(operand->store);
        keepStore(store);
      } else {
        first->setProjection(columns);
        p.joinTime.start();
        if (BasicEvent::sureDerivations) {
          // As the projected scan, but a tuple that would merge into one known to hold is
          // not made.
          Tuple probe;
          probe.reserve(width);
          first->scan([&](Tuple* t) {
            probe.clear();
            for (int32_t i = 1; i <= width; ++i) {
              if (const TvText* v = t->get(columns->positionAt(i))) probe.insertTvText(v);
            }
            if (extending && keepsStoredTuple(&probe, firstNumber)) return;
            if (mergesIntoHeld(&probe, nullptr)) return;
            auto* projected = new BasicEvent();
            probe.scan([projected](const TvText* v) { projected->insertTvText(v); });
            projected->makeAnd(static_cast<BasicEvent*>(t));
            insertTuple(projected);
          });
        } else {
          // Tuples that become equal merge by OR of their events.
          first->scanProjectedTuple([this](Tuple* t) { insertTuple(static_cast<BasicEvent*>(t)); });
        }
        p.joinTime.stop();
      }
    } else if (first != nullptr) {
      // Onto no column: one empty tuple per operand tuple, each standing for that tuple's
      // event, merged into the one stored empty tuple by OR. The result holds when some
      // operand tuple does.
      BasicEvent* held = nullptr;
      first->scan([this, &held](Tuple* s) {
        if (held != nullptr && mergesIntoHeld(nullptr, held)) return;
        auto* t = new BasicEvent();
        t->makeAnd(static_cast<BasicEvent*>(s));
        held = insertTuple(t);
      });
    }
  }
  arity = width;
  p.algebraProjectionTimer.stop();
  p.hashTime.stop();
  noteResult(last);
  noteExistence();
  traceResult();
  if (trace.test(operatorStatisticsLevel)) {
    const int32_t operandCount = operand == nullptr ? 0 : operand->count();
    out << operatorDashes << '\n';
    out << "   DPAP:";
    p.joinTime.put();
    out << ';' << operandCount << ';' << width << ';'
        << (operand == nullptr ? 0 : operand->get_Arity()) << '\n';
    out << "   projecTime:             ";
    p.hashTime.put();
    out << '\n';
    p.hashTime.reset();
    out << "   TSize1:" << operandCount << '\n';
    out << "   GetStoreTime:             ";
    p.hashTimeToHash.put();
    out << '\n';
    p.hashTimeToHash.reset();
    out << "   GetProjectedTime:             ";
    p.joinTime.put();
    out << '\n';
    p.joinTime.reset();
    out << operatorDashes << '\n';
  }
}

Relation* Projection::optimize() {
  if (optimised != nullptr) return optimised;
  optimised = this;
  if (sureTuples) {
    // The key side of a partial negation keeps one sure tuple per key: dropping or fusing it
    // would give its tuples the events of the operand.
    if (operand != nullptr) operand = operand->optimize();
    return this;
  }
  if (operand == nullptr) return this;
  const int32_t width = columns == nullptr ? 0 : columns->count;
  // A projection onto all columns in order is dropped; onto no column it is never dropped.
  const bool dropped = width > 0 && inOrder(columns, operand->get_Arity());
  operand = operand->optimize();
  Relation* answer = dropped ? operand : this;
  OutputControl& trace = program().evaluatorOutput;
  const bool traced = trace.test(optimiserTraceLevel);
  if (traced) screen() << "2. Optimize Selekt and Projekt: \n";
  if (!dropped) {
    if (traced) screen() << "NewOne is still a Projektion \n";
    const std::type_info& kind = typeid(*operand);
    if (kind == typeid(Selection)) {
      auto* selection = static_cast<Selection*>(operand);
      answer = new ProjectSelect(selection->operand, selection->condition, columns);
      answer->init();
    } else if (kind == typeid(Join)) {
      auto* join = static_cast<Join*>(operand);
      answer = new ProJoin(join->left, join->right, join->leftPositions, join->rightPositions,
                           columns);
      answer->init();
    }
  }
  operand->insertKey();
  optimised = answer;
  return answer;
}
