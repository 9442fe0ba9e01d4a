#include "relations/operatorDEF.h"

#include <array>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"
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
// A node reached again (a partial negation reads the body below it twice) adds nothing new
// and is walked once, which keeps every leaf's first place.
void collectLeaves(Relation* root, BaseRelationList* list) {
  std::vector<Relation*> pending{root};
  std::unordered_set<Relation*> walked;
  while (!pending.empty()) {
    Relation* node = pending.back();
    pending.pop_back();
    if (dynamic_cast<Operator*>(node) != nullptr && !walked.insert(node).second) continue;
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

// Replaces every leaf of the expression rooted at `root` by its `replaceIDBs` answer, left
// before right, as the recursion over the operands would; an explicit stack keeps long rule
// bodies off the call stack, and a node reached again is walked once (its leaves are
// replaced already).
void replaceLeaves(Operator* root, BaseRelationList* relations, DeltaList* deltas) {
  // The operand slots of one node, taken in order.
  struct Frame {
    std::array<Relation**, 2> slots{};
    int count = 0;
    int next = 0;
  };
  auto frameOf = [](Relation* node) {
    Frame frame;
    if (auto* binary = dynamic_cast<BinaryOperator*>(node)) {
      frame.slots = {&binary->left, &binary->right};
      frame.count = 2;
    } else if (auto* unary = dynamic_cast<UnaryOperator*>(node)) {
      frame.slots[0] = &unary->operand;
      frame.count = 1;
    }
    return frame;
  };
  std::unordered_set<Relation*> walked{root};
  std::vector<Frame> stack{frameOf(root)};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.count) {
      stack.pop_back();
      continue;
    }
    Relation** slot = frame.slots[frame.next++];
    Relation* child = *slot;
    if (child == nullptr) continue;
    if (dynamic_cast<Operator*>(child) != nullptr) {
      // An operator node answers itself.
      if (walked.insert(child).second) stack.push_back(frameOf(child));
      continue;
    }
    *slot = child->replaceIDBs(relations, deltas);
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
  replaceLeaves(this, relations, deltas);
  return this;
}

void UnaryOperator::getLeafs(BaseRelationList* list) { collectLeaves(this, list); }

void UnaryOperator::displayLine(std::ostream&) {}

bool UnaryOperator::mergesIntoHeld(Tuple* values, BasicEvent* held) {
  if (!BasicEvent::sureDerivations) return false;
  if (values != nullptr) {
    held = store == nullptr ? nullptr : static_cast<BasicEvent*>(store->inStorageSet(values));
  }
  if (held == nullptr || !held->knownTrue()) return false;
  PROGRAM& p = program();
  p.nextEventNumber = p.nextEventNumber + 1;
  BasicEvent::noteChange();
  return true;
}

bool UnaryOperator::extendsResult(const LastResult& last) {
  if (!BasicEvent::sureDerivations || operand == nullptr || store == nullptr ||
      store != last.resultStore) {
    return false;
  }
  PROGRAM& p = program();
  if (p.relationOutput.anyOn() || p.eventOutput.anyOn()) return false;
  const std::type_info& kind = typeid(*operand);
  if (kind != typeid(BaseRelation) && kind != typeid(DeltaRelation)) return false;
  auto* read = dynamic_cast<wood*>(operand->store);
  auto* own = dynamic_cast<wood*>(store);
  if (read == nullptr || own == nullptr || own->isKept() || read != last.readStore ||
      read->countTuple() <= last.readCount || own->countTuple() != last.resultCount) {
    return false;
  }
  bool held = true;
  if (TupleStorage* first = store->getFirst()) {
    first->scan([&held](Tuple* raw) {
      auto* t = static_cast<BasicEvent*>(raw);
      if (t->isBasic() || t->expression == nullptr || !t->knownTrue()) held = false;
    });
  }
  return held;
}

bool UnaryOperator::keepsStoredTuple(Tuple* values, int64_t firstNumber) {
  auto* kept = static_cast<BasicEvent*>(store->inStorageSet(values));
  if (kept == nullptr || kept->number >= firstNumber) return false;
  PROGRAM& p = program();
  kept->number = p.nextEventNumber;
  p.nextEventNumber = p.nextEventNumber + 1;
  BasicEvent::noteChange();
  return true;
}

void UnaryOperator::noteResult(LastResult& last) {
  last.readStore = operand == nullptr ? nullptr : operand->store;
  last.readCount = last.readStore == nullptr ? -1 : last.readStore->countTuple();
  last.resultStore = store;
  last.resultCount = store == nullptr ? -1 : store->countTuple();
}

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
  replaceLeaves(this, relations, deltas);
  return this;
}

