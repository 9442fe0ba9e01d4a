/*
 * Turns the rules of a program into supplementary, magic and negation-replacement rules, so that
 * evaluation follows the bindings a query asks for. `run` seeds the query's bindings as facts,
 * splits rule i at its body literals into a chain of relations "$i.1", "$i.2" and so on, and lets
 * the chain before a derived literal ask for that literal's bindings. Negated derived literals are
 * read through "[]" relations, which `negationPhase` and `smrP2` define with dependency rules and
 * outer-loop rules. The steps share literal objects and meet through generated names and column
 * orders, so these must stay the same wherever they are built.
 */
#include "deduction/smrRewriterDEF.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "deduction/deductiveToRelationalDEF.h"
#include "deduction/ubpRewriterDEF.h"
#include "events/basicEventDEF.h"
#include "foundation/globals.h"

namespace {

// Levels of `translatorOutput` tested before printing: 0 and 1 frame the phases and steps, 5 shows
// rules, 6 facts and 7 the seeds made from the query.
constexpr int phaseLevel = 0;
constexpr int stepLevel = 1;
constexpr int rulesLevel = 5;
constexpr int factsLevel = 6;
constexpr int seedLevel = 7;

// Generated relations are told apart by these prefixes: for @bfp they give "**@bfp", "[]@bfp" and
// "*@bfp", while "$" is followed by a rule and a literal number. Several steps put the same name
// together independently, so they must all use these constants.
const std::string magicPrefix = "**";
const std::string herbrandBase = "*hb";
const std::string supplementaryPrefix = "$";
const std::string replacementPrefix = "[]";
const std::string decidedPrefix = "*";
const std::string positiveMarker = "(+)";
const std::string negativeMarker = "(-)";

// Answers the element in slot `i`, none for an empty or deleted slot.
template <class List>
auto* slot(List* list, int32_t i) {
  // Callers walk from 1 to `count` and skip the nulls, so slot numbers can serve as rule and
  // literal numbers.
  auto* element = list->get(i);
  return list->isPlaceholder(element) ? nullptr : element;
}

int32_t countOf(ParameterList* parameters) { return parameters == nullptr ? 0 : parameters->count; }

// Answers a new rule (weight 1.0) with an empty head and body.
Rule* newRule() {
  auto* rule = new Rule();
  rule->init();
  return rule;
}

Literal* newPositive(std::string name) {
  auto* literal = new PositiveLiteral();
  literal->init();
  literal->name = std::move(name);
  return literal;
}

// Answers a new sure one-row tuple of `values`.
BasicEvent* sureTuple(std::initializer_list<std::string_view> values) {
  auto* tuple = new BasicEvent();
  for (std::string_view v : values) tuple->insert(v);
  tuple->probability = 1.0;
  return tuple;
}

// Answers, for every place k of `literal` (from 1), the first free place that holds the same
// variable when k is a free place, else k itself.
std::vector<int32_t> firstFreePlaces(Literal* literal) {
  const int32_t n = countOf(literal->parameters);
  // Index 0 is unused, so places count from 1. !@bffp(Y, F, F) gives 1, 2, 2 for its three places;
  // a bound place, a constant or an empty slot stands for itself even when its value recurs.
  std::vector<int32_t> first(static_cast<std::size_t>(n) + 1);
  for (int32_t k = 1; k <= n; ++k) {
    first[static_cast<std::size_t>(k)] = k;
    Parameter* p = slot(literal->parameters, k);
    if (p == nullptr || !p->isVariable() || adornmentLetter(literal->name, k) != 'f') continue;
    for (int32_t m = 1; m < k; ++m) {
      Parameter* q = slot(literal->parameters, m);
      if (q != nullptr && adornmentLetter(literal->name, m) == 'f' && q->equal(p)) {
        first[static_cast<std::size_t>(k)] = m;
        break;
      }
    }
  }
  return first;
}

// Answers the text that sets a negated literal apart from other uses of its predicate with the
// same binding pattern when it repeats a variable at free places: "=" and the places, joined
// by ".", of every such variable in order of its first place (!@bffp(Y, F, F) gives "=2.3").
// Empty when no free variable repeats, the case of the names as defined.
std::string equalFreePlaces(Literal* literal) {
  const std::vector<int32_t> first = firstFreePlaces(literal);
  std::string text;
  const auto n = static_cast<int32_t>(first.size()) - 1;
  // Only a place that is its own first place can open a group, so a variable is written once: F,
  // G, F, G at four free places give "=1.3=2.4".
  for (int32_t m = 1; m <= n; ++m) {
    if (first[static_cast<std::size_t>(m)] != m) continue;
    std::string group;
    for (int32_t k = m + 1; k <= n; ++k) {
      if (first[static_cast<std::size_t>(k)] == m) group += "." + std::to_string(k);
    }
    if (!group.empty()) text += "=" + std::to_string(m) + group;
  }
  return text;
}

}  // namespace

void smrRewriter::traceRule(int level, Rule* rule) {
  OutputControl& trace = program().translatorOutput;
  if (!trace.test(level)) return;
  trace.tabulate();
  rule->display();
  screen() << '\n';
}

