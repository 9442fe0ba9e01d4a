#include "deduction/bodyTranslatorDEF.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "deduction/databaseDEF.h"
#include "events/basicEventDEF.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"
#include "relations/relationDEF.h"
#include "relations/selectionParameterDEF.h"

namespace {

// The name of the relation that holds the one sure tuple of no column: the deterministic
// prefix alone. No constant and no predicate name is empty, so it names no other relation.
constexpr char trueRelationName = '*';

// The variable of the marker column of a magic literal.
constexpr std::string_view magicMarker = "(_)";

// Answers `node` initialised (every node gets its fresh empty store at creation).
template <class Node>
Node* initialised(Node* node) {
  node->init();
  return node;
}

// Answers a new condition of the class that compares as `builtIn` does; none for a
// comparison of no known class.
ATOM_CONDITION* conditionFor(BuiltIn* builtIn) {
  const std::type_info& kind = typeid(*builtIn);
  if (kind == typeid(EqualBuiltIn)) return new EQUAL_CONDITION();
  if (kind == typeid(NotEqualBuiltIn)) return new NOT_EQUAL_CONDITION();
  if (kind == typeid(GreaterBuiltIn)) return new GREATER_CONDITION();
  if (kind == typeid(LowerBuiltIn)) return new LESS_CONDITION();
  if (kind == typeid(GreaterEqualBuiltIn)) return new GREATER_EQUAL_CONDITION();
  if (kind == typeid(LowerEqualBuiltIn)) return new LESS_EQUAL_CONDITION();
  return nullptr;
}

// Answers the element in slot `i`, none for an empty or deleted slot.
template <class List>
auto* slot(List* list, int32_t i) {
  auto* element = list->get(i);
  return list->isPlaceholder(element) ? nullptr : element;
}

// The number of translation errors met in the run, and whether they are printed.
int32_t translationErrorCount = 0;
int32_t mutedDepth = 0;

}  // namespace

MutedTranslation::MutedTranslation() : errorsBefore(translationErrorCount) { ++mutedDepth; }

MutedTranslation::~MutedTranslation() { --mutedDepth; }

int32_t MutedTranslation::errors() const { return translationErrorCount - errorsBefore; }

void translationError(std::string_view prefix, std::string_view name, std::string_view suffix) {
  ++translationErrorCount;
  if (mutedDepth > 0) return;
  ErrorControl& errors = program().errorOutput;
  errors.beginOutput(prefix);
  screen() << name;
  errors.endOutput(suffix);
}

BodyTranslation translateBody(Subgoals* body, RelationalDatabase* database,
                              bool writtenColumnOrder, ParameterList* head) {
  if (body == nullptr || database == nullptr) return {};
  bodyTranslator translation(database->relations, head);
  BodyTranslation result = translation.translateBody(body);
  if (writtenColumnOrder && translation.reordered && result.expression != nullptr) {
    result = translation.inWrittenColumnOrder(body->literals, result);
  }
  return result;
}

BodyTranslation bodyTranslator::translateBody(Subgoals* body) {
  columns = new ParameterList();
  if (body == nullptr || body->literals == nullptr || body->literals->count == 0) {
    // Comparisons alone (a query such as ?- <(1, 2).) select from the one tuple of no
    // column: it is the answer when they hold.
    if (body != nullptr && body->builtIns != nullptr && body->builtIns->count > 0) {
      return {translateBuiltIns(body->builtIns, trueRelation()), columns};
    }
    return {nullptr, columns};
  }
  planDrops(body);
  Relation* expression = translateLiterals(body->literals);
  if (expression != nullptr && body->builtIns != nullptr && body->builtIns->count > 0) {
    expression = translateBuiltIns(body->builtIns, expression);
  }
  return {expression, columns};
}

