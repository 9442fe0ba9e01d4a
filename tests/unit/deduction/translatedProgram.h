#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deduction/databaseDEF.h"
#include "deduction/evaluatorDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/stratificatorDEF.h"
#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/binTreeDEF.h"
#include "foundation/globals.h"

// A translated program built by hand for the stratificator and evaluator tests: rule bodies
// are small test nodes over the relations they read.
namespace testprogram {

// Runs `body(tuple)` for every tuple `r` currently holds.
template <class Body>
void eachTuple(Relation* r, Body&& body) {
  if (r->store == nullptr || r->store->isEmpty()) return;
  TupleStorage* all = r->store->getFirst();
  if (all != nullptr) all->scan([&](Tuple* t) { body(t); });
}

inline BasicEvent* tupleOf(std::vector<const TvText*> values) {
  auto* t = new BasicEvent();
  for (const TvText* v : values) t->insertTvText(v);
  return t;
}

// An expression node standing for a rule body: its operands are the relations it reads.
// Evaluates to the tuples of its first operand (a copy of each), filtered so that none of
// the values of its negated operand's tuples occur (when it has one), or to the composition
// (x, z) of (x, y) in the first and (y, z) in the second operand.
class BodyNode : public Relation {
 public:
  TV_OBJECT_NEW(BodyNode)

  enum Kind { copy, compose, copyUnless };
  Kind kind = copy;
  std::vector<Relation*> operands;
  // Tuples read from the first operand over all evaluations.
  int64_t leftReads = 0;

  static BodyNode* make(Kind kind, std::vector<Relation*> operands) {
    auto* n = new BodyNode();
    n->kind = kind;
    n->operands = std::move(operands);
    n->init();
    return n;
  }

  void eval() override {
    init();
    Relation* left = operands[0];
    if (kind == copy || kind == copyUnless) {
      eachTuple(left, [&](Tuple* t) {
        ++leftReads;
        if (kind == copyUnless && held(operands[1], t->get(1))) return;
        std::vector<const TvText*> values;
        for (int32_t i = 1; i <= t->size(); ++i) values.push_back(t->get(i));
        insertTuple(tupleOf(values));
      });
      return;
    }
    eachTuple(left, [&](Tuple* a) {
      ++leftReads;
      eachTuple(operands[1], [&](Tuple* b) {
        if (a->get(2) == b->get(1)) insertTuple(tupleOf({a->get(1), b->get(2)}));
      });
    });
  }

  void getLeafs(BaseRelationList* list) override {
    for (Relation* r : operands) r->getLeafs(list);
  }

  Relation* replaceIDBs(BaseRelationList* relations, DeltaList* deltas) override {
    for (Relation*& r : operands) r = r->replaceIDBs(relations, deltas);
    return this;
  }

 private:
  static bool held(Relation* r, const TvText* value) {
    bool found = false;
    eachTuple(r, [&](Tuple* t) { found = found || t->get(1) == value; });
    return found;
  }
};

// A translated program built by hand: relations by name, rules filed in stratum 1.
class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db = new RelationalDatabase();
    db->init();
    db->relations = new BaseRelationList();
    db->relations->init();
    db->strata.append(new IdbList());
  }

  BaseRelation* relation(const std::string& name, int32_t arity) {
    return db->relations->get(name, arity);
  }

  BodyNode* rule(BaseRelation* head, BodyNode::Kind kind, std::vector<Relation*> body,
                 double weight = 1.0) {
    BodyNode* e = BodyNode::make(kind, std::move(body));
    auto* r = new Rule();
    r->init();
    r->weight = weight;
    db->appendToStratum(e, head, r, 1);
    return e;
  }

  void fact(BaseRelation* r, std::vector<std::string> values) {
    auto* t = new BasicEvent();
    for (const std::string& v : values) t->insert(v);
    t->probability = 1.0;
    r->insertTuple(t);
  }

  // Answers the head names of every stratum, one text per stratum ("p q"), and whether its
  // rules have delta lists ("~" before a recursive stratum).
  std::vector<std::string> strata() {
    std::vector<std::string> result;
    db->strata.scan([&](IdbList* s) {
      std::string names;
      bool recursive = false;
      s->scan([&](RelRule* r) {
        if (!names.empty()) names += ' ';
        names += r->relation->name;
        recursive = recursive || r->deltaList != nullptr;
      });
      result.push_back((recursive ? "~" : "") + names);
    });
    return result;
  }

  RelationalDatabase* db = nullptr;
};

}  // namespace testprogram
