/*
 * Keeps tuples in a red-black tree whose nodes pair one key with the list of tuples stored under
 * it, and copies such trees. An insertion wraps its key in a probe, goes down from the head with
 * three trailing ancestors, and repairs the tree on the way through split and rotate, which find
 * their side by comparing the same probe again. Node searches use the same comparison and report a
 * miss as the sentinel, not as null. Copying rebuilds the nodes one for one and either shares each
 * tuple or clones it for the receiving relation.
 */
#include "foundation/aBinTreeDEF.h"

#include <ostream>

#include "events/basicEventDEF.h"
#include "foundation/arityobject.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"
#include "foundation/globals.h"

namespace {

// The level of "relation" that traces the copying of a tree.
constexpr int cloneTraceLevel = 4;
// Keys of up to this many values are gathered without allocation.
constexpr int32_t inlineKeyValues = 8;

// Compares two values in unsigned byte order; interned values that are one object are equal.
int compareValues(const TvText* a, const TvText* b) {
  if (a == b) return 0;
  return TvText::compare(*a, *b);
}

}  // namespace

// A key to look for without building a key list: the values of a list, or the values of a
// tuple at chosen positions gathered into a small array. A position that names no value of
// the tuple contributes nothing.
struct aBinTree::Probe {
  // Looks for `list` itself.
  explicit Probe(const SP_LIST* list) : list(list), count(list->size()) {}

  // Looks for the values of `tuple` at the positions `positions` yields, in order.
  template <class Positions>
  Probe(const SP_LIST* tuple, int32_t n, Positions&& positions) {
    const TvText** target = inlineValues;
    if (n > inlineKeyValues) {
      target = static_cast<const TvText**>(
          arena::allocate(sizeof(const TvText*) * static_cast<std::size_t>(n), alignof(const TvText*)));
    }
    // count advances only for values found, so the key can be shorter than n: positions 1 and 9 of
    // a two-value tuple give a one-value key.
    for (int32_t i = 1; i <= n; ++i) {
      const TvText* v = tuple->get(positions(i));
      if (v != nullptr) target[count++] = v;
    }
    values = target;
  }

  // values may point into this object's own inlineValues, so a copied probe would still read the
  // array of the first one.
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The value at 1-based position `i` of the key.
  const TvText* value(int32_t i) const { return list != nullptr ? list->get(i) : values[i - 1]; }

  // Answers a new key list holding the probe's values.
  SP_LIST* makeKey() const {
    auto* key = new SP_LIST();
    key->reserve(count);
    for (int32_t i = 1; i <= count; ++i) key->insertTvText(value(i));
    return key;
  }

  // Either list or values is set, and the comparison picks its source by testing list; count holds
  // for both.
  const SP_LIST* list = nullptr;
  const TvText** values = nullptr;
  int32_t count = 0;
  const TvText* inlineValues[inlineKeyValues] = {};
};

aBinTree::aBinTree() {
  sentinel = new Node();
  sentinel->key = new SP_LIST();
  // The self-links let the descent read x->left->red even when x is the sentinel, without a null
  // test.
  sentinel->left = sentinel;
  sentinel->right = sentinel;
  head = new Node();
  head->key = new SP_LIST();
  // The comparisons here recognise the head by its address, so this key takes no part in the
  // ordering.
  head->key->insertTvText(TvText::empty());
  head->left = sentinel;
  head->right = sentinel;
}

bool aBinTree::Empty() { return zeroArityTuple == nullptr && head->right == sentinel; }

void aBinTree::setZeroArityTuple(Tuple* t) {
  zeroArityTuple = t;
  tupleCount = 1;
  arity = 0;
}

// Size decides before content: the key (b) sorts before (a, c) because 1 < 2, while (a, b) and (a,
// c) are decided at their second value.
int aBinTree::compareProbe(const Probe& probe, const Node* n) const {
  const SP_LIST* key = n->key;
  const int32_t count = probe.count;
  if (count != key->size()) return count < key->size() ? -1 : 1;
  const TvText* const* mine = probe.list != nullptr ? probe.list->valueArray() : probe.values;
  const TvText* const* theirs = key->valueArray();
  for (int32_t i = 0; i < count; ++i) {
    int c = compareValues(mine[i], theirs[i]);
    if (c != 0) return c;
  }
  return 0;
}

// The head stands before every key.
bool aBinTree::sortsBefore(const Probe& probe, const Node* n) const {
  return n != head && compareProbe(probe, n) < 0;
}

Tuple* aBinTree::insert(Tuple* tuple, ARITY_LIST_CLASS* positions, bool flag) {
  if (tuple == nullptr) return nullptr;
  if (positions == nullptr) {
    Probe probe(tuple);
    return insertProbe(tuple, probe, flag);
  }
  Probe probe(tuple, positions->count, [positions](int32_t i) { return positions->positionAt(i); });
  return insertProbe(tuple, probe, flag);
}

// When the position names no value the key is empty, so such tuples gather in one node that sorts
// before the others.
Tuple* aBinTree::insertOn(Tuple* tuple, int32_t position, bool flag) {
  if (tuple == nullptr) return nullptr;
  Probe probe(tuple, 1, [position](int32_t) { return position; });
  return insertProbe(tuple, probe, flag);
}

