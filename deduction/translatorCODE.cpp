#include "deduction/translatorDEF.h"

#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "deduction/smrRewriterDEF.h"
#include "deduction/ubpRewriterDEF.h"
#include "foundation/globals.h"

namespace {

constexpr int phaseLevel = 0;

// Answers the element in slot `i`, none for an empty or deleted slot.
template <class List>
auto* slot(List* list, int32_t i) {
  auto* element = list->get(i);
  return list->isPlaceholder(element) ? nullptr : element;
}

// Answers `body` with every variable of a negated literal that no positive literal before it
// binds renamed apart ("!" + the literal's number + "." + its name, so two negations never
// share one). Without magic sets such a variable is read as "there
// is no such value"; the rewriting moves negated literals behind the positive ones, where a
// later literal would bind it, so the renaming keeps the meaning. Answers `body` itself when
// nothing is renamed.
Subgoals* renameNegationsApart(Subgoals* body) {
  if (body == nullptr || body->literals == nullptr) return body;
  std::unordered_set<std::string_view> bound;
  auto isOpen = [&bound](const Parameter* p) { return p->isVariable() && bound.count(p->text) == 0; };
  auto* literals = new LiteralList();
  bool renamed = false;
  int32_t number = 0;
  body->literals->scan([&](Literal* literal) {
    ++number;
    if (literal == nullptr || literal->parameters == nullptr) {
      literals->append(literal);
      return;
    }
    if (literal->isPositive()) {
      literal->parameters->scan([&bound](Parameter* p) {
        if (p != nullptr && p->isVariable()) bound.insert(p->text);
      });
      literals->append(literal);
      return;
    }
    bool open = false;
    literal->parameters->scan([&](Parameter* p) {
      if (p != nullptr && isOpen(p)) open = true;
    });
    if (!open) {
      literals->append(literal);
      return;
    }
    renamed = true;
    auto* copy = new NegativeLiteral();
    copy->name = literal->name;
    copy->parameters = new ParameterList();
    literal->parameters->scan([&](Parameter* p) {
      if (p == nullptr) return;
      if (isOpen(p)) {
        copy->parameters->append(new Variable("!" + std::to_string(number) + "." + p->text));
      } else {
        copy->parameters->append(p);
      }
    });
    literals->append(copy);
  });
  if (!renamed) return body;
  auto* fresh = new Subgoals();
  fresh->literals = literals;
  fresh->builtIns = body->builtIns;
  return fresh;
}

// The program and query that the magic-set rewriting starts from: rules without a literal
// are reported and left out, and negated literals have their open variables renamed apart.
struct MagicInput {
  Subgoals* query = nullptr;
  DeductiveDatabase* database = nullptr;
};

MagicInput prepareForMagic(Subgoals* query, DeductiveDatabase* database) {
  MagicInput input;
  input.database = new DeductiveDatabase();
  input.database->init();
  // The relations and facts that the rewriting adds (magic seeds, supplementary and
  // dependency relations) belong to this query's program, not to the database.
  input.database->relations = new BaseRelationList();
  input.database->relations->init();
  if (database->relations != nullptr) {
    database->relations->scan([&input](BaseRelation* relation) {
      if (relation != nullptr) input.database->relations->append(relation);
    });
  }
  ErrorControl& errors = program().errorOutput;
  errors.beginRegion("Translation");
  database->rules.scan([&](Rule* rule) {
    if (rule == nullptr) return;
    if (deductiveToRelational::withoutLiteral(rule)) {
      deductiveToRelational::reportWithoutLiteral(rule);
      return;
    }
    Subgoals* body = renameNegationsApart(rule->body);
    if (body == rule->body) {
      input.database->insertRule(rule);
      return;
    }
    auto* copy = new Rule();
    *copy = *rule;
    copy->body = body;
    copy->origin = rule->origin != nullptr ? rule->origin : rule;
    input.database->insertRule(copy);
  });
  errors.endRegion();
  input.query = renameNegationsApart(query);
  return input;
}

// Answers whether `name` is that of a supplementary relation ("$" + rule + "." + literal).
bool isSupplementary(std::string_view name) { return !name.empty() && name[0] == '$'; }

// Runs `body(literal)` on every literal of `rule`'s body.
template <class Body>
void forBodyLiterals(Rule* rule, Body&& body) {
  if (rule == nullptr || rule->body == nullptr || rule->body->literals == nullptr) return;
  rule->body->literals->scan([&](Literal* literal) {
    if (literal != nullptr) body(literal);
  });
}

// The most literals a supplementary relation read by several rules may stand for and still
// be folded into each of them.
constexpr std::size_t foldedSharedLiterals = 8;

// Folds supplementary relations into the bodies that read them: the reading rule gets the
// defining rule's literals in place of the literal, and its comparisons. Such a relation only
// hands the bindings of one literal on to the next; folded, the reading rule joins those
// literals itself, as the rule does without magic sets, and the relation's tuples are not
// stored. A relation is folded when one rule defines it (with weight 1) and only rules of
// the strata read it: always when one literal reads it, and when several do (the next
// literal's rule and a magic or dependency rule) only while it stands for at most
// `foldedSharedLiterals` literals, so that no body grows with the square of the rule. Each
// tuple of a reading rule is derived from the same events, so the answers do not change.
void foldSupplements(DeductiveDatabase* database) {
  struct Supplement {
    Rule* definer = nullptr;
    int32_t readers = 0;
    bool foldable = true;
    bool folded = false;
    std::size_t literals = 0;
  };
  std::unordered_map<std::string_view, Supplement> supplements;
  auto note = [&](Rule* rule, bool outer) {
    if (rule == nullptr || rule->head == nullptr) return;
    forBodyLiterals(rule, [&](Literal* literal) {
      if (!isSupplementary(literal->name)) return;
      Supplement& s = supplements[literal->name];
      ++s.readers;
      if (outer || !literal->isPositive()) s.foldable = false;
    });
    if (!isSupplementary(rule->head->name)) return;
    Supplement& s = supplements[rule->head->name];
    if (s.definer != nullptr || outer || rule->weight != 1.0 || rule->replaceOnEval ||
        rule->body == nullptr || rule->body->literals == nullptr) {
      s.foldable = false;
    }
    if (s.definer == nullptr) s.definer = rule;
  };
  database->rules.scan([&](Rule* rule) { note(rule, false); });
  database->outerLoopRules.scan([&](Rule* rule) { note(rule, true); });

  // A literal folds when it is the defining rule's own head literal.
  auto foldedInto = [&](Literal* literal) -> Supplement* {
    if (!isSupplementary(literal->name)) return nullptr;
    auto found = supplements.find(literal->name);
    if (found == supplements.end() || !found->second.folded) return nullptr;
    return found->second.definer->head == literal ? &found->second : nullptr;
  };

  // A relation's defining rule reads only relations of earlier rules, so one walk in rule
  // order decides every fold with the sizes of those it reads.
  std::vector<Rule*> rules;
  database->rules.scan([&](Rule* rule) {
    if (rule != nullptr) rules.push_back(rule);
  });
  bool any = false;
  for (Rule* rule : rules) {
    if (rule->head == nullptr || !isSupplementary(rule->head->name)) continue;
    Supplement& s = supplements[rule->head->name];
    if (!s.foldable || s.definer != rule || s.readers == 0) continue;
    // The variables that stand for a negated literal's constants ("%_" + n) are numbered
    // afresh in every rule, so a rule that holds one of its own is not folded into another.
    bool ownNumbered = false;
    std::size_t literals = 0;
    forBodyLiterals(rule, [&](Literal* literal) {
      Supplement* inner = foldedInto(literal);
      literals += inner != nullptr ? inner->literals : 1;
      if (literal->parameters == nullptr) return;
      literal->parameters->scan([&](Parameter* p) {
        if (p != nullptr && p->isVariable() && p->text.rfind('%', 0) == 0 &&
            !rule->head->parameters->has(p)) {
          ownNumbered = true;
        }
      });
    });
    if (ownNumbered) continue;
    s.literals = literals;
    s.folded = s.readers == 1 || literals <= foldedSharedLiterals;
    any = any || s.folded;
  }
  if (!any) return;

  // The body of a rule that reads folded relations: their literals in place, walked with an
  // explicit stack, as a chain of folded relations can be as long as a body.
  std::vector<std::pair<LiteralList*, int32_t>> stack;
  std::vector<Rule*> kept;
  for (Rule* rule : rules) {
    if (rule->head != nullptr && foldedInto(rule->head) != nullptr) continue;
    kept.push_back(rule);
    bool reads = false;
    forBodyLiterals(rule, [&](Literal* literal) {
      if (foldedInto(literal) != nullptr) reads = true;
    });
    if (!reads) continue;
    auto* body = new Subgoals();
    body->init();
    auto takeBuiltIns = [body](BuiltInList* builtIns) {
      if (builtIns == nullptr) return;
      builtIns->scan([body](BuiltIn* b) {
        if (b != nullptr) body->builtIns->append(b);
      });
    };
    stack.assign(1, {rule->body->literals, 1});
    while (!stack.empty()) {
      auto& [literals, next] = stack.back();
      if (next > literals->count) {
        stack.pop_back();
        continue;
      }
      Literal* literal = slot(literals, next++);
      if (literal == nullptr) continue;
      Supplement* inner = foldedInto(literal);
      if (inner == nullptr) {
        body->literals->append(literal);
        continue;
      }
      takeBuiltIns(inner->definer->body->builtIns);
      stack.emplace_back(inner->definer->body->literals, 1);
    }
    takeBuiltIns(rule->body->builtIns);
    rule->body = body;
  }
  database->rules.clear();
  for (Rule* rule : kept) database->rules.append(rule);
}

// Marks every variable that occurs once in `rule`, in a positive body literal, as unused: the
// literal is translated without a column for it, so that a product of literals that share no
// variable is taken of what the rest of the rule needs. The marker of a magic literal keeps
// its column. Literals are copied, as their argument lists are shared with other rules.
void dropSingleUse(Rule* rule) {
  if (rule->body == nullptr || rule->body->literals == nullptr) return;
  std::unordered_map<std::string_view, int32_t> uses;
  auto count = [&uses](ParameterList* parameters) {
    if (parameters == nullptr) return;
    parameters->scan([&uses](Parameter* p) {
      if (p != nullptr && p->isVariable()) ++uses[p->text];
    });
  };
  if (rule->head != nullptr) count(rule->head->parameters);
  forBodyLiterals(rule, [&](Literal* literal) { count(literal->parameters); });
  if (rule->body->builtIns != nullptr) {
    rule->body->builtIns->scan([&](BuiltIn* b) {
      if (b != nullptr) count(b->arguments);
    });
  }
  auto single = [&uses](Parameter* p) {
    return p != nullptr && p->isVariable() && p->text != "(_)" && uses[p->text] == 1;
  };
  auto* literals = new LiteralList();
  bool dropped = false;
  forBodyLiterals(rule, [&](Literal* literal) {
    bool any = false;
    if (literal->isPositive() && literal->parameters != nullptr) {
      literal->parameters->scan([&](Parameter* p) { any = any || single(p); });
    }
    if (!any) {
      literals->append(literal);
      return;
    }
    dropped = true;
    auto* copy = new PositiveLiteral();
    copy->name = literal->name;
    copy->parameters = new ParameterList();
    literal->parameters->scan([&](Parameter* p) {
      if (p != nullptr) copy->parameters->append(single(p) ? new UnusedVariable(p->text) : p);
    });
    literals->append(copy);
  });
  if (!dropped) return;
  auto* body = new Subgoals();
  body->literals = literals;
  body->builtIns = rule->body->builtIns;
  rule->body = body;
}

// Orders the positive literals of `body` between two negated ones so that each literal
// after the first shares a variable with those before it whenever one does: the first such
// literal in body order comes next; a literal that shares none waits until no other is
// left. A body whose literals already follow one another so keeps its order. The join of
// the same literals in another order gives the same tuples with the same events.
void orderJoins(Subgoals* body) {
  if (body == nullptr || body->literals == nullptr || body->literals->count < 3) return;
  std::vector<Literal*> literals;
  body->literals->scan([&](Literal* literal) {
    if (literal != nullptr) literals.push_back(literal);
  });
  std::unordered_set<std::string_view> bound;
  std::vector<Literal*> ordered;
  ordered.reserve(literals.size());
  auto variablesOf = [](Literal* literal, auto&& body) {
    if (literal->parameters == nullptr) return;
    literal->parameters->scan([&](Parameter* p) {
      if (p != nullptr && p->isVariable()) body(p->text);
    });
  };
  std::size_t start = 0;
  while (start < literals.size()) {
    if (!literals[start]->isPositive()) {
      ordered.push_back(literals[start++]);
      continue;
    }
    std::size_t end = start;
    while (end < literals.size() && literals[end]->isPositive()) ++end;
    const std::size_t k = end - start;
    std::unordered_map<std::string_view, std::vector<std::size_t>> holders;
    for (std::size_t i = 0; i < k; ++i) {
      variablesOf(literals[start + i], [&](std::string_view v) {
        std::vector<std::size_t>& h = holders[v];
        if (h.empty() || h.back() != i) h.push_back(i);
      });
    }
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> connected;
    std::vector<bool> taken(k, false);
    auto bind = [&](std::string_view v) {
      if (!bound.insert(v).second) return;
      auto found = holders.find(v);
      if (found == holders.end()) return;
      for (std::size_t i : found->second) {
        if (!taken[i]) connected.push(i);
      }
    };
    for (const auto& [v, h] : holders) {
      if (bound.count(v) == 0) continue;
      for (std::size_t i : h) connected.push(i);
    }
    std::size_t inOrder = 0;
    for (std::size_t step = 0; step < k; ++step) {
      std::size_t pick = k;
      while (!connected.empty() && pick == k) {
        if (!taken[connected.top()]) pick = connected.top();
        connected.pop();
      }
      if (pick == k) {
        while (taken[inOrder]) ++inOrder;
        pick = inOrder;
      }
      taken[pick] = true;
      ordered.push_back(literals[start + pick]);
      variablesOf(literals[start + pick], bind);
    }
    start = end;
  }
  bool moved = false;
  for (std::size_t i = 0; i < literals.size(); ++i) moved = moved || ordered[i] != literals[i];
  if (!moved) return;
  auto* reordered = new LiteralList();
  for (Literal* literal : ordered) reordered->append(literal);
  body->literals = reordered;
}

}  // namespace

