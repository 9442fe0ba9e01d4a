#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "deduction/databaseDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"
#include "relations/relationDEF.h"

// The two results of a translation. The query is evaluated only when both are present.
struct TranslationResult {
  // The relation whose evaluation yields the answers; none when a rule failed to translate.
  BaseRelation* queryRelation = nullptr;
  // The translated program.
  RelationalDatabase* relationalDatabase = nullptr;
};

// Answers the name of the one-tuple relation that holds the constant `constant`: "*" + the
// constant when `relations` has no relation of that name or that relation holds only the
// tuple (constant); otherwise "*(" + the constant + ")", which no constant produces, so that a
// constant never reads a relation of the magic-set rewriting such as "*hb".
std::string constantRelationName(BaseRelationList* relations, const std::string& constant);

// Translates a deductive database and a query into a new relational database: copies of all
// stored relations (a relation that no rule heads, or that the query does not depend on,
// shares its store with its copy, since the evaluation only reads it), one algebra expression
// per rule, filed in stratum 1 (or in the outer loop) when the query's cone holds its head
// (every rule for the status command), each derived relation's equation the union of its
// rules' expressions, and a query
// relation whose equation is the translated query body. The deductive database is not
// changed. Errors are reported in the region "Translation": the first rule that fails gets no
// expression and ends the translation, so the query is not translated; a rule whose body holds
// no literal is reported and left out, and the translation goes on.
class deductiveToRelational {
 public:
  // The expression of one translated rule and its head relation; the expression is none when
  // the rule failed.
  struct RuleTranslation {
    Relation* expression = nullptr;
    BaseRelation* relation = nullptr;
  };

  explicit deductiveToRelational(DeductiveDatabase* database) : database(database) {}

  // Runs the translation of `query` (none for the status command's translation, which
  // still makes a query relation without equation).
  TranslationResult run(Subgoals* query);

  // Answers true when the program and `query` translate without error, printing nothing:
  // the translation runs on empty copies of the relations with its messages held back.
  bool translates(Subgoals* query);

  // Translates `rule` and adds its expression to its head relation's equation.
  RuleTranslation translateAndUnifyRule(Rule* rule);

  // Answers the rule's body expression projected onto its head; none when it fails.
  Relation* translateRule(Rule* rule);

  // Set once a rule failed.
  bool failed = false;

  // Answers true when the body of `rule` holds no literal.
  static bool withoutLiteral(const Rule* rule);
  // Reports that `rule`, whose body holds no literal, is left out.
  static void reportWithoutLiteral(const Rule* rule);

 private:
  // Answers the names of the predicates that `query` depends on: those its literals name and,
  // for each of them that a rule or an outer-loop rule heads, those of that rule's body
  // literals, positive or negated, and so on.
  std::unordered_set<std::string_view> coneOf(Subgoals* query) const;
  // Answers true when the rules heading `name` are translated: always for the status
  // command's translation, else when `name` is in the query's cone.
  bool inCone(std::string_view name) const;
  // Answers the names of the heads of all rules and outer-loop rules.
  std::unordered_set<std::string_view> headNames() const;
  // Answers the copy of a relation that no rule heads. Evaluation only reads such a relation,
  // so the copy shares its store instead of copying every tuple.
  BaseRelation* shareFacts(BaseRelation* relation);
  // Reports a rule whose body holds no literal and answers true; such a rule is left out.
  bool skipWithoutLiteral(Rule* rule);

  // Files the translated rules and the query; shared by `run` and `translates`.
  BaseRelation* translateProgram(Subgoals* query);
  // Answers the store of the weight events of `rule`: one per user rule, shared by every rule
  // that the magic-set rewriting derived from it; none for a rule of weight 1.0.
  TupleStoreSet* weightEventsOf(Rule* rule);

  DeductiveDatabase* database;
  RelationalDatabase* relationalDatabase = nullptr;
  // Set while `translates` runs: rules without literals are left out silently.
  bool checkOnly = false;
  std::unordered_map<Rule*, TupleStoreSet*> weightStores;
  // The predicates the query depends on; none when every rule is translated.
  std::optional<std::unordered_set<std::string_view>> cone;
};
