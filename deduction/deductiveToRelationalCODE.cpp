/*
 * Turns the rules of a deductive database and a query into relational algebra. Both entry points,
 * run() and translates(), first build a fresh relational database with one stratum and a
 * counterpart for each stored relation, then hand over to translateProgram(). That translates rule
 * by rule, unites each rule's expression with its head relation's equation, files the rules in the
 * query's cone for evaluation and translates the query body last. The steps share the relational
 * database, the cone and the failed flag, so the relations and the stratum must be in place before
 * the first rule is translated.
 */
#include "deduction/deductiveToRelationalDEF.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "deduction/bodyTranslatorDEF.h"
#include "deduction/parameterDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "relations/operatorDEF.h"

namespace {

// Levels of the translator's trace output: the BEGIN and END lines, the listing of all relations
// with their equations, and the equation of a head after each rule joins it.
constexpr int phaseLevel = 0;
constexpr int relationsLevel = 2;
constexpr int equationLevel = 3;

// Answers true when `body` holds at least one literal.
bool hasLiteral(const Subgoals* body) {
  // A missing body, a missing literal list and a list of null entries all count as holding no
  // literal.
  if (body == nullptr || body->literals == nullptr) return false;
  bool found = false;
  body->literals->scan([&found](Literal* literal) {
    if (literal != nullptr) found = true;
  });
  return found;
}

}  // namespace

TranslationResult deductiveToRelational::run(Subgoals* query) {
  PROGRAM& p = program();
  OutputControl& trace = p.translatorOutput;
  p.errorOutput.beginRegion("Translation");
  if (trace.test(phaseLevel)) {
    trace.singleLine("(* BEGIN deductiveToRelational *)");
    trace.tab();
  }
  p.deductiveToRelationalTimer.start();

  relationalDatabase = new RelationalDatabase();
  relationalDatabase->init();
  auto* firstStratum = new IdbList();
  firstStratum->init();
  // translateProgram() files rules through strata.get(1), so this stratum has to exist even when
  // no rule ends up in it.
  relationalDatabase->strata.append(firstStratum);
  relationalDatabase->relations = new BaseRelationList();
  relationalDatabase->relations->init();

  // The cone must be known before the relations are copied, because the choice between cloning and
  // sharing asks inCone(). Without a query it stays unset, and inCone() then answers true for
  // every name.
  if (query != nullptr) cone = coneOf(query);
  if (database->relations != nullptr) {
    const std::unordered_set<std::string_view> heads = headNames();
    database->relations->scan([this, &heads](BaseRelation* relation) {
      if (relation == nullptr) return;
      BaseRelation* copy = nullptr;
      // A derived relation outside the query's cone is not evaluated, so its copy only reads.
      if (relation->isDeterministic() || (heads.count(relation->name) != 0 && inCone(relation->name))) {
        copy = relation->clone();
      } else {
        copy = shareFacts(relation);
      }
      // translateAndUnifyRule() takes a null equation to mean that no rule of this head was
      // translated yet. An equation left over from the source relation would become an operand of
      // the new union.
      copy->equation = nullptr;
      relationalDatabase->relations->append(copy);
    });
  }

  TranslationResult result;
  result.relationalDatabase = relationalDatabase;
  result.queryRelation = translateProgram(query);
  // After a failed rule there is no query relation and the listing is skipped, but the result
  // still carries the relational database as far as it was filled.
  if (result.queryRelation != nullptr && trace.test(relationsLevel)) {
    BaseRelation* queryRelation = result.queryRelation;
    std::ostream& out = screen();
    relationalDatabase->relations->scan([&out](BaseRelation* relation) {
      if (relation == nullptr) return;
      out << relation->name;
      if (relation->equation == nullptr) {
        out << " = (* empty algebra expression *)\n";
      } else {
        out << " =\n";
        relation->equation->display(out, 2);
        out << '\n';
      }
    });
    out << "?- =\n";
    if (queryRelation->equation != nullptr) queryRelation->equation->display(out, 0);
  }

  // A failed translation comes through here too, so the timer, the indentation and the error
  // region opened above are closed in either case.
  p.deductiveToRelationalTimer.stop();
  if (trace.test(phaseLevel)) {
    trace.backTab();
    trace.singleLine("(* END   deductiveToRelational *)");
  }
  p.errorOutput.endRegion();
  return result;
}