// Top-down red-black insertion: nodes with two red children are split on the way down, so
// the new node can be linked without a second pass.
Tuple* aBinTree::insertProbe(Tuple* tuple, const Probe& probe, bool flag) {
  arity = tuple->size();
  // p, g and gg trail x as parent, grandparent and great-grandparent. All start at the head, so a
  // split near the root still has valid nodes to work on.
  Node* x = head;
  Node* p = head;
  Node* g = head;
  Node* gg = head;
  for (;;) {
    if (x == sentinel) break;
    int c = x == head ? 1 : compareProbe(probe, x);
    if (x != head && c == 0) break;
    gg = g;
    g = p;
    p = x;
    x = c < 0 ? x->left : x->right;
    // A rotation inside split replaces x with the top of the rotated group, so the loop must
    // compare the probe with x afresh before going further down.
    if (x->left->red && x->right->red) split(probe, x, p, g, gg);
  }

  if (x == sentinel) {
    Node* n = new Node();
    // For a whole-tuple key the tuple itself becomes the key, so its values must not change while
    // the tree orders by them.
    n->key = probe.list != nullptr ? const_cast<SP_LIST*>(probe.list) : probe.makeKey();
    n->tuples = new TList();
    n->left = sentinel;
    n->right = sentinel;
    // The side is compared again because a split may have changed p since the last step. The head
    // counts as before every key, so the first node becomes its right child, the root.
    if (sortsBefore(probe, p)) {
      p->left = n;
    } else {
      p->right = n;
    }
    x = n;
    split(probe, x, p, g, gg);
    n->tuples->append(tuple);
    ++tupleCount;
    return nullptr;
  }

  // A node keyed on the whole tuple holds only tuples equal to it.
  if (probe.list != nullptr) return x->tuples->get(1);
  // Without flag the tuple is appended unchecked, so the caller must know it is new. On an index
  // over position 1, (a, b) and (a, c) share node a; adding (a, b) again answers the stored one
  // with flag and stores it twice without.
  if (flag) {
    TList* list = x->tuples;
    for (int32_t i = 1; i <= list->count; ++i) {
      Tuple* t = list->get(i);
      if (t != nullptr && !list->isPlaceholder(t) && t->equal(tuple)) return t;
    }
  }
  x->tuples->append(tuple);
  ++tupleCount;
  return nullptr;
}

// Turns x red and its children black, then repairs a red parent. If the path bends between g and
// p, a first rotation straightens it; the second lifts the middle node to the top, black. With 10
// as root and 20 to its right, adding 15 bends: 15 first moves above 20, then above 10, and ends
// as the root with red children 10 and 20.
void aBinTree::split(const Probe& probe, Node*& x, Node*& p, Node* g, Node* gg) {
  x->red = true;
  x->left->red = false;
  x->right->red = false;
  if (p->red) {
    g->red = true;
    if (sortsBefore(probe, g) != sortsBefore(probe, p)) p = rotate(probe, g);
    x = rotate(probe, gg);
    x->red = false;
  }
  // The root and the sentinel are set black after each split, so a red parent always has a real
  // grandparent and a missing child never counts as red.
  head->right->red = false;
  sentinel->red = false;
}

// Lifts the grandchild of y on the probe's path above its parent and hangs it under y. Colours are
// left to split, and both nodes on the path must exist.
aBinTree::Node* aBinTree::rotate(const Probe& probe, Node* y) {
  Node* c = sortsBefore(probe, y) ? y->left : y->right;
  Node* gc;
  if (sortsBefore(probe, c)) {
    gc = c->left;
    c->left = gc->right;
    gc->right = c;
  } else {
    gc = c->right;
    c->right = gc->left;
    gc->left = c;
  }
  if (sortsBefore(probe, y)) {
    y->left = gc;
  } else {
    y->right = gc;
  }
  return gc;
}

Tuple* aBinTree::inStorage(Tuple* tuple) {
  if (zeroArityTuple != nullptr) return zeroArityTuple;
  if (tuple == nullptr) return nullptr;
  Node* n = search(tuple, root());
  if (n == sentinel) return nullptr;
  TList* list = n->tuples;
  for (int32_t i = 1; i <= list->count; ++i) {
    Tuple* t = list->get(i);
    if (t != nullptr && !list->isPlaceholder(t) && t->equal(tuple)) return t;
  }
  return nullptr;
}

aBinTree::Node* aBinTree::search(SP_LIST* key, Node* start) {
  if (key == nullptr) return sentinel;
  Probe probe(key);
  Node* x = start != nullptr ? start : root();
  while (x != sentinel && x != head) {
    int c = compareProbe(probe, x);
    if (c == 0) break;
    x = c < 0 ? x->left : x->right;
  }
  return x == head ? sentinel : x;
}

