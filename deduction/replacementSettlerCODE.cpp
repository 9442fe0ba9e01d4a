#include "deduction/replacementSettlerDEF.h"

#include <algorithm>
#include <functional>

#include "deduction/evaluatorDEF.h"
#include "deduction/ruleDEF.h"
#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"
#include "relations/operatorDEF.h"
#include "foundation/arena.h"

namespace {

bool startsWith(const std::string& name, std::string_view prefix) {
  return name.compare(0, prefix.size(), prefix) == 0;
}

// Runs `body(relation, negated)` for every leaf of `expression`, left to right; `negated`
// when the leaf lies under the subtracted operand of a difference.
void scanLeaves(Relation* expression, bool negated,
                const std::function<void(BaseRelation*, bool)>& body) {
  if (expression == nullptr) return;
  if (auto* delta = dynamic_cast<DeltaRelation*>(expression)) {
    if (delta->idbRelation != nullptr) body(delta->idbRelation, negated);
  } else if (auto* base = dynamic_cast<BaseRelation*>(expression)) {
    body(base, negated);
  } else if (auto* difference = dynamic_cast<Difference*>(expression)) {
    scanLeaves(difference->left, negated, body);
    scanLeaves(difference->right, true, body);
  } else if (auto* binary = dynamic_cast<BinaryOperator*>(expression)) {
    scanLeaves(binary->left, negated, body);
    scanLeaves(binary->right, negated, body);
  } else if (auto* unary = dynamic_cast<UnaryOperator*>(expression)) {
    scanLeaves(unary->operand, negated, body);
  }
}

// Adds every tuple of `from` to `into`.
void addAll(TupleStoreSet* from, TupleStoreSet* into) {
  if (from == nullptr) return;
  TupleStorage* first = from->getFirst();
  if (first == nullptr) return;
  first->scan([into](Tuple* tuple) { into->insert_tuple(tuple, nullptr); });
}

// Answers true when `expression` holds no difference, no projection onto sure tuples (which
// may read a node of its surroundings) and no delta relation, and reads none of `changing`.
bool unchanging(Relation* expression, const std::unordered_set<BaseRelation*>& changing) {
  if (expression == nullptr || dynamic_cast<DeltaRelation*>(expression) != nullptr ||
      dynamic_cast<Difference*>(expression) != nullptr) {
    return false;
  }
  if (auto* base = dynamic_cast<BaseRelation*>(expression)) return changing.count(base) == 0;
  if (auto* projection = dynamic_cast<Projection*>(expression)) {
    if (projection->sureTuples) return false;
  }
  if (auto* binary = dynamic_cast<BinaryOperator*>(expression)) {
    return unchanging(binary->left, changing) && unchanging(binary->right, changing);
  }
  if (auto* unary = dynamic_cast<UnaryOperator*>(expression)) {
    return unchanging(unary->operand, changing);
  }
  return false;
}

bool holdsTuples(TupleStoreSet* store) { return store != nullptr && store->countTuple() > 0; }

}  // namespace

ReplacementSettler::ReplacementSettler(RelationalDatabase* database, bool noWeights)
    : unweighted(noWeights) {
  // A settler made in a region gives back its lists with it.
  arena::destroyAtDrop(this);
  auto* steps = new SemiNaiveEvaluator();
  steps->unweighted = noWeights;
  continuation = steps;
  if (database != nullptr) analyse(database);
}

