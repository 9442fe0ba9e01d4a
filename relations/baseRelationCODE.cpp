#include <string>

#include "events/basicEventDEF.h"
#include "events/eventSetDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "external/extTupleStoreSetDEF.h"
#include "relations/relationDEF.h"

namespace {

constexpr int traceLevel = 1;
constexpr int contentsLevel = 2;
constexpr int statisticsLevel = 7;
constexpr int insertionTraceLevel = 15;

constexpr std::string_view resultSeparator = "-----------------------------------";  // 35
constexpr std::string_view insertionSeparator = "----------------------";          // 22

// Answers a new tuple with the values of `tuple` whose event stands for it. The copy of an
// event without derivation keeps its probability, so a sure tuple stays sure.
BasicEvent* copyTuple(BasicEvent* tuple) {
  BasicEvent* copy = tuple->clone();
  if (!tuple->isBasic() && tuple->expression == nullptr) copy->probability = tuple->probability;
  return copy;
}

// Answers true when `tuple` is an intermediate tuple that only an algebra node's store holds:
// it is not stored in a relation and carries its own derivation.
bool isIntermediate(BasicEvent* tuple) {
  return !tuple->isBasic() && tuple->expression != nullptr;
}

}  // namespace

void BaseRelation::display(std::ostream& out, int indentation) {
  Relation::display(out, indentation);
  out << name << " (" << arity << ")\n";
}

void BaseRelation::init() {
  Relation::init();
  disjointnessKey = new EventAttributes(name);
  store->setName(name);
  store->disjointnessKey = disjointnessKey;
}

bool BaseRelation::will_be_empty() { return is_empty(); }

BaseRelation* BaseRelation::clone() {
  auto* copy = static_cast<BaseRelation*>(new_());
  copy->arity = arity;
  copy->name = name;
  copy->equation = equation;
  copy->disjointnessKey = disjointnessKey == nullptr ? nullptr : disjointnessKey->clone();
  copy->clonedFrom = this;
  // The copy of an external relation shares its store, name and key as they are.
  if (is_extern()) {
    copy->store = store;
    keepStore(store);
    return copy;
  }
  // The copy's tuples are basic events of the copy standing for this relation's tuples, so
  // nothing the copy does to them reaches the tuples held here.
  if (store != nullptr) {
    copy->store = store->clone(copy->disjointnessKey, 1.0, &copy->name);
    if (copy->store != nullptr) {
      copy->store->setName(copy->name);
      copy->store->disjointnessKey = copy->disjointnessKey;
    }
  }
  return copy;
}

void BaseRelation::initExtern(const std::string& externalName) {
  auto* external = new extTupleStoreSet();
  external->config(externalName, disjointnessKey, arity);
  external->init();
  external->setName(externalName);
  store = external;
}

void BaseRelation::displayTuple(std::ostream& out, int indentation) {
  tabulate(out, indentation);
  out << name << '\n';
  displayContents(out);
}

Relation* BaseRelation::replaceIDBs(BaseRelationList* relations, DeltaList* deltas) {
  if (relations == nullptr || relations->exists(name) == nullptr) return this;
  auto* d = new DeltaRelation();
  d->Relation::init();
  d->idbRelation = this;
  d->aktiveIDB();
  if (deltas != nullptr) deltas->append(d);
  return d;
}

void BaseRelation::getLeafs(BaseRelationList* list) { list->append(this); }

void BaseRelation::giveFreshStore() {
  store = new wood();
  store->init();
  store->setName(name);
  store->disjointnessKey = disjointnessKey;
}

bool BaseRelation::isDeterministic() const {
  return !name.empty() && (name[0] == '*' || name[0] == '%');
}

void BaseRelation::markNew(BasicEvent* tuple) {
  if (isDeterministic()) {
    tuple->probability = 1.0;
    tuple->expression = nullptr;
  } else if (!name.empty()) {
    // A relation without a name (a query's answers) keeps its tuples as derived ones, which
    // display without a relation name.
    tuple->attributes = disjointnessKey;
  }
  // In a certain evaluation a stored tuple says at once whether it is known to hold: the
  // derivations that read it as a literal only ask (see BasicEvent::knownTrue).
  if (BasicEvent::sureDerivations) tuple->knownTrue();
}

