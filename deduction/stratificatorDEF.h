#pragma once

#include <cstdint>
#include <unordered_map>

#include "deduction/databaseDEF.h"
#include "deduction/idbListDEF.h"
#include "foundation/hashtableDEF.h"
#include "foundation/slListDEF.h"
#include "relations/relationDEF.h"
#include "foundation/arena.h"

// Number of buckets of a DepRelList.
inline constexpr int32_t depRelListRange = 1023;

// A set of relations keyed by name: two relation objects with one name are one element.
// Holds the relations known before a stratum runs and the closure of each relation's
// dependencies.
class DepRelList : public Hashtable<BaseRelation> {
 public:
  TV_OBJECT_NEW(DepRelList)

  bool equal(BaseRelation* a, BaseRelation* b) override;
  void displayElement(BaseRelation* relation) override;
  void rangeInitial() override { range(depRelListRange); }
  // (S mod 1023) + 1, S the sum over the name's bytes of the byte (unsigned) plus its 1-based
  // position.
  int32_t hashFunction(BaseRelation* relation) override;

  // Answers the bucket of a relation named `name`, as hashFunction does.
  static int32_t hashName(const std::string& name);
};

// One node of the dependency graph: a relation and the nodes of the relations that its rules
// read, in the order met, repeats kept.
struct DepTreeNode;

// The dependency graph: a list of nodes, found by the identity of their relation.
class DepTreeType : public SlList<DepTreeNode> {
 public:
  TV_OBJECT_NEW(DepTreeType)

  // A tree made in a region gives back its index with it.
  DepTreeType() { arena::destroyAtDrop(this); }

  // Answers the node of this very relation object, appending a new one when there is none.
  DepTreeNode* findRelation(BaseRelation* relation);

 private:
  std::unordered_map<BaseRelation*, DepTreeNode*> byRelation;
};

struct DepTreeNode : public ArenaObject {
  BaseRelation* relation = nullptr;
  DepTreeType* directDependencies = nullptr;
};

// Inserts into `set` every relation reachable from `node` through one or more direct
// dependencies; each relation is expanded at most once per set, so cycles end.
void expand(DepTreeNode* node, DepRelList* set);

// The closure of one relation: every relation reachable from it (itself only when it lies on
// a cycle), and, once a delta list was made for it, those of them derived in its stratum.
// The closure is computed on the first request through the entry's list: a stratification
// that needs none (every stratum a single step) computes none.
struct DependencyEntry : public ArenaObject {
  BaseRelation* relation = nullptr;
  DepRelList* dependencies = nullptr;
  BaseRelationList* idbRelations = nullptr;
  // The graph node whose reachable relations make the closure.
  DepTreeNode* node = nullptr;
};

// The closure entries of all relations of a set of rules, in the order their graph nodes were
// made; found by the identity of their relation.
class DependencyList : public SlList<DependencyEntry> {
 public:
  TV_OBJECT_NEW(DependencyList)

  // A list made in a region gives back its index with it.
  DependencyList() { arena::destroyAtDrop(this); }

  void append(DependencyEntry* entry) override;

  // Runs `body(entry)` on the closure entry of this very relation object; nothing when it has
  // none.
  template <class Body>
  void find(BaseRelation* relation, Body&& body) {
    DependencyEntry* e = entryOf(relation);
    if (e != nullptr) body(e);
  }

  // Runs `body(current)` once per relation of the dependencies of `relation`, in the hash
  // table's scan order.
  template <class Body>
  void scanDependencies(BaseRelation* relation, Body&& body) {
    DependencyEntry* e = entryOf(relation);
    if (e != nullptr) e->dependencies->scan(body);
  }

  // Answers the closure entry of this very relation object, its closure computed; none when
  // the relation has no entry.
  DependencyEntry* entryOf(BaseRelation* relation) const;

 private:
  std::unordered_map<BaseRelation*, DependencyEntry*> byRelation;
};

// Answers the closure entries of the relations of `rules` (heads and leaf relations). Level 6
// of "stratificator" prints each relation with the relations it depends on.
DependencyList* buildDepList(IdbList* rules);

// Orders the translated rules of `database` (all in stratum 1) into strata in place and
// answers the database: single-step strata whose rules need one evaluation, and recursive
// strata whose rules read the relations of their cycle through delta relations listed in
// their delta lists. Traced at levels 0, 2, 4, 5 and 6 of "stratificator"; prints
// "(* Stratification: " and the time with timing on. Checks and reports nothing.
RelationalDatabase* stratificator(RelationalDatabase* database);
