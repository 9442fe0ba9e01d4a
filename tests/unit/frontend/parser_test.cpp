#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "deduction/builtInDEF.h"
#include "deduction/databaseDEF.h"
#include "deduction/literalDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/globals.h"
#include "frontend/parserDEF.h"
#include "relations/relationDEF.h"

namespace {

// Runs the parser over `text`, one statement after another as the command loop does, on a
// fresh database.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database = new DeductiveDatabase();
    database->init();
  }

  void TearDown() override {
    if (file != nullptr) std::fclose(file);
  }

  // Reads every statement of `text`; answers the number of failed statements.
  int parse(const std::string& text) {
    file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    input = std::make_unique<ProgramInput>(file);
    reader.database = database;
    reader.input = input.get();
    reader.lineNumber = 1;
    int failed = 0;
    for (;;) {
      int c = input->peek();
      while (c != -1 && (c < 33 || c > 127)) {
        input->get();
        if (c == '\n') ++reader.lineNumber;
        c = input->peek();
      }
      if (c == -1) break;
      reader.run();
      if (reader.errorFlag) ++failed;
    }
    reader.settleParseTimer();
    return failed;
  }

  Rule* rule(int32_t i) { return database->rules.get(i); }

  static std::string shown(const Rule* r) {
    std::string out;
    r->displayTo(out);
    return out;
  }

  DeductiveDatabase* database = nullptr;
  std::FILE* file = nullptr;
  std::unique_ptr<ProgramInput> input;
  parser reader;
};

TEST_F(ParserTest, RuleBodyKeepsLiteralsAndComparisonsApart) {
  ASSERT_EQ(parse("q(a). r(b).\n0.7 p(X) :- q(X) & !r(X) & <>(X,a) & !!r(X).\n"), 0);
  ASSERT_EQ(database->rules.count, 1);
  Rule* r = rule(1);
  EXPECT_DOUBLE_EQ(r->weight, 0.7);
  EXPECT_EQ(shown(r), "p(X) :- q(X) & !r(X) & r(X) & <>(X,a).");
  LiteralList* literals = r->body->literals;
  ASSERT_EQ(literals->count, 3);
  EXPECT_TRUE(literals->get(1)->isPositive());
  EXPECT_TRUE(literals->get(2)->isNegative());
  EXPECT_TRUE(literals->get(3)->isPositive());
  ASSERT_EQ(r->body->builtIns->count, 1);
  EXPECT_NE(dynamic_cast<NotEqualBuiltIn*>(r->body->builtIns->get(1)), nullptr);
  EXPECT_TRUE(r->head->parameters->get(1)->isVariable());
  EXPECT_TRUE(r->body->builtIns->get(1)->arguments->get(2)->isConstant());
}

TEST_F(ParserTest, NegatedComparisonsBecomeTheirComplements) {
  struct Case {
    const char* subgoal;
    const char* shown;
  };
  const Case cases[] = {
      {"=(X,1)", "=(X,1)"},    {"!=(X,1)", "<>(X,1)"},  {"<>(X,1)", "<>(X,1)"},
      {"!<>(X,1)", "=(X,1)"},  {">(X,1)", ">(X,1)"},    {"!>(X,1)", "<=(X,1)"},
      {"<(X,1)", "<(X,1)"},    {"!<(X,1)", ">=(X,1)"},  {">=(X,1)", ">=(X,1)"},
      {"!>=(X,1)", "<(X,1)"},  {"<=(X,1)", "<=(X,1)"},  {"!<=(X,1)", ">(X,1)"},
      {"! ! > (X,1)", ">(X,1)"},
  };
  std::string program = "q(a).\n";
  for (const Case& c : cases) program += std::string("p(X) :- q(X) & ") + c.subgoal + ".\n";
  ASSERT_EQ(parse(program), 0);
  ASSERT_EQ(database->rules.count, static_cast<int32_t>(std::size(cases)));
  for (int32_t i = 1; i <= database->rules.count; ++i) {
    const Case& c = cases[i - 1];
    SCOPED_TRACE(c.subgoal);
    EXPECT_EQ(shown(rule(i)), std::string("p(X) :- q(X) & ") + c.shown + ".");
  }
}

TEST_F(ParserTest, ARuleWithoutLiteralIsRefused) {
  // An empty body, or comparisons only: the statement after it is read from its start.
  ASSERT_EQ(parse("p(X) :- .\nq(a).\nt(x) :- <(1, 2).\nt(X) :- =(X, a).\n"), 3);
  EXPECT_EQ(database->rules.count, 0);
  EXPECT_EQ(database->relations->exists("q")->count(), 1);
}

