#pragma once

#include <cassert>

#include "foundation/tvObjectDEF.h"

// An abstract container of references to objects of type T (the container's `element` type;
// any object unless a subclass names a class). Containers never copy, own or release their
// elements.
//
// Several operations are a fixed frame with one hook: `insert` asks `has` and then runs
// `insertPart`; `clone` makes a fresh container with `new_`, runs its `init` and lets
// `cloneInto` fill it. An operation a class does not bind does nothing and answers none,
// 0 or false.
template <class T>
class Container : public TvObject {
 public:
  using element = T;

  TV_OBJECT_NEW(Container)

  // Answers true when `a` and `b` are the same object. Subclasses that compare values
  // replace the answer.
  virtual bool equal(T* a, T* b) { return a == b; }

  // Prints one element; prints nothing unless a subclass binds it.
  virtual void displayElement(T*) {}

  // Initialises the container; the subclass part only.
  virtual void init() {}

  // Adds `e` when `has(e)` answers false and answers true; otherwise adds nothing and
  // answers false.
  virtual bool insert(T* e) {
    if (has(e)) return false;
    insertPart(e);
    return true;
  }

  // Answers false unless a subclass binds it.
  virtual bool has(T*) { return false; }

  // Answers a container of the receiver's class holding the same elements.
  virtual Container* clone() {
    TvObject* fresh = new_();
    auto* c = static_cast<Container*>(fresh);
    assert(dynamic_cast<Container*>(fresh) != nullptr);
    c->init();
    cloneInto(c);
    return c;
  }

 protected:
  // The subclass part of `insert`: stores `e`.
  virtual void insertPart(T*) {}

  // The subclass part of `clone`: fills the fresh, initialised container `c`.
  virtual void cloneInto(Container*) {}
};
