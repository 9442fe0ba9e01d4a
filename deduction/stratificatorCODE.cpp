#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "deduction/stratificatorDEF.h"
#include "foundation/globals.h"

namespace {

// Answers the stratificator's output control.
OutputControl& out() { return program().stratificatorOutput; }

// Answers the names of the head relations of `rules`.
std::unordered_set<std::string> headNames(IdbList* rules) {
  std::unordered_set<std::string> names;
  if (rules == nullptr) return names;
  rules->scan([&](RelRule* current) {
    if (current != nullptr && current->relation != nullptr) names.insert(current->relation->name);
  });
  return names;
}

// Prints every rule of `list` after two blanks, one per line.
void displayStratum(IdbList* list) {
  list->scan([](RelRule* current) {
    if (current == nullptr) return;
    screen() << "  ";
    current->display();
    screen() << '\n';
  });
}

// Prints the rule and where a pass put it, at level 5.
void showPlacement(RelRule* rule, bool current) {
  if (!out().test(5)) return;
  rule->display();
  screen() << (current ? "   -> current stratum\n" : "   -> higher stratum\n");
}

// The working state of one stratification.
class Stratification {
 public:
  explicit Stratification(RelationalDatabase* db) : database(db) {}

  void run();

 private:
  bool known(BaseRelation* relation) { return knownRelations->has(relation); }
  void singleStepPass(IdbList* currentStratum, IdbList* higherRules);
  void recursivePass(IdbList* currentStratum, IdbList* higherRules);
  BaseRelation* descend(BaseRelation* probe);
  void copyToEdb(IdbList* stratum, IdbList* higherRules);
  void buildDeltaLists(IdbList* stratum);
  void showStratum(IdbList* stratum);

