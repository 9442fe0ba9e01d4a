// worlds_oracle: a differential tester for the tarvolen engine.
//
// It generates many small random probabilistic Datalog programs (weighted and sure facts,
// weighted rules, disjointness keys, joins, repeated variables, constants, comparisons,
// recursion, stratified negation, also negations with variables that only a later literal
// binds, literals and groups of joined literals whose variables nothing else in the rule
// reads), answers each query by brute force over every possible world, and compares those
// probabilities with the answer lines the engine prints for the same program text, under
// semi-naive and under naive evaluation (both with magic sets switched off).
//
// Usage:
//   worlds_oracle TARVOLEN [--seed S] [--programs N] [--only I] [--jobs J] [--timeout SEC]
//                          [--fail-on-timeout] [--reduce K] [--reduce-timeouts] [--magic]
//                          [--profile default|keys|recursion|negation] [--keep] [--verbose]
//                          [--engine-option WORD]...
//   worlds_oracle --show N [--seed S] [--only I] [--profile P]
//
// Program I of seed S is always the same program (--only I checks it alone). A failing
// program is printed with the expected and the printed answers; the first K (default 3) are
// then shrunk while they keep failing and printed again. A run that exceeds the time limit
// (the full sieve is exponential in the number of conjunctions) is reported but counts as
// failed only with --fail-on-timeout. --magic also checks the engine with magic sets on.
// The last line counts the programs with rule weights and with negations bound later.
//
// A world fixes which stored facts hold: facts are independent events, except that the facts
// of a relation with a disjointness key that agree on the key positions exclude each other
// (at most one of a key group holds). A rule of weight w below 1.0 adds one independent event
// of probability w per head tuple it can derive (those of the closure of all facts under the
// rules without negations); a world fixes these too, and in it the rule derives a tuple only
// when its event for that tuple holds. In every world the program's least model is computed
// stratum by stratum; the probability of an answer tuple is the sum of the probabilities of
// the worlds whose model makes the query hold for that tuple. A negated variable that no
// positive literal before the negation binds means "there is no such value".
// Naive evaluation ignores rule weights: its answers are expected to be those of the program
// with every rule weight taken as 1.0. Weights of rules are drawn from a random source of
// their own, so that a program is otherwise the one drawn without them; with them the worlds
// stay at most 2^16.
//
// Exit status: 0 when every program agreed, 1 when some program failed, 2 on a usage error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int maxDomain = 8;               // constants per program; tuples of arity 2 fit 64 bits
constexpr int maxProbabilisticFacts = 14;  // so at most 2^14 worlds of the facts
constexpr double maxWorlds = 1 << 16;      // worlds of the facts and the rule weight events
constexpr int maxSureFacts = 3;
constexpr int maxVariables = 6;
constexpr double printedThreshold = 1e-12;  // answers below this need not be printed
constexpr double tolerance = 1e-9;
constexpr int maxQueryColumns = 4;

// ---------------------------------------------------------------------------------------
// Random numbers

// A random source with a fixed algorithm (splitmix64) and its own bounded draws, so that a
// seed gives the same programs with every standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Answers a number in 0 .. n-1.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool chance(int percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------------------
// Program model

enum class LiteralKind { positive, negative, comparison };
enum class Comparison { equal, notEqual, less, greater, lessEqual, greaterEqual };

const char* comparisonSymbol(Comparison op) {
  switch (op) {
    case Comparison::equal: return "=";
    case Comparison::notEqual: return "<>";
    case Comparison::less: return "<";
    case Comparison::greater: return ">";
    case Comparison::lessEqual: return "<=";
    case Comparison::greaterEqual: return ">=";
  }
  return "=";
}

// The comparison that a "!" before the symbol makes of `op`.
Comparison negatedComparison(Comparison op) {
  switch (op) {
    case Comparison::equal: return Comparison::notEqual;
    case Comparison::notEqual: return Comparison::equal;
    case Comparison::less: return Comparison::greaterEqual;
    case Comparison::greater: return Comparison::lessEqual;
    case Comparison::lessEqual: return Comparison::greater;
    case Comparison::greaterEqual: return Comparison::less;
  }
  return op;
}

// A parameter: a variable (id indexes the variable names) or a constant (id indexes the
// program's constants).
struct Term {
  bool isVariable = true;
  int id = 0;
};

// A body literal: a positive or negated predicate, or a comparison of two terms, written
// with "!" in front when `bang` is set.
struct Literal {
  LiteralKind kind = LiteralKind::positive;
  int relation = -1;
  Comparison op = Comparison::equal;
  bool bang = false;
  std::vector<Term> args;
};

// `stage` k > 0 places a rule or fact after the k-th query, so that only later queries see it.
// An empty weight text makes an ordinary rule (written without a weight).
struct Rule {
  int head = -1;
  std::vector<Term> headArgs;
  std::vector<Literal> body;
  int stage = 0;
  std::string weight;
};

// A fact statement; an empty weight text makes it sure (written without a weight).
struct Fact {
  int relation = -1;
  std::vector<int> values;
  std::string weight;
  int stage = 0;
};

// A predicate. keyItems is the item list of its "#" declaration ("dk,av"), empty for none.
struct RelationInfo {
  std::string name;
  int arity = 1;
  std::string keyItems;
};

struct Program {
  std::vector<std::string> constants;
  std::vector<RelationInfo> relations;
  std::vector<Fact> facts;
  std::vector<Rule> rules;
  std::vector<std::vector<Literal>> queries;
  uint64_t seed = 0;
  int index = 0;
  // Nonzero: the program text gets blanks, tabs and line ends at random places outside quoted
  // constants, which the parser skips (drawn from this seed).
  uint64_t noise = 0;
  // Nonzero: facts and rules are printed in a random interleaving (drawn from this seed).
  uint64_t interleave = 0;
};

const char* const variableNames[maxVariables] = {"X", "Y", "Z", "W", "_V", "U2"};

// The sure fact whose query separates the answers of two queries of one program.
constexpr const char* separatorRelation = "zz";
constexpr const char* separatorValue = "sep";
constexpr const char* separatorLine = "1.0(sep).";

double weightValue(const std::string& weight) {
  return weight.empty() ? 1.0 : std::strtod(weight.c_str(), nullptr);
}

// True when some rule has a weight below 1.0, so that semi-naive and naive evaluation answer
// otherwise.
bool hasRuleWeights(const Program& program) {
  return std::any_of(program.rules.begin(), program.rules.end(),
                     [](const Rule& rule) { return weightValue(rule.weight) < 1.0; });
}

// Answers the key positions (0-based) of a relation; no value when the relation has no key.
// As the parser reads a declaration: without any "av" item there is no key; "av" items
// alone give the empty key, under which all facts of the relation exclude each other.
std::optional<std::vector<int>> keyPositions(const RelationInfo& relation) {
  if (relation.keyItems.empty()) return std::nullopt;
  std::vector<int> positions;
  bool sawOther = false;
  std::stringstream items(relation.keyItems);
  std::string item;
  int position = 0;
  while (std::getline(items, item, ',')) {
    if (item == "dk") positions.push_back(position);
    if (item == "av") sawOther = true;
    ++position;
  }
  if (!sawOther) return std::nullopt;
  return positions;
}

// ---------------------------------------------------------------------------------------
// Program text

std::string termText(const Program& program, const Term& term) {
  return term.isVariable ? variableNames[term.id] : program.constants[term.id];
}

std::string argumentsText(const Program& program, const std::vector<Term>& args) {
  std::string text = "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += termText(program, args[i]);
  }
  return text + ")";
}

std::string literalText(const Program& program, const Literal& literal) {
  switch (literal.kind) {
    case LiteralKind::positive:
      return program.relations[literal.relation].name + argumentsText(program, literal.args);
    case LiteralKind::negative:
      return "!" + program.relations[literal.relation].name + argumentsText(program, literal.args);
    case LiteralKind::comparison:
      return std::string(literal.bang ? "!" : "") + comparisonSymbol(literal.op) +
             argumentsText(program, literal.args);
  }
  return "";
}

std::string bodyText(const Program& program, const std::vector<Literal>& body) {
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    if (i > 0) text += " & ";
    text += literalText(program, body[i]);
  }
  return text + ".";
}

// Writes the program in the engine's syntax: for every relation its key declaration, then its
// facts; then the rules; then the query.
std::string programText(const Program& program, const std::string& title) {
  std::string text = "(* " + title + " *)\n";
  if (program.queries.size() > 1) text += std::string(separatorRelation) + "(" + separatorValue + ").\n";
  for (size_t q = 0; q < program.queries.size(); ++q) {
    const int stage = static_cast<int>(q);
    // Between two queries a query of a relation of its own marks where the answers of the
    // next one begin.
    if (q > 0) text += "?- " + std::string(separatorRelation) + "(X).\n";
    std::vector<std::string> factLines, ruleLines;
    for (size_t r = 0; r < program.relations.size(); ++r) {
      const RelationInfo& relation = program.relations[r];
      if (stage == 0 && !relation.keyItems.empty()) text += "#" + relation.name + "(" + relation.keyItems + ").\n";
      for (const Fact& fact : program.facts) {
        if (fact.relation != static_cast<int>(r) || fact.stage != stage) continue;
        std::string line = fact.weight.empty() ? "" : fact.weight + " ";
        line += relation.name + "(";
        for (size_t i = 0; i < fact.values.size(); ++i) {
          if (i > 0) line += ", ";
          line += program.constants[fact.values[i]];
        }
        factLines.push_back(line + ").\n");
      }
    }
    for (const Rule& rule : program.rules) {
      if (rule.stage != stage) continue;
      ruleLines.push_back((rule.weight.empty() ? "" : rule.weight + " ") + program.relations[rule.head].name +
                          argumentsText(program, rule.headArgs) + " :- " + bodyText(program, rule.body) + "\n");
    }
    // Facts first, then rules; or, for a program with `interleave` set, a random merge of the
    // two that keeps the order within each.
    Random merge(program.interleave + static_cast<uint64_t>(q));
    size_t f = 0, r = 0;
    while (f < factLines.size() || r < ruleLines.size()) {
      const bool takeFact = r == ruleLines.size() ||
                            (f < factLines.size() && (program.interleave == 0 || merge.chance(50)));
      text += takeFact ? factLines[f++] : ruleLines[r++];
    }
    text += "?- " + bodyText(program, program.queries[q]) + "\n";
  }
  if (program.noise == 0) return text;
  // Blanks, tabs and line ends between any two characters outside quoted constants, also
  // inside names, numbers and the symbols ":-", "?-", "(*" and "*)"; never a line end right
  // after a ".", which would end a parameter list there.
  Random random(program.noise);
  const size_t titleEnd = text.find('\n') + 1;
  std::string noisy = text.substr(0, titleEnd);
  bool quoted = false;
  for (size_t i = titleEnd; i < text.size(); ++i) {
    noisy += text[i];
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && random.chance(8)) {
      const char* gap = random.chance(70) ? " " : random.chance(50) ? "\t" : "\n";
      noisy += text[i] == '.' && gap[0] == '\n' ? " " : gap;
    }
  }
  return noisy;
}

