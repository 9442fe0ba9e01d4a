#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/binTreeDEF.h"
#include "foundation/tupleDEF.h"

class BasicEvent;
class TupleStoreSet;

// The two-column filters (slots 16 to 21) of the in-memory stores, written once for both:
// each scans the stored tuples in store order and selects those whose values at positions
// `pos1` and `pos2` compare as asked; a tuple without a value at either position is never
// selected. `Store` starts the selection with `beginFilter`, adds a tuple with
// `keepFiltered` and ends it with `endFilter`.
template <class Store>
class ColumnFilters : public TupleStorage {
 public:
  void EqualAttrEval(int32_t pos1, int32_t pos2) override {
    filter(pos1, pos2, [](int c) { return c == 0; });
  }
  void LessEqualAttrEval(int32_t pos1, int32_t pos2) override {
    filter(pos1, pos2, [](int c) { return c <= 0; });
  }
  void GreaterEqualAttrEval(int32_t pos1, int32_t pos2) override {
    filter(pos1, pos2, [](int c) { return c >= 0; });
  }
  void LessAttrEval(int32_t pos1, int32_t pos2) override {
    filter(pos1, pos2, [](int c) { return c < 0; });
  }
  void GreaterAttrEval(int32_t pos1, int32_t pos2) override {
    filter(pos1, pos2, [](int c) { return c > 0; });
  }
  void NotEqualAttrEval(int32_t pos1, int32_t pos2) override {
    filter(pos1, pos2, [](int c) { return c != 0; });
  }

 private:
  template <class Test>
  void filter(int32_t pos1, int32_t pos2, Test&& test) {
    Store* self = static_cast<Store*>(this);
    self->beginFilter();
    scan([&](Tuple* t) {
      const TvText* v1 = t->get(pos1);
      const TvText* v2 = t->get(pos2);
      if (v1 == nullptr || v2 == nullptr) return;
      const int c = v1 == v2 ? 0 : TvText::compare(*v1, *v2);
      if (test(c)) self->keepFiltered(t);
    });
    self->endFilter();
  }
};

// The in-memory ordered store: a top-down red-black search tree with one node per distinct
// key, each node holding the stored tuples with that key in insertion order. Keys are
// SP_LISTs; keys of one size are ordered by unsigned byte order at the first differing
// value, keys of different sizes by size first, so every key has exactly one place.
//
// Invariants: keys are unique; every node below the head holds at least one tuple;
// `tupleCount` is the number of tuples in the node lists (plus one for a zero-arity tuple);
// the in-order traversal from the root yields strictly ascending keys. A tree must not be
// changed while one of its traversals is suspended.
class aBinTree : public ColumnFilters<aBinTree> {
 public:
  // One entry of the tree. `tuples` is never empty for a node below the head.
  struct Node : public ArenaObject {
    SP_LIST* key = nullptr;
    TList* tuples = nullptr;
    Node* left = nullptr;
    Node* right = nullptr;
    bool red = false;
  };

  // The in-order traversal: each `resume` suspends at the next node and answers it, in
  // ascending key order; after the last node it answers none on every further call. Its
  // memory is bounded by the tree height.
  class Traverse {
   public:
    // Traverses the subtree of `start`, or the whole tree when `start` is none.
    Traverse(const aBinTree* tree, Node* start) : sentinel(tree->sentinel) {
      pushLeft(start != nullptr ? start : tree->root());
    }

    Node* resume() {
      if (depth == 0) {
        current = nullptr;
        return nullptr;
      }
      current = stack[--depth];
      pushLeft(current->right);
      return current;
    }

    // The node answered by the last `resume`; none at the end.
    Node* current = nullptr;

   private:
    // A red-black tree of 2^32 nodes is at most 64 levels deep.
    static constexpr int maxDepth = 128;

    void pushLeft(Node* n) {
      while (n != nullptr && n != sentinel) {
        assert(depth < maxDepth);
        stack[depth++] = n;
        n = n->left;
      }
    }

