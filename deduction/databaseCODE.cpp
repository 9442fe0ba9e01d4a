/*
 * Holds a program in two forms: rules with their stored facts, and translated rules grouped by
 * stratum. Facts enter through insertFact, or through insertProgramFact, which first tests the
 * probability sum of the fact's key group and then hands over to insertFact. The group sums are
 * cached per relation and shared with keyFits; they are valid as long as both the store and the
 * key they were taken under are unchanged. Arity questions go from the stored relations to the
 * rule heads and last to the first uses noted. The tree of derived names is built from the rule
 * heads on the first question.
 */
#include "deduction/databaseDEF.h"

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/outputControlDEF.h"

namespace {

// Facts that agree on a key sum to at most 1; this much above it is rounding.
constexpr double sumTolerance = 1e-9;

// Answers the probability of a stored fact: its own, or, for a fact stated more than once,
// the probability of the disjunction of its independent statements.
double factProbability(const BasicEvent* fact) {
  // A fact stated more than once carries an EventSetList, one conjunction per statement. Its
  // probability is one minus the chance that every statement fails: statements of 0.5 and 0.4 give
  // 1 - 0.5 * 0.6 = 0.7. A negative probability of a plain fact counts as 0.
  auto* statements = dynamic_cast<EventSetList*>(fact->expression);
  if (statements == nullptr) return fact->probability < 0.0 ? 0.0 : fact->probability;
  if (statements->conjunctions == nullptr) return 0.0;
  double none = 1.0;
  for (EventSet* c : *statements->conjunctions) {
    double all = 1.0;
    if (c->positive != nullptr) {
      for (BasicEvent* e : *c->positive) all *= factProbability(e);
    }
    none *= 1.0 - all;
  }
  return 1.0 - none;
}

// Answers the stored tuple of `store` equal to `tuple` on all values, or none.
BasicEvent* storedEqual(TupleStoreSet* store, BasicEvent* tuple) {
  // The tuple that the store answers counts as a match only after equal confirms it.
  auto* stored = static_cast<BasicEvent*>(store->inStorageSet(tuple));
  return stored != nullptr && stored->equal(tuple) ? stored : nullptr;
}

}  // namespace

void RelRule::display() const {
  if (rule != nullptr) rule->display();
}

void IdbList::appendRelRule(Relation* expression, BaseRelation* relation, Rule* rule) {
  append(new RelRule(expression, relation, rule));
}

void IDBTree::insert(std::string_view key) {
  IDBTree* node = this;
  while (true) {
    const int order = key.compare(node->name);
    if (order == 0) return;
    // A reference to the child pointer itself, so that assigning the new node below links it into
    // its parent.
    IDBTree*& next = order < 0 ? node->left : node->right;
    if (next == nullptr) {
      next = new IDBTree(std::string(key));
      return;
    }
    node = next;
  }
}

bool IDBTree::has(std::string_view key) const {
  const IDBTree* node = this;
  while (node != nullptr) {
    const int order = key.compare(node->name);
    if (order == 0) return true;
    node = order < 0 ? node->left : node->right;
  }
  return false;
}

DeductiveDatabase::DeductiveDatabase() : relations(new BaseRelationList()) {}

void DeductiveDatabase::display(std::ostream&, int) {
  std::ostream& out = screen();
  rules.scan([&out](Rule* rule) {
    if (rule == nullptr) return;
    rule->display();
    out << '\n';
  });
  if (relations == nullptr) return;
  relations->scan([&out](BaseRelation* relation) {
    if (relation == nullptr) return;
    relation->displayTuple();
    out << '\n';
  });
}

void DeductiveDatabase::init() {
  Database::init();
  rules.init();
  outerLoopRules.init();
  relations = new BaseRelationList();
  relations->init();
  // The cached sums are keyed by relation pointers of the catalogue just replaced, so they must go
  // with it.
  keyGroups.clear();
  usedArities.clear();
}

void DeductiveDatabase::insertRule(Rule* rule) { rules.append(rule); }

void DeductiveDatabase::noteFirstUse(const std::string& name, int32_t arity) {
  // try_emplace leaves an existing entry alone, which is what keeps the first use.
  usedArities.try_emplace(name, arity);
}

int DeductiveDatabase::insertFact(std::string_view name, BasicEvent* fact) {
  BaseRelation* relation = relations->exists(name);
  if (relation == nullptr) {
    relation = new BaseRelation();
    relation->name = std::string(name);
    relation->arity = fact->size();
    relation->init();
    relations->append(relation);
  }
  if (relation->is_extern()) {
    // The external store refuses the fact with its own message; nothing else is said.
    relation->insertTuple(fact);
    return factStored;
  }
  if (relation->get_Arity() != fact->size()) return factWrongArity;
  InsertResult result = relation->insertTuple(fact);
  if (result.stored == nullptr) return factWrongArity;
  if (!result.stored->isSure()) ++uncertainFacts;
  // Object identity tells the two outcomes apart: a different object means the fact was merged
  // into a tuple stored before.
  return result.stored == fact ? factStored : factMerged;
}

void DeductiveDatabase::sumGroups(BaseRelation* relation, ListOfInteger* key, KeyGroups& groups) {
  // Remembering the store and the key lets insertProgramFact see later that the sums are out of
  // date.
  groups.store = relation->store;
  groups.sums.reset(key);
  TupleStorage* first = relation->store == nullptr ? nullptr : relation->store->getFirst();
  if (first == nullptr) return;
  first->scan([&](Tuple* fact) {
    groups.sums.sumOf(fact) += factProbability(static_cast<BasicEvent*>(fact));
  });
}

