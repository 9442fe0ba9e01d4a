#include <set>
#include <string>
#include <typeinfo>
#include <unordered_set>

#include "deduction/evaluatorDEF.h"
#include "deduction/replacementSettlerDEF.h"
#include "deduction/ruleDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/allKeyStoreDEF.h"
#include "foundation/globals.h"
#include "relations/operatorDEF.h"
#include "foundation/arena.h"

namespace {

OutputControl& out() { return program().evaluatorOutput; }

// An empty store, standing for the result of an expression that read no store.
TupleStoreSet* noTuples() {
  static TupleStoreSet* const empty = [] {
    arena::Lasting lasting;
    auto* store = new wood();
    store->init();
    return store;
  }();
  return empty;
}

// Answers the weight of the rule behind `rule`; 1.0 when it has no source rule.
double weightOf(const RelRule* rule) { return rule->rule != nullptr ? rule->rule->weight : 1.0; }

// Makes every delta relation of `rule` read its relation's whole current store. A relation
// may have been given a new store object since its delta relations last looked (a union into
// an empty relation takes over a copy of the other store), so this runs before every
// evaluation of the rule.
void readWholeStores(RelRule* rule) {
  if (rule->deltaList == nullptr) return;
  rule->deltaList->scan([](DeltaRelation* delta) {
    if (delta != nullptr) delta->aktiveIDB();
  });
}

// Runs `body(rule)` for every translated rule of every stratum, then of the outer loop.
template <class Body>
void forEveryRule(RelationalDatabase* database, Body&& body) {
  database->strata.scan([&](IdbList* stratum) {
    if (stratum == nullptr) return;
    stratum->scan([&](RelRule* rule) {
      if (rule != nullptr) body(rule);
    });
  });
  database->outerLoopRules.scan([&](RelRule* rule) {
    if (rule != nullptr) body(rule);
  });
}

// Answers the value texts of the tuples of `relation`.
std::set<std::string> valueSet(BaseRelation* relation) {
  std::set<std::string> values;
  if (relation->store == nullptr) return values;
  TupleStorage* first = relation->store->getFirst();
  if (first == nullptr) return values;
  first->scan([&values](Tuple* tuple) {
    std::string text;
    for (int32_t i = 1; i <= tuple->size(); ++i) {
      if (const TvText* value = tuple->get(i)) text += value->view();
      text += '\0';
    }
    values.insert(std::move(text));
  });
  return values;
}

// Answers the display text of `expression`.
std::string expressionText(EventExpressionPrototype* expression) {
  std::string text;
  if (auto* list = dynamic_cast<EventSetList*>(expression)) list->displayTo(text);
  return text;
}

// Answers the display text of the derivation of `event`.
std::string derivationText(BasicEvent* event) {
  if (event->expression == nullptr) return BasicEvent::probabilityText(event->probability);
  return expressionText(event->expression);
}

// Answers a new expression: the sure one, or with `impossible` the impossible one.
EventExpression* constantExpression(bool impossible) {
  auto* e = new EventExpression();
  e->init();
  e->insertEvent(BasicEvent::sureEvent());
  if (impossible) e->makeNot();
  return e;
}

// Makes a project-join or projection at the top of `expression` merge what the union into
// `relation` would drop into the relation itself (see ProJoin::unionTarget); none ends it.
void setUnionTarget(Relation* expression, BaseRelation* relation) {
  if (typeid(*expression) == typeid(ProJoin)) {
    static_cast<ProJoin*>(expression)->unionTarget = relation;
  } else if (typeid(*expression) == typeid(Projection)) {
    static_cast<Projection*>(expression)->unionTarget = relation;
  }
}

bool startsWith(const std::string& name, std::string_view prefix) {
  return name.compare(0, prefix.size(), prefix) == 0;
}

// Answers true while the evaluation's work is counted against a budget (see noteWork).
bool workCounted() { return program().workBudget != INT64_MAX; }

// Begins the work of a rule that derives `relation` and answers the relation's size before
// it. Only the magic road's own relations (names beginning with "**", "$", "*", "[]" or
// "%") count their work against the budget; the adorned copies ("@") and the query's
// relation do not.
int32_t beginRuleWork(BaseRelation* relation) {
  if (!workCounted()) return 0;
  const char first = relation->name.empty() ? '\0' : relation->name.front();
  program().workOfOwnRelation = first == '*' || first == '$' || first == '[' || first == '%';
  return relation->count();
}

// Ends the work of a rule begun with beginRuleWork: the tuples it added to `relation` count.
void endRuleWork(BaseRelation* relation, int32_t before) {
  if (workCounted()) noteWork(relation->count() - before);
}

// Notes that the derivation of the replacement tuple `stored` is about to change. In a
// certain evaluation the tuples derived from a replacement known to hold took no further
// derivation (see BasicEvent::makeOr), so such a change would leave them short of theirs:
// the evaluation stops, and the query is answered again without certain evaluation.
void withdrawn(BasicEvent* stored) {
  if (BasicEvent::sureDerivations && stored->knownTrue()) requestStop(QueryStop::sureRetracted);
}

}  // namespace