// The order of the steps matters. The query's facts must be in place before `smrP14a` looks for a
// seeded magic relation, and the first pass over the rules fills `magicHeadLiterals` and
// `negationReplacements`, which `smrP13`, `negationPhase` and `smrP2` read. Without a database
// nothing happens; without a query no seed facts are made.
void smrRewriter::run() {
  if (database == nullptr) return;
  PROGRAM& prog = program();
  OutputControl& trace = prog.translatorOutput;
  if (trace.test(phaseLevel)) {
    trace.singleLine("(* BEGIN smrRewriter *)");
    trace.tab();
  }
  if (prog.timingFlag) prog.smrRewritingTimer.start();

  newDatabase = new DeductiveDatabase();
  newDatabase->init();
  // The relation list is shared, not copied, so facts inserted through `newDatabase` go to the
  // list that the source database uses too.
  newDatabase->relations = database->relations;
  // These collections are keyed by rule number or by generated names and texts, so entries left
  // from an earlier run would be taken for those of this program.
  dependsRules.clear();
  negativeDependsRules.clear();
  supplementaryLiterals.clear();
  magicHeadLiterals.clear();
  dnQuotes.clear();
  negationReplacements.clear();
  replacementNames.clear();
  isReplaced.clear();
  dependencyTexts.clear();

  newDatabase->insertFact(herbrandBase, sureTuple({positiveMarker}));
  newDatabase->insertFact(herbrandBase, sureTuple({negativeMarker}));
  database->buildIdbTree();
  if (query != nullptr) smrP0(query);

  if (trace.test(rulesLevel)) {
    trace.singleLine("(* SMR Rewriting: P1 Rules *)");
    trace.tab();
  }
  RuleList& rules = database->rules;
  for (int32_t i = 1; i <= rules.count; ++i) {
    Rule* rule = slot(&rules, i);
    if (rule == nullptr) continue;
    // Growing to the slot number keeps rule i at index i - 1 when slots are skipped: with slot 2
    // empty, rule 3 still lands at index 2 and index 1 stays null.
    magicHeadLiterals.resize(static_cast<std::size_t>(i), nullptr);
    magicHeadLiterals[static_cast<std::size_t>(i - 1)] = smrP11(rule);
    std::vector<Rule*> supplementRules;
    LiteralList* literals = rule->body == nullptr ? nullptr : rule->body->literals;
    for (int32_t j = 1; literals != nullptr && j <= literals->count; ++j) {
      Literal* literal = slot(literals, j);
      if (literal == nullptr) continue;
      Rule* made = nullptr;
      // Only a negated literal over a derived relation needs a replacement; a negated literal over
      // another relation is read as it stands by `smrP14a`.
      if (!literal->isPositive() && database->isIdbRelation(literal->name)) {
        made = smrP14b(rule, literal, i, j);
      } else {
        made = smrP14a(rule, literal, i, j);
      }
      supplementRules.push_back(made);
    }
    // This has to wait until every literal of the rule has picked its comparisons, and it comes
    // before the rules are inserted and traced.
    attachRemainingBuiltIns(rule, supplementRules);
    for (Rule* made : supplementRules) {
      newDatabase->insertRule(made);
      traceRule(rulesLevel, made);
    }
    newDatabase->insertRule(smrP12(rule, i));
  }

  if (trace.test(stepLevel)) {
    trace.singleLine("(* BEGIN smrP13 *)");
    trace.tab();
  }
  // The second pass makes one rule per derived body literal, positive or negated, that asks for
  // the literal's bindings. It reads the supplementary literals cached during the first pass, so
  // both passes use the same names and columns.
  for (int32_t i = 1; i <= rules.count; ++i) {
    Rule* rule = slot(&rules, i);
    if (rule == nullptr || rule->body == nullptr || rule->body->literals == nullptr) continue;
    LiteralList* literals = rule->body->literals;
    for (int32_t j = 1; j <= literals->count; ++j) {
      Literal* literal = slot(literals, j);
      if (literal == nullptr || !database->isIdbRelation(literal->name)) continue;
      Rule* made = smrP13(rule, literal, i, j);
      newDatabase->insertRule(made);
      traceRule(rulesLevel, made);
    }
  }
  if (trace.test(stepLevel)) {
    trace.backTab();
    trace.singleLine("(* END   smrP13 *)");
  }

  // Without a negated derived literal no replacement has to be defined, and dependency rules would
  // have no reader.
  if (!negationReplacements.empty()) negationPhase();
  // Ends the indentation opened under the P1 heading, which also covers the rules of `smrP13` and
  // of the negation phase.
  if (trace.test(rulesLevel)) trace.backTab();
  // The list may grow while it is walked: a replacement predicate is listed once.
  for (std::size_t k = 0; k < negationReplacements.size(); ++k) {
    smrP2(negationReplacements[k]);
  }

  if (trace.test(rulesLevel)) {
    trace.singleLine("(* SMR Rewriting: P2 Rules *)");
    trace.tab();
    newDatabase->outerLoopRules.scan([this](Rule* rule) {
      if (rule != nullptr) traceRule(rulesLevel, rule);
    });
    trace.backTab();
  }
  if (trace.test(factsLevel)) {
    trace.singleLine("(* SMR Rewriting: Facts *)");
    trace.tab();
    newDatabase->relations->scan([&trace](BaseRelation* relation) {
      if (relation != nullptr) relation->displayTuple(screen(), trace.indentation);
    });
    trace.backTab();
  }
  if (prog.timingFlag) prog.smrRewritingTimer.stop();
  if (trace.test(phaseLevel)) {
    trace.backTab();
    trace.singleLine("(* END   smrRewriter *)");
  }
}

// Turns the derived literals of the query into magic facts made of their constants in order and
// then the sign. A positive @bfp(a, X) gives **@bfp(a, (+)), and the same literal negated gives
// **@bfp(a, (-)). The sign stands last because `smrP11` and `smrP13` put it there too.
void smrRewriter::smrP0(Subgoals* body) {
  OutputControl& trace = program().translatorOutput;
  if (trace.test(stepLevel)) trace.singleLine("(* BEGIN smrP0 *)");
  if (body->literals != nullptr) {
    body->literals->scan([&](Literal* literal) {
      if (literal == nullptr || !database->isIdbRelation(literal->name)) return;
      auto* tuple = new BasicEvent();
      if (literal->parameters != nullptr) {
        literal->parameters->scan([tuple](Parameter* p) {
          if (p != nullptr && p->isConstant()) tuple->insert(p->text);
        });
      }
      tuple->insert(literal->isPositive() ? positiveMarker : negativeMarker);
      tuple->probability = 1.0;
      newDatabase->insertFact(magicPrefix + literal->name, tuple);
      if (trace.test(seedLevel)) {
        tuple->display(screen(), 0);
        screen() << '\n';
      }
    });
  }
  if (trace.test(stepLevel)) trace.singleLine("(* END   smrP0 *)");
}

// Builds the literal through which a rule finds out for which bindings its head is wanted. For a
// head @bfp(X, Y) it is **@bfp(X, (_)): the bound parameters, then a variable in the sign column,
// so that positive and negated demands both match. A constant at a bound place is kept, so the
// literal matches only demands for that constant.
Literal* smrRewriter::smrP11(Rule* rule) {
  OutputControl& trace = program().translatorOutput;
  if (trace.test(stepLevel)) trace.singleLine("(* BEGIN smrP11 *)");
  Literal* magic = newPositive(magicPrefix + rule->head->name);
  ParameterList* head = rule->head->parameters;
  for (int32_t k = 1; k <= countOf(head); ++k) {
    Parameter* p = slot(head, k);
    if (p != nullptr && adornmentLetter(rule->head->name, k) == 'b') magic->parameters->append(p);
  }
  magic->parameters->append(new Variable("(_)"));
  return magic;
}

