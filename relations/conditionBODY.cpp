#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arena.h"
#include "foundation/arityobject.h"
#include "foundation/stringlist.h"
#include "foundation/tupleDEF.h"
#include "foundation/tvTextDEF.h"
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

SelectionConstant::SelectionConstant(std::string text) : value(std::move(text)) {
  if (value.capacity() > std::string().capacity()) arena::destroyAtDrop(this);
}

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
  // The texts are the system allocator's: they go with the triple's region.
  arena::deleteAtDrop(triple, leftText);
  arena::deleteAtDrop(triple, operatorText);
  arena::deleteAtDrop(triple, rightText);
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

namespace {

// Answers the one-element position list of `column` for a look-up in `store`, and through
// `key` an empty key list. An in-memory store keeps neither once the scan has run, so both
// are reused; an external store may read them later and gets lists of its own.
ARITY_LIST_CLASS* lookupLists(TupleStoreSet* store, int32_t column, SP_LIST** key) {
  static ARITY_LIST_CLASS* positionHeld = nullptr;
  static SP_LIST* keyHeld = nullptr;
  ARITY_LIST_CLASS* const reusedPosition = arena::reusable(positionHeld, [] { return new ARITY_LIST_CLASS(); });
  SP_LIST* const reusedKey = arena::reusable(keyHeld, [] { return new SP_LIST(); });
  if (asExternal(store) != nullptr) {
    auto* position = new ARITY_LIST_CLASS();
    position->insert_integer(column);
    if (key != nullptr) {
      *key = new SP_LIST();
      (*key)->init();
    }
    return position;
  }
  if (reusedPosition->count == 0) reusedPosition->insert_integer(0);
  reusedPosition->get(1)->value = column;
  if (key != nullptr) {
    reusedKey->clear();
    *key = reusedKey;
  }
  return reusedPosition;
}

}  // namespace

TupleStorage* ATOM_CONDITION::doParam(Attribute* attribute, SelectionConstant* constant,
                                      TupleStoreSet* store, bool mirrored) {
  SP_LIST* key = nullptr;
  ARITY_LIST_CLASS* position = lookupLists(store, attribute->column, &key);
  TupleStorage* tree = store->getStoreSet(position);
  if (tree == nullptr) return nullptr;
  key->insert(constant->value);
  scanPart(tree, key, mirrored);
  return tree;
}

TupleStorage* ATOM_CONDITION::doAttribute(Attribute* first, Attribute* second,
                                          TupleStoreSet* store) {
  ARITY_LIST_CLASS* position = lookupLists(store, first->column, nullptr);
  TupleStorage* tree = store->getStoreSet(position);
  if (tree != nullptr) filterPart(tree, first->column, second->column);
  return tree;
}

bool ATOM_CONDITION::holdsOn(Tuple* tuple) {
  const bool leftAttribute = left->isAttribute();
  const bool rightAttribute = right->isAttribute();
  if (leftAttribute && rightAttribute) {
    // The two-column filter: a tuple without a value at either column never passes.
    const TvText* v1 = tuple->get(static_cast<Attribute*>(left)->column);
    const TvText* v2 = tuple->get(static_cast<Attribute*>(right)->column);
    if (v1 == nullptr || v2 == nullptr) return false;
    return holdsPart(v1 == v2 ? 0 : TvText::compare(*v1, *v2));
  }
  // The scan against the constant, as a one-value key; the column's value is the other key.
  const bool mirrored = !leftAttribute;
  Attribute* attribute = static_cast<Attribute*>(mirrored ? right : left);
  const TvText* value = tuple->get(attribute->column);
  const SelectionParameter* constant = mirrored ? left : right;
  if (keyOf != constant) {
    if (constantKey == nullptr) constantKey = new SP_LIST();
    constantKey->clear();
    constantKey->insert(static_cast<const SelectionConstant*>(constant)->value);
    keyOf = constant;
  }
  if (value == nullptr) {
    // Keys of different sizes are not ordered: only the scan for another key takes it.
    return typeid(*this) == typeid(NOT_EQUAL_CONDITION);
  }
  const TvText* key = constantKey->get(1);
  const int c = value == key ? 0 : TvText::compare(*value, *key);
  return holdsPart(mirrored ? -c : c);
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

  // The first member selects from the store's index on its column; every later member k
  // would read the tuples that passed the members before it from a tree keyed on its own
  // column, so it delivers them in the order of their values there (the tuples of one
  // value in the order they came). The members after the first are tested on each tuple
  // instead, and the tuples that pass all of them are put in that order: sorted, stably, by
  // the column of member 2, then of member 3, and so on. A single member delivers its
  // tuples in the order of the whole tuples. The selection becomes that of the first
  // member's tree: nothing is built for the evaluation.
  TupleStorage* firstTree = cascade.front()->eval(store);
  if (firstTree == nullptr) return nullptr;
  static std::vector<Tuple*>* const passed = new std::vector<Tuple*>();
  passed->clear();
  const std::size_t n = cascade.size();
  while (Tuple* t = firstTree->get_tuple()) {
    bool all = true;
    for (std::size_t i = 1; i < n && all; ++i) all = cascade[i]->holdsOn(t);
    if (all) passed->push_back(t);
  }
  if (n == 1) {
    std::sort(passed->begin(), passed->end(),
              [](Tuple* a, Tuple* b) { return a->compare(*b) < 0; });
  }
  for (std::size_t i = 1; i < n; ++i) {
    const int32_t column = cascade[i]->getLeftAttr();
    std::stable_sort(passed->begin(), passed->end(), [column](Tuple* a, Tuple* b) {
      const TvText* va = a->get(column);
      const TvText* vb = b->get(column);
      // A tuple without a value there has the empty key, which sorts first.
      if (va == nullptr || vb == nullptr) return va == nullptr && vb != nullptr;
      return va != vb && TvText::compare(*va, *vb) < 0;
    });
  }
  auto* tree = dynamic_cast<aBinTree*>(firstTree);
  if (tree == nullptr) return nullptr;
  tree->selectTuples(*passed);
  return tree;
}