// ---------------------------------------------------------------------------------------
// Validity: safety and stratification

// Appends the variables of `args` that `bound` lacks to `bound`.
void bindVariables(const std::vector<Term>& args, std::vector<int>& bound) {
  for (const Term& term : args)
    if (term.isVariable && std::find(bound.begin(), bound.end(), term.id) == bound.end())
      bound.push_back(term.id);
}

bool allBound(const std::vector<Term>& args, const std::vector<int>& bound) {
  for (const Term& term : args)
    if (term.isVariable && std::find(bound.begin(), bound.end(), term.id) == bound.end()) return false;
  return true;
}

bool hasVariable(const std::vector<Term>& args) {
  for (const Term& term : args)
    if (term.isVariable) return true;
  return false;
}

// Answers true when some variable of `args` is in `bound`.
bool anyBound(const std::vector<Term>& args, const std::vector<int>& bound) {
  for (const Term& term : args)
    if (term.isVariable && std::find(bound.begin(), bound.end(), term.id) != bound.end()) return true;
  return false;
}

// True when a body is safe as the engine needs it: a positive literal first, every negated
// literal over at least one variable that positive literals before it bind (or over
// constants only), and every comparison over variables that some positive literal binds.
bool bodyIsSafe(const std::vector<Literal>& body) {
  std::vector<int> allPositive;
  for (const Literal& literal : body)
    if (literal.kind == LiteralKind::positive) bindVariables(literal.args, allPositive);
  if (allPositive.empty() && std::none_of(body.begin(), body.end(), [](const Literal& l) {
        return l.kind == LiteralKind::positive;
      }))
    return false;
  std::vector<int> boundSoFar;
  bool seenPositive = false;
  for (const Literal& literal : body) {
    switch (literal.kind) {
      case LiteralKind::positive:
        seenPositive = true;
        bindVariables(literal.args, boundSoFar);
        break;
      case LiteralKind::negative:
        // A negated variable that no positive literal before it binds reads as "there is no
        // such value" (later literals may bind it on their own); the engine needs one
        // variable bound before, or none at all (a ground negation).
        if (!seenPositive) return false;
        if (hasVariable(literal.args) && !anyBound(literal.args, boundSoFar)) return false;
        break;
      case LiteralKind::comparison:
        if (!allBound(literal.args, allPositive)) return false;
        break;
    }
  }
  return true;
}

// True when a negated literal of `body` has a variable that only a positive literal after it
// binds (the negation then reads "there is no such value" for that variable).
bool hasLateBoundNegation(const std::vector<Literal>& body) {
  std::vector<int> boundSoFar;
  for (size_t i = 0; i < body.size(); ++i) {
    const Literal& literal = body[i];
    if (literal.kind == LiteralKind::positive) bindVariables(literal.args, boundSoFar);
    if (literal.kind != LiteralKind::negative) continue;
    for (const Term& term : literal.args) {
      if (!term.isVariable || std::find(boundSoFar.begin(), boundSoFar.end(), term.id) != boundSoFar.end()) continue;
      for (size_t j = i + 1; j < body.size(); ++j)
        if (body[j].kind == LiteralKind::positive && anyBound(body[j].args, {term.id})) return true;
    }
  }
  return false;
}

bool programHasLateBoundNegation(const Program& program) {
  for (const Rule& rule : program.rules)
    if (hasLateBoundNegation(rule.body)) return true;
  for (const std::vector<Literal>& query : program.queries)
    if (hasLateBoundNegation(query)) return true;
  return false;
}

bool ruleIsSafe(const Rule& rule) {
  if (!bodyIsSafe(rule.body)) return false;
  std::vector<int> positive;
  for (const Literal& literal : rule.body)
    if (literal.kind == LiteralKind::positive) bindVariables(literal.args, positive);
  return allBound(rule.headArgs, positive);
}

// The strongly connected components of the predicate dependency graph (head -> body
// relation), dependencies first; empty when a negation lies inside a component.
std::vector<std::vector<int>> strata(const Program& program) {
  const int n = static_cast<int>(program.relations.size());
  std::vector<std::vector<int>> edges(n);
  for (const Rule& rule : program.rules)
    for (const Literal& literal : rule.body)
      if (literal.kind != LiteralKind::comparison) edges[rule.head].push_back(literal.relation);
  // Tarjan's algorithm; a component is emitted after every component it reaches.
  std::vector<int> index(n, -1), low(n, 0), component(n, -1), stack;
  std::vector<bool> onStack(n, false);
  std::vector<std::vector<int>> components;
  int counter = 0;
  auto visit = [&](auto&& self, int v) -> void {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    onStack[v] = true;
    for (int w : edges[v]) {
      if (index[w] < 0) {
        self(self, w);
        low[v] = std::min(low[v], low[w]);
      } else if (onStack[w]) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] == index[v]) {
      std::vector<int> members;
      int w;
      do {
        w = stack.back();
        stack.pop_back();
        onStack[w] = false;
        component[w] = static_cast<int>(components.size());
        members.push_back(w);
      } while (w != v);
      components.push_back(members);
    }
  };
  for (int v = 0; v < n; ++v)
    if (index[v] < 0) visit(visit, v);
  for (const Rule& rule : program.rules)
    for (const Literal& literal : rule.body)
      if (literal.kind == LiteralKind::negative && component[literal.relation] == component[rule.head])
        return {};
  return components;
}

// Answers the number of worlds: two per weighted fact without key, and one more than its size
// per key group.
int worldCount(const Program& program) {
  std::map<std::pair<int, std::vector<int>>, int> groups;
  double worlds = 1;
  for (const Fact& fact : program.facts) {
    if (fact.weight.empty()) continue;
    auto key = keyPositions(program.relations[fact.relation]);
    if (!key) {
      worlds *= 2;
      continue;
    }
    std::vector<int> keyValues;
    for (int p : *key) keyValues.push_back(fact.values[p]);
    ++groups[{fact.relation, keyValues}];
  }
  for (auto& group : groups) worlds *= group.second + 1;
  return worlds > 1e9 ? 1000000000 : static_cast<int>(worlds);
}

int ruleWeightEvents(const Program& program);

// Answers the number of worlds with the rule weight events: two more per event.
double worldsWithRuleWeights(const Program& program) {
  const int events = ruleWeightEvents(program);
  return events > 40 ? 1e12 : worldCount(program) * std::ldexp(1.0, events);
}

bool programIsValid(const Program& program) {
  for (const Rule& rule : program.rules)
    if (!ruleIsSafe(rule)) return false;
  if (program.queries.empty()) return false;
  for (const std::vector<Literal>& query : program.queries) {
    if (!bodyIsSafe(query)) return false;
    std::vector<int> queryVariables;
    for (const Literal& literal : query)
      if (literal.kind == LiteralKind::positive) bindVariables(literal.args, queryVariables);
    if (static_cast<int>(queryVariables.size()) > maxQueryColumns) return false;
  }
  if (strata(program).empty()) return false;
  if (worldCount(program) > (1 << maxProbabilisticFacts)) return false;
  return !hasRuleWeights(program) || worldsWithRuleWeights(program) <= maxWorlds;
}

// ---------------------------------------------------------------------------------------
// Generator

// How often the generator uses the features that interact most: disjointness keys,
// negations, transitive closures and other recursive literals, and programs with rule
// weights (percentages).
struct FeatureMix {
  int keyPercent = 30;
  int negationPercent = 35;
  int closurePercent = 30;
  int recursionPercent = 15;
  int ruleWeightPercent = 35;
  // How often the recursive rule of a closure also negates a derived relation below it, and
  // how often it then negates two.
  int closureNegationPercent = 0;
  int secondNegationPercent = 0;
};

// Answers the mix of a profile name ("default", "keys", "recursion", "negation"); none for
// another name.
std::optional<FeatureMix> featureMix(const std::string& profile) {
  FeatureMix mix;
  if (profile == "default") return mix;
  if (profile == "keys") {
    mix.keyPercent = 75;
    mix.negationPercent = 65;
    return mix;
  }
  if (profile == "recursion") {
    mix.closurePercent = 70;
    mix.recursionPercent = 50;
    return mix;
  }
  if (profile == "negation") {
    mix.closurePercent = 80;
    mix.recursionPercent = 50;
    mix.closureNegationPercent = 70;
    mix.secondNegationPercent = 40;
    return mix;
  }
  return std::nullopt;
}

class Generator {
 public:
  Generator(uint64_t seed, const FeatureMix& mix) : random_(seed), mix_(mix) {}

  Program generate() {
    for (;;) {
      Program program = attempt();
      if (programIsValid(program)) return program;
    }
  }

  bool chance(int percent) { return random_.chance(percent); }
  uint64_t draw() { return random_.next(); }

 private:
  Program attempt() {
    Program program;
    chooseConstants(program);
    const int baseCount = random_.between(2, 3);
    const char* const baseNames[] = {"p", "q", "r"};
    for (int i = 0; i < baseCount; ++i) {
      RelationInfo relation;
      relation.name = baseNames[i];
      relation.arity = randomArity(55);
      program.relations.push_back(relation);
    }
    makeFacts(program, baseCount);
    const int derivedCount = random_.between(1, 4);
    const char* const derivedNames[] = {"s", "t", "u", "v"};
    for (int i = 0; i < derivedCount; ++i) {
      RelationInfo relation;
      relation.name = derivedNames[i];
      relation.arity = randomArity(60);
      program.relations.push_back(relation);
    }
    for (int i = 0; i < derivedCount; ++i) makeRules(program, baseCount, derivedCount, baseCount + i);
    makeQuery(program, baseCount, derivedCount);
    if (random_.chance(20)) {
      makeQuery(program, baseCount, derivedCount);
      // Half of the time some facts and rules come only after the first query.
      if (random_.chance(50)) {
        for (Fact& fact : program.facts)
          if (random_.chance(20)) fact.stage = 1;
        for (Rule& rule : program.rules)
          if (random_.chance(15)) rule.stage = 1;
      }
    }
    if (random_.chance(8)) addDerivedFacts(program, baseCount, derivedCount);
    return program;
  }

  void chooseConstants(Program& program) {
    static const char* const pools[][6] = {
        {"a", "b", "c", "d", "e", "f"},
        {"1", "2", "9", "10", "3", "20"},
        {"a", "b", "10", "9", "ab", "b1"},
        {"ann", "bob", "carl", "dora", "a", "eve"},
        {".5", "007", "7", "a_b", "x9", "aB"},
        {"\"a b\"", "\"x\"", "a", "\"A\"", "b", "\"p,q\""},
        {"\"a)b\"", "\"(*\"", "\"x.y\"", "\"a&b\"", "\"\"", "b"},
    };
    const int which = random_.below(11);
    const auto& pool = pools[which < 8 ? which % 4 : which - 4];
    const int count = random_.between(3, 4);
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    for (int i = 5; i > 0; --i) std::swap(order[i], order[random_.below(i + 1)]);
    for (int i = 0; i < count; ++i) program.constants.push_back(pool[order[i]]);
    // Sometimes one more constant that only rules use (head and comparison constants).
    if (random_.chance(25)) program.constants.push_back(pool[order[count]]);
    factDomain_ = count;
    ternaryAllowed_ = program.constants.size() <= 4;
  }