// Closes the chain: the head is derived from the supplementary literal after the last body
// literal. Only this rule takes over the weight of the user rule; the supplementary and magic
// rules keep 1.0, so the weight is not applied again at every link. The head's parameter list is
// shared with the user rule, not copied.
Rule* smrRewriter::smrP12(Rule* rule, int32_t i) {
  OutputControl& trace = program().translatorOutput;
  if (trace.test(stepLevel)) trace.singleLine("(* BEGIN smrP12 *)");
  Rule* made = newRule();
  made->head->name = rule->head->name;
  made->head->parameters = rule->head->parameters;
  made->weight = rule->weight;
  // A rule that was itself derived hands on its own origin, so the link leads to the user rule and
  // not to one in between.
  made->origin = rule->origin != nullptr ? rule->origin : rule;
  const int32_t n = rule->body == nullptr || rule->body->literals == nullptr ? 0 : rule->body->literals->count;
  made->body->literals->append(buildSupplement(rule, i, n));
  return made;
}

// Answers the literal that holds what is known before literal j (from 1): the magic head literal
// for the first, else the supplementary literal after literal j - 1. The same object stands in
// several rules, so callers may add it to a body but must not change it.
Literal* smrRewriter::bindingsBefore(Rule* rule, int32_t i, int32_t j) {
  if (j == 1) return magicHeadLiterals[static_cast<std::size_t>(i - 1)];
  return buildSupplement(rule, i, j - 1);
}

// Makes the rule that carries the chain across literal j by joining what was known before with the
// literal. If rule 1 is @bfp(X, Y) :- e(X, Z), @bfp(Z, Y), the results are $1.1(X, Z) :- **@bfp(X,
// (_)), e(X, Z) and $1.2(X, Y) :- $1.1(X, Z), @bfp(Z, Y).
Rule* smrRewriter::smrP14a(Rule* rule, Literal* literal, int32_t i, int32_t j) {
  OutputControl& trace = program().translatorOutput;
  if (trace.test(stepLevel)) trace.singleLine("(* BEGIN smrP14a *)");
  Rule* made = newRule();
  made->head = static_cast<PositiveLiteral*>(buildSupplement(rule, i, j));
  BuiltInList* builtIns = rule->body->builtIns;
  if (j == 1) {
    Literal* magic = magicHeadLiterals[static_cast<std::size_t>(i - 1)];
    BaseRelation* seeded = newDatabase->relations->exists(magic->name);
    // A magic literal with one column holds only the sign and binds nothing. If its relation
    // already has a tuple, the demand is certain and the literal can go; otherwise it must stay,
    // because the demand may arise only during evaluation.
    const bool leftOut = magic->parameters->count == 1 && seeded != nullptr && seeded->count() > 0;
    if (!leftOut) made->body->literals->append(magic);
    // No `previous` is given for the first literal, so a comparison between one of its variables
    // and a bound head variable outside it is not picked here; `attachRemainingBuiltIns` adds it
    // later.
    made->body->builtIns = selectBuiltIns(literal->parameters, nullptr, builtIns);
  } else {
    Literal* previous = buildSupplement(rule, i, j - 1);
    made->body->literals->append(previous);
    made->body->builtIns = selectBuiltIns(literal->parameters, previous->parameters, builtIns);
  }
  made->body->literals->append(literal);
  return made;
}

// Makes the chain rule for a negated derived literal by reading a positive "[]" relation instead.
// Only bound arguments are passed on, because the free ones merely ask whether some tuple exists:
// !@bffp(Y, F, F) is read as []@bffp=2.3(Y). A bound constant becomes a new variable and an extra
// literal that ties the variable to the constant.
Rule* smrRewriter::smrP14b(Rule* rule, Literal* literal, int32_t i, int32_t j) {
  OutputControl& trace = program().translatorOutput;
  if (trace.test(stepLevel)) trace.singleLine("(* BEGIN smrP14b *)");
  Rule* made = newRule();
  made->head = static_cast<PositiveLiteral*>(buildSupplement(rule, i, j));
  Literal* before = bindingsBefore(rule, i, j);
  made->body->literals->append(before);
  made->body->builtIns = selectBuiltIns(literal->parameters, j == 1 ? nullptr : before->parameters,
                                        rule->body->builtIns);
  Literal* replacement =
      newPositive(replacementPrefix + literal->name + equalFreePlaces(literal));
  int32_t counter = 0;
  Subgoals* bindings = checkBound(literal, replacement->parameters, counter);
  made->body->literals->append(replacement);
  bindings->literals->scan([made](Literal* l) {
    if (l != nullptr) made->body->literals->append(l);
  });
  // The first use of a name queues the replacement for `smrP2`. Later uses with that name read the
  // same relation, so it is defined once, from the parameters of the first use.
  if (replacementNames.insert(replacement->name).second) {
    negationReplacements.push_back({countOf(literal->parameters), replacement, literal});
  }
  return made;
}

// Makes the rule that passes demand on: whatever is known before literal j asks for the bound
// arguments of literal j. If rule 1 is @bfp(X, Y) :- e(X, Z), @bfp(Z, Y), its second literal gives
// **@bfp(Z, (+)) :- $1.1(X, Z). Free places are left out, so the head has one column per bound
// place and one for the sign.
Rule* smrRewriter::smrP13(Rule* rule, Literal* literal, int32_t i, int32_t j) {
  Rule* made = newRule();
  made->body->literals->append(bindingsBefore(rule, i, j));
  made->head->name = magicPrefix + literal->name;
  ParameterList* parameters = literal->parameters;
  for (int32_t k = 1; k <= countOf(parameters); ++k) {
    Parameter* p = slot(parameters, k);
    if (p == nullptr || adornmentLetter(literal->name, k) != 'b') continue;
    if (p->isVariable()) {
      made->head->parameters->append(p);
      continue;
    }
    // The name joins j - 1 and the place, so two constants of one literal never share a variable:
    // a constant at place 1 of literal 2 becomes "*1.1".
    auto* v = new Variable("*" + std::to_string(j - 1) + "." + std::to_string(k));
    made->head->parameters->append(v);
    made->body->literals->append(makeNewHerbrand(p, v));
  }
  // The sign keeps negated demands apart from positive ones. The dependency and replacement rules
  // ask for "(-)", so bindings wanted only positively cause no work there.
  made->head->parameters->append(new Constant(literal->isPositive() ? positiveMarker : negativeMarker));
  newDatabase->relations->get(made->head->name, made->head->parameters->count);
  return made;
}