TEST_F(ParserTest, EveryParameterListTakesAnEventNumber) {
  const int64_t before = program().nextEventNumber;
  ASSERT_EQ(parse("p(X) :- q(X) & >(X,1).\n"), 0);
  EXPECT_EQ(program().nextEventNumber, before + 3);
}

TEST_F(ParserTest, FactsKeepTheirWeightAndQuotedTexts) {
  ASSERT_EQ(parse("0 . 2 5 p(\"a  b\" , c).\n~"), 1);
  BaseRelation* p = database->relations->exists("p");
  ASSERT_NE(p, nullptr);
  BasicEvent* fact = nullptr;
  p->store->getFirst()->scan([&](Tuple* t) { fact = static_cast<BasicEvent*>(t); });
  ASSERT_NE(fact, nullptr);
  EXPECT_DOUBLE_EQ(fact->probability, 0.25);
  EXPECT_EQ(fact->get(1)->toText(), "\"a  b\"");
  EXPECT_EQ(fact->get(2)->toText(), "c");
  // The final "~" is no statement start.
  EXPECT_EQ(reader.lineNumber, 2);
}

TEST_F(ParserTest, AQuoteEndsOnItsLine) {
  // The quote of line 1 is that line's error; line 2 fails on its own, line 3 is stored.
  ASSERT_EQ(parse("p(\"a\nb\").\nq(b).\n"), 2);
  EXPECT_EQ(database->relations->exists("p"), nullptr);
  EXPECT_EQ(database->relations->exists("q")->count(), 1);
  EXPECT_EQ(reader.lineNumber, 4);
}

TEST_F(ParserTest, AStatementLongerThanTheInputBuffer) {
  const std::string value(200000, 'x');
  ASSERT_EQ(parse("p(\"" + value + "\").\np(b).\n"), 0);
  BaseRelation* p = database->relations->exists("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count(), 2);
}

TEST_F(ParserTest, DisjointnessKeyPositions) {
  ASSERT_EQ(parse("#p(dk,av,dk).\n#q(dk,dk).\n#r(av).\n"), 0);
  auto keyOf = [this](const char* name) {
    ListOfInteger* positions = database->relations->exists(name)->disjointnessKey->keyPositions;
    std::string out = "none";
    if (positions != nullptr) {
      out.clear();
      positions->displayTo(out);
    }
    return out;
  };
  EXPECT_EQ(keyOf("p"), "(dk,av,dk)");
  EXPECT_EQ(keyOf("q"), "none");
  EXPECT_EQ(keyOf("r"), "()");
  EXPECT_EQ(database->relations->exists("p")->arity, 3);
}

}  // namespace

// The byte read last can be given back also when a look-ahead has refilled the buffer
// behind it: the parser gives back a "?" that begins a query once it has seen the "-".
TEST(ProgramInputTest, GivesBackTheLastByteAcrossARefill) {
  std::FILE* file = std::tmpfile();
  // The first read fills the buffer up to the "?"; the "-" comes with the second.
  const std::string text = std::string((std::size_t{1} << 16) - 1, 'a') + "?-";
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  {
    ProgramInput input(file);
    for (std::size_t i = 0; i + 2 < text.size(); ++i) ASSERT_EQ(input.get(), 'a');
    ASSERT_EQ(input.get(), '?');
    EXPECT_EQ(input.peek(), '-');
    input.unget();
    EXPECT_EQ(input.get(), '?');
    EXPECT_EQ(input.get(), '-');
    EXPECT_EQ(input.peek(), -1);
    input.unget();
    EXPECT_EQ(input.get(), '-');
    EXPECT_EQ(input.get(), -1);
  }
  std::fclose(file);
}

// A text given back is read before the bytes not read yet, also when it is larger than the
// buffer, and the reading goes on through later refills; the byte read last can still be
// given back right after.
TEST(ProgramInputTest, ReadsAGivenBackTextFirst) {
  std::FILE* file = std::tmpfile();
  const std::size_t fileSize = (std::size_t{1} << 16) + 4464;
  const std::string text = std::string(fileSize - 1, 'a') + "b";
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  {
    ProgramInput input(file);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(input.get(), 'a');
    const std::string back = "c" + std::string(std::size_t{1} << 17, 'x');
    input.giveBack(back);
    input.unget();
    EXPECT_EQ(input.get(), 'a');
    for (char expected : back) ASSERT_EQ(input.get(), expected);
    for (std::size_t i = 10; i + 1 < fileSize; ++i) ASSERT_EQ(input.get(), 'a');
    EXPECT_EQ(input.get(), 'b');
    EXPECT_EQ(input.get(), -1);
    input.giveBack("\nq");
    EXPECT_EQ(input.get(), '\n');
    EXPECT_EQ(input.get(), 'q');
    EXPECT_EQ(input.get(), -1);
  }
  std::fclose(file);
}
