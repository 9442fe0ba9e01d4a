#include "translatedProgram.h"

namespace {

using testprogram::BodyNode;
using testprogram::ProgramFixture;

// Transitive closure over a chain: both steps give every pair; the semi-naive step reads each
// tuple of the closure about once through the delta, not once per step.
TEST_F(ProgramFixture, TransitiveClosureOverAChain) {
  constexpr int nodes = 40;
  for (bool semiNaive : {true, false}) {
    SCOPED_TRACE(semiNaive ? "semi-naive" : "naive");
    SetUp();
    BaseRelation *e = relation("*e", 2), *tc = relation("*tc", 2);
    for (int i = 1; i < nodes; ++i) fact(e, {std::to_string(i), std::to_string(i + 1)});
    rule(tc, BodyNode::copy, {e});
    BodyNode* recursive = rule(tc, BodyNode::compose, {tc, e});
    BaseRelation* query = relation("*query", 2);
    query->equation = tc;
    stratificator(db);
    singleInstance<EvalFlag>().value = semiNaive;
    singleInstance<Opti>().value = false;
    (new Evaluator(query, db))->run();
    singleInstance<EvalFlag>().value = true;
    singleInstance<Opti>().value = true;
    EXPECT_EQ(tc->count(), nodes * (nodes - 1) / 2);
    EXPECT_EQ(query->count(), nodes * (nodes - 1) / 2);
    if (semiNaive) {
      EXPECT_LE(recursive->leftReads, tc->count() + nodes);
    } else {
      EXPECT_GT(recursive->leftReads, tc->count() * 10);
    }
  }
}

// Negation of a relation of a later stratum: p(X) :- g(X) & !f(X), f(X) :- h(X), with p
// listed before f. Both steps evaluate f completely before p reads it.
TEST_F(ProgramFixture, NegatedRelationIsCompleteBeforeItIsRead) {
  for (bool semiNaive : {true, false}) {
    SCOPED_TRACE(semiNaive ? "semi-naive" : "naive");
    SetUp();
    BaseRelation *g = relation("*g", 1), *h = relation("*h", 1), *p = relation("*p", 1),
                 *f = relation("*f", 1);
    for (const char* v : {"a", "b", "c"}) fact(g, {v});
    fact(h, {"b"});
    rule(p, BodyNode::copyUnless, {g, f});
    rule(f, BodyNode::copy, {h});
    stratificator(db);
    EXPECT_EQ(strata(), (std::vector<std::string>{"*f", "*p"}));
    singleInstance<EvalFlag>().value = semiNaive;
    (new Evaluator(p, db))->run();
    singleInstance<EvalFlag>().value = true;
    EXPECT_EQ(f->count(), 1);
    EXPECT_EQ(p->count(), 2);
  }
}

// A rule whose expression is a relation of its own recursive stratum, t(X, Y) :- s(X, Y),
// left as the delta relation itself: each semi-naive step takes over only the tuples that s
// gained in the step before. The events made (a copy per tuple taken over, a tuple per
// derivation) grow with the closure; a step that took over the whole of s again each time
// would make ten times as many.
TEST_F(ProgramFixture, RuleOverADeltaRelationTakesOnlyTheNewTuples) {
  constexpr int nodes = 60;
  BaseRelation *e = relation("e", 2), *s = relation("s", 2), *t = relation("t", 2);
  for (int i = 1; i < nodes; ++i) fact(e, {std::to_string(i), std::to_string(i + 1)});
  rule(s, BodyNode::copy, {e});
  rule(s, BodyNode::compose, {t, e});
  auto* rename = new Rule();
  rename->init();
  db->appendToStratum(s, t, rename, 1);
  BaseRelation* query = relation("query", 2);
  query->equation = t;
  stratificator(db);
  const int64_t before = program().nextEventNumber;
  (new Evaluator(query, db))->run();
  const int64_t made = program().nextEventNumber - before;
  EXPECT_EQ(t->count(), nodes * (nodes - 1) / 2);
  EXPECT_LE(made, 6 * t->count());
}

// A body node whose tuples hold for sure, as the replacement tuples of a certain evaluation
// whose negated literal has no matching tuple.
class SureBodyNode : public BodyNode {
 public:
  void eval() override {
    BodyNode::eval();
    testprogram::eachTuple(this, [](Tuple* t) { static_cast<BasicEvent*>(t)->probability = 1.0; });
  }
};

// A negation replacement that an outer pass withdraws after the strata derived from it:
// []q(a) holds in the first pass (f is empty), c(a) and f(a) follow from it in the second,
// and the second outer pass no longer lets []q(a) through. In a certain evaluation c(a) took
// no derivation beyond the one through []q(a), so the evaluation stops to be run again
// without; in an evaluation with event expressions the withdrawal is followed as it is.
TEST_F(ProgramFixture, AWithdrawnReplacementStopsACertainEvaluation) {
  for (bool certain : {true, false}) {
    SCOPED_TRACE(certain ? "certain" : "with expressions");
    SetUp();
    BaseRelation *g = relation("g", 1), *replacement = relation("[]q", 1), *c = relation("c", 1),
                 *f = relation("f", 1);
    fact(g, {"a"});
    rule(c, BodyNode::copy, {replacement});
    db->appendToStratum(BodyNode::make(BodyNode::copy, {c}), f, nullptr, 2);
    auto* unless = new SureBodyNode();
    unless->kind = BodyNode::copyUnless;
    unless->operands = {g, f};
    unless->init();
    replacement->equation = unless;
    db->outerLoopRules.appendRelRule(replacement->equation, replacement, nullptr);
    BaseRelation* query = relation("query", 1);
    query->equation = c;
    BasicEvent::sureDerivations = certain;
    auto* evaluator = new Evaluator(query, db);
    evaluator->magic = true;
    evaluator->run();
    BasicEvent::sureDerivations = false;
    EXPECT_EQ(stopReason(), certain ? QueryStop::sureRetracted : QueryStop::none);
    program().queryStop = 0;
  }
}

}  // namespace
