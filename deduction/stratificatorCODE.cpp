#include <algorithm>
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

// The working state of one stratification. A rule is ready for a single-step stratum when
// every relation its expression reads is known; each rule counts the names of its leaves not
// yet known, so that a pass looks only at the rules that became ready.
class Stratification {
 public:
  explicit Stratification(RelationalDatabase* db) : database(db) {}

  void run();

 private:
  // A rule still to be placed, with the count of its leaf names not yet known.
  struct Pending {
    RelRule* rule = nullptr;
    int32_t unknownLeaves = 0;
    bool placed = false;
  };

  // Relations are known by name: two relation objects of one name are one relation.
  bool known(BaseRelation* relation) { return knownNames.count(relation->name) != 0; }
  // Makes `relation` known and counts it off the rules that read it.
  void markKnown(BaseRelation* relation);
  void setUpRules(IdbList* rules);
  // Takes the rule at `index` out of the remaining rules and puts it into `stratum`.
  void place(size_t index, IdbList* stratum);
  bool singleStepPass(IdbList* currentStratum);
  void recursivePass(IdbList* currentStratum);
  BaseRelation* descend(BaseRelation* probe);
  void copyToEdb(IdbList* stratum);
  void buildDeltaLists(IdbList* stratum);
  void showStratum(IdbList* stratum);

  RelationalDatabase* database;
  DependencyList* dependencyList = nullptr;
  int32_t stratumNumber = 1;
  // The rules in order; the first not yet placed; the number not yet placed.
  std::vector<Pending> rules;
  size_t firstRemaining = 0;
  size_t remainingCount = 0;
  // The rules (by position) that read a leaf of that name not yet known.
  std::unordered_map<std::string, std::vector<size_t>> waiting;
  // The names of the known relations.
  std::unordered_set<std::string> knownNames;
  // Rules not yet placed whose leaves are all known (some may have been placed since).
  std::vector<size_t> ready;
  // The number of rules not yet placed per head name.
  std::unordered_map<std::string, int32_t> remainingHeads;
};

void Stratification::markKnown(BaseRelation* relation) {
  if (!knownNames.insert(relation->name).second) return;
  auto readers = waiting.find(relation->name);
  if (readers == waiting.end()) return;
  for (size_t index : readers->second) {
    if (--rules[index].unknownLeaves == 0 && !rules[index].placed) ready.push_back(index);
  }
  waiting.erase(readers);
}

void Stratification::setUpRules(IdbList* list) {
  list->scan([&](RelRule* rule) {
    if (rule != nullptr) rules.push_back(Pending{rule, 0, false});
  });
  remainingCount = rules.size();
  std::unordered_set<std::string> names;
  for (size_t i = 0; i < rules.size(); ++i) {
    RelRule* rule = rules[i].rule;
    if (rule->relation != nullptr) ++remainingHeads[rule->relation->name];
    names.clear();
    if (rule->expression != nullptr) {
      rule->expression->preorderScan([&](BaseRelation* leaf) {
        if (!known(leaf) && names.insert(leaf->name).second) waiting[leaf->name].push_back(i);
      });
    }
    rules[i].unknownLeaves = static_cast<int32_t>(names.size());
    if (names.empty()) ready.push_back(i);
  }
}

void Stratification::place(size_t index, IdbList* stratum) {
  Pending& pending = rules[index];
  pending.placed = true;
  --remainingCount;
  if (pending.rule->relation != nullptr) --remainingHeads[pending.rule->relation->name];
  while (firstRemaining < rules.size() && rules[firstRemaining].placed) ++firstRemaining;
  stratum->append(pending.rule);
}

void Stratification::run() {
  IdbList* allRules = database->strata.get(1);
  if (allRules == nullptr) allRules = new IdbList();

  // Relations that head no rule are complete from the start.
  const std::unordered_set<std::string> heads = headNames(allRules);
  if (database->relations != nullptr) {
    database->relations->scan([&](BaseRelation* current) {
      if (current != nullptr && heads.count(current->name) == 0) {
        knownNames.insert(current->name);
      }
    });
  }

  dependencyList = buildDepList(allRules);
  setUpRules(allRules);
  database->strata.clear();
  stratumNumber = 1;

  while (remainingCount > 0) {
    auto* currentStratum = new IdbList();
    if (singleStepPass(currentStratum)) {
      copyToEdb(currentStratum);
      database->strata.append(currentStratum);
      showStratum(currentStratum);
      continue;
    }
    recursivePass(currentStratum);
    buildDeltaLists(currentStratum);
    database->strata.append(currentStratum);
    showStratum(currentStratum);
    copyToEdb(currentStratum);
  }

  if (out().test(2) && !database->outerLoopRules.empty()) {
    screen() << "Outer loop: \n";
    displayStratum(&database->outerLoopRules);
  }
}

bool Stratification::singleStepPass(IdbList* currentStratum) {
  if (out().test(5)) screen() << "looking for single step evaluable rules:\n";
  std::vector<size_t> taken;
  taken.swap(ready);
  std::sort(taken.begin(), taken.end());
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  std::erase_if(taken, [&](size_t i) { return rules[i].placed; });
  if (out().test(5)) {
    for (size_t i = firstRemaining; i < rules.size(); ++i) {
      if (!rules[i].placed) showPlacement(rules[i].rule, std::binary_search(taken.begin(), taken.end(), i));
    }
  }
  for (size_t i : taken) place(i, currentStratum);
  return !taken.empty();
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

void Stratification::recursivePass(IdbList* currentStratum) {
  if (out().test(5)) screen() << "looking for (semi-)naive evaluable evaluable rules:\n";
  BaseRelation* probe = descend(rules[firstRemaining].rule->relation);
  DependencyEntry* probeEntry = dependencyList->entryOf(probe);
  std::vector<size_t> taken;
  for (size_t i = firstRemaining; i < rules.size(); ++i) {
    if (rules[i].placed) continue;
    RelRule* rule = rules[i].rule;
    const bool inStratum = probeEntry != nullptr && probeEntry->dependencies->has(rule->relation);
    showPlacement(rule, inStratum);
    if (inStratum) taken.push_back(i);
  }
  if (taken.empty()) {
    // Cannot happen while heads and leaves are the catalogue's own relation objects; the
    // remaining rules then form one last stratum, so the loop always ends.
    for (size_t i = firstRemaining; i < rules.size(); ++i) {
      if (!rules[i].placed) taken.push_back(i);
    }
  }
  for (size_t i : taken) place(i, currentStratum);
}

void Stratification::copyToEdb(IdbList* stratum) {
  stratum->scan([&](RelRule* rule) {
    if (rule == nullptr || known(rule->relation)) return;
    if (remainingHeads[rule->relation->name] == 0) markKnown(rule->relation);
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
  if (found == byRelation.end()) return nullptr;
  DependencyEntry* entry = found->second;
  if (entry->dependencies == nullptr) {
    entry->dependencies = new DepRelList();
    entry->dependencies->init();
    if (entry->node != nullptr) expand(entry->node, entry->dependencies);
  }
  return entry;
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
    entry->node = node;
    result->append(entry);
    if (show) {
      result->entryOf(node->relation);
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