void ReplacementSettler::analyse(RelationalDatabase* database) {
  database->strata.scan([&](IdbList* stratum) {
    if (stratum != nullptr) strata.push_back(stratum);
  });
  // Who derives what: the strata heading each relation, its rules, the outer-loop rules.
  std::unordered_map<BaseRelation*, std::vector<int32_t>> headedIn;
  std::unordered_map<BaseRelation*, std::vector<RelRule*>> rulesOf;
  std::unordered_map<BaseRelation*, RelRule*> outerRule;
  bool replacing = false;
  for (int32_t i = 0; i < static_cast<int32_t>(strata.size()); ++i) {
    strata[i]->scan([&](RelRule* rule) {
      if (rule == nullptr || rule->relation == nullptr) return;
      headedIn[rule->relation].push_back(i);
      rulesOf[rule->relation].push_back(rule);
      if (rule->relation->replaceOnEval) replacing = true;
    });
  }
  database->outerLoopRules.scan([&](RelRule* rule) {
    if (rule != nullptr && rule->relation != nullptr) outerRule[rule->relation] = rule;
  });
  // A stratum whose relation takes its equation over is outside what settling handles.
  if (replacing || outerRule.empty()) return;

  // The relations that `from` reads, transitively through the rules of the strata; the walk
  // stops at outer-loop relations and, with `stopAtMagic`, at magic relations.
  const auto closure = [&](const std::vector<BaseRelation*>& from, bool stopAtMagic) {
    std::unordered_set<BaseRelation*> seen;
    std::vector<BaseRelation*> work(from);
    while (!work.empty()) {
      BaseRelation* r = work.back();
      work.pop_back();
      if (!seen.insert(r).second) continue;
      if (outerRule.count(r) != 0 || (stopAtMagic && startsWith(r->name, "**"))) continue;
      auto found = rulesOf.find(r);
      if (found == rulesOf.end()) continue;
      for (RelRule* rule : found->second) {
        scanLeaves(rule->expression, false, [&](BaseRelation* leaf, bool) { work.push_back(leaf); });
      }
    }
    return seen;
  };

  int32_t settledUpTo = -1;
  for (int32_t s = 0; s < static_cast<int32_t>(strata.size()); ++s) {
    if (s <= settledUpTo) continue;
    std::unordered_set<BaseRelation*> heads;
    std::vector<RelRule*> read;
    bool recursive = false;
    strata[s]->scan([&](RelRule* rule) {
      if (rule == nullptr || rule->relation == nullptr) return;
      heads.insert(rule->relation);
      if (rule->deltaList != nullptr) recursive = true;
      scanLeaves(rule->expression, false, [&](BaseRelation* leaf, bool negated) {
        auto outer = outerRule.find(leaf);
        if (negated || outer == outerRule.end() || !startsWith(leaf->name, "[]")) return;
        if (std::find(read.begin(), read.end(), outer->second) == read.end()) {
          read.push_back(outer->second);
        }
      });
    });
    Group group;
    group.first = s;
    group.last = s;
    std::unordered_set<BaseRelation*> inside;
    std::unordered_set<BaseRelation*> needed;
    for (RelRule* replacement : read) {
      std::vector<BaseRelation*> positive;
      std::vector<BaseRelation*> negative;
      bool plain = true;
      scanLeaves(replacement->relation->equation, false, [&](BaseRelation* leaf, bool negated) {
        if (outerRule.count(leaf) != 0) plain = false;
        (negated ? negative : positive).push_back(leaf);
      });
      if (!plain || negative.empty()) continue;
      // The negated predicate must not reach an outer-loop relation but through magic
      // relations. What it reaches of the recursion's own relations (an adorned copy of a
      // predicate below it, whose bindings the recursion asks for, and the magic relations
      // that carry them) is derived before every step, ahead of the recursion.
      bool below = true;
      std::vector<BaseRelation*> reached;
      for (BaseRelation* r : closure(negative, true)) {
        if (outerRule.count(r) != 0) below = false;
        if (heads.count(r) != 0) reached.push_back(r);
      }
      // Deriving ahead pays only where the stratum is a recursion, whose passes would grow
      // with its depth.
      if (!below || (!reached.empty() && !recursive)) continue;
      // Nor may the bindings be asked for within a step of the recursion.
      if (!reached.empty()) {
        for (BaseRelation* r : positive) {
          if (heads.count(r) != 0) reached.push_back(r);
        }
      }
      std::vector<BaseRelation*> all(positive);
      all.insert(all.end(), negative.begin(), negative.end());
      int32_t last = s;
      const std::unordered_set<BaseRelation*> reads = closure(all, false);
      for (BaseRelation* r : reads) {
        auto in = headedIn.find(r);
        if (in == headedIn.end()) continue;
        for (int32_t i : in->second) last = std::max(last, i);
      }
      // A replacement that depends on no later stratum and on none of the recursion's
      // relations is complete after one outer pass.
      if (last == s && reached.empty()) continue;
      group.last = std::max(group.last, last);
      group.replacements.push_back(replacement);
      inside.insert(reached.begin(), reached.end());
      needed.insert(reads.begin(), reads.end());
    }
    if (group.replacements.empty()) continue;
    strata[s]->scan([&](RelRule* rule) {
      if (rule == nullptr || rule->relation == nullptr || inside.count(rule->relation) == 0) {
        return;
      }
      group.inside.push_back(rule);
      group.insideRules.insert(rule);
      group.insideHeads.insert(rule->relation);
    });
    // Of the strata after the recursion, the rules whose relations the replacements read
    // (every rule when the replacements reach none of the recursion's relations).
    for (int32_t i = s + 1; i <= group.last; ++i) {
      if (group.inside.empty()) {
        group.later.push_back(strata[i]);
        continue;
      }
      IdbList* rules = nullptr;
      strata[i]->scan([&](RelRule* rule) {
        if (rule == nullptr || rule->relation == nullptr || needed.count(rule->relation) == 0) {
          return;
        }
        if (rules == nullptr) rules = new IdbList();
        rules->append(rule);
      });
      group.later.push_back(rules);
    }
    // No stratum of the group may read a relation of the group, or a replacement, negated.
    std::unordered_set<BaseRelation*> members;
    for (int32_t i = group.first; i <= group.last; ++i) {
      strata[i]->scan([&](RelRule* rule) {
        if (rule != nullptr && rule->relation != nullptr) members.insert(rule->relation);
      });
    }
    for (RelRule* replacement : group.replacements) members.insert(replacement->relation);
    bool monotone = true;
    for (int32_t i = group.first; i <= group.last; ++i) {
      strata[i]->scan([&](RelRule* rule) {
        if (rule == nullptr) return;
        scanLeaves(rule->expression, false, [&](BaseRelation* leaf, bool negated) {
          if (negated && members.count(leaf) != 0) monotone = false;
        });
      });
    }
    if (!monotone) continue;
    for (int32_t i = group.first; i < static_cast<int32_t>(strata.size()); ++i) {
      strata[i]->scan([&](RelRule* rule) {
        if (rule != nullptr && rule->relation != nullptr) group.changing.insert(rule->relation);
      });
    }
    for (const auto& [relation, rule] : outerRule) group.changing.insert(relation);
    for (int32_t i = 0; i < group.first; ++i) {
      strata[i]->scan([&](RelRule* rule) {
        if (rule == nullptr) return;
        scanLeaves(rule->expression, false, [&](BaseRelation* leaf, bool) {
          for (RelRule* replacement : group.replacements) {
            if (replacement->relation == leaf) group.readBefore.insert(leaf);
          }
        });
      });
    }
    settledUpTo = group.last;
    groups.push_back(group);
  }
}

