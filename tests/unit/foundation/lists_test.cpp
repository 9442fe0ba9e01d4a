/*
 * Exercises two list containers: TvList, which keeps elements in slots numbered from 1, and
 * SlList, which links nodes. Each case builds its own lists, changes them and reads them back
 * through counts, positions, cursors or scans; two helpers turn a scan into a vector, so a whole
 * list is compared at once. The TvList cases separate an empty slot, which reads as nullptr, from
 * the placeholder that a delete leaves behind. The SlList cases fix which operations share nodes
 * and where equality by value or by identity applies.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/slListDEF.h"
#include "foundation/stringlist.h"
#include "foundation/tvlistDEF.h"

namespace {

struct Item : public ArenaObject {
  int v = 0;
};

// Each call makes a new object, so two items with the same value are equal to ItemSet but differ
// wherever pointers are compared.
Item* item(int v) {
  Item* i = new Item();
  i->v = v;
  return i;
}

class ItemList : public TvList<Item> {
 public:
  TV_OBJECT_NEW(ItemList)
};

// A linked list whose elements are equal when their values are.
class ItemSet : public SlList<Item> {
 public:
  TV_OBJECT_NEW(ItemSet)
  bool equal(Item* a, Item* b) override { return a->v == b->v; }
};

// Collects pointers without reading through them, because a TvList scan also delivers nullptr for
// empty slots. Placeholders do not show up in the result.
std::vector<Item*> scanned(TvList<Item>& l) {
  std::vector<Item*> seen;
  l.scan([&](Item* current) { seen.push_back(current); });
  return seen;
}

std::vector<int> values(SlList<Item>& l) {
  std::vector<int> seen;
  l.scan([&](Item* current) { seen.push_back(current->v); });
  return seen;
}

// Short lists keep their slots inside the list object, longer ones in an array of their own;
// a copy has slots of its own either way.
TEST(TvListTest, CopiesHaveTheirOwnSlots) {
  // These counts end at capacities 0, 2, 2, 6 and 14, so both list forms and both full and partly
  // filled slots are copied.
  for (int n : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(n);
    ItemList original;
    std::vector<Item*> items;
    for (int i = 1; i <= n; ++i) {
      items.push_back(item(i));
      original.append(items.back());
    }
    ItemList copy(original);
    ItemList assigned;
    // The target already holds an element, so the assignment must replace old content. With n = 0
    // the 99 has to vanish.
    assigned.append(item(99));
    assigned = original;
    for (ItemList* l : {&copy, &assigned}) {
      EXPECT_EQ(l->count, n);
      EXPECT_EQ(l->capacity(), original.capacity());
      EXPECT_EQ(scanned(*l), items);
    }
    copy.append(item(100));
    copy.insertAt(item(101), 1);
    EXPECT_EQ(scanned(original), items);
    EXPECT_EQ(original.count, n);
  }
}

TEST(TvListTest, AppendGrowsByCountPlusTwo) {
  ItemList l;
  EXPECT_EQ(l.capacity(), 0);
  // A full list grows from its capacity by count + 2: 0+0+2 = 2, 2+2+2 = 6, 6+6+2 = 14, 14+14+2 =
  // 30. The steps therefore come at the 1st, 3rd, 7th and 15th append.
  const int expected[] = {2, 2, 6, 6, 6, 6, 14, 14, 14, 14, 14, 14, 14, 14, 30};
  for (int n = 1; n <= 15; ++n) {
    SCOPED_TRACE(n);
    l.append(item(n));
    EXPECT_EQ(l.count, n);
    EXPECT_EQ(l.capacity(), expected[n - 1]);
  }
  EXPECT_EQ(l.get(15)->v, 15);
  // Reads are bounded by count, not capacity: 30 slots exist here, yet position 16 is already
  // outside.
  EXPECT_EQ(l.get(16), nullptr);
  EXPECT_EQ(l.get(0), nullptr);
  l.clear();
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.get(1), nullptr);
  // clear resets the elements but keeps the slots for later appends.
  EXPECT_EQ(l.capacity(), 30);
}

TEST(TvListTest, DeleteLeavesPlaceholderAndLowersCountOnlyAtTheEnd) {
  ItemList l;
  Item *x = item(1), *y = item(2), *z = item(3);
  l.append(x);
  l.append(y);
  l.append(z);
  // Slot 3 is still in use, so count cannot drop and z keeps its position. The scan passes over
  // slot 2, while get and next hand out its placeholder.
  l.delete_(y);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(scanned(l), (std::vector<Item*>{x, z}));
  EXPECT_EQ(l.first(), x);
  Item* second = l.next();
  EXPECT_TRUE(l.isPlaceholder(second));
  EXPECT_EQ(second, l.get(2));
  EXPECT_EQ(l.next(), z);
  EXPECT_EQ(l.next(), nullptr);

  l.delete_(z);
  EXPECT_EQ(l.count, 2);  // by one only, though slot 2 holds the placeholder
  // y left the list with the first delete, so this one finds nothing and must not take the
  // placeholder in the last slot for a match.
  l.delete_(y);
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(scanned(l), (std::vector<Item*>{x}));
}

TEST(TvListTest, DeleteRemovesOnlyTheFirstOccurrence) {
  ItemList l;
  Item* x = item(1);
  l.append(x);
  l.append(x);
  l.delete_(x);
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(scanned(l), (std::vector<Item*>{x}));
  // The search runs from the front: slot 1 becomes the placeholder and the second x stays in slot
  // 2.
  EXPECT_TRUE(l.isPlaceholder(l.get(1)));
}

TEST(TvListTest, InsertAtLeavesEmptySlots) {
  ItemList l;
  Item *e = item(1), *f = item(2), *g = item(3);
  EXPECT_TRUE(l.insertAt(e, 3));
  EXPECT_EQ(l.count, 3);
  // Growth by count + 2 would give 2 slots, too few for position 3, so the capacity becomes the
  // position asked for.
  EXPECT_EQ(l.capacity(), 3);
  EXPECT_EQ(l.get(1), nullptr);
  EXPECT_EQ(l.first(), e);
  EXPECT_EQ(l.next(), nullptr);
  EXPECT_EQ(scanned(l), (std::vector<Item*>{nullptr, nullptr, e}));

  // Slot 3 holds e; insertAt refuses an occupied slot rather than overwriting or shifting.
  EXPECT_FALSE(l.insertAt(f, 3));
  EXPECT_TRUE(l.insertAt(f, 5));
  EXPECT_EQ(l.count, 5);
  // Here the usual step is enough: 3 + 3 + 2 = 8 covers position 5.
  EXPECT_EQ(l.capacity(), 8);
  EXPECT_TRUE(l.insertAt(g, 1));  // an empty slot below count takes the element
  EXPECT_EQ(l.get(1), g);
  l.delete_(g);
  EXPECT_FALSE(l.insertAt(g, 1));  // nor does a placeholder slot
  // first/next skip empty slots and deliver the placeholder.
  EXPECT_TRUE(l.isPlaceholder(l.first()));
  EXPECT_EQ(l.next(), e);
  EXPECT_EQ(l.next(), f);
  EXPECT_EQ(l.next(), nullptr);
  // An append after the gap goes to slot count + 1.
  l.append(g);
  EXPECT_EQ(l.get(6), g);
}

TEST(TvListTest, FirstOnAllEmptySlotsKeepsTheCursor) {
  ItemList l;
  EXPECT_EQ(l.first(), nullptr);
  l.append(item(1));
  l.first();
  // The cursor names the slot after the one delivered: first found slot 1, so next would start at
  // 2.
  EXPECT_EQ(l.cursor, 2);
  l.clear();
  l.insertAt(item(2), 2);
  l.delete_(l.get(2));  // count drops to 1, slot 1 stays empty
  EXPECT_EQ(l.count, 1);
  // An arbitrary mark that no search here would produce, so the check below shows that a first
  // without a hit leaves the cursor alone.
  l.cursor = 7;
  EXPECT_EQ(l.first(), nullptr);
  EXPECT_EQ(l.cursor, 7);
}

// Slots left behind by clear and by a delete at the end never come back as elements.
TEST(TvListTest, ClearedAndDeletedSlotsStayEmptyWhenTheListGrowsAgain) {
  ItemList l;
  Item *x = item(1), *y = item(2), *z = item(3), *e = item(4);
  l.append(x);
  l.append(y);
  l.append(z);
  l.clear();
  // Slots 1 and 2 held x and y before the clear. The new gap covers them, so old pointers left
  // there would show up in the reads below.
  EXPECT_TRUE(l.insertAt(e, 3));
  EXPECT_EQ(l.get(1), nullptr);
  EXPECT_EQ(l.get(2), nullptr);
  EXPECT_EQ(l.first(), e);

  ItemList m;
  m.append(x);
  m.append(y);
  m.append(z);
  m.delete_(z);
  EXPECT_EQ(m.count, 2);
  EXPECT_TRUE(m.insertAt(e, 5));
  EXPECT_EQ(m.get(3), nullptr);
  EXPECT_EQ(scanned(m), (std::vector<Item*>{x, y, nullptr, nullptr, e}));
}

TEST(TvListTest, FindSkipsPlaceholdersAndStopsAtTheFirstHit) {
  ItemList l;
  int bodies = 0;
  auto body = [&](Item*) { ++bodies; };
  auto any = [](Item*) { return true; };
  EXPECT_EQ(l.find(any, body), nullptr);
  Item *a = item(1), *b = item(2), *c = item(3);
  l.append(a);
  l.append(b);
  l.append(c);
  l.delete_(a);
  l.delete_(b);
  // The values 1 and 2 would match but belong to deleted items, and c with 3 does not match, so
  // the body stays unused.
  EXPECT_EQ(l.find([](Item* x) { return x->v < 3; }, body), nullptr);
  // Deleting c at the end lowers count to 2 and leaves two placeholders, which even a condition
  // that accepts everything must not hit.
  l.delete_(c);
  EXPECT_EQ(l.find(any, body), nullptr);
  EXPECT_EQ(bodies, 0);

  ItemList m;
  // The value 6 stands at positions 2 and 4; the search must return position 2 and run the body
  // once.
  for (int v : {5, 6, 7, 6}) m.append(item(v));
  Item* found = m.find([](Item* x) { return x->v == 6; }, body);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, m.get(2));
  EXPECT_EQ(bodies, 1);
}

TEST(TvListTest, ScanDoesNotVisitElementsAppendedMeanwhile) {
  ItemList l;
  l.append(item(1));
  l.append(item(2));
  int visits = 0;
  l.scan([&](Item* current) {
    ++visits;
    // The first append already outgrows the two slots, so the scan has to survive growth as well
    // as keep to the count it started with.
    l.append(item(current->v + 10));
  });
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(l.count, 4);
}

TEST(TvListTest, InsertAlwaysAppendsAndCloneDropsPlaceholderSlots) {
  ItemList l;
  Item* x = item(1);
  EXPECT_TRUE(l.insert(x));
  EXPECT_TRUE(l.insert(x));
  l.append(item(2));
  l.delete_(x);
  EXPECT_EQ(l.count, 3);
  auto* copy = l.clone();
  auto* clone = dynamic_cast<ItemList*>(copy);
  ASSERT_NE(clone, nullptr);  // the clone has the receiver's class
  // Slot 1 is a placeholder after the delete, so the clone closes the gap: the second x moves to
  // position 1 and the item from slot 3 to position 2.
  EXPECT_EQ(clone->count, 2);
  EXPECT_EQ(clone->get(1), x);
  EXPECT_EQ(clone->get(2), l.get(3));

  STRING_LIST_CLASS texts;
  texts.appendText("table");
  texts.appendText("schema");
  auto* textClone = dynamic_cast<STRING_LIST_CLASS*>(texts.clone());
  ASSERT_NE(textClone, nullptr);
  EXPECT_EQ(textClone->get(2), texts.get(2));  // elements are shared, not copied
  SString records;
  records.append(&texts);
  EXPECT_NE(dynamic_cast<SString*>(records.clone()), nullptr);
}

TEST(SlListTest, InsertRefusesEqualElementsAppendDoesNot) {
  ItemSet s;
  EXPECT_TRUE(s.insert(item(1)));
  EXPECT_TRUE(s.insert(item(2)));
  // A different object with value 1, refused because insert asks the overridden equal. append
  // makes no such check.
  EXPECT_FALSE(s.insert(item(1)));
  EXPECT_EQ(s.count, 2);
  s.append(item(1));
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(values(s), (std::vector<int>{1, 2, 1}));
  // The plain linked list compares by identity.
  SlList<Item> plain;
  Item* one = item(1);
  EXPECT_TRUE(plain.insert(one));
  EXPECT_TRUE(plain.insert(item(1)));
  EXPECT_FALSE(plain.insert(one));
}

TEST(SlListTest, CloneMakesNewNodesCopySharesThem) {
  ItemSet s;
  for (int v : {1, 2, 3}) s.append(item(v));
  auto* clone = dynamic_cast<ItemSet*>(s.clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone->head, s.head);
  // Nodes are new but elements are the same objects, so changing an item would be seen through
  // both lists, while appending to the clone leaves s alone.
  EXPECT_EQ(clone->head->element, s.head->element);
  clone->append(item(4));
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(values(s), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(values(*clone), (std::vector<int>{1, 2, 3, 4}));

  // copy duplicates just head, last and count; both lists then run over the same nodes.
  auto* copy = dynamic_cast<ItemSet*>(s.copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->head, s.head);
  EXPECT_EQ(copy->last, s.last);
  EXPECT_EQ(copy->count, 3);
}

TEST(SlListTest, ConcatSharesTheOtherListsNodes) {
  ItemSet three;
  for (int v : {1, 2, 3}) three.append(item(v));

  ItemSet empty;
  empty.concat(&three);
  EXPECT_EQ(empty.count, 3);
  EXPECT_EQ(empty.head, three.head);
  EXPECT_EQ(empty.last, three.last);

  ItemSet front;
  front.append(item(0));
  // The last node of front is linked to the first node of three, and last moves to the end of
  // three, giving 1 + 3 elements without new nodes.
  front.concat(&three);
  EXPECT_EQ(front.count, 4);
  EXPECT_EQ(front.head->next, three.head);
  EXPECT_EQ(front.last, three.last);
  EXPECT_EQ(three.count, 3);  // the other list is not changed

  ItemSet none;
  // An empty argument must leave last in place instead of taking over its null pointer.
  front.concat(&none);
  EXPECT_EQ(front.count, 4);
  EXPECT_EQ(values(front), (std::vector<int>{0, 1, 2, 3}));
}

TEST(SlListTest, ScanReadsTheNextNodeAfterTheBody) {
  ItemSet s;
  s.append(item(1));
  std::vector<int> seen;
  s.scan([&](Item* current) {
    seen.push_back(current->v);
    // Unlike TvList, the scan reaches what its body appends: 1 adds 2, 2 adds 3, and the bound
    // stops it there. Without the bound it would not end.
    if (current->v < 3) s.append(item(current->v + 1));
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

  seen.clear();
  s.scan([&](Item* current) {
    seen.push_back(current->v);
    // leaveScan ends the scan after the current body, so 3 is not visited.
    if (current->v == 2) s.leaveScan();
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  // Deleting the current element inside the body does not end the scan.
  seen.clear();
  s.scan([&](Item* current) {
    seen.push_back(current->v);
    s.delete_(current);
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.head, nullptr);
  EXPECT_EQ(s.last, nullptr);
}

TEST(SlListTest, DeleteAndCutHeadKeepHeadLastAndCount) {
  ItemSet s;
  Item *a = item(1), *b = item(2), *c = item(3);
  // On an empty list both delete_ and cutHead do nothing, and count must not fall below 0.
  s.delete_(a);
  s.cutHead();
  EXPECT_EQ(s.count, 0);
  s.append(a);
  s.append(b);
  s.append(c);
  // Deletion goes by identity even in ItemSet, whose equal compares values.
  s.delete_(item(2));  // equal value but not the listed object
  EXPECT_EQ(s.count, 3);
  // Removing the last node must move last back to b, or the next append of c would hang on a
  // removed node.
  s.delete_(c);
  EXPECT_EQ(s.last->element, b);
  EXPECT_EQ(s.count, 2);
  s.append(c);
  EXPECT_EQ(values(s), (std::vector<int>{1, 2, 3}));
  s.delete_(b);
  EXPECT_EQ(values(s), (std::vector<int>{1, 3}));
  s.cutHead();
  EXPECT_EQ(s.head->element, c);
  // Cutting the single remaining node has to clear last along with head; the append below then
  // starts a new chain in which both name one node.
  s.cutHead();
  EXPECT_EQ(s.head, nullptr);
  EXPECT_EQ(s.last, nullptr);
  EXPECT_EQ(s.count, 0);
  s.append(a);
  EXPECT_EQ(s.head, s.last);
}

}  // namespace
