#pragma once

class Subgoals;
class DeductiveDatabase;
class RelationalDatabase;

// Answers a query whose body the parser has just read without error: prints the parse timing
// line (with timing on), translates the program of `database` for `query` (null for an empty
// body), stratifies, evaluates and prints the answers, then the evaluation timing line.
// `relationalDatabase` receives the translated program, or null when the translation yields
// none. With level 0 of "main" on, "(* Evaluating query *)" comes first and
// "(* Query evaluated *)" last. The parse timer is stopped on entry and running on return.
// An evaluation stopped by Ctrl-C (`QueryStop::interrupted`) prints "(* Interrupted *)" in
// place of the answers, leaves `relationalDatabase` as it was before the query and sets
// `queryInterrupted`. Any stop asked for is cleared on return.
void answerQuery(Subgoals* query, DeductiveDatabase* database, RelationalDatabase*& relationalDatabase);

// Set by a query that Ctrl-C stopped; the command loops of files end on it and the
// interactive loop clears it, so that the prompt comes back.
extern bool queryInterrupted;