void SemiNaiveEvaluator::step() {
  OutputControl& o = out();
  if (o.test(1)) screen() << "(* BEGIN semiNaiveEval *)\n";

  // Each head relation's new tuples of the previous step become its delta, once per step
  // however many rules of the stratum it heads.
  std::unordered_set<BaseRelation*> shifted;
  stratum->scan([&](RelRule* rule) {
    if (rule != nullptr && rule->relation != nullptr) rule->relation->delta = nullptr;
  });
  stratum->scan([&](RelRule* rule) {
    if (rule == nullptr || rule->relation == nullptr) return;
    BaseRelation* relation = rule->relation;
    if (!shifted.insert(relation).second) return;
    relation->delta = relation->newDelta;
    relation->newDelta = wood::forNewTuples();
  });

  if (o.test(5)) screen() << '(';
  // The joins that read only relations of other strata may keep their results (see
  // Join::evalInto).
  Join::changingRelations = &shifted;
  int32_t k = 0;
  stratum->scan([&](RelRule* rule) {
    if (rule == nullptr) return;
    ++k;
    if (o.test(5)) {
      if (k > 1) screen() << ", ";
      screen() << k;
    }
    if (rule->expression == nullptr || rule->relation == nullptr || stopRequested()) return;
    if (derivedAhead != nullptr && derivedAhead->count(rule) != 0) return;
    const int32_t before = beginRuleWork(rule->relation);
    const double weight = unweighted ? 1.0 : weightOf(rule);
    if (weight != 1.0 && rule->weightEvents == nullptr) rule->weightEvents = new wood();
    if (rule->deltaList != nullptr) {
      rule->deltaList->scan([&](DeltaRelation* delta) {
        if (delta == nullptr) return;
        readWholeStores(rule);
        delta->aktiveDelta();
        // A project-join at the top may merge what the union would drop into the relation
        // itself (see ProJoin::unionTarget); a rule weight would first combine each tuple.
        if (weight == 1.0 && !o.anyOn() && !rule->relation->is_extern()) {
          setUnionTarget(rule->expression, rule->relation);
        }
        Join::recursiveRule = true;
        rule->expression->eval();
        Join::recursiveRule = false;
        setUnionTarget(rule->expression, nullptr);
        // The store the expression computed: an expression that is the delta relation itself
        // reads the whole store again once the delta is switched back.
        TupleStoreSet* computed = rule->expression->getStore();
        if (computed == nullptr) computed = noTuples();
        delta->aktiveIDB();
        if (rule->relation->unionDelta(rule->expression, weight, rule->weightEvents, computed)) {
          changed = true;
        }
      });
    } else {
      rule->expression->eval();
      rule->relation->union_(rule->expression, weight, rule->weightEvents);
    }
    endRuleWork(rule->relation, before);
    if (o.test(3)) rule->relation->displayTuple();
  });
  Join::changingRelations = nullptr;
  if (o.test(5)) screen() << ')';

  if (o.test(1)) screen() << "(* END   semiNaiveEval *)\n";
}