const std::unordered_set<RelRule*>* ReplacementSettler::derivedAhead(int32_t index) const {
  for (const Group& group : groups) {
    if (group.first == index && !group.insideRules.empty()) return &group.insideRules;
  }
  return nullptr;
}

void ReplacementSettler::beforeStep(int32_t index, int32_t step, StepEvaluator* steps,
                                    BaseRelationList* all) {
  stepEvaluator = steps;
  relations = all;
  for (const Group& group : groups) {
    if (group.first == index) settle(group, step);
  }
}

void ReplacementSettler::settle(const Group& group, int32_t step) {
  if (step == 1) {
    frozen.clear();
    if (!group.inside.empty()) {
      Fresh none;
      deriveInside(group, none, true);
      if (unweighted) remember(group, nullptr);
    }
    // The strata after the recursion start from what it holds so far.
    for (IdbList* stratum : group.later) {
      if (stratum == nullptr) continue;
      stratum->scan([](RelRule* rule) {
        if (rule == nullptr || rule->relation == nullptr) return;
        BaseRelation* relation = rule->relation;
        relation->newDelta = relation->store != nullptr ? relation->store : new wood();
      });
      ++Join::keptSerial;
      do {
        stepEvaluator->stratum = stratum;
        stepEvaluator->relations = relations;
        stepEvaluator->run();
      } while (stepEvaluator->changed);
    }
    Fresh added;
    for (RelRule* replacement : group.replacements) {
      TupleStoreSet* tuples = addReplacements(replacement, nullptr, group);
      if (tuples != nullptr) added[replacement->relation] = tuples;
    }
    deriveAhead(group, added);
    return;
  }
  // The tuples the recursion's last step added, and what the strata after it derive from
  // them. The naive step keeps no record of them: all its tuples, or, when relations of the
  // recursion are derived ahead, those not settled yet.
  Fresh fresh;
  const bool unseen = unweighted && !group.inside.empty();
  strata[group.first]->scan([&](RelRule* rule) {
    if (rule == nullptr || rule->relation == nullptr || fresh.count(rule->relation) != 0) return;
    BaseRelation* relation = rule->relation;
    TupleStoreSet* added = unweighted ? relation->store : relation->newDelta;
    if (unseen) added = notSeen(relation);
    if (holdsTuples(added)) fresh[relation] = added;
  });
  deriveAhead(group, fresh);
}

