/*
 * Supplies the base defaults: a display that prints nothing, a plain new object, and indentation
 * by blanks.
 */
#include "foundation/tvObjectDEF.h"

void TvObject::display(std::ostream&, int) {}

TvObject* TvObject::new_() { return new TvObject(); }

void TvObject::tabulate(int indentation) { tabulate(screen(), indentation); }

void TvObject::tabulate(std::ostream& out, int indentation) {
  for (int i = 0; i < indentation; ++i) out.put(' ');
}
