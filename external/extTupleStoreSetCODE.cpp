/*
 * Turns reads of an external relation into database requests while keeping the interface of an
 * ordinary tuple store. The set owns one ordered store, which passes each selection to its
 * DBExtern and then draws the rows one by one. Configuration has to come before `init`, since the
 * sources are bound there. The selection, its cursor and the scan positions are shared by all
 * users of the store, so a new request replaces the one being read.
 */
#include "external/extTupleStoreSetDEF.h"

#include <typeinfo>

#include "events/basicEventDEF.h"
#include "external/confStoreDEF.h"
#include "external/dbExternDEF.h"
#include "foundation/outputControlDEF.h"
#include "foundation/tupleDEF.h"

extTupleStoreSet* asExternal(TupleStoreSet* store) {
  // Compares the exact dynamic type, so an object of a class derived from the external one also
  // answers none.
  if (store == nullptr || typeid(*store) != typeid(extTupleStoreSet)) return nullptr;
  return static_cast<extTupleStoreSet*>(store);
}

extStore* asExternal(TupleStorage* storage) {
  if (storage == nullptr || typeid(*storage) != typeid(extStore)) return nullptr;
  return static_cast<extStore*>(storage);
}

TupleStoreSet* inMemory(TupleStoreSet* store) {
  extTupleStoreSet* external = asExternal(store);
  if (external == nullptr) return store;
  auto* copy = new wood();
  copy->init();
  extStore* storage = external->storage;
  // Equal rows arrive as the same cached event, so a duplicate that the copy turns down loses
  // nothing.
  storage->selectAll();
  while (Tuple* t = storage->get_tuple()) copy->insert_tuple(t, nullptr);
  return copy;
}

// ---------------------------------------------------------------------------------------
// extStore.

void extStore::implementationScanner::firstOP() {
  current = nullptr;
  if (store->Empty()) return;
  store->selectAll();
  current = store->get_tuple();
}

// Once this has answered none, a further step would begin the same selection again at its first
// row.
void extStore::implementationScanner::nextOP() { current = store->get_tuple(); }

void extStore::init() {
  dbExtern = new DBExtern();
  dbExtern->init();
  // The arity must be set before `authorise`, which leaves out records whose column count differs
  // from it.
  dbExtern->arity = arity;
  dbExtern->eventAttributes = eventAttributes;
  dbExtern->authorise(relationName);
  tupleCount = fixedCount;
}

Tuple* extStore::inStorage(Tuple* tuple) {
  dbExtern->inStorage(tuple);
  return nullptr;
}

Tuple* extStore::get_tuple() { return dbExtern->getTuple(); }

int32_t extStore::scanMulti(SString* conditions) {
  dbExtern->QueryMulti(conditions);
  return dbExtern->answerCount;
}

void extStore::selectAll() { dbExtern->QueryAll(relationName); }

void extStore::scanAll(const char* op, SP_LIST* key) {
  dbExtern->QuerySel(op, key, scanPositions, relationName);
}

void extStore::scanAttr(const char* op, int32_t first, int32_t second) {
  dbExtern->QueryAttr(op, first, second);
}

TupleStorage* extStore::clone(EventAttributes*, double, const std::string*) {
  screen() << "(* ERROR: CLONE in EXT*)\n";
  endTheRun();
}

// ---------------------------------------------------------------------------------------
// extTupleStoreSet.

void extTupleStoreSet::init() {
  storage = new extStore();
  storage->relationName = relationReference;
  storage->eventAttributes = disjointnessKey;
  storage->setArity(arity);
  storage->init();
}

void extTupleStoreSet::setNamePart() {
  // The name may be set before `init` has made the storage. A later change does not bind the
  // sources again.
  if (storage != nullptr) storage->relationName = name;
}

int32_t extTupleStoreSet::countTuple() { return storage->size(); }

Tuple* extTupleStoreSet::insert_tuple(Tuple*, ARITY_LIST_CLASS*) {
  screen() << "(* Try to insertTuple in External Relation: Error *)\n";
  // Tells this none apart from the none that means a new tuple was stored.
  refused = true;
  return nullptr;
}

void extTupleStoreSet::deleteTuple(Tuple*) {
  screen() << "(* Try to delete Tuple in External Relation: Error *)\n";
}

TupleStoreSet* extTupleStoreSet::clone(EventAttributes*, double, const std::string*) {
  return this;
}

bool extTupleStoreSet::isEmpty() { return storage->size() == 0; }

Tuple* extTupleStoreSet::inStorageSet(Tuple* tuple) { return storage->inStorage(tuple); }

TupleStorage* extTupleStoreSet::getFirst() { return storage; }

TupleStorage* extTupleStoreSet::getStoreSet(ARITY_LIST_CLASS* positions) {
  // With positions (2) and a key holding 5, a following `scan_equal` requests the rows whose
  // second column equals 5.
  storage->scanPositions = positions;
  return storage;
}

void extTupleStoreSet::display() {
  if (storage->Empty()) {
    screen() << "(* Empty *)\n";
    return;
  }
  storage->scan([](Tuple* t) {
    t->display();
    screen() << '\n';
  });
}

int32_t extTupleStoreSet::tupleSize() { return storage->Empty() ? 0 : storage->tupleSize(); }