  int randomArity(int binaryPercent) {
    if (ternaryAllowed_ && random_.chance(10)) return 3;
    return random_.chance(binaryPercent) ? 2 : 1;
  }

  std::string weightText(int hundredths) {
    char buffer[16];
    if (hundredths >= 100) return "1.0";
    if (hundredths % 10 == 0)
      std::snprintf(buffer, sizeof buffer, "0.%d", hundredths / 10);
    else
      std::snprintf(buffer, sizeof buffer, "0.%02d", hundredths);
    return buffer;
  }

  // A random weight in hundredths: tenths most of the time, now and then 0.
  int randomHundredths() {
    if (random_.chance(2)) return 0;
    if (random_.chance(60)) return 10 * random_.between(1, 9);
    return random_.between(1, 99);
  }

  std::vector<int> randomTuple(int arity) {
    std::vector<int> values;
    for (int i = 0; i < arity; ++i) values.push_back(random_.below(factDomain_));
    return values;
  }

  void makeFacts(Program& program, int baseCount) {
    int budget = random_.between(5, maxProbabilisticFacts);
    int sureBudget = random_.chance(40) ? random_.between(1, maxSureFacts) : 0;
    std::vector<int> share(baseCount, 0);
    for (int i = 0; i < budget; ++i) ++share[random_.below(baseCount)];
    for (int r = 0; r < baseCount; ++r) {
      RelationInfo& relation = program.relations[r];
      int possible = 1;
      for (int i = 0; i < relation.arity; ++i) possible *= factDomain_;
      const int count = std::min(share[r], possible);
      if (random_.chance(mix_.keyPercent)) {
        static const char* const binaryKeys[] = {"dk,av", "av,dk", "av,av", "dk,dk"};
        static const char* const unaryKeys[] = {"av", "av", "dk"};
        static const char* const ternaryKeys[] = {"dk,av,av", "av,dk,dk", "dk,av,dk", "av,av,av", "dk,dk,dk", "av,av,dk"};
        relation.keyItems = relation.arity == 1   ? unaryKeys[random_.below(3)]
                            : relation.arity == 2 ? binaryKeys[random_.below(4)]
                                                  : ternaryKeys[random_.below(6)];
      }
      std::set<std::vector<int>> used;
      std::vector<Fact> facts;
      while (static_cast<int>(facts.size()) < count) {
        std::vector<int> values = randomTuple(relation.arity);
        if (!used.insert(values).second) continue;
        Fact fact;
        fact.relation = r;
        fact.values = values;
        facts.push_back(fact);
      }
      auto key = keyPositions(relation);
      if (key) {
        assignGroupWeights(facts, *key);
      } else {
        for (Fact& fact : facts) fact.weight = weightText(randomHundredths());
        // Sure facts only where no key makes them exclusive.
        while (sureBudget > 0 && static_cast<int>(used.size()) < possible && random_.chance(60)) {
          std::vector<int> values = randomTuple(relation.arity);
          if (!used.insert(values).second) continue;
          Fact fact;
          fact.relation = r;
          fact.values = values;
          // A sure fact is mostly written without weight, now and then with weight 1.
          if (random_.chance(20)) fact.weight = random_.chance(50) ? "1.0" : "1";
          facts.push_back(fact);
          --sureBudget;
        }
        // Now and then a duplicated fact: two independent events for one tuple.
        if (!facts.empty() && random_.chance(6)) {
          Fact copy = facts[random_.below(static_cast<int>(facts.size()))];
          copy.weight = random_.chance(20) ? "" : weightText(randomHundredths());
          facts.push_back(copy);
        }
      }
      for (int i = static_cast<int>(facts.size()) - 1; i > 0; --i)
        std::swap(facts[i], facts[random_.below(i + 1)]);
      for (Fact& fact : facts) program.facts.push_back(fact);
    }
    // Keep the number of probabilistic facts within the limit (duplicates may add one).
    int weighted = 0;
    for (auto it = program.facts.begin(); it != program.facts.end();) {
      if (!it->weight.empty() && ++weighted > maxProbabilisticFacts) {
        it = program.facts.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Weights of the facts of a keyed relation: each key group sums to at most 1.0 (now and then
  // exactly 1.0, so that "none of the group" is impossible).
  void assignGroupWeights(std::vector<Fact>& facts, const std::vector<int>& key) {
    std::map<std::vector<int>, std::vector<Fact*>> groups;
    for (Fact& fact : facts) {
      std::vector<int> keyValues;
      for (int p : key) keyValues.push_back(fact.values[p]);
      groups[keyValues].push_back(&fact);
    }
    for (auto& [keyValues, members] : groups) {
      const int total = random_.chance(15) ? 100 : random_.between(30, 100);
      std::vector<int> shares;
      for (size_t i = 0; i < members.size(); ++i) shares.push_back(randomHundredths());
      int sum = 0;
      for (int share : shares) sum += share;
      if (sum > total || random_.chance(15)) {
        // Scale to the total, keeping every share at least 1.
        int scaledSum = 0;
        for (int& share : shares) {
          share = std::max(1, share * total / std::max(sum, 1));
          scaledSum += share;
        }
        while (scaledSum > total) {
          auto largest = std::max_element(shares.begin(), shares.end());
          --*largest;
          --scaledSum;
        }
        if (total == 100 && scaledSum < total) shares.front() += total - scaledSum;
      }
      for (size_t i = 0; i < members.size(); ++i) members[i]->weight = weightText(shares[i]);
    }
  }

  Term randomConstant(const Program& program) {
    return Term{false, random_.below(static_cast<int>(program.constants.size()))};
  }

  // A random argument list for a literal of `arity`, reusing the variables in `bound` often.
  std::vector<Term> literalArguments(const Program& program, int arity, std::vector<int>& bound,
                                     int constantPercent) {
    std::vector<Term> args;
    for (int i = 0; i < arity; ++i) {
      if (random_.chance(constantPercent)) {
        args.push_back(randomConstant(program));
        continue;
      }
      if (!bound.empty() && (random_.chance(55) || static_cast<int>(bound.size()) >= maxVariables)) {
        args.push_back(Term{true, bound[random_.below(static_cast<int>(bound.size()))]});
      } else {
        int fresh = static_cast<int>(bound.size());
        bound.push_back(fresh);
        args.push_back(Term{true, fresh});
      }
    }
    return args;
  }

  Term boundTerm(const std::vector<int>& bound) {
    return Term{true, bound[random_.below(static_cast<int>(bound.size()))]};
  }

  // Adds negations and comparisons over the bound variables of a body whose positive
  // literals are in place, then shuffles them in where they are safe.
  void decorateBody(const Program& program, std::vector<Literal>& body, const std::vector<int>& negatable) {
    std::vector<int> bound;
    for (const Literal& literal : body) bindVariables(literal.args, bound);
    if (bound.empty()) return;
    std::vector<Literal> extras;
    int negations = random_.chance(mix_.negationPercent) ? (random_.chance(20) ? 2 : 1) : 0;
    for (int i = 0; i < negations && !negatable.empty(); ++i) {
      Literal literal;
      literal.kind = LiteralKind::negative;
      literal.relation = negatable[random_.below(static_cast<int>(negatable.size()))];
      const int arity = program.relations[literal.relation].arity;
      // A negation of the very atom of a positive literal (never true) only now and then.
      for (int tries = 0; tries < 4; ++tries) {
        literal.args.clear();
        for (int j = 0; j < arity; ++j)
          literal.args.push_back(random_.chance(20) ? randomConstant(program) : boundTerm(bound));
        // A ground negation now and then.
        if (!hasVariable(literal.args) && !random_.chance(30)) literal.args[random_.below(arity)] = boundTerm(bound);
        bool repeatsPositive = false;
        for (const Literal& other : body)
          if (other.kind == LiteralKind::positive && other.relation == literal.relation &&
              argumentsText(program, other.args) == argumentsText(program, literal.args))
            repeatsPositive = true;
        if (!repeatsPositive || random_.chance(10)) break;
      }
      extras.push_back(literal);
    }
    int comparisons = random_.chance(35) ? (random_.chance(25) ? 2 : 1) : 0;
    for (int i = 0; i < comparisons; ++i) {
      Literal literal;
      literal.kind = LiteralKind::comparison;
      literal.op = static_cast<Comparison>(random_.below(6));
      literal.bang = random_.chance(10);
      // Mostly a variable against another variable or against a constant; now and then a
      // variable against itself or two constants.
      Term left = random_.chance(3) ? randomConstant(program) : boundTerm(bound);
      Term right = randomConstant(program);
      if (!random_.chance(35)) {
        right = boundTerm(bound);
        for (int tries = 0; tries < 4 && left.isVariable && right.isVariable && right.id == left.id &&
                            bound.size() > 1 && !random_.chance(5);
             ++tries)
          right = boundTerm(bound);
      }
      if (random_.chance(20)) std::swap(left, right);
      literal.args = {left, right};
      extras.push_back(literal);
    }
    // Insert each extra literal at a random place where it is safe.
    for (const Literal& extra : extras) {
      std::vector<size_t> places;
      for (size_t place = 0; place <= body.size(); ++place) {
        std::vector<Literal> trial = body;
        trial.insert(trial.begin() + static_cast<long>(place), extra);
        if (bodyIsSafe(trial)) places.push_back(place);
      }
      if (places.empty()) continue;
      size_t place = places[random_.below(static_cast<int>(places.size()))];
      body.insert(body.begin() + static_cast<long>(place), extra);
    }
  }

  void makeRules(Program& program, int baseCount, int derivedCount, int head) {
    const int headArity = program.relations[head].arity;
    std::vector<int> positiveChoices, negatable;
    for (int r = 0; r < baseCount; ++r) {
      positiveChoices.push_back(r);
      negatable.push_back(r);
    }
    for (int r = baseCount; r < head; ++r) {
      positiveChoices.push_back(r);
      negatable.push_back(r);
    }
    // Transitive closure over a binary relation, now and then.
    if (headArity == 2 && random_.chance(mix_.closurePercent)) {
      std::vector<int> binary;
      for (int r : positiveChoices)
        if (program.relations[r].arity == 2) binary.push_back(r);
      if (!binary.empty()) {
        int edge = binary[random_.below(static_cast<int>(binary.size()))];
        const Term x{true, 0}, y{true, 1}, z{true, 2};
        Rule base;
        base.head = head;
        base.headArgs = {x, y};
        base.body.push_back(Literal{LiteralKind::positive, edge, Comparison::equal, false, {x, y}});
        program.rules.push_back(base);
        // The recursive rule: left-linear, right-linear or doubly recursive.
        const auto stepRule = [&](int form) {
          Rule rule;
          rule.head = head;
          rule.headArgs = {x, y};
          const int left = form == 0 ? edge : head;
          const int right = form == 1 ? edge : head;
          rule.body.push_back(Literal{LiteralKind::positive, left, Comparison::equal, false, {x, z}});
          rule.body.push_back(Literal{LiteralKind::positive, right, Comparison::equal, false, {z, y}});
          return rule;
        };
        const int form = random_.below(3);
        Rule step = stepRule(form);
        // A negation of a derived relation below the closure, over variables the step binds.
        std::vector<int> below;
        for (int r = baseCount; r < head; ++r)
          if (program.relations[r].arity <= 2) below.push_back(r);
        // Now and then a second one, whose bindings the magic-set road asks for only once
        // the first has let them through.
        const int negations = !below.empty() && random_.chance(mix_.closureNegationPercent)
                                  ? (random_.chance(mix_.secondNegationPercent) ? 2 : 1)
                                  : 0;
        for (int n = 0; n < negations; ++n) {
          Literal negation;
          negation.kind = LiteralKind::negative;
          negation.relation = below[random_.below(static_cast<int>(below.size()))];
          const Term pick[] = {x, y, z};
          for (int i = 0; i < program.relations[negation.relation].arity; ++i)
            negation.args.push_back(pick[random_.below(3)]);
          step.body.push_back(negation);
        }
        // Now and then a second recursive rule of another form with the same negations: the
        // bindings of a negation are then asked for by two rules.
        if (negations > 0 && random_.chance(mix_.secondNegationPercent)) {
          Rule other = stepRule((form + 1) % 3);
          other.body.insert(other.body.end(), step.body.begin() + 2, step.body.end());
          program.rules.push_back(other);
        }
        if (random_.chance(25)) {
          Literal filter;
          filter.kind = LiteralKind::comparison;
          filter.op = random_.chance(50) ? Comparison::notEqual : Comparison::less;
          filter.args = {x, y};
          step.body.push_back(filter);
        }
        program.rules.push_back(step);
        return;
      }
    }
    const int ruleCount = random_.between(1, 3);
    for (int k = 0; k < ruleCount; ++k) {
      Rule rule;
      rule.head = head;
      std::vector<int> bound;
      const int positives = random_.chance(35) ? 1 : (random_.chance(70) ? 2 : 3);
      for (int i = 0; i < positives; ++i) {
        Literal literal;
        literal.kind = LiteralKind::positive;
        // A recursive literal (the head itself) only in later rules, so that the first rule
        // of a relation gives its arity before the parser meets the name in a body; a
        // literal of the next derived relation now and then (mutual recursion).
        if (k > 0 && random_.chance(mix_.recursionPercent)) {
          literal.relation = head;
        } else if (head + 1 < baseCount + derivedCount && random_.chance(5)) {
          literal.relation = head + 1;
        } else {
          literal.relation = positiveChoices[random_.below(static_cast<int>(positiveChoices.size()))];
        }
        literal.args = literalArguments(program, program.relations[literal.relation].arity, bound, 12);
        rule.body.push_back(literal);
      }
      for (int i = 0; i < headArity; ++i) {
        if (bound.empty() || random_.chance(8))
          rule.headArgs.push_back(randomConstant(program));
        else
          rule.headArgs.push_back(boundTerm(bound));
      }
      decorateBody(program, rule.body, negatable);
      program.rules.push_back(rule);
    }
  }

  void makeQuery(Program& program, int baseCount, int derivedCount) {
    const int last = baseCount + derivedCount - 1;
    int relation = last;
    const int pick = random_.below(100);
    if (pick >= 90) {
      relation = random_.below(baseCount);
    } else if (pick >= 70) {
      relation = baseCount + random_.below(derivedCount);
    }
    const int arity = program.relations[relation].arity;
    Literal literal;
    literal.kind = LiteralKind::positive;
    literal.relation = relation;
    const int form = random_.below(100);
    for (int i = 0; i < arity; ++i) literal.args.push_back(Term{true, i});
    if (form < 15) {
      literal.args[random_.below(arity)] = randomConstant(program);
    } else if (form < 22) {
      for (Term& term : literal.args) term = randomConstant(program);
    } else if (form < 28 && arity >= 2) {
      literal.args[1] = literal.args[0];
    }
    std::vector<Literal> query = {literal};
    if (random_.chance(12)) {
      // A conjunctive query: one more positive literal, then maybe a negation or comparison.
      std::vector<int> bound;
      bindVariables(literal.args, bound);
      Literal second;
      second.kind = LiteralKind::positive;
      second.relation = random_.below(baseCount + derivedCount);
      second.args = literalArguments(program, program.relations[second.relation].arity, bound, 15);
      query.push_back(second);
    }
    if (random_.chance(15)) {
      std::vector<int> negatable;
      for (int r = 0; r < baseCount + derivedCount; ++r) negatable.push_back(r);
      decorateBody(program, query, negatable);
    }
    program.queries.push_back(query);
  }

  // Facts for a derived relation without key: its tuples are then both stored and derived.
  void addDerivedFacts(Program& program, int baseCount, int derivedCount) {
    int weighted = 0;
    for (const Fact& fact : program.facts)
      if (!fact.weight.empty()) ++weighted;
    const int relation = baseCount + random_.below(derivedCount);
    for (int i = 0; i < 2 && weighted < maxProbabilisticFacts; ++i, ++weighted) {
      Fact fact;
      fact.relation = relation;
      fact.values = randomTuple(program.relations[relation].arity);
      bool present = false;
      for (const Fact& other : program.facts)
        if (other.relation == relation && other.values == fact.values) present = true;
      if (present) continue;
      fact.weight = weightText(randomHundredths());
      program.facts.push_back(fact);
    }
  }

  Random random_;
  FeatureMix mix_;
  int factDomain_ = 3;
  bool ternaryAllowed_ = false;
};

// ---------------------------------------------------------------------------------------
// Oracle: enumeration of the possible worlds

// The answers of a query: tuple text form ("(a, b)") -> probability.
using AnswerSet = std::map<std::string, double>;

class WorldsOracle {
 public:
  // Without `ruleWeights` every rule counts as an ordinary one, as naive evaluation reads it.
  explicit WorldsOracle(const Program& program, bool ruleWeights = true) : program_(program) {
    domain_ = static_cast<int>(program.constants.size());
    for (int a = 0; a < domain_; ++a)
      for (int b = 0; b < domain_; ++b) {
        const std::string& left = program.constants[a];
        const std::string& right = program.constants[b];
        // Byte-wise comparison of unsigned bytes.
        int order = 0;
        size_t n = std::min(left.size(), right.size());
        for (size_t i = 0; i < n && order == 0; ++i) {
          unsigned char l = static_cast<unsigned char>(left[i]), r = static_cast<unsigned char>(right[i]);
          if (l != r) order = l < r ? -1 : 1;
        }
        if (order == 0 && left.size() != right.size()) order = left.size() < right.size() ? -1 : 1;
        textOrder_[a][b] = order;
      }
    components_ = strata(program);
    for (const std::vector<Literal>& query : program.queries) {
      QueryState state;
      state.body = &query;
      for (const Literal& literal : query)
        if (literal.kind == LiteralKind::positive) bindVariables(literal.args, state.columns);
      int cells = 1;
      for (size_t i = 0; i < state.columns.size(); ++i) cells *= domain_;
      state.probability.assign(cells, 0.0);
      state.stamp.assign(cells, 0);
      queries_.push_back(state);
    }
    coins_.assign(program.rules.size(), 0);
    weighted_.assign(program.rules.size(), false);
    if (ruleWeights)
      for (size_t r = 0; r < program.rules.size(); ++r) weighted_[r] = weightValue(program.rules[r].weight) < 1.0;
  }

  // Answers, per rule, the head tuples it derives in some world (as bits): those of the
  // closure of all facts under the rules without their negations.
  std::vector<uint64_t> possibleHeads() const {
    std::vector<uint64_t> state(program_.relations.size(), 0), heads(program_.rules.size(), 0);
    for (const Fact& fact : program_.facts) state[fact.relation] |= bit(fact.values);
    std::vector<std::vector<Literal>> bodies;
    for (const Rule& rule : program_.rules) {
      bodies.emplace_back();
      for (const Literal& literal : rule.body)
        if (literal.kind != LiteralKind::negative) bodies.back().push_back(literal);
    }
    bool changed = true;
    while (changed) {
      changed = false;
      for (size_t r = 0; r < program_.rules.size(); ++r) {
        const Rule& rule = program_.rules[r];
        int binding[maxVariables] = {0};
        auto emit = [&](const int* b) {
          const uint64_t head = groundBit(rule.headArgs, b);
          heads[r] |= head;
          if (!(state[rule.head] & head)) {
            state[rule.head] |= head;
            changed = true;
          }
        };
        matchBody(bodies[r], 0, binding, 0, state, emit);
      }
    }
    return heads;
  }

  // Answers the number of rule weight events: one per weighted rule and head tuple it can
  // derive.
  int weightEvents() const {
    std::vector<uint64_t> heads = possibleHeads();
    int events = 0;
    for (size_t r = 0; r < heads.size(); ++r)
      if (weighted_[r]) events += __builtin_popcountll(heads[r]);
    return events;
  }

  // Answers, for every query in order, every tuple it holds for in some world, with its
  // probability.
  std::vector<AnswerSet> answers() {
    buildChoiceUnits();
    buildWeightUnits();
    std::vector<uint64_t> baseState(program_.relations.size(), 0);
    for (const Fact& fact : program_.facts)
      if (fact.weight.empty() || weightValue(fact.weight) >= 1.0) baseState[fact.relation] |= bit(fact.values);
    enumerate(0, 1.0, baseState);
    std::vector<AnswerSet> results;
    for (const QueryState& query : queries_) {
      AnswerSet result;
      for (size_t cell = 0; cell < query.probability.size(); ++cell) {
        if (query.probability[cell] <= 0.0) continue;
        std::string text = "(";
        std::vector<int> values(query.columns.size());
        decode(static_cast<int>(cell), static_cast<int>(values.size()), values.data());
        for (size_t i = 0; i < values.size(); ++i) {
          if (i > 0) text += ", ";
          text += program_.constants[values[i]];
        }
        result[text + ")"] = query.probability[cell];
      }
      results.push_back(result);
    }
    return results;
  }

 private:
  // One independent choice: a weighted fact alone (present or not), a key group (one of its
  // facts, or none), or the weight event of a rule (`rule` >= 0) for one head tuple (`head`).
  struct ChoiceUnit {
    std::vector<int> facts;
    std::vector<double> weights;
    int rule = -1;
    uint64_t head = 0;
  };

  uint64_t bit(const std::vector<int>& values) const {
    int index = 0;
    for (int value : values) index = index * domain_ + value;
    return uint64_t{1} << index;
  }

  // The inverse of the index `bit` shifts by: the `arity` values of tuple number `index`.
  void decode(int index, int arity, int* values) const {
    for (int i = arity - 1; i >= 0; --i) {
      values[i] = index % domain_;
      index /= domain_;
    }
  }

  void buildChoiceUnits() {
    std::map<std::pair<int, std::vector<int>>, size_t> groupUnit;
    for (size_t f = 0; f < program_.facts.size(); ++f) {
      const Fact& fact = program_.facts[f];
      if (fact.weight.empty() || weightValue(fact.weight) >= 1.0) continue;
      auto key = keyPositions(program_.relations[fact.relation]);
      if (!key) {
        units_.push_back(ChoiceUnit{{static_cast<int>(f)}, {weightValue(fact.weight)}});
        continue;
      }
      std::vector<int> keyValues;
      for (int p : *key) keyValues.push_back(fact.values[p]);
      auto found = groupUnit.find({fact.relation, keyValues});
      if (found == groupUnit.end()) {
        groupUnit[{fact.relation, keyValues}] = units_.size();
        units_.push_back(ChoiceUnit{{static_cast<int>(f)}, {weightValue(fact.weight)}});
      } else {
        units_[found->second].facts.push_back(static_cast<int>(f));
        units_[found->second].weights.push_back(weightValue(fact.weight));
      }
    }
  }

  // One unit per weight event of a weighted rule and possible head tuple.
  void buildWeightUnits() {
    std::vector<uint64_t> heads = possibleHeads();
    for (size_t r = 0; r < heads.size(); ++r) {
      if (!weighted_[r]) continue;
      for (uint64_t tuples = heads[r]; tuples; tuples &= tuples - 1) {
        ChoiceUnit unit;
        unit.rule = static_cast<int>(r);
        unit.head = tuples & (~tuples + 1);
        unit.weights = {weightValue(program_.rules[r].weight)};
        units_.push_back(unit);
      }
    }
  }

  void enumerate(size_t unit, double probability, std::vector<uint64_t>& state) {
    if (probability <= 0.0) return;
    if (unit == units_.size()) {
      evaluateWorld(probability, state);
      return;
    }
    const ChoiceUnit& choice = units_[unit];
    if (choice.rule >= 0) {
      coins_[choice.rule] |= choice.head;
      enumerate(unit + 1, probability * choice.weights.front(), state);
      coins_[choice.rule] &= ~choice.head;
      enumerate(unit + 1, probability * (1.0 - choice.weights.front()), state);
      return;
    }
    double none = 1.0;
    for (size_t i = 0; i < choice.facts.size(); ++i) {
      const Fact& fact = program_.facts[choice.facts[i]];
      none -= choice.weights[i];
      uint64_t saved = state[fact.relation];
      state[fact.relation] |= bit(fact.values);
      enumerate(unit + 1, probability * choice.weights[i], state);
      state[fact.relation] = saved;
    }
    if (none > 1e-15) enumerate(unit + 1, probability * none, state);
  }

  bool comparisonHolds(const Literal& literal, const int* binding) const {
    int a = literal.args[0].isVariable ? binding[literal.args[0].id] : literal.args[0].id;
    int b = literal.args[1].isVariable ? binding[literal.args[1].id] : literal.args[1].id;
    int order = textOrder_[a][b];
    Comparison op = literal.bang ? negatedComparison(literal.op) : literal.op;
    switch (op) {
      case Comparison::equal: return order == 0;
      case Comparison::notEqual: return order != 0;
      case Comparison::less: return order < 0;
      case Comparison::greater: return order > 0;
      case Comparison::lessEqual: return order <= 0;
      case Comparison::greaterEqual: return order >= 0;
    }
    return false;
  }

  int termValue(const Term& term, const int* binding) const {
    return term.isVariable ? binding[term.id] : term.id;
  }

  uint64_t groundBit(const std::vector<Term>& args, const int* binding) const {
    int index = 0;
    for (const Term& term : args) index = index * domain_ + termValue(term, binding);
    return uint64_t{1} << index;
  }

  // Answers true when the negated `literal` matches a tuple of `state`: its variables in
  // `boundBefore` take their values from `binding`, the others range over every value
  // (one value per variable).
  bool negatedMatch(const Literal& literal, uint64_t boundBefore, const int* binding,
                    const std::vector<uint64_t>& state) const {
    bool open = false;
    for (const Term& term : literal.args)
      if (term.isVariable && !(boundBefore & (uint64_t{1} << term.id))) open = true;
    if (!open) return (state[literal.relation] & groundBit(literal.args, binding)) != 0;
    const int arity = static_cast<int>(literal.args.size());
    uint64_t tuples = state[literal.relation];
    while (tuples) {
      int index = __builtin_ctzll(tuples);
      tuples &= tuples - 1;
      int values[3];
      decode(index, arity, values);
      int chosen[maxVariables];
      uint64_t chosenMask = 0;
      bool fits = true;
      for (int i = 0; i < arity && fits; ++i) {
        const Term& term = literal.args[i];
        if (!term.isVariable) {
          fits = term.id == values[i];
        } else if (boundBefore & (uint64_t{1} << term.id)) {
          fits = binding[term.id] == values[i];
        } else if (chosenMask & (uint64_t{1} << term.id)) {
          fits = chosen[term.id] == values[i];
        } else {
          chosen[term.id] = values[i];
          chosenMask |= uint64_t{1} << term.id;
        }
      }
      if (fits) return true;
    }
    return false;
  }

  // Runs `emit` for every binding that satisfies the body in `state`: positive literals are
  // matched in order; negations and comparisons are tested once all positives matched.
  template <typename Emit>
  void matchBody(const std::vector<Literal>& body, size_t position, int* binding, uint64_t boundMask,
                 const std::vector<uint64_t>& state, Emit& emit) const {
    while (position < body.size() && body[position].kind != LiteralKind::positive) ++position;
    if (position == body.size()) {
      uint64_t boundBefore = 0;
      for (const Literal& literal : body) {
        if (literal.kind == LiteralKind::positive) {
          for (const Term& term : literal.args)
            if (term.isVariable) boundBefore |= uint64_t{1} << term.id;
        } else if (literal.kind == LiteralKind::negative) {
          if (negatedMatch(literal, boundBefore, binding, state)) return;
        } else if (literal.kind == LiteralKind::comparison) {
          if (!comparisonHolds(literal, binding)) return;
        }
      }
      emit(binding);
      return;
    }
    const Literal& literal = body[position];
    uint64_t tuples = state[literal.relation];
    const int arity = static_cast<int>(literal.args.size());
    while (tuples) {
      int index = __builtin_ctzll(tuples);
      tuples &= tuples - 1;
      int values[3];
      decode(index, arity, values);
      uint64_t mask = boundMask;
      int saved[maxVariables];
      std::copy(binding, binding + maxVariables, saved);
      bool fits = true;
      for (int i = 0; i < arity && fits; ++i) {
        const Term& term = literal.args[i];
        if (!term.isVariable) {
          fits = term.id == values[i];
        } else if (mask & (uint64_t{1} << term.id)) {
          fits = binding[term.id] == values[i];
        } else {
          binding[term.id] = values[i];
          mask |= uint64_t{1} << term.id;
        }
      }
      if (fits) matchBody(body, position + 1, binding, mask, state, emit);
      std::copy(saved, saved + maxVariables, binding);
    }
  }

  void evaluateWorld(double probability, const std::vector<uint64_t>& base) {
    std::vector<uint64_t> state = base;
    for (const std::vector<int>& component : components_) {
      bool changed = true;
      while (changed) {
        changed = false;
        for (size_t r = 0; r < program_.rules.size(); ++r) {
          const Rule& rule = program_.rules[r];
          if (std::find(component.begin(), component.end(), rule.head) == component.end()) continue;
          int binding[maxVariables] = {0};
          auto emit = [&](const int* b) {
            uint64_t head = groundBit(rule.headArgs, b);
            // A weighted rule derives a tuple only in the worlds where its event for it holds.
            if (weighted_[r] && !(coins_[r] & head)) return;
            if (!(state[rule.head] & head)) {
              state[rule.head] |= head;
              changed = true;
            }
          };
          matchBody(rule.body, 0, binding, 0, state, emit);
        }
      }
    }
    ++world_;
    for (QueryState& query : queries_) {
      int binding[maxVariables] = {0};
      auto emit = [&](const int* b) {
        int cell = 0;
        for (int variable : query.columns) cell = cell * domain_ + b[variable];
        if (query.stamp[cell] != world_) {
          query.stamp[cell] = world_;
          query.probability[cell] += probability;
        }
      };
      matchBody(*query.body, 0, binding, 0, state, emit);
    }
  }

  // One query: its answer columns and, per answer tuple, the probability summed so far and
  // the last world counted for it.
  struct QueryState {
    const std::vector<Literal>* body = nullptr;
    std::vector<int> columns;
    std::vector<double> probability;
    std::vector<uint32_t> stamp;
  };

  const Program& program_;
  int domain_ = 0;
  int textOrder_[maxDomain][maxDomain] = {};
  std::vector<std::vector<int>> components_;
  std::vector<QueryState> queries_;
  std::vector<ChoiceUnit> units_;
  // Per rule: whether its weight events count, and the head tuples whose event holds in the
  // world being evaluated.
  std::vector<bool> weighted_;
  std::vector<uint64_t> coins_;
  uint32_t world_ = 0;
};

int ruleWeightEvents(const Program& program) { return WorldsOracle(program).weightEvents(); }

// Answers the brute-force answers of every query of the program; a query sees the facts and
// rules of its own stage and of the stages before.
// Without `ruleWeights` every rule counts as an ordinary one (the answers of naive evaluation).
std::vector<AnswerSet> expectedAnswers(const Program& program, bool ruleWeights = true) {
  bool staged = false;
  for (const Fact& fact : program.facts) staged = staged || fact.stage > 0;
  for (const Rule& rule : program.rules) staged = staged || rule.stage > 0;
  if (!staged) return WorldsOracle(program, ruleWeights).answers();
  std::vector<AnswerSet> results;
  for (size_t q = 0; q < program.queries.size(); ++q) {
    Program seen = program;
    const int stage = static_cast<int>(q);
    seen.facts.clear();
    seen.rules.clear();
    for (const Fact& fact : program.facts)
      if (fact.stage <= stage) seen.facts.push_back(fact);
    for (const Rule& rule : program.rules)
      if (rule.stage <= stage) seen.rules.push_back(rule);
    seen.queries = {program.queries[q]};
    results.push_back(WorldsOracle(seen, ruleWeights).answers().front());
  }
  return results;
}

// ---------------------------------------------------------------------------------------
// Running the engine

struct EngineRun {
  bool started = false;
  bool timedOut = false;
  int exitStatus = -1;  // exit code, or -signal
  std::string out;
  std::string err;
};

// Runs `engine` with `args`, standard input from /dev/null; collects standard output and
// standard error until the child ends or `timeoutSeconds` pass (then the child is killed).
EngineRun runEngine(const std::string& engine, const std::vector<std::string>& args, double timeoutSeconds) {
  EngineRun run;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return run;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(engine.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    return run;
  }
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    execv(engine.c_str(), argv.data());
    _exit(127);
  }
  run.started = true;
  close(outPipe[1]);
  close(errPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    pollfd fds[2];
    int n = 0;
    if (outOpen) fds[n++] = pollfd{outPipe[0], POLLIN, 0};
    if (errOpen) fds[n++] = pollfd{errPipe[0], POLLIN, 0};
    int ready = poll(fds, n, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      bool isOut = fds[i].fd == outPipe[0];
      if (got <= 0) {
        (isOut ? outOpen : errOpen) = false;
      } else {
        (isOut ? run.out : run.err).append(buffer, static_cast<size_t>(got));
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    run.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    run.exitStatus = -WTERMSIG(status);
  return run;
}

// What the engine printed for one query: answer tuples, message lines and anything
// unreadable.
struct EngineAnswers {
  AnswerSet tuples;
  std::vector<std::string> messages;
  std::vector<std::string> unreadable;
};

// What the engine printed for a program: one group per query (the separator query's answer
// line between two groups), and all answer lines in order.
struct EngineOutput {
  std::vector<EngineAnswers> groups;
  std::vector<std::string> answerLines;
};

// Reads answer lines of the form probability [" " name] "(" values ")." and "(*" messages.
EngineOutput readAnswers(const std::string& out, size_t queries) {
  EngineOutput output;
  output.groups.emplace_back();
  std::stringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    EngineAnswers& answers = output.groups.back();
    if (line.rfind("(*", 0) == 0) {
      answers.messages.push_back(line);
      continue;
    }
    if (queries > 1 && line == separatorLine) {
      output.groups.emplace_back();
      continue;
    }
    size_t open = line.find('(');
    bool readable = open != std::string::npos && line.size() >= 2 && line.compare(line.size() - 2, 2, ").") == 0;
    if (readable) {
      std::string number = line.substr(0, open);
      size_t blank = number.find(' ');
      if (blank != std::string::npos) number = number.substr(0, blank);
      char* end = nullptr;
      double probability = std::strtod(number.c_str(), &end);
      readable = !number.empty() && end == number.c_str() + number.size() &&
                 number.find_first_not_of("0123456789.e-") == std::string::npos;
      if (readable) {
        std::string tuple = line.substr(open, line.size() - 1 - open);
        readable = answers.tuples.emplace(tuple, probability).second;
        output.answerLines.push_back(line);
      }
    }
    if (!readable) answers.unreadable.push_back(line);
  }
  return output;
}

std::string probabilityText(double probability) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%-1.14f", probability);
  std::string text = buffer;
  while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text;
}

// Compares the answers of one query with the brute-force ones; appends the problems found,
// one line each, with `label` in front.
void compareQuery(const AnswerSet& expected, const EngineAnswers& actual, const std::string& label,
                  std::vector<std::string>& problems) {
  for (const std::string& message : actual.messages) {
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("error") != std::string::npos) problems.push_back(label + "engine message: " + message);
  }
  for (const std::string& line : actual.unreadable) problems.push_back(label + "unreadable output line: " + line);
  for (const auto& [tuple, probability] : expected) {
    auto found = actual.tuples.find(tuple);
    if (found == actual.tuples.end()) {
      if (probability > printedThreshold)
        problems.push_back(label + "missing " + tuple + ": expected " + probabilityText(probability));
    } else if (std::fabs(found->second - probability) > tolerance) {
      problems.push_back(label + "wrong " + tuple + ": expected " + probabilityText(probability) + ", printed " +
                         probabilityText(found->second));
    }
  }
  for (const auto& [tuple, probability] : actual.tuples) {
    if (expected.count(tuple) == 0)
      problems.push_back(label + "extra " + tuple + ": printed " + probabilityText(probability) + ", expected 0");
  }
}

// Compares the engine's output with the brute-force answers of every query; answers the
// problems found, one line each (empty when they agree).
std::vector<std::string> compareAnswers(const std::vector<AnswerSet>& expected, const EngineRun& run,
                                        const EngineOutput& actual) {
  std::vector<std::string> problems;
  if (!run.started) return {"engine could not be started"};
  if (run.timedOut) return {"engine timed out"};
  if (run.exitStatus != 0) problems.push_back("engine exit status " + std::to_string(run.exitStatus));
  if (actual.groups.size() != expected.size()) {
    problems.push_back("answers of " + std::to_string(actual.groups.size()) + " queries printed, expected " +
                       std::to_string(expected.size()));
    return problems;
  }
  for (size_t q = 0; q < expected.size(); ++q) {
    std::string label = expected.size() > 1 ? "query " + std::to_string(q + 1) + ": " : "";
    compareQuery(expected[q], actual.groups[q], label, problems);
  }
  return problems;
}

// ---------------------------------------------------------------------------------------
// Checking one program

// The engine's evaluations checked: semi-naive and naive without magic sets (always), and
// with magic sets, semi-naive and naive (with --magic).
enum class Mode { semiNaive, naive, magic, magicNaive };

struct Options {
  std::string engine;
  uint64_t seed = 1;
  int programs = 100;
  int only = -1;
  int show = 0;
  double timeout = 5.0;
  int reduceLimit = 3;
  bool magic = false;
  bool reduceTimeouts = false;
  bool failOnTimeout = false;
  int jobs = 4;
  bool keep = false;
  bool verbose = false;
  std::string profile = "default";
  // Options given to the engine on every run, before the mode's own (--engine-option).
  std::vector<std::string> engineOptions;
};

struct Check {
  std::vector<std::string> problems;  // empty: the program passed
  bool timedOut = false;
  bool mismatch = false;    // some problem other than a timeout
  double slowestRun = 0;    // seconds
  std::string semiNaiveOut;
  std::string naiveOut;
  std::string magicOut;
  std::string errorOutput;  // the first lines of standard error of every run that wrote some
  Mode failingMode = Mode::semiNaive;
  std::vector<Mode> failedModes;
};

// The command that checks this program again, which its text carries as a comment.
std::string programTitle(const Program& program, const std::string& profile) {
  std::string title = "worlds_oracle --seed " + std::to_string(program.seed) + " --only " + std::to_string(program.index);
  if (profile != "default") title += " --profile " + profile;
  return title;
}

class Tester {
 public:
  explicit Tester(const Options& options) : options_(options) {
    char pattern[] = "/tmp/worlds_oracle.XXXXXX";
    char* made = mkdtemp(pattern);
    if (made != nullptr) directory_ = made;
  }
  ~Tester() {
    if (directory_.empty() || options_.keep) return;
    std::remove((directory_ + "/prog.dl").c_str());
    rmdir(directory_.c_str());
  }

  bool ready() const { return !directory_.empty(); }
  const std::string& directory() const { return directory_; }

  EngineRun runMode(const Program& program, Mode mode) {
    const std::string path = directory_ + "/prog.dl";
    {
      std::ofstream file(path, std::ios::trunc);
      file << programText(program, title(program));
    }
    std::vector<std::string> args = options_.engineOptions;
    if (mode == Mode::semiNaive || mode == Mode::naive) args.push_back("-nm");
    if (mode == Mode::naive || mode == Mode::magicNaive) args.push_back("-n");
    args.push_back(path);
    return runEngine(options_.engine, args, options_.timeout);
  }

  // Checks one program in every mode; with `onlyMode` set, only in that mode (and, for naive
  // evaluation, in the semi-naive mode it is compared with), as the reduction needs.
  Check check(const Program& program, std::optional<Mode> onlyMode = std::nullopt) {
    Check result;
    // Naive evaluation ignores rule weights: its answers are those of the program with every
    // rule weight taken as 1.0.
    const bool ruleWeights = hasRuleWeights(program);
    std::vector<AnswerSet> expected = expectedAnswers(program);
    std::vector<AnswerSet> expectedNaive = ruleWeights ? expectedAnswers(program, false) : expected;
    std::vector<Mode> modes = {Mode::semiNaive, Mode::naive};
    if (options_.magic) {
      modes.push_back(Mode::magic);
      modes.push_back(Mode::magicNaive);
    }
    if (onlyMode && onlyMode != Mode::naive) modes = {*onlyMode};
    EngineOutput semiNaiveAnswers;
    bool haveSemiNaive = false;
    for (Mode mode : modes) {
      const auto started = std::chrono::steady_clock::now();
      EngineRun run = runMode(program, mode);
      result.slowestRun = std::max(
          result.slowestRun, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      EngineOutput answers = readAnswers(run.out, program.queries.size());
      const bool naive = mode == Mode::naive || mode == Mode::magicNaive;
      std::vector<std::string> problems = compareAnswers(naive ? expectedNaive : expected, run, answers);
      const char* label = mode == Mode::semiNaive ? "-nm"
                          : mode == Mode::naive   ? "-nm -n"
                          : mode == Mode::magic   ? "(magic sets)"
                                                  : "-n (magic sets)";
      if (run.timedOut) result.timedOut = true;
      if (!run.err.empty()) {
        std::stringstream lines(run.err);
        std::string line;
        for (int n = 0; n < 12 && std::getline(lines, line); ++n)
          result.errorOutput += std::string(label) + " stderr: " + line + "\n";
      }
      if (mode == Mode::semiNaive) {
        result.semiNaiveOut = run.out;
        semiNaiveAnswers = answers;
        haveSemiNaive = problems.empty() && !run.timedOut;
      } else if (mode == Mode::naive) {
        result.naiveOut = run.out;
        // Both evaluations must print the same answer lines, unless rule weights part them.
        if (problems.empty() && haveSemiNaive && !ruleWeights && answers.answerLines != semiNaiveAnswers.answerLines)
          problems.push_back("naive evaluation printed other answer lines than semi-naive evaluation");
      } else {
        result.magicOut += std::string(label) + ":\n" + run.out;
      }
      if (!problems.empty() && result.problems.empty()) result.failingMode = mode;
      if (!problems.empty()) result.failedModes.push_back(mode);
      if (!problems.empty() && !run.timedOut) result.mismatch = true;
      for (const std::string& problem : problems) result.problems.push_back(std::string(label) + ": " + problem);
    }
    return result;
  }

  // Shrinks a failing program while it still fails in `mode`: drops facts, rules, body
  // literals, key declarations and query literals, and simplifies weights of facts and rules.
  // A program that timed out is shrunk while it still times out.
  Program reduce(Program program, Mode mode, bool timedOut) {
    auto stillFails = [&](const Program& candidate) {
      if (!programIsValid(candidate)) return false;
      Check again = check(candidate, mode);
      return again.timedOut == timedOut &&
             std::find(again.failedModes.begin(), again.failedModes.end(), mode) != again.failedModes.end();
    };
    bool changed = true;
    // Keeps `candidate` when it still fails, and answers whether it did.
    auto keep = [&](Program& candidate) {
      if (!stillFails(candidate)) return false;
      program = std::move(candidate);
      changed = true;
      return true;
    };
    while (changed) {
      changed = false;
      for (size_t i = 0; i < program.rules.size(); ++i) {
        Program candidate = program;
        candidate.rules.erase(candidate.rules.begin() + static_cast<long>(i));
        if (keep(candidate)) --i;
      }
      for (size_t i = 0; i < program.facts.size(); ++i) {
        Program candidate = program;
        candidate.facts.erase(candidate.facts.begin() + static_cast<long>(i));
        if (keep(candidate)) --i;
      }
      for (size_t r = 0; r < program.rules.size(); ++r) {
        for (size_t j = 0; j < program.rules[r].body.size(); ++j) {
          Program candidate = program;
          auto& body = candidate.rules[r].body;
          body.erase(body.begin() + static_cast<long>(j));
          if (keep(candidate)) --j;
        }
      }
      for (size_t q = 0; q < program.queries.size(); ++q) {
        if (program.queries.size() > 1) {
          Program candidate = program;
          candidate.queries.erase(candidate.queries.begin() + static_cast<long>(q));
          if (keep(candidate)) {
            --q;
            continue;
          }
        }
        for (size_t j = 1; j < program.queries[q].size(); ++j) {
          Program candidate = program;
          candidate.queries[q].erase(candidate.queries[q].begin() + static_cast<long>(j));
          if (keep(candidate)) --j;
        }
      }
      if (program.noise != 0) {
        Program candidate = program;
        candidate.noise = 0;
        keep(candidate);
      }
      for (size_t r = 0; r < program.relations.size(); ++r) {
        if (program.relations[r].keyItems.empty()) continue;
        Program candidate = program;
        candidate.relations[r].keyItems.clear();
        keep(candidate);
      }
      for (size_t r = 0; r < program.rules.size(); ++r) {
        if (program.rules[r].weight.empty()) continue;
        Program candidate = program;
        candidate.rules[r].weight.clear();
        keep(candidate);
      }
      for (size_t i = 0; i < program.facts.size(); ++i) {
        if (keyPositions(program.relations[program.facts[i].relation])) continue;
        for (const char* simpler : {"", "0.5"}) {
          const std::string current = program.facts[i].weight;
          if (current.empty() || current == simpler) break;
          Program candidate = program;
          candidate.facts[i].weight = simpler;
          if (keep(candidate)) break;
        }
      }
    }
    return program;
  }

  std::string title(const Program& program) const { return programTitle(program, options_.profile); }

 private:
  const Options& options_;
  std::string directory_;
};

std::string expectedText(const std::vector<AnswerSet>& expected) {
  std::string text;
  for (size_t q = 0; q < expected.size(); ++q) {
    if (expected.size() > 1) text += "  query " + std::to_string(q + 1) + ":\n";
    bool any = false;
    for (const auto& [tuple, probability] : expected[q]) {
      if (probability <= printedThreshold) continue;
      text += "  " + probabilityText(probability) + tuple + ".\n";
      any = true;
    }
    if (!any) text += "  (no tuple)\n";
  }
  return text;
}

std::string indented(const std::string& text) {
  std::string result;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) result += "  " + line + "\n";
  if (result.empty()) result = "  (nothing)\n";
  return result;
}

// Gives some rules of a program a weight: tenths from 0.1 to 0.9, now and then 1.0 written
// out. A weight that would take the worlds past maxWorlds is left out again.
void addRuleWeights(Program& program, Random& random, const FeatureMix& mix) {
  if (program.rules.empty() || !random.chance(mix.ruleWeightPercent)) return;
  std::vector<size_t> order(program.rules.size());
  for (size_t r = 0; r < order.size(); ++r) order[r] = r;
  for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[random.below(static_cast<int>(i) + 1)]);
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && !random.chance(40)) continue;
    Rule& rule = program.rules[order[k]];
    rule.weight = random.chance(10) ? "1.0" : "0." + std::to_string(random.between(1, 9));
    if (weightValue(rule.weight) < 1.0 && worldsWithRuleWeights(program) > maxWorlds) rule.weight.clear();
  }
}