BaseRelation* deductiveToRelational::translateProgram(Subgoals* query) {
  // The scan is not broken off on failure. Instead the flag makes each remaining rule, here and in
  // the outer-loop scan, return at once.
  database->rules.scan([this](Rule* rule) {
    if (failed || rule == nullptr) return;
    if (skipWithoutLiteral(rule)) return;
    RuleTranslation t = translateAndUnifyRule(rule);
    if (t.expression == nullptr) {
      failed = true;
      return;
    }
    // A rule outside the query's cone is translated (its errors and traces stay), not evaluated.
    if (!inCone(rule->head->name)) {
      t.relation->outsideCone = true;
      return;
    }
    relationalDatabase->appendToStratum(t.expression, t.relation, rule, 1);
    IdbList* first = relationalDatabase->strata.get(1);
    // Positions count from 1, so get(count) is the entry that appendToStratum() has just added.
    // Nothing may be appended in between, or the weight events would go to another rule.
    first->get(first->count)->weightEvents = weightEventsOf(rule);
  });
  database->outerLoopRules.scan([this](Rule* rule) {
    if (failed || rule == nullptr) return;
    if (skipWithoutLiteral(rule)) return;
    RuleTranslation t = translateAndUnifyRule(rule);
    if (t.expression == nullptr) {
      failed = true;
      return;
    }
    if (!inCone(rule->head->name)) {
      t.relation->outsideCone = true;
      return;
    }
    // The head relation stands in for the expression as well, since the outer loop evaluates the
    // relation through its united equation rather than rule by rule.
    relationalDatabase->outerLoopRules.appendRelRule(t.relation, t.relation, rule);
  });
  if (failed) return nullptr;
  auto* queryRelation = new BaseRelation();
  queryRelation->init();
  BodyTranslation body = translateBody(query, relationalDatabase, true);
  // A query body without an expression does not set the failed flag: the caller gets a relation
  // whose equation is null.
  queryRelation->equation = body.expression;
  return queryRelation;
}

bool deductiveToRelational::translates(Subgoals* query) {
  MutedTranslation muted;
  checkOnly = true;
  relationalDatabase = new RelationalDatabase();
  relationalDatabase->init();
  auto* firstStratum = new IdbList();
  firstStratum->init();
  relationalDatabase->strata.append(firstStratum);
  relationalDatabase->relations = new BaseRelationList();
  relationalDatabase->relations->init();
  if (database->relations != nullptr) {
    database->relations->scan([this](BaseRelation* relation) {
      if (relation == nullptr) return;
      auto* empty = new BaseRelation();
      empty->name = relation->name;
      empty->arity = relation->arity;
      empty->init();
      relationalDatabase->relations->append(empty);
    });
  }
  BaseRelation* queryRelation = translateProgram(query);
  checkOnly = false;
  // Both tests are needed: a failed rule gives no query relation, while a query body that fails
  // still gives one and shows only in the error count.
  return queryRelation != nullptr && muted.errors() == 0;
}

TupleStoreSet* deductiveToRelational::weightEventsOf(Rule* rule) {
  if (rule->weight == 1.0 || checkOnly) return nullptr;
  Rule* source = rule->origin != nullptr ? rule->origin : rule;
  // Keyed by the user's rule, so the first derived rule to arrive creates the store and later ones
  // find it. The disjointness key is therefore set once, at creation.
  auto [it, made] = weightStores.try_emplace(source, nullptr);
  if (made) {
    it->second = new wood();
    if (rule->origin != nullptr) {
      // The weight events carry the user's predicate, also when the rule that derives the
      // tuples heads an adorned copy of it.
      const std::string& plain = source->head->name;
      BaseRelation* relation = relationalDatabase->relations->exists(plain);
      it->second->disjointnessKey =
          relation != nullptr ? relation->disjointnessKey : new EventAttributes(plain);
    }
  }
  return it->second;
}