  RelationalDatabase* database;
  DepRelList* knownRelations = nullptr;
  DependencyList* dependencyList = nullptr;
  IdbList* remainingRules = nullptr;
  int32_t stratumNumber = 1;
};

void Stratification::run() {
  knownRelations = new DepRelList();
  knownRelations->init();
  remainingRules = database->strata.get(1);
  if (remainingRules == nullptr) remainingRules = new IdbList();

  // Relations that head no rule are complete from the start.
  const std::unordered_set<std::string> heads = headNames(remainingRules);
  if (database->relations != nullptr) {
    database->relations->scan([&](BaseRelation* current) {
      if (current != nullptr && heads.count(current->name) == 0) knownRelations->insert(current);
    });
  }

  dependencyList = buildDepList(remainingRules);
  database->strata.clear();
  stratumNumber = 1;

  while (!remainingRules->empty()) {
    auto* currentStratum = new IdbList();
    auto* higherRules = new IdbList();
    singleStepPass(currentStratum, higherRules);
    remainingRules = higherRules;
    if (!currentStratum->empty()) {
      copyToEdb(currentStratum, higherRules);
      database->strata.append(currentStratum);
      showStratum(currentStratum);
      continue;
    }
    currentStratum = new IdbList();
    higherRules = new IdbList();
    recursivePass(currentStratum, higherRules);
    if (currentStratum->empty()) {
      // Cannot happen while heads and leaves are the catalogue's own relation objects; the
      // remaining rules then form one last stratum, so the loop always ends.
      currentStratum = remainingRules;
      higherRules = new IdbList();
    }
    buildDeltaLists(currentStratum);
    database->strata.append(currentStratum);
    showStratum(currentStratum);
    copyToEdb(currentStratum, higherRules);
    remainingRules = higherRules;
  }

  if (out().test(2) && !database->outerLoopRules.empty()) {
    screen() << "Outer loop: \n";
    displayStratum(&database->outerLoopRules);
  }
}

void Stratification::singleStepPass(IdbList* currentStratum, IdbList* higherRules) {
  if (out().test(5)) screen() << "looking for single step evaluable rules:\n";
  remainingRules->scan([&](RelRule* rule) {
    if (rule == nullptr) return;
    bool allKnown = true;
    if (rule->expression != nullptr) {
      rule->expression->preorderScan([&](BaseRelation* leaf) {
        if (allKnown && !known(leaf)) allKnown = false;
      });
    }
    showPlacement(rule, allKnown);
    (allKnown ? currentStratum : higherRules)->append(rule);
  });
}

BaseRelation* Stratification::descend(BaseRelation* probe) {
  for (;;) {
    const int32_t probeBucket = DepRelList::hashName(probe->name);
    BaseRelation* next = nullptr;
    dependencyList->scanDependencies(probe, [&](BaseRelation* x) {
      if (next != nullptr || x == probe || x->name == probe->name || known(x)) return;
      DependencyEntry* entry = dependencyList->entryOf(x);
      if (entry != nullptr && entry->dependencies->inxHas(probe, probeBucket)) return;
      next = x;
    });
    if (next == nullptr) return probe;
    probe = next;
  }
}

void Stratification::recursivePass(IdbList* currentStratum, IdbList* higherRules) {
  if (out().test(5)) screen() << "looking for (semi-)naive evaluable evaluable rules:\n";
  BaseRelation* probe = descend(remainingRules->first()->relation);
  DependencyEntry* probeEntry = dependencyList->entryOf(probe);
  remainingRules->scan([&](RelRule* rule) {
    if (rule == nullptr) return;
    const bool inStratum =
        probeEntry != nullptr && probeEntry->dependencies->has(rule->relation);
    showPlacement(rule, inStratum);
    (inStratum ? currentStratum : higherRules)->append(rule);
  });
}

void Stratification::copyToEdb(IdbList* stratum, IdbList* higherRules) {
  const std::unordered_set<std::string> higherHeads = headNames(higherRules);
  stratum->scan([&](RelRule* rule) {
    if (rule == nullptr || known(rule->relation)) return;
    if (higherHeads.count(rule->relation->name) == 0) knownRelations->insert(rule->relation);
  });
}

void Stratification::buildDeltaLists(IdbList* stratum) {
  stratum->scan([&](RelRule* rule) {
    if (rule == nullptr) return;
    DependencyEntry* entry = dependencyList->entryOf(rule->relation);
    if (entry == nullptr) return;
    std::vector<BaseRelation*> completed;
    entry->dependencies->scan([&](BaseRelation* current) {
      if (known(current)) completed.push_back(current);
    });
    for (BaseRelation* relation : completed) entry->dependencies->delete_(relation);
    rule->deltaList = new DeltaList();
    if (entry->idbRelations == nullptr) {
      entry->idbRelations = new BaseRelationList();
      entry->idbRelations->init();
      entry->dependencies->scan(
          [&](BaseRelation* current) { entry->idbRelations->append(current); });
    }
    if (rule->expression != nullptr) {
      rule->expression = rule->expression->replaceIDBs(entry->idbRelations, rule->deltaList);
    }
    if (out().test(4)) {
      rule->display();
      screen() << '\n';
      out().tab();
      out().beginOutput("Delta list: ");
      bool firstName = true;
      rule->deltaList->scan([&](DeltaRelation* delta) {
        if (delta == nullptr) return;
        if (!firstName) screen() << ", ";
        firstName = false;
        screen() << (delta->idbRelation != nullptr ? delta->idbRelation->name : std::string());
      });
      out().endOutput();
      out().backTab();
    }
  });
}

void Stratification::showStratum(IdbList* stratum) {
  if (out().test(2)) {
    screen() << "Stratum " << stratumNumber << '\n';
    displayStratum(stratum);
  }
  ++stratumNumber;
}

}  // namespace

bool DepRelList::equal(BaseRelation* a, BaseRelation* b) {
  if (a == b) return true;
  return a != nullptr && b != nullptr && a->name == b->name;
}

void DepRelList::displayElement(BaseRelation* relation) {
  if (relation != nullptr) relation->display();
}