void ReplacementSettler::deriveAhead(const Group& group, Fresh fresh) {
  while (!fresh.empty()) {
    if (!group.inside.empty()) {
      deriveInside(group, fresh, false);
      if (unweighted) remember(group, &fresh);
    }
    for (IdbList* stratum : group.later) {
      if (stratum != nullptr) stepIncrementally(stratum, fresh, group);
    }
    // The replacement tuples these bindings get, and then what they give in turn.
    Fresh added;
    for (RelRule* replacement : group.replacements) {
      TupleStoreSet* tuples = addReplacements(replacement, &fresh, group);
      if (tuples != nullptr) added[replacement->relation] = tuples;
    }
    fresh.swap(added);
  }
}

TupleStoreSet* ReplacementSettler::addReplacements(RelRule* rule, const Fresh* fresh,
                                                   const Group& group) {
  BaseRelation* relation = rule->relation;
  Relation* equation = relation->equation;
  if (equation == nullptr) return nullptr;
  // The magic relations read once each, with new tuples, read only those.
  std::vector<std::pair<BaseRelation*, TupleStoreSet*>> swaps;
  if (fresh != nullptr) {
    std::unordered_map<BaseRelation*, int32_t> uses;
    scanLeaves(equation, false, [&](BaseRelation* leaf, bool) { ++uses[leaf]; });
    bool any = false;
    for (const auto& [leaf, count] : uses) {
      auto found = fresh->find(leaf);
      if (found == fresh->end() || !startsWith(leaf->name, "**")) continue;
      any = true;
      if (count == 1) swaps.emplace_back(leaf, leaf->getStore());
      if (count == 1) leaf->setStore(found->second);
    }
    if (!any) return nullptr;
  }
  ++Join::keptSerial;
  equation->eval();
  TupleStoreSet* result = equation->getStore();
  for (const auto& [leaf, store] : swaps) leaf->setStore(store);
  ++Join::keptSerial;
  TupleStorage* first = result == nullptr ? nullptr : result->getFirst();
  if (first == nullptr || result == relation->store) return nullptr;
  TupleStoreSet* added = nullptr;
  first->scan([&](Tuple* raw) {
    auto* tuple = static_cast<BasicEvent*>(raw);
    if (relation->store != nullptr && relation->store->inStorageSet(tuple) != nullptr) return;
    InsertResult r = relation->insertTuple(tuple->clone());
    if (r.stored == nullptr) return;
    if (group.readBefore.count(relation) != 0) addedUnseen = true;
    if (added == nullptr) added = wood::forNewTuples();
    added->insert_tuple(r.stored, nullptr);
  });
  return added;
}