// Now and then a derived ternary relation w over the stored ones, negated in one or two rules
// with a variable that nothing else in the rule binds at two of its places (!w(X, F, F)): the
// negation holds where no tuple of w has one value at both places, whereas !w(X, F, G) holds
// where w has no tuple for X at all. Drawn from a source of its own, so that the program is
// otherwise the one drawn before the tester knew this shape.
void addRepeatedFreeNegations(Program& program, Random& random) {
  const int n = static_cast<int>(program.relations.size());
  if (program.rules.empty() || program.constants.size() > 4 || n >= 8 || !random.chance(25)) return;
  std::vector<bool> derived(static_cast<size_t>(n), false);
  for (const Rule& rule : program.rules) derived[static_cast<size_t>(rule.head)] = true;
  std::vector<int> stored;
  for (int r = 0; r < n; ++r)
    if (!derived[static_cast<size_t>(r)]) stored.push_back(r);
  if (stored.empty()) return;
  Program trial = program;
  const int w = n;
  trial.relations.push_back(RelationInfo{"w", 3, ""});
  // w(...) :- one or two stored literals over X, Y, Z; its head repeats a variable now and
  // then, so that some tuples hold one value at two places.
  Rule definition;
  definition.head = w;
  std::vector<int> bound;
  const int literals = random.chance(50) ? 1 : 2;
  for (int i = 0; i < literals; ++i) {
    Literal literal;
    literal.relation = stored[static_cast<size_t>(random.below(static_cast<int>(stored.size())))];
    for (int k = 0; k < trial.relations[static_cast<size_t>(literal.relation)].arity; ++k)
      literal.args.push_back(Term{true, random.below(3)});
    bindVariables(literal.args, bound);
    definition.body.push_back(literal);
  }
  for (int k = 0; k < 3; ++k)
    definition.headArgs.push_back(Term{true, bound[static_cast<size_t>(random.below(static_cast<int>(bound.size())))]});
  trial.rules.insert(trial.rules.begin(), definition);
  // The negations, at the end of rules of the program, the bound variable at a random place.
  const int uses = random.chance(60) ? 1 : 2;
  bool added = false;
  for (int use = 0; use < uses; ++use) {
    Rule& rule = trial.rules[static_cast<size_t>(1 + random.below(static_cast<int>(program.rules.size())))];
    std::vector<int> positive, used;
    for (const Literal& literal : rule.body) {
      if (literal.kind == LiteralKind::positive) bindVariables(literal.args, positive);
      bindVariables(literal.args, used);
    }
    bindVariables(rule.headArgs, used);
    std::vector<int> fresh;
    for (int v = 0; v < maxVariables; ++v)
      if (std::find(used.begin(), used.end(), v) == used.end()) fresh.push_back(v);
    if (positive.empty() || fresh.empty()) continue;
    Literal negation;
    negation.kind = LiteralKind::negative;
    negation.relation = w;
    const int place = random.below(3);
    // The second use, now and then, over two distinct free variables.
    const bool distinct = use > 0 && fresh.size() > 1 && random.chance(50);
    int other = 0;
    for (int k = 0; k < 3; ++k) {
      if (k == place) {
        negation.args.push_back(Term{true, positive[static_cast<size_t>(random.below(static_cast<int>(positive.size())))]});
      } else {
        negation.args.push_back(Term{true, fresh[static_cast<size_t>(distinct ? other++ : 0)]});
      }
    }
    rule.body.push_back(negation);
    added = true;
  }
  if (added && programIsValid(trial)) program = trial;
}

