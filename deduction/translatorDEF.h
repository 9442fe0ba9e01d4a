#pragma once

#include "deduction/databaseDEF.h"
#include "deduction/deductiveToRelationalDEF.h"
#include "deduction/subgoalsDEF.h"

// Translates `query` (none for the status command) and the program in `database` into
// relational algebra: the first of the three steps that answer a query. Magic-set rewriting
// is not part of this build, so `magic` changes nothing. Prints the translation timing lines
// when `timingFlag` is on.
TranslationResult translator(Subgoals* query, DeductiveDatabase* database, bool magic);
