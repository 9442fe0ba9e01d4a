/*
 * Checks how the rules of stratum 1 are split into ordered strata by the dependencies between
 * their relations. Each test builds relations and rules through the fixture, runs the
 * stratificator on the database in place, and reads the result as head names per stratum.
 * Recursive strata are marked "~", and their recursive operands must have been replaced by delta
 * relations.
 */
#include "translatedProgram.h"

namespace {

using testprogram::BodyNode;
using testprogram::ProgramFixture;

TEST_F(ProgramFixture, NoRulesGiveNoStrata) {
  relation("e", 1);
  stratificator(db);
  EXPECT_TRUE(db->strata.empty());
}

TEST_F(ProgramFixture, ChainOfRulesGivesSingleStepStrata) {
  BaseRelation *e = relation("e", 1), *p = relation("p", 1), *q = relation("q", 1);
  // The rule for q is filed before the rule for p that it reads, so the expected order can come
  // only from the dependency.
  rule(q, BodyNode::copy, {p});
  rule(p, BodyNode::copy, {e});
  stratificator(db);
  EXPECT_EQ(strata(), (std::vector<std::string>{"p", "q"}));
}

TEST_F(ProgramFixture, NestedCyclesAreOrderedInnermostFirst) {
  BaseRelation *e = relation("e", 1), *p = relation("p", 1), *q = relation("q", 1),
               *s = relation("s", 1);
  // p reads q, q reads itself and s, and s reads itself and e; each cycle must be complete before
  // the next reader starts.
  rule(p, BodyNode::copy, {q});
  rule(q, BodyNode::copy, {q, s});
  BodyNode* sBody = rule(s, BodyNode::copy, {s, e});
  stratificator(db);
  EXPECT_EQ(strata(), (std::vector<std::string>{"~s", "~q", "p"}));
  // The recursive subgoal now reads s through a delta relation; e is read directly.
  auto* delta = dynamic_cast<DeltaRelation*>(sBody->operands[0]);
  ASSERT_NE(delta, nullptr);
  EXPECT_EQ(delta->idbRelation, s);
  EXPECT_EQ(sBody->operands[1], e);
  RelRule* sRule = db->strata.get(1)->get(1);
  ASSERT_NE(sRule->deltaList, nullptr);
  EXPECT_EQ(sRule->deltaList->count, 1);
}

TEST_F(ProgramFixture, BaseRuleComesBeforeItsRecursion) {
  BaseRelation *e = relation("e", 2), *f = relation("f", 2), *p = relation("p", 2);
  rule(p, BodyNode::copy, {e});
  rule(p, BodyNode::compose, {p, f});
  stratificator(db);
  // Both rules have head p, yet the one that does not read p gets its own earlier stratum, without
  // deltas.
  EXPECT_EQ(strata(), (std::vector<std::string>{"p", "~p"}));
}

TEST_F(ProgramFixture, MutualRecursionIsOneStratum) {
  BaseRelation *e = relation("e", 1), *p = relation("p", 1), *q = relation("q", 1);
  BodyNode* pBody = rule(p, BodyNode::copy, {q});
  BodyNode* qBody = rule(q, BodyNode::copy, {p, e});
  stratificator(db);
  EXPECT_EQ(strata(), (std::vector<std::string>{"~p q"}));
  EXPECT_NE(dynamic_cast<DeltaRelation*>(pBody->operands[0]), nullptr);
  EXPECT_NE(dynamic_cast<DeltaRelation*>(qBody->operands[0]), nullptr);
  EXPECT_EQ(qBody->operands[1], e);
}

TEST_F(ProgramFixture, DependencyClosureHoldsARelationOnlyOnItsCycle) {
  BaseRelation *e = relation("e", 1), *p = relation("p", 1), *q = relation("q", 1);
  rule(p, BodyNode::copy, {q, e});
  rule(q, BodyNode::copy, {q});
  DependencyList* deps = buildDepList(db->strata.get(1));
  DependencyEntry* pEntry = deps->entryOf(p);
  DependencyEntry* qEntry = deps->entryOf(q);
  ASSERT_NE(pEntry, nullptr);
  ASSERT_NE(qEntry, nullptr);
  // Nothing that p reads leads back to p, so p is missing from its own closure, while q reads
  // itself.
  EXPECT_FALSE(pEntry->dependencies->has(p));
  EXPECT_TRUE(pEntry->dependencies->has(q));
  EXPECT_TRUE(pEntry->dependencies->has(e));
  EXPECT_TRUE(qEntry->dependencies->has(q));
  EXPECT_FALSE(qEntry->dependencies->has(e));
  // Membership is by name.
  BaseRelation other;
  other.name = "q";
  EXPECT_TRUE(pEntry->dependencies->has(&other));
  // Each byte is added to its 1-based position: 98 + 100 = 198, and 198 % 1023 + 1 = 199. The
  // final 1 keeps the result in 1..1023.
  EXPECT_EQ(DepRelList::hashName("ab"), ('a' + 1 + 'b' + 2) % 1023 + 1);
}

}  // namespace
