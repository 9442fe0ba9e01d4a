#include <typeinfo>

#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "foundation/globals.h"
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

}  // namespace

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

void Projection::eval() {
  EvaluationScope scope(this);
  if (!readsEvaluatedOperand()) UnaryOperator::eval();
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
  init();
  const int32_t width = columns == nullptr ? 0 : columns->count;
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
        // Tuples that become equal merge by OR of their events.
        first->scanProjectedTuple([this](Tuple* t) { insertTuple(static_cast<BasicEvent*>(t)); });
        p.joinTime.stop();
      }
    } else if (first != nullptr) {
      // Onto no column: one empty tuple per operand tuple, each standing for that tuple's
      // event, merged into the one stored empty tuple by OR. The result holds when some
      // operand tuple does.
      first->scan([this](Tuple* s) {
        auto* t = new BasicEvent();
        t->makeAnd(static_cast<BasicEvent*>(s));
        insertTuple(t);
      });
    }
  }
  arity = width;
  p.algebraProjectionTimer.stop();
  p.hashTime.stop();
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