// Answers the variables that occur nowhere in `rule`.
std::vector<int> freshVariables(const Rule& rule) {
  std::vector<int> used;
  bindVariables(rule.headArgs, used);
  for (const Literal& literal : rule.body) bindVariables(literal.args, used);
  std::vector<int> fresh;
  for (int v = 0; v < maxVariables; ++v)
    if (std::find(used.begin(), used.end(), v) == used.end()) fresh.push_back(v);
  return fresh;
}

// Puts existence tests into some rules of a program whose rule has two positive literals or
// more, or gets a second one so: positive literals over relations the rule may read whose
// variables occur nowhere else in the rule (now and then one repeated inside the literal,
// or beside a constant), and literals of the rule given one such variable more. The rule then
// asks only whether some tuple exists. Drawn from a source of its own, so that the program
// is otherwise the one drawn without them; a rule that would make the program invalid is
// left as it was.
void addExistentialLiterals(Program& program, Random& random) {
  if (program.rules.empty() || !random.chance(45)) return;
  for (Rule& rule : program.rules) {
    if (!random.chance(50)) continue;
    std::vector<int> fresh = freshVariables(rule);
    if (fresh.empty()) continue;
    const Rule before = rule;
    const int added = random.chance(30) ? 2 : 1;
    for (int k = 0; k < added && !fresh.empty(); ++k) {
      // A relation the rule reads already, or one below its head.
      std::vector<int> choices;
      for (int r = 0; r < rule.head; ++r) choices.push_back(r);
      for (const Literal& literal : rule.body)
        if (literal.kind == LiteralKind::positive) choices.push_back(literal.relation);
      if (choices.empty()) break;
      Literal literal;
      literal.kind = LiteralKind::positive;
      literal.relation = choices[random.below(static_cast<int>(choices.size()))];
      const int arity = program.relations[literal.relation].arity;
      int variable = -1;
      for (int i = 0; i < arity; ++i) {
        if (random.chance(12)) {
          literal.args.push_back(Term{false, random.below(static_cast<int>(program.constants.size()))});
        } else if (variable >= 0 && (fresh.empty() || random.chance(25))) {
          literal.args.push_back(Term{true, variable});
        } else {
          variable = fresh.back();
          fresh.pop_back();
          literal.args.push_back(Term{true, variable});
        }
      }
      const size_t place = static_cast<size_t>(random.below(static_cast<int>(rule.body.size()) + 1));
      rule.body.insert(rule.body.begin() + static_cast<long>(place), literal);
    }
    // Now and then a literal of the rule gets a column that nothing else reads.
    if (!fresh.empty() && random.chance(25)) {
      Literal& literal = rule.body[random.below(static_cast<int>(rule.body.size()))];
      if (literal.kind == LiteralKind::positive && !literal.args.empty() && !literal.args.front().isVariable)
        literal.args.front() = Term{true, fresh.back()};
    }
    if (!programIsValid(program)) rule = before;
  }
}

