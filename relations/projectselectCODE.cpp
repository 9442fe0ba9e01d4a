#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "foundation/globals.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"

namespace {

void displayProjectSelectLine(std::ostream& out, ARITY_LIST_CLASS* columns,
                              ATOM_CONDITION* condition) {
  out << "  projectselect (";
  if (columns != nullptr) columns->display();
  out << ")(";
  if (condition != nullptr) condition->display(out);
  out << ")\n";
}

}  // namespace

void ProjectSelect::displayLine(std::ostream& out) {
  out << "projectselect (";
  if (columns != nullptr) columns->display();
  out << ")(";
  if (condition != nullptr) condition->display(out);
  out << ") I:(";
  if (index != nullptr) index->display();
  out << ")\n";
}

int32_t ProjectSelect::get_Arity() {
  Relation::get_Arity();
  return columns == nullptr ? 0 : columns->count;
}

void ProjectSelect::eval() {
  EvaluationScope scope(this);
  UnaryOperator::eval();
  PROGRAM& p = program();
  OutputControl& trace = p.relationOutput;
  std::ostream& out = screen();
  if (trace.test(operatorLineLevel)) displayProjectSelectLine(out, columns, condition);
  if (trace.test(operatorTuplesLevel)) {
    displayProjectSelectLine(out, columns, condition);
    if (operand != nullptr) operand->displayTuple();
  }
  p.hashTime.start();
  init();
  const int32_t width = columns == nullptr ? 0 : columns->count;
  if (operand != nullptr && !operand->is_empty()) {
    p.algebraSelectionTimer.start();
    TupleStorage* tree = condition == nullptr ? nullptr : condition->eval(operand->store);
    p.algebraSelectionTimer.stop();
    if (tree != nullptr && !tree->Empty()) {
      p.algebraProjectionTimer.start();
      bool inOrder = width == operand->get_Arity();
      for (int32_t i = 1; inOrder && i <= width; ++i) inOrder = columns->positionAt(i) == i;
      if (width == 0) {
        // Onto no column: the empty tuple holds when some selected tuple does (the OR of
        // their events).
        while (Tuple* s = tree->get_tuple()) {
          auto* t = new BasicEvent();
          t->makeAnd(static_cast<BasicEvent*>(s));
          insertTuple(t);
        }
      } else if (!inOrder) {
        while (Tuple* s = tree->get_tuple()) {
          auto* projected = new BasicEvent();
          projected->reserve(width);
          for (int32_t i = 1; i <= width; ++i) {
            const TvText* v = s->get(columns->positionAt(i));
            if (v != nullptr) projected->insertTvText(v);
          }
          projected->makeAnd(static_cast<BasicEvent*>(s));
          insertTuple(projected);
        }
      } else {
        while (Tuple* s = tree->get_tuple()) insertTuple(static_cast<BasicEvent*>(s));
      }
      p.algebraProjectionTimer.stop();
    }
  }
  arity = width;
  p.hashTime.stop();
  traceResult();
  if (trace.test(operatorStatisticsLevel)) {
    out << operatorDashes << '\n';
    out << "   projectSelectTime:             ";
    p.hashTime.put();
    out << '\n';
    p.hashTime.reset();
    out << "   TSize1:" << (operand == nullptr ? 0 : operand->count()) << '\n';
    out << operatorDashes << '\n';
  }
}
