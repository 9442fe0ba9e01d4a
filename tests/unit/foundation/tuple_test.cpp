/*
 * Checks tuples of text values, the position lists that select from them, and the hashing built on
 * both. The helpers build tuples and position lists from literals and turn a tuple into text, so
 * results are compared as strings. Positions count from 1, and many cases probe those that name no
 * value. The cases also cover ordering, sharing of equal value objects, and hashes that wrap in 32
 * bits before they are mapped to a bucket.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>

#include "foundation/arityobject.h"
#include "foundation/hashtableDEF.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"
#include "foundation/globals.h"

namespace {

Tuple* tupleOf(std::initializer_list<std::string> values) {
  auto* t = new Tuple();
  for (const std::string& v : values) t->insert(v);
  return t;
}

// Keeps the given order and repeats, since both matter to the callers: {2, 2} selects a value
// twice and {2, 1} hashes differently from {1, 2}.
ARITY_LIST_CLASS* positionsOf(std::initializer_list<int32_t> positions) {
  auto* l = new ARITY_LIST_CLASS();
  for (int32_t p : positions) l->insert_integer(p);
  return l;
}

std::string text(Tuple* t) {
  std::string s;
  t->displayTo(s);
  return s;
}

TEST(TupleTest, LessAndGreaterFollowUnsignedByteOrder) {
  // a.less(b) holds when b sorts before a; a.greater(b) when b sorts after a.
  struct Case {
    Tuple* a;
    Tuple* b;
    // Not three exclusive outcomes: tuples of different sizes are neither less, greater nor equal,
    // so all three flags are false for them.
    bool less, greater, equal;
    const char* what;
  };
  const Case cases[] = {
      {tupleOf({"x", "y"}), tupleOf({"x", "z"}), false, true, false, "(x,y) vs (x,z)"},
      {tupleOf({"x", "z"}), tupleOf({"x", "y"}), true, false, false, "(x,z) vs (x,y)"},
      {tupleOf({"10"}), tupleOf({"9"}), false, true, false, "10 sorts before 9"},
      {tupleOf({"9"}), tupleOf({"10"}), true, false, false, "9 sorts after 10"},
      {tupleOf({"\xe4"}), tupleOf({"z"}), true, false, false, "byte above 127 last"},
      {tupleOf({"a", "\x80"}), tupleOf({"a", "\x7f"}), true, false, false, "0x80 after 0x7f"},
      {tupleOf({""}), tupleOf({"a"}), false, true, false, "empty value first"},
      {tupleOf({"b", "a"}), tupleOf({"a", "z"}), true, false, false, "first difference decides"},
      {tupleOf({"a"}), tupleOf({"a", "b"}), false, false, false, "sizes 1 and 2"},
      {tupleOf({"a", "b"}), tupleOf({"a"}), false, false, false, "sizes 2 and 1"},
      {tupleOf({"p", "q"}), tupleOf({"p", "q"}), false, false, true, "equal values"},
      {tupleOf({}), tupleOf({}), false, false, true, "two empty tuples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a->less(c.b), c.less);
    EXPECT_EQ(c.a->greater(c.b), c.greater);
    EXPECT_EQ(c.a->equal(c.b), c.equal);
    // compare has the usual sign, opposite to less: for (x,y) against (x,z), greater holds and the
    // order is below 0. Pairs of different sizes set no flag, so their order is left to
    // CompareOrdersBySizeFirst.
    int order = c.a->compare(*c.b);
    if (c.equal) {
      EXPECT_EQ(order, 0);
    }
    if (c.less) {
      EXPECT_GT(order, 0);
    }
    if (c.greater) {
      EXPECT_LT(order, 0);
    }
  }
}

TEST(TupleTest, ComparedWithItselfOrNone) {
  for (Tuple* t : {tupleOf({}), tupleOf({"a"}), tupleOf({"a", "b"})}) {
    SCOPED_TRACE(text(t));
    EXPECT_TRUE(t->equal(t));
    EXPECT_FALSE(t->less(t));
    EXPECT_FALSE(t->greater(t));
    // A missing tuple is a valid argument here and answers false to all three questions, even for
    // the empty tuple.
    EXPECT_FALSE(t->equal(nullptr));
    EXPECT_FALSE(t->less(nullptr));
    EXPECT_FALSE(t->greater(nullptr));
  }
}

TEST(TupleTest, CompareOrdersBySizeFirst) {
  // Size outranks content: (z) comes before (a, a) although z sorts after a. Likewise the tuple
  // without values comes before the one holding an empty value.
  EXPECT_LT(tupleOf({"z"})->compare(*tupleOf({"a", "a"})), 0);
  EXPECT_GT(tupleOf({"a", "a"})->compare(*tupleOf({"z"})), 0);
  EXPECT_LT(tupleOf({})->compare(*tupleOf({""})), 0);
}

TEST(TupleTest, ValuesAreReadByPosition) {
  Tuple* t = tupleOf({"a", "b"});
  EXPECT_EQ(t->size(), 2);
  EXPECT_EQ(t->get(1)->toText(), "a");
  EXPECT_EQ(t->get(2)->toText(), "b");
  // Positions outside 1 to size give nullptr, so callers can test the result instead of the range.
  EXPECT_EQ(t->get(3), nullptr);
  EXPECT_EQ(t->get(0), nullptr);
  EXPECT_EQ(t->first()->toText(), "a");
  EXPECT_EQ(t->next()->toText(), "b");
  EXPECT_EQ(t->next(), nullptr);
  EXPECT_EQ(tupleOf({})->first(), nullptr);

  std::string seen;
  t->scan([&](const TvText* current) { seen += current->toText() + ";"; });
  EXPECT_EQ(seen, "a;b;");

  // Equal values are one shared object.
  EXPECT_EQ(tupleOf({"a"})->get(1), t->get(1));
  TvText builder;
  builder.put('b');
  // The tuple takes the shared object for the text b, not the builder itself, which is a local
  // variable here. That is why positions 2 and 3 hold the same pointer.
  t->insertTvText(&builder);
  EXPECT_EQ(t->get(3), t->get(2));
  // A null value is refused and adds no position, so the size stays 3.
  EXPECT_FALSE(t->insertTvText(nullptr));
  EXPECT_EQ(t->size(), 3);
}

TEST(TupleTest, DisplaysTheTupleTextForm) {
  struct Case {
    Tuple* t;
    const char* form;
  };
  // Values are written raw, without quotes or escapes: an empty value leaves nothing before the
  // comma and a high byte appears as it is.
  const Case cases[] = {
      {tupleOf({"a", "b"}), "(a, b)."},
      {tupleOf({}), "()."},
      {tupleOf({"x"}), "(x)."},
      {tupleOf({"", "\xff"}), "(, \xff)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(text(c.t), c.form);
    std::ostringstream out;
    c.t->display(out, 6);  // no indentation, no newline
    EXPECT_EQ(out.str(), c.form);
  }
}

TEST(TupleTest, CloneSharesValuesButNotChanges) {
  Tuple* source = tupleOf({"a", "b"});
  Tuple* copy = source->clone();
  EXPECT_TRUE(copy->equal(source));
  EXPECT_EQ(copy->get(1), source->get(1));

  copy->append("c");
  EXPECT_EQ(text(copy), "(a, b, c).");
  EXPECT_EQ(text(source), "(a, b).");

  // This clone is taken before source is cleared and refilled, so it shows that reusing the slots
  // of source does not reach into a clone.
  Tuple* second = source->clone();
  source->clear();
  source->insert("z");
  EXPECT_EQ(text(source), "(z).");
  EXPECT_EQ(text(second), "(a, b).");
  EXPECT_EQ(text(copy), "(a, b, c).");
}

TEST(TupleTest, ConcatenatesByNumber) {
  Tuple* ab = tupleOf({"a", "b"});
  Tuple* cde = tupleOf({"c", "d", "e"});
  // The first list selects from the argument and the second then selects from the joined result.
  // {3, 1} picks e and c from (c, d, e), the join is (a, b, e, c), and {3, 1, 4} reads e, a, c
  // from it.
  EXPECT_EQ(text(ab->concat_by_number2(cde, positionsOf({3, 1}), positionsOf({3, 1, 4}))),
            "(e, a, c).");
  // An empty second list selects nothing, even though the join itself is (a, b, d).
  EXPECT_EQ(text(ab->concat_by_number2(cde, positionsOf({2}), positionsOf({}))), "().");
  EXPECT_EQ(text(tupleOf({"a"})->concat_by_number(tupleOf({"b", "c"}), positionsOf({2, 2}))),
            "(a, c, c).");
  EXPECT_EQ(text(ab->concat_by_number(cde, positionsOf({}))), "(a, b).");
  EXPECT_EQ(text(ab), "(a, b).");
  EXPECT_EQ(text(cde), "(c, d, e).");

  // A position that names no value adds none and reads nothing.
  EXPECT_EQ(text(ab->concat_by_number(cde, positionsOf({4, 1}))), "(a, b, c).");
  // Position 7 adds nothing, so the join is just (a, b); of 3, 4 and 2 only position 2 then
  // exists.
  EXPECT_EQ(text(ab->concat_by_number2(cde, positionsOf({7}), positionsOf({3, 4, 2}))),
            "(b).");
}

TEST(TupleTest, EqualByPositions) {
  Tuple* left = tupleOf({"a", "b", "c"});
  Tuple* right = tupleOf({"c", "x", "a"});
  // The lists are walked in pairs: left 1 against right 3 is a with a, left 3 against right 1 is c
  // with c.
  EXPECT_TRUE(left->equalByPos(right, positionsOf({1, 3}), positionsOf({3, 1})));
  EXPECT_FALSE(left->equalByPos(right, positionsOf({1, 2}), positionsOf({3, 2})));
  // With no pairs to compare, nothing can differ, so the answer is true.
  EXPECT_TRUE(left->equalByPos(right, positionsOf({}), positionsOf({})));
  EXPECT_FALSE(tupleOf({"A"})->equalByPos(tupleOf({"a"}), positionsOf({1}), positionsOf({1})));
  // Position 4 exists in neither tuple, and two missing values do not count as equal.
  EXPECT_FALSE(left->equalByPos(right, positionsOf({4}), positionsOf({4})));
}

// The weight of `n` bytes 0xff, in wrapping 32-bit arithmetic.
uint32_t weightOfFF(uint64_t n) { return static_cast<uint32_t>(255 * n * (n + 1) / 2); }

TEST(TupleTest, HashesOverPositions) {
  EXPECT_EQ(tupleOf({"a"})->hash(positionsOf({})), 0);
  EXPECT_EQ(tupleOf({"a"})->hash(positionsOf({1})), 97);
  // A byte weighs its value times its position, so ab weighs 97 + 2 * 98 = 293. The hash adds up
  // the running sums of the weights: 97 after the first value, then 97 + 293 = 390, together 487.
  EXPECT_EQ(tupleOf({"a", "ab"})->hash(positionsOf({1, 2})), 97 + (97 + 293));
  // 3*w1 + 2*w2 + w3, and high bytes count as unsigned.
  EXPECT_EQ(tupleOf({"a", "b", "\xff"})->hash(positionsOf({1, 2, 3})), 3 * 97 + 2 * 98 + 255);
  // Earlier positions enter more running sums, so the order of the list matters: 98, then 98 + 97.
  EXPECT_EQ(tupleOf({"a", "b"})->hash(positionsOf({2, 1})), 2 * 98 + 97);
  // A position beyond the size weighs nothing but still adds the running weight.
  EXPECT_EQ(tupleOf({"a"})->hash(positionsOf({1, 5})), 97 + 97);
}

TEST(TupleTest, HashTracesEachStepAtRelationLevel4) {
  std::ostringstream captured;
  // The screen stream is shared, so its buffer is put back below; otherwise it would keep pointing
  // to captured after that is destroyed.
  std::streambuf* saved = screen().rdbuf(captured.rdbuf());
  Tuple* t = tupleOf({"a", "ab"});
  t->hash(positionsOf({1, 2}));
  EXPECT_EQ(captured.str(), "");
  // program() outlives this test, so the level is switched off again right after the traced call.
  // Each trace line shows the hash as it stands after one position: 97, then 487.
  program().relationOutput.level.levelVector[4] = true;
  EXPECT_EQ(t->hash(positionsOf({1, 2})), 487);
  program().relationOutput.level.levelVector[4] = false;
  screen().rdbuf(saved);
  EXPECT_EQ(captured.str(), "H:97\nH:487\n");
}

TEST(TupleTest, HashWrapsAroundForLongValues) {
  const std::string v4200(4200, '\xff');
  // 255 * 4200 * 4201 / 2 = 2249635500 exceeds 2^31 - 1 and wraps to a negative number.
  EXPECT_EQ(static_cast<int32_t>(weightOfFF(4200)), -2045331796);
  Tuple* t = tupleOf({v4200});
  EXPECT_EQ(t->hash(positionsOf({1})), -2045331796);
  EXPECT_EQ(t->get(1)->weight(), weightOfFF(4200));

  const std::string v9000(9000, '\xff');
  Tuple* two = tupleOf({v9000, v4200});
  // 255 * 9000 * 9001 / 2 = 10328647500 passes 2^32 twice, so this weight wraps on its own before
  // the hash combines it.
  uint32_t w1 = weightOfFF(9000);
  uint32_t w2 = weightOfFF(4200);
  // The expected value is computed unsigned, where wrapping is defined, and converted to signed
  // last.
  EXPECT_EQ(two->hash(positionsOf({1, 2})), static_cast<int32_t>(2 * w1 + w2));

  // The bucket is the non-negative remainder plus 1.
  int32_t h = t->hash(positionsOf({1}));
  // The remainder in C++ takes the sign of the dividend, so 2047 is added and the remainder taken
  // again. For -1 that gives 2046, and plus 1 the bucket 2047.
  int64_t expected = ((static_cast<int64_t>(h) % 2047) + 2047) % 2047 + 1;
  EXPECT_EQ(hashBucket(h, 2047), expected);
  EXPECT_GE(hashBucket(h, 2047), 1);
  EXPECT_LE(hashBucket(h, 2047), 2047);
  // The extreme negative value, whose negation does not fit in 32 bits; the expected value is
  // worked out in 64 bits.
  EXPECT_EQ(hashBucket(INT32_MIN, 2047), ((int64_t{INT32_MIN} % 2047) + 2047) % 2047 + 1);
  EXPECT_EQ(hashBucket(0, 2047), 1);
  EXPECT_EQ(hashBucket(2046, 2047), 2047);
  EXPECT_EQ(hashBucket(2047, 2047), 1);
  EXPECT_EQ(hashBucket(-1, 2047), 2047);
}

TEST(ArityListTest, ListsPositions) {
  ARITY_LIST_CLASS* l = positionsOf({1, 3});
  std::string shown;
  l->displayTo(shown);
  EXPECT_EQ(shown, "1,3");
  int32_t v = 0;
  ASSERT_TRUE(l->first_integer(v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(l->next_integer(v));
  EXPECT_EQ(v, 3);
  // The result tells whether a position was delivered; the value comes back through v, so v is
  // meaningful only after true.
  EXPECT_FALSE(l->next_integer(v));
  EXPECT_FALSE(positionsOf({})->first_integer(v));
  std::string none;
  positionsOf({})->displayTo(none);
  EXPECT_EQ(none, "");
  EXPECT_EQ(l->positionAt(2), 3);
  // 0 stands for no such entry, which cannot be mistaken for a position because those start at 1.
  EXPECT_EQ(l->positionAt(3), 0);
}

TEST(TListTest, HoldsTuplesByReference) {
  TList list;
  Tuple* t = tupleOf({"a"});
  list.append(t);
  // The list takes the same tuple twice without a duplicate check and stores the pointer, not a
  // copy.
  list.append(t);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.get(2), t);
}

}  // namespace
