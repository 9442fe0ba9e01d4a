#pragma once

#include <string_view>
#include <unordered_set>

#include "deduction/databaseDEF.h"
#include "deduction/idbListDEF.h"
#include "foundation/arena.h"
#include "foundation/globals.h"
#include "relations/relationDEF.h"

class ReplacementSettler;

// One evaluation step over a stratum. The caller sets `stratum` and `relations`, runs the
// step and reads `changed`.
class StepEvaluator : public ArenaObject {
 public:
  virtual ~StepEvaluator() = default;

  // The translated rules of the stratum being stepped, in stratum order.
  IdbList* stratum = nullptr;
  // The relations of the database.
  BaseRelationList* relations = nullptr;
  // Set by the step when it added tuples.
  bool changed = false;
  // The rules of the stratum that the step shifts the new tuples of but does not evaluate:
  // what they would derive from those tuples was derived before the step (see
  // ReplacementSettler). None: every rule is evaluated.
  const std::unordered_set<RelRule*>* derivedAhead = nullptr;

  // Sets `changed` to false, then runs the subclass's step.
  void run() {
    changed = false;
    step();
  }

 protected:
  virtual void step() = 0;
};

// The naive step: evaluates every rule of the stratum on the whole stores of the relations it
// reads and adds its tuples to its head with weight 1.0 (rule weights are not applied);
// `changed` when a head relation's tuple count grew.
class NaiveEvaluator : public StepEvaluator {
 protected:
  void step() override;
};

// The semi-naive step: shifts each head relation's new tuples into its `delta`, then
// evaluates each rule once per delta relation, that one reading the previous step's new
// tuples and the others their relation's whole store, and adds the tuples with the rule's
// weight; `changed` when a tuple was new.
class SemiNaiveEvaluator : public StepEvaluator {
 public:
  // Adds every tuple with weight 1.0, as the naive step does.
  bool unweighted = false;

 protected:
  void step() override;
};

// An iteration strategy over a translated program. Running it runs the subclass's iteration.
class Iterator : public ArenaObject {
 public:
  explicit Iterator(RelationalDatabase* db) : database(db) {}
  virtual ~Iterator() = default;

  RelationalDatabase* database = nullptr;

  virtual void run() = 0;
};

// Steps every stratum of the database to its fixed point with `stepEvaluator`, in order.
// Traced at levels 3 and 4 of "evaluator".
class fixedPointIterator : public Iterator {
 public:
  fixedPointIterator(RelationalDatabase* db, StepEvaluator* steps,
                     ReplacementSettler* replacements = nullptr)
      : Iterator(db), stepEvaluator(steps), settler(replacements) {}

  void run() override;

 private:
  StepEvaluator* stepEvaluator;
  // Told of every stratum that reached its fixed point; none outside the outer loop.
  ReplacementSettler* settler;
};

// The magic-set evaluation: repeats the fixed point of every stratum and the evaluation of
// the outer-loop rules until a pass changes no outer-loop relation. A negation-replacement
// relation ("[]" + name) keeps one tuple object per binding: every pass gives each of its
// tuples the event that the pass derives for it (impossible when the pass derives none), so
// the events that refer to the tuple follow; such a change counts as a change. Stops after
// `maxRepetitions` passes with an evaluation error. Traced at levels 1, 3, 4 and 5 of
// "evaluator".
class smrIterator : public Iterator {
 public:
  static constexpr int32_t maxRepetitions = 1000;

  smrIterator(RelationalDatabase* db, StepEvaluator* steps) : Iterator(db), stepEvaluator(steps) {}

  void run() override;

 private:
  // Evaluates one outer-loop relation; answers true when it changed.
  bool evaluateOuter(BaseRelation* relation);
  // Gives every tuple of the negation-replacement relation its event of this pass; answers
  // true when a tuple was new or an event changed.
  bool refreshReplacement(BaseRelation* relation);

  StepEvaluator* stepEvaluator;
  // Settles within each pass the replacements that a recursion asks for step by step.
  ReplacementSettler* settler = nullptr;
};

// Evaluates one translated query: optimises the expressions when `Opti` is on, steps the
// strata to their fixed points (semi-naive when `EvalFlag` is on, else naive), then
// evaluates the query relation, which afterwards holds the answer tuples. Works inside the
// region "Evaluation" of `errorOutput`; prints the algebra timing block with timing on.
class Evaluator : public ArenaObject {
 public:
  Evaluator(BaseRelation* queryRelation, RelationalDatabase* db)
      : query(queryRelation), database(db) {}

  BaseRelation* query = nullptr;
  RelationalDatabase* database = nullptr;
  bool evalFlag = true;
  bool opti = true;
  // True when the database was rewritten with magic sets: the outer loop runs then.
  bool magic = program().magicSetsFlag;
  StepEvaluator* stepEvaluator = nullptr;

  // Runs the evaluation and answers the query relation.
  BaseRelation* run();

  // Answers the optimised form of `expression` (none stays none); `name` serves the level-13
  // trace only.
  static Relation* optimize(std::string_view name, Relation* expression);
};