    Node* sentinel;
    Node* stack[maxDepth];
    int depth = 0;
  };

  // The scanner of `scan`: delivers the tuples of each node's list in list order, node by
  // node in key order, then the zero-arity tuple of a tree without nodes.
  class implementationScanner : public storageImplementationScanner {
   public:
    explicit implementationScanner(aBinTree* tree) : tree(tree), traverse(tree, nullptr) {}
    void firstOP() override;
    void nextOP() override;

   private:
    // Delivers the first tuple of the next node, or none at the end.
    void nextNode();

    aBinTree* tree;
    Traverse traverse;
    Node* node = nullptr;
    // 1-based index of the next tuple in `list`; 0 when the list is exhausted.
    int32_t nextIndex = 0;
    TList* list = nullptr;
  };

  // What `get_tuple` reads: nothing, `resultList`, or every tuple (materialised on the first
  // `get_tuple`).
  enum class ScanMode { noSelection, listSelection, allTuples };

  // Creates an empty tree: the sentinel (empty key, links to itself) and the head (whose
  // right child is the root).
  aBinTree();

  storageImplementationScanner* newScanner() override { return new implementationScanner(this); }
  // True when there is no zero-arity tuple and no node.
  bool Empty() override;
  // Stores `tuple` unless an equal tuple is stored; answers that stored tuple, or none when
  // `tuple` was new and is now stored. `arity` becomes the tuple's size. A position beyond
  // the tuple's size contributes no value to the key.
  Tuple* insert(Tuple* tuple, ARITY_LIST_CLASS* positions, bool flag) override;
  // `insert` keyed on the one value at `position` (1-based), without a position list.
  Tuple* insertOn(Tuple* tuple, int32_t position, bool flag);
  // Answers the zero-arity tuple when one is set; otherwise the stored tuple equal to `tuple`
  // found under the whole tuple as key, or none. Meaningful on a tree keyed on whole tuples.
  Tuple* inStorage(Tuple* tuple) override;
  void set_action() override;
  Tuple* get_tuple() override;
  void scan_less(SP_LIST* key) override;
  void scan_lessEqual(SP_LIST* key) override;
  void scan_equal(SP_LIST* key) override;
  void scan_greater(SP_LIST* key) override;
  void scan_greaterEqual(SP_LIST* key) override;
  void scan_NotEqual(SP_LIST* key) override;
  // Makes the selection the tuples of `tuples`, in this order (none selected when empty).
  void selectTuples(const std::vector<Tuple*>& tuples);
  TList* getProjectedTuple() override;

  // Answers a new tree with the same keys (shared) and, per node, the tuples adjusted for
  // the receiving relation, in list order. A tuple t (a BasicEvent) is replaced by a clone
  // when it belongs to another stored relation (its attributes are set and differ from
  // `targetAttributes`), or when the adjustment below would change it; the source's own
  // tuples are never changed. Then, when `targetAttributes` is set and `weight` is not 1.0,
  // the copy is ANDed with a new basic event of probability `weight` and attributes
  // `targetAttributes`; when `targetName` is set, the copy becomes sure for a name beginning
  // with "*" or "%" and otherwise gets `targetAttributes`. A zero-arity tuple is adjusted
  // the same way. At level 4 of "relation" prints "aBINTREECLONE" and the tuples before and
  // after.
  TupleStorage* clone(EventAttributes* targetAttributes, double weight,
                      const std::string* targetName) override;

  // The map from source tuples to their adjusted copies, so that every tree of one store copy
  // holds one object per tuple.
  using CloneMap = std::unordered_map<Tuple*, Tuple*>;

  // `clone` that first looks a tuple up in `copies` and records every adjustment there
  // (`copies` none: no sharing beyond this tree).
  aBinTree* cloneShared(EventAttributes* targetAttributes, double weight,
                        const std::string* targetName, CloneMap* copies);

  // `adjustTuple` through `copies`: the recorded copy of `t` when there is one, otherwise
  // the new adjustment, recorded.
  static Tuple* adjustShared(Tuple* t, EventAttributes* targetAttributes, double weight,
                             const std::string* targetName, CloneMap* copies);

