/*
 * Checks how a relation's disjointness key is printed, walked and applied to pairs of tuples.
 * Small builders make the key lists and tuples, so each case states only positions, values and the
 * expected answer. Key positions count from 1, and a key list that was never set means something
 * different from an empty one, both in the printed text and in the disjointness decision.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"

namespace {

ListOfInteger* positions(std::initializer_list<int32_t> list) {
  auto* key = new ListOfInteger();
  for (int32_t p : list) key->append(p);
  return key;
}

std::string shown(TvObject* object) {
  std::ostringstream out;
  object->display(out, 0);
  return out.str();
}

// A null `rel` gives an intermediate tuple, one that belongs to no stored relation.
BasicEvent* tuple(EventAttributes* rel, std::initializer_list<const char*> values, double p = 0.5) {
  auto* e = new BasicEvent();
  for (const char* v : values) e->insert(v);
  e->probability = p;
  e->attributes = rel;
  return e;
}

TEST(EventAttributesTest, DisplaysKeysUpToTheLastKeyPosition) {
  struct Case {
    std::vector<int32_t> key;
    const char* text;
  };
  // The text follows list order and never steps back: {3, 1} gives av,av,dk for position 3, then
  // one more dk for position 1, so unsorted keys print longer than their highest position.
  const Case cases[] = {
      {{2}, "(av,dk)"},     {{1, 3}, "(dk,av,dk)"}, {{1}, "(dk)"},
      {{}, "()"},           {{3, 1}, "(av,av,dk,dk)"}, {{1, 2, 4}, "(dk,dk,av,dk)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto* key = new ListOfInteger();
    for (int32_t p : c.key) key->append(p);
    EXPECT_EQ(shown(key), c.text);
  }

  auto* friendRel = new EventAttributes("friend");
  friendRel->keyPositions = positions({1, 3});
  EXPECT_EQ(shown(friendRel), "#friend(dk,av,dk)");
  auto* v = new EventAttributes("v");
  v->keyPositions = positions({});
  EXPECT_EQ(shown(v), "#v()");
  // Without a key list the parentheses are missing too, unlike the empty list above.
  EXPECT_EQ(shown(new EventAttributes("u")), "#u");
  std::ostringstream indented;
  friendRel->display(indented, 3);
  EXPECT_EQ(indented.str(), "   #friend(dk,av,dk)");
}

TEST(EventAttributesTest, ScanVisitsElementsInOrderAndStopsOnRequest) {
  ListOfInteger* key = positions({4, 7, 9});
  std::vector<int32_t> seen;
  key->scan([&](ListOfInteger::Element*& current) { seen.push_back(current->value); });
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 7, 9}));
  seen.clear();
  // The callback gets the cursor by reference, so nulling it at 7 ends the walk before 9 is
  // reached.
  key->scan([&](ListOfInteger::Element*& current) {
    seen.push_back(current->value);
    if (current->value == 7) current = nullptr;
  });
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 7}));
}

TEST(EventAttributesTest, DecidesDisjointnessUnderTheKey) {
  auto* p = new EventAttributes("p");
  p->keyPositions = positions({1, 3});
  auto* q = new EventAttributes("q");
  // Sharing one key list with p leaves the relation as the only difference between equal tuples of
  // p and q.
  q->keyPositions = p->keyPositions;
  auto* noKey = new EventAttributes("n");
  auto* allExclusive = new EventAttributes("x");
  allExclusive->keyPositions = positions({});
  EventAttributes* pCopy = p->clone();
  auto* names = new EventAttributes("names");
  names->keyPositions = positions({1});

  BasicEvent* pabc = tuple(p, {"a", "b", "c"});
  struct Case {
    const char* what;
    BasicEvent* first;
    BasicEvent* second;
    bool disjoint;
  };
  BasicEvent* weight = tuple(p, {"a", "z", "c"});
  // Its key values a and c match those of `pabc`, so only this flag keeps the two from being
  // disjoint.
  weight->independent = true;
  const Case cases[] = {
      {"same key values", pabc, tuple(p, {"a", "x", "c"}), true},
      {"another key value", pabc, tuple(p, {"a", "b", "d"}), false},
      {"another relation with equal values", pabc, tuple(q, {"a", "b", "c"}), false},
      {"relation without key", tuple(noKey, {"a"}), tuple(noKey, {"a"}), false},
      {"empty key list", tuple(allExclusive, {"a"}), tuple(allExclusive, {"b"}), true},
      {"a copy of the relation", pabc, tuple(pCopy, {"a", "y", "c"}), true},
      {"letter case differs", tuple(names, {"Anne"}), tuple(names, {"anne"}), false},
      {"an intermediate tuple", pabc, tuple(nullptr, {"a", "b", "c"}), false},
      {"an independent event", pabc, weight, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call goes through the first tuple's attributes, so only the second tuple may have none.
    EXPECT_EQ(c.first->attributes->areDisjoint(c.first, c.second), c.disjoint);
  }
  EXPECT_EQ(pCopy->name, p->name);
  // Compares pointers: the clone shares the key list instead of copying it.
  EXPECT_EQ(pCopy->keyPositions, p->keyPositions);
}

}  // namespace
