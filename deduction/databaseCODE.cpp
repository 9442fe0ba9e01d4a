#include "deduction/databaseDEF.h"

#include "events/basicEventDEF.h"
#include "foundation/outputControlDEF.h"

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
}

void DeductiveDatabase::insertRule(Rule* rule) { rules.append(rule); }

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
  return result.stored == fact ? factStored : factMerged;
}

int32_t DeductiveDatabase::inDatabase(std::string_view name) {
  if (BaseRelation* relation = relations->exists(name)) return relation->get_Arity();
  Rule* rule = rules.get(std::string(name));
  if (rule != nullptr && rule->head != nullptr && rule->head->parameters != nullptr) {
    return rule->head->parameters->count;
  }
  return -1;
}

bool DeductiveDatabase::isIdbRelation(std::string_view name) {
  if (idbTree == nullptr) buildIdbTree();
  if (idbTree == nullptr) return false;
  return idbTree->has(name);
}

void DeductiveDatabase::buildIdbTree() {
  idbTree = nullptr;
  rules.scan([this](Rule* rule) {
    if (rule == nullptr || rule->head == nullptr) return;
    if (idbTree == nullptr) {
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
  IdbList* list = stratum > strata.count ? nullptr : strata.get(stratum);
  if (list == nullptr || strata.isPlaceholder(list)) {
    list = new IdbList();
    list->init();
    strata.append(list);
  }
  list->appendRelRule(expression, relation, rule);
}