InsertResult BaseRelation::insertTuple(BasicEvent* tuple) {
  PROGRAM& p = program();
  OutputControl& events = p.eventOutput;
  InsertResult result;
  if (tuple == nullptr) return result;
  if (store == nullptr) {
    screen() << "(* Storage is NONE. Probably you did not initialize the relation *)\n";
    return result;
  }
  // The insertion time is printed only with the timing lines, so it is measured only then.
  const bool timed = p.timingFlag;
  if (timed) p.factInsertionTimer.start();
  const bool traced = events.test(insertionTraceLevel);
  if (traced) {
    tuple->displayEquation(events.indentation);
    screen() << " ===>\n";
    events.tab();
  }
  if (tuple->isBasic() && tuple->attributes != disjointnessKey) tuple = tuple->clone();
  auto* dup = static_cast<BasicEvent*>(store->insert_tuple(tuple, index));
  if (dup != nullptr) {
    if (!isDeterministic() && dup != tuple) {
      // A tuple without derivation (a second equal fact) enters the disjunction as an event
      // of this relation of its own; it does not exclude the stored one.
      if (!tuple->isBasic() && tuple->expression == nullptr) {
        tuple->attributes = disjointnessKey;
        tuple->independent = true;
      }
      dup->makeOr(tuple);
    }
    result.stored = dup;
  } else if (!store->insertRefused()) {
    markNew(tuple);
    result.stored = tuple;
    result.isNew = true;
  }
  if (traced) {
    events.backTab();
    if (result.stored != nullptr) result.stored->displayEquation(events.indentation);
    screen() << insertionSeparator << '\n';
  }
  if (timed) p.factInsertionTimer.stop();
  return result;
}

BasicEvent* BaseRelation::applyRuleWeight(BasicEvent* tuple, double weight,
                                          TupleStoreSet* weightEvents) {
  if (weight == 1.0) return tuple;
  if (tuple->isBasic() && tuple->attributes != disjointnessKey) tuple = tuple->clone();
  BasicEvent* w = nullptr;
  if (weightEvents != nullptr) w = static_cast<BasicEvent*>(weightEvents->inStorageSet(tuple));
  if (w == nullptr) {
    // A store of weight events may name the predicate they belong to (the user's predicate of
    // an adorned copy); otherwise they are this relation's.
    EventAttributes* owner = weightEvents != nullptr && weightEvents->disjointnessKey != nullptr
                                 ? weightEvents->disjointnessKey
                                 : disjointnessKey;
    w = tuple->weightEvent(weight, owner);
    if (weightEvents != nullptr) weightEvents->insert_tuple(w, nullptr);
  }
  tuple->makeAnd(w);
  return tuple;
}

BasicEvent* BaseRelation::adopt(BasicEvent* tuple, double weight, TupleStoreSet* weightEvents) {
  if (tuple->attributes == disjointnessKey && tuple->attributes != nullptr) {
    // One of this relation's own tuples: when it is stored here, its event already implies
    // the weighted one.
    if (store->inStorageSet(tuple) == tuple) return nullptr;
    if (weight == 1.0) return tuple;
    tuple = copyTuple(tuple);
  } else if (!isIntermediate(tuple)) {
    // A tuple that another relation stores (or a sure tuple of a deterministic relation):
    // work on a copy standing for it.
    tuple = copyTuple(tuple);
  }
  return applyRuleWeight(tuple, weight, weightEvents);
}

bool BaseRelation::addTuples(TupleStoreSet* source, double weight, TupleStoreSet* weightEvents,
                             bool collect) {
  if (source == nullptr || source == store) return false;
  TupleStorage* first = source->getFirst();
  if (first == nullptr) return false;
  // An empty store receives every source tuple (they differ from each other): room for all.
  if (auto* own = dynamic_cast<wood*>(store); own != nullptr && own->isEmpty()) {
    own->expectTuples(source->countTuple(), source->tupleSize());
  }
  bool anyNew = false;
  const auto add = [&](Tuple* raw) {
    BasicEvent* tuple = adopt(static_cast<BasicEvent*>(raw), weight, weightEvents);
    if (tuple == nullptr) return;
    InsertResult r = insertTuple(tuple);
    if (!r.isNew) return;
    anyNew = true;
    if (collect) {
      if (newDelta == nullptr) newDelta = wood::forNewTuples();
      newDelta->insert_tuple(r.stored, index);
    }
  };
  auto* target = dynamic_cast<wood*>(store);
  if (target == nullptr || !isInMemoryStorage(first)) {
    first->scan(add);
    return anyNew;
  }
  // Between two in-memory stores each tuple is added some tuples after the scan delivered
  // it, in the same order, while what its look-up will read is being loaded: the tuple on
  // delivery, its value array a stage later, the slot of its key in the target a stage after.
  pipelined<8, 3, Tuple>([first](auto&& f) { first->scan(f); },
                         [target](int32_t stage, Tuple* t) {
                           if (stage == 0) {
                             prefetchLine(t);
                           } else if (stage == 1) {
                             prefetchLine(t->valueArray());
                           } else if (AllKeyStore* keys = target->allKeys()) {
                             keys->prefetch(t);
                           }
                         },
                         add);
  return anyNew;
}