// Puts a group of two or three positive literals into some rules: literals over relations
// the rule may read, connected through variables that occur nowhere else in the rule (a
// pair sharing one, or a chain), so that the rule asks whether some joined tuple of the
// group exists. Drawn from a source of its own, like the existence tests of one literal; a
// rule that would make the program invalid is left as it was.
void addExistentialGroups(Program& program, Random& random) {
  if (program.rules.empty() || !random.chance(40)) return;
  for (Rule& rule : program.rules) {
    if (!random.chance(50)) continue;
    std::vector<int> fresh = freshVariables(rule);
    if (fresh.size() < 2) continue;
    std::vector<int> choices;
    for (int r = 0; r < rule.head; ++r) choices.push_back(r);
    for (const Literal& literal : rule.body)
      if (literal.kind == LiteralKind::positive) choices.push_back(literal.relation);
    if (choices.empty()) continue;
    const Rule before = rule;
    const int members = random.chance(30) ? 3 : 2;
    // The group's variables so far; each literal after the first holds one of them (the
    // last one drawn, a chain, or any) in one of its columns.
    std::vector<int> group;
    size_t place = static_cast<size_t>(random.below(static_cast<int>(rule.body.size()) + 1));
    for (int k = 0; k < members; ++k) {
      Literal literal;
      literal.kind = LiteralKind::positive;
      literal.relation = choices[random.below(static_cast<int>(choices.size()))];
      const int arity = program.relations[literal.relation].arity;
      if (arity == 0) continue;
      const int link = group.empty() ? -1 : random.below(arity);
      for (int i = 0; i < arity; ++i) {
        if (i == link) {
          const int v = random.chance(60) ? group.back() : group[random.below(static_cast<int>(group.size()))];
          literal.args.push_back(Term{true, v});
        } else if (!fresh.empty() && !random.chance(12)) {
          group.push_back(fresh.back());
          fresh.pop_back();
          literal.args.push_back(Term{true, group.back()});
        } else if (!group.empty() && random.chance(70)) {
          literal.args.push_back(Term{true, group[random.below(static_cast<int>(group.size()))]});
        } else {
          literal.args.push_back(Term{false, random.below(static_cast<int>(program.constants.size()))});
        }
      }
      // Mostly next to each other; now and then apart.
      if (random.chance(25)) place = static_cast<size_t>(random.below(static_cast<int>(rule.body.size()) + 1));
      rule.body.insert(rule.body.begin() + static_cast<long>(place), literal);
      ++place;
    }
    if (!programIsValid(program)) rule = before;
  }
}

