#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "deduction/databaseDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"

// A dependency rule of the negation phase: `rule` derives the bindings with which the
// predicate of `headLiteral`, asked for in a negated use, depends on the predicate of
// `bodyLiteral`.
struct DependsRule {
  Rule* rule = nullptr;
  Literal* headLiteral = nullptr;
  Literal* bodyLiteral = nullptr;
};

// A negation-replacement predicate ("[]" + adorned name, and the places that must be equal
// when the negated literal repeats a free variable) and the negated literal it stands for.
struct NegationReplacement {
  int32_t arity = 0;
  Literal* literal = nullptr;
  Literal* negated = nullptr;
};

// The supplementary magic-set rewriting of one adorned query and program: magic predicates
// ("**" + adorned name) hold the bindings with which a derived predicate is asked for, seeded
// from the query's constants; supplementary predicates ("$" + rule + "." + literal) carry the
// bindings through every body from left to right; a negated derived subgoal becomes a
// negation-replacement predicate ("[]" + name) whose rules go to the outer loop. The facts
// it makes (the "*hb" facts, the seeds, the "*" + constant facts) and the magic relations it
// declares are filed in the shared relation catalogue and stay there.
class smrRewriter {
 public:
  smrRewriter(Subgoals* query, DeductiveDatabase* database) : query(query), database(database) {}

  // Runs the rewriting; `newDatabase` holds the result (none when `database` is none).
  void run();

  Subgoals* query;
  DeductiveDatabase* database;
  DeductiveDatabase* newDatabase = nullptr;

 private:
  void smrP0(Subgoals* body);
  Literal* smrP11(Rule* rule);
  Rule* smrP12(Rule* rule, int32_t i);
  Rule* smrP13(Rule* rule, Literal* literal, int32_t i, int32_t j);
  Rule* smrP14a(Rule* rule, Literal* literal, int32_t i, int32_t j);
  Rule* smrP14b(Rule* rule, Literal* literal, int32_t i, int32_t j);
  // Answers the first body literal of a P13, P14 or dependency rule for literal `j` of rule
  // `i`: the rule's magic head literal for the first literal, else the supplementary
  // literal after the literal before.
  Literal* bindingsBefore(Rule* rule, int32_t i, int32_t j);
  Literal* buildSupplement(Rule* rule, int32_t i, int32_t j);
  // Answers the supplementary literals of rule `i` after each of its literals, 0 to n.
  std::vector<Literal*> buildSupplements(Rule* rule, int32_t i);
  // Fills `free` and `bound` with the free and the bound head variables.
  void MakeFreeBound(Rule* rule, ParameterList* free, ParameterList* bound);
  // Appends the bound arguments of `literal` to `target`, a constant replaced by a fresh
  // variable "%_" + n (n counted on in `counter`); answers the literals that bind those.
  Subgoals* checkBound(Literal* literal, ParameterList* target, int32_t& counter);
  Literal* makeNewHerbrand(Parameter* constant, Parameter* variable);
  BuiltInList* selectBuiltIns(ParameterList* parameters, ParameterList* previous,
                              BuiltInList* builtIns);
  // Attaches every comparison of `rule` that no P14 rule of it took to the first of them
  // whose bindings hold all its variables.
  void attachRemainingBuiltIns(Rule* rule, const std::vector<Rule*>& supplementRules);

  // The negation phase.
  void negationPhase();
  void smrP15one(Rule* rule, Literal* literal, int32_t i, int32_t j);
  // `linked`: the bindings of the depending predicate are linked to the arguments that the
  // rules pass on (the first step); otherwise they stand as fresh variables ("*_" + k).
  void smrP15two(Rule* rule, Literal* literal, int32_t i, int32_t j,
                 const std::vector<DependsRule>& previous, std::vector<DependsRule>& fresh,
                 bool linked);
  // Drops the dependency rules of relations that no replacement rule reads, directly or
  // through other dependency relations.
  void keepReadDependencies();
  void smrP2(const NegationReplacement& replacement);
  // Answers true when a dependency rule of that display text was made already, else
  // notes the text.
  bool seenDependency(Rule* rule);
  static const char* getDependsString(bool positive) { return positive ? "*dp" : "*dn"; }

  // Prints a rule line at `level` of the translator trace.
  void traceRule(int level, Rule* rule);

  std::vector<DependsRule> dependsRules;
  std::vector<DependsRule> negativeDependsRules;
  // The supplementary literals of every rule number, made for all its literals at once.
  std::unordered_map<int32_t, std::vector<Literal*>> supplementaryLiterals;
  std::vector<Literal*> magicHeadLiterals;
  std::vector<NegationReplacement> negationReplacements;
  // The head literal ("*" + name, q decided) of the rules made once per negated literal q.
  std::unordered_map<std::string, Literal*> dnQuotes;
  // The names of `negationReplacements`.
  std::unordered_set<std::string> replacementNames;
  // The adorned names of the predicates that stand negated (the names of the replacements
  // without "[]" and without the equal places).
  std::unordered_set<std::string> isReplaced;
  std::unordered_set<std::string> dependencyTexts;
};
