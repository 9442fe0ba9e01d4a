/*
 * Checks how DBExtern reads a client's answer: a count, then rows of fields that each end in a
 * semicolon, with the probability as the last field of a row. numberOfTuple and toNextBreak move a
 * position through the text, Stream2tList builds events from the rows, and getTuple hands out the
 * results one by one. The answers are literal strings, so no client process is needed.
 */
#include "external/dbExternDEF.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/stringlist.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"

namespace {

// Each call gives a fresh object, so cached rows and key group sums do not carry over between
// cases. The arity counts the values of a row without its probability.
DBExtern* makeExtern(int32_t arity) {
  auto* d = new DBExtern();
  d->init();
  d->arity = arity;
  return d;
}

TEST(DBExtern, CountLine) {
  struct Case {
    const char* answer;
    bool valid;
    int32_t count;
    std::size_t position;
  };
  // On success the position is just past the semicolon: 2 for "2;" and 3 for "-1;", where the text
  // after it says what failed. A count needs digits and a closing semicolon and must fit in 32
  // bits, which 99999999999 does not.
  const Case cases[] = {
      {"2;a;b;", true, 2, 2}, {"0;", true, 0, 2},      {"-1;no such table", true, -1, 3},
      {"x;", false, 0, 0},    {"12", false, 0, 0},     {";", false, 0, 0},
      {"-;", false, 0, 0},    {"", false, 0, 0},       {"99999999999;", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::size_t position = 0;
    int32_t count = 0;
    EXPECT_EQ(DBExtern::numberOfTuple(c.answer, position, count), c.valid);
    if (c.valid) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(position, c.position);
    }
  }
}

TEST(DBExtern, FieldsRunToTheirBreakAndQuotedOnesPastIt) {
  // A quote protects semicolons only when it opens the field: "a;b" is one field and keeps its
  // quotes, while the quote inside x"y is an ordinary character. The last field is never closed
  // and is refused.
  const std::string answer = "\"a;b\";x\"y;z;\"open";
  std::size_t position = 0;
  std::string_view field;
  ASSERT_TRUE(DBExtern::toNextBreak(answer, position, field));
  EXPECT_EQ(field, "\"a;b\"");
  ASSERT_TRUE(DBExtern::toNextBreak(answer, position, field));
  EXPECT_EQ(field, "x\"y");
  ASSERT_TRUE(DBExtern::toNextBreak(answer, position, field));
  EXPECT_EQ(field, "z");
  EXPECT_FALSE(DBExtern::toNextBreak(answer, position, field));
}

TEST(DBExtern, RowsBecomeCachedEventsWithTheirFirstProbability) {
  DBExtern* d = makeExtern(2);
  std::vector<BasicEvent*> first;
  ASSERT_TRUE(d->Stream2tList("ann;31;0.8;bob;27;1;", 0, 2, first));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->probability, 0.8);
  EXPECT_EQ(first[1]->probability, 1.0);
  // The probability is held apart from the tuple's values, so three fields give a size of 2.
  EXPECT_EQ(first[0]->size(), 2);
  std::vector<BasicEvent*> again;
  ASSERT_TRUE(d->Stream2tList("bob;27;0.5;", 0, 1, again));
  ASSERT_EQ(again.size(), 1u);
  // The row bob, 27 is found again by its values, so the same event is answered and the new 0.5
  // does not replace its 1.0.
  EXPECT_EQ(again[0], first[1]);
  EXPECT_EQ(again[0]->probability, 1.0);
}

TEST(DBExtern, MalformedRowsAreRefused) {
  // The last one holds a NUL byte in a value.
  const std::string_view answers[] = {"ann;31;0.8;bob;27;", "ann;31;", "ann;;0.5;", "ann;31;0.5",
                                      std::string_view("ann;3\0;0.5;bob;27;1;", 21)};
  // Two rows are asked for each time. The first four answers end before two complete rows; the
  // last has enough fields and is refused for the NUL. Its explicit length is needed because a
  // view made from the pointer alone would stop at that NUL.
  for (std::string_view answer : answers) {
    SCOPED_TRACE(answer);
    DBExtern* d = makeExtern(2);
    std::vector<BasicEvent*> rows;
    EXPECT_FALSE(d->Stream2tList(answer, 0, 2, rows));
  }
}