Relation* bodyTranslator::translateLiterals(LiteralList* literals) {
  columns = new ParameterList();
  boundVariables.clear();
  Relation* accumulated = nullptr;
  std::vector<Literal*> run;
  int32_t i = 1;
  while (i <= literals->count) {
    Literal* literal = slot(literals, i);
    if (literal == nullptr) {
      ++i;
      continue;
    }
    if (!literal->isNegative()) {
      // The run of positive literals up to the next negated one: a negated literal sees
      // exactly the variables of the positive literals written before it, in any order.
      run.clear();
      for (; i <= literals->count; ++i) {
        Literal* next = slot(literals, i);
        if (next == nullptr) continue;
        if (next->isNegative()) break;
        run.push_back(next);
      }
      const std::vector<std::vector<std::size_t>> groups = existentialGroups(run);
      const std::vector<std::size_t> order =
          groups.empty() ? joinOrder(run, accumulated != nullptr) : std::vector<std::size_t>();
      if (!groups.empty()) {
        accumulated = translateRunWithGroups(accumulated, run, groups);
        if (accumulated == nullptr) return nullptr;
      } else if (order.empty()) {
        for (Literal* positive : run) {
          LiteralTranslation translated = translateLiteral(positive, dropsOf(positive));
          if (translated.expression == nullptr) return nullptr;
          accumulated = translatePositiveLiteral(accumulated, translated);
          accumulated = dropSpentColumns(accumulated, positive);
        }
      } else {
        // The literals are still translated in written order, so that an error names the
        // same literal and relations are filed in the same order as without the reordering;
        // what each drops follows from the join order.
        std::vector<std::vector<std::string_view>> drops(run.size());
        for (std::size_t k : order) drops[k] = dropsOf(run[k]);
        std::vector<LiteralTranslation> translations;
        translations.reserve(run.size());
        for (std::size_t k = 0; k < run.size(); ++k) {
          translations.push_back(translateLiteral(run[k], drops[k]));
          if (translations.back().expression == nullptr) return nullptr;
        }
        for (std::size_t k : order) {
          accumulated = translatePositiveLiteral(accumulated, translations[k]);
          accumulated = dropSpentColumns(accumulated, run[k]);
        }
        reordered = true;
      }
      for (Literal* positive : run) {
        forEachVariable(positive, [this](std::string_view v) { boundVariables.insert(v); });
      }
      continue;
    }
    ++i;
    dropsOf(literal);
    LiteralTranslation translated = translateLiteral(literal);
    if (translated.expression == nullptr) return nullptr;
    if (accumulated == nullptr) {
      translationError("Subgoal !", literal->name, " has no positive literals on the left");
      return nullptr;
    }
    accumulated = translateNegativeLiteral(accumulated, translated);
    if (accumulated == nullptr) {
      translationError("Negated Subgoal !", literal->name, " contains no bound variable");
      return nullptr;
    }
    accumulated = dropSpentColumns(accumulated, literal);
  }
  return accumulated;
}

template <class Visit>
void bodyTranslator::forEachVariable(Literal* literal, Visit&& visit) {
  ParameterList* parameters = literal->parameters;
  if (parameters == nullptr) return;
  for (int32_t i = 1; i <= parameters->count; ++i) {
    Parameter* term = slot(parameters, i);
    if (term != nullptr && term->isVariable()) visit(std::string_view(term->text));
  }
}

void bodyTranslator::planDrops(Subgoals* body) {
  dropping = false;
  needed.clear();
  pendingUses.clear();
  totalUses.clear();
  keptVariables.clear();
  unjoinedUses.clear();
  literalsUnjoined = 0;
  if (head == nullptr) return;
  int32_t positives = 0;
  body->literals->scan([&](Literal* literal) {
    if (literal != nullptr && !literal->isNegative()) ++positives;
  });
  if (positives < 2) return;
  dropping = true;
  // The marker column of a magic literal stays, as the magic-set rewriting keeps it.
  needed.insert(magicMarker);
  auto variablesOf = [this](ParameterList* parameters) {
    if (parameters == nullptr) return;
    parameters->scan([this](Parameter* term) {
      if (term != nullptr && term->isVariable()) needed.insert(term->text);
    });
  };
  variablesOf(head);
  if (body->builtIns != nullptr) {
    body->builtIns->scan([&](BuiltIn* builtIn) {
      if (builtIn != nullptr) variablesOf(builtIn->arguments);
    });
  }
  body->literals->scan([this](Literal* literal) {
    if (literal == nullptr) return;
    forEachVariable(literal, [this](std::string_view v) { ++pendingUses[v]; });
  });
  totalUses = pendingUses;
  unjoinedUses = pendingUses;
  body->literals->scan([this](Literal* literal) {
    if (literal != nullptr) ++literalsUnjoined;
  });
}

