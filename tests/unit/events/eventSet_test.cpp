/*
 * Checks the event sets and the conjunctions built from them, using small hand-made facts whose
 * results can be worked out by eye. The helpers at the top build facts and conjunctions and turn
 * the results back into texts or lists of numbers, which the tests compare. The fixture makes a
 * new set of facts for each test: some without a key, two that exclude each other under a key, and
 * one that is certain. Many expectations rely on numbers growing in order of creation, so moving
 * the creation of a fact can change the expected order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventSetDEF.h"

namespace {

// Each call makes a separate event, even for a relation and values used before. Tests that need
// many distinct events can therefore repeat the same text.
BasicEvent* fact(EventAttributes* rel, std::initializer_list<const char*> values, double p) {
  auto* e = new BasicEvent();
  for (const char* v : values) e->insert(v);
  e->probability = p;
  e->attributes = rel;
  return e;
}

// Literals go straight into the two sets, without the checks of insertPositive and insertNegative.
// That makes it possible to build a contradiction such as a AND !a and ask isPossible about it.
EventSet* conjunction(std::initializer_list<BasicEvent*> positive,
                      std::initializer_list<BasicEvent*> negative = {}) {
  auto* c = new EventSet();
  c->init();
  for (BasicEvent* e : positive) c->positive->insertEvent(e);
  // The negative set of a new conjunction may be the shared empty one, so ownNegative must supply
  // a private set before anything is written.
  for (BasicEvent* e : negative) c->ownNegative()->insertEvent(e);
  return c;
}

std::string shown(EventSet* c) {
  std::string text;
  c->displayTo(text);
  return text;
}

// Keeps the order of iteration, so comparing the result checks the sorting as well as the members.
std::vector<int64_t> numbers(AtomicEventSet* set) {
  std::vector<int64_t> out;
  for (BasicEvent* e : *set) out.push_back(e->number);
  return out;
}

class EventSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p = new EventAttributes("p");
    w = new EventAttributes("w");
    w->keyPositions = new ListOfInteger();
    // With argument 1 as key, w(a, 1) and w(a, 2) agree on the key and differ elsewhere, so at
    // most one of them can hold.
    w->keyPositions->append(1);
    a = fact(p, {"a"}, 0.5);
    b = fact(p, {"b"}, 0.4);
    c = fact(p, {"c"}, 0.3);
    s = fact(new EventAttributes("*s"), {"s"}, 1.0);
    w1 = fact(w, {"a", "1"}, 0.3);
    w2 = fact(w, {"a", "2"}, 0.2);
  }
  EventAttributes* p = nullptr;
  EventAttributes* w = nullptr;
  BasicEvent *a = nullptr, *b = nullptr, *c = nullptr, *s = nullptr, *w1 = nullptr, *w2 = nullptr;
};

TEST_F(EventSetTest, KeepsEventsInNumberOrder) {
  std::vector<BasicEvent*> events;
  for (int i = 0; i < 10; ++i) events.push_back(fact(p, {"x"}, 0.1));
  auto* set = new AtomicEventSet();
  EXPECT_TRUE(set->insertEvent(events[5]));
  EXPECT_TRUE(set->insertEvent(events[2]));
  EXPECT_TRUE(set->insertEvent(events[9]));
  // A repeated insertion answers false and must leave a single entry, as the next check shows.
  EXPECT_FALSE(set->insertEvent(events[2]));
  EXPECT_EQ(numbers(set), (std::vector<int64_t>{events[2]->number, events[5]->number, events[9]->number}));
  EXPECT_TRUE(set->has(events[5]));
  EXPECT_FALSE(set->has(events[3]));
  auto* other = new AtomicEventSet();
  other->insertEvent(events[3]);
  other->insertEvent(events[7]);
  // Both inputs are sorted and share no event: positions 2, 5, 9 and 3, 7 must interleave to 2, 3,
  // 5, 7, 9.
  set->concatDisjoint(other);
  EXPECT_EQ(set->count(), 5);
  EXPECT_EQ(numbers(set), (std::vector<int64_t>{events[2]->number, events[3]->number, events[5]->number,
                                                events[7]->number, events[9]->number}));
}

// Sets growing past the events they hold inside and shrinking back, against a model: every
// operation answers what the model answers and leaves the events it leaves.
TEST_F(EventSetTest, FlatSetFollowsModel) {
  std::vector<BasicEvent*> events;
  for (int i = 0; i < 8; ++i) events.push_back(fact(p, {"x"}, 0.1));
  // The events of `model` in ascending order of number.
  auto expected = [&](const std::set<int>& model) {
    // The model holds positions in `events`. Walking it upwards gives ascending numbers because
    // the events were created in that order.
    std::vector<int64_t> out;
    for (int i : model) out.push_back(events[static_cast<std::size_t>(i)]->number);
    return out;
  };
  auto build = [&](std::initializer_list<int> positions) {
    auto* set = new AtomicEventSet();
    for (int i : positions) set->insertEvent(events[static_cast<std::size_t>(i)]);
    return set;
  };
  struct Case {
    const char* name;
    std::vector<int> inserted;
    std::vector<int> removed;
    // Merged in afterwards; none of them is inserted.
    std::initializer_list<int> merged;
  };
  // Removals include absent events, which must answer false. In "inline merged past inline", 3 was
  // never inserted and the second 2 is already gone, so {2, 5} becomes {5}.
  const Case cases[] = {
      {"ascending past inline", {0, 1, 2, 3, 4}, {}, {5, 7}},
      {"descending with duplicates", {6, 4, 4, 2, 0, 6}, {4}, {1, 3, 5}},
      {"back below inline", {3, 1, 5, 7}, {1, 7, 3}, {0, 2}},
      {"inline merged past inline", {2, 5}, {3, 2, 2}, {0, 7}},
      {"empty merged with many", {}, {0}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"interleaved", {7, 0, 5, 2, 6, 1}, {0, 6}, {3, 4}},
      {"nothing merged", {1, 0}, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* set = new AtomicEventSet();
    std::set<int> model;
    for (int i : k.inserted) {
      EXPECT_EQ(set->insertEvent(events[static_cast<std::size_t>(i)]), model.insert(i).second);
    }
    EXPECT_EQ(numbers(set), expected(model));
    // Taken before the removals, so the clone must keep what the set loses.
    AtomicEventSet* clone = set->cloneSet();
    std::set<int> cloneModel = model;
    for (int i : k.removed) {
      EXPECT_EQ(set->removeEvent(events[static_cast<std::size_t>(i)]), model.erase(i) == 1);
    }
    EXPECT_EQ(numbers(set), expected(model));
    EXPECT_EQ(numbers(clone), expected(cloneModel));
    EXPECT_TRUE(set->subsetOf(clone));
    // The clone fits in the set only if no removal took effect, as when 0 is removed from the
    // empty set.
    EXPECT_EQ(clone->subsetOf(set), model == cloneModel);
    // The first event of the clone that the set lost.
    int64_t single = -1;
    // Each call overwrites `single`, so a further call for a later event would fail the check.
    // With clone {1, 3, 5, 7} and set {5}, the answer is event 1.
    clone->findSingle(set, [&](BasicEvent* e) { single = e->number; });
    std::vector<int> lost;
    std::set_difference(cloneModel.begin(), cloneModel.end(), model.begin(), model.end(),
                        std::back_inserter(lost));
    EXPECT_EQ(single, lost.empty() ? -1 : events[static_cast<std::size_t>(lost[0])]->number);

    AtomicEventSet* merged = build(k.merged);
    set->concatDisjoint(merged);
    // The clone still holds the removed events, so `merged` must avoid everything inserted, not
    // just what is left in the set. Using it twice also shows that merging leaves the source
    // unchanged.
    clone->concatDisjoint(merged);
    model.insert(k.merged.begin(), k.merged.end());
    cloneModel.insert(k.merged.begin(), k.merged.end());
    EXPECT_EQ(numbers(set), expected(model));
    EXPECT_EQ(numbers(clone), expected(cloneModel));
    EXPECT_EQ(numbers(merged), expected(std::set<int>(k.merged)));
    EXPECT_EQ(set->size(), static_cast<int32_t>(model.size()));
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(set->has(events[i]), model.count(static_cast<int>(i)) == 1) << i;
    }
    // Taking the front or back of an empty vector is undefined, so a case that ends empty skips
    // this.
    if (!model.empty()) {
      EXPECT_EQ(set->first()->number, expected(model).front());
      EXPECT_EQ(set->last()->number, expected(model).back());
    }
  }
}

TEST_F(EventSetTest, RefusesContradictionsAndAppliesKeys) {
  EventSet* onlyNotA = conjunction({}, {a});
  EXPECT_FALSE(onlyNotA->insertPositive(a));
  EXPECT_FALSE(conjunction({a})->insertNegative(a));
  EventSet* impossible = conjunction({});
  // Negating the certain event is accepted but makes the conjunction impossible; only the next
  // insertion is refused.
  EXPECT_TRUE(impossible->insertNegative(s));
  EXPECT_TRUE(impossible->isImpossible());
  EXPECT_FALSE(impossible->insertPositive(a));

  EventSet* sure = conjunction({s});
  EXPECT_TRUE(sure->isSure());
  // The certain event adds nothing to a product, so the first other literal takes its place and
  // the text shows no trace of s.
  EXPECT_TRUE(sure->insertPositive(a));
  EXPECT_EQ(shown(sure), "0.5 p(a).");
  EventSet* sure2 = conjunction({s});
  EXPECT_TRUE(sure2->insertNegative(a));
  EXPECT_EQ(shown(sure2), "!0.5 p(a).");

  EventSet* k = conjunction({w2});
  EXPECT_FALSE(k->insertPositive(w1));
  // w2 already rules out w1, so !w1 is accepted without being stored.
  EXPECT_TRUE(k->insertNegative(w1));
  EXPECT_EQ(shown(k), "0.2 w(a, 2).");
  EventSet* notW2 = conjunction({}, {w2});
  // The reverse order: w1 implies !w2, so the negation stored earlier disappears.
  EXPECT_TRUE(notW2->insertPositive(w1));
  EXPECT_EQ(shown(notW2), "0.3 w(a, 1).");

  EXPECT_FALSE(conjunction({a}, {a})->isPossible());
  EXPECT_TRUE(conjunction({s}, {b})->positive->count() == 1);
  EXPECT_FALSE(conjunction({s}, {b})->isSure());  // a conjunction with a negation is not sure
}

// The answer is 1 if the left literals are a proper part of the right ones, -1 for the opposite, 0
// if equal and 2 if neither contains the other. The sign counts: a and !a give 2.
TEST_F(EventSetTest, ComparesLiteralSets) {
  struct Case {
    EventSet* left;
    EventSet* right;
    int32_t answer;
  };
  const Case cases[] = {
      {conjunction({a}), conjunction({a, b}), 1},
      {conjunction({a, b}), conjunction({a}), -1},
      {conjunction({a}, {b}), conjunction({a}, {b}), 0},
      {conjunction({a}), conjunction({b}), 2},
      {conjunction({a}), conjunction({}, {a}), 2},
      {conjunction({a, c}), conjunction({a, b}), 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(shown(k.left) + " / " + shown(k.right));
    EXPECT_EQ(k.left->compare(k.right), k.answer);
  }
}

TEST_F(EventSetTest, UnitesInPlace) {
  EventSet* left = conjunction({a}, {b});
  // The left side takes in the new literals, and the result holds just what was added. A null
  // result means that the two sides cannot hold together.
  EventSet* added = left->union_(conjunction({c}));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(shown(left), "0.5 p(a). AND 0.3 p(c). AND !0.4 p(b).");
  EXPECT_EQ(shown(added), "0.3 p(c).");
  EXPECT_EQ(conjunction({a})->union_(conjunction({}, {a})), nullptr);
  EventSet* emptied = conjunction({a});
  // No literal contradicts a here; the union fails because !s can never hold.
  EXPECT_EQ(emptied->union_(conjunction({}, {s})), nullptr);
  // A positive literal that implies a negation removes it.
  EventSet* implied = conjunction({a}, {w2});
  ASSERT_NE(implied->union_(conjunction({w1})), nullptr);
  EXPECT_EQ(shown(implied), "0.5 p(a). AND 0.3 w(a, 1).");
  EXPECT_EQ(conjunction({w2})->union_(conjunction({w1})), nullptr);
}

// Conjunctions without negated literals share one empty set; every way of adding a negated
// literal must give the conjunction a set of its own and leave the others empty.
TEST_F(EventSetTest, NegationsStayInTheirConjunction) {
  EventSet* bystander = conjunction({a});
  EventSet* inserted = conjunction({a});
  EXPECT_TRUE(inserted->insertNegative(b));
  EventSet* fresh = new EventSet();
  fresh->init();
  EXPECT_TRUE(fresh->insertNegative(c));
  // The copy starts with no negation, like its source, so its first negation must not reach the
  // source.
  EventSet* copied = bystander->copy();
  EXPECT_TRUE(copied->insertNegative(c));
  EventSet* united = conjunction({b});
  ASSERT_NE(united->union_(conjunction({}, {c})), nullptr);
  EXPECT_EQ(shown(inserted), "0.5 p(a). AND !0.4 p(b).");
  EXPECT_EQ(shown(fresh), "!0.3 p(c).");
  EXPECT_EQ(shown(copied), "0.5 p(a). AND !0.3 p(c).");
  EXPECT_EQ(shown(united), "0.4 p(b). AND !0.3 p(c).");
  // New conjunctions are checked too, because a stray write to the shared set would show up in
  // them as well.
  for (EventSet* untouched : {bystander, conjunction({b}), conjunction({})}) {
    EXPECT_EQ(untouched->negative->count(), 0);
    EXPECT_TRUE(untouched->negative->isEmpty());
  }
  EXPECT_EQ(AtomicEventSet::empty()->count(), 0);
}

}  // namespace