// Sometimes turns the program into a session of queries: some facts and rules come only after
// the last query, then the first query is asked again, and then a bound variant of it with
// one of its variables replaced by a constant. Drawn from a source of its own, so that the
// program is otherwise the one drawn before the tester knew sessions.
void addSessionQueries(Program& program, Random& random) {
  if (!random.chance(12)) return;
  const std::vector<Literal> first = program.queries.front();
  const int later = static_cast<int>(program.queries.size());
  for (Fact& fact : program.facts)
    if (random.chance(20)) fact.stage = std::max(fact.stage, later);
  for (Rule& rule : program.rules)
    if (random.chance(15)) rule.stage = std::max(rule.stage, later);
  program.queries.push_back(first);
  std::vector<int> variables;
  for (const Literal& literal : first)
    if (literal.kind == LiteralKind::positive) bindVariables(literal.args, variables);
  if (variables.empty()) return;
  const int variable = variables[static_cast<size_t>(random.below(static_cast<int>(variables.size())))];
  const Term constant{false, random.below(static_cast<int>(program.constants.size()))};
  std::vector<Literal> bound = first;
  for (Literal& literal : bound) {
    for (Term& term : literal.args)
      if (term.isVariable && term.id == variable) term = constant;
    // A comparison of two constants is not a query of its own.
    if (literal.kind == LiteralKind::comparison && !hasVariable(literal.args)) return;
  }
  if (bodyIsSafe(bound)) program.queries.push_back(bound);
}

