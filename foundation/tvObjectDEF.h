#pragma once

#include <ostream>

#include "foundation/arena.h"
#include "foundation/outputControlDEF.h"

// Base of every object that can be displayed or kept in a container: relations, operators,
// tuples, events, expressions, conditions, databases and all containers. Objects live in the
// run's arena (create them with plain `new`, never delete them) and are shared by reference.
// No fields.
class TvObject : public ArenaObject {
 public:
  virtual ~TvObject() = default;

  // Prints the object on `out` (the screen when no stream is given), each line starting with
  // `indentation` blanks; nested displays add 2. The base prints nothing. An override repeats
  // the default arguments so that `x->display()` works on every class.
  virtual void display(std::ostream& out = screen(), int indentation = 0);

  // Answers a fresh object of the receiver's dynamic class in the state its creation gives
  // it; no initialisation operation is run. Every concrete subclass binds it, usually with
  // TV_OBJECT_NEW(Class) (clone and copy of the containers rest on it).
  virtual TvObject* new_();

  // Prints `indentation` blanks on the screen (on `out` when given); nothing when
  // `indentation` <= 0.
  static void tabulate(int indentation);
  static void tabulate(std::ostream& out, int indentation);
};

// Binds `new_` for a class with a default constructor.
#define TV_OBJECT_NEW(Class) \
  Class* new_() override { return new Class(); }