int32_t DepRelList::hashName(const std::string& name) {
  int64_t sum = 0;
  int64_t position = 0;
  for (unsigned char c : name) sum += c + ++position;
  return static_cast<int32_t>(sum % depRelListRange) + 1;
}

int32_t DepRelList::hashFunction(BaseRelation* relation) {
  return relation == nullptr ? 1 : hashName(relation->name);
}

DepTreeNode* DepTreeType::findRelation(BaseRelation* relation) {
  auto found = byRelation.find(relation);
  if (found != byRelation.end()) return found->second;
  auto* node = new DepTreeNode();
  node->relation = relation;
  node->directDependencies = new DepTreeType();
  append(node);
  byRelation.emplace(relation, node);
  return node;
}

void expand(DepTreeNode* node, DepRelList* set) {
  // Depth first, as a recursion over the direct dependencies in order would go; an explicit
  // stack keeps long dependency chains off the call stack.
  std::vector<std::pair<DepTreeNode*, SlListElement<DepTreeNode>*>> stack;
  stack.emplace_back(node, node->directDependencies->head);
  while (!stack.empty()) {
    auto& [at, cursor] = stack.back();
    if (cursor == nullptr) {
      stack.pop_back();
      continue;
    }
    DepTreeNode* child = cursor->element;
    cursor = cursor->next;
    if (set->insert(child->relation) && child->relation != at->relation) {
      stack.emplace_back(child, child->directDependencies->head);
    }
  }
}

void DependencyList::append(DependencyEntry* entry) {
  SlList<DependencyEntry>::append(entry);
  if (entry != nullptr) byRelation.emplace(entry->relation, entry);
}

DependencyEntry* DependencyList::entryOf(BaseRelation* relation) const {
  auto found = byRelation.find(relation);
  return found == byRelation.end() ? nullptr : found->second;
}

DependencyList* buildDepList(IdbList* rules) {
  auto* result = new DependencyList();
  if (rules == nullptr) return result;
  auto* graph = new DepTreeType();
  rules->scan([&](RelRule* rule) {
    if (rule == nullptr || rule->relation == nullptr) return;
    DepTreeNode* node = graph->findRelation(rule->relation);
    if (rule->expression == nullptr) return;
    rule->expression->preorderScan([&](BaseRelation* leaf) {
      node->directDependencies->append(graph->findRelation(leaf));
    });
  });
  const bool show = program().stratificatorOutput.test(6);
  graph->scan([&](DepTreeNode* node) {
    auto* entry = new DependencyEntry();
    entry->relation = node->relation;
    entry->dependencies = new DepRelList();
    entry->dependencies->init();
    expand(node, entry->dependencies);
    result->append(entry);
    if (show) {
      screen() << node->relation->name << " DEPENDS ON ";
      bool firstName = true;
      entry->dependencies->scan([&](BaseRelation* current) {
        if (!firstName) screen() << ", ";
        firstName = false;
        screen() << current->name;
      });
      screen() << '\n';
    }
  });
  return result;
}

RelationalDatabase* stratificator(RelationalDatabase* database) {
  PROGRAM& p = program();
  if (p.stratificatorOutput.test(0)) {
    p.stratificatorOutput.singleLine("(* BEGIN stratificator *)");
    p.stratificatorOutput.tab();
  }
  if (p.timingFlag) {
    p.stratificationTimer.reset();
    p.stratificationTimer.start();
  }
  if (database != nullptr) Stratification(database).run();
  if (p.timingFlag) {
    p.stratificationTimer.stop();
    p.stratificatorOutput.beginOutput("(* Stratification: ");
    p.stratificationTimer.put();
    p.stratificatorOutput.endOutput(" *)");
  }
  if (p.stratificatorOutput.test(0)) {
    p.stratificatorOutput.backTab();
    p.stratificatorOutput.singleLine("(* END   stratificator *)");
  }
  return database;
}