// Builds all supplementary literals of rule i at the first request and hands out the same objects
// afterwards. An empty vector can mean "not built yet" because `buildSupplements` answers at least
// entry 0. Since heads and bodies of several rules hold the same literal, its parameters must not
// change once it is handed out; j runs from 0 to the number of body literals.
Literal* smrRewriter::buildSupplement(Rule* rule, int32_t i, int32_t j) {
  std::vector<Literal*>& made = supplementaryLiterals[i];
  if (made.empty()) made = buildSupplements(rule, i);
  return made[static_cast<std::size_t>(j)];
}

// Answers the literals "$i.0" to "$i.n". If rule 1 is @bfp(X, Y) :- e(X, Z), @bfp(Z, Y), they are
// $1.0(X), $1.1(X, Z) and $1.2(X, Y): Z is kept only while literal 2 still needs it, and Y enters
// once literal 2 holds it. The columns are bound head variables, variables used later, variables
// of open comparisons, then free head variables met so far.
std::vector<Literal*> smrRewriter::buildSupplements(Rule* rule, int32_t i) {
  LiteralList* literals = rule->body == nullptr ? nullptr : rule->body->literals;
  const int32_t n = literals == nullptr ? 0 : literals->count;
  std::vector<Literal*> made(static_cast<std::size_t>(n) + 1);
  auto supplement = [&](int32_t j, ParameterList* bound) {
    Literal* literal = newPositive(supplementaryPrefix + std::to_string(i) + "." + std::to_string(j));
    literal->parameters = bound;
    made[static_cast<std::size_t>(j)] = literal;
  };
  {
    auto* free = new ParameterList();
    auto* bound = new ParameterList();
    MakeFreeBound(rule, free, bound);
    supplement(0, bound);
  }
  if (n == 0) return made;

  // Every variable of the body gets a number; its occurrences are kept in body order. The
  // supplementary literal after literal j holds, after the bound head variables, the
  // variables of literals 1 to j that a later literal uses, in the order of their first use
  // after j: `alive` keeps them ordered by that use, and moves only the variables of
  // literal j as j advances, so the sweep costs what the literals it builds hold.
  struct Occurrence {
    int32_t literal;
    int32_t position;
    Parameter* parameter;
  };
  // The keys are views of the parameters' own text, so that text must not change while the
  // literals are being built.
  std::unordered_map<std::string_view, int32_t> numberOf;
  std::vector<std::vector<Occurrence>> occurrences;
  for (int32_t l = 1; l <= n; ++l) {
    Literal* literal = slot(literals, l);
    if (literal == nullptr || literal->parameters == nullptr) continue;
    for (int32_t k = 1; k <= literal->parameters->count; ++k) {
      Parameter* p = slot(literal->parameters, k);
      if (p == nullptr || !p->isVariable()) continue;
      auto [at, added] = numberOf.try_emplace(p->text, static_cast<int32_t>(occurrences.size()));
      if (added) occurrences.emplace_back();
      occurrences[static_cast<std::size_t>(at->second)].push_back({l, k, p});
    }
  }
  auto numberOfVariable = [&](const Parameter* p) {
    if (!p->isVariable()) return -1;
    auto found = numberOf.find(p->text);
    return found == numberOf.end() ? -1 : found->second;
  };
  const std::size_t variables = occurrences.size();
  std::vector<bool> seen(variables, false);
  std::vector<std::size_t> next(variables, 0);
  std::vector<bool> isAlive(variables, false);
  std::set<std::tuple<int32_t, int32_t, int32_t>> alive;

  // A comparison with a variable that literals 1 to j do not bind contributes its
  // variables that they do bind: it is open from the first literal that binds one of its
  // variables until the literal that binds the last.
  std::vector<BuiltIn*> comparisons;
  if (rule->body->builtIns != nullptr) {
    rule->body->builtIns->scan([&](BuiltIn* b) {
      if (b != nullptr && b->arguments != nullptr) comparisons.push_back(b);
    });
  }
  // If X first occurs in literal 1 and Z in literal 3, X < Z opens at 1 and closes at 3, so $i.1
  // and $i.2 carry X even when no later literal uses it. Index n + 1 takes comparisons with a
  // variable that no literal holds; the sweep ends at n, so they stay open.
  std::vector<std::vector<int32_t>> opensAt(static_cast<std::size_t>(n) + 2);
  std::vector<std::vector<int32_t>> closesAt(static_cast<std::size_t>(n) + 2);
  for (std::size_t c = 0; c < comparisons.size(); ++c) {
    int32_t first = n + 1;
    int32_t last = 0;
    bool anyVariable = false;
    comparisons[c]->arguments->scan([&](Parameter* p) {
      if (p == nullptr || !p->isVariable()) return;
      anyVariable = true;
      const int32_t v = numberOfVariable(p);
      const int32_t bindsAt =
          v < 0 ? n + 1 : occurrences[static_cast<std::size_t>(v)].front().literal;
      first = std::min(first, bindsAt);
      last = std::max(last, bindsAt);
    });
    // Nothing has to be carried for a comparison that has no variables or whose variables occur in
    // no literal.
    if (!anyVariable || first > n) continue;
    opensAt[static_cast<std::size_t>(first)].push_back(static_cast<int32_t>(c));
    closesAt[static_cast<std::size_t>(last)].push_back(static_cast<int32_t>(c));
  }
  std::set<int32_t> open;

  std::unordered_set<std::string_view> inSupplement;
  for (int32_t j = 1; j <= n; ++j) {
    Literal* current = slot(literals, j);
    if (current != nullptr && current->parameters != nullptr) {
      current->parameters->scan([&](Parameter* p) {
        const int32_t v = p == nullptr ? -1 : numberOfVariable(p);
        if (v < 0) return;
        const auto u = static_cast<std::size_t>(v);
        seen[u] = true;
        const std::vector<Occurrence>& uses = occurrences[u];
        // An earlier place of the same literal has already moved this variable on, as for the
        // second X in e(X, X), so its entry in `alive` is up to date.
        if (next[u] < uses.size() && uses[next[u]].literal > j) return;
        if (isAlive[u]) {
          const Occurrence& o = uses[next[u]];
          // The entry is found by the key it was inserted with, so it must go before `next`
          // advances and the key changes.
          alive.erase({o.literal, o.position, v});
        }
        while (next[u] < uses.size() && uses[next[u]].literal <= j) ++next[u];
        // A variable used in literals 1 and 3 is alive after literal 1 with its use in literal 3
        // as key; after literal 3 no use is left and it drops out.
        isAlive[u] = next[u] < uses.size();
        if (isAlive[u]) alive.insert({uses[next[u]].literal, uses[next[u]].position, v});
      });
    }
    // Opening comes before closing because both can fall on one literal: a comparison whose
    // variables all first occur in literal j is inserted and erased at once. In the reverse order
    // it would stay open to the end.
    for (int32_t c : opensAt[static_cast<std::size_t>(j)]) open.insert(c);
    for (int32_t c : closesAt[static_cast<std::size_t>(j)]) open.erase(c);

    // Both lists are made anew for every j, since the finished literal keeps `bound` as its
    // parameter list; one shared list would give every literal the same columns.
    auto* free = new ParameterList();
    auto* bound = new ParameterList();
    MakeFreeBound(rule, free, bound);
    inSupplement.clear();
    bound->scan([&](Parameter* p) {
      if (p != nullptr) inSupplement.insert(p->text);
    });
    for (const auto& [literal, position, v] : alive) {
      Parameter* p = occurrences[static_cast<std::size_t>(v)][next[static_cast<std::size_t>(v)]].parameter;
      // A bound head variable that a later literal also uses already has its column and gets no
      // second one.
      if (inSupplement.insert(p->text).second) bound->append(p);
    }
    for (int32_t c : open) {
      comparisons[static_cast<std::size_t>(c)]->arguments->scan([&](Parameter* p) {
        const int32_t v = p == nullptr ? -1 : numberOfVariable(p);
        if (v < 0 || !seen[static_cast<std::size_t>(v)]) return;
        bound->append(p);
        inSupplement.insert(p->text);
      });
    }
    // `smrP12` reads the free head variables from the last link only, so each is carried on from
    // the first literal that holds it, even if no later literal uses it.
    free->scan([&](Parameter* p) {
      if (p == nullptr || inSupplement.count(p->text) != 0) return;
      const int32_t v = numberOfVariable(p);
      const bool inCurrent = current != nullptr && current->parameters != nullptr &&
                             current->parameters->has(p);
      if ((v >= 0 && seen[static_cast<std::size_t>(v)]) || inCurrent) {
        bound->append(p);
        inSupplement.insert(p->text);
      }
    });
    supplement(j, bound);
  }
  return made;
}

