/*
 * Frames error text as "(* name error: ... *)", where the name is the region opened last and not
 * yet ended.
 */
#include "foundation/outputControlDEF.h"

void ErrorControl::beginRegion(std::string_view name) { region.emplace_back(name); }

void ErrorControl::endRegion() {
  if (!region.empty()) region.pop_back();
}

void ErrorControl::beginOutputPart() {
  writeText("(* ");
  if (!region.empty()) writeText(region.back());
  writeText(" error: ");
}

void ErrorControl::endOutputPart() { writeText(" *)"); }
