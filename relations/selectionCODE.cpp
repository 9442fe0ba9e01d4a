#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "foundation/globals.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"

void Selection::displayLine(std::ostream& out) {
  out << "select (";
  if (condition != nullptr) condition->display(out);
  out << ") I:(";
  if (index != nullptr) index->display();
  out << ")\n";
}

int32_t Selection::get_Arity() {
  Relation::get_Arity();
  return operand == nullptr ? 0 : operand->get_Arity();
}

void Selection::eval() {
  UnaryOperator::eval();
  PROGRAM& p = program();
  OutputControl& trace = p.relationOutput;
  std::ostream& out = screen();
  if (trace.test(operatorLineLevel)) {
    out << "Selection: ";
    if (condition != nullptr) condition->display(out);
    out << '\n';
  }
  if (trace.test(operatorTuplesLevel)) {
    out << "  select ";
    if (condition != nullptr) condition->display(out);
    out << '\n';
    if (operand != nullptr) operand->displayTuple();
  }
  p.algebraSelectionTimer.start();
  p.hashTime.reset();
  p.hashTime.start();
  init();
  TupleStorage* tree = nullptr;
  if (condition != nullptr && operand != nullptr) tree = condition->eval(operand->store);
  p.hashTime.stop();
  if (tree != nullptr) {
    // The selected tuples themselves: their events stay as they are.
    while (Tuple* t = tree->get_tuple()) insertTuple(static_cast<BasicEvent*>(t));
  }
  p.algebraSelectionTimer.stop();
  traceResult();
  if (trace.test(operatorStatisticsLevel)) {
    out << operatorDashes << '\n';
    out << " DPAS:";
    p.hashTime.put();
    out << ';' << (operand == nullptr ? 0 : operand->count()) << ';';
    p.algebraSelectionTimer.put();
    out << ';' << count() << '\n';
  }
}
