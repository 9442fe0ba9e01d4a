#pragma once

#include <initializer_list>
#include <string>

#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "relations/relationDEF.h"

// Small stored relations and the readings of their tuples, shared by the operator tests.
namespace relationFixture {

// One stored tuple: its values and its probability.
struct Row {
  std::initializer_list<const char*> values;
  double probability;
};

// Answers a new stored relation `name` of `arity` holding `rows`.
inline BaseRelation* relationOf(const std::string& name, int32_t arity,
                                std::initializer_list<Row> rows) {
  auto* r = new BaseRelation();
  r->name = name;
  r->arity = arity;
  r->init();
  for (const Row& row : rows) {
    auto* t = new BasicEvent();
    for (const char* v : row.values) t->insert(v);
    t->probability = row.probability;
    r->insertTuple(t);
  }
  return r;
}

// Answers the position list `ps` (1-based).
inline ARITY_LIST_CLASS* positions(std::initializer_list<int32_t> ps) {
  auto* list = new ARITY_LIST_CLASS();
  for (int32_t p : ps) list->insert_integer(p);
  return list;
}

// The tuples of `r` in key order, each with its probability, as "(a, b).=0.25 ".
inline std::string contents(Relation* r) {
  std::string out;
  if (r->getStore() == nullptr || r->getStore()->getFirst() == nullptr) return out;
  r->getStore()->getFirst()->scan([&out](Tuple* raw) {
    auto* t = static_cast<BasicEvent*>(raw);
    t->Tuple::displayTo(out);
    out += '=';
    out += BasicEvent::probabilityText(t->evaluate());
    out += ' ';
  });
  return out;
}

// Answers `node` initialised.
template <class Node>
Node* ready(Node* node) {
  node->init();
  return node;
}

}  // namespace relationFixture
