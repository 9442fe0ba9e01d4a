#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/arena.h"
#include "foundation/tvObjectDEF.h"
#include "foundation/tvlistDEF.h"

class ARITY_LIST_CLASS;
class BasicEvent;
class BaseRelation;
class BaseRelationList;
class DeltaList;
class EventAttributes;
class TupleStoreSet;
class wood;

// Marks `store` as held by one more relation or node, so that the node that made it never
// gives it back.
void keepStore(TupleStoreSet* store);

// The abstract base of everything that holds tuples in the algebra: the named stored
// relations, the delta relations of semi-naive evaluation and every algebra node. A relation
// owns or shares one tuple store holding its current tuples; several relations may hold the
// same store object (a projection onto all columns in order, a union with an empty side, a
// delta relation, a stored relation that takes over its equation's result).
//
// Subclasses extend the virtual operations by overriding them and calling the base first:
// `display` prints the indentation blanks, `init` gives the relation a fresh empty store,
// `get_Arity` learns the arity from the store, `clone` makes the copy with its store.
class Relation : public TvObject {
 public:
  // The relation's tuples; none until `init` or until a subclass assigns one.
  TupleStoreSet* store = nullptr;
  // The store `init` made last.
  wood* madeStore = nullptr;
  // The number of attributes; 0 while not yet known.
  int32_t arity = 0;
  // Attribute positions requested for indexing, in request order, repeats kept; none until
  // the first `insertIndex`.
  ARITY_LIST_CLASS* index = nullptr;
  // The leaf relations of the expression rooted here; none until the first `preorderScan`.
  BaseRelationList* leaves = nullptr;

  TV_OBJECT_NEW(Relation)

  // A relation or node made in a region gives back its name and lists with it.
  Relation() { arena::destroyAtDrop(this); }

  // Prints `indentation` blanks on the screen; subclasses then print their own line(s).
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Gives the relation a fresh, empty in-memory store; other holders keep the old one (an
  // operator node gives back the memory of the store it made last unless `keepStore` marked
  // it held elsewhere).
  virtual void init();
  // Answers true for a node that gives back its old store in `init`: an operator node.
  virtual bool givesBackItsStore() const { return false; }

  // Computes the relation's tuples into its own store; nothing for a stored relation.
  virtual void eval();

  // Answers the arity, learning it from the store when it is still 0.
  virtual int32_t get_Arity();

  // Answers whether evaluating the relation is known to give no tuple; false here.
  virtual bool will_be_empty();

  // Answers true when there is no store or the store holds no tuple.
  virtual bool is_empty();

  // Passes `tuple` to the store's deleteTuple; answers false.
  virtual bool delete_tuple(BasicEvent* tuple);

  // Answers the number of stored tuples; 0 without a store.
  virtual int32_t count();

  // Answers a new relation of the receiver's class with the same arity and a copy of the
  // store (tuples of a stored relation are replaced by copies standing for them); its
  // `index` and `leaves` are none.
  virtual Relation* clone();

  // Prints `indentation` blanks, the subclass's header line (none for an algebra node), then
  // the tuples one per line, or "(* Empty *)" for an empty store.
  virtual void displayTuple(std::ostream& out = screen(), int indentation = 0);

  // Prints the answer lines: every tuple, in key order, whose probability is above 0, or
  // "(* Empty *)" when the store never held a tuple. With `timingFlag` on, the events timing
  // block follows.
  virtual void displayAnswer(std::ostream& out = screen(), int indentation = 0);

  // When set, the answers are the tuples of this store instead of `store`'s (which stays
  // empty), each shown through `answerCopy`: the event a copy of the tuple made for this
  // relation would carry, its derivation {tuple}, pointed at one tuple after the other.
  // Set by BaseRelation::evalAnswers.
  TupleStoreSet* answerSource = nullptr;
  BasicEvent* answerCopy = nullptr;

  // Answers the expression that replaces this one after optimisation; the receiver here.
  virtual Relation* optimize();

  // Replaces, in the expression rooted here, every leaf relation named in `relations` by a
  // new delta relation appended to `deltas`; answers the expression that replaces this one
  // (the receiver here).
  virtual Relation* replaceIDBs(BaseRelationList* relations, DeltaList* deltas);

  // Appends the leaf relations of the expression rooted here to `list`, left to right;
  // nothing here.
  virtual void getLeafs(BaseRelationList* list);

  TupleStoreSet* getStore() const { return store; }
  void setStore(TupleStoreSet* s) { store = s; }

  // Stores `tuple` in this relation's store. When an equal tuple is stored already, that
  // tuple's event becomes the OR of both and it is the answer; otherwise the answer is
  // `tuple`. Without a store prints "(* Storage is NONE. Probably you did not initialize the
  // relation *)" and answers none. Used by the algebra operators to fill their stores.
  BasicEvent* insertTuple(BasicEvent* tuple);

  // Appends `position` to `index` (no duplicate test).
  void insertIndex(int32_t position);

  // Drops the index list.
  void insertKey() { index = nullptr; }

  // Answers `arity`, first setting it from the store's tuple size when it is 0 and the store
  // holds tuples. A non-zero arity is never changed here.
  int32_t getThearity();

  // Answers true when the store is exactly an external tuple store.
  bool is_extern() const;

  // Runs `body(current)` for every leaf relation of the expression rooted here, left to
  // right, once per occurrence; a subexpression that several nodes share counts once. The
  // leaves are collected on the first call and kept.
  template <class Body>
  void preorderScan(Body&& body);

 protected:
  // Prints the tuples of the store one per line, or "(* Empty *)"; the body of `displayTuple`
  // after its header.
  void displayContents(std::ostream& out);
};

// A list of stored relations in insertion order: the relation catalogue of a database, or
// the leaf list of an expression. Lookup by name goes through a hash index kept beside the
// list, which always answers the first element of that name in list order.
class BaseRelationList : public TvList<BaseRelation> {
 public:
  TV_OBJECT_NEW(BaseRelationList)

