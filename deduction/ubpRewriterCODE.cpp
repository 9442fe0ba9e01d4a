/*
 * Renames derived literals by which arguments are bound and copies the rules under those names.
 * The query body is renamed first, which seeds `depList`. The worklist loop in `run` then takes
 * each listed name, copies the rules of its plain predicate, and rewrites each body, starting from
 * the head variables that the name marks bound. Rewriting a body can append further names, so the
 * loop ends once no new binding pattern turns up. New literals and heads point to the same
 * parameter lists as the originals, so those lists must not be altered through the copies.
 */
#include "deduction/ubpRewriterDEF.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/globals.h"

namespace {

// Trace levels tested on `translatorOutput`: the begin and end lines, the rewritten query and
// rules, and the per-argument binding notes.
constexpr int phaseLevel = 0;
constexpr int rulesLevel = 4;
constexpr int subgoalLevel = 11;

// Answers the element in slot `i`, none for an empty or deleted slot.
template <class List>
auto* slot(List* list, int32_t i) {
  auto* element = list->get(i);
  return list->isPlaceholder(element) ? nullptr : element;
}

// Answers a new literal of the exact class of `literal`.
Literal* sameClass(const Literal* literal) {
  // Only the class is carried over; the caller fills in name and parameters.
  if (literal->isNegative()) return new NegativeLiteral();
  return new PositiveLiteral();
}

}  // namespace

// The "@" sits at index 0, so the letter of 1-based argument k is at index k: for "@bfp", k = 1
// gives 'b' and k = 2 gives 'f'.
char adornmentLetter(const std::string& name, int32_t k) {
  if (name.empty() || name[0] != '@' || k < 1) return 'f';
  const auto at = static_cast<std::size_t>(k);
  if (at >= name.size()) return 'f';
  return name[at] == 'b' ? 'b' : 'f';
}

void DepList::insert(const std::string& adornedName, const std::string& plainName) {
  // The set decides whether the name is new, while the vector keeps the order in which `run`
  // expands names.
  if (!names.insert(adornedName).second) return;
  entries.push_back({adornedName, plainName});
}

void ubpRewriter::run() {
  if (database == nullptr) return;
  PROGRAM& prog = program();
  OutputControl& trace = prog.translatorOutput;
  if (trace.test(phaseLevel)) {
    trace.singleLine("(* BEGIN ubpRewriter *)");
    trace.tab();
  }
  if (prog.timingFlag) prog.ubpRewritingTimer.start();

  newDatabase = new DeductiveDatabase();
  newDatabase->init();
  newDatabase->relations = database->relations;
  // Done before any literal is rewritten, because `rewriteSubgoal` asks `isIdbRelation` to decide
  // whether a name gets a pattern.
  database->buildIdbTree();

  std::ostream& out = screen();
  // Without a query nothing seeds the worklist: `newQuery` stays null and no rule is copied into
  // `newDatabase`.
  if (query != nullptr) {
    newQuery = rewriteQueryBody(query);
    if (trace.test(rulesLevel)) {
      out << "(* UBP Rewriting: Query *)\n?- ";
      newQuery->display();
      out << ".\n\n(* UBP Rewriting: Rules *)\n";
    }
  }

  // The rules of every head name, in rule order.
  std::unordered_map<std::string_view, std::vector<Rule*>> rulesOf;
  // The map keys are views into the head names of the source rules, so those names must stay
  // unchanged while the map is in use.
  for (int32_t r = 1; r <= database->rules.count; ++r) {
    Rule* source = slot(&database->rules, r);
    if (source != nullptr && source->head != nullptr) rulesOf[source->head->name].push_back(source);
  }

  // The worklist grows while it is walked: every adorned predicate that a copied body
  // reaches is expanded in turn, once.
  for (std::size_t e = 0; e < depList.entries.size(); ++e) {
    // Both names are copied, not referenced: `rewriteBody` below can append to `entries`, and a
    // reallocation would leave references dangling.
    const std::string adornedName = depList.entries[e].adornedName;
    const std::string plainName = depList.entries[e].plainName;
    auto found = rulesOf.find(plainName);
    const bool matched = found != rulesOf.end();
    for (Rule* source : matched ? found->second : std::vector<Rule*>()) {
      auto* rule = new Rule();
      rule->init();
      rule->head->name = adornedName;
      rule->head->parameters = source->head->parameters;
      rule->weight = source->weight;
      // A source that is itself a copy passes on its own origin, so the link skips intermediate
      // copies.
      rule->origin = source->origin != nullptr ? source->origin : source;
      // Fresh for each rule, since `rewriteBody` adds the variables it binds and these must not
      // leak into the next rule.
      BoundList boundList;
      buildBoundList(adornedName, source->head->parameters, boundList);
      rule->body = rewriteBody(source->body, boundList);
      newDatabase->insertRule(rule);
      if (trace.test(rulesLevel)) {
        out << "  ";
        rule->display();
        out << '\n';
      }
    }
    if (!matched) out << "(* UBP rewriter: Internal error: base relation not found *)\n";
  }

  if (prog.timingFlag) prog.ubpRewritingTimer.stop();
  if (trace.test(phaseLevel)) {
    trace.backTab();
    trace.singleLine("(* END ubpRewriter *)");
  }
}