void NaiveEvaluator::step() {
  OutputControl& o = out();
  if (o.test(1)) screen() << "(* BEGIN naiveEval *)\n";

  // Only the rules of this stratum are evaluated, each on the whole stores of what it reads,
  // so a relation is never derived from a stratum that has not run yet.
  bool recursive = false;
  std::unordered_set<BaseRelation*> replaced;
  stratum->scan([&](RelRule* rule) {
    if (rule == nullptr || rule->relation == nullptr) return;
    BaseRelation* relation = rule->relation;
    if (rule->deltaList != nullptr) recursive = true;
    if ((derivedAhead != nullptr && derivedAhead->count(rule) != 0) || stopRequested()) return;
    const int32_t before = relation->count();
    beginRuleWork(relation);
    if (relation->replaceOnEval) {
      // A relation that takes its equation's result over is evaluated once per step.
      if (replaced.insert(relation).second) relation->evalEquation();
    } else if (rule->expression != nullptr) {
      readWholeStores(rule);
      // As in the semi-naive step, a project-join or projection at the top merges what the
      // union would drop into the relation itself: every step derives again what the
      // relation holds, and only the new tuples are made.
      if (!o.anyOn() && !relation->is_extern()) setUnionTarget(rule->expression, relation);
      rule->expression->eval();
      setUnionTarget(rule->expression, nullptr);
      relation->union_(rule->expression, 1.0);
    }
    if (relation->count() != before) changed = true;
    endRuleWork(relation, before);
  });
  // A stratum without recursion is complete after one step.
  if (!recursive) changed = false;

  if (o.test(1)) screen() << "(* END   naiveEval *)\n";
}

void fixedPointIterator::run() {
  OutputControl& o = out();
  int32_t stratumCounter = 0;
  database->strata.scan([&](IdbList* stratum) {
    if (stratum == nullptr || stopRequested()) return;
    ++stratumCounter;
    const int32_t index = stratumCounter - 1;
    if (o.test(3)) {
      o.beginOutput("Stepping through stratum ");
      screen() << stratumCounter << '\n';
    }
    if (o.test(4)) {
      o.beginOutput("Stepping through stratum ");
      screen() << stratumCounter;
      o.tab();
      screen() << ": ";
    }
    stratum->scan([](RelRule* rule) {
      if (rule == nullptr || rule->relation == nullptr) return;
      BaseRelation* relation = rule->relation;
      relation->newDelta = relation->store != nullptr ? relation->store : new wood();
    });
    // What the joins kept in an earlier stratum or pass is not handed over in this one.
    ++Join::keptSerial;
    int32_t stepCounter = 0;
    int32_t steps = 0;
    do {
      ++steps;
      if (settler != nullptr) settler->beforeStep(index, steps, stepEvaluator, database->relations);
      if (o.test(4)) {
        if (stepCounter > 0) screen() << ", ";
        ++stepCounter;
        screen() << stepCounter;
      }
      stepEvaluator->stratum = stratum;
      stepEvaluator->relations = database->relations;
      stepEvaluator->derivedAhead = settler != nullptr ? settler->derivedAhead(index) : nullptr;
      stepEvaluator->run();
      stepEvaluator->derivedAhead = nullptr;
      // A query asked to stop (Ctrl-C) leaves its fixed point after the step.
    } while (stepEvaluator->changed && !stopRequested());
    // The key indexes the joins kept in the stratum's steps are not read again.
    AllKeyStore::dropKeyIndexes();
    Join::dropChainCounts();
    if (o.test(4)) {
      o.endOutput();
      o.backTab();
    }
  });
}