void BinaryOperator::getLeafs(BaseRelationList* list) { collectLeaves(this, list); }

void BinaryOperator::displayLine(std::ostream&) {}

Relation* BinaryOperator::optimize() {
  if (optimised != nullptr) return optimised;
  return optimizeLeftSpine(this);
}

// Walks the chain of binary nodes down the left operands in a loop, since a long rule body
// is a left-deep chain of joins and differences as long as the body; only the right operands
// recurse. The nodes are visited in the order a recursive descent would visit them.
std::vector<BinaryOperator*> BinaryOperator::optimizeChain() {
  std::vector<BinaryOperator*> chain;
  for (BinaryOperator* node = this;;) {
    node->optimised = node;
    chain.push_back(node);
    auto* next = dynamic_cast<BinaryOperator*>(node->left);
    if (next == nullptr || next->optimised != nullptr) break;
    node = next;
  }
  return chain;
}

void BinaryOperator::optimizeRights(const std::vector<BinaryOperator*>& chain) {
  for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
    BinaryOperator* op = *node;
    if (op->right != nullptr) op->right = op->right->optimize();
    if (op->left != nullptr && op->right != nullptr) op->insertIndexHints();
  }
}

Relation* Operator::optimizeLeftSpine(Relation* start) {
  // One pending node on the way down: a selection waiting for its operand's answer, or a
  // chain of binary nodes waiting for the answer of its lowest left operand.
  struct Pending {
    Selection* selection = nullptr;
    Relation* answer = nullptr;
    std::vector<BinaryOperator*> chain;
  };
  std::vector<Pending> pending;
  Relation* node = start;
  Relation* result = nullptr;
  for (;;) {
    auto* selection = node != nullptr && typeid(*node) == typeid(Selection)
                          ? static_cast<Selection*>(node)
                          : nullptr;
    if (selection != nullptr && selection->optimised == nullptr) {
      Relation* answer = selection->optimizeBefore();
      if (selection->operand == nullptr) {
        result = answer;
        break;
      }
      pending.push_back({selection, answer, {}});
      node = selection->operand;
      continue;
    }
    auto* binary = dynamic_cast<BinaryOperator*>(node);
    if (binary != nullptr && binary->optimised == nullptr) {
      Pending links;
      links.chain = binary->optimizeChain();
      node = links.chain.back()->left;
      pending.push_back(std::move(links));
      if (node == nullptr) break;
      continue;
    }
    result = node == nullptr ? nullptr : node->optimize();
    break;
  }
  while (!pending.empty()) {
    Pending done = std::move(pending.back());
    pending.pop_back();
    if (done.selection != nullptr) {
      done.selection->optimizeAfter(result);
      result = done.answer;
      continue;
    }
    BinaryOperator* bottom = done.chain.back();
    if (bottom->left != nullptr) bottom->left = result;
    BinaryOperator::optimizeRights(done.chain);
    result = done.chain.front();
  }
  return result;
}

void Operator::traceResult() {
  if (!program().relationOutput.test(operatorTuplesLevel)) return;
  std::ostream& out = screen();
  out << "  =\n";
  displayTuple();
  out << operatorDashes << '\n';
}
