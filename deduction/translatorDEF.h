#pragma once

#include "deduction/databaseDEF.h"
#include "deduction/deductiveToRelationalDEF.h"
#include "deduction/subgoalsDEF.h"

// Translates `query` (none for the status command) and the program in `database` into
// relational algebra: the first of the three steps that answer a query. With `magic` on, a
// query over a program that translates without error is first rewritten for magic-set
// evaluation (binding patterns, then supplementary magic predicates); the status command's
// translation is never rewritten. Prints the translation timing lines when `timingFlag` is on.
TranslationResult translator(Subgoals* query, DeductiveDatabase* database, bool magic);