void ReplacementSettler::evaluateWith(RelRule* rule, BaseRelation* swapped, TupleStoreSet* tuples) {
  TupleStoreSet* own = nullptr;
  if (swapped != nullptr) {
    own = swapped->getStore();
    swapped->setStore(tuples);
  }
  ++Join::keptSerial;
  if (rule->deltaList != nullptr) {
    rule->deltaList->scan([](DeltaRelation* delta) {
      if (delta != nullptr) delta->aktiveIDB();
    });
  }
  rule->expression->eval();
  TupleStoreSet* computed = rule->expression->getStore();
  if (swapped != nullptr) swapped->setStore(own);
  ++Join::keptSerial;
  const double weight = unweighted || rule->rule == nullptr ? 1.0 : rule->rule->weight;
  if (weight != 1.0 && rule->weightEvents == nullptr) rule->weightEvents = new wood();
  if (computed == nullptr) return;
  rule->relation->unionDelta(rule->expression, weight, rule->weightEvents, computed);
}

void ReplacementSettler::evaluateChanged(RelRule* rule, const Fresh& fresh,
                                         const std::unordered_set<BaseRelation*>* heads) {
  if (rule->expression == nullptr) return;
  std::vector<BaseRelation*> changed;
  bool twice = false;
  scanLeaves(rule->expression, false, [&](BaseRelation* leaf, bool) {
    if (heads != nullptr && heads->count(leaf) != 0) return;
    auto found = fresh.find(leaf);
    if (found == fresh.end() || !holdsTuples(found->second)) return;
    if (std::find(changed.begin(), changed.end(), leaf) != changed.end()) twice = true;
    changed.push_back(leaf);
  });
  if (changed.empty()) return;
  // A relation read twice cannot read its new tuples alone: the rule reads everything.
  if (twice) {
    evaluateWith(rule, nullptr, nullptr);
    return;
  }
  for (BaseRelation* leaf : changed) evaluateWith(rule, leaf, fresh.at(leaf));
}

void ReplacementSettler::freeze(Relation* root, const Group& group, std::vector<Slot>& slots) {
  const auto visit = [&](Relation** where) {
    Relation* held = *where;
    if (held == nullptr) return;
    if (dynamic_cast<Operator*>(held) == nullptr || !unchanging(held, group.changing)) {
      freeze(held, group, slots);
      return;
    }
    Relation*& node = frozen[held];
    if (node == nullptr) {
      held->eval();
      keepStore(held->getStore());
      node = new Relation();
      node->arity = held->get_Arity();
      node->store = held->getStore();
    }
    slots.push_back({where, held});
    *where = node;
  };
  if (auto* binary = dynamic_cast<BinaryOperator*>(root)) {
    visit(&binary->left);
    visit(&binary->right);
  } else if (auto* unary = dynamic_cast<UnaryOperator*>(root)) {
    visit(&unary->operand);
  }
}

void ReplacementSettler::restore(std::vector<Slot>& slots) {
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) *it->where = it->held;
  slots.clear();
}