Relation* bodyTranslator::dropSpentColumns(Relation* joined, Literal* literal, bool project) {
  if (!dropping || joined == nullptr) return joined;
  forEachVariable(literal, [this](std::string_view v) { --unjoinedUses[v]; });
  if (--literalsUnjoined <= 0 || !project) return joined;
  auto* kept = new ARITY_LIST_CLASS();
  auto* keptColumns = new ParameterList();
  for (int32_t k = 1; k <= columns->count; ++k) {
    Parameter* v = slot(columns, k);
    if (v == nullptr) continue;
    const std::string_view text(v->text);
    if (needed.count(text) == 0 && unjoinedUses[text] <= 0) continue;
    kept->insert_integer(k);
    keptColumns->append(v);
  }
  // The projection is a stored node, which takes the join out of the chain of joins that
  // a project-join reads without storing them (see ProJoin::eval): it pays when it at least
  // halves the columns that the rest of the body carries.
  const int32_t spent = columns->count - kept->count;
  if (spent == 0 || spent < kept->count) return joined;
  columns = keptColumns;
  return initialised(new Projection(joined, kept));
}

std::vector<std::string_view> bodyTranslator::dropsOf(Literal* literal) {
  std::vector<std::string_view> dropped;
  if (!dropping) return dropped;
  forEachVariable(literal, [this](std::string_view v) { --pendingUses[v]; });
  if (literal->isNegative()) return dropped;
  forEachVariable(literal, [&](std::string_view v) {
    if (needed.count(v) > 0 || pendingUses[v] > 0 || keptVariables.count(v) > 0) return;
    if (std::find(dropped.begin(), dropped.end(), v) == dropped.end()) dropped.push_back(v);
  });
  forEachVariable(literal, [&](std::string_view v) {
    if (std::find(dropped.begin(), dropped.end(), v) == dropped.end()) keptVariables.insert(v);
  });
  return dropped;
}

std::vector<std::vector<std::size_t>> bodyTranslator::existentialGroups(
    const std::vector<Literal*>& run) {
  std::vector<std::vector<std::size_t>> groups;
  if (!dropping || run.size() < 2) return groups;
  // The literals of the run connected through shared variables: `component[k]` is the
  // first literal of literal k's group, found through the literal that first held each
  // variable.
  const std::size_t n = run.size();
  std::vector<std::size_t> component(n);
  for (std::size_t k = 0; k < n; ++k) component[k] = k;
  auto root = [&](std::size_t k) {
    while (component[k] != k) k = component[k] = component[component[k]];
    return k;
  };
  std::unordered_map<std::string_view, std::size_t> holder;
  for (std::size_t k = 0; k < n; ++k) {
    forEachVariable(run[k], [&](std::string_view v) {
      auto [held, fresh] = holder.try_emplace(v, k);
      if (fresh) return;
      const std::size_t a = root(held->second);
      const std::size_t b = root(k);
      if (a != b) component[std::max(a, b)] = std::min(a, b);
    });
  }
  std::vector<std::vector<std::size_t>> members(n);
  for (std::size_t k = 0; k < n; ++k) members[root(k)].push_back(k);
  // A group of two literals or more is existential when every occurrence of each of its
  // variables is inside it and none is needed.
  std::unordered_map<std::string_view, int32_t> uses;
  for (std::vector<std::size_t>& group : members) {
    if (group.size() < 2) continue;
    uses.clear();
    for (std::size_t k : group) forEachVariable(run[k], [&](std::string_view v) { ++uses[v]; });
    bool closed = true;
    for (const auto& [v, count] : uses) {
      auto total = totalUses.find(v);
      closed = closed && needed.count(v) == 0 && total != totalUses.end() && total->second == count;
    }
    if (closed) groups.push_back(std::move(group));
  }
  return groups;
}