Program programAt(uint64_t seed, int index, const FeatureMix& mix) {
  const uint64_t programSeed = seed * 1000003ull + static_cast<uint64_t>(index) * 7919ull + 17ull;
  Generator generator(programSeed, mix);
  // Programs whose query holds in no world test little: most of them are drawn again.
  Program program = generator.generate();
  for (int tries = 0; tries < 20 && expectedAnswers(program).front().empty() && !generator.chance(10); ++tries)
    program = generator.generate();
  if (generator.chance(10)) program.noise = generator.draw() | 1;
  if (generator.chance(20)) program.interleave = generator.draw() | 1;
  // Rule weights draw from a source of their own: the program is otherwise the one drawn
  // before the tester knew rule weights.
  Random existential(programSeed ^ 0x2545F4914F6CDD1Dull);
  addExistentialLiterals(program, existential);
  Random groups(programSeed ^ 0x632BE59BD9B4E019ull);
  addExistentialGroups(program, groups);
  Random weights(programSeed ^ 0x5DEECE66Dull);
  addRuleWeights(program, weights, mix);
  Random repeats(programSeed ^ 0x9E3779B97F4A7C15ull);
  addRepeatedFreeNegations(program, repeats);
  Random session(programSeed ^ 0xD1B54A32D192ED03ull);
  addSessionQueries(program, session);
  program.seed = seed;
  program.index = index;
  return program;
}

// The brute-force answers as text; for a program with rule weights also those of naive
// evaluation, which takes every rule weight as 1.0.
std::string expectedWorldsText(const Program& program) {
  std::string text = " expected (possible worlds):\n" + expectedText(expectedAnswers(program));
  if (hasRuleWeights(program))
    text += " expected of naive evaluation (rule weights 1.0):\n" + expectedText(expectedAnswers(program, false));
  return text;
}

void printFailure(Tester& tester, const Program& program, const Check& check, const char* heading) {
  std::printf("---- %s: %s\n", heading, tester.title(program).c_str());
  std::printf("%s", programText(program, tester.title(program)).c_str());
  for (const std::string& problem : check.problems) std::printf("  ! %s\n", problem.c_str());
  std::printf("%s", expectedWorldsText(program).c_str());
  std::printf(" printed by -nm:\n%s", indented(check.semiNaiveOut).c_str());
  if (!check.naiveOut.empty() || check.failingMode == Mode::naive)
    std::printf(" printed by -nm -n:\n%s", indented(check.naiveOut).c_str());
  if (!check.magicOut.empty()) std::printf(" printed with magic sets:\n%s", indented(check.magicOut).c_str());
  if (!check.errorOutput.empty()) std::printf(" standard error:\n%s", indented(check.errorOutput).c_str());
}

bool parseNumber(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0';
}

int usage() {
  std::fprintf(stderr,
               "usage: worlds_oracle TARVOLEN [--seed S] [--programs N] [--only I] [--jobs J]\n"
               "                     [--timeout SEC] [--fail-on-timeout] [--reduce K] [--reduce-timeouts]\n"
               "                     [--magic] [--profile default|keys|recursion|negation] [--keep] [--verbose]\n"
               "                     [--engine-option WORD]...\n"
               "       worlds_oracle --show N [--seed S] [--only I] [--profile P]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    long long value = 0;
    auto number = [&](long long low) {
      if (i + 1 >= argc || !parseNumber(argv[i + 1], value) || value < low) return false;
      ++i;
      return true;
    };
    if (word == "--seed") {
      if (!number(0)) return usage();
      options.seed = static_cast<uint64_t>(value);
    } else if (word == "--programs") {
      if (!number(1)) return usage();
      options.programs = static_cast<int>(value);
    } else if (word == "--only") {
      if (!number(0)) return usage();
      options.only = static_cast<int>(value);
    } else if (word == "--show") {
      if (!number(1)) return usage();
      options.show = static_cast<int>(value);
    } else if (word == "--timeout") {
      if (!number(1)) return usage();
      options.timeout = static_cast<double>(value);
    } else if (word == "--reduce") {
      if (!number(0)) return usage();
      options.reduceLimit = static_cast<int>(value);
    } else if (word == "--jobs") {
      if (!number(1)) return usage();
      options.jobs = static_cast<int>(value);
    } else if (word == "--fail-on-timeout") {
      options.failOnTimeout = true;
    } else if (word == "--reduce-timeouts") {
      options.reduceTimeouts = true;
    } else if (word == "--profile") {
      if (i + 1 >= argc || !featureMix(argv[i + 1])) return usage();
      options.profile = argv[++i];
    } else if (word == "--magic") {
      options.magic = true;
    } else if (word == "--engine-option") {
      if (i + 1 >= argc) return usage();
      options.engineOptions.push_back(argv[++i]);
    } else if (word == "--keep") {
      options.keep = true;
    } else if (word == "--verbose") {
      options.verbose = true;
    } else if (!word.empty() && word[0] != '-' && options.engine.empty()) {
      options.engine = word;
    } else {
      return usage();
    }
  }
  if (options.show > 0) {
    for (int i = 0; i < options.show; ++i) {
      Program program = programAt(options.seed, options.only >= 0 ? options.only + i : i, *featureMix(options.profile));
      std::vector<AnswerSet> expected = expectedAnswers(program);
      std::printf("%s", programText(program, programTitle(program, options.profile)).c_str());
      const bool ruleWeights = hasRuleWeights(program);
      const int worlds = ruleWeights ? static_cast<int>(worldsWithRuleWeights(program)) : worldCount(program);
      std::printf("(* %d worlds; expected: *)\n%s", worlds, expectedText(expected).c_str());
      if (ruleWeights)
        std::printf("(* expected of naive evaluation (rule weights 1.0): *)\n%s",
                    expectedText(expectedAnswers(program, false)).c_str());
      std::printf("\n");
    }
    return 0;
  }
  if (options.engine.empty()) return usage();
  if (access(options.engine.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "worlds_oracle: cannot run %s\n", options.engine.c_str());
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const int first = options.only >= 0 ? options.only : 0;
  const int count = options.only >= 0 ? 1 : options.programs;
  const FeatureMix mix = *featureMix(options.profile);
  // The programs are checked by `jobs` workers, each with its own directory; the results are
  // printed afterwards in program order.
  std::vector<Check> checks(count);
  std::vector<std::unique_ptr<Tester>> testers;
  for (int j = 0; j < options.jobs; ++j) {
    testers.push_back(std::make_unique<Tester>(options));
    if (!testers.back()->ready()) {
      std::fprintf(stderr, "worlds_oracle: cannot make a temporary directory\n");
      return 2;
    }
  }
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < options.jobs; ++j) {
    workers.emplace_back([&, j] {
      for (int k = next++; k < count; k = next++)
        checks[k] = testers[j]->check(programAt(options.seed, first + k, mix));
    });
  }
  for (std::thread& worker : workers) worker.join();
  Tester& tester = *testers.front();
  int failed = 0, timedOut = 0, reduced = 0, withRuleWeights = 0, withLateNegations = 0;
  double slowest = 0;
  int slowestProgram = first;
  for (int k = 0; k < count; ++k) {
    const Check& check = checks[k];
    Program program = programAt(options.seed, first + k, mix);
    if (hasRuleWeights(program)) ++withRuleWeights;
    if (programHasLateBoundNegation(program)) ++withLateNegations;
    if (check.slowestRun > slowest) {
      slowest = check.slowestRun;
      slowestProgram = first + k;
    }
    if (options.verbose)
      std::printf("%s: %s\n", tester.title(program).c_str(),
                  check.problems.empty() ? "ok" : check.mismatch ? "FAILED" : "timed out");
    if (check.problems.empty()) continue;
    if (!check.mismatch) {
      // The full sieve is exponential in the number of conjunctions: a timeout alone says
      // nothing about the answers.
      ++timedOut;
      if (options.failOnTimeout) {
        ++failed;
        printFailure(tester, program, check, "TIMED OUT");
      } else {
        std::printf("---- TIMED OUT (not counted as failed): %s\n", tester.title(program).c_str());
      }
    } else {
      ++failed;
      printFailure(tester, program, check, "FAILED");
    }
    if (reduced < options.reduceLimit && (check.mismatch || options.reduceTimeouts)) {
      ++reduced;
      Program smaller = tester.reduce(program, check.failingMode, !check.mismatch);
      Check again = tester.check(smaller, check.failingMode);
      printFailure(tester, smaller, again, "REDUCED");
    }
    std::fflush(stdout);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("worlds_oracle: %d of %d programs passed, %d failed, %d timed out (limit %.0f s); seed %llu; "
              "%d with rule weights, %d with negations bound later; slowest engine run %.2f s (--only %d); %.1f s\n",
              count - failed - (options.failOnTimeout ? 0 : timedOut), count, failed, timedOut, options.timeout,
              static_cast<unsigned long long>(options.seed), withRuleWeights, withLateNegations, slowest,
              slowestProgram, seconds);
  return failed == 0 ? 0 : 1;
}
