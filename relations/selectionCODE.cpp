/*
 * Filters an operand's tuples by a condition and rewrites the plan so that comparisons are tested
 * nearer the stored tuples. eval() runs the condition over the operand's store and inserts the
 * matches into its own result. optimizeBefore() goes by the operand: makeJoin() moves comparisons
 * below a Join, cat_sel() merges the condition into an inner Selection. Either can answer another
 * node than this one, so the caller has to go on with the returned relation.
 */
#include <typeinfo>

#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "foundation/globals.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"
#include "relations/selectionParameterDEF.h"

namespace {

// The relation level of the optimiser's traces.
constexpr int optimiserTraceLevel = 15;

// Only the exact class counts, not a subclass. The null test comes first because typeid of a
// dereferenced null pointer throws.
bool isConjunction(ATOM_CONDITION* condition) {
  return condition != nullptr && typeid(*condition) == typeid(CONJUNCTION_CONDITION);
}

// Appends the members of `from` (a conjunction) or `from` itself to `to`.
void appendMembers(CONJUNCTION_CONDITION* to, ATOM_CONDITION* from) {
  if (!isConjunction(from)) {
    to->insert(from);
    return;
  }
  static_cast<CONJUNCTION_CONDITION*>(from)->members->scan([to](ATOM_CONDITION* member) {
    if (member != nullptr) to->insert(member);
  });
}

}  // namespace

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
  EvaluationScope scope(this);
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
  // Without a condition or an operand tree stays null and nothing is inserted; a missing condition
  // does not let every tuple through.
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

Relation* Selection::optimize() {
  // The stored answer also keeps a second call from pushing the same comparisons into the join
  // again.
  if (optimised != nullptr) return optimised;
  return optimizeLeftSpine(this);
}

Relation* Selection::optimizeBefore() {
  optimised = this;
  Relation* answer = this;
  if (operand != nullptr && condition != nullptr) {
    const std::type_info& kind = typeid(*operand);
    if (kind == typeid(Join)) {
      answer = makeJoin(static_cast<Join*>(operand));
    } else if (kind == typeid(Selection)) {
      answer = cat_sel(static_cast<Selection*>(operand));
    }
  }
  optimised = answer;
  return answer;
}

// The loop reads the arity field, not get_Arity(), so the field must be set before this call.
void Selection::optimizeAfter(Relation* optimisedOperand) {
  operand = optimisedOperand;
  for (int32_t i = 1; i <= operand->arity; ++i) operand->insertIndex(i);
}

// Answers the join when it has taken over the whole condition, and this when the selection must
// stay above it.
Relation* Selection::makeJoin(Join* join) {
  if (join->left == nullptr || join->right == nullptr) return this;
  // A comparison of two columns, or one whose column the join does not have, stays.
  const int32_t width = join->get_Arity();
  auto pushable = [width](ATOM_CONDITION* comparison) {
    return !comparison->twoAttributes() && comparison->getLeftAttr() <= width;
  };
  if (!isConjunction(condition)) {
    if (!pushable(condition)) return this;
    pushComparison(condition, join);
    return join;
  }
  // Members are pushed during the scan, before it is known whether all can be. With width 4, a
  // member on column 2 is pushed although another comparing columns 1 and 3 is passed over; column
  // 2 is then tested twice, which does not change the result.
  bool pushed = false;
  bool passedOver = false;
  static_cast<CONJUNCTION_CONDITION*>(condition)->members->scan([&](ATOM_CONDITION* member) {
    if (member == nullptr) return;
    if (!pushable(member)) {
      passedOver = true;
      return;
    }
    pushComparison(member, join);
    pushed = true;
  });
  // With a member left over the whole conjunction stays above the join.
  if (pushed && !passedOver) return join;
  return this;
}

void Selection::pushComparison(ATOM_CONDITION* comparison, Join* join) {
  const int32_t leftArity = join->left->get_Arity();
  const int32_t rightArity = join->right->get_Arity();
  const int32_t column = comparison->getLeftAttr();
  OutputControl& trace = program().relationOutput;
  std::ostream& out = screen();
  const bool traced = trace.test(optimiserTraceLevel);
  if (traced) out << "Left: " << column << "\nSize: " << leftArity << '\n';
  if (column <= leftArity) {
    auto* pushed = new Selection(join->left, comparison);
    pushed->init();
    join->left = pushed;
    if (traced) out << "It is smaller or equal\n";
    ARITY_LIST_CLASS* leftPositions = orEmpty(join->leftPositions);
    // Equal places in the two position lists are joined: with left positions (3, 1), right
    // positions (2, 4) and column 1, the match is at i = 2 and the right operand is restricted on
    // its column 4.
    for (int32_t i = 1; i <= leftPositions->count; ++i) {
      if (leftPositions->positionAt(i) != column) continue;
      if (traced) out << "Its in the Join at Pos: " << i << '\n';
      // A join column's comparison also restricts the right operand.
      doPushRight(comparison, join, orEmpty(join->rightPositions)->positionAt(i));
      break;
    }
    return;
  }
  if (traced) out << "It is greater\n";
  ARITY_LIST_CLASS* keptRight = make_inverse(join->rightPositions, rightArity);
  // Columns beyond the left arity count on into the right operand: with left arity 2, column 4 is
  // entry 2 of keptRight, which gives the right operand's own column number.
  doPushRight(comparison, join, keptRight->positionAt(column - leftArity));
}

// Works on a copy because the left operand's selection may hold the same comparison under another
// column number. A constant on the left stays there, so an ordering comparison keeps its
// direction.
void Selection::doPushRight(ATOM_CONDITION* comparison, Join* join, int32_t rightColumn) {
  auto* copy = static_cast<ATOM_CONDITION*>(comparison->new_());
  copy->left = comparison->left;
  copy->right = comparison->right;
  auto* column = new Attribute(rightColumn);
  if (copy->left != nullptr && copy->left->isConstant()) {
    copy->right = column;
  } else {
    copy->left = column;
  }
  auto* pushed = new Selection(join->right, copy);
  pushed->init();
  join->right = pushed;
}

// The inner node survives with both conditions and keeps its operand. Members of an inner
// conjunction go in first; otherwise the outer condition does, so inner a under outer (b, c) is
// inserted as b, c, a.
Relation* Selection::cat_sel(Selection* inner) {
  if (inner->condition == nullptr) {
    inner->condition = condition;
    return inner;
  }
  // A new conjunction, so that a condition object another node holds is never changed.
  auto* merged = new CONJUNCTION_CONDITION();
  if (isConjunction(inner->condition)) {
    appendMembers(merged, inner->condition);
    appendMembers(merged, condition);
  } else {
    appendMembers(merged, condition);
    appendMembers(merged, inner->condition);
  }
  inner->condition = merged;
  return inner;
}
