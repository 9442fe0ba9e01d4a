/*
 * Evaluates a selection followed by a projection over one operand and stores the resulting tuples
 * in the node's own store. An evaluation first brings the operand up to date, then tries to reuse
 * the previous result, and only then selects tuples and projects them one by one. The record in
 * `last` and the count in `numbersTaken` link one evaluation to the next, so both are written
 * after the store is filled. Equal projected tuples end as one stored tuple whose event is the OR
 * of its derivations.
 */
#include <typeinfo>

#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "events/basicEventDEF.h"
#include "foundation/globals.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"
#include "foundation/arena.h"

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

// The base call is made for its effect of learning `arity` from the store; its answer is dropped,
// since the column list alone decides the width.
int32_t ProjectSelect::get_Arity() {
  Relation::get_Arity();
  return columns == nullptr ? 0 : columns->count;
}

// A true answer also has an effect: it advances the event counter, so ask once per evaluation and
// compute nothing afterwards.
bool ProjectSelect::keepsLastResult() {
  if (!BasicEvent::sureDerivations || operand == nullptr || store == nullptr ||
      store != last.resultStore) {
    return false;
  }
  const std::type_info& kind = typeid(*operand);
  // The types are compared exactly, so an operand that is another operator node, or a subclass of
  // these two, is computed afresh.
  if (kind != typeid(BaseRelation) && kind != typeid(DeltaRelation)) return false;
  auto* read = dynamic_cast<wood*>(operand->store);
  auto* own = dynamic_cast<wood*>(store);
  // Same stores and same counts stand for unchanged input: if 40 tuples were read last time and
  // the operand now holds 41, the result is not reused.
  if (read == nullptr || own == nullptr || own->isKept() || read != last.readStore ||
      read->countTuple() != last.readCount || own->countTuple() != last.resultCount) {
    return false;
  }
  // The tuples must still be the node's own: a union that took one over made it a tuple of
  // its relation.
  bool derived = true;
  if (TupleStorage* first = store->getFirst()) {
    first->scan([&derived](Tuple* raw) {
      auto* t = static_cast<BasicEvent*>(raw);
      if (t->isBasic() || t->expression == nullptr) derived = false;
    });
  }
  if (!derived) return false;
  PROGRAM& p = program();
  // Takes the numbers a recomputation would have taken, so later events are numbered alike either
  // way: with 7 taken last time, a counter at 250 moves to 257.
  p.nextEventNumber = p.nextEventNumber + numbersTaken;
  if (numbersTaken > 0) BasicEvent::noteChange();
  return true;
}

void ProjectSelect::eval() {
  EvaluationScope scope(this);
  UnaryOperator::eval();
  // Must follow the operand's evaluation, whose store it inspects. Reuse leaves before the traces,
  // timers and statistics below.
  if (keepsLastResult()) return;
  PROGRAM& p = program();
  // Read after the operand's evaluation, so `numbersTaken` covers this node's events only.
  const int64_t firstNumber = p.nextEventNumber;
  OutputControl& trace = p.relationOutput;
  std::ostream& out = screen();
  if (trace.test(operatorLineLevel)) displayProjectSelectLine(out, columns, condition);
  if (trace.test(operatorTuplesLevel)) {
    displayProjectSelectLine(out, columns, condition);
    if (operand != nullptr) operand->displayTuple();
  }
  p.hashTime.start();
  // The tuples stored before this evaluation are numbered below `firstNumber`.
  bool extending = false;
  if (columns != nullptr && columns->count > 0 && operand != nullptr) {
    bool inOrder = columns->count == operand->get_Arity();
    // With an operand of arity 3, columns (1,2,3) are in order; (1,3,2) and (1,2) are not.
    for (int32_t i = 1; inOrder && i <= columns->count; ++i) inOrder = columns->positionAt(i) == i;
    extending = !inOrder && extendsResult(last);
  }
  // `init` replaces the store and may release the old one's arrays, so it is skipped when earlier
  // tuples are to be extended.
  if (!extending) init();
  const int32_t width = columns == nullptr ? 0 : columns->count;
  if (operand != nullptr && !operand->is_empty()) {
    p.algebraSelectionTimer.start();
    // Without a condition there is no tree, and the result stays empty rather than holding every
    // operand tuple.
    TupleStorage* tree = condition == nullptr ? nullptr : condition->eval(operand->store);
    p.algebraSelectionTimer.stop();
    if (tree != nullptr && !tree->Empty()) {
      p.algebraProjectionTimer.start();
      // In order, the selected tuples themselves are inserted and no new event is made. Such a
      // result can contain basic tuples, which `keepsLastResult` then declines to reuse.
      bool inOrder = width == operand->get_Arity();
      for (int32_t i = 1; inOrder && i <= width; ++i) inOrder = columns->positionAt(i) == i;
      if (width == 0) {
        // Onto no column: the empty tuple holds when some selected tuple does (the OR of
        // their events).
        BasicEvent* held = nullptr;
        while (Tuple* s = tree->get_tuple()) {
          if (held != nullptr && mergesIntoHeld(nullptr, held)) continue;
          auto* t = new BasicEvent();
          t->makeAnd(static_cast<BasicEvent*>(s));
          // `insertTuple` answers the tuple that stands in the store, so after three selected
          // tuples `held` is still the first one made. A refused insertion leaves it null and the
          // next tuple is tried as a first one.
          held = insertTuple(t);
        }
      } else if (!inOrder) {
        // The values of the next projected tuple, for the look-up that may spare making it.
        Tuple probe;
        probe.reserve(width);
        while (Tuple* s = tree->get_tuple()) {
          if (BasicEvent::sureDerivations) {
            probe.clear();
            for (int32_t i = 1; i <= width; ++i) {
              // Absent values are skipped exactly as in the real tuple below; the two loops must
              // agree or the look-up would miss equal tuples.
              if (const TvText* v = s->get(columns->positionAt(i))) probe.insertTvText(v);
            }
            if (extending && keepsStoredTuple(&probe, firstNumber)) continue;
            if (mergesIntoHeld(&probe, nullptr)) continue;
          }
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
  // Set even when nothing was selected, as an empty store cannot supply the arity.
  arity = width;
  p.hashTime.stop();
  noteResult(last);
  numbersTaken = p.nextEventNumber - firstNumber;
  traceResult();
  if (trace.test(operatorStatisticsLevel)) {
    out << operatorDashes << '\n';
    out << "   projectSelectTime:             ";
    p.hashTime.put();
    out << '\n';
    p.hashTime.reset();
    // Counts the operand's tuples before selection, not the result.
    out << "   TSize1:" << (operand == nullptr ? 0 : operand->count()) << '\n';
    out << operatorDashes << '\n';
  }
}
