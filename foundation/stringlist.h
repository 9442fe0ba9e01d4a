#pragma once

#include <string>

#include "foundation/tvlistDEF.h"

// A list of general texts: small records such as the configuration of an external relation,
// a condition triple (left side, operator, right side) or a list of column names. The texts
// are shared by reference.
class STRING_LIST_CLASS : public TvList<std::string> {
 public:
  TV_OBJECT_NEW(STRING_LIST_CLASS)

  // Appends a new text holding `text`.
  void appendText(const std::string& text) { append(new std::string(text)); }
};

// A list of text records, such as the condition triples of an external query.
class SString : public TvList<STRING_LIST_CLASS> {
 public:
  TV_OBJECT_NEW(SString)
};
