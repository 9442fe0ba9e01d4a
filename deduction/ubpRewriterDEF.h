#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "deduction/databaseDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"

// Answers the adornment letter of argument `k` (1-based) of the predicate `name`: character
// k + 1 of an adorned name ("b" or "f"); "f" for a name that is not adorned or that holds no
// letter there (a literal whose arity differs from its head's).
char adornmentLetter(const std::string& name, int32_t k);

// The worklist of adorned predicates of the binding-pattern rewriting: an entry per adorned
// name, in order of first appearance. A scan visits entries appended while it runs.
class DepList {
 public:
  struct Entry {
    std::string adornedName;
    std::string plainName;
  };

  // Appends the entry unless one with an equal adorned name is listed.
  void insert(const std::string& adornedName, const std::string& plainName);
  // Answers whether an entry holds `adornedName`.
  bool hasString(const std::string& adornedName) const { return names.count(adornedName) != 0; }

  std::vector<Entry> entries;

 private:
  std::unordered_set<std::string> names;
};

// The bound variables of one rule body. A membership test compares texts (two variables
// of one text are the same variable), through an index, so it does not walk the variables.
class BoundList {
 public:
  void add(const Parameter* variable) { texts.insert(variable->text); }
  // Answers whether `p` is a variable of the list.
  bool has(const Parameter* p) const { return p->isVariable() && texts.count(p->text) != 0; }
  bool empty() const { return texts.empty(); }

 private:
  std::unordered_set<std::string_view> texts;
};

// The binding-pattern rewriting of one query: every derived predicate that the query reaches
// gets one name per binding pattern ("@", "b" or "f" per argument, the name), every rule of it
// is copied once per pattern, and the literals of each copied body are reordered so that
// literals with bound arguments come first and negated literals last. The new database
// shares the relation catalogue of the given one; the given one is not changed.
class ubpRewriter {
 public:
  ubpRewriter(Subgoals* query, DeductiveDatabase* database) : query(query), database(database) {}

  // Runs the rewriting; `newQuery` and `newDatabase` hold the result (both none when
  // `database` is none).
  void run();

  Subgoals* query;
  DeductiveDatabase* database;
  Subgoals* newQuery = nullptr;
  DeductiveDatabase* newDatabase = nullptr;

 private:
  struct SubgoalRewriting {
    Literal* newLiteral = nullptr;
    ParameterList* freeVariables = nullptr;
  };

  // `boundList` none or empty: every variable is free ("all free" in the trace).
  SubgoalRewriting rewriteSubgoal(Literal* literal, const BoundList* boundList);
  Subgoals* rewriteQueryBody(Subgoals* body);
  Subgoals* rewriteBody(Subgoals* body, BoundList& boundList);
  void buildBoundList(const std::string& adornedName, ParameterList* parameters,
                      BoundList& boundList);
  // Enters an adorned literal of the new body into the worklist.
  void noteAdorned(Literal* literal, const std::string& plainName);

  DepList depList;
};
