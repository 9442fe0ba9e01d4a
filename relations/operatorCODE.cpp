#include "relations/operatorDEF.h"

#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"

namespace {

// The line that stands for a missing operand.
void displayMissingOperand(std::ostream& out, int indentation) {
  TvObject::tabulate(out, indentation);
  out << "  ERROR!\n";
}

}  // namespace

void UnaryOperator::display(std::ostream& out, int indentation) {
  Relation::display(out, indentation);
  displayLine(out);
  if (operand != nullptr) {
    operand->display(out, indentation + 2);
  } else {
    displayMissingOperand(out, indentation);
  }
}

void UnaryOperator::eval() {
  if (operand != nullptr) operand->eval();
}

bool UnaryOperator::will_be_empty() {
  Relation::will_be_empty();
  return operand == nullptr || operand->will_be_empty();
}

Relation* UnaryOperator::replaceIDBs(BaseRelationList* relations, DeltaList* deltas) {
  Relation::replaceIDBs(relations, deltas);
  if (operand != nullptr) operand = operand->replaceIDBs(relations, deltas);
  return this;
}

void UnaryOperator::getLeafs(BaseRelationList* list) {
  if (operand != nullptr) operand->getLeafs(list);
}

void UnaryOperator::displayLine(std::ostream&) {}

void BinaryOperator::display(std::ostream& out, int indentation) {
  Relation::display(out, indentation);
  displayLine(out);
  if (left != nullptr) {
    left->display(out, indentation + 2);
  } else {
    displayMissingOperand(out, indentation);
  }
  if (right != nullptr) {
    right->display(out, indentation + 2);
  } else {
    displayMissingOperand(out, indentation);
  }
}

Relation* BinaryOperator::replaceIDBs(BaseRelationList* relations, DeltaList* deltas) {
  Relation::replaceIDBs(relations, deltas);
  if (left != nullptr) left = left->replaceIDBs(relations, deltas);
  if (right != nullptr) right = right->replaceIDBs(relations, deltas);
  return this;
}

void BinaryOperator::getLeafs(BaseRelationList* list) {
  if (left != nullptr) left->getLeafs(list);
  if (right != nullptr) right->getLeafs(list);
}

void BinaryOperator::displayLine(std::ostream&) {}

Relation* BinaryOperator::optimize() {
  if (optimised != nullptr) return optimised;
  optimised = this;
  if (left != nullptr) left = left->optimize();
  if (right != nullptr) right = right->optimize();
  if (left != nullptr && right != nullptr) insertIndexHints();
  return this;
}

void Operator::traceResult() {
  if (!program().relationOutput.test(operatorTuplesLevel)) return;
  std::ostream& out = screen();
  out << "  =\n";
  displayTuple();
  out << operatorDashes << '\n';
}
