#pragma once

#include "foundation/arena.h"
#include "foundation/tvlistDEF.h"
#include "relations/relationDEF.h"

class Rule;

// One translated rule: the expression whose evaluation yields the rule's tuples, the head
// relation that receives them, the delta relations of its recursive subgoals (none outside a
// recursive stratum) and the source rule, whose weight the evaluator applies. Shares the rule
// with the deductive database and the relation with the relational database.
class RelRule : public ArenaObject {
 public:
  RelRule() = default;
  RelRule(Relation* e, BaseRelation* r, Rule* source) : expression(e), relation(r), rule(source) {}

  // Displays the source rule in program syntax (no line end).
  void display() const;

  Relation* expression = nullptr;
  BaseRelation* relation = nullptr;
  DeltaList* deltaList = nullptr;
  Rule* rule = nullptr;
  // The weight events of this rule, one per head tuple it derived; made on first use.
  TupleStoreSet* weightEvents = nullptr;
};

// The translated rules of one stratum, or of the magic-set outer loop, in evaluation order.
class IdbList : public TvList<RelRule> {
 public:
  TV_OBJECT_NEW(IdbList)

  // Appends a new translated rule with these three references and no delta list.
  void appendRelRule(Relation* expression, BaseRelation* relation, Rule* rule);
};
