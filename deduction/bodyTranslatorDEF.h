#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
// binding. `expression` is none when the body failed (the error is reported) or holds
// neither a literal nor a comparison (nothing is reported). A body of comparisons alone
// selects from the one sure tuple of no column.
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
// a difference, and the comparisons as one selection on top. Where the written order of the
// positive literals between two negated ones makes a cartesian product that another order
// avoids, they are joined along shared variables instead (see `joinOrder`); the columns then
// follow the join order, unless `writtenColumnOrder` asks for a projection back onto the
// variables in order of first occurrence (a query's answer columns). Relations the body
// names are found, or created empty, in the database's catalogue, in written order. Ends at
// the first failing subgoal.
//
// With `head` given (a rule's head arguments) and at least two positive literals, a
// literal's variables that neither the head, a comparison, a literal joined after it nor a
// negation needs, and that it does not share with the literals joined before it, get no
// column: the literal is projected onto the others before it is joined. A literal left with
// no column is an existence test: one tuple of no column, whose event is the OR of the
// literal's tuples' events, which the join conjoins to each partner. So is a group of
// positive literals between two negated ones, connected through shared variables, whose
// variables nothing outside the group needs: its literals are joined among themselves and
// projected onto no column, and that one tuple is joined after the other literals of their
// run. Without `head` every variable keeps its column (a query's answer columns).
BodyTranslation translateBody(Subgoals* body, RelationalDatabase* database,
                              bool writtenColumnOrder = false, ParameterList* head = nullptr);

// The steps of `translateBody`, each an operation of one body's translation.
class bodyTranslator {
 public:
  explicit bodyTranslator(BaseRelationList* relations, ParameterList* head = nullptr)
      : relations(relations), head(head) {}

  // The translation of one literal: its expression (none on error) and its distinct
  // variables in order of first occurrence, which name the expression's columns.
  struct LiteralTranslation {
    Relation* expression = nullptr;
    ParameterList* literalVariables = nullptr;
  };

  BodyTranslation translateBody(Subgoals* body);
  // Joins the literals left to right; none when one fails. Sets `columns`.
  Relation* translateLiterals(LiteralList* literals);
  // The literal's translation; the variables in `dropped` get no column.
  LiteralTranslation translateLiteral(Literal* literal,
                                      const std::vector<std::string_view>& dropped = {});
  Relation* translatePositiveLiteral(Relation* accumulated, const LiteralTranslation& literal);
  // None when the negated literal shares no variable with the literals before it.
  Relation* translateNegativeLiteral(Relation* accumulated, const LiteralTranslation& literal);
  // The selection by every comparison on top of `expression`; none when one fails.
  Relation* translateBuiltIns(BuiltInList* builtIns, Relation* expression);
  ATOM_CONDITION* translateBuiltIn(BuiltIn* builtIn);
  SelectionParameter* translateParameter(Parameter* term);

  // Answers the order (0-based indices into `run`) in which to join the consecutive
  // positive literals `run` onto the accumulated expression (present when `accumulated`),
  // whose columns hold `boundVariables`: the literal with the most bound variables first,
  // the first written among equals, so that a product comes only where no literal left
  // shares a variable with the columns. Empty when the written order makes no more
  // products than that order: the written order is kept.
  std::vector<std::size_t> joinOrder(const std::vector<Literal*>& run, bool accumulated);
  // Answers the existential groups of the consecutive positive literals `run` (0-based
  // indices, each group in written order): two literals or more connected through shared
  // variables, none of whose variables the head, a comparison, the marker column of a magic
  // literal or any literal outside the group holds. Empty when columns are not dropped.
  std::vector<std::vector<std::size_t>> existentialGroups(const std::vector<Literal*>& run);
  // Joins `run` onto `accumulated`: the literals outside `groups` first (in the order
  // `joinOrder` gives them), then each group as an existence test of its own, its literals
  // joined among themselves and projected onto no column. None when a literal fails.
  Relation* translateRunWithGroups(Relation* accumulated, const std::vector<Literal*>& run,
                                   const std::vector<std::vector<std::size_t>>& groups);
  // Answers `translation` projected onto the variables of the positive `literals` in order
  // of first occurrence; `translation` itself when its columns are already in that order.
  BodyTranslation inWrittenColumnOrder(LiteralList* literals, const BodyTranslation& translation);

  // The columns of the accumulated expression.
  ParameterList* columns = nullptr;
  // Whether some positive literals were joined in another order than written.
  bool reordered = false;

 private:
  // Calls `visit` with the text of every variable argument of `literal`, in order, repeats
  // included.
  template <class Visit>
  static void forEachVariable(Literal* literal, Visit&& visit);

  // The variables of `columns`, by text.
  std::unordered_set<std::string_view> boundVariables;

  // Prepares the columns dropped before joins (see translateBody): `needed` := the head's
  // and the comparisons' variables, `pendingUses` := the occurrences of each variable in
  // the literals. Nothing is dropped when `head` is none or the body has fewer than two
  // positive literals.
  void planDrops(Subgoals* body);
  // Takes `literal`'s occurrences out of `pendingUses` and answers the variables whose
  // columns it drops; called for every literal in the order the literals are joined.
  std::vector<std::string_view> dropsOf(Literal* literal);
  // Whether columns are dropped at all, and the state `dropsOf` reads.
  bool dropping = false;
  std::unordered_set<std::string_view> needed;
  std::unordered_map<std::string_view, int32_t> pendingUses;
  // The occurrences of each variable in all the literals of the body.
  std::unordered_map<std::string_view, int32_t> totalUses;
  // The variables kept by the literals joined so far: the columns' variables.
  std::unordered_set<std::string_view> keptVariables;
  // The occurrences of each variable in the literals not joined yet, and how many literals
  // are left to join; kept in the order the literals are joined, which `dropsOf` may run
  // ahead of.
  std::unordered_map<std::string_view, int32_t> unjoinedUses;
  int32_t literalsUnjoined = 0;

  // Answers `joined`, the accumulated expression just joined with `literal`, projected onto
  // the columns that the head, a comparison or a literal still to be joined needs; `joined`
  // itself when that keeps more than half of its columns, when no literal is left to join
  // (the head's projection drops the rest) or when `project` is false (only the counts move
  // on).
  // Updates `columns`.
  Relation* dropSpentColumns(Relation* joined, Literal* literal, bool project = true);

  // The relation holding the one sure tuple of no column that a ground negation subtracts
  // from.
  Relation* trueRelation();

  BaseRelationList* relations;
  ParameterList* head;
};