// Sorts the head's variables by their adornment, in place order. Under a name without a leading
// "@" all of them count as bound, so they are columns from "$i.0" on. Constants go to neither
// list, because they need no column to be carried in.
void smrRewriter::MakeFreeBound(Rule* rule, ParameterList* free, ParameterList* bound) {
  ParameterList* head = rule->head->parameters;
  const bool adorned = !rule->head->name.empty() && rule->head->name[0] == '@';
  for (int32_t k = 1; k <= countOf(head); ++k) {
    Parameter* p = slot(head, k);
    if (p == nullptr || !p->isVariable()) continue;
    if (adorned && adornmentLetter(rule->head->name, k) == 'f') {
      free->append(p);
    } else {
      bound->append(p);
    }
  }
}

// Appends to `target` one parameter per bound place of `literal`, in place order, and answers the
// literals that tie the new variables to their constants. For @bbq(a, Y) the target gets %_1 and
// Y, and the answer holds one literal over the relation of a. The caller owns `counter`, so two
// calls that fill the same target go on counting and do not reuse a name.
Subgoals* smrRewriter::checkBound(Literal* literal, ParameterList* target, int32_t& counter) {
  auto* bindings = new Subgoals();
  bindings->init();
  ParameterList* parameters = literal->parameters;
  for (int32_t k = 1; k <= countOf(parameters); ++k) {
    Parameter* p = slot(parameters, k);
    if (p == nullptr || adornmentLetter(literal->name, k) != 'b') continue;
    if (p->isConstant()) {
      ++counter;
      auto* v = new Variable("%_" + std::to_string(counter));
      target->append(v);
      bindings->literals->append(makeNewHerbrand(p, v));
    } else {
      target->append(p);
    }
  }
  return bindings;
}

// Answers a literal that restricts `variable` to `constant`: it reads a one-column relation into
// which the constant's text is inserted here as a sure fact. The constant thus reaches a rule
// through a join.
Literal* smrRewriter::makeNewHerbrand(Parameter* constant, Parameter* variable) {
  const std::string name = constantRelationName(newDatabase->relations, constant->text);
  newDatabase->insertFact(name, sureTuple({constant->text}));
  Literal* literal = newPositive(name);
  literal->parameters->append(variable);
  return literal;
}

// Picks the comparisons that can be tested once this literal is joined: two arguments, one of them
// in the literal, the other a constant or known from the literal or from `previous`. For X < Z
// with X in literal 1 and Z in literal 2, the first literal passes it over and the second picks
// it, because $i.1 carries X. The answer is an empty list, not null, when nothing fits, and
// `attachRemainingBuiltIns` relies on that.
BuiltInList* smrRewriter::selectBuiltIns(ParameterList* parameters, ParameterList* previous,
                                         BuiltInList* builtIns) {
  auto* selected = new BuiltInList();
  selected->init();
  if (builtIns == nullptr || parameters == nullptr) return selected;
  builtIns->scan([&](BuiltIn* b) {
    if (b == nullptr || b->arguments == nullptr || b->arguments->count != 2) return;
    Parameter* first = slot(b->arguments, 1);
    Parameter* second = slot(b->arguments, 2);
    if (first == nullptr || second == nullptr) return;
    auto other = [&](Parameter* p) {
      return p->isConstant() || parameters->has(p) || (previous != nullptr && previous->has(p));
    };
    if ((parameters->has(first) && other(second)) || (parameters->has(second) && other(first))) {
      selected->append(b);
    }
  });
  return selected;
}