// The new name is built left to right: "@", one letter per argument, then the old name. With only
// X bound, a derived p(X, Y, 3) becomes "@bfbp" and Y is returned as free. Constants count as
// bound. A literal that is not derived keeps its plain name but still reports its free variables,
// which `rewriteBody` needs for ordering.
ubpRewriter::SubgoalRewriting ubpRewriter::rewriteSubgoal(Literal* literal,
                                                         const BoundList* boundList) {
  SubgoalRewriting result;
  const bool derived = database->isIdbRelation(literal->name);
  Literal* fresh = sameClass(literal);
  if (derived) fresh->name.push_back('@');
  // An empty list gives the same letters as none; folding the two only selects the "all free"
  // trace.
  if (boundList != nullptr && boundList->empty()) boundList = nullptr;
  fresh->parameters = literal->parameters;
  OutputControl& trace = program().translatorOutput;
  const bool traced = trace.test(subgoalLevel);
  std::ostream& out = screen();
  if (traced) {
    fresh->display();
    out << ": ";
  }
  result.freeVariables = new ParameterList();
  if (ParameterList* parameters = literal->parameters) {
    if (boundList == nullptr && traced) out << "all free\n";
    for (int32_t i = 1; i <= parameters->count; ++i) {
      Parameter* p = slot(parameters, i);
      if (p == nullptr) continue;
      const bool bound = !p->isVariable() || (boundList != nullptr && boundList->has(p));
      if (traced && boundList != nullptr) {
        out << (!p->isVariable() ? "constant, " : bound ? "bound, " : "free, ");
      }
      if (derived) fresh->name += bound ? 'b' : 'f';
      if (!bound) result.freeVariables->append(p);
    }
    if (traced && boundList != nullptr) out << '\n';
  }
  fresh->name += literal->name;
  result.newLiteral = fresh;
  return result;
}

// Query literals keep their order and pass no bindings to each other: in p(X), q(X) both arguments
// are 'f', and only constants give 'b'.
Subgoals* ubpRewriter::rewriteQueryBody(Subgoals* body) {
  auto* fresh = new Subgoals();
  fresh->init();
  fresh->builtIns = body->builtIns;
  if (body->literals == nullptr) return fresh;
  body->literals->scan([&](Literal* literal) {
    if (literal == nullptr) return;
    SubgoalRewriting r = rewriteSubgoal(literal, nullptr);
    noteAdorned(r.newLiteral, literal->name);
    fresh->literals->append(r.newLiteral);
  });
  return fresh;
}

// For "@bfp" and head arguments (X, Y) the list becomes {X}. A constant in a bound position adds
// nothing, as it counts as bound anyway.
void ubpRewriter::buildBoundList(const std::string& adornedName, ParameterList* parameters,
                                 BoundList& boundList) {
  if (parameters == nullptr) return;
  for (int32_t k = 1; k <= parameters->count; ++k) {
    Parameter* p = slot(parameters, k);
    if (p != nullptr && p->isVariable() && adornmentLetter(adornedName, k) == 'b') boundList.add(p);
  }
}

void ubpRewriter::noteAdorned(Literal* literal, const std::string& plainName) {
  if (!literal->name.empty() && literal->name[0] == '@') depList.insert(literal->name, plainName);
}

