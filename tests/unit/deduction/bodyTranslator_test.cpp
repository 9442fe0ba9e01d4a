/*
 * Checks how translateBody turns a body of positive literals, negated literals and comparisons
 * into a tree of joins, selections, projections and differences. Small builders assemble a body
 * from plain strings, and the fixture supplies a database that a test may fill with facts before
 * translating. Tests then either compare the displayed tree and its column names with an exact
 * text, or evaluate the tree and compare tuples with probabilities. Evaluation fills the store of
 * the expression, so it has to come before anything that reads result tuples. Bodies that cannot
 * be translated are recognised by a null expression together with the captured messages.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "deduction/bodyTranslatorDEF.h"
#include "deduction/databaseDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/globals.h"
#include "relations/operatorDEF.h"
#include "tests/unit/screenCapture.h"

namespace {

// A term from its text: a variable when it begins with an upper-case letter or "_".
Parameter* term(const std::string& text) {
  // The cast to unsigned char is needed because isupper is undefined for negative char values. The
  // empty test comes first, so an empty text becomes a Constant without text[0] being looked at.
  if (!text.empty() && (std::isupper(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
    return new Variable(text);
  }
  return new Constant(text);
}

ParameterList* terms(std::initializer_list<const char*> texts) {
  auto* list = new ParameterList();
  list->init();
  for (const char* t : texts) list->append(term(t));
  return list;
}

// L decides the sign of the literal; name and parameters are filled in the same way for both
// signs.
template <class L>
Literal* literal(const std::string& name, std::initializer_list<const char*> texts) {
  auto* l = new L();
  l->init();
  l->name = name;
  l->parameters = terms(texts);
  return l;
}

// The number of arguments is not checked here, which lets ErrorMessages build a comparison with
// three of them.
template <class B>
BuiltIn* comparison(std::initializer_list<const char*> texts) {
  auto* b = new B();
  b->init();
  b->arguments = terms(texts);
  return b;
}

// Literals keep the order in which they are passed, and the join order and the reach of a negation
// depend on it. Comparisons go into a separate list, so their position relative to the literals is
// not recorded.
Subgoals* body(std::initializer_list<Literal*> literals, std::initializer_list<BuiltIn*> builtIns = {}) {
  auto* s = new Subgoals();
  s->init();
  for (Literal* l : literals) s->literals->append(l);
  for (BuiltIn* b : builtIns) s->builtIns->append(b);
  return s;
}

Literal* pos(const std::string& name, std::initializer_list<const char*> texts) {
  return literal<PositiveLiteral>(name, texts);
}
Literal* neg(const std::string& name, std::initializer_list<const char*> texts) {
  return literal<NegativeLiteral>(name, texts);
}

// GoogleTest constructs a new fixture for each test, so facts filed in one test are not seen by
// the next. That is why q can have three columns in one test and one in another.
class BodyTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database = new RelationalDatabase();
    database->init();
    database->relations = new BaseRelationList();
    database->relations->init();
    program().errorOutput.beginRegion("Translation");
  }
  // Closes the region that SetUp opened, keeping the two calls paired for each test.
  void TearDown() override { program().errorOutput.endRegion(); }

  // Files the relation `name` with one fact per row, each of probability `probability`.
  BaseRelation* facts(const std::string& name, int32_t arity,
                      std::initializer_list<std::initializer_list<const char*>> rows,
                      double probability = 0.5) {
    // The relation is filed even when rows is empty; tests of the displayed tree use this to fix a
    // name's arity without any facts.
    BaseRelation* r = database->relations->get(name, arity);
    for (auto row : rows) {
      auto* t = new BasicEvent();
      for (const char* v : row) t->insert(v);
      t->probability = probability;
      r->insertTuple(t);
    }
    return r;
  }

  // Answers the expression's display, or "none".
  std::string shown(Relation* expression) {
    if (expression == nullptr) return "none";
    // The capture has to exist before display() runs, since display() returns nothing and its text
    // is taken from the screen output.
    ScreenCapture capture;
    expression->display();
    return capture.take();
  }

  static std::string columnsOf(const BodyTranslation& t) {
    std::string out;
    t.columns->displayTo(out);
    return out;
  }

  // Evaluates the expression and answers its tuples with their probabilities.
  static std::string evaluated(Relation* expression) {
    // eval() must run first because it produces the store read below. A result with no store or no
    // first tuple gives the empty string, which is how tests expect "no answers". Otherwise each
    // tuple adds its text, "=", its probability and a space, so expected strings end in a space
    // and depend on the scan order.
    expression->eval();
    std::string out;
    if (expression->store == nullptr || expression->store->getFirst() == nullptr) return out;
    expression->store->getFirst()->scan([&out](Tuple* raw) {
      auto* t = static_cast<BasicEvent*>(raw);
      t->Tuple::displayTo(out);
      out += '=' + BasicEvent::probabilityText(t->evaluate()) + ' ';
    });
    return out;
  }

  RelationalDatabase* database = nullptr;
};

TEST_F(BodyTranslationTest, ConstantsAndRepeatedVariablesBecomeSelections) {
  facts("q", 3, {});
  BodyTranslation t = translateBody(body({pos("q", {"a", "X", "X"})}), database);
  // Columns count from 1. For q(a, X, X) the constant fixes column 1, the second X must equal the
  // first (3 = 2), and only column 2 is kept for X. With two conditions the display leaves a comma
  // and space after the last; with one it does not.
  EXPECT_EQ(shown(t.expression),
            "project (2) I:()\n"
            "  select (\"a\" = 1, 3 = 2, ) I:()\n"
            "    q (3)\n");
  EXPECT_EQ(columnsOf(t), "X");

  facts("r", 4, {});
  t = translateBody(body({pos("r", {"X", "Y", "X", "Y"})}), database);
  EXPECT_EQ(shown(t.expression),
            "project (1,2) I:()\n"
            "  select (3 = 1, 4 = 2, ) I:()\n"
            "    r (4)\n");

  t = translateBody(body({pos("q", {"a", "X", "Y"})}), database);
  EXPECT_EQ(shown(t.expression),
            "project (2,3) I:()\n"
            "  select (\"a\" = 1) I:()\n"
            "    q (3)\n");

  BaseRelation* p = facts("p", 2, {});
  t = translateBody(body({pos("p", {"X", "Y"})}), database);
  // With neither constants nor repeated variables there is nothing to select or project, so the
  // result is the filed relation itself, compared by pointer.
  EXPECT_EQ(t.expression, p);
  EXPECT_EQ(columnsOf(t), "X,Y");
}

TEST_F(BodyTranslationTest, PositiveLiteralsAreJoinedLeftToRight) {
  BodyTranslation t = translateBody(body({pos("p", {"X", "Y"}), pos("q", {"Y", "Z"})}), database);
  // "2 / 1" equates column 2 of the left side with column 1 of the right, here Y. The shared
  // column appears once in the result: X,Y,Z.
  EXPECT_EQ(shown(t.expression), "join (2 / 1) I:()\n  p (2)\n  q (2)\n");
  EXPECT_EQ(columnsOf(t), "X,Y,Z");

  t = translateBody(body({pos("p1", {"X"}), pos("q1", {"Z"})}), database);
  // Without a shared variable both column lists are empty and the join is a plain product.
  EXPECT_EQ(shown(t.expression), "join ( / ) I:()\n  p1 (1)\n  q1 (1)\n");
  EXPECT_EQ(columnsOf(t), "X,Z");
}

TEST_F(BodyTranslationTest, JoinOrderAvoidsProducts) {
  struct Case {
    const char* what;
    Subgoals* body;
    const char* expression;
    const char* columns;
  };
  // The cases share one database, so each name keeps the same arity throughout. In the first,
  // p(X,A) is followed by s(A,B) over A, giving X,A,B; then p(Y,B) joins column 3 with its column
  // 2 and adds Y. The written order would have started with a product of the two p literals.
  const Case cases[] = {
      {"product first, joined along shared variables",
       body({pos("p", {"X", "A"}), pos("p", {"Y", "B"}), pos("s", {"A", "B"})}),
       "join (3 / 2) I:()\n  join (2 / 1) I:()\n    p (2)\n    s (2)\n  p (2)\n", "X,A,B,Y"},
      {"most bound variables first",
       body({pos("a", {"X"}), pos("b", {"Y"}), pos("r", {"Y", "Z"}), pos("s", {"X", "Z"})}),
       "join (3 / 1) I:()\n  join (2 / 2) I:()\n    join (1 / 1) I:()\n      a (1)\n"
       "      s (2)\n    r (2)\n  b (1)\n",
       "X,Z,Y"},
      {"unavoidable product keeps the written order",
       body({pos("a", {"X"}), pos("b", {"Y"}), pos("e", {"Y"})}),
       "join (2 / 1) I:()\n  join ( / ) I:()\n    a (1)\n    b (1)\n  e (1)\n", "X,Y"},
      {"ground literal is a product in every order",
       body({pos("a", {"X"}), pos("g", {"k"}), pos("e", {"X"})}),
       "join (1 / 1) I:()\n  join ( / ) I:()\n    a (1)\n    project () I:()\n"
       "      select (\"k\" = 1) I:()\n        g (1)\n  e (1)\n",
       "X"},
      {"no literal moves across a negation",
       body({pos("a", {"X"}), pos("b", {"Y"}), neg("n", {"X"}), pos("c", {"X", "Y"})}),
       "join (1,2 / 1,2) I:()\n  join (1 / 1) I:()\n    join ( / ) I:()\n      a (1)\n"
       "      b (1)\n    difference\n      project (1) I:()\n        join ( / ) I:()\n"
       "          a (1)\n          b (1)\n      project (1) I:()\n        n (1)\n  c (2)\n",
       "X,Y"},
      {"literals after a negation join along its columns",
       body({pos("a", {"X"}), neg("n", {"X"}), pos("b", {"Y"}), pos("c", {"X", "Y"})}),
       "join (2 / 1) I:()\n  join (1 / 1) I:()\n    difference\n      a (1)\n"
       "      project (1) I:()\n        n (1)\n    c (2)\n  b (1)\n",
       "X,Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BodyTranslation t = translateBody(c.body, database);
    EXPECT_EQ(shown(t.expression), c.expression);
    EXPECT_EQ(columnsOf(t), c.columns);
  }

  // A query's columns stay the variables in order of first occurrence.
  BodyTranslation t = translateBody(
      body({pos("p", {"X", "A"}), pos("p", {"Y", "B"}), pos("s", {"A", "B"})}), database, true);
  // Passing true asks for first-occurrence order. The joins yield X,A,B,Y, so projecting 1,2,4,3
  // gives X,A,Y,B.
  EXPECT_EQ(shown(t.expression),
            "project (1,2,4,3) I:()\n  join (3 / 2) I:()\n    join (2 / 1) I:()\n"
            "      p (2)\n      s (2)\n    p (2)\n");
  EXPECT_EQ(columnsOf(t), "X,A,Y,B");
  t = translateBody(body({pos("p", {"X", "A"}), pos("s", {"A", "B"})}), database, true);
  // Here the joins already yield X,A,B in order of occurrence, so no projection is put on top.
  EXPECT_EQ(shown(t.expression), "join (2 / 1) I:()\n  p (2)\n  s (2)\n");
}

TEST_F(BodyTranslationTest, EvaluatedJoinOrderKeepsAnswers) {
  // The first answer uses three different events: 0.5 * 0.5 * 0.8 = 0.2. In the second, both p
  // literals match the same fact (x2, b), whose event counts once: 0.5 * 0.8 = 0.4.
  facts("p", 2, {{"x1", "a"}, {"x2", "b"}}, 0.5);
  facts("s", 2, {{"a", "b"}, {"b", "b"}}, 0.8);
  BodyTranslation productFirst = translateBody(
      body({pos("p", {"X", "A"}), pos("p", {"Y", "B"}), pos("s", {"A", "B"})}), database, true);
  EXPECT_EQ(evaluated(productFirst.expression),
            "(x1, a, x2, b).=0.2 (x2, b, x2, b).=0.4 ");
}

TEST_F(BodyTranslationTest, NegatedLiteralsBecomeDifferences) {
  BodyTranslation t = translateBody(body({pos("p", {"X", "Y"}), neg("q", {"Y"})}), database);
  // The body is projected to Y, the column it shares with q, before subtracting; joining back on Y
  // then restores X.
  EXPECT_EQ(shown(t.expression),
            "join (2 / 1) I:()\n"
            "  p (2)\n"
            "  difference\n"
            "    project (2) I:()\n"
            "      p (2)\n"
            "    project (1) I:()\n"
            "      q (1)\n");
  EXPECT_EQ(columnsOf(t), "X,Y");

  t = translateBody(body({pos("p1", {"X"}), neg("q1", {"X", "W"})}), database);
  // W occurs only in the negated literal, so it is projected away. The remaining column X is the
  // whole body, hence no projection of p1 and no join back.
  EXPECT_EQ(shown(t.expression),
            "difference\n"
            "  p1 (1)\n"
            "  project (1) I:()\n"
            "    q1 (2)\n");
}

TEST_F(BodyTranslationTest, ComparisonsAreOneSelectionOnTop) {
  BodyTranslation t = translateBody(
      body({pos("p", {"X", "Y"})}, {comparison<LowerBuiltIn>({"X", "Y"}),
                                    comparison<EqualBuiltIn>({"b", "Y"})}),
      database);
  // Both comparisons end up in one select, with variables replaced by their column numbers and
  // constants kept as quoted text.
  EXPECT_EQ(shown(t.expression), "select (1 < 2, \"b\" = 2, ) I:()\n  p (2)\n");
  t = translateBody(body({pos("p", {"X", "Y"})}, {comparison<GreaterEqualBuiltIn>({"X", "5"})}),
                    database);
  EXPECT_EQ(shown(t.expression), "select (1 >= \"5\") I:()\n  p (2)\n");
}

TEST_F(BodyTranslationTest, ErrorMessages) {
  // Fixes q at two columns, so that q(X) in the first case contradicts it.
  facts("q", 2, {});
  struct Case {
    const char* what;
    Subgoals* body;
    const char* message;
  };
  // An unbound variable is reported once per comparison: GreaterBuiltIn on Y and Z gives one
  // message, and the LowerBuiltIn after it is still checked and gives the second.
  const Case cases[] = {
      {"wrong arity", body({pos("p", {"X"}), pos("q", {"X"})}),
       "(* Translation error: Subgoal q has wrong arity *)\n"},
      {"negation first", body({neg("r", {"X"}), pos("p", {"X"})}),
       "(* Translation error: Subgoal !r has no positive literals on the left *)\n"},
      {"unbound negation", body({pos("p", {"X"}), neg("r", {"Y"})}),
       "(* Translation error: Negated Subgoal !r contains no bound variable *)\n"},
      {"comparison arity", body({pos("p", {"X"})}, {comparison<GreaterBuiltIn>({"X", "Y", "Z"})}),
       "(* Translation error: wrong number of arguments for built in subgoal *)\n"},
      {"unbound comparison variable", body({pos("p", {"X"})}, {comparison<GreaterBuiltIn>({"X", "Y"})}),
       "(* Translation error: Variable in built-in subgoal does not appear in another subgoal *)\n"},
      {"two unbound comparison variables",
       body({pos("p", {"X"})}, {comparison<GreaterBuiltIn>({"Y", "Z"}),
                                comparison<LowerBuiltIn>({"V", "W"})}),
       "(* Translation error: Variable in built-in subgoal does not appear in another subgoal *)\n"
       "(* Translation error: Variable in built-in subgoal does not appear in another subgoal *)\n"},
      {"only comparisons", body({}, {comparison<GreaterBuiltIn>({"Y", "a"})}),
       "(* Translation error: Variable in built-in subgoal does not appear in another subgoal *)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenCapture capture;
    BodyTranslation t = translateBody(c.body, database);
    EXPECT_EQ(t.expression, nullptr);
    EXPECT_EQ(capture.take(), c.message);
  }
  ScreenCapture capture;
  // A null body is no error: the expression is null but nothing is printed.
  EXPECT_EQ(translateBody(nullptr, database).expression, nullptr);
  EXPECT_EQ(capture.take(), "");
}

// Comparisons of constants alone select from the one sure tuple of no column.
TEST_F(BodyTranslationTest, ComparisonsAloneSelectTheTrueTuple) {
  BodyTranslation t = translateBody(body({}, {comparison<LowerBuiltIn>({"1", "2"})}), database);
  EXPECT_EQ(evaluated(t.expression), "().=1.0 ");
  // One false comparison is enough to drop the tuple: 1 < 2 holds, but "a" = "b" does not.
  t = translateBody(body({}, {comparison<LowerBuiltIn>({"1", "2"}), comparison<EqualBuiltIn>({"a", "b"})}),
                    database);
  EXPECT_EQ(evaluated(t.expression), "");
}

TEST_F(BodyTranslationTest, EvaluatedNegations) {
  facts("p", 2, {{"a", "1"}, {"b", "2"}});
  facts("q", 1, {{"1"}}, 0.4);
  BodyTranslation t = translateBody(body({pos("p", {"X", "Y"}), neg("q", {"Y"})}), database);
  // (a, 1) meets q(1) and becomes 0.5 * (1 - 0.4) = 0.3; (b, 2) has no counterpart in q and stays
  // at 0.5.
  EXPECT_EQ(evaluated(t.expression), "(a, 1).=0.3 (b, 2).=0.5 ");

  // A ground negation conjoins NOT of the literal's event to every body tuple.
  t = translateBody(body({pos("p", {"X", "Y"}), neg("q", {"1"})}), database);
  EXPECT_EQ(evaluated(t.expression), "(a, 1).=0.3 (b, 2).=0.3 ");
  // There is no fact q(7), so the negation leaves both probabilities unchanged.
  t = translateBody(body({pos("p", {"X", "Y"}), neg("q", {"7"})}), database);
  EXPECT_EQ(evaluated(t.expression), "(a, 1).=0.5 (b, 2).=0.5 ");

  // Over a deterministic relation the negation removes what it matches.
  facts("*d", 1, {{"2"}});
  t = translateBody(body({pos("p", {"X", "Y"}), neg("*d", {"Y"})}), database);
  EXPECT_EQ(evaluated(t.expression), "(a, 1).=0.5 ");
  t = translateBody(body({pos("p", {"X", "Y"}), neg("*d", {"2"})}), database);
  // The ground literal matches a fact of the deterministic relation, so the negation fails for the
  // whole body and no tuple is left.
  EXPECT_EQ(evaluated(t.expression), "");
}

TEST_F(BodyTranslationTest, NegationWithKeyKeepsEachBodyEventOnItsOwn) {
  // Three tuples share the key Y = 1, so a difference on Y alone would treat them as one group.
  facts("e", 2, {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "2"}});
  facts("q", 1, {{"1"}}, 0.4);
  BodyTranslation t = translateBody(body({pos("e", {"X", "Y"}), neg("q", {"Y"})}), database);
  EXPECT_EQ(evaluated(t.expression), "(a, 1).=0.3 (b, 1).=0.3 (c, 1).=0.3 (d, 2).=0.5 ");
  // Every result is its body tuple AND NOT q(1): one conjunction, not the OR of its group.
  t.expression->store->getFirst()->scan([](Tuple* raw) {
    auto* r = static_cast<BasicEvent*>(raw);
    ASSERT_NE(r->expression, nullptr);
    // The probabilities above cannot show this, since a AND (a OR b OR c) AND NOT q(1) also comes
    // to 0.3; only the size of the expression tells the forms apart.
    EXPECT_EQ(r->expression->size(), 1);
  });
}

TEST_F(BodyTranslationTest, EvaluatedSelectionsCompareTexts) {
  facts("n", 1, {{"10"}, {"4"}, {"9"}});
  BodyTranslation t =
      translateBody(body({pos("n", {"X"})}, {comparison<LowerBuiltIn>({"X", "5"})}), database);
  // As texts "10" sorts before "5" because '1' is less than '5', so 10 stays and only 9 is
  // dropped. A numeric comparison would have dropped 10 too.
  EXPECT_EQ(evaluated(t.expression), "(10).=0.5 (4).=0.5 ");
  t = translateBody(body({pos("n", {"X"})}, {comparison<EqualBuiltIn>({"a", "a"})}), database);
  // A comparison of two constants does not depend on the tuple: when true it keeps all three, when
  // false, as below, none.
  EXPECT_EQ(evaluated(t.expression), "(10).=0.5 (4).=0.5 (9).=0.5 ");
  t = translateBody(body({pos("n", {"X"})}, {comparison<EqualBuiltIn>({"a", "b"})}), database);
  EXPECT_EQ(evaluated(t.expression), "");
}

TEST_F(BodyTranslationTest, EvaluatedFanOut) {
  facts("a", 2, {{"x", "y"}});
  facts("bf", 2, {{"y", "z1"}, {"y", "z2"}});
  BodyTranslation t = translateBody(
      body({pos("a", {"X", "Y"}), pos("bf", {"Y", "Z"}), pos("a", {"X", "Y"})}), database);
  // The one fact of a joins with both z1 and z2. Its event is used twice but counts once, so each
  // result is 0.5 * 0.5 = 0.25 rather than 0.125.
  EXPECT_EQ(evaluated(t.expression), "(x, y, z1).=0.25 (x, y, z2).=0.25 ");
}

}  // namespace