// Places the comparisons that no literal picked, for example those over constants only, those
// without exactly two arguments, and those between a variable of the first literal and a bound
// head variable. Such a comparison goes to the earliest supplementary rule by which its variables
// are known, so it filters as soon as it can.
void smrRewriter::attachRemainingBuiltIns(Rule* rule, const std::vector<Rule*>& supplementRules) {
  if (rule->body == nullptr || rule->body->builtIns == nullptr || supplementRules.empty()) return;
  std::unordered_set<BuiltIn*> attached;
  for (Rule* made : supplementRules) {
    made->body->builtIns->scan([&attached](BuiltIn* b) {
      if (b != nullptr) attached.insert(b);
    });
  }
  // The literal number from which on each variable is known: 0 for a bound head variable,
  // else the first positive literal that holds it.
  std::unordered_map<std::string_view, int32_t> knownFrom;
  ParameterList* head = rule->head->parameters;
  for (int32_t k = 1; k <= countOf(head); ++k) {
    Parameter* p = slot(head, k);
    if (p != nullptr && p->isVariable() && adornmentLetter(rule->head->name, k) == 'b') {
      knownFrom.try_emplace(p->text, 0);
    }
  }
  LiteralList* literals = rule->body->literals;
  for (int32_t l = 1; literals != nullptr && l <= literals->count; ++l) {
    Literal* literal = slot(literals, l);
    // A negated literal gives its variables no values, so only positive ones count here.
    // `try_emplace` keeps the first entry, so a bound head variable stays at 0.
    if (literal == nullptr || literal->parameters == nullptr || !literal->isPositive()) continue;
    literal->parameters->scan([&](Parameter* p) {
      if (p != nullptr && p->isVariable()) knownFrom.try_emplace(p->text, l);
    });
  }
  const auto rules = static_cast<int32_t>(supplementRules.size());
  rule->body->builtIns->scan([&](BuiltIn* b) {
    if (b == nullptr || attached.count(b) != 0 || b->arguments == nullptr) return;
    // The first supplementary rule after which every variable of the comparison is bound;
    // a comparison without variables goes to the first.
    int32_t at = 1;
    b->arguments->scan([&](Parameter* p) {
      if (p == nullptr || !p->isVariable()) return;
      auto found = knownFrom.find(p->text);
      // With X bound by the head (0) and Y first held by literal 1, X < Y lands at 1 and goes to
      // the first rule. A variable that is not known anywhere sends its comparison to the last
      // rule.
      at = std::max(at, found == knownFrom.end() ? rules : found->second);
    });
    supplementRules[static_cast<std::size_t>(std::min(at, rules) - 1)]->body->builtIns->append(b);
  });
}

// Answers whether a rule with the same printed text was made before, and records the text if not.
// Variable names count, so a dependency is recognised only because its generated names are built
// from place numbers and come out the same in every step. The loop in `negationPhase` ends through
// this test.
bool smrRewriter::seenDependency(Rule* rule) {
  std::string text;
  rule->displayTo(text);
  return !dependencyTexts.insert(std::move(text)).second;
}

// Makes the dependency rules, whose relations pair a binding of a predicate that stands negated
// somewhere with a binding of a derived literal that its rules lead to. `smrP15one` covers the
// literals in the predicate's own rules and `smrP15two` extends them through further rules. The
// pairs that end in a negated literal tell `smrP2` what has to be decided first.
void smrRewriter::negationPhase() {
  OutputControl& trace = program().translatorOutput;
  RuleList& rules = database->rules;
  // Runs `body(rule, literal, i, j)` for every derived body literal of every rule.
  auto forDerivedLiterals = [&](auto&& body) {
    for (int32_t i = 1; i <= rules.count; ++i) {
      Rule* rule = slot(&rules, i);
      if (rule == nullptr || rule->body == nullptr || rule->body->literals == nullptr) continue;
      LiteralList* literals = rule->body->literals;
      for (int32_t j = 1; j <= literals->count; ++j) {
        Literal* literal = slot(literals, j);
        if (literal != nullptr && database->isIdbRelation(literal->name)) body(rule, literal, i, j);
      }
    }
  };

  if (trace.test(stepLevel)) {
    trace.singleLine("(* BEGIN smrP15one *)");
    trace.tab();
  }
  // Only the predicates that stand negated somewhere are asked for in a negated use; the
  // dependencies of the others would be read by no replacement rule.
  for (const NegationReplacement& e : negationReplacements) isReplaced.insert(e.negated->name);
  forDerivedLiterals([this](Rule* rule, Literal* literal, int32_t i, int32_t j) {
    if (isReplaced.count(rule->head->name) != 0) smrP15one(rule, literal, i, j);
  });
  if (trace.test(stepLevel)) {
    trace.backTab();
    trace.singleLine("(* END   smrP15one *)");
    trace.singleLine("(* BEGIN smrP15two *)");
    trace.tab();
  }
  // The dependencies are extended step by step until a step yields no rule not made before,
  // so a dependency through any number of positive steps is found. The first step links the
  // depending predicate's bindings to the arguments its rules pass on, as its rules are
  // written; every later step carries those bindings in the dependency relation alone, so
  // that one rule per (depending predicate, dependency read, literal) stands for all the
  // ways of linking, and the steps end once no such rule is new.
  std::vector<DependsRule> previous = dependsRules;
  bool linked = true;
  while (!previous.empty()) {
    // New rules are collected apart, so that a step extends just the rules of the step before and
    // the list being read does not grow meanwhile.
    std::vector<DependsRule> fresh;
    forDerivedLiterals([&](Rule* rule, Literal* literal, int32_t i, int32_t j) {
      smrP15two(rule, literal, i, j, previous, fresh, linked);
    });
    for (const DependsRule& e : fresh) {
      dependsRules.push_back(e);
      if (e.bodyLiteral->isNegative()) negativeDependsRules.push_back(e);
    }
    previous = std::move(fresh);
    linked = false;
  }
  if (trace.test(stepLevel)) {
    trace.backTab();
    trace.singleLine("(* END   smrP15two *)");
  }
  // Pruning comes before insertion, so that evaluation does not derive dependencies that no
  // replacement rule would read.
  keepReadDependencies();
  for (const DependsRule& e : dependsRules) {
    newDatabase->insertRule(e.rule);
    traceRule(rulesLevel, e.rule);
  }
}

