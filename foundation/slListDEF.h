#pragma once

#include <cstdint>

#include "foundation/listDEF.h"

// One node of an SlList. Nodes live in the arena and may be shared by several lists (see
// SlList::concat and SlList::copy).
template <class T>
struct SlListElement : public ArenaObject {
  // The following node; nullptr at the end.
  SlListElement* next = nullptr;
  // The element held.
  T* element = nullptr;
};

// The singly linked list. Its `has` asks the virtual `equal` (listed element first, probe
// second), so `insert` never adds a second equal element while `append` always adds.
// Subclasses bind `equal` to compare values and bind `new_`.
template <class T>
class SlList : public List<T> {
 public:
  using Node = SlListElement<T>;

  // The number of elements.
  int32_t count = 0;

 private:
  // Set by `leaveScan`; beside `count`, so that it takes no word of its own (every
  // conjunction holds two lists).
  bool leaving = false;

 public:
  // The first node; nullptr when empty.
  Node* head = nullptr;
  // The last node; nullptr when empty.
  Node* last = nullptr;

  TV_OBJECT_NEW(SlList)

  // Resets `count` and `last` when the list has no first node; a list with nodes is left
  // unchanged.
  void init() override {
    if (head == nullptr) {
      count = 0;
      last = nullptr;
    }
  }

  // Answers true when a listed element x satisfies `equal(x, e)`.
  bool has(T* e) override {
    for (Node* n = head; n != nullptr; n = n->next) {
      if (this->equal(n->element, e)) return true;
    }
    return false;
  }

  // Adds a new node holding `e` at the end.
  void append(T* e) override {
    Node* n = new Node();
    n->element = e;
    if (last == nullptr) {
      head = n;
    } else {
      last->next = n;
    }
    last = n;
    ++count;
  }

  // Answers a new list of the receiver's class sharing this list's nodes.
  virtual SlList* copy() {
    TvObject* fresh = this->new_();
    auto* c = static_cast<SlList*>(fresh);
    assert(dynamic_cast<SlList*>(fresh) != nullptr);
    c->head = head;
    c->last = last;
    c->count = count;
    copyPart(c);
    return c;
  }

  // Runs `body(current)` for each element from the first node on. The following node is
  // read after the body has run, so an element the body appends is visited too. A body that
  // calls `leaveScan` ends the scan when it returns.
  template <class Body>
  void scan(Body&& body) {
    const bool outerLeaving = leaving;
    leaving = false;
    for (Node* n = head; n != nullptr && !leaving;) {
      body(n->element);
      n = n->next;
    }
    leaving = outerLeaving;
  }

  // Ends the running scan once its body returns.
  void leaveScan() { leaving = true; }

  // Unlinks the first node whose element is `e` itself; nothing when `e` is not listed.
  void delete_(T* e) {
    Node* previous = nullptr;
    for (Node* n = head; n != nullptr; previous = n, n = n->next) {
      if (n->element != e) continue;
      if (previous == nullptr) {
        head = n->next;
      } else {
        previous->next = n->next;
      }
      if (last == n) last = previous;
      --count;
      return;
    }
  }

  // Drops the first node; nothing on an empty list.
  void cutHead() {
    if (head == nullptr) return;
    head = head->next;
    if (head == nullptr) last = nullptr;
    --count;
  }

  // Appends the nodes of `other` without copying them; `other` is not changed, so both lists
  // share those nodes afterwards.
  void concat(SlList* other) {
    if (other == nullptr || other->head == nullptr) return;
    if (head == nullptr) {
      head = other->head;
      last = other->last;
      count = other->count;
      return;
    }
    last->next = other->head;
    last = other->last;
    count += other->count;
  }

  // Answers true when the list has no element.
  bool empty() const { return head == nullptr; }

 protected:
  // The subclass part of `copy`.
  virtual void copyPart(SlList*) {}

  // Appends every element to `c`, in order: new nodes, shared elements.
  void cloneInto(Container<T>* c) override {
    auto* target = static_cast<SlList*>(c);
    for (Node* n = head; n != nullptr; n = n->next) target->append(n->element);
  }
};
