#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arityobject.h"
#include "foundation/stringlist.h"
#include "foundation/tupleDEF.h"
#include "relations/conditionDEF.h"
#include "relations/selectionParameterDEF.h"

namespace {

// Answers the text of one side in a condition triple: a constant in single quotes with every
// single quote inside doubled, a column in decimal, an empty text for a missing side.
std::string interfaceSide(SelectionParameter* side) {
  std::string text;
  if (side == nullptr) return text;
  if (side->isConstant()) {
    const std::string& value = static_cast<SelectionConstant*>(side)->value;
    text.reserve(value.size() + 2);
    text += '\'';
    for (char c : value) {
      if (c == '\'') text += '\'';
      text += c;
    }
    text += '\'';
  } else if (side->isAttribute()) {
    text = std::to_string(static_cast<Attribute*>(side)->column);
  }
  return text;
}

// Compares two texts byte by byte on unsigned bytes, a proper prefix first.
int compareBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool isConjunction(const ATOM_CONDITION* c) {
  return typeid(*c) == typeid(CONJUNCTION_CONDITION);
}

// Collects the comparisons a conjunction applies, nested conjunctions flattened in order.
// Answers false when the conjunction selects nothing whatever the tuples are: a member with
// a missing side, or a comparison of two constants that does not hold. A comparison of two
// constants that holds lets every tuple pass and is left out.
bool collectCascade(CONJUNCTION_CONDITION* conjunction, std::vector<ATOM_CONDITION*>& cascade) {
  bool selectable = true;
  conjunction->members->scan([&](ATOM_CONDITION* member) {
    if (!selectable || member == nullptr) return;
    if (isConjunction(member)) {
      selectable = collectCascade(static_cast<CONJUNCTION_CONDITION*>(member), cascade);
      return;
    }
    if (member->left == nullptr || member->right == nullptr) {
      selectable = false;
      return;
    }
    if (member->left->isConstant() && member->right->isConstant()) {
      selectable = member->holds(static_cast<SelectionConstant*>(member->left)->value,
                                 static_cast<SelectionConstant*>(member->right)->value);
      return;
    }
    cascade.push_back(member);
  });
  return selectable;
}

// Appends the triple of every comparison of `conjunction` to `triples`, nested conjunctions
// flattened in member order.
void collectTriples(CONJUNCTION_CONDITION* conjunction, SString* triples) {
  conjunction->members->scan([triples](ATOM_CONDITION* member) {
    if (member == nullptr) return;
    if (isConjunction(member)) {
      collectTriples(static_cast<CONJUNCTION_CONDITION*>(member), triples);
    } else {
      triples->append(member->getAsInterface());
    }
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Sides.

void SelectionParameter::display(std::ostream&, int) {}

bool SelectionParameter::isConstant() const { return typeid(*this) == typeid(SelectionConstant); }

bool SelectionParameter::isAttribute() const { return typeid(*this) == typeid(Attribute); }

void SelectionConstant::display(std::ostream&, int) { screen() << '"' << value << '"'; }

void Attribute::display(std::ostream&, int) { screen() << column; }

// ---------------------------------------------------------------------------------------
// Comparisons.

void ATOM_CONDITION::display(std::ostream& out, int) {
  if (left != nullptr) left->display();
  out << displayOperator();
  if (right != nullptr) right->display();
}

TupleStorage* ATOM_CONDITION::eval(TupleStoreSet* store) {
  if (store == nullptr || left == nullptr || right == nullptr) return nullptr;
  const bool leftConstant = left->isConstant();
  const bool leftAttribute = left->isAttribute();
  const bool rightConstant = right->isConstant();
  const bool rightAttribute = right->isAttribute();
  if (leftConstant && rightAttribute) {
    return doParam(static_cast<Attribute*>(right), static_cast<SelectionConstant*>(left), store,
                   true);
  }
  if (leftAttribute && rightConstant) {
    return doParam(static_cast<Attribute*>(left), static_cast<SelectionConstant*>(right), store,
                   false);
  }
  if (leftAttribute && rightAttribute) {
    return doAttribute(static_cast<Attribute*>(left), static_cast<Attribute*>(right), store);
  }
  if (leftConstant && rightConstant && asExternal(store) != nullptr) {
    // The external store decides it in byte order: all rows or none, nothing sent for none.
    auto* triples = new SString();
    triples->append(getAsInterface());
    TupleStorage* all = store->getFirst();
    all->scanMulti(triples);
    return all;
  }
  if (leftConstant && rightConstant &&
      holds(static_cast<SelectionConstant*>(left)->value,
            static_cast<SelectionConstant*>(right)->value)) {
    TupleStorage* all = store->getFirst();
    if (all != nullptr) all->set_action();
    return all;
  }
  return nullptr;
}

STRING_LIST_CLASS* ATOM_CONDITION::getAsInterface() {
  auto* triple = new STRING_LIST_CLASS();
  auto* leftText = new std::string();
  auto* operatorText = new std::string();
  auto* rightText = new std::string();
  triple->append(leftText);
  triple->append(operatorText);
  triple->append(rightText);
  *leftText = interfaceSide(left);
  *operatorText = interfaceOperator();
  *rightText = interfaceSide(right);
  return triple;
}

ARITY_LIST_CLASS* ATOM_CONDITION::getAttr() {
  auto* positions = new ARITY_LIST_CLASS();
  if (left == nullptr || right == nullptr) return positions;
  if (left->isAttribute()) {
    positions->insert_integer(static_cast<Attribute*>(left)->column);
  } else if (left->isConstant() && right->isAttribute()) {
    positions->insert_integer(static_cast<Attribute*>(right)->column);
  }
  return positions;
}

int32_t ATOM_CONDITION::getLeftAttr() {
  if (left != nullptr && left->isAttribute()) return static_cast<Attribute*>(left)->column;
  if (left != nullptr && left->isConstant() && right != nullptr && right->isAttribute()) {
    return static_cast<Attribute*>(right)->column;
  }
  return 0;
}

bool ATOM_CONDITION::twoAttributes() {
  if (left == nullptr || right == nullptr) return true;
  return left->isAttribute() && right->isAttribute();
}

bool ATOM_CONDITION::holds(std::string_view a, std::string_view b) const {
  return holdsPart(compareBytes(a, b));
}

void ATOM_CONDITION::scanPart(TupleStorage*, SP_LIST*, bool) {}

void ATOM_CONDITION::filterPart(TupleStorage*, int32_t, int32_t) {}

bool ATOM_CONDITION::holdsPart(int) const { return false; }

TupleStorage* ATOM_CONDITION::doParam(Attribute* attribute, SelectionConstant* constant,
                                      TupleStoreSet* store, bool mirrored) {
  auto* key = new SP_LIST();
  key->init();
  auto* position = new ARITY_LIST_CLASS();
  position->insert_integer(attribute->column);
  TupleStorage* tree = store->getStoreSet(position);
  if (tree == nullptr) return nullptr;
  key->insert(constant->value);
  scanPart(tree, key, mirrored);
  return tree;
}

TupleStorage* ATOM_CONDITION::doAttribute(Attribute* first, Attribute* second,
                                          TupleStoreSet* store) {
  auto* position = new ARITY_LIST_CLASS();
  position->insert_integer(first->column);
  TupleStorage* tree = store->getStoreSet(position);
  if (tree != nullptr) filterPart(tree, first->column, second->column);
  return tree;
}

void LESS_CONDITION::scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) {
  if (mirrored) {
    tree->scan_greater(key);
  } else {
    tree->scan_less(key);
  }
}

void LESS_CONDITION::filterPart(TupleStorage* tree, int32_t first, int32_t second) {
  tree->LessAttrEval(first, second);
}

void LESS_EQUAL_CONDITION::scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) {
  if (mirrored) {
    tree->scan_greaterEqual(key);
  } else {
    tree->scan_lessEqual(key);
  }
}

void LESS_EQUAL_CONDITION::filterPart(TupleStorage* tree, int32_t first, int32_t second) {
  tree->LessEqualAttrEval(first, second);
}

void GREATER_EQUAL_CONDITION::scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) {
  if (mirrored) {
    tree->scan_lessEqual(key);
  } else {
    tree->scan_greaterEqual(key);
  }
}

void GREATER_EQUAL_CONDITION::filterPart(TupleStorage* tree, int32_t first, int32_t second) {
  tree->GreaterEqualAttrEval(first, second);
}

void GREATER_CONDITION::scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) {
  if (mirrored) {
    tree->scan_less(key);
  } else {
    tree->scan_greater(key);
  }
}