bool smrIterator::refreshReplacement(BaseRelation* relation) {
  if (relation->equation == nullptr) return false;
  relation->equation->eval();
  bool changed = false;
  std::unordered_set<BasicEvent*> derived;
  TupleStoreSet* result = relation->equation->getStore();
  TupleStorage* first = result == nullptr ? nullptr : result->getFirst();
  if (first != nullptr && result != relation->store) {
    first->scan([&](Tuple* raw) {
      auto* tuple = static_cast<BasicEvent*>(raw);
      auto* stored = relation->store == nullptr
                         ? nullptr
                         : static_cast<BasicEvent*>(relation->store->inStorageSet(tuple));
      if (stored == nullptr) {
        InsertResult r = relation->insertTuple(tuple->clone());
        if (r.stored != nullptr) derived.insert(r.stored);
        changed = true;
        return;
      }
      derived.insert(stored);
      BasicEvent* fresh = tuple->clone();
      if (fresh->expression == nullptr) fresh->expression = constantExpression(false);
      if (derivationText(fresh) == derivationText(stored)) return;
      withdrawn(stored);
      BasicEvent::noteChange();
      stored->expression = fresh->expression;
      stored->probability = -1.0;
      stored->forgetSureState();
      changed = true;
    });
  }
  // A binding that this pass does not let through holds for now by no derivation.
  if (relation->store != nullptr) {
    if (TupleStorage* own = relation->store->getFirst()) {
      const std::string impossible = expressionText(constantExpression(true));
      own->scan([&](Tuple* raw) {
        auto* stored = static_cast<BasicEvent*>(raw);
        if (derived.count(stored) != 0 || derivationText(stored) == impossible) return;
        withdrawn(stored);
        BasicEvent::noteChange();
        stored->expression = constantExpression(true);
        stored->probability = -1.0;
        stored->forgetSureState();
        changed = true;
      });
    }
  }
  return changed;
}

bool smrIterator::evaluateOuter(BaseRelation* relation) {
  if (startsWith(relation->name, "[]")) return refreshReplacement(relation);
  if (!relation->replaceOnEval) {
    const int32_t before = relation->count();
    relation->evalEquation();
    return relation->count() != before;
  }
  std::set<std::string> before = valueSet(relation);
  relation->evalEquation();
  return valueSet(relation) != before;
}

void smrIterator::run() {
  OutputControl& o = out();
  int32_t passes = 0;
  bool changed = true;
  settler = new ReplacementSettler(database, dynamic_cast<SemiNaiveEvaluator*>(stepEvaluator) == nullptr);
  if (!settler->active()) settler = nullptr;
  while (changed && !stopRequested()) {
    if (passes == maxRepetitions) {
      program().errorOutput.singleLine("outer loop stopped after " +
                                       std::to_string(maxRepetitions) + " repetitions");
      return;
    }
    ++passes;
    fixedPointIterator(database, stepEvaluator, settler).run();
    changed = false;
    if (o.test(1)) {
      o.singleLine("(* BEGIN outerLoop.evaluator *)");
      o.tab();
    }
    if (o.test(3) || o.test(4)) o.singleLine("Calculating outer loop rules");
    if (o.test(5)) o.beginOutput("(");
    bool firstName = true;
    database->outerLoopRules.scan([&](RelRule* rule) {
      if (rule == nullptr || rule->relation == nullptr || stopRequested()) return;
      if (o.test(5)) {
        if (!firstName) screen() << ", ";
        screen() << rule->relation->name;
      }
      firstName = false;
      const int32_t before = beginRuleWork(rule->relation);
      if (evaluateOuter(rule->relation)) changed = true;
      endRuleWork(rule->relation, before);
      if (o.test(3)) rule->relation->displayTuple();
    });
    if (o.test(5)) o.endOutput(")");
    if (settler != nullptr && settler->takeUnseenAdditions()) changed = true;
    if (o.test(1)) {
      o.backTab();
      o.singleLine("(* END   outerLoop.evaluator *)");
    }
  }
}

