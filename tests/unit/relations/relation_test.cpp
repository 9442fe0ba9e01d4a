/*
 * Checks how relations insert, merge, copy, unite and print their tuples, by building small ones
 * in memory and reading them back. A tuple from fact() belongs to no relation until insertTuple()
 * stores that very object, merges it into an equal one or stores a copy; lookup() and
 * probabilityOf() then find the result by value. Pointers are compared as well as probabilities,
 * because stores and tuples can be shared and a change made through one holder would show in
 * another. Output tests read the captured screen with take(), which also empties it for the next
 * check.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "deduction/idbListDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/globals.h"
#include "relations/operatorDEF.h"
#include "relations/relationDEF.h"
#include "tests/unit/screenCapture.h"

namespace {

// The tuple has no owner yet: its attributes are set on insertion, so each call gives a separate
// event even for equal values.
BasicEvent* fact(std::initializer_list<const char*> values, double probability) {
  auto* t = new BasicEvent();
  for (const char* v : values) t->insert(v);
  t->probability = probability;
  return t;
}

// Name and arity are filled in before init(). The name is more than a label here, since a leading
// '*' or '%' changes how inserted tuples are treated.
BaseRelation* relation(const std::string& name, int32_t arity) {
  auto* r = new BaseRelation();
  r->name = name;
  r->arity = arity;
  r->init();
  return r;
}

// Answers the stored tuple equal to `values`, or none.
BasicEvent* lookup(Relation* r, std::initializer_list<const char*> values) {
  // The search compares values only, so a probe of probability 0.0 finds a stored tuple of any
  // probability. The relation must already have a store, because it is dereferenced unchecked.
  BasicEvent* probe = fact(values, 0.0);
  return static_cast<BasicEvent*>(r->getStore()->inStorageSet(probe));
}

// A missing tuple reads as -2.0, which lies outside the range of probabilities and so fails every
// comparison made here instead of passing for a tuple of probability 0.
double probabilityOf(Relation* r, std::initializer_list<const char*> values) {
  BasicEvent* t = lookup(r, values);
  return t == nullptr ? -2.0 : t->evaluate();
}

// Two independent events for one tuple combine as 0.5 + 0.3 - 0.5 * 0.3 = 0.65. The first object
// stays in the store and takes on the merged value, so pointers to it remain valid.
TEST(BaseRelationTest, EqualTupleIsMergedByOr) {
  BaseRelation* p = relation("p", 1);
  BasicEvent* first = fact({"a"}, 0.5);
  InsertResult r1 = p->insertTuple(first);
  EXPECT_TRUE(r1.isNew);
  EXPECT_EQ(r1.stored, first);
  EXPECT_EQ(first->attributes, p->disjointnessKey);
  InsertResult r2 = p->insertTuple(fact({"a"}, 0.3));
  EXPECT_FALSE(r2.isNew);
  EXPECT_EQ(r2.stored, first);
  EXPECT_EQ(p->count(), 1);
  EXPECT_NEAR(first->evaluate(), 0.65, 1e-12);
}

// With column 1 as key, tuples that agree on it would normally exclude each other, and their
// probabilities would add up to 0.8. Equal tuples are still joined as independent events, giving
// 0.65.
TEST(BaseRelationTest, MergeUnderKeyTreatsSecondFactAsIndependent) {
  BaseRelation* p = relation("p", 2);
  p->disjointnessKey->keyPositions = new ListOfInteger();
  p->disjointnessKey->keyPositions->append(1);
  p->insertTuple(fact({"a", "b"}, 0.5));
  p->insertTuple(fact({"a", "b"}, 0.3));
  EXPECT_NEAR(probabilityOf(p, {"a", "b"}), 0.65, 1e-12);
}

TEST(BaseRelationTest, DeterministicPrefixesMakeSureTuplesAndNeverMerge) {
  for (const char* name : {"*c", "%c"}) {
    SCOPED_TRACE(name);
    BaseRelation* d = relation(name, 1);
    BasicEvent* first = fact({"a"}, 0.5);
    EXPECT_TRUE(d->insertTuple(first).isNew);
    EXPECT_TRUE(first->isSure());
    InsertResult again = d->insertTuple(fact({"a"}, 0.2));
    EXPECT_FALSE(again.isNew);
    EXPECT_EQ(again.stored, first);
    EXPECT_TRUE(first->isSure());
    EXPECT_EQ(d->count(), 1);
  }
  // Only the first character counts: a '*' at the end of the name leaves the relation
  // probabilistic.
  BaseRelation* ordinary = relation("c*", 1);
  BasicEvent* t = fact({"a"}, 0.5);
  ordinary->insertTuple(t);
  EXPECT_FALSE(t->isSure());
}

// The first insertion ties the tuple to p through its attributes. Storing the same object in q
// would overwrite that tie, so q has to make its own copy with its own attributes.
TEST(BaseRelationTest, TupleOfAnotherRelationIsCopied) {
  BaseRelation* p = relation("p", 1);
  BaseRelation* q = relation("q", 1);
  BasicEvent* t = fact({"a"}, 0.5);
  p->insertTuple(t);
  InsertResult r = q->insertTuple(t);
  EXPECT_TRUE(r.isNew);
  EXPECT_NE(r.stored, t);
  EXPECT_EQ(t->attributes, p->disjointnessKey);
  EXPECT_EQ(r.stored->attributes, q->disjointnessKey);
  EXPECT_NEAR(r.stored->evaluate(), 0.5, 1e-12);
}

TEST(BaseRelationTest, UnionWeightsEveryTupleWithoutTouchingTheSource) {
  BaseRelation* p = relation("p", 1);
  for (const char* v : {"a", "b", "c"}) p->insertTuple(fact({v}, 0.8));
  struct Case {
    double weight;
    double expected;
  };
  // Weight 0.5 gives 0.5 * 0.8 = 0.4; weight 1.0 leaves 0.8. Both runs read from the same p, so a
  // weight leaking into the source in the first run would also spoil the second.
  for (Case c : {Case{0.5, 0.4}, Case{1.0, 0.8}}) {
    SCOPED_TRACE(c.weight);
    BaseRelation* q = relation("q", 1);
    q->union_(p, c.weight);
    EXPECT_EQ(q->count(), 3);
    for (const char* v : {"a", "b", "c"}) {
      EXPECT_NEAR(probabilityOf(q, {v}), c.expected, 1e-12) << v;
      BasicEvent* source = lookup(p, {v});
      EXPECT_EQ(source->attributes, p->disjointnessKey);
      // A weight could be recorded either in the expression or in the probability, so both are
      // checked on the source.
      EXPECT_EQ(source->expression, nullptr);
      EXPECT_DOUBLE_EQ(source->probability, 0.8);
    }
  }
}

// The copy of a stored relation, read through an algebra node that shares its store, gives
// its tuples to a weighted rule and to an unweighted one: the weight of the first must not
// reach the second (0.5 p(a,b). 0.8 q(X,Y) :- p(X,Y). r(Y) :- p(a,Y).).
TEST(BaseRelationTest, WeightedUnionDoesNotChangeSharedTuples) {
  BaseRelation* p = relation("p", 2);
  p->insertTuple(fact({"a", "b"}, 0.5));
  BaseRelation* copy = p->clone();
  auto* sharing = new Relation();
  // The plain node holds the copy's store itself, so the three unions below all read the same
  // tuple objects. Had the first 0.8 stuck to them, r would read 0.4 instead of 0.5 and s would
  // read 0.32 instead of 0.4.
  sharing->setStore(copy->getStore());

  BaseRelation* q = relation("q", 2);
  q->union_(sharing, 0.8);
  BaseRelation* r = relation("r", 2);
  r->union_(sharing, 1.0);
  BaseRelation* s = relation("s", 2);
  s->unionDelta(sharing, 0.8);

  EXPECT_NEAR(probabilityOf(q, {"a", "b"}), 0.4, 1e-12);
  EXPECT_NEAR(probabilityOf(r, {"a", "b"}), 0.5, 1e-12);
  EXPECT_NEAR(probabilityOf(s, {"a", "b"}), 0.4, 1e-12);
  EXPECT_NEAR(probabilityOf(copy, {"a", "b"}), 0.5, 1e-12);
  BasicEvent* original = lookup(p, {"a", "b"});
  EXPECT_EQ(original->expression, nullptr);
  EXPECT_DOUBLE_EQ(original->probability, 0.5);
  EXPECT_EQ(lookup(copy, {"a", "b"})->attributes, copy->disjointnessKey);
}

// The union adds each source tuple some tuples after its scan delivered it: whatever the
// number of tuples, every one arrives once, the new ones are collected, and the copies a
// weighted union makes are made (and numbered) in the source's key order.
TEST(BaseRelationTest, DeltaUnionAddsEveryTupleOnceInKeyOrder) {
  for (int n : {1, 2, 7, 8, 23, 24, 25, 70}) {
    SCOPED_TRACE(n);
    BaseRelation* p = relation("p", 1);
    BaseRelation* q = relation("q", 1);
    std::vector<std::string> values;
    for (int i = 0; i < n; ++i) {
      // Starting at 100 keeps every value at three digits, so text order agrees with insertion
      // order up to the last value, v169.
      values.push_back("v" + std::to_string(100 + i));
      p->insertTuple(fact({values.back().c_str()}, 0.5));
      // Every third value is in q beforehand, so the union meets a mix of known and new tuples.
      if (i % 3 == 0) q->insertTuple(fact({values.back().c_str()}, 0.5));
    }
    // With n = 1 the only value is already in q, so the union has nothing new to report.
    EXPECT_EQ(q->unionDelta(p, 0.8), n > 1);
    EXPECT_EQ(q->count(), n);
    // (n + 2) / 3 is n / 3 rounded up, the number of values q held already. For n = 7 these are i
    // = 0, 3 and 6, which leaves 4 added.
    const int added = n - (n + 2) / 3;
    EXPECT_EQ(q->newDelta == nullptr ? 0 : q->newDelta->countTuple(), added);
    int64_t last = 0;
    for (int i = 0; i < n; ++i) {
      BasicEvent* t = lookup(q, {values[static_cast<std::size_t>(i)].c_str()});
      ASSERT_NE(t, nullptr) << i;
      // Tuples that q held before the union were numbered earlier and say nothing about the order
      // of the copies.
      if (i % 3 == 0) continue;
      EXPECT_GT(t->number, last) << i;
      last = t->number;
      EXPECT_NEAR(t->evaluate(), 0.4, 1e-12) << i;
    }
  }
}

// Sure tuples carry no attributes, so ownership cannot be read from them. The union must still
// copy them, even at weight 1.0, and a weight of 0.5 must make q's copy uncertain while the
// original stays sure.
TEST(BaseRelationTest, TuplesOfDeterministicRelationStaySure) {
  BaseRelation* star = relation("*a", 1);
  star->insertTuple(fact({"a"}, 1.0));
  BaseRelation* q = relation("q", 1);
  q->union_(star, 0.5);
  BaseRelation* r = relation("r", 1);
  r->union_(star, 1.0);
  EXPECT_NEAR(probabilityOf(q, {"a"}), 0.5, 1e-12);
  EXPECT_NEAR(probabilityOf(r, {"a"}), 1.0, 1e-12);
  BasicEvent* t = lookup(star, {"a"});
  EXPECT_TRUE(t->isSure());
  EXPECT_EQ(t->attributes, nullptr);
  EXPECT_NE(lookup(r, {"a"}), t);
}

// Nodes may share a store by pointer, so the union has to add to the existing store; replacing it
// would leave them reading the old one.
TEST(BaseRelationTest, UnionKeepsTheStoreObject) {
  BaseRelation* p = relation("p", 1);
  p->insertTuple(fact({"a"}, 0.5));
  BaseRelation* q = relation("q", 1);
  TupleStoreSet* before = q->getStore();
  q->union_(p, 1.0);
  EXPECT_EQ(q->getStore(), before);
  EXPECT_EQ(q->count(), 1);
}

TEST(BaseRelationTest, UnionDeltaReportsAndCollectsNewTuples) {
  BaseRelation* p = relation("p", 1);
  p->insertTuple(fact({"a"}, 0.5));
  p->insertTuple(fact({"b"}, 0.5));
  BaseRelation* q = relation("q", 1);
  EXPECT_TRUE(q->unionDelta(p, 1.0));
  ASSERT_NE(q->newDelta, nullptr);
  EXPECT_EQ(q->newDelta->countTuple(), 2);

  // The collected delta is cleared by hand, so that a null afterwards shows the second union
  // collected nothing.
  q->newDelta = nullptr;
  EXPECT_FALSE(q->unionDelta(p, 1.0));
  EXPECT_EQ(q->newDelta, nullptr);

  // Its own tuples, read back through a shared store, are nothing new.
  auto* self = new Relation();
  self->setStore(q->getStore());
  // Neither the weight nor a merge may be applied when a tuple meets itself: scaling would give
  // 0.25 and an independent merge 0.5 + 0.25 - 0.125 = 0.625, but the value stays 0.5.
  EXPECT_FALSE(q->unionDelta(self, 0.5));
  EXPECT_NEAR(probabilityOf(q, {"a"}), 0.5, 1e-12);
}

TEST(BaseRelationTest, EvalEquationUnionsOrTakesTheResultOver) {
  BaseRelation* p = relation("p", 1);
  p->insertTuple(fact({"a"}, 0.5));
  BaseRelation* noEquation = relation("n", 1);
  noEquation->evalEquation();
  EXPECT_EQ(noEquation->count(), 0);

  BaseRelation* q = relation("q", 1);
  q->equation = p;
  q->evalEquation();
  EXPECT_EQ(q->count(), 1);
  EXPECT_NEAR(probabilityOf(q, {"a"}), 0.5, 1e-12);

  // Taking over a store that a stored relation holds would mark that relation's tuples.
  BaseRelation* replacing = relation("%r", 1);
  // The '%' makes tuples sure on entry, which shows whether p's own tuples were touched: they must
  // stay uncertain and keep p's attributes while the copies in the new store become sure.
  replacing->equation = p;
  replacing->replaceOnEval = true;
  replacing->evalEquation();
  EXPECT_NE(replacing->getStore(), p->getStore());
  EXPECT_EQ(lookup(p, {"a"})->attributes, p->disjointnessKey);
  EXPECT_FALSE(lookup(p, {"a"})->isSure());
  EXPECT_TRUE(lookup(replacing, {"a"})->isSure());
}

// On a plain Relation insertTuple() answers the stored tuple: the argument itself if new, the
// earlier equal one if not, and null with a message when there is no store.
TEST(RelationTest, InsertTupleWithoutStoreAndArity) {
  ScreenCapture screenText;
  auto* node = new Relation();
  EXPECT_EQ(node->insertTuple(fact({"a"}, 0.5)), nullptr);
  EXPECT_EQ(screenText.take(),
            "(* Storage is NONE. Probably you did not initialize the relation *)\n");
  EXPECT_EQ(node->count(), 0);
  EXPECT_TRUE(node->is_empty());

  node->init();
  BasicEvent* a = fact({"a", "b", "c"}, 0.5);
  EXPECT_EQ(node->insertTuple(a), a);
  BasicEvent* again = fact({"a", "b", "c"}, 0.5);
  EXPECT_EQ(node->insertTuple(again), a);
  EXPECT_EQ(node->count(), 1);
  // No arity was given to this node, so 3 comes from its tuples; the field holds the value as well
  // afterwards.
  EXPECT_EQ(node->get_Arity(), 3);
  EXPECT_EQ(node->arity, 3);

  BaseRelation* two = relation("t", 2);
  two->insertTuple(fact({"x", "y"}, 1.0));
  two->arity = 2;
  EXPECT_EQ(two->get_Arity(), 2);
}

// Repeated positions are kept as given, and insertKey() drops the whole index list.
TEST(RelationTest, IndexListKeepsRepeats) {
  auto* node = new Relation();
  node->insertIndex(2);
  node->insertIndex(2);
  ASSERT_NE(node->index, nullptr);
  EXPECT_EQ(node->index->count, 2);
  node->insertKey();
  EXPECT_EQ(node->index, nullptr);
}

TEST(RelationTest, DisplayAnswerForms) {
  ScreenCapture screenText;
  auto* never = new Relation();
  never->init();
  never->displayAnswer();
  EXPECT_EQ(screenText.take(), "(* Empty *)\n");

  BaseRelation* p = relation("p", 1);
  // A tuple of probability 0 is stored but not printed. The relation is not empty either, so the
  // "Empty" line is missing too, and z stays absent from the later output.
  p->insertTuple(fact({"z"}, 0.0));
  p->displayAnswer();
  EXPECT_EQ(screenText.take(), "");
  p->insertTuple(fact({"b"}, 0.5));
  // Inserted after b but printed before it, as the answer follows key order.
  p->insertTuple(fact({"a"}, 0.25));
  program().timingFlag = false;
  p->displayAnswer();
  EXPECT_EQ(screenText.take(), "0.25 p(a).\n0.5 p(b).\n");

  auto* noColumn = new Relation();
  noColumn->init();
  noColumn->insertTuple(fact({}, 1.0));
  noColumn->displayAnswer();
  EXPECT_EQ(screenText.take(), "1.0().\n");
}

TEST(RelationTest, DisplayAnswerTimingBlock) {
  ScreenCapture screenText;
  BaseRelation* p = relation("p", 1);
  p->insertTuple(fact({"a"}, 0.5));
  // The flag is global to the program, so it is switched off again right after the call to keep
  // the timing block out of other output.
  program().timingFlag = true;
  p->displayAnswer();
  program().timingFlag = false;
  std::string text = screenText.take();
  const std::string expected =
      "0.5 p(a).\n"
      "(* Events:      00:00:00,00   Exp. building:              00:00:00,00\n"
      "                              Exp. expansion:             00:00:00,00\n"
      "                              Sieve formula construction: 00:00:00,00\n"
      "                              Sieve formula calculation:  00:00:00,00 *)\n";
  // The timer values vary; compare the text with every digit replaced.
  auto mask = [](std::string s) {
    // Digits become '0' in both texts, so layout and punctuation are still compared exactly. The
    // probability is masked as well: "0.5 p(a)." turns into "0.0 p(a).".
    for (char& c : s)
      if (c >= '0' && c <= '9') c = '0';
    return s;
  };
  EXPECT_EQ(mask(text), mask(expected));
}

TEST(RelationTest, DisplayTupleHeaders) {
  ScreenCapture screenText;
  BaseRelation* p = relation("p", 1);
  p->displayTuple(screen(), 1);
  EXPECT_EQ(screenText.take(), " p\n(* Empty *)\n");
  p->insertTuple(fact({"a"}, 0.5));
  p->display(screen(), 2);
  EXPECT_EQ(screenText.take(), "  p (1)\n");

  DeltaList deltas;
  BaseRelationList names;
  names.append(p);
  // The cast holds only because p is in the list of names. A relation outside the list answers
  // itself, as q does below, and adds no delta.
  auto* d = static_cast<DeltaRelation*>(p->replaceIDBs(&names, &deltas));
  ASSERT_EQ(deltas.count, 1);
  EXPECT_EQ(deltas.get(1), d);
  d->display();
  EXPECT_EQ(screenText.take(), "p (1)\n");
  // p has no delta store yet, so the delta view is empty although p itself holds a tuple.
  d->aktiveDelta();
  EXPECT_TRUE(d->is_empty());
  d->displayTuple();
  EXPECT_EQ(screenText.take(), "/\\p (1)\n(* Empty *)\n");
  // p's own store doubles as its delta, so a tuple is present in either view; the count below
  // reads the IDB view, which was selected last.
  p->delta = p->getStore();
  d->aktiveDelta();
  d->aktiveIDB();
  EXPECT_EQ(d->count(), 1);
  EXPECT_EQ(d->get_Arity(), 1);

  BaseRelation* q = relation("q", 1);
  EXPECT_EQ(q->replaceIDBs(&names, &deltas), q);
}

// Each stored relation adds itself as one leaf. Scanning b must visit b alone, and again on a
// second scan, although a was gathered into the same list.
TEST(RelationTest, PreorderScanKeepsItsFirstLeaves) {
  BaseRelation* a = relation("a", 1);
  BaseRelation* b = relation("b", 1);
  BaseRelationList list;
  a->getLeafs(&list);
  b->getLeafs(&list);
  EXPECT_EQ(list.count, 2);
  std::string seen;
  b->preorderScan([&seen](BaseRelation* r) { seen += r->name; });
  b->preorderScan([&seen](BaseRelation* r) { seen += r->name; });
  EXPECT_EQ(seen, "bb");
}

TEST(BaseRelationListTest, LookupByNameKeepsOrderAndArity) {
  BaseRelationList catalogue;
  BaseRelation* edge = catalogue.get("edge", 2);
  edge->insertTuple(fact({"a", "b"}, 0.5));
  BaseRelation* other = catalogue.get("other", 1);
  EXPECT_EQ(catalogue.exists("edge"), edge);
  EXPECT_EQ(catalogue.exists("Edge"), nullptr);
  EXPECT_EQ(catalogue.get("edge", 2), edge);
  // A known name with a different arity answers null and adds nothing, which the count of 2
  // confirms.
  EXPECT_EQ(catalogue.get("edge", 3), nullptr);
  EXPECT_EQ(catalogue.count, 2);

  // The name is '@', one letter per column and then the name of an existing relation. On first use
  // get() clones that relation's tuples; later calls find the clone under its full name.
  BaseRelation* adorned = catalogue.get("@bfedge", 2);
  ASSERT_NE(adorned, nullptr);
  EXPECT_EQ(adorned->name, "@bfedge");
  EXPECT_EQ(adorned->clonedFrom, edge);
  EXPECT_EQ(adorned->count(), 1);
  EXPECT_EQ(catalogue.get("@bfedge", 2), adorned);
  // No relation is called "none", so the new one starts empty and without an origin.
  BaseRelation* lonely = catalogue.get("@bnone", 1);
  EXPECT_EQ(lonely->count(), 0);
  EXPECT_EQ(lonely->clonedFrom, nullptr);

  std::string order;
  catalogue.scan([&order](BaseRelation* r) { order += r->name + " "; });
  EXPECT_EQ(order, "edge other @bfedge @bnone ");

  // A second relation of one name is found only once the first is deleted.
  auto* shadow = new BaseRelation();
  shadow->name = "other";
  shadow->init();
  // append() does not look for duplicates, and lookup answers the earliest match, so this one
  // stays hidden until the first is removed.
  catalogue.append(shadow);
  EXPECT_EQ(catalogue.exists("other"), other);
  catalogue.delete_(other);
  EXPECT_EQ(catalogue.exists("other"), shadow);
  catalogue.init();
  EXPECT_EQ(catalogue.exists("edge"), nullptr);
}

// The clone has its own store and key object, so inserting into it leaves p at one tuple. The list
// of key positions is the same object in both, so a change to its contents would reach both
// relations.
TEST(BaseRelationTest, CloneCopiesTheStoreAndSharesTheKey) {
  BaseRelation* p = relation("p", 1);
  p->disjointnessKey->keyPositions = new ListOfInteger();
  p->insertTuple(fact({"a"}, 0.5));
  BaseRelation* copy = p->clone();
  EXPECT_EQ(copy->name, "p");
  EXPECT_EQ(copy->arity, 1);
  EXPECT_NE(copy->getStore(), p->getStore());
  EXPECT_NE(copy->disjointnessKey, p->disjointnessKey);
  EXPECT_EQ(copy->disjointnessKey->name, p->disjointnessKey->name);
  EXPECT_EQ(copy->disjointnessKey->keyPositions, p->disjointnessKey->keyPositions);
  EXPECT_EQ(copy->clonedFrom, p);
  copy->insertTuple(fact({"b"}, 0.5));
  EXPECT_EQ(p->count(), 1);
  EXPECT_EQ(copy->count(), 2);
}

}  // namespace

// An operator node that makes a new store gives back the memory of the one it made before,
// which is empty afterwards, unless another holder kept it; a stored relation never does.
TEST(RelationStoreTest, OperatorGivesBackItsOldStoreUnlessKept) {
  struct Case {
    bool operatorNode;
    bool kept;
    bool emptiedAfter;
  };
  // The cases are an operator whose old store is emptied, an operator whose store was marked by
  // keepStore() and survives, and a stored relation whose store survives without the mark.
  for (const Case& c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.operatorNode << c.kept);
    Relation* node = c.operatorNode ? static_cast<Relation*>(new Operator()) : new BaseRelation();
    node->init();
    TupleStoreSet* old = node->store;
    old->insert_tuple(fact({"a"}, 0.5), nullptr);
    old->insert_tuple(fact({"b"}, 0.5), nullptr);
    if (c.kept) keepStore(old);
    // The second init() replaces the store. The old pointer is still read afterwards, so giving
    // back its memory must leave an empty store that can be searched.
    node->init();
    EXPECT_NE(node->store, old);
    EXPECT_TRUE(node->store->isEmpty());
    EXPECT_EQ(old->isEmpty(), c.emptiedAfter);
    EXPECT_EQ(old->inStorageSet(fact({"a"}, 0.0)) == nullptr, c.emptiedAfter);
  }
}