// Rows of a relation keyed on its first position: a probability outside [0, 1] or a new row
// that would lift its key group above 1 (beyond rounding) is left out, the first of each
// kind described; a row kept already is not counted again.
TEST(DBExtern, RowsThatCannotBeTrueAreLeftOut) {
  struct Case {
    const char* answer;
    const char* kept;
    const char* badProbability;
    const char* overKey;
  };
  // Probabilities 0 and -0 are kept; 1e400 is too large for a double and counts as outside the
  // range. A sum of 1.0000000001 passes as rounding. A row left out does not use up its group:
  // after 0.7, the 0.31 is refused, yet 0.3 still fits. The repeated a, x counts once, otherwise
  // 0.7 + 0.7 would exceed 1.
  const Case cases[] = {
      {"a;x;0.5;b;y;1;c;z;0;", "a x|b y|c z|", "", ""},
      {"a;x;1.5;b;y;0.5;", "b y|", "probability 1.5 of e(a, x) is not in [0, 1]: row left out", ""},
      {"a;x;1e400;a;y;-0;", "a y|", "probability 1e400 of e(a, x) is not in [0, 1]: row left out", ""},
      {"a;x;0.7;a;y;0.3000000001;", "a x|a y|", "", ""},
      {"a;x;0.7;a;y;0.31;a;z;0.3;b;x;0.9;", "a x|a z|b x|", "",
       "0.31 e(a, y) would lift its key group to 1.01: row left out"},
      {"a;x;0.7;a;x;0.7;a;x;0.2;", "a x|a x|a x|", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    DBExtern* d = makeExtern(2);
    auto* attributes = new EventAttributes("e");
    attributes->keyPositions = new ListOfInteger();
    attributes->keyPositions->append(1);
    // The attributes must be set before the rows are read, since they supply both the key and the
    // name e in the messages.
    d->eventAttributes = attributes;
    std::vector<BasicEvent*> rows;
    int32_t count = 0;
    for (const char* c = k.answer; *c != '\0'; ++c) count += *c == ';';
    // A row of arity 2 has three fields, so the number of rows is the number of semicolons divided
    // by 3.
    ASSERT_TRUE(d->Stream2tList(k.answer, 0, count / 3, rows));
    std::string kept;
    for (BasicEvent* r : rows) kept += r->get(1)->toText() + " " + r->get(2)->toText() + "|";
    EXPECT_EQ(kept, k.kept);
    EXPECT_EQ(d->leftOutProbability, k.badProbability);
    EXPECT_EQ(d->leftOutByKey, k.overKey);
  }
}

TEST(DBExtern, GetTupleStartsAgainAfterTheEnd) {
  DBExtern* d = makeExtern(1);
  std::vector<BasicEvent*> rows;
  ASSERT_TRUE(d->Stream2tList("r1;1;r2;1;", 0, 2, rows));
  for (BasicEvent* r : rows) d->results->append(r);
  // Makes the next getTuple begin at the first result.
  d->firstCall = true;
  EXPECT_EQ(d->getTuple(), rows[0]);
  EXPECT_EQ(d->getTuple(), rows[1]);
  EXPECT_EQ(d->getTuple(), nullptr);
  // The null marks the end once; the call after it starts over, so a caller has to stop at the
  // null.
  EXPECT_EQ(d->getTuple(), rows[0]);
}

TEST(DBExtern, FalseComparisonOfConstantsSendsNothing) {
  DBExtern* d = makeExtern(1);
  auto* triples = new SString();
  auto* triple = new STRING_LIST_CLASS();
  // Both sides are constants, so the comparison can be decided without the database. As 'b' < 'a'
  // is false, the answer is empty from the start.
  triple->appendText("'b'");
  triple->appendText("<");
  triple->appendText("'a'");
  triples->append(triple);
  d->QueryMulti(triples);
  EXPECT_EQ(d->answerCount, 0);
  EXPECT_EQ(d->getTuple(), nullptr);
}

}  // namespace