  // A list made in a region gives back its name index with it.
  BaseRelationList() { arena::destroyAtDrop(this); }

  // Empties the list and its name index.
  void init() override;
  void append(BaseRelation* relation) override;
  bool insertAt(BaseRelation* relation, int32_t position) override;
  void delete_(BaseRelation* relation);
  void clear();

  // Answers the first relation named `name` (exact bytes), or none.
  BaseRelation* exists(std::string_view name) const;

  // Answers the relation named `name` when its arity field is `arity`, none when it has
  // another arity (the list is unchanged). When there is none it is created and appended: a
  // name beginning with "@" (an adorned predicate, one letter per argument after the "@")
  // becomes a copy of the predicate's relation when that exists, any other name a new empty
  // relation of that arity.
  BaseRelation* get(std::string_view name, int32_t arity);

 private:
  void indexName(BaseRelation* relation);
  void reindexName(const std::string& name);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, BaseRelation*, NameHash, std::equal_to<>> byName;
};

// The answer of a stored relation's insertion: the stored tuple and whether it is new.
struct InsertResult {
  // The tuple that now stands in the store for these values; none when the store refused.
  BasicEvent* stored = nullptr;
  // True when the tuple was not yet in the store.
  bool isNew = false;
};

// A named stored relation: the facts of a predicate, the tuples derived for it, or both. Its
// tuples are basic events of the relation: each carries the relation's `disjointnessKey` as
// its attributes, except in the deterministic relations whose names begin with "*" or "%",
// whose tuples are sure and never merged, and in a relation without a name (the answers of a
// query), whose tuples display without a relation name. A derived predicate holds its defining expression
// (`equation`). Shared by the relation catalogue and by every expression that reads it.
//
// Union, weighting and merging never change a tuple object that another relation holds: a
// tuple of another stored relation (or of a deterministic one) is copied before it is marked
// or weighted.
class BaseRelation : public Relation {
 public:
  // The tuples that were new in the previous semi-naive step; set by the evaluator.
  TupleStoreSet* delta = nullptr;
  // Collects the tuples new in the current semi-naive step; made on first need.
  TupleStoreSet* newDelta = nullptr;
  // The relation's name; its first character selects the conventions above.
  std::string name;
  // The relation's disjointness key and identity as an event source; made by `init`.
  EventAttributes* disjointnessKey = nullptr;
  // Take the equation's result store over on `evalEquation` instead of adding to it.
  bool replaceOnEval = false;
  // The algebra expression that defines the derived tuples; none for facts only.
  Relation* equation = nullptr;
  // The relation this one was copied from by `clone`; none otherwise.
  BaseRelation* clonedFrom = nullptr;
  // Set in a translated program for a derived relation that the query does not depend on:
  // its rules are translated, not evaluated.
  bool outsideCone = false;

  TV_OBJECT_NEW(BaseRelation)

  // Prints the indentation blanks and the line: name, " (", arity, ")".
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // A fresh empty store and a new disjointness key with this name and no key positions.
  void init() override;

  // Answers `is_empty`.
  bool will_be_empty() override;

  // The copy also gets the name, the equation, a copy of the disjointness key (sharing the
  // name object and the key positions) and `clonedFrom` := this relation. Its tuples are
  // basic events of the copy standing for this relation's tuples.
  BaseRelation* clone() override;

  // The header line is the name.
  void displayTuple(std::ostream& out = screen(), int indentation = 0) override;

  // Answers a new delta relation standing for this one, appended to `deltas`, when
  // `relations` holds a relation of this name; the receiver otherwise.
  Relation* replaceIDBs(BaseRelationList* relations, DeltaList* deltas) override;

  // Appends this relation.
  void getLeafs(BaseRelationList* list) override;

  // Makes the relation external: its store becomes a new external tuple store for the
  // configured relation `name`, with this relation's key and arity. The tuples held before
  // are dropped.
  virtual void initExtern(const std::string& externalName);