void smrRewriter::keepReadDependencies() {
  // The relations that the replacement rules read ("*dn" + q + "_" + q', q negated somewhere),
  // and then every "*dp" relation that a kept rule reads.
  std::unordered_set<std::string> read;
  for (const DependsRule& e : negativeDependsRules) {
    if (isReplaced.count(e.headLiteral->name) != 0) read.insert(e.rule->head->name);
  }
  std::vector<std::string> work(read.begin(), read.end());
  std::unordered_map<std::string, std::vector<Rule*>> rulesOf;
  for (const DependsRule& e : dependsRules) rulesOf[e.rule->head->name].push_back(e.rule);
  // Walks back from the "*dn" relations to the "*dp" relations that feed them. A name is queued
  // only when it is new in `read`, so a relation that reads itself does not keep the walk going.
  while (!work.empty()) {
    const std::string name = std::move(work.back());
    work.pop_back();
    for (Rule* rule : rulesOf[name]) {
      rule->body->literals->scan([&](Literal* l) {
        if (l != nullptr && l->name.rfind("*dp", 0) == 0 && read.insert(l->name).second) {
          work.push_back(l->name);
        }
      });
    }
  }
  const auto unread = [&read](const DependsRule& e) { return read.count(e.rule->head->name) == 0; };
  // Both lists go through the same test, so `smrP2` finds no dependency relation whose rules were
  // dropped.
  dependsRules.erase(std::remove_if(dependsRules.begin(), dependsRules.end(), unread),
                     dependsRules.end());
  negativeDependsRules.erase(
      std::remove_if(negativeDependsRules.begin(), negativeDependsRules.end(), unread),
      negativeDependsRules.end());
}

// Makes the rule for one direct dependency. If rule 1 is @bfp(X, Y) :- e(X, Z), @bfp(Z, Y), its
// second literal gives a relation over (X, Z) with the body **@bfp(X, (-)), $1.1(X, Z): the
// negated question about X hangs on the binding Z. The bound places of the head come first and
// those of the literal after them, an order that `smrP15two` and `smrP2` count on.
void smrRewriter::smrP15one(Rule* rule, Literal* literal, int32_t i, int32_t j) {
  Rule* made = newRule();
  int32_t counter = 0;
  checkBound(rule->head, made->head->parameters, counter);
  made->body = checkBound(literal, made->head->parameters, counter);
  Literal* magic = newPositive(magicPrefix + rule->head->name);
  // Counting restarts at 0 so that constants of the rule's head get the same "%_" names in the
  // magic literal as in the made head, while `counter` went on to the literal's constants.
  int32_t headCounter = 0;
  checkBound(rule->head, magic->parameters, headCounter);
  magic->parameters->append(new Constant(negativeMarker));
  made->body->literals->append(magic);
  made->body->literals->append(bindingsBefore(rule, i, j));
  made->head->name =
      getDependsString(literal->isPositive()) + rule->head->name + "_" + literal->name;
  if (seenDependency(made)) return;
  dependsRules.push_back({made, rule->head, literal});
  if (literal->isNegative()) negativeDependsRules.push_back({made, rule->head, literal});
}

// Extends known dependencies by one rule: where p depends on q and `rule` derives q, p also
// depends on literal j of that rule. The made rule joins the relation from p to q with the
// bindings before literal j. Only "*dp" relations are extended, so a path stops at its first
// negated literal; what lies behind it is settled by that literal's own replacement.
void smrRewriter::smrP15two(Rule* rule, Literal* literal, int32_t i, int32_t j,
                            const std::vector<DependsRule>& previous,
                            std::vector<DependsRule>& fresh, bool linked) {
  for (const DependsRule& d : previous) {
    if (d.bodyLiteral->name != rule->head->name) continue;
    if (d.rule->head->name.rfind("*dp", 0) != 0) continue;
    Rule* made = newRule();
    Literal* dependency = newPositive(d.rule->head->name);
    Literal* depending = newPositive(d.headLiteral->name);
    ParameterList* dependingParameters = d.headLiteral->parameters;
    for (int32_t k = 1; k <= countOf(dependingParameters); ++k) {
      Parameter* p = slot(dependingParameters, k);
      if (p == nullptr) continue;
      if (adornmentLetter(d.headLiteral->name, k) != 'b') {
        depending->parameters->append(p);
        continue;
      }
      Parameter* v = nullptr;
      // In the first step a variable that p passes on to q is replaced by what stands at the same
      // place in the rule's head: if p passes X as q(X) and the rule derives q(U), the column
      // becomes U. A place that is not passed on, and every bound place in later steps, gets "*_"
      // and its number, such as "*_1".
      const int32_t pos = !linked || p->isConstant() || d.bodyLiteral->parameters == nullptr
                              ? 0
                              : d.bodyLiteral->parameters->position(p);
      if (pos >= 1 && pos <= d.bodyLiteral->parameters->count &&
          pos <= countOf(rule->head->parameters)) {
        v = slot(rule->head->parameters, pos);
      }
      if (v == nullptr) v = new Variable("*_" + std::to_string(k));
      // One parameter goes to all three literals, so the binding of p passes unchanged from the
      // relation read to the relation made. `depending` is stored with the new rule, so that the
      // next step can extend it in turn.
      dependency->parameters->append(v);
      made->head->parameters->append(v);
      depending->parameters->append(v);
    }
    int32_t headCounter = 0;
    checkBound(rule->head, dependency->parameters, headCounter);
    int32_t counter = 0;
    made->body = checkBound(literal, made->head->parameters, counter);
    made->body->literals->append(dependency);
    made->body->literals->append(bindingsBefore(rule, i, j));
    made->head->name =
        getDependsString(literal->isPositive()) + d.headLiteral->name + "_" + literal->name;
    if (seenDependency(made)) continue;
    fresh.push_back({made, depending, literal});
  }
}

namespace {

// Answers `replacement` itself when its parameters are pairwise distinct, else a literal of
// its name over distinct variables. The rules of "[]" + q are built over the first negated use
// of q, and a use that repeats a variable at two bound places (!q(Y, Y)) would otherwise narrow
// the definition that every other use (!q(Y, X)) reads.
Literal* withDistinctParameters(Literal* replacement) {
  // A first use !@bbq(Y, Y) leaves []@bbq(Y, Y) in the list, and the definition is built over
  // []@bbq(Y, ~=2) instead. The literal in the rule that uses it is not touched, so that rule
  // still asks for two equal values.
  std::unordered_set<std::string> seen;
  bool repeated = false;
  replacement->parameters->scan([&](Parameter* p) {
    if (p != nullptr && !seen.insert(p->text).second) repeated = true;
  });
  if (!repeated) return replacement;
  Literal* general = newPositive(replacement->name);
  int32_t k = 0;
  seen.clear();
  replacement->parameters->scan([&](Parameter* p) {
    if (p == nullptr) return;
    ++k;
    if (seen.insert(p->text).second) {
      general->parameters->append(p);
    } else {
      general->parameters->append(new Variable("~=" + std::to_string(k)));
    }
  });
  return general;
}

}  // namespace