// Goes right past each node that sorts before the key, since its left subtree is smaller still,
// and stops at the first larger one. With root 20 over 10 and 30, key 15 stops at 20, key 35 gives
// the sentinel, and key 20 gives 20 with stopAtEqual but 30 without.
aBinTree::Node* aBinTree::softSearch(SP_LIST* key, Node* start, bool stopAtEqual) {
  if (key == nullptr) return sentinel;
  Probe probe(key);
  Node* x = start != nullptr ? start : root();
  while (x != sentinel && x != head) {
    int c = compareProbe(probe, x);
    if (stopAtEqual && c == 0) break;
    if (c < 0) break;
    x = x->right;
  }
  return x == head ? sentinel : x;
}

// ---------------------------------------------------------------------------------------
// Copying

Tuple* aBinTree::adjustTuple(Tuple* t, EventAttributes* targetAttributes, double weight,
                             const std::string* targetName) {
  auto* e = dynamic_cast<BasicEvent*>(t);
  if (e == nullptr) return t;
  const bool weighted = targetAttributes != nullptr && weight != 1.0;
  const bool named = targetName != nullptr;
  const bool makeSure =
      named && !targetName->empty() && ((*targetName)[0] == '*' || (*targetName)[0] == '%');
  const bool foreign = e->attributes != nullptr && e->attributes != targetAttributes;
  // The source's own tuple is shared only when the copy leaves it exactly as it is.
  const bool changes = weighted || (makeSure && !e->isSure()) ||
                       (named && !makeSure && e->attributes != targetAttributes);
  // A tuple already carrying targetAttributes, copied under a plain name with weight 1.0, is
  // returned itself; weight 0.5 would force a clone.
  if (!foreign && !changes) return t;

  BasicEvent* copy = e->clone();
  // A tuple without derivation that no relation stores is known by its probability alone.
  if (e->attributes == nullptr && e->expression == nullptr) copy->probability = e->probability;
  if (weighted) copy->makeAnd(copy->weightEvent(weight, targetAttributes));
  if (named) {
    // This follows the weighting on purpose of order: a sure copy ends with probability 1.0 and no
    // expression, whatever the weight added.
    if (makeSure) {
      copy->probability = 1.0;
      copy->expression = nullptr;
    } else {
      copy->attributes = targetAttributes;
    }
  }
  return copy;
}

void TupleStorage::displayTuples() {
  std::ostream& out = screen();
  scan([&out](Tuple* t) {
    t->display(out, 0);
    out << '\n';
  });
}

// Left subtree, own tuples, right subtree: clones are therefore made in ascending key order. Shape
// and colours carry over, so no rebalancing is needed.
aBinTree::Node* aBinTree::copySubtree(Node* n, aBinTree* c, EventAttributes* targetAttributes,
                                      double weight, const std::string* targetName,
                                      CloneMap* copies) {
  // Each tree tests for its own sentinel, so a link to the source's would send walks of the copy
  // past their end.
  if (n == sentinel) return c->sentinel;
  Node* m = new Node();
  m->key = n->key;
  m->red = n->red;
  m->left = copySubtree(n->left, c, targetAttributes, weight, targetName, copies);
  TList* source = n->tuples;
  m->tuples = new TList();
  for (int32_t i = 1; i <= source->count; ++i) {
    Tuple* t = source->get(i);
    if (t == nullptr || source->isPlaceholder(t)) continue;
    m->tuples->append(c->adjustShared(t, targetAttributes, weight, targetName, copies));
  }
  m->right = copySubtree(n->right, c, targetAttributes, weight, targetName, copies);
  return m;
}

Tuple* aBinTree::adjustShared(Tuple* t, EventAttributes* targetAttributes, double weight,
                              const std::string* targetName, CloneMap* copies) {
  if (copies == nullptr) return adjustTuple(t, targetAttributes, weight, targetName);
  auto found = copies->find(t);
  if (found != copies->end()) return found->second;
  Tuple* adjusted = adjustTuple(t, targetAttributes, weight, targetName);
  // Tuples returned unchanged are recorded too. The map goes by object address, so an index tree
  // copied later finds the same object that the all-key tree got.
  copies->emplace(t, adjusted);
  return adjusted;
}

TupleStorage* aBinTree::clone(EventAttributes* targetAttributes, double weight,
                              const std::string* targetName) {
  return cloneShared(targetAttributes, weight, targetName, nullptr);
}

aBinTree* aBinTree::cloneShared(EventAttributes* targetAttributes, double weight,
                                const std::string* targetName, CloneMap* copies) {
  const bool trace = program().relationOutput.test(cloneTraceLevel);
  if (trace) {
    screen() << "aBINTREECLONE\n";
    displayTuples();
  }
  // The new tree starts with no selection and no index owner; a store set that copies its index
  // must set the owner itself.
  auto* c = new aBinTree();
  if (head->right != sentinel) {
    c->head->right = copySubtree(head->right, c, targetAttributes, weight, targetName, copies);
    c->tupleCount = tupleCount;
    c->arity = arity;
  } else if (zeroArityTuple != nullptr) {
    c->zeroArityTuple = adjustShared(zeroArityTuple, targetAttributes, weight, targetName, copies);
    c->tupleCount = 1;
  }
  if (trace) c->displayTuples();
  return c;
}
