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

}  // namespace