void GREATER_CONDITION::filterPart(TupleStorage* tree, int32_t first, int32_t second) {
  tree->GreaterAttrEval(first, second);
}

void EQUAL_CONDITION::scanPart(TupleStorage* tree, SP_LIST* key, bool) { tree->scan_equal(key); }

void EQUAL_CONDITION::filterPart(TupleStorage* tree, int32_t first, int32_t second) {
  tree->EqualAttrEval(first, second);
}

void NOT_EQUAL_CONDITION::scanPart(TupleStorage* tree, SP_LIST* key, bool) {
  tree->scan_NotEqual(key);
}

void NOT_EQUAL_CONDITION::filterPart(TupleStorage* tree, int32_t first, int32_t second) {
  tree->NotEqualAttrEval(first, second);
}

// ---------------------------------------------------------------------------------------
// Conjunctions.

void CONJUNCTION_CONDITION::display(std::ostream& out, int indentation) {
  members->scan([&](ATOM_CONDITION* member) {
    if (member == nullptr) return;
    member->display(out, indentation);
    out << ", ";
  });
}

void CONJUNCTION_CONDITION::insert(ATOM_CONDITION* condition) { members->append(condition); }

SString* CONJUNCTION_CONDITION::getAsInterfaceList() {
  if (members->count == 0) return nullptr;
  auto* triples = new SString();
  members->scan([triples](ATOM_CONDITION* member) {
    if (member != nullptr) triples->append(member->getAsInterface());
  });
  return triples;
}

