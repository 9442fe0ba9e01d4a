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

// Walks the chain of binary nodes down the left operands in a loop, since a long rule body
// is a left-deep chain of joins and differences as long as the body; only the right operands
// recurse. The nodes are visited in the order a recursive descent would visit them.
Relation* BinaryOperator::optimize() {
  if (optimised != nullptr) return optimised;
  std::vector<BinaryOperator*> chain;
  for (BinaryOperator* node = this;;) {
    node->optimised = node;
    chain.push_back(node);
    auto* next = dynamic_cast<BinaryOperator*>(node->left);
    if (next == nullptr || next->optimised != nullptr) break;
    node = next;
  }
  BinaryOperator* bottom = chain.back();
  if (bottom->left != nullptr) bottom->left = bottom->left->optimize();
  for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
    BinaryOperator* op = *node;
    if (op->right != nullptr) op->right = op->right->optimize();
    if (op->left != nullptr && op->right != nullptr) op->insertIndexHints();
  }
  return this;
}

void Operator::traceResult() {
  if (!program().relationOutput.test(operatorTuplesLevel)) return;
  std::ostream& out = screen();
  out << "  =\n";
  displayTuple();
  out << operatorDashes << '\n';
}