  // Answers the tuple that stands for `t` in a copy for the receiving relation (see `clone`).
  static Tuple* adjustTuple(Tuple* t, EventAttributes* targetAttributes, double weight,
                            const std::string* targetName);

  // Answers the node with `key` in the subtree of `start` (callers pass the root), or the
  // sentinel.
  Node* search(SP_LIST* key, Node* start);

  // Answers the root of the smallest subtree below `start` that holds every key sorting after
  // `key` (or equal to it, with `stopAtEqual`); it may hold smaller keys too. The sentinel
  // when no such key is stored.
  Node* softSearch(SP_LIST* key, Node* start, bool stopAtEqual);

  // Runs `body(current)` once per node in ascending key order, over the subtree of `start`
  // or over the whole tree when `start` is none. Does not disturb the selection.
  template <class Body>
  void scanNode(Body&& body, Node* start = nullptr) {
    Traverse t(this, start);
    while (Node* n = t.resume()) body(n);
  }

  // The root (the head's right child); the sentinel when the tree has no node.
  Node* root() const { return head->right; }
  // Answers true when `n` is the sentinel, which stands for every missing child.
  bool isSentinel(const Node* n) const { return n == sentinel; }

  // Sets the single tuple of an arity-0 relation, kept outside the nodes; `tupleCount`
  // becomes 1. Used by the store set.
  void setZeroArityTuple(Tuple* t);
  // Answers the zero-arity tuple, or none.
  Tuple* getZeroArityTuple() const { return zeroArityTuple; }

  // Answers the store set that built this tree as its index on one position and keeps it
  // complete (every tuple of its all-key tree); none for any other tree.
  const TupleStoreSet* indexOf() const { return indexOwner; }
  void setIndexOf(const TupleStoreSet* owner) { indexOwner = owner; }

 private:
  // A key to look for: the values of a key list, or of a tuple at chosen positions.
  struct Probe;

  Tuple* insertProbe(Tuple* tuple, const Probe& probe, bool flag);
  int compareProbe(const Probe& probe, const Node* n) const;
  bool sortsBefore(const Probe& probe, const Node* n) const;
  Node* rotate(const Probe& probe, Node* y);
  void split(const Probe& probe, Node*& x, Node*& p, Node* g, Node* gg);
  Node* copySubtree(Node* n, aBinTree* c, EventAttributes* targetAttributes, double weight,
                    const std::string* targetName, CloneMap* copies);
  // Ends the selection: no selection, no result list.
  void clearSelection();
  // Answers the tree's own result list, emptied: the list of every selection that is not a
  // node's own list. One tree holds one selection at a time, so each new selection reuses
  // the list (and its slots) of the one it replaces instead of leaving it behind.
  TList* freshResults();
  // Makes `resultList` the selection when it holds a tuple; otherwise no selection.
  void finishListSelection();
  // The frame of the six comparison scans over the whole tree.
  template <class Test>
  void fullScan(SP_LIST* key, Test&& test, bool stopWhenAbove);
  // The selection frame of the two-column filters: a new result list, its tuples, then
  // `finishListSelection`.
  friend class ColumnFilters<aBinTree>;
  void beginFilter();
  void keepFiltered(Tuple* t);
  void endFilter() { finishListSelection(); }
  // The frame of the two greater-than scans.
  void greaterScan(SP_LIST* key, bool orEqual);

  Node* head;
  Node* sentinel;
  Tuple* zeroArityTuple = nullptr;
  // Selection state.
  ScanMode scanMode = ScanMode::noSelection;
  bool firstPending = false;
  Node* startNode = nullptr;
  TList* resultList = nullptr;
  // The list that `freshResults` reuses; none before the first such selection.
  TList* ownResults = nullptr;
  // The read position in `resultList` (1-based, next slot to read).
  int32_t resultCursor = 0;
  const TupleStoreSet* indexOwner = nullptr;
};