void ReplacementSettler::stepIncrementally(IdbList* stratum, Fresh& fresh, const Group& group) {
  // The subexpressions that read nothing this settling changes are computed once per pass.
  std::vector<Slot> slots;
  stratum->scan([&](RelRule* rule) {
    if (rule != nullptr) freeze(rule->expression, group, slots);
  });
  std::unordered_set<BaseRelation*> heads;
  bool recursive = false;
  stratum->scan([&](RelRule* rule) {
    if (rule == nullptr || rule->relation == nullptr) return;
    if (rule->deltaList != nullptr) recursive = true;
    if (heads.insert(rule->relation).second) rule->relation->newDelta = wood::forNewTuples();
  });
  stratum->scan([&](RelRule* rule) {
    if (rule != nullptr && rule->relation != nullptr) evaluateChanged(rule, fresh, &heads);
  });
  // The heads' new tuples, and what the recursion derives from them.
  const auto collect = [&] {
    for (BaseRelation* head : heads) {
      if (!holdsTuples(head->newDelta)) continue;
      TupleStoreSet*& into = fresh[head];
      if (into == nullptr) into = wood::forNewTuples();
      addAll(head->newDelta, into);
    }
  };
  collect();
  if (!recursive) {
    restore(slots);
    return;
  }
  bool pending = false;
  for (BaseRelation* head : heads) pending = pending || holdsTuples(head->newDelta);
  ++Join::keptSerial;
  while (pending) {
    continuation->stratum = stratum;
    continuation->relations = nullptr;
    continuation->run();
    pending = continuation->changed;
    collect();
  }
  restore(slots);
}

void ReplacementSettler::deriveInside(const Group& group, Fresh& fresh, bool whole) {
  // The step's own new tuples (the semi-naive step's; the naive step keeps them in the store)
  // and the tuples this call derives.
  std::unordered_map<BaseRelation*, TupleStoreSet*> pending;
  std::unordered_map<BaseRelation*, TupleStoreSet*> derived;
  for (BaseRelation* head : group.insideHeads) pending[head] = head->newDelta;
  Fresh round = fresh;
  bool first = true;
  while (first || !round.empty()) {
    for (BaseRelation* head : group.insideHeads) head->newDelta = wood::forNewTuples();
    for (RelRule* rule : group.inside) {
      if (rule->relation == nullptr || rule->expression == nullptr) continue;
      if (first && whole) {
        evaluateWith(rule, nullptr, nullptr);
      } else {
        evaluateChanged(rule, round, nullptr);
      }
    }
    first = false;
    round.clear();
    for (BaseRelation* head : group.insideHeads) {
      if (!holdsTuples(head->newDelta)) continue;
      round[head] = head->newDelta;
      TupleStoreSet*& into = derived[head];
      if (into == nullptr) into = wood::forNewTuples();
      addAll(head->newDelta, into);
    }
  }
  for (BaseRelation* head : group.insideHeads) {
    TupleStoreSet* step = pending[head];
    head->newDelta = step;
    TupleStoreSet* tuples = derived[head];
    if (!holdsTuples(tuples)) continue;
    // The step reads them as new too.
    if (step != nullptr && step != head->store) addAll(tuples, step);
    auto found = fresh.find(head);
    if (found == fresh.end()) {
      fresh[head] = tuples;
    } else if (found->second != step) {
      addAll(tuples, found->second);
    }
  }
}

TupleStoreSet* ReplacementSettler::notSeen(BaseRelation* relation) {
  TupleStoreSet* known = seen[relation];
  TupleStorage* all = relation->store == nullptr ? nullptr : relation->store->getFirst();
  if (all == nullptr) return nullptr;
  TupleStoreSet* added = nullptr;
  all->scan([&](Tuple* tuple) {
    if (known != nullptr && known->inStorageSet(tuple) != nullptr) return;
    if (added == nullptr) added = wood::forNewTuples();
    added->insert_tuple(tuple, nullptr);
  });
  return added;
}

void ReplacementSettler::remember(const Group& group, const Fresh* fresh) {
  strata[group.first]->scan([&](RelRule* rule) {
    if (rule == nullptr || rule->relation == nullptr) return;
    BaseRelation* relation = rule->relation;
    TupleStoreSet*& known = seen[relation];
    if (fresh == nullptr) {
      known = wood::forNewTuples();
      addAll(relation->store, known);
      return;
    }
    auto found = fresh->find(relation);
    if (found == fresh->end()) return;
    if (known == nullptr) known = wood::forNewTuples();
    if (found->second != known) addAll(found->second, known);
  });
}
