/*
 * Checks the translation of a rule database and an optional query into relations with algebra
 * expressions. Each test fills a database with facts and rules, calls the translator, and then
 * inspects the strata, the equations of the relations and the text written to the screen. Rules
 * are handled in the order they were inserted, which decides both their place in stratum 1 and how
 * much is left behind when one of them fails. The column lists of projections serve as a compact
 * view of how head terms were mapped to body columns.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>

#include "deduction/databaseDEF.h"
#include "deduction/parameterDEF.h"
#include "deduction/translatorDEF.h"
#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "relations/operatorDEF.h"
#include "tests/unit/screenCapture.h"

namespace {

// A literal whose terms are variables when they begin with an upper-case letter.
template <class L>
L* literal(const std::string& name, std::initializer_list<const char*> terms) {
  auto* l = new L();
  l->init();
  l->name = name;
  for (const char* t : terms) {
    if (t[0] >= 'A' && t[0] <= 'Z') {
      l->parameters->append(new Variable(t));
    } else {
      l->parameters->append(new Constant(t));
    }
  }
  return l;
}

Subgoals* body(std::initializer_list<Literal*> literals) {
  auto* s = new Subgoals();
  s->init();
  for (Literal* l : literals) s->literals->append(l);
  return s;
}

// The head made by init() is replaced by the given one. A null body is passed through as it is,
// and one test relies on that.
Rule* rule(PositiveLiteral* head, Subgoals* b) {
  auto* r = new Rule();
  r->init();
  r->head = head;
  r->body = b;
  return r;
}

PositiveLiteral* pos(const std::string& name, std::initializer_list<const char*> terms) {
  return literal<PositiveLiteral>(name, terms);
}

// The status from insertFact is dropped here, so a fact with the wrong arity would go unnoticed;
// callers must keep to one arity per name.
void addFact(DeductiveDatabase& db, const std::string& name,
             std::initializer_list<const char*> values, double probability) {
  auto* t = new BasicEvent();
  for (const char* v : values) t->insert(v);
  t->probability = probability;
  db.insertFact(name, t);
}

// Gives "?" for anything that is not a projection with columns, so that a wrong expression shows
// up as a failed comparison instead of a null access.
std::string columnsOf(Relation* expression) {
  auto* projection = dynamic_cast<Projection*>(expression);
  if (projection == nullptr || projection->columns == nullptr) return "?";
  std::string s;
  projection->columns->displayTo(s);
  return s;
}

class TranslatorTest : public ::testing::Test {
 protected:
  // Gives each test a fresh database with q of arity 2 and r of arity 1, one uncertain fact in
  // each.
  void SetUp() override {
    db.init();
    addFact(db, "q", {"a", "b"}, 0.5);
    addFact(db, "r", {"b"}, 0.5);
  }
  DeductiveDatabase db;
};

TEST_F(TranslatorTest, RulesOfOnePredicateAreUnitedInReverseOrder) {
  // Both bodies are q(X,Y), but the heads pick X and Y, so the projections "1" and "2" tell the
  // two rules apart.
  Rule* first = rule(pos("p", {"X"}), body({pos("q", {"X", "Y"})}));
  Rule* second = rule(pos("p", {"Y"}), body({pos("q", {"X", "Y"})}));
  db.insertRule(first);
  db.insertRule(second);
  TranslationResult t = translator(body({pos("p", {"Z"})}), &db, false);
  ASSERT_NE(t.relationalDatabase, nullptr);
  ASSERT_NE(t.queryRelation, nullptr);
  EXPECT_NE(t.queryRelation->equation, nullptr);
  ASSERT_EQ(t.relationalDatabase->strata.count, 1);
  IdbList* stratum = t.relationalDatabase->strata.get(1);
  ASSERT_EQ(stratum->count, 2);
  BaseRelation* p = t.relationalDatabase->relations->exists("p");
  ASSERT_NE(p, nullptr);
  auto* both = dynamic_cast<Union*>(p->equation);
  ASSERT_NE(both, nullptr);
  // The stratum keeps the insertion order, while the union has the later rule on its left.
  EXPECT_EQ(both->left, stratum->get(2)->expression);
  EXPECT_EQ(both->right, stratum->get(1)->expression);
  EXPECT_EQ(stratum->get(1)->rule, first);
  EXPECT_EQ(stratum->get(1)->relation, p);
  EXPECT_EQ(columnsOf(stratum->get(1)->expression), "1");
  EXPECT_EQ(columnsOf(stratum->get(2)->expression), "2");
}

TEST_F(TranslatorTest, StoredRelationsAreCopiedAndKeepTheirFacts) {
  // q has a stored fact and also heads a rule. The repeated X in its head needs body column 1
  // twice, hence "1,1".
  db.insertRule(rule(pos("q", {"X", "X"}), body({pos("r", {"X"})})));
  TranslationResult t = translator(nullptr, &db, false);
  ASSERT_NE(t.queryRelation, nullptr);
  // Without a query, a query relation is still returned, but it has no equation.
  EXPECT_EQ(t.queryRelation->equation, nullptr);
  BaseRelation* q = t.relationalDatabase->relations->exists("q");
  BaseRelation* original = db.relations->exists("q");
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, original);
  // The stored fact is present in the translated q before any evaluation, although its store is
  // separate.
  EXPECT_EQ(q->count(), 1);
  EXPECT_NE(q->equation, nullptr);
  // Translation must leave the source database untouched, so the equation is set on the copy
  // alone.
  EXPECT_EQ(original->equation, nullptr);
  EXPECT_EQ(columnsOf(q->equation), "1,1");
  // q heads a rule and gets a store of its own; r is only read and shares the stored one.
  EXPECT_NE(q->getStore(), original->getStore());
  BaseRelation* r = t.relationalDatabase->relations->exists("r");
  EXPECT_EQ(r->getStore(), db.relations->exists("r")->getStore());
  EXPECT_EQ(r->clonedFrom, db.relations->exists("r"));
  std::string order;
  t.relationalDatabase->relations->scan([&order](BaseRelation* r) { order += r->name + " "; });
  EXPECT_EQ(order, "q r ");
}

TEST_F(TranslatorTest, OuterLoopRulesAreFiledWithTheirHeadAsExpression) {
  db.insertRule(rule(pos("p", {"X"}), body({pos("r", {"X"})})));
  db.outerLoopRules.append(rule(pos("o", {"X"}), body({pos("p", {"X"})})));
  TranslationResult t = translator(nullptr, &db, false);
  ASSERT_EQ(t.relationalDatabase->outerLoopRules.count, 1);
  RelRule* outer = t.relationalDatabase->outerLoopRules.get(1);
  BaseRelation* o = t.relationalDatabase->relations->exists("o");
  ASSERT_NE(o, nullptr);
  // A rule of a stratum is filed with the expression for its body. Here the head relation stands
  // in that place, and the body's expression is reached through the head's equation.
  EXPECT_EQ(outer->expression, o);
  EXPECT_EQ(outer->relation, o);
  EXPECT_NE(o->equation, nullptr);
  // Stratum 1 holds just the rule for p; the outer loop rule is not filed there as well.
  EXPECT_EQ(t.relationalDatabase->strata.get(1)->count, 1);
}

TEST_F(TranslatorTest, HeadConstantsBecomeSureOneTupleRelations) {
  db.insertRule(rule(pos("p", {"a", "X", "b"}), body({pos("r", {"X"})})));
  TranslationResult t = translator(nullptr, &db, false);
  IdbList* stratum = t.relationalDatabase->strata.get(1);
  ASSERT_EQ(stratum->count, 1);
  Relation* e = stratum->get(1)->expression;
  // The body supplies X as column 1, and the joins append "a" as column 2 and "b" as column 3.
  // Projecting to 2,1,3 restores the head order a, X, b.
  EXPECT_EQ(columnsOf(e), "2,1,3");
  auto* outer = dynamic_cast<Join*>(static_cast<Projection*>(e)->operand);
  ASSERT_NE(outer, nullptr);
  auto* inner = dynamic_cast<Join*>(outer->left);
  ASSERT_NE(inner, nullptr);
  // A head constant is turned into a relation named "*" plus its text, holding one tuple.
  BaseRelation* a = t.relationalDatabase->relations->exists("*a");
  BaseRelation* b = t.relationalDatabase->relations->exists("*b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(inner->right, a);
  EXPECT_EQ(outer->right, b);
  EXPECT_EQ(a->count(), 1);
  // The tuple has to be sure, because joining an uncertain one would lower the probability of the
  // derived head.
  a->getStore()->getFirst()->scan(
      [](Tuple* tuple) { EXPECT_TRUE(static_cast<BasicEvent*>(tuple)->isSure()); });
}

TEST_F(TranslatorTest, FailingRuleStopsTheTranslation) {
  struct Case {
    const char* label;
    Rule* failing;
    const char* message;
  };
  // The first case conflicts with the rule for p(X) inserted before it, and the third with the
  // stored fact of arity 1 for r. In the second, Y is bound nowhere in the body.
  Case cases[] = {
      {"wrong head arity", rule(pos("p", {"X", "Y"}), body({pos("q", {"X", "Y"})})),
       "(* Translation error: rule head p has wrong arity *)\n"},
      {"unbound head variable", rule(pos("s", {"Y"}), body({pos("r", {"X"})})),
       "(* Translation error: Variable Y in head does not occur in body *)\n"},
      {"wrong subgoal arity", rule(pos("s", {"X"}), body({pos("r", {"X", "Y"})})),
       "(* Translation error: Subgoal r has wrong arity *)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own database, since the fixture's would keep the failing rule of the
    // previous one.
    DeductiveDatabase local;
    local.init();
    addFact(local, "r", {"b"}, 0.5);
    // The failing rule sits between two valid ones, so the checks below can show where the
    // translation stopped.
    local.insertRule(rule(pos("p", {"X"}), body({pos("r", {"X"})})));
    local.insertRule(c.failing);
    local.insertRule(rule(pos("t", {"X"}), body({pos("r", {"X"})})));
    ScreenCapture screenText;
    TranslationResult t = translator(body({pos("p", {"X"})}), &local, false);
    EXPECT_EQ(screenText.take(), c.message);
    // A null query relation signals the failure. The relational database is still returned with
    // what was built so far: p's rule is filed, and t, which comes after the failure, was never
    // created.
    EXPECT_EQ(t.queryRelation, nullptr);
    ASSERT_NE(t.relationalDatabase, nullptr);
    EXPECT_EQ(t.relationalDatabase->strata.get(1)->count, 1);
    EXPECT_EQ(t.relationalDatabase->relations->exists("t"), nullptr);
  }
}

TEST_F(TranslatorTest, RuleWithoutLiteralIsReportedAndLeftOut) {
  db.insertRule(rule(pos("p", {"X"}), body({pos("r", {"X"})})));
  // A null body and an empty one are treated alike: each is reported and skipped. Unlike the
  // errors above, this does not end the translation, so p and g give the two rules counted below.
  db.insertRule(rule(pos("e", {"X"}), nullptr));
  db.insertRule(rule(pos("f", {"X"}), body({})));
  db.insertRule(rule(pos("g", {"X"}), body({pos("p", {"X"})})));
  ScreenCapture screenText;
  TranslationResult t = translator(body({pos("g", {"X"})}), &db, false);
  EXPECT_EQ(screenText.take(),
            "(* Translation error: Rule with head e has no literal in its body and is left out "
            "*)\n"
            "(* Translation error: Rule with head f has no literal in its body and is left out "
            "*)\n");
  ASSERT_NE(t.queryRelation, nullptr);
  EXPECT_NE(t.queryRelation->equation, nullptr);
  EXPECT_EQ(t.relationalDatabase->strata.get(1)->count, 2);
}

TEST_F(TranslatorTest, TracesAndTimingLines) {
  db.insertRule(rule(pos("p", {"X"}), body({pos("r", {"X"})})));
  // The trace and timing switches belong to the global program state, so both are set back after
  // the call; otherwise later tests in the same process would print these lines too.
  PROGRAM& p = program();
  p.translatorOutput.level.levelVector[0] = true;
  p.timingFlag = true;
  ScreenCapture screenText;
  translator(body({pos("p", {"X"})}), &db, false);
  p.translatorOutput.level.levelVector[0] = false;
  p.timingFlag = false;
  std::string text = screenText.take();
  // Times differ from run to run. Turning every digit into 0 leaves the layout, which can then be
  // compared exactly.
  for (char& ch : text)
    if (ch >= '0' && ch <= '9') ch = '0';
  EXPECT_EQ(text,
            "(* BEGIN translator *)\n"
            "  (* BEGIN deductiveToRelational *)\n"
            "  (* END   deductiveToRelational *)\n"
            "  (* Translation: 00:00:00,00   UBP rewriting:              00:00:00,00\n"
            "                                SMR rewriting:              00:00:00,00\n"
            "                                deductive DB to rel. DB:    00:00:00,00 *)\n"
            "(* END   translator *)\n");
}

}  // namespace
