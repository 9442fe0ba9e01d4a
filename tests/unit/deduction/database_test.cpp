/*
 * Exercises the rule-and-fact database, its name tree and its relational counterpart without
 * evaluating anything. Facts and rule heads are built by hand, inserted, and then checked through
 * the returned status, the counts and direct looks at the stored structure. Order matters in these
 * tests: arities are fixed by what was inserted first, and derived names can be asked for only
 * once the tree is built.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>

#include "deduction/databaseDEF.h"
#include "deduction/parameterDEF.h"
#include "events/basicEventDEF.h"
#include "foundation/TupleStoreSet.h"

namespace {

BasicEvent* fact(std::initializer_list<const char*> values, double probability) {
  auto* t = new BasicEvent();
  for (const char* v : values) t->insert(v);
  t->probability = probability;
  return t;
}

Rule* rule(const std::string& head, int parameters) {
  auto* r = new Rule();
  r->init();
  r->head->name = head;
  for (int i = 0; i < parameters; ++i) r->head->parameters->append(new Variable("X"));
  return r;
}

TEST(DeductiveDatabaseTest, InsertFactAnswersItsStatus) {
  DeductiveDatabase db;
  db.init();
  BasicEvent* first = fact({"a", "b"}, 0.5);
  EXPECT_EQ(db.insertFact("p", first), DeductiveDatabase::factStored);
  BaseRelation* p = db.relations->exists("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->arity, 2);
  EXPECT_EQ(db.insertFact("p", fact({"a"}, 0.5)), DeductiveDatabase::factWrongArity);
  EXPECT_EQ(p->count(), 1);
  EXPECT_EQ(db.insertFact("p", fact({"a", "b"}, 0.3)), DeductiveDatabase::factMerged);
  EXPECT_EQ(p->count(), 1);
  // The stored event object itself takes the merge, as independent alternatives: 1 - (1 - 0.5) *
  // (1 - 0.3) = 0.65.
  EXPECT_NEAR(first->evaluate(), 0.65, 1e-12);
  EXPECT_EQ(db.insertFact("p", fact({"a", "c"}, 0.3)), DeductiveDatabase::factStored);
  // An empty tuple gives a relation of arity 0, so a second one can only be a duplicate and is
  // merged.
  EXPECT_EQ(db.insertFact("z", fact({}, 1.0)), DeductiveDatabase::factStored);
  EXPECT_EQ(db.relations->exists("z")->arity, 0);
  EXPECT_EQ(db.insertFact("z", fact({}, 1.0)), DeductiveDatabase::factMerged);
}

TEST(DeductiveDatabaseTest, InDatabaseAndDerivedNames) {
  DeductiveDatabase db;
  db.init();
  EXPECT_FALSE(db.isIdbRelation("p"));
  db.insertFact("q", fact({"a"}, 1.0));
  db.insertRule(rule("p", 3));
  db.insertRule(rule("q", 2));
  db.insertRule(rule("p", 1));
  // The answer is an arity: p takes 3 from its first rule, not 1 from its last; q takes 1 from its
  // stored fact, not 2 from its rule; an unknown name gives -1.
  EXPECT_EQ(db.inDatabase("p"), 3);
  EXPECT_EQ(db.inDatabase("q"), 1);
  EXPECT_EQ(db.inDatabase("r"), -1);
  EXPECT_EQ(db.rules.count, 3);

  db.buildIdbTree();
  ASSERT_NE(db.idbTree, nullptr);
  EXPECT_TRUE(db.isIdbRelation("p"));
  EXPECT_TRUE(db.isIdbRelation("q"));
  EXPECT_FALSE(db.isIdbRelation("pp"));
  EXPECT_FALSE(db.isIdbRelation(""));
  // p, q, p: the tree holds each name once.
  EXPECT_EQ(db.idbTree->name, "p");
  EXPECT_EQ(db.idbTree->left, nullptr);
  ASSERT_NE(db.idbTree->right, nullptr);
  EXPECT_EQ(db.idbTree->right->name, "q");
  EXPECT_EQ(db.idbTree->right->right, nullptr);

  // Rules are not checked for duplicates: the same object is filed a second time.
  Rule* again = db.rules.get(1);
  db.insertRule(again);
  EXPECT_EQ(db.rules.count, 4);
  db.init();
  EXPECT_EQ(db.rules.count, 0);
  EXPECT_EQ(db.outerLoopRules.count, 0);
  EXPECT_EQ(db.relations->count, 0);
  EXPECT_EQ(db.inDatabase("q"), -1);
}

TEST(IDBTreeTest, OrdersByUnsignedBytes) {
  IDBTree tree("m");
  // Byte 0xe4 is 228 and sorts after "m"; compared as signed char it would be negative and land on
  // the left. The repeated "m" matches the root.
  for (const char* name : {"b", "\xe4", "ma", "m", "a"}) tree.insert(name);
  EXPECT_EQ(tree.left->name, "b");
  EXPECT_EQ(tree.right->name, "\xe4");
  EXPECT_EQ(tree.right->left->name, "ma");
  EXPECT_TRUE(tree.has("a"));
  EXPECT_TRUE(tree.has("\xe4"));
  EXPECT_FALSE(tree.has("z"));
}

TEST(RelationalDatabaseTest, AppendToStratumAddsOneStratumAtMost) {
  RelationalDatabase db;
  db.init();
  auto* head = new BaseRelation();
  head->name = "p";
  head->init();
  Rule* r = rule("p", 1);
  db.appendToStratum(head, head, r, 1);
  EXPECT_EQ(db.strata.count, 1);
  db.appendToStratum(head, head, r, 1);
  // A stratum number beyond the end adds just one stratum, so 5 files the rule in stratum 2.
  db.appendToStratum(head, head, r, 5);
  ASSERT_EQ(db.strata.count, 2);
  EXPECT_EQ(db.strata.get(1)->count, 2);
  EXPECT_EQ(db.strata.get(2)->count, 1);
  RelRule* filed = db.strata.get(2)->get(1);
  EXPECT_EQ(filed->expression, head);
  EXPECT_EQ(filed->relation, head);
  EXPECT_EQ(filed->rule, r);
  EXPECT_EQ(filed->deltaList, nullptr);
  db.init();
  EXPECT_EQ(db.strata.count, 0);
}

}  // namespace
