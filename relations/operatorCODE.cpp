#include "relations/operatorDEF.h"

#include <vector>

#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"

namespace {

// The line that stands for a missing operand.
void displayMissingOperand(std::ostream& out, int indentation) {
  TvObject::tabulate(out, indentation);
  out << "  ERROR!\n";
}

// Appends the leaves of the expression rooted at `root` to `list`, left before right, as the
// recursion over the operands would; an explicit stack keeps long rule bodies (deep chains of
// joins) off the call stack. Nodes other than the two operator kinds add their own leaves.
void collectLeaves(Relation* root, BaseRelationList* list) {
  std::vector<Relation*> pending{root};
  while (!pending.empty()) {
    Relation* node = pending.back();
    pending.pop_back();
    if (auto* binary = dynamic_cast<BinaryOperator*>(node)) {
      if (binary->right != nullptr) pending.push_back(binary->right);
      if (binary->left != nullptr) pending.push_back(binary->left);
    } else if (auto* unary = dynamic_cast<UnaryOperator*>(node)) {
      if (unary->operand != nullptr) pending.push_back(unary->operand);
    } else {
      node->getLeafs(list);
    }
  }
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

void UnaryOperator::getLeafs(BaseRelationList* list) { collectLeaves(this, list); }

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

void BinaryOperator::getLeafs(BaseRelationList* list) { collectLeaves(this, list); }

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