Relation* bodyTranslator::translateRunWithGroups(
    Relation* accumulated, const std::vector<Literal*>& run,
    const std::vector<std::vector<std::size_t>>& groups) {
  const std::size_t n = run.size();
  std::vector<bool> grouped(n, false);
  for (const std::vector<std::size_t>& group : groups) {
    for (std::size_t k : group) grouped[k] = true;
  }
  // The join order of the other literals and of each group's own literals, as indices into
  // `run`; what each literal drops follows from them.
  auto ordered = [this](const std::vector<std::size_t>& indices, const std::vector<Literal*>& run,
                        bool before) {
    std::vector<Literal*> literals;
    literals.reserve(indices.size());
    for (std::size_t k : indices) literals.push_back(run[k]);
    const std::vector<std::size_t> order = joinOrder(literals, before);
    if (order.empty()) return indices;
    std::vector<std::size_t> result;
    result.reserve(indices.size());
    for (std::size_t k : order) result.push_back(indices[k]);
    return result;
  };
  std::vector<std::size_t> others;
  for (std::size_t k = 0; k < n; ++k) {
    if (!grouped[k]) others.push_back(k);
  }
  const std::vector<std::size_t> othersOrder = ordered(others, run, accumulated != nullptr);
  reordered = reordered || othersOrder != others;
  std::vector<std::vector<std::size_t>> groupOrders;
  groupOrders.reserve(groups.size());
  for (const std::vector<std::size_t>& group : groups) {
    groupOrders.push_back(ordered(group, run, false));
  }
  std::vector<std::vector<std::string_view>> drops(n);
  for (std::size_t k : othersOrder) drops[k] = dropsOf(run[k]);
  for (const std::vector<std::size_t>& order : groupOrders) {
    for (std::size_t k : order) drops[k] = dropsOf(run[k]);
  }
  // Translated in written order, as every run is.
  std::vector<LiteralTranslation> translations;
  translations.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    translations.push_back(translateLiteral(run[k], drops[k]));
    if (translations.back().expression == nullptr) return nullptr;
  }
  for (std::size_t k : othersOrder) {
    accumulated = translatePositiveLiteral(accumulated, translations[k]);
    accumulated = dropSpentColumns(accumulated, run[k]);
  }
  // Each group is joined on its own columns, then projected onto none: one tuple whose
  // event is the OR of the group's joined tuples' events, which the product conjoins to
  // every tuple of the rest.
  ParameterList* bodyColumns = columns;
  for (const std::vector<std::size_t>& order : groupOrders) {
    columns = new ParameterList();
    Relation* group = nullptr;
    for (std::size_t k : order) {
      group = translatePositiveLiteral(group, translations[k]);
      // The group's last join is projected onto no column below.
      group = dropSpentColumns(group, run[k], k != order.back());
    }
    columns = bodyColumns;
    LiteralTranslation test;
    test.expression = initialised(new Projection(group, new ARITY_LIST_CLASS()));
    test.literalVariables = new ParameterList();
    accumulated = translatePositiveLiteral(accumulated, test);
  }
  return accumulated;
}

std::vector<std::size_t> bodyTranslator::joinOrder(const std::vector<Literal*>& run,
                                                   bool accumulated) {
  if (run.size() < 2) return {};
  // The products of the written order: a literal that shares no variable with the columns
  // before it (or holds none) while there are columns before it.
  std::unordered_set<std::string_view> seen;
  auto isBound = [&](std::string_view v) {
    return boundVariables.count(v) > 0 || seen.count(v) > 0;
  };
  int32_t writtenProducts = 0;
  bool before = accumulated;
  for (Literal* literal : run) {
    bool shares = false;
    forEachVariable(literal, [&](std::string_view v) { shares = shares || isBound(v); });
    if (before && !shares) ++writtenProducts;
    forEachVariable(literal, [&](std::string_view v) { seen.insert(v); });
    before = true;
  }
  if (writtenProducts == 0) return {};

  // The greedy order: next the literal with the most variables already bound, the first
  // written among equals. A product is taken only when no literal left shares a variable
  // with the columns, which gives the fewest products of all orders.
  const std::size_t n = run.size();
  std::vector<std::vector<std::string_view>> variables(n);
  std::vector<int32_t> score(n, 0);
  std::unordered_map<std::string_view, std::vector<std::size_t>> holders;
  for (std::size_t k = 0; k < n; ++k) {
    forEachVariable(run[k], [&](std::string_view v) {
      std::vector<std::string_view>& vs = variables[k];
      if (std::find(vs.begin(), vs.end(), v) != vs.end()) return;
      vs.push_back(v);
      if (boundVariables.count(v) > 0) {
        ++score[k];
      } else {
        holders[v].push_back(k);
      }
    });
  }
  std::set<std::pair<int32_t, std::size_t>> ranking;
  for (std::size_t k = 0; k < n; ++k) ranking.insert({-score[k], k});
  std::vector<bool> placed(n, false);
  std::vector<std::size_t> order;
  order.reserve(n);
  int32_t plannedProducts = 0;
  before = accumulated;
  while (!ranking.empty()) {
    const auto [negativeScore, best] = *ranking.begin();
    ranking.erase(ranking.begin());
    if (before && negativeScore == 0) ++plannedProducts;
    before = true;
    placed[best] = true;
    order.push_back(best);
    for (std::string_view v : variables[best]) {
      auto held = holders.find(v);
      if (held == holders.end()) continue;
      for (std::size_t k : held->second) {
        if (placed[k]) continue;
        ranking.erase({-score[k], k});
        ++score[k];
        ranking.insert({-score[k], k});
      }
      holders.erase(held);
    }
  }
  if (plannedProducts >= writtenProducts) return {};
  return order;
}