  // Stores `tuple` (a copy of it when it belongs to another stored relation). An equal
  // stored tuple takes the OR of both events, except in a deterministic relation; a new
  // tuple becomes a basic event of this relation (sure, in a deterministic one).
  virtual InsertResult insertTuple(BasicEvent* tuple);

  // Evaluates the equation (when there is one) and takes its result store over
  // (`replaceOnEval`) or adds its tuples with weight 1.0. Used by the evaluators; inside an
  // expression a stored relation contributes its current tuples and is not re-derived.
  void evalEquation();

  // Evaluates the equation of a query's relation (one without a name) as `evalEquation`
  // does, except where every result tuple is one answer and nothing printed could tell (no
  // trace of "relation" or "event" on, `showEventsFlag` off). A result of intermediate tuples only (a projection's)
  // becomes the store as it is. A result of tuples that `union_` would copy (stored tuples:
  // the relation asked for itself, a selection of it, a projection onto all its columns in
  // order) becomes `answerSource`: the copies are not made, but the event numbers they would
  // have taken are taken, and their events are evaluated and printed one at a time.
  void evalAnswers();

  // Adds the tuples of `other`, each event conjoined with a weight event of probability
  // `weight` unless `weight` is exactly 1.0. Traced at levels 1, 2 and 7 of "relation".
  // `weightEvents`, when given, keeps the weight events of one rule: a head tuple that the
  // rule derives again, in a later step or through another delta, reuses its weight event,
  // so the rule weight stays one event per derived tuple.
  void union_(Relation* other, double weight, TupleStoreSet* weightEvents = nullptr);

  // As `union_`, also collecting every tuple that was new in `newDelta`; answers true when at
  // least one tuple was new. `tuples`, when given, is the store whose tuples are added in
  // place of `other`'s (which the traces still show): the store an expression held when it
  // was evaluated, in case reading it has been switched since.
  bool unionDelta(Relation* other, double weight, TupleStoreSet* weightEvents = nullptr,
                  TupleStoreSet* tuples = nullptr);

  // Answers `tuple` with its event conjoined with the weight event of this relation for its
  // values (a basic event with the tuple's values and probability `weight`, taken from
  // `weightEvents` when that holds one, else new and kept there); `tuple` unchanged when
  // `weight` is exactly 1.0. A tuple of another stored relation is copied first.
  BasicEvent* applyRuleWeight(BasicEvent* tuple, double weight,
                              TupleStoreSet* weightEvents = nullptr);

  // Answers true when the name begins with "*" or "%".
  bool isDeterministic() const;

 private:
  // Gives the relation a new empty store with its name and key, keeping the key.
  void giveFreshStore();
  // Answers the tuple to insert for `tuple` coming from an expression, copied when another
  // relation may hold it and weighted; none when `tuple` is already stored here (its event
  // then absorbs the weighted one).
  BasicEvent* adopt(BasicEvent* tuple, double weight, TupleStoreSet* weightEvents);
  // Marks a tuple that enters the store new: sure in a deterministic relation, otherwise a
  // basic event of this relation.
  void markNew(BasicEvent* tuple);
  // Print the entry and exit of a union `routine` at levels 1 and 2 of "relation".
  void traceUnionBegin(Relation* other, const char* routine);
  void traceUnionEnd(const char* routine);
  // Adds every tuple of `source` in key order; collects the new ones in `newDelta` when
  // `collect`. Answers true when a tuple was new.
  bool addTuples(TupleStoreSet* source, double weight, TupleStoreSet* weightEvents,
                 bool collect);
};

// Stands inside a rule expression for a derived relation of the same recursive stratum. It
// never owns a store: it reads either the whole store of `idbRelation` or that relation's
// delta of the previous step.
class DeltaRelation : public Relation {
 public:
  // The derived relation it stands for.
  BaseRelation* idbRelation = nullptr;

  TV_OBJECT_NEW(DeltaRelation)

  // Prints the indentation blanks and the line: "/\" while reading the delta, then the
  // relation's name, " (", its arity, ")".
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Answers the arity of `idbRelation`.
  int32_t get_Arity() override;

  // Answers `is_empty` of the store currently read.
  bool will_be_empty() override;

  // The header is the `display` line; a delta relation without a store gets an empty one.
  void displayTuple(std::ostream& out = screen(), int indentation = 0) override;

  // Appends `idbRelation`.
  void getLeafs(BaseRelationList* list) override;

  // Reads the delta of `idbRelation` (none when it has no delta yet).
  void aktiveDelta();

  // Reads the whole store of `idbRelation`; nothing changes when it has none.
  void aktiveIDB();
};

// The delta relations placed in one rule's expression for semi-naive evaluation, in the
// order the stratifier placed them.
class DeltaList : public TvList<DeltaRelation> {
 public:
  TV_OBJECT_NEW(DeltaList)
};

template <class Body>
void Relation::preorderScan(Body&& body) {
  if (leaves == nullptr) {
    leaves = new BaseRelationList();
    getLeafs(leaves);
  }
  leaves->scan([&](BaseRelation* current) { body(current); });
}