std::string constantRelationName(BaseRelationList* relations, const std::string& constant) {
  std::string name = "*" + constant;
  BaseRelation* relation = relations == nullptr ? nullptr : relations->exists(name);
  if (relation == nullptr) return name;
  // An arity-1 relation without tuples passes as well. For the constant a, a relation "*a" holding
  // (a) keeps the name "*a"; if it holds (a) and (b), the tuple (b) clears the flag and the answer
  // is "*(a)".
  bool onlyConstant = relation->arity == 1;
  if (onlyConstant && relation->store != nullptr) {
    if (TupleStorage* first = relation->store->getFirst()) {
      first->scan([&](Tuple* tuple) {
        const TvText* value = tuple->get(1);
        if (value == nullptr || value->view() != constant) onlyConstant = false;
      });
    }
  }
  if (onlyConstant) return name;
  return "*(" + constant + ")";
}

// Works through a list of pending names, each entered only when first reached, so recursive rules
// end. With the query p and the rules p :- q, r and q :- p, p brings in q and r, r has no rules,
// and q finds p already reached. The views point into the names of the query and the rules, which
// must outlive the cone.
std::unordered_set<std::string_view> deductiveToRelational::coneOf(Subgoals* query) const {
  std::unordered_map<std::string_view, std::vector<Rule*>> definers;
  auto file = [&definers](Rule* rule) {
    if (rule != nullptr && rule->head != nullptr) definers[rule->head->name].push_back(rule);
  };
  database->rules.scan(file);
  database->outerLoopRules.scan(file);
  std::unordered_set<std::string_view> reached;
  std::vector<std::string_view> pending;
  auto reach = [&](Subgoals* body) {
    if (body == nullptr || body->literals == nullptr) return;
    body->literals->scan([&](Literal* literal) {
      if (literal != nullptr && reached.insert(literal->name).second) pending.push_back(literal->name);
    });
  };
  reach(query);
  while (!pending.empty()) {
    const std::string_view name = pending.back();
    pending.pop_back();
    auto found = definers.find(name);
    if (found == definers.end()) continue;
    for (Rule* rule : found->second) reach(rule->body);
  }
  return reached;
}

bool deductiveToRelational::inCone(std::string_view name) const {
  return !cone.has_value() || cone->count(name) != 0;
}

std::unordered_set<std::string_view> deductiveToRelational::headNames() const {
  std::unordered_set<std::string_view> names;
  auto add = [&names](Rule* rule) {
    if (rule != nullptr && rule->head != nullptr) names.insert(rule->head->name);
  };
  database->rules.scan(add);
  database->outerLoopRules.scan(add);
  return names;
}

BaseRelation* deductiveToRelational::shareFacts(BaseRelation* relation) {
  auto* copy = new BaseRelation();
  copy->name = relation->name;
  copy->arity = relation->arity;
  copy->store = relation->store;
  keepStore(copy->store);
  // Unlike the store, the key is not shared: the copy gets its own, or none if the source has
  // none.
  copy->disjointnessKey =
      relation->disjointnessKey == nullptr ? nullptr : relation->disjointnessKey->clone();
  copy->clonedFrom = relation;
  return copy;
}

bool deductiveToRelational::withoutLiteral(const Rule* rule) { return !hasLiteral(rule->body); }

void deductiveToRelational::reportWithoutLiteral(const Rule* rule) {
  translationError("Rule with head ", rule->head == nullptr ? std::string_view() : rule->head->name,
                   " has no literal in its body and is left out");
}