BodyTranslation bodyTranslator::inWrittenColumnOrder(LiteralList* literals,
                                                     const BodyTranslation& translation) {
  auto* written = new ParameterList();
  auto* positions = new ARITY_LIST_CLASS();
  bool inOrder = true;
  literals->scan([&](Literal* literal) {
    if (literal == nullptr || literal->isNegative() || literal->parameters == nullptr) return;
    literal->parameters->scan([&](Parameter* term) {
      if (term == nullptr || !term->isVariable() || written->has(term)) return;
      written->append(term);
      const int32_t p = translation.columns->position(term);
      positions->insert_integer(p);
      inOrder = inOrder && p == written->count;
    });
  });
  if (inOrder) return translation;
  return {initialised(new Projection(translation.expression, positions)), written};
}

bodyTranslator::LiteralTranslation bodyTranslator::translateLiteral(
    Literal* literal, const std::vector<std::string_view>& dropped) {
  LiteralTranslation translated;
  ParameterList* parameters = literal->parameters;
  const int32_t n = parameters == nullptr ? 0 : parameters->count;
  BaseRelation* relation = relations->get(literal->name, n);
  if (relation == nullptr) {
    translationError("Subgoal ", literal->name, " has wrong arity");
    return translated;
  }
  translated.literalVariables = new ParameterList();
  auto* keptPositions = new ARITY_LIST_CLASS();
  auto* conditions = new CONJUNCTION_CONDITION();
  // The first position of each dropped variable met so far.
  std::vector<std::pair<std::string_view, int32_t>> droppedAt;
  for (int32_t i = 1; i <= n; ++i) {
    Parameter* term = slot(parameters, i);
    if (term == nullptr || term->isUnused()) continue;
    if (!term->isVariable()) {
      conditions->insert(new EQUAL_CONDITION(new SelectionConstant(term->text), new Attribute(i)));
      continue;
    }
    const std::string_view text(term->text);
    if (std::find(dropped.begin(), dropped.end(), text) != dropped.end()) {
      auto first = std::find_if(droppedAt.begin(), droppedAt.end(),
                                [text](const auto& d) { return d.first == text; });
      if (first == droppedAt.end()) {
        droppedAt.emplace_back(text, i);
      } else {
        conditions->insert(new EQUAL_CONDITION(new Attribute(i), new Attribute(first->second)));
      }
      continue;
    }
    const int32_t k = translated.literalVariables->position(term);
    if (k > translated.literalVariables->count) {
      translated.literalVariables->append(term);
      keptPositions->insert_integer(i);
    } else {
      conditions->insert(
          new EQUAL_CONDITION(new Attribute(i), new Attribute(keptPositions->positionAt(k))));
    }
  }
  Relation* expression = relation;
  if (conditions->members->count == 1) {
    expression = initialised(new Selection(expression, conditions->members->get(1)));
  } else if (conditions->members->count > 1) {
    expression = initialised(new Selection(expression, conditions));
  }
  if (keptPositions->count < n) {
    auto* projection = initialised(new Projection(expression, keptPositions));
    // Of no column straight over the stored relation: a literal whose every variable goes.
    projection->existenceTest = keptPositions->count == 0 && expression == relation;
    expression = projection;
  }
  translated.expression = expression;
  return translated;
}

Relation* bodyTranslator::translatePositiveLiteral(Relation* accumulated,
                                                   const LiteralTranslation& literal) {
  ParameterList* variables = literal.literalVariables;
  if (accumulated == nullptr) {
    variables->scan([this](Parameter* v) {
      if (v != nullptr) columns->append(v);
    });
    return literal.expression;
  }
  auto* leftPositions = new ARITY_LIST_CLASS();
  auto* rightPositions = new ARITY_LIST_CLASS();
  for (int32_t k = 1; k <= variables->count; ++k) {
    Parameter* v = slot(variables, k);
    if (v == nullptr) continue;
    const int32_t p = columns->position(v);
    if (p > columns->count) {
      columns->append(v);
    } else {
      leftPositions->insert_integer(p);
      rightPositions->insert_integer(k);
    }
  }
  return initialised(new Join(accumulated, literal.expression, leftPositions, rightPositions));
}