// Orders the positive literals greedily by bound arguments. With X bound, the body q(Y, Z), r(X,
// Y) starts with 0 bound arguments for q and 1 for r, so r is placed first. That binds Y, a
// derived q changes from "@ffq" to "@bfq", and q follows.
Subgoals* ubpRewriter::rewriteBody(Subgoals* body, BoundList& boundList) {
  auto* fresh = new Subgoals();
  fresh->init();
  if (body == nullptr) return fresh;
  fresh->builtIns = body->builtIns;
  if (body->literals == nullptr) return fresh;

  struct Waiting {
    Literal* literal;
    ParameterList* freeVariables;
    std::string plainName;
    // The place in the waiting order, smallest first.
    int64_t order = 0;
    // Derived from the free list, so it rises as variables are deleted there.
    int32_t boundCount() const {
      const int32_t n = literal->parameters == nullptr ? 0 : literal->parameters->count;
      return n - freeVariables->count;
    }
  };
  std::vector<Waiting> waiting;
  std::vector<Literal*> negated;
  // The name enters the worklist only on placement, when its letters are final; noting it earlier
  // would expand patterns that no literal ends up using.
  auto place = [&](const Waiting& w) {
    fresh->literals->append(w.literal);
    noteAdorned(w.literal, w.plainName);
  };
  body->literals->scan([&](Literal* literal) {
    if (literal == nullptr) return;
    // Held back and not yet adorned, so that the positive literals can bind their variables first.
    if (!literal->isPositive()) {
      negated.push_back(literal);
      return;
    }
    SubgoalRewriting r = rewriteSubgoal(literal, &boundList);
    Waiting w{r.newLiteral, r.freeVariables, literal->name};
    // Nothing left to bind, so it goes ahead of all waiting literals, in body order. This includes
    // literals without arguments.
    if (r.freeVariables->count == 0) {
      place(w);
      return;
    }
    waiting.push_back(std::move(w));
  });

  // The waiting order is the first waiting literal, then the others from the last back. The
  // next literal chosen is the one with the most bound arguments, the earliest in waiting
  // order among equals: the first of `ranking`. `waitingOn` lists, per free variable, the
  // waiting literals that hold it, so that binding a variable visits only those.
  const auto m = static_cast<int64_t>(waiting.size());
  std::set<std::pair<int32_t, int64_t>> ranking;
  std::vector<std::size_t> byOrder(waiting.size());
  std::unordered_map<std::string_view, std::vector<std::size_t>> waitingOn;
  for (std::size_t w = 0; w < waiting.size(); ++w) {
    // With four waiting literals, indexes 0, 1, 2, 3 get orders 0, 3, 2, 1.
    waiting[w].order = w == 0 ? 0 : m - static_cast<int64_t>(w);
    byOrder[static_cast<std::size_t>(waiting[w].order)] = w;
    // The count is negated so that the set's first element has the most bound arguments.
    ranking.insert({-waiting[w].boundCount(), waiting[w].order});
    waiting[w].freeVariables->scan([&](Parameter* v) {
      if (v == nullptr) return;
      std::vector<std::size_t>& holders = waitingOn[v->text];
      // Indexes arrive in ascending order, so comparing with the last holder is enough to drop a
      // variable repeated within one literal.
      if (holders.empty() || holders.back() != w) holders.push_back(w);
    });
  }

  std::vector<bool> placed(waiting.size(), false);
  std::vector<std::size_t> touched;
  while (!ranking.empty()) {
    const std::size_t best = byOrder[static_cast<std::size_t>(ranking.begin()->second)];
    ranking.erase(ranking.begin());
    touched.clear();
    ParameterList* freed = waiting[best].freeVariables;
    for (int32_t i = 1; i <= freed->count; ++i) {
      Parameter* v = slot(freed, i);
      if (v == nullptr) continue;
      boundList.add(v);
      auto holders = waitingOn.find(v->text);
      if (holders == waitingOn.end()) continue;
      for (std::size_t w : holders->second) {
        if (w != best && !placed[w]) touched.push_back(w);
      }
      // Each variable is bound once, so its holders are never needed again; a repeat in `freed`
      // finds no entry and is skipped.
      waitingOn.erase(holders);
    }
    place(waiting[best]);
    placed[best] = true;

    // The literals that hold a variable just bound, in waiting order: their newly bound
    // arguments become "b", and a literal left without free variables is placed.
    std::sort(touched.begin(), touched.end(), [&](std::size_t a, std::size_t b) {
      return waiting[a].order < waiting[b].order;
    });
    // A literal sharing two of the freed variables is listed twice. Without this step it could be
    // placed twice in the body.
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (std::size_t t : touched) {
      Waiting& w = waiting[t];
      // The ranking key depends on the bound count, so the old entry must go before
      // `freeVariables` changes; afterwards the key would no longer match.
      ranking.erase({-w.boundCount(), w.order});
      // Collected first, so that the deletions below do not disturb the walk over the same list.
      std::vector<Parameter*> nowBound;
      for (int32_t k = 1; k <= w.freeVariables->count; ++k) {
        Parameter* v = slot(w.freeVariables, k);
        if (v != nullptr && boundList.has(v)) nowBound.push_back(v);
      }
      for (Parameter* v : nowBound) {
        // Position p is also the index of the letter, because "@" takes index 0. Names without "@"
        // are left as they are.
        const int32_t p = w.literal->parameters->position(v);
        if (p <= w.literal->parameters->count && !w.literal->name.empty() &&
            w.literal->name[0] == '@' && static_cast<std::size_t>(p) < w.literal->name.size()) {
          w.literal->name[static_cast<std::size_t>(p)] = 'b';
        }
        w.freeVariables->delete_(v);
      }
      // A completed literal is not put back into the ranking, so the outer loop cannot choose it
      // again.
      if (w.freeVariables->count == 0) {
        place(w);
        placed[t] = true;
        continue;
      }
      ranking.insert({-w.boundCount(), w.order});
    }
  }

  // By now the list holds the bound head variables and all variables of the positive literals.
  // Negated literals keep their order and add nothing to the list, so a variable found only in
  // them stays 'f' in each.
  for (Literal* literal : negated) {
    SubgoalRewriting r = rewriteSubgoal(literal, &boundList);
    fresh->literals->append(r.newLiteral);
    noteAdorned(r.newLiteral, literal->name);
  }
  return fresh;
}