bool deductiveToRelational::skipWithoutLiteral(Rule* rule) {
  if (hasLiteral(rule->body)) return false;
  // While translates() runs, silence keeps a rule that is merely left out from counting as an
  // error.
  if (!checkOnly) reportWithoutLiteral(rule);
  return true;
}

deductiveToRelational::RuleTranslation deductiveToRelational::translateAndUnifyRule(Rule* rule) {
  RuleTranslation t;
  const std::string& name = rule->head->name;
  const int32_t arity = rule->head->parameters == nullptr ? 0 : rule->head->parameters->count;
  BaseRelation* relation = relationalDatabase->relations->get(name, arity);
  if (relation == nullptr) {
    translationError("rule head ", name, " has wrong arity");
    return t;
  }
  Relation* expression = translateRule(rule);
  if (expression == nullptr) return t;
  // The first rule's expression becomes the equation itself and alone decides replaceOnEval. Each
  // later rule goes on the left of a new union, so three rules give r3 ∪ (r2 ∪ r1).
  if (relation->equation == nullptr) {
    relation->equation = expression;
    relation->replaceOnEval = rule->replaceOnEval;
  } else {
    auto* both = new Union();
    both->left = expression;
    both->right = relation->equation;
    both->init();
    relation->equation = both;
  }
  if (program().translatorOutput.test(equationLevel)) relation->equation->display(screen(), 0);
  // The caller gets this rule's own expression, not the union, because a stratum evaluates its
  // rules one at a time.
  t.expression = expression;
  t.relation = relation;
  return t;
}

Relation* deductiveToRelational::translateRule(Rule* rule) {
  ParameterList* head = nullptr;
  if (rule->head != nullptr) {
    head = rule->head->parameters == nullptr ? new ParameterList() : rule->head->parameters;
  }
  BodyTranslation body = translateBody(rule->body, relationalDatabase, false, head);
  Relation* expression = body.expression;
  if (expression == nullptr) return nullptr;
  const int32_t columnCount = body.columns == nullptr ? 0 : body.columns->count;
  auto* positions = new ARITY_LIST_CLASS();
  int32_t constantCount = 0;
  bool ok = true;
  rule->head->parameters->scan([&](Parameter* parameter) {
    if (!ok || parameter == nullptr) return;
    if (parameter->isVariable()) {
      const int32_t position = body.columns == nullptr ? 1 : body.columns->position(parameter);
      // A variable missing from the body is recognised by a position beyond the last column.
      // Without any columns, position 1 against a count of 0 leads to the same error.
      if (position > columnCount) {
        translationError("Variable ", parameter->text, " in head does not occur in body");
        ok = false;
        return;
      }
      positions->insert_integer(position);
      return;
    }
    BaseRelation* constant = relationalDatabase->relations->get(
        constantRelationName(relationalDatabase->relations, parameter->text), 1);
    if (constant == nullptr) {
      translationError("Constant ", parameter->text, " in head has no relation of its own");
      ok = false;
      return;
    }
    auto* tuple = new BasicEvent();
    tuple->insert(parameter->text);
    // Probability 1.0 makes the constant certain, so joining it does not alter the probability of
    // the body's tuples.
    tuple->probability = 1.0;
    constant->insertTuple(tuple);
    auto* product = new Join();
    product->left = expression;
    product->right = constant;
    // Empty position lists make the join a plain product, and the one-tuple operand just adds its
    // column on the right.
    product->leftPositions = new ARITY_LIST_CLASS();
    product->rightPositions = new ARITY_LIST_CLASS();
    product->init();
    expression = product;
    ++constantCount;
    // Constant columns follow the body's columns in the order they were joined. With body columns
    // (X, Y) and the head p(Y, a, X, b), the positions become 2, 3, 1, 4.
    positions->insert_integer(columnCount + constantCount);
  });
  if (!ok) return nullptr;
  // The projection comes last because only then are all constant columns joined. It puts the
  // columns in head order and drops body variables that the head does not use.
  auto* projection = new Projection();
  projection->operand = expression;
  projection->columns = positions;
  projection->init();
  return projection;
}
