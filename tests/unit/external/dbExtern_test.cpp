#include "external/dbExternDEF.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/basicEventDEF.h"
#include "foundation/stringlist.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"

namespace {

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
  EXPECT_EQ(first[0]->size(), 2);
  std::vector<BasicEvent*> again;
  ASSERT_TRUE(d->Stream2tList("bob;27;0.5;", 0, 1, again));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], first[1]);
  EXPECT_EQ(again[0]->probability, 1.0);
}

TEST(DBExtern, MalformedRowsAreRefused) {
  const char* answers[] = {"ann;31;0.8;bob;27;", "ann;31;", "ann;31;zero;", "ann;;0.5;",
                           "ann;31;0.5"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    DBExtern* d = makeExtern(2);
    std::vector<BasicEvent*> rows;
    EXPECT_FALSE(d->Stream2tList(answer, 0, 2, rows));
  }
}

TEST(DBExtern, GetTupleStartsAgainAfterTheEnd) {
  DBExtern* d = makeExtern(1);
  std::vector<BasicEvent*> rows;
  ASSERT_TRUE(d->Stream2tList("r1;1;r2;1;", 0, 2, rows));
  for (BasicEvent* r : rows) d->results->append(r);
  d->firstCall = true;
  EXPECT_EQ(d->getTuple(), rows[0]);
  EXPECT_EQ(d->getTuple(), rows[1]);
  EXPECT_EQ(d->getTuple(), nullptr);
  EXPECT_EQ(d->getTuple(), rows[0]);
}

TEST(DBExtern, FalseComparisonOfConstantsSendsNothing) {
  DBExtern* d = makeExtern(1);
  auto* triples = new SString();
  auto* triple = new STRING_LIST_CLASS();
  triple->appendText("'b'");
  triple->appendText("<");
  triple->appendText("'a'");
  triples->append(triple);
  d->QueryMulti(triples);
  EXPECT_EQ(d->answerCount, 0);
  EXPECT_EQ(d->getTuple(), nullptr);
}

}  // namespace