void BaseRelation::traceUnionBegin(Relation* other, const char* routine) {
  OutputControl& trace = program().relationOutput;
  if (trace.test(traceLevel)) {
    screen() << "(* BEGIN " << routine << " *)\n";
    trace.tab();
  }
  if (trace.test(contentsLevel)) {
    displayTuple();
    screen() << "  " << routine << '\n';
    other->displayTuple();
  }
}

void BaseRelation::traceUnionEnd(const char* routine) {
  OutputControl& trace = program().relationOutput;
  if (trace.test(contentsLevel)) {
    screen() << "  =\n";
    displayTuple();
    screen() << resultSeparator << '\n';
  }
  if (trace.test(traceLevel)) {
    trace.backTab();
    screen() << "(* END   " << routine << " *)\n";
  }
}

void BaseRelation::union_(Relation* other, double weight, TupleStoreSet* weightEvents) {
  PROGRAM& p = program();
  OutputControl& trace = p.relationOutput;
  traceUnionBegin(other, "baseRelUnion");
  const int32_t before = trace.test(statisticsLevel) ? count() : 0;
  p.hashTime.start();
  p.algebraUnionTimer.start();
  if (store == nullptr) giveFreshStore();
  // The tuples go into the store this relation already has, also when it is empty, so that
  // every delta relation reading it sees them.
  if (other->count() != 0) addTuples(other->getStore(), weight, weightEvents, false);
  p.algebraUnionTimer.stop();
  p.hashTime.stop();
  traceUnionEnd("baseRelUnion");
  if (trace.test(statisticsLevel)) {
    screen() << "   DPAU:";
    p.hashTime.put();
    screen() << ';' << before << ';' << other->count() << ";\n";
    p.hashTime.reset();
  }
}

bool BaseRelation::unionDelta(Relation* other, double weight, TupleStoreSet* weightEvents,
                              TupleStoreSet* tuples) {
  PROGRAM& p = program();
  traceUnionBegin(other, "DeltaBaseRelUnion");
  p.algebraUnionTimer.start();
  if (store == nullptr) giveFreshStore();
  bool anyNew = false;
  if (tuples == nullptr) tuples = other->getStore();
  if (tuples != nullptr && !tuples->isEmpty()) {
    anyNew = addTuples(tuples, weight, weightEvents, true);
  }
  p.algebraUnionTimer.stop();
  traceUnionEnd("DeltaBaseRelUnion");
  return anyNew;
}

void BaseRelation::evalEquation() {
  if (equation == nullptr) return;
  equation->eval();
  if (!replaceOnEval) {
    union_(equation, 1.0);
    return;
  }
  TupleStoreSet* result = equation->getStore();
  if (result == store && result != nullptr) return;
  // The result store is taken over when only the expression holds its tuples; otherwise the
  // relation gets a fresh store holding copies.
  bool takeOver = result != nullptr;
  TupleStorage* first = result == nullptr ? nullptr : result->getFirst();
  if (first != nullptr) {
    first->scan([&takeOver](Tuple* raw) {
      if (!isIntermediate(static_cast<BasicEvent*>(raw))) takeOver = false;
    });
  }
  if (takeOver) {
    store = result;
    keepStore(store);
    if (first != nullptr) first->scan([this](Tuple* raw) { markNew(static_cast<BasicEvent*>(raw)); });
    store->setName(name);
    store->disjointnessKey = disjointnessKey;
    equation->init();
    return;
  }
  giveFreshStore();
  addTuples(result, 1.0, nullptr, false);
}