// Defines one replacement: it holds for a binding that is asked for negated, has no tuple in the
// negated predicate, and depends on no undecided negated literal. For q that depends on a negated
// r, "*r" holds the bindings of r that are decided, "%1[]q" those of q that still wait for one of
// r, and the base rule is []q(A) :- **q(A, (-)), !q(A, F), !%1[]q(A).
void smrRewriter::smrP2(const NegationReplacement& entry) {
  Literal* replacement = withDistinctParameters(entry.literal);
  const int32_t arity = entry.arity;
  const std::string& name = entry.negated->name;
  // A free variable that the negated literal repeats stands at each of its places.
  const std::vector<int32_t> firstPlace = firstFreePlaces(entry.negated);
  RuleList& outer = newDatabase->outerLoopRules;
  std::unordered_set<std::string> selectedDn;
  int32_t n = 0;

  Rule* base = newRule();
  base->head = static_cast<PositiveLiteral*>(replacement);
  Literal* magic = newPositive(magicPrefix + name);
  replacement->parameters->scan([magic](Parameter* p) {
    if (p != nullptr) magic->parameters->append(p);
  });
  magic->parameters->append(new Constant(negativeMarker));
  base->body->literals->append(magic);
  auto* negated = new NegativeLiteral();
  negated->init();
  negated->name = name;
  // `next` counts bound places while k counts all, because the replacement has parameters for
  // bound places only. !@bffp(Y, F, F) becomes !@bffp(Y, ~2, ~2) here: place 3 takes the parameter
  // found at place 2, which works because one parameter is appended for every k.
  int32_t next = 1;
  for (int32_t k = 1; k <= arity; ++k) {
    Parameter* p = nullptr;
    const int32_t first = firstPlace[static_cast<std::size_t>(k)];
    if (adornmentLetter(name, k) == 'b') {
      p = slot(replacement->parameters, next++);
    } else if (first != k) {
      p = slot(negated->parameters, first);
    }
    if (p == nullptr) p = new Variable("~" + std::to_string(k));
    negated->parameters->append(p);
  }
  base->body->literals->append(negated);

  for (const DependsRule& e : negativeDependsRules) {
    if (e.headLiteral->name != name) continue;
    // Two uses of one predicate that differ in the free places they equate are decided apart.
    Literal* decided = e.bodyLiteral;
    const std::string equalPlaces = equalFreePlaces(decided);
    // Several rules can define one "*dn" relation, and a single auxiliary rule reads what they all
    // derive, so further entries for the same relation and equal places are passed over.
    if (!selectedDn.insert(e.rule->head->name + equalPlaces).second) continue;
    ++n;
    // `dnQuotes` outlasts this call: the rules that define a decided relation are appended at its
    // first use, and replacements handled later only read it. The reference lets the new head be
    // stored straight in the map.
    Literal*& quoteHead = dnQuotes[decided->name + equalPlaces];
    if (quoteHead == nullptr) {
      quoteHead = newPositive(decidedPrefix + decided->name + equalPlaces);
      Literal* holds = newPositive(decided->name);
      const std::vector<int32_t> decidedFirst = firstFreePlaces(decided);
      for (int32_t k = 1; k <= countOf(decided->parameters); ++k) {
        const int32_t first = decidedFirst[static_cast<std::size_t>(k)];
        if (first != k) {
          holds->parameters->append(slot(holds->parameters, first));
          continue;
        }
        auto* v = new Variable("~" + std::to_string(k));
        holds->parameters->append(v);
        // The head keeps bound places only; a free place just has to be filled by some tuple.
        if (adornmentLetter(decided->name, k) == 'b') quoteHead->parameters->append(v);
      }
      Literal* asked = newPositive(magicPrefix + decided->name);
      quoteHead->parameters->scan([asked](Parameter* p) {
        if (p != nullptr) asked->parameters->append(p);
      });
      asked->parameters->append(new Constant(negativeMarker));
      Rule* holdsRule = newRule();
      holdsRule->head = static_cast<PositiveLiteral*>(quoteHead);
      holdsRule->body->literals->append(asked);
      holdsRule->body->literals->append(holds);
      outer.append(holdsRule);
      // A binding is decided in a second way when its own replacement holds, that is, when the
      // predicate is known to have no tuple for it. The name has to be put together exactly as in
      // `smrP14b`, or the lookup misses it.
      if (replacementNames.count(replacementPrefix + decided->name + equalPlaces) != 0) {
        Rule* failsRule = newRule();
        failsRule->head = static_cast<PositiveLiteral*>(quoteHead);
        failsRule->body->literals->append(asked);
        Literal* fails = newPositive(replacementPrefix + decided->name + equalPlaces);
        fails->parameters = quoteHead->parameters;
        failsRule->body->literals->append(fails);
        outer.append(failsRule);
      }
    }
    // Lists the bindings of the replacement that still depend on something undecided. The number
    // keeps the auxiliaries of one replacement apart, as in "%1[]@bfp" and "%2[]@bfp".
    Rule* auxiliary = newRule();
    auxiliary->head->name = "%" + std::to_string(n) + replacement->name;
    auxiliary->head->parameters = replacement->parameters;
    // A binding stops being blocked once all it depends on is decided, so a tuple from an earlier
    // evaluation may no longer hold.
    auxiliary->replaceOnEval = true;
    // The arguments follow the column order of the dependency rules: first the binding of the
    // replaced predicate, then that of the negated literal it depends on.
    Literal* dependency = newPositive(e.rule->head->name);
    replacement->parameters->scan([dependency](Parameter* p) {
      if (p != nullptr) dependency->parameters->append(p);
    });
    quoteHead->parameters->scan([dependency](Parameter* p) {
      if (p != nullptr) dependency->parameters->append(p);
    });
    auxiliary->body->literals->append(dependency);
    auto* undecided = new NegativeLiteral();
    undecided->init();
    undecided->name = quoteHead->name;
    undecided->parameters = quoteHead->parameters;
    auxiliary->body->literals->append(undecided);
    outer.append(auxiliary);
    // The base rule gets one such literal per auxiliary, so one undecided dependency is enough to
    // hold the replacement back for that binding.
    auto* blocked = new NegativeLiteral();
    blocked->init();
    blocked->name = auxiliary->head->name;
    blocked->parameters = replacement->parameters;
    base->body->literals->append(blocked);
  }
  // The base rule is begun first but appended last, after its body is complete and after the
  // auxiliary rules whose relations it negates.
  outer.append(base);
}
