#include "relations/relationDEF.h"

#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "foundation/prefetch.h"
#include "external/extTupleStoreSetDEF.h"

namespace {

// The labels of the events timing block; the continuation labels are 58 characters long so
// that the four timer values stand in one column.
constexpr std::string_view eventsLabel = "(* Events:      ";
constexpr std::string_view buildingLabel = "   Exp. building:              ";
constexpr std::string_view expansionLabel =
    "                              Exp. expansion:             ";
constexpr std::string_view constructionLabel =
    "                              Sieve formula construction: ";
constexpr std::string_view calculationLabel =
    "                              Sieve formula calculation:  ";

// Makes `copy`, whose derivation is one conjunction of one positive literal, stand for
// `tuple`: its derivation becomes {tuple}, as the copy of `tuple` made by `clone` has it.
void standFor(BasicEvent* copy, BasicEvent* tuple) {
  auto* derivation = static_cast<EventExpression*>(copy->expression);
  derivation->conjunctions->first()->positive->replaceAt(0, tuple);
}

}  // namespace

void Relation::display(std::ostream& out, int indentation) { tabulate(out, indentation); }

void Relation::init() {
  // The store an operator node made last is read by nobody else unless another holder kept
  // it: its arrays are given back, so that the next store reuses their memory.
  if (madeStore != nullptr && madeStore == store && givesBackItsStore()) madeStore->releaseArrays();
  madeStore = new wood();
  store = madeStore;
  store->init();
}

void keepStore(TupleStoreSet* store) {
  if (auto* w = dynamic_cast<wood*>(store)) w->keep();
}

void Relation::eval() {}

int32_t Relation::get_Arity() { return getThearity(); }

bool Relation::will_be_empty() { return false; }

bool Relation::is_empty() { return store == nullptr || store->isEmpty(); }

bool Relation::delete_tuple(BasicEvent* tuple) {
  if (store != nullptr) store->deleteTuple(tuple);
  return false;
}

int32_t Relation::count() { return is_empty() ? 0 : store->countTuple(); }

Relation* Relation::clone() {
  auto* copy = static_cast<Relation*>(new_());
  copy->arity = arity;
  copy->store = store == nullptr ? nullptr : store->clone(nullptr, 0.0, nullptr);
  return copy;
}

void Relation::displayTuple(std::ostream& out, int indentation) {
  tabulate(out, indentation);
  displayContents(out);
}

void Relation::displayContents(std::ostream& out) {
  if (store == nullptr || store->isEmpty()) {
    out << "(* Empty *)\n";
    return;
  }
  store->display();
}

namespace {

// Runs `answer` on every tuple of the in-memory store `first` in scan order, each some tuples
// after the scan delivered it: the event's first lines are loaded on delivery, its derivation
// list a stage later, the events of its literals a stage after that.
template <class Answer>
void printPipelined(TupleStorage* first, Answer&& answer) {
  constexpr int32_t eventLines = 3;
  pipelined<8, EventExpression::prefetchStages, Tuple>(
      [first](auto&& f) { first->scan(f); },
      [](int32_t stage, Tuple* raw) {
        EventExpression::prefetchForEvaluation(static_cast<const BasicEvent*>(raw), stage,
                                               eventLines);
      },
      answer);
}

}  // namespace

void Relation::displayAnswer(std::ostream& out, int indentation) {
  PROGRAM& p = program();
  tabulate(out, indentation);
  TupleStoreSet* answers = answerSource != nullptr ? answerSource : store;
  TupleStorage* first = answers == nullptr ? nullptr : answers->getFirst();
  if (first == nullptr) {
    out << "(* Empty *)\n";
    return;
  }
  if (p.timingFlag) {
    p.eventsTimer.reset();
    p.expExpansionTimer.reset();
    p.sieveConstructionTimer.reset();
    p.sieveCalculationTimer.reset();
  }
  // No derivation changes while the answers are printed.
  EventExpression::beginCertaintyRound();
  // Each answer line is built in one reused buffer and written at once.
  std::string line;
  const auto answer = [&](Tuple* raw) {
    // After a Ctrl-C the answers printed so far stay; the rest are passed over.
    if (stopRequested()) return;
    auto* t = static_cast<BasicEvent*>(raw);
    if (answerCopy != nullptr) {
      standFor(answerCopy, t);
      t = answerCopy;
    }
    if (t->evaluate() > 0.0 && !stopRequested()) {
      line.clear();
      if (t == answerCopy) {
        // What the copy prints: it has no relation, and its values are the tuple's.
        BasicEvent::formatProbability(t->probability, line);
        raw->Tuple::displayTo(line);
      } else {
        t->displayTo(line);
      }
      line += '\n';
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  };
  // Millions of answers are read in key order, far from the order they were made in: from an
  // in-memory store each is evaluated some answers after the scan delivered it, while the
  // event, its derivation and the events of the derivation's literals are loaded.
  if (!isInMemoryStorage(first)) {
    first->scan(answer);
  } else {
    printPipelined(first, answer);
  }
  EventExpression::endCertaintyRound();
  if (p.timingFlag) {
    OutputControl& events = p.eventOutput;
    events.beginOutput(eventsLabel);
    p.eventsTimer.put();
    screen() << buildingLabel;
    p.expBuildingTimer.put();
    events.endLine();
    events.beginLine(expansionLabel);
    p.expExpansionTimer.put();
    events.endLine();
    events.beginLine(constructionLabel);
    p.sieveConstructionTimer.put();
    events.endLine();
    events.beginLine(calculationLabel);
    p.sieveCalculationTimer.put();
    events.endLine(" *)");
    p.expBuildingTimer.reset();
  }
}

Relation* Relation::optimize() { return this; }

Relation* Relation::replaceIDBs(BaseRelationList*, DeltaList*) { return this; }

void Relation::getLeafs(BaseRelationList*) {}

BasicEvent* Relation::insertTuple(BasicEvent* tuple) {
  PROGRAM& p = program();
  if (p.timingFlag) p.factInsertionTimer.start();
  BasicEvent* answer = nullptr;
  if (store == nullptr) {
    screen() << "(* Storage is NONE. Probably you did not initialize the relation *)\n";
  } else {
    auto* dup = static_cast<BasicEvent*>(store->insert_tuple(tuple, index));
    if (dup != nullptr) {
      if (dup != tuple) dup->makeOr(tuple);
      answer = dup;
    } else if (!store->insertRefused()) {
      answer = tuple;
    }
  }
  if (p.timingFlag) p.factInsertionTimer.stop();
  return answer;
}

void Relation::insertIndex(int32_t position) {
  if (index == nullptr) index = new ARITY_LIST_CLASS();
  index->insert_integer(position);
}

int32_t Relation::getThearity() {
  if (arity == 0 && !is_empty()) arity = store->tupleSize();
  return arity;
}

bool Relation::is_extern() const { return asExternal(store) != nullptr; }
