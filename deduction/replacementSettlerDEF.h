#pragma once

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "deduction/databaseDEF.h"
#include "deduction/idbListDEF.h"
#include "foundation/arena.h"
#include "relations/relationDEF.h"

class StepEvaluator;
class TupleStoreSet;

// Settles, within one pass of the magic-set outer loop, the negation-replacement relations
// ("[]" + name) whose bindings a recursion asks for one step at a time: a recursive stratum
// reads the replacement, and the bindings it asks for (the replacement's magic relation) are
// made by later strata from that stratum's tuples. Without settling, every outer pass would
// advance such a recursion by one step.
//
// A replacement qualifies when the predicate it negates depends on the reading stratum only
// through magic relations (the negated predicate lies below the recursion in the program
// before rewriting), reads no outer-loop relation, and no stratum of the group (the reading
// stratum up to the last one the replacement depends on) reads a relation of the group
// negated. For such a replacement a binding of its magic relation is decided once the strata
// after the recursion have derived what the recursion's tuples so far give: the negated
// predicate then holds every tuple it will ever hold for that binding. So, before every step
// of the recursion, the settler lets those strata derive what the tuples of the last step
// give (each rule reading only those tuples in one operand at a time), and adds the
// replacement tuples of the bindings that asks for. Those go round the same way, until no
// replacement tuple is new: the bindings of a later negated literal of a rule are asked for
// only where the replacement of an earlier one holds. The step then finds them beside the
// tuples that asked. What it adds is what the outer loop would add in later passes; the
// outer loop's own evaluation of the replacement then finds it in place, so it would not
// go round once more for it.
//
// The negated predicate may also reach relations of the reading stratum itself, through
// magic relations: an adorned copy of a predicate below the recursion whose bindings the
// recursion asks for (its magic relation is made there), and the magic relations that carry
// the bindings. Their tuples for a binding do not depend on the recursion, but they are made
// step by step with it. For such a group the settler derives those relations ahead of every
// step, to their fixed point, from the tuples of the last step; the step reads what it
// derived as new and passes their rules over. Only the rules of the later strata that the
// replacements read are stepped.
//
// Made once per outer loop; every pass's fixed point calls `beforeStep`.
class ReplacementSettler : public ArenaObject {
 public:
  // Analyses the strata and outer-loop rules of `database`. `unweighted` (the naive step)
  // adds derived tuples with weight 1.0.
  ReplacementSettler(RelationalDatabase* database, bool unweighted);

  // Answers true when some replacement qualifies.
  bool active() const { return !groups.empty(); }

  // Answers true when, since the last call, a replacement that a stratum before its group
  // reads got a tuple: that stratum has not seen it yet, so the outer loop goes once more.
  bool takeUnseenAdditions() {
    const bool unseen = addedUnseen;
    addedUnseen = false;
    return unseen;
  }

  // Answers the rules of stratum `index` (0-based) whose tuples `beforeStep` derives ahead
  // of each step, which the step then need not evaluate; none when there are none.
  const std::unordered_set<RelRule*>* derivedAhead(int32_t index) const;

  // Called before step `step` (from 1) of stratum `index` (0-based, in stratum order); when
  // the stratum is a recursion that reads a replacement, adds the replacement tuples of the
  // bindings that the step will ask for. `steps` and `all` are the fixed point's step
  // evaluator and relation list.
  void beforeStep(int32_t index, int32_t step, StepEvaluator* steps, BaseRelationList* all);

 private:
  struct Group {
    int32_t first = 0;
    int32_t last = 0;
    std::vector<RelRule*> replacements;
    // The rules of the reading stratum that head a relation the negated predicates reach
    // (stopping at magic relations) or a magic relation of a replacement, in stratum order,
    // as a list and as a set, and those relations.
    std::vector<RelRule*> inside;
    std::unordered_set<RelRule*> insideRules;
    std::unordered_set<BaseRelation*> insideHeads;
    // For every stratum after the reading one up to `last`, the rules whose relations the
    // replacements read (none when it has no such rule), in stratum order.
    std::vector<IdbList*> later;
    // The replacements that a stratum before the group reads.
    std::unordered_set<BaseRelation*> readBefore;
    // The relations that may change while the group is settled: the heads of its strata and
    // of every later one, and the outer-loop relations.
    std::unordered_set<BaseRelation*> changing;
  };
  // An operand slot of an algebra node and the subexpression it held.
  struct Slot {
    Relation** where;
    Relation* held;
  };
  using Fresh = std::unordered_map<BaseRelation*, TupleStoreSet*>;

  void analyse(RelationalDatabase* database);
  // Adds the tuples of the replacement of `rule` not stored yet: every binding when `fresh`
  // is none, else those of the magic tuples in `fresh`. Answers the tuples added, or none.
  TupleStoreSet* addReplacements(RelRule* rule, const Fresh* fresh, const Group& group);
  // Derives what the tuples of `fresh` give in `stratum` (rules of one stratum), to its
  // fixed point, and records the head tuples that were new in `fresh`.
  void stepIncrementally(IdbList* stratum, Fresh& fresh, const Group& group);
  // Evaluates `rule` with `swapped` reading `tuples` instead of its store (none: every
  // operand its whole store) and adds the result; new tuples go to the head's `newDelta`.
  void evaluateWith(RelRule* rule, BaseRelation* swapped, TupleStoreSet* tuples);
  // Evaluates `rule` once for every relation it reads that holds tuples in `fresh` (but the
  // `heads`, which the caller steps itself), that one reading those tuples; a rule that
  // reads such a relation twice reads every store whole.
  void evaluateChanged(RelRule* rule, const Fresh& fresh,
                       const std::unordered_set<BaseRelation*>* heads);
  void settle(const Group& group, int32_t step);
  // Derives, to their fixed point, the relations of the reading stratum that the negated
  // predicates reach, from the tuples of `fresh` (with `whole`, first from every tuple), and
  // adds what is new to `fresh` and to the stratum's new tuples of the coming step.
  void deriveInside(const Group& group, Fresh& fresh, bool whole);
  // Derives ahead of the step what the tuples of `fresh` give in the strata after the
  // reading one (and in it, for the relations it derives ahead), adds the replacement tuples
  // of the bindings that asks for, and does the same with those until no replacement tuple
  // is new.
  void deriveAhead(const Group& group, Fresh fresh);
  // For the naive step, which keeps no record of its new tuples: answers the tuples of
  // `relation` not settled yet (none when there are none), and records as settled every
  // tuple of the reading stratum's relations (`fresh` none) or those of `fresh`.
  TupleStoreSet* notSeen(BaseRelation* relation);
  void remember(const Group& group, const Fresh* fresh);
  // Puts in every operand slot of `root` whose subexpression reads none of the `changing`
  // relations a node that holds that subexpression's tuples, computed once per pass, and
  // records the slots in `slots` for `restore`.
  void freeze(Relation* root, const Group& group, std::vector<Slot>& slots);
  static void restore(std::vector<Slot>& slots);

  bool unweighted = false;
  bool addedUnseen = false;
  StepEvaluator* continuation = nullptr;
  StepEvaluator* stepEvaluator = nullptr;
  BaseRelationList* relations = nullptr;
  std::vector<IdbList*> strata;
  std::vector<Group> groups;
  // The tuples of the reading strata's relations settled so far in this pass, for the
  // naive step.
  std::unordered_map<BaseRelation*, TupleStoreSet*> seen;
  // The nodes standing for unchanging subexpressions in this pass, by subexpression.
  std::unordered_map<Relation*, Relation*> frozen;
};