void BaseRelation::evalAnswers() {
  PROGRAM& p = program();
  // Only a relation without a name keeps the tuples it adds as they come (see markNew).
  if (equation == nullptr || !name.empty() || replaceOnEval || p.showEventsFlag ||
      p.relationOutput.anyOn() || p.eventOutput.anyOn()) {
    evalEquation();
    return;
  }
  equation->eval();
  // What `union_` would add: every tuple of the result store, into this empty store. A
  // stored result never holds two equal tuples, so each one is an answer of its own.
  auto* result = dynamic_cast<wood*>(equation->getStore());
  TupleStorage* first = result == nullptr ? nullptr : result->getFirst();
  bool copied = true;
  bool intermediate = true;
  // What the copies would take: an event number each, and each their tuple into a set.
  int64_t copies = 0;
  BasicEvent* firstTuple = nullptr;
  BasicEvent* highest = nullptr;
  if (first != nullptr && result != store && is_empty() && equation->count() != 0) {
    // Any tuple serves as `firstTuple`, the model of the copies, whose derivation each answer
    // replaces: an in-memory store is read in memory order, not sorted for it first.
    const auto classify = [&](Tuple* raw) {
      auto* tuple = static_cast<BasicEvent*>(raw);
      if (firstTuple == nullptr) firstTuple = tuple;
      if (highest == nullptr || tuple->number > highest->number) highest = tuple;
      ++copies;
      if (isIntermediate(tuple)) {
        copied = false;
      } else {
        intermediate = false;
        // The copy of a tuple with neither a relation nor a probability has no derivation.
        if (!tuple->isBasic() && tuple->probability < 0.0) copied = false;
      }
    };
    if (auto* inMemory = dynamic_cast<AllKeyStore*>(first)) {
      inMemory->scanUnordered(classify);
    } else {
      first->scan(classify);
    }
  } else {
    copied = intermediate = false;
  }
  if (!copied && !intermediate) {
    union_(equation, 1.0);
    return;
  }
  p.hashTime.start();
  p.algebraUnionTimer.start();
  if (intermediate) {
    // `union_` would store these very tuples, unchanged, in the same key order.
    store = result;
    keepStore(store);
  } else {
    // Each copy would take an event number and put its tuple into its derivation {tuple}.
    AtomicEventSet::noteMember(highest);
    p.nextEventNumber += copies;
    BasicEvent::noteChange();
    answerCopy = static_cast<BasicEvent*>(firstTuple->new_());
    answerCopy->insertEvent(firstTuple);
    answerSource = result;
    keepStore(result);
  }
  p.algebraUnionTimer.stop();
  p.hashTime.stop();
}

void DeltaRelation::display(std::ostream& out, int indentation) {
  Relation::display(out, indentation);
  if (idbRelation == nullptr) {
    out << "(* no relation *)\n";
    return;
  }
  if (store != idbRelation->store) out << "/\\";
  out << idbRelation->name << " (" << idbRelation->arity << ")\n";
}

int32_t DeltaRelation::get_Arity() {
  if (idbRelation == nullptr) return Relation::get_Arity();
  return idbRelation->arity;
}

bool DeltaRelation::will_be_empty() { return is_empty(); }

void DeltaRelation::displayTuple(std::ostream& out, int indentation) {
  if (store == nullptr) Relation::init();
  display(out, indentation);
  displayContents(out);
}

void DeltaRelation::getLeafs(BaseRelationList* list) {
  if (idbRelation != nullptr) list->append(idbRelation);
}

void DeltaRelation::aktiveDelta() {
  if (idbRelation != nullptr) {
    store = idbRelation->delta;
    keepStore(store);
  }
}

void DeltaRelation::aktiveIDB() {
  if (idbRelation != nullptr && idbRelation->store != nullptr) {
    store = idbRelation->store;
    keepStore(store);
  }
}

void BaseRelationList::init() {
  TvList<BaseRelation>::init();
  byName.clear();
}

void BaseRelationList::append(BaseRelation* relation) {
  TvList<BaseRelation>::append(relation);
  indexName(relation);
}

bool BaseRelationList::insertAt(BaseRelation* relation, int32_t position) {
  if (!TvList<BaseRelation>::insertAt(relation, position)) return false;
  if (relation != nullptr) reindexName(relation->name);
  return true;
}

void BaseRelationList::delete_(BaseRelation* relation) {
  TvList<BaseRelation>::delete_(relation);
  if (relation != nullptr) reindexName(relation->name);
}

void BaseRelationList::clear() {
  TvList<BaseRelation>::clear();
  byName.clear();
}

void BaseRelationList::indexName(BaseRelation* relation) {
  if (relation == nullptr || isPlaceholder(relation)) return;
  byName.emplace(relation->name, relation);
}

void BaseRelationList::reindexName(const std::string& name) {
  byName.erase(name);
  BaseRelation* first = find([&name](BaseRelation* r) { return r != nullptr && r->name == name; });
  if (first != nullptr) byName.emplace(name, first);
}

BaseRelation* BaseRelationList::exists(std::string_view name) const {
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

BaseRelation* BaseRelationList::get(std::string_view name, int32_t arity) {
  if (BaseRelation* found = exists(name)) return found->arity == arity ? found : nullptr;
  BaseRelation* relation = nullptr;
  if (!name.empty() && name[0] == '@' && arity >= 0 &&
      static_cast<std::size_t>(arity) + 1 < name.size()) {
    BaseRelation* adorned = exists(name.substr(static_cast<std::size_t>(arity) + 1));
    if (adorned != nullptr && adorned->arity == arity) {
      relation = adorned->clone();
      relation->name = std::string(name);
      if (relation->store != nullptr) relation->store->setName(relation->name);
    }
  }
  if (relation == nullptr) {
    relation = new BaseRelation();
    relation->arity = arity;
    relation->name = std::string(name);
    relation->init();
  }
  append(relation);
  return relation;
}
