#pragma once

#include <cstdint>
#include <string_view>

#include "deduction/builtInDEF.h"
#include "deduction/literalDEF.h"
#include "deduction/parameterDEF.h"
#include "deduction/subgoalsDEF.h"

class ATOM_CONDITION;
class BaseRelationList;
class Relation;
class RelationalDatabase;
class SelectionParameter;

// The algebra expression of a rule body or a query, and the variables that name its
// columns: one Variable per column, in column order, each at the column of its first
// binding. `expression` is none when the body failed (the error is reported) or holds no
// literal (nothing is reported).
struct BodyTranslation {
  Relation* expression = nullptr;
  ParameterList* columns = nullptr;
};

// Reports a translation error: `prefix` through errorOutput.beginOutput, `name` on the
// screen, `suffix` through errorOutput.endOutput. Inside the region "Translation" this is
// the line (* Translation error: Subgoal q has wrong arity *).
void translationError(std::string_view prefix, std::string_view name = {},
                      std::string_view suffix = {});

// Holds the translation's messages back while it lives: errors are counted in
// `translationErrors` and not printed. Used to check a program before rewriting it.
class MutedTranslation {
 public:
  MutedTranslation();
  ~MutedTranslation();
  MutedTranslation(const MutedTranslation&) = delete;
  MutedTranslation& operator=(const MutedTranslation&) = delete;

  // The errors met since the object was made.
  int32_t errors() const;

 private:
  int32_t errorsBefore;
};

// Translates `body` into an expression over the relations of `database`: the positive
// literals joined left to right, a constant or a repeated variable of a literal as a
// selection (with a projection onto the literal's distinct variables), a negated literal as
// a difference, and the comparisons as one selection on top. Relations the body names are
// found, or created empty, in the database's catalogue. Ends at the first failing subgoal.
BodyTranslation translateBody(Subgoals* body, RelationalDatabase* database);

// The steps of `translateBody`, each an operation of one body's translation.
class bodyTranslator {
 public:
  explicit bodyTranslator(BaseRelationList* relations) : relations(relations) {}

  // The translation of one literal: its expression (none on error) and its distinct
  // variables in order of first occurrence, which name the expression's columns.
  struct LiteralTranslation {
    Relation* expression = nullptr;
    ParameterList* literalVariables = nullptr;
  };

  BodyTranslation translateBody(Subgoals* body);
  // Joins the literals left to right; none when one fails. Sets `columns`.
  Relation* translateLiterals(LiteralList* literals);
  LiteralTranslation translateLiteral(Literal* literal);
  Relation* translatePositiveLiteral(Relation* accumulated, const LiteralTranslation& literal);
  // None when the negated literal shares no variable with the literals before it.
  Relation* translateNegativeLiteral(Relation* accumulated, const LiteralTranslation& literal);
  // The selection by every comparison on top of `expression`; none when one fails.
  Relation* translateBuiltIns(BuiltInList* builtIns, Relation* expression);
  ATOM_CONDITION* translateBuiltIn(BuiltIn* builtIn);
  SelectionParameter* translateParameter(Parameter* term);

  // The columns of the accumulated expression.
  ParameterList* columns = nullptr;

 private:
  // The relation holding the one sure tuple of no column that a ground negation subtracts
  // from.
  Relation* trueRelation();

  BaseRelationList* relations;
};
