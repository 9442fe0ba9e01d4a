#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "deduction/idbListDEF.h"
#include "deduction/ruleDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/tvObjectDEF.h"
#include "foundation/tvlistDEF.h"
#include "relations/relationDEF.h"

class TupleStoreSet;

// The abstract base of the two databases that hold a program. Emptying a database means
// calling its `init`.
class Database : public TvObject {
 public:
  TV_OBJECT_NEW(Database)

  // Empties the database; nothing beyond what a subclass adds.
  virtual void init() {}
};

// The names of the derived predicates: an unbalanced binary search tree of texts ordered
// byte by byte on unsigned bytes, a proper prefix first.
class IDBTree : public ArenaObject {
 public:
  explicit IDBTree(std::string n) : name(std::move(n)) {}

  // Inserts `key` below this node; a name already in the tree is ignored.
  void insert(std::string_view key);
  // Answers whether `key` is in the tree rooted here.
  bool has(std::string_view key) const;

  std::string name;
  IDBTree* left = nullptr;
  IDBTree* right = nullptr;
};

// The loaded program as the user wrote it: its rules, the stored relations of its facts and
// a tree of the derived predicate names. One lives for the run; the magic-set rewriters make
// further ones for a single query, sharing the relation catalogue.
class DeductiveDatabase : public Database {
 public:
  // Answers of `insertFact`.
  static constexpr int factStored = 0;
  static constexpr int factWrongArity = 1;
  static constexpr int factMerged = 2;
  // Answer of `insertProgramFact`: the fact's key group would sum above 1 (nothing stored).
  static constexpr int factGroupAboveOne = 3;
  // Answer of `insertProgramFact`: the fact's relation is external (nothing stored).
  static constexpr int factExternal = 4;

  // The program's rules in the order inserted.
  RuleList rules;
  // The stored relations of the facts.
  BaseRelationList* relations = nullptr;
  // Rules that the magic-set rewriting of negated subgoals files for its outer loop.
  RuleList outerLoopRules;
  // The derived predicate names; none until built.
  IDBTree* idbTree = nullptr;
  // The facts stored so far whose stored tuple was not sure afterwards (a probability below
  // 1.0, or a merge with such a fact); never counted down.
  int64_t uncertainFacts = 0;

  DeductiveDatabase();

  TV_OBJECT_NEW(DeductiveDatabase)

  // Prints every rule (one per line), then every relation with its tuples, on the screen.
  // Both arguments are ignored.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Empties both rule lists and gives the database a fresh empty relation catalogue. The
  // name tree is left as it is; its users rebuild it first.
  void init() override;

  // Appends `rule` to the rules; no check, a second equal rule is kept twice.
  void insertRule(Rule* rule);

  // Notes `arity` as the arity of the predicate `name`, which the body of a program rule uses
  // while nothing defines it (see `arityOf`); the first use noted stays.
  void noteFirstUse(const std::string& name, int32_t arity);

  // Stores `fact` in the relation `name`, creating the relation with the fact's size as its
  // arity when there is none. Answers factStored (0) when the fact itself was stored,
  // factWrongArity (1) when the relation has another arity (nothing stored), factMerged (2)
  // when the relation keeps another object for it (an equal tuple was stored already and
  // now carries both events).
  int insertFact(std::string_view name, BasicEvent* fact);

  // Stores a fact of the program text as `insertFact` does, unless its relation has a
  // disjointness key and the facts that agree with it on the key would then sum above 1
  // (beyond rounding): facts that exclude each other cannot. Then nothing is stored, the
  // answer is factGroupAboveOne and `groupSum` holds the sum the group would have had. An
  // equal fact already stored counts with the probability of the merged fact. The first
  // fact of a predicate without a relation is refused (factWrongArity) when a rule with that
  // head, or the first body literal that used the predicate, has another arity. A fact of an
  // external relation is not offered to its store: the answer is factExternal.
  int insertProgramFact(std::string_view name, BasicEvent* fact, double& groupSum);

  // Answers true when the facts of the in-memory relation `relation` fit under the key
  // positions `key`: the facts that agree on them sum to at most 1, group by group. Otherwise
  // `groupSum` and `group` (the key values in tuple text form) tell the first group, in the
  // relation's order, that sums above 1. One pass over the relation; the sums are kept for
  // the facts inserted later.
  bool keyFits(BaseRelation* relation, ListOfInteger* key, double& groupSum, std::string& group);

  // Answers the arity of the stored relation `name`; else the head arity of the first rule
  // headed `name`; else -1.
  int32_t inDatabase(std::string_view name);

  // Answers the arity `inDatabase` answers; for a predicate that nothing defines, the arity
  // of its first use in the body of a program rule (-1 when there is none). A fact, a rule
  // head or a body literal of another arity is refused when it is read, so that no rule
  // reaches the translation with a predicate of two arities.
  int32_t arityOf(std::string_view name);
  // Answers the arity noted for `name` by `noteFirstUse`; -1 when none was.
  int32_t usedArity(std::string_view name) const;

  // Answers whether `name` heads a rule; builds the name tree when there is none.
  bool isIdbRelation(std::string_view name);

  // Rebuilds the name tree from the heads of the rules.
  void buildIdbTree();

 private:
  // The probability sums of the key groups of one relation's facts, taken from `store`;
  // summed afresh when the store or the key has changed since.
  struct KeyGroups {
    TupleStoreSet* store = nullptr;
    KeyGroupSums sums;
  };

  // Sums the groups of `relation`'s facts under `key` into `groups`.
  static void sumGroups(BaseRelation* relation, ListOfInteger* key, KeyGroups& groups);

  // The group sums of the relations with a key that facts were inserted into.
  std::unordered_map<const BaseRelation*, KeyGroups> keyGroups;
  // The arity of each predicate used in a program rule's body before anything defined it.
  std::unordered_map<std::string, int32_t> usedArities;
};

// A translated program: copies of the relations, one translated rule per rule, the strata in
// evaluation order and the outer-loop rules of the magic-set evaluation. The translator makes
// one per query; the front end keeps it until the next query or status command.
class RelationalDatabase : public Database {
 public:
  // Every relation of the translated program.
  BaseRelationList* relations = nullptr;
  // The strata in evaluation order, stratum 1 first.
  TvList<IdbList> strata;
  // The outer-loop rules of the magic-set evaluation.
  IdbList outerLoopRules;

  TV_OBJECT_NEW(RelationalDatabase)

  // Prints every relation with its tuples (`displayTuple`) on `out` at indentation 1.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Empties the strata and the outer-loop rules; the relations are kept.
  void init() override;

  // Files a translated rule in stratum `stratum` (1-based); a number beyond the last stratum
  // appends one new stratum and files it there.
  void appendToStratum(Relation* expression, BaseRelation* relation, Rule* rule,
                       int32_t stratum);
};