TupleStorage* CONJUNCTION_CONDITION::eval(TupleStoreSet* store) {
  if (store == nullptr || members->count == 0) return nullptr;
  if (asExternal(store) != nullptr) {
    // The whole conjunction goes to the database as one request; nested conjunctions give
    // their members' triples in order.
    auto* triples = new SString();
    collectTriples(this, triples);
    TupleStorage* selected = store->getFirst();
    selected->scanMulti(triples);
    selected->set_action();
    return selected;
  }
  std::vector<ATOM_CONDITION*> cascade;
  if (!collectCascade(this, cascade)) return nullptr;
  if (cascade.empty()) {
    // Only comparisons of constants, all holding: every tuple passes.
    TupleStorage* all = store->getFirst();
    if (all != nullptr) all->set_action();
    return all;
  }

  // The k-th entry is the column that member k tests; the tree that member k fills is keyed
  // on the column of member k + 1, so that member finds it as its index at once.
  std::vector<int32_t> tested;
  tested.reserve(cascade.size());
  for (ATOM_CONDITION* member : cascade) tested.push_back(member->getLeftAttr());

  const std::size_t n = cascade.size();
  TupleStoreSet* current = store;
  for (std::size_t i = 0; i < n; ++i) {
    TupleStorage* memberTree = cascade[i]->eval(current);
    if (memberTree == nullptr) return nullptr;
    if (n >= 2 && i + 1 == n) {
      // The last member's selection delivers its tuples in the very order a copy of them
      // under one common key would: answer it as it stands.
      return memberTree;
    }
    auto* passed = new aBinTree();
    if (n == 1) {
      // A single member: its tuples keyed on the whole tuple, all selected.
      while (Tuple* t = memberTree->get_tuple()) passed->insert(t, nullptr, false);
      passed->set_action();
      return passed;
    }
    const int32_t place = tested[i + 1];
    while (Tuple* t = memberTree->get_tuple()) passed->insertOn(t, place, false);
    auto* next = new wood();
    next->init();
    next->insertPlace(passed, place);
    current = next;
  }
  return nullptr;
}
