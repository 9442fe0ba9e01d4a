#pragma once

#include "foundation/containerDEF.h"

// An abstract list: a container whose `insert` appends.
template <class T>
class List : public Container<T> {
 public:
  TV_OBJECT_NEW(List)

  // Adds `e` at the end; the subclass part only.
  virtual void append(T*) {}

 protected:
  // `insert` appends; a subclass that extends it calls List::insertPart first.
  void insertPart(T* e) override { append(e); }
};
