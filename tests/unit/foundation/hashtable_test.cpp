/*
 * Checks the bucket hash table through a small integer table whose bucket numbers can be read off
 * the values. Each test fills a table, then reads it back whole with a scan or one bucket at a
 * time, and compares the values in order. Printed output is captured and compared as text. A table
 * needs init() before elements go in, since its range is 0 until then.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/arityobject.h"
#include "foundation/hashtableDEF.h"
#include "tests/unit/screenCapture.h"

namespace {

// A table of integers whose bucket is chosen by the test: the value divided by 1000 (so
// 3005 goes to bucket 3), equal when the values are equal.
class NumberTable : public Hashtable<IntegerObject> {
 public:
  explicit NumberTable(int32_t buckets = 2047) : wanted(buckets) {}

  // The constructor only stores the wanted size; it becomes the range here, so a table not yet
  // initialised still reports 0.
  void rangeInitial() override { range(wanted); }
  // Integer division cuts toward zero: 3001 and 3009 share bucket 3, -3000 gives -3, and 0 gives
  // 0, so results can lie outside the table's range.
  int32_t hashFunction(IntegerObject* e) override { return e->value / 1000; }
  bool equal(IntegerObject* a, IntegerObject* b) override { return a->value == b->value; }
  void displayElement(IntegerObject* e) override { screen() << '<' << e->value << '>'; }

 private:
  int32_t wanted;
};

std::vector<int32_t> scanned(NumberTable& t) {
  std::vector<int32_t> seen;
  t.scan([&](IntegerObject* current) { seen.push_back(current->value); });
  return seen;
}

std::vector<int32_t> bucket(NumberTable& t, int32_t i) {
  std::vector<int32_t> seen;
  t.indexscan(i, [&](IntegerObject* current) { seen.push_back(current->value); });
  return seen;
}

TEST(HashtableTest, InitFixesTheRange) {
  NumberTable t;
  EXPECT_EQ(t.rangeSize(), 0);
  t.init();
  EXPECT_EQ(t.rangeSize(), 2047);
  EXPECT_TRUE(scanned(t).empty());
  ScreenCapture screenText;
  t.status();
  EXPECT_EQ(screenText.take(), "");

  Hashtable<IntegerObject> plain;
  plain.init();
  EXPECT_EQ(plain.rangeSize(), defaultHashRange);
}

TEST(HashtableTest, InsertRefusesEqualElementsFastInsertKeepsThem) {
  NumberTable t;
  t.init();
  auto* a = new IntegerObject(5001);
  auto* b = new IntegerObject(5001);
  EXPECT_TRUE(t.insert(a));
  EXPECT_FALSE(t.insert(b));
  EXPECT_TRUE(t.has(b));
  // Only the bucket named is searched: 5001 / 1000 is 5, so looking in 6 misses an equal element.
  EXPECT_TRUE(t.inxHas(b, 5));
  EXPECT_FALSE(t.inxHas(b, 6));
  EXPECT_EQ(scanned(t), std::vector<int32_t>{5001});

  NumberTable f;
  f.init();
  f.fastInsert(a);
  f.fastInsert(b);
  EXPECT_EQ(bucket(f, 5), (std::vector<int32_t>{5001, 5001}));
}

TEST(HashtableTest, ScansBucketsInOrderAndElementsInInsertionOrder) {
  NumberTable t;
  t.init();
  // 17002 goes in before 17001, so a bucket sorted by value would fail the comparison below.
  for (int32_t v : {17002, 3001, 17001, 3009, 2047000, 1000}) t.insert(new IntegerObject(v));
  EXPECT_EQ(scanned(t), (std::vector<int32_t>{1000, 3001, 3009, 17002, 17001, 2047000}));
  // The last bucket is reached by its own number.
  EXPECT_EQ(bucket(t, 2047), std::vector<int32_t>{2047000});
  EXPECT_EQ(bucket(t, 17), (std::vector<int32_t>{17002, 17001}));
  EXPECT_TRUE(bucket(t, 4).empty());

  ScreenCapture screenText;
  t.status();
  EXPECT_EQ(screenText.take(),
            "[1]: <1000>\n[3]: <3001><3009>\n[17]: <17002><17001>\n[2047]: <2047000>\n");
}

TEST(HashtableTest, DeleteRemovesByIdentity) {
  NumberTable t;
  t.init();
  auto* a = new IntegerObject(3001);
  auto* twin = new IntegerObject(3001);
  auto* c = new IntegerObject(17001);
  t.insert(a);
  t.insert(c);
  t.delete_(twin);  // equal, not the same object: stays
  EXPECT_EQ(scanned(t), (std::vector<int32_t>{3001, 17001}));
  t.delete_(a);
  // Deleting an element already gone must change nothing.
  t.delete_(a);
  t.delete_(new IntegerObject(9001));  // bucket never made
  EXPECT_EQ(scanned(t), std::vector<int32_t>{17001});
  EXPECT_TRUE(bucket(t, 3).empty());
  EXPECT_FALSE(t.has(twin));

  ScreenCapture screenText;
  t.status();
  // Bucket 3 was used and then emptied; it must print no line, just like a bucket never used.
  EXPECT_EQ(screenText.take(), "[17]: <17001>\n");
}

TEST(HashtableTest, SecondInitKeepsRangeAndElements) {
  NumberTable t(50);
  t.init();
  t.insert(new IntegerObject(7000));
  t.init();
  EXPECT_EQ(t.rangeSize(), 50);
  EXPECT_EQ(scanned(t), std::vector<int32_t>{7000});
  // Once init() has fixed the range, a direct request for another size is ignored too.
  t.range(10);
  EXPECT_EQ(t.rangeSize(), 50);
}

TEST(HashtableTest, BucketNumbersOutsideTheRangeStayInside) {
  // Bucket numbers 0, -3 and 60 are folded to their non-negative remainder plus 1.
  NumberTable t(50);
  t.init();
  for (int32_t v : {0, -3000, 60000}) t.insert(new IntegerObject(v));
  EXPECT_EQ(bucket(t, 1), std::vector<int32_t>{0});
  // With 50 buckets, -3 has the non-negative remainder 47, plus 1 gives 48; likewise 60 leaves 10
  // and lands in 11.
  EXPECT_EQ(bucket(t, 48), std::vector<int32_t>{-3000});
  EXPECT_EQ(bucket(t, 11), std::vector<int32_t>{60000});
  EXPECT_TRUE(t.has(new IntegerObject(-3000)));

  // Without init() the range is still 0 despite the 50 asked for, and look-ups must answer that
  // nothing is there.
  NumberTable uninitialised(50);
  EXPECT_FALSE(uninitialised.has(new IntegerObject(1000)));
  EXPECT_TRUE(bucket(uninitialised, 1).empty());
}

}  // namespace
