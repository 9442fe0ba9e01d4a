#pragma once

#include "foundation/tupleDEF.h"
#include "foundation/tvlistDEF.h"

// A list of tuples: the tuples of one index-tree node in insertion order, the results of a
// filter, the answer of an external query. The tuples are shared by reference.
class TList : public TvList<Tuple> {
 public:
  TV_OBJECT_NEW(TList)
};
