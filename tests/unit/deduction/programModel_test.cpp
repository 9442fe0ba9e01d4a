/*
 * Checks the in-memory form of a program, from terms and parameter lists through literals,
 * comparisons and bodies up to rules and rule lists. Small builders assemble the objects, and the
 * tests compare their displayed text, equality and lookups. The objects need init() before their
 * lists can be filled, and some tests leave it out on purpose to pin down what an unfinished
 * object displays. Positions in lists count from 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deduction/builtInDEF.h"
#include "deduction/literalDEF.h"
#include "deduction/parameterDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"

namespace {

// The list holds the given pointers themselves, so a test can compare identity later.
ParameterList* params(std::vector<Parameter*> terms) {
  auto* list = new ParameterList;
  list->init();
  for (Parameter* t : terms) list->append(t);
  return list;
}

template <class L>
L* literal(const std::string& name, std::vector<Parameter*> terms) {
  auto* l = new L;
  l->init();
  l->name = name;
  l->parameters = params(terms);
  return l;
}

template <class B>
B* builtIn(std::vector<Parameter*> terms) {
  auto* b = new B;
  b->init();
  b->arguments = params(terms);
  return b;
}

// Collects the text that displayTo appends, starting from an empty string.
template <class T>
std::string shown(const T* object) {
  std::string out;
  object->displayTo(out);
  return out;
}

TEST(ParameterTest, EqualityNeedsTheExactClassAndTheSameText) {
  struct Case {
    const char* name;
    Parameter* a;
    Parameter* b;
    bool equal;
  };
  const Case cases[] = {
      {"variable a vs constant a", new Variable("a"), new Constant("a"), false},
      {"quoted constants", new Constant("\"a b\""), new Constant("\"a b\""), true},
      {"a vs A", new Constant("a"), new Constant("A"), false},
      {"X vs x variables", new Variable("X"), new Variable("x"), false},
      {"same variable text", new Variable("X"), new Variable("X"), true},
      {"base class never equal", new Parameter("a"), new Parameter("a"), false},
  };
  // Each pair is compared in both directions, because equal() is called on one object and could
  // depend on which side it is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a->equal(c.b), c.equal);
    EXPECT_EQ(c.b->equal(c.a), c.equal);
  }
  EXPECT_TRUE((new Variable("X"))->isVariable());
  EXPECT_FALSE((new Variable("X"))->isConstant());
  EXPECT_TRUE((new Constant("x"))->isConstant());
}

TEST(ParameterListTest, PositionAndHas) {
  ParameterList* list = params({new Variable("X"), new Constant("a"), new Variable("Y")});
  // An absent term gives one more than the last position: 4 for three terms, and 1 for an empty
  // list. A caller must compare with the count, not with zero.
  EXPECT_EQ(list->position(new Variable("Z")), 4);
  EXPECT_FALSE(list->has(new Variable("Z")));
  EXPECT_EQ(list->position(new Constant("a")), 2);
  EXPECT_EQ(list->position(new Variable("a")), 4);
  EXPECT_TRUE(list->has(new Variable("Y")));

  ParameterList* empty = params({});
  EXPECT_EQ(empty->position(new Variable("X")), 1);
  EXPECT_FALSE(empty->has(new Variable("X")));

  // A deleted slot is skipped; the positions of the others stay.
  Parameter* a = list->get(2);
  list->delete_(a);
  // The freed slot still counts towards the length, so the answer for an absent term stays 4 and Y
  // stays at 3.
  EXPECT_EQ(list->position(new Constant("a")), 4);
  EXPECT_EQ(list->position(new Variable("Y")), 3);
}

TEST(ParameterListTest, CloneKeepsRepeatedTerms) {
  Parameter* x = new Variable("X");
  // Two entries are the same object and the middle one is merely equal to it. A clone that dropped
  // duplicates, by pointer or by text, would not reach three entries. The terms themselves are
  // shared with the copy, not cloned.
  ParameterList* list = params({x, new Variable("X"), x});
  ParameterList* copy = list->clone();
  ASSERT_EQ(copy->count, 3);
  EXPECT_EQ(copy->get(1), x);
  EXPECT_EQ(copy->get(3), x);
  std::string out;
  copy->displayTo(out);
  EXPECT_EQ(out, "X,X,X");
}

TEST(LiteralTest, DisplayInProgramSyntax) {
  EXPECT_EQ(shown(literal<PositiveLiteral>("p", {new Variable("X"), new Constant("\"a b\"")})),
            "p(X,\"a b\")");
  EXPECT_EQ(shown(literal<NegativeLiteral>("r", {new Variable("Z")})), "!r(Z)");
  EXPECT_EQ(shown(literal<PositiveLiteral>("p", {})), "p()");

  // Without init() there is no parameter list, which is different from an empty one: that displays
  // as "p()". The name is then ignored, and a negated literal shows no "!" either.
  auto* undefined = new PositiveLiteral;
  undefined->name = "p";
  EXPECT_EQ(shown(undefined), "(* Undefined *)");
  auto* undefinedNegated = new NegativeLiteral;
  EXPECT_EQ(shown(undefinedNegated), "(* Undefined *)");
}

TEST(LiteralTest, NegationIsTheExactClass) {
  Literal* positive = literal<PositiveLiteral>("p", {});
  Literal* negative = literal<NegativeLiteral>("p", {});
  EXPECT_TRUE(positive->isPositive());
  EXPECT_FALSE(positive->isNegative());
  EXPECT_TRUE(negative->isNegative());
  EXPECT_FALSE(negative->isPositive());
}

TEST(BuiltInTest, PrefixDisplayOfEverySymbol) {
  Variable* x = new Variable("X");
  Constant* nine = new Constant("9");
  struct Case {
    BuiltIn* b;
    const char* text;
  };
  const Case cases[] = {
      {builtIn<EqualBuiltIn>({x, nine}), "=(X,9)"},
      {builtIn<NotEqualBuiltIn>({x, nine}), "<>(X,9)"},
      {builtIn<GreaterBuiltIn>({x, nine}), ">(X,9)"},
      {builtIn<LowerBuiltIn>({x, nine}), "<(X,9)"},
      {builtIn<GreaterEqualBuiltIn>({x, nine}), ">=(X,9)"},
      {builtIn<LowerEqualBuiltIn>({x, nine}), "<=(X,9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(c.b), c.text);
  }
  // With no argument list, just the symbol is shown, without parentheses.
  auto* bare = new GreaterBuiltIn;
  EXPECT_EQ(shown(bare), ">");
}

TEST(SubgoalsTest, LiteralsThenComparisons) {
  auto* body = new Subgoals;
  body->init();
  body->builtIns->append(builtIn<LowerBuiltIn>({new Variable("X"), new Variable("Y")}));
  // Every comparison brings its own leading " & ", even when no literal stands before it.
  EXPECT_EQ(shown(body), " & <(X,Y)");

  auto* empty = new Subgoals;
  empty->init();
  EXPECT_EQ(shown(empty), "");
}

TEST(RuleTest, DisplayWithoutWeight) {
  auto* rule = new Rule;
  rule->init();
  EXPECT_EQ(rule->weight, 1.0);
  EXPECT_FALSE(rule->replaceOnEval);
  // A weight other than the default 1.0 is set so that the expected text proves it is not
  // displayed.
  rule->weight = 0.3;
  rule->head->name = "p";
  rule->head->parameters = params({new Variable("X"), new Variable("Y")});
  rule->body->literals->append(literal<PositiveLiteral>("q", {new Variable("X"), new Variable("Z")}));
  rule->body->literals->append(literal<NegativeLiteral>("r", {new Variable("Z"), new Variable("Y")}));
  rule->body->builtIns->append(builtIn<NotEqualBuiltIn>({new Variable("X"), new Variable("Y")}));
  EXPECT_EQ(shown(rule), "p(X,Y) :- q(X,Z) & !r(Z,Y) & <>(X,Y).");

  // A null body is allowed in display and leaves the part between ":- " and the full stop empty.
  rule->body = nullptr;
  EXPECT_EQ(shown(rule), "p(X,Y) :- .");
}

TEST(RuleListTest, GetAnswersTheFirstRuleOfAHead) {
  auto makeRule = [](const std::string& head) {
    auto* r = new Rule;
    r->init();
    r->head->name = head;
    return r;
  };
  auto* rules = new RuleList;
  rules->init();
  Rule* first = makeRule("p");
  Rule* q = makeRule("q");
  Rule* second = makeRule("p");
  rules->append(first);
  rules->append(q);
  rules->append(second);
  // Lookup by text finds a rule by its head name, while an integer argument selects by position.
  // The later rule for p is therefore reachable here only by its position, 3.
  EXPECT_EQ(rules->get(std::string("p")), first);
  EXPECT_EQ(rules->get(std::string("q")), q);
  EXPECT_EQ(rules->get(std::string("zz")), nullptr);
  EXPECT_EQ(rules->get(3), second);

  // A deleted rule is no longer found.
  rules->delete_(first);
  // With the first rule gone, the search passes its slot and reaches the next rule with that head.
  EXPECT_EQ(rules->get(std::string("p")), second);
}

}  // namespace