int DeductiveDatabase::insertProgramFact(std::string_view name, BasicEvent* fact, double& groupSum) {
  BaseRelation* relation = relations->exists(name);
  if (relation != nullptr && relation->is_extern()) return factExternal;
  if (relation == nullptr) {
    // The first fact of a predicate that rules derive has the arity of their heads.
    const int32_t arity = arityOf(name);
    if (arity != -1 && arity != fact->size()) return factWrongArity;
  }
  ListOfInteger* key = relation == nullptr || relation->disjointnessKey == nullptr
                           ? nullptr
                           : relation->disjointnessKey->keyPositions;
  // Without a key or a store there is no group to test, and a fact of the wrong size must not
  // reach the key lookup; insertFact handles these cases and reports the wrong arity itself.
  if (key == nullptr || relation->store == nullptr || relation->is_extern() ||
      relation->get_Arity() != fact->size()) {
    return insertFact(name, fact);
  }
  KeyGroups& groups = keyGroups[relation];
  if (groups.store != relation->store || groups.sums.positions() != key) {
    sumGroups(relation, key, groups);
  }
  // A reference into the cache: the new sum is written back through it after the fact has been
  // stored, so a refused fact leaves the group as it was.
  double& sum = groups.sums.sumOf(fact);
  const double before = sum;
  double after = before + fact->probability;
  if (BasicEvent* stored = storedEqual(relation->store, fact)) {
    // The two statements are merged into their independent disjunction.
    const double was = factProbability(stored);
    // The old share is replaced, not added to. With a group at 0.7 that holds this fact at 0.5,
    // restating it at 0.4 gives 0.7 - 0.5 + 0.7 = 0.9, where plain addition would give 1.1 and
    // refuse it.
    after = before - was + (1.0 - (1.0 - was) * (1.0 - fact->probability));
  }
  if (after > 1.0 + sumTolerance) {
    groupSum = after;
    return factGroupAboveOne;
  }
  const int status = insertFact(name, fact);
  // A merge changes the sum too, so every status but the refusal updates it.
  if (status != factWrongArity) sum = after;
  return status;
}

bool DeductiveDatabase::keyFits(BaseRelation* relation, ListOfInteger* key, double& groupSum,
                                std::string& group) {
  if (key == nullptr || relation->store == nullptr || relation->is_extern()) return true;
  KeyGroups& groups = keyGroups[relation];
  // Summed afresh even when cached sums exist, since the key asked about may not be the relation's
  // present one.
  sumGroups(relation, key, groups);
  TupleStorage* first = relation->store->getFirst();
  if (first == nullptr) return true;
  bool fits = true;
  first->scan([&](Tuple* raw) {
    // The scan runs on after a failure, so this keeps the first group found from being
    // overwritten.
    if (!fits) return;
    auto* fact = static_cast<BasicEvent*>(raw);
    const double sum = groups.sums.sumOf(fact);
    if (sum <= 1.0 + sumTolerance) return;
    fits = false;
    groupSum = sum;
    group.clear();
    group.push_back('(');
    for (ListOfInteger::Element* e = key->head; e != nullptr; e = e->next) {
      if (e != key->head) group += ", ";
      group += fact->get(e->value)->view();
    }
    group.push_back(')');
  });
  // Sums taken under a key that is refused serve nothing.
  if (!fits) groups.store = nullptr;
  return fits;
}

int32_t DeductiveDatabase::inDatabase(std::string_view name) {
  // A stored relation takes precedence over a rule head, even when it holds no tuples.
  if (BaseRelation* relation = relations->exists(name)) return relation->get_Arity();
  Rule* rule = rules.get(std::string(name));
  if (rule != nullptr && rule->head != nullptr && rule->head->parameters != nullptr) {
    return rule->head->parameters->count;
  }
  return -1;
}

int32_t DeductiveDatabase::arityOf(std::string_view name) {
  const int32_t defined = inDatabase(name);
  return defined != -1 ? defined : usedArity(name);
}

int32_t DeductiveDatabase::usedArity(std::string_view name) const {
  if (usedArities.empty()) return -1;
  auto used = usedArities.find(std::string(name));
  return used == usedArities.end() ? -1 : used->second;
}

bool DeductiveDatabase::isIdbRelation(std::string_view name) {
  // Rules added after the tree was built are not seen here until buildIdbTree runs again.
  if (idbTree == nullptr) buildIdbTree();
  // Still none after building when no rule has a head.
  if (idbTree == nullptr) return false;
  return idbTree->has(name);
}

void DeductiveDatabase::buildIdbTree() {
  idbTree = nullptr;
  rules.scan([this](Rule* rule) {
    if (rule == nullptr || rule->head == nullptr) return;
    if (idbTree == nullptr) {
      // The first head becomes the root; heads that arrive in sorted order make the tree a chain,
      // so lookups then take linear time.
      idbTree = new IDBTree(rule->head->name);
    } else {
      idbTree->insert(rule->head->name);
    }
  });
}

void RelationalDatabase::display(std::ostream& out, int) {
  if (relations == nullptr) return;
  relations->scan([&out](BaseRelation* relation) {
    if (relation != nullptr) relation->displayTuple(out, 1);
  });
}

void RelationalDatabase::init() {
  Database::init();
  strata.init();
  outerLoopRules.init();
}

void RelationalDatabase::appendToStratum(Relation* expression, BaseRelation* relation,
                                         Rule* rule, int32_t stratum) {
  // The bound is tested before get is called. A new list goes to the end whatever number was asked
  // for: with two strata, a rule for stratum 5 lands in stratum 3. Callers therefore have to open
  // strata in ascending order without gaps for the numbers to agree.
  IdbList* list = stratum > strata.count ? nullptr : strata.get(stratum);
  if (list == nullptr || strata.isPlaceholder(list)) {
    list = new IdbList();
    list->init();
    strata.append(list);
  }
  list->appendRelRule(expression, relation, rule);
}