Relation* bodyTranslator::translateNegativeLiteral(Relation* accumulated,
                                                   const LiteralTranslation& literal) {
  ParameterList* variables = literal.literalVariables;
  if (variables->count == 0) {
    // A ground negation: (the sure tuple of no column minus the literal's tuple) holds with
    // the event NOT of the literal's event, which the product conjoins to every body tuple.
    auto* literalSide = initialised(new Projection(literal.expression, new ARITY_LIST_CLASS()));
    auto* negation = initialised(new Difference(trueRelation(), literalSide));
    return initialised(
        new Join(accumulated, negation, new ARITY_LIST_CLASS(), new ARITY_LIST_CLASS()));
  }
  auto* accumulatedShared = new ARITY_LIST_CLASS();
  auto* literalShared = new ARITY_LIST_CLASS();
  for (int32_t k = 1; k <= columns->count; ++k) {
    Parameter* v = slot(columns, k);
    if (v == nullptr) continue;
    const int32_t p = variables->position(v);
    if (p <= variables->count) {
      accumulatedShared->insert_integer(k);
      literalShared->insert_integer(p);
    }
  }
  if (accumulatedShared->count == 0) return nullptr;
  const bool partial = accumulatedShared->count < columns->count;
  // The key side of a partial negation holds each shared value combination of the body as
  // a sure tuple: the join back to the body then gives every body tuple its own event AND
  // NOT the literal's, instead of the OR of all body events with that key.
  Relation* accumulatedSide = accumulated;
  if (partial) {
    auto* keys = new Projection(accumulated, accumulatedShared);
    keys->sureTuples = true;
    accumulatedSide = initialised(keys);
  }
  auto* literalSide = initialised(new Projection(literal.expression, literalShared));
  auto* difference = initialised(new Difference(accumulatedSide, literalSide));
  if (!partial) return difference;
  auto* sharedColumns = new ARITY_LIST_CLASS();
  for (int32_t k = 1; k <= accumulatedShared->count; ++k) sharedColumns->insert_integer(k);
  return initialised(new Join(accumulated, difference, accumulatedShared, sharedColumns));
}

Relation* bodyTranslator::translateBuiltIns(BuiltInList* builtIns, Relation* expression) {
  if (builtIns->count == 0) return expression;
  auto* conditions = new CONJUNCTION_CONDITION();
  for (int32_t i = 1; i <= builtIns->count; ++i) {
    BuiltIn* builtIn = slot(builtIns, i);
    if (builtIn == nullptr) continue;
    ATOM_CONDITION* condition = translateBuiltIn(builtIn);
    if (condition == nullptr) return nullptr;
    conditions->insert(condition);
  }
  if (conditions->members->count == 0) return expression;
  if (conditions->members->count == 1) {
    return initialised(new Selection(expression, conditions->members->get(1)));
  }
  return initialised(new Selection(expression, conditions));
}

ATOM_CONDITION* bodyTranslator::translateBuiltIn(BuiltIn* builtIn) {
  ATOM_CONDITION* condition = conditionFor(builtIn);
  if (builtIn->arguments == nullptr || builtIn->arguments->count != 2) {
    ++translationErrorCount;
    if (mutedDepth == 0) program().errorOutput.singleLine("wrong number of arguments for built in subgoal");
    return nullptr;
  }
  SelectionParameter* first = translateParameter(slot(builtIn->arguments, 1));
  SelectionParameter* second = translateParameter(slot(builtIn->arguments, 2));
  if (first == nullptr || second == nullptr || condition == nullptr) return nullptr;
  condition->left = first;
  condition->right = second;
  return condition;
}

SelectionParameter* bodyTranslator::translateParameter(Parameter* term) {
  if (term == nullptr) return nullptr;
  if (!term->isVariable()) return new SelectionConstant(term->text);
  const int32_t p = columns->position(term);
  if (p > columns->count) {
    translationError("Variable in built-in subgoal does not appear in another subgoal");
    return nullptr;
  }
  return new Attribute(p);
}

Relation* bodyTranslator::trueRelation() {
  const std::string_view name(&trueRelationName, 1);
  BaseRelation* relation = relations == nullptr ? nullptr : relations->get(name, 0);
  if (relation == nullptr) {
    relation = new BaseRelation();
    relation->name.push_back(trueRelationName);
    relation->init();
  }
  if (relation->count() == 0) relation->insertTuple(new BasicEvent());
  return relation;
}