Relation* Evaluator::optimize(std::string_view name, Relation* expression) {
  if (expression == nullptr) return nullptr;
  OutputControl& o = out();
  const bool show = o.test(13);
  if (show) {
    o.beginOutput("optimize ");
    screen() << name << ":\n";
    o.tab();
    expression->display(screen(), o.indentation);
  }
  Relation* result = expression->optimize();
  if (result == nullptr) result = expression;
  if (show) {
    o.line(":=");
    result->display(screen(), o.indentation);
    o.endOutput();
    o.backTab();
  }
  return result;
}

BaseRelation* Evaluator::run() {
  PROGRAM& p = program();
  OutputControl& o = out();
  if (o.test(0)) {
    o.singleLine("(* BEGIN evaluator *)");
    o.tab();
  }
  p.errorOutput.beginRegion("Evaluation");
  p.algebraProjectionTimer.reset();
  p.algebraSelectionTimer.reset();
  p.algebraUnionTimer.reset();
  p.algebraJoinTimer.reset();

  evalFlag = singleInstance<EvalFlag>().value;
  opti = singleInstance<Opti>().value;
  if (evalFlag) {
    stepEvaluator = new SemiNaiveEvaluator();
  } else {
    stepEvaluator = new NaiveEvaluator();
  }

  // Both steps evaluate the translated rules, so both optimise the rule expressions.
  if (database != nullptr) {
    if (opti) {
      if (o.test(0)) {
        o.singleLine("(* BEGIN optimizer *)");
        o.tab();
      }
      if (query != nullptr) query->equation = optimize("query", query->equation);
      forEveryRule(database, [](RelRule* rule) {
        const std::string_view name =
            rule->relation != nullptr ? std::string_view(rule->relation->name) : "";
        rule->expression = optimize(name, rule->expression);
      });
      if (o.test(0)) {
        o.backTab();
        o.singleLine("(* END   optimizer *)");
      }
    } else if (o.test(13)) {
      forEveryRule(database, [](RelRule* rule) {
        if (rule->relation != nullptr) screen() << rule->relation->name;
        screen() << ":\n";
        if (rule->expression != nullptr) rule->expression->display(screen(), 0);
        screen() << '\n';
      });
    }

    // The magic-set evaluation repeats the fixed point and its outer-loop rules until the
    // outer-loop relations stop changing; without it one fixed point is the whole evaluation.
    if (magic) {
      smrIterator(database, stepEvaluator).run();
    } else {
      fixedPointIterator(database, stepEvaluator).run();
    }
  } else if (opti && query != nullptr) {
    query->equation = optimize("query", query->equation);
  }

  // A stopped evaluation has no answers: the road of the query decides what follows.
  if (query != nullptr && !stopRequested()) {
    query->evalAnswers();
  }

  if (p.timingFlag) {
    OutputControl& r = p.relationOutput;
    r.beginOutput("(* Algebra: projection ");
    p.algebraProjectionTimer.put();
    r.endLine();
    const std::pair<const char*, Timer*> parts[] = {
        {"            selection  ", &p.algebraSelectionTimer},
        {"            join       ", &p.algebraJoinTimer},
        {"            union      ", &p.algebraUnionTimer},
    };
    for (const auto& [label, timer] : parts) {
      r.beginLine(label);
      timer->put();
      r.endLine();
    }
    r.beginLine("            insert     ");
    p.factInsertionTimer.put();
    r.endOutput(" *)");
  }

  p.errorOutput.endRegion();
  if (o.test(0)) {
    o.backTab();
    o.singleLine("(* END   evaluator *)");
  }
  return query;
}
