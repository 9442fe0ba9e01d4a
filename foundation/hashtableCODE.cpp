#include "foundation/hashtableDEF.h"

// The table is a template over its element type; this instantiation checks every member
// once for the general element type.
template class HashBucket<TvObject>;
template class Hashtable<TvObject>;