TranslationResult translator(Subgoals* query, DeductiveDatabase* database, bool magic) {
  PROGRAM& p = program();
  OutputControl& trace = p.translatorOutput;
  if (trace.test(phaseLevel)) {
    screen() << "(* BEGIN translator *)\n";
    trace.tab();
  }
  if (p.timingFlag) {
    p.translationTimer.reset();
    p.ubpRewritingTimer.reset();
    p.smrRewritingTimer.reset();
    p.deductiveToRelationalTimer.reset();
    p.translationTimer.start();
  }
  // Only a query is rewritten, and only a program that translates as written: its errors are
  // then reported exactly as without magic sets, with the names the user wrote.
  if (magic && query != nullptr && database != nullptr &&
      deductiveToRelational(database).translates(query)) {
    MagicInput input = prepareForMagic(query, database);
    ubpRewriter adorned(input.query, input.database);
    adorned.run();
    smrRewriter supplemented(adorned.newQuery, adorned.newDatabase);
    supplemented.run();
    foldSupplements(supplemented.newDatabase);
    supplemented.newDatabase->rules.scan([](Rule* rule) {
      if (rule == nullptr) return;
      orderJoins(rule->body);
      dropSingleUse(rule);
    });
    query = adorned.newQuery;
    database = supplemented.newDatabase;
  }
  deductiveToRelational translation(database);
  TranslationResult result = translation.run(query);
  if (p.timingFlag) {
    p.translationTimer.stop();
    trace.beginOutput("(* Translation: ");
    p.translationTimer.put();
    screen() << "   UBP rewriting:              ";
    p.ubpRewritingTimer.put();
    trace.endLine();
    trace.beginLine("                              SMR rewriting:              ");
    p.smrRewritingTimer.put();
    trace.endLine();
    trace.beginLine("                              deductive DB to rel. DB:    ");
    p.deductiveToRelationalTimer.put();
    trace.endOutput(" *)");
  }
  if (trace.test(phaseLevel)) {
    trace.backTab();
    screen() << "(* END   translator *)\n";
  }
  return result;
}
