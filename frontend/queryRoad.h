#pragma once

#include <string>

class Subgoals;
class DeductiveDatabase;
class RelationalDatabase;
class BaseRelation;

namespace arena {
struct Region;
}

// Answers a query whose body the parser has just read without error: prints the parse timing
// line (with timing on), translates the program of `database` for `query` (null for an empty
// body), stratifies, evaluates and prints the answers, then the evaluation timing line.
// `relationalDatabase` receives the translated program, or null when the translation yields
// none. With level 0 of "main" on, "(* Evaluating query *)" comes first and
// "(* Query evaluated *)" last. The parse timer is stopped on entry and running on return.
// A query stopped by Ctrl-C (`QueryStop::interrupted`) prints "(* Interrupted *)" after the
// answers printed so far and sets `queryInterrupted`; one stopped at the memory limit prints
// "(* Out of memory: ... *)"; both leave `relationalDatabase` none. Any stop asked for is
// cleared on return. The program of the query before this one is let go on entry (see
// `programKept`).
void answerQuery(Subgoals* query, DeductiveDatabase* database, RelationalDatabase*& relationalDatabase);

// Answers true when `translated` is still held: the program of the last query or of the last
// status command. Any other translated program has been given back.
bool programKept(const RelationalDatabase* translated);

// Translates `database` without a query for the status command, in a region that the next
// status command gives back; answers the translated program.
RelationalDatabase* translateForStatus(DeductiveDatabase* database, bool magic);

// Answers the relation `name` of `database` as a program of its own derives it (a free query
// of it, without magic sets, evaluated without a word): for the command "print" of a derived
// relation that the last query did not need. None when no rule or fact defines it, or when the
// evaluation was stopped.
BaseRelation* evaluateForDisplay(DeductiveDatabase* database, const std::string& name);

// While an `InLastProgram` lives, allocations come from the region of the last query's
// program (when there is one and no region is entered), so that what a command makes of
// that program goes with it.
class InLastProgram {
 public:
  InLastProgram();
  ~InLastProgram();
  InLastProgram(const InLastProgram&) = delete;
  InLastProgram& operator=(const InLastProgram&) = delete;

 private:
  arena::Region* region;
};

// Set by a query that Ctrl-C stopped; the command loops of files end on it and the
// interactive loop clears it, so that the prompt comes back.
extern bool queryInterrupted;
