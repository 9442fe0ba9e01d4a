#include "deduction/translatorDEF.h"

#include <string>
#include <string_view>
#include <unordered_set>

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
  input.database->relations = database->relations;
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
