#include "frontend/queryRoad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "deduction/databaseDEF.h"
#include "deduction/literalDEF.h"
#include "deduction/parameterDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"
#include "foundation/arena.h"
#include "foundation/outputControlDEF.h"
#include "frontend/commandLoopDEF.h"
#include "foundation/globals.h"
#include "frontend/main.h"
#include "tests/unit/screenCapture.h"

namespace {

// Runs `programText` through a batch command loop on a fresh database, after `setup` when
// one is given, and answers what it printed, every timer value replaced by "T".
std::string runTimed(const std::string& programText, void (*setup)(DeductiveDatabase*) = nullptr) {
  std::FILE* file = std::tmpfile();
  std::fputs(programText.c_str(), file);
  std::rewind(file);
  theMain().database->init();
  if (setup != nullptr) setup(theMain().database);
  ScreenCapture screenText;
  runCommandLoop(file, ".", false);
  std::fclose(file);
  static const std::regex timer("[0-9]{2,}:[0-9]{2}:[0-9]{2},[0-9]{2}");
  return std::regex_replace(screenText.take(), timer, "T");
}

TEST(QueryRoad, TimingLinesFrameTheQuery) {
  PROGRAM& prog = program();
  prog.magicSetsFlag = false;
  prog.timingFlag = true;
  prog.mainOutput.level.levelVector[0] = true;
  std::string output = runTimed("0.5 p(a).\n?- p(X).\n");
  prog.timingFlag = false;
  prog.mainOutput.level.levelVector[0] = false;
  prog.magicSetsFlag = true;
  EXPECT_EQ(output,
            "(* Parsing:     T   Fact insertion:             T *)\n"
            "(* Evaluating query *)\n"
            "(* Translation: T   UBP rewriting:              T\n"
            "                              SMR rewriting:              T\n"
            "                              deductive DB to rel. DB:    T *)\n"
            "(* Stratification: T *)\n"
            "(* Algebra: projection T\n"
            "            selection  T\n"
            "            join       T\n"
            "            union      T\n"
            "            insert     T *)\n"
            "0.5(a).\n"
            "(* Events:      T   Exp. building:              T\n"
            "                              Exp. expansion:             T\n"
            "                              Sieve formula construction: T\n"
            "                              Sieve formula calculation:  T *)\n"
            "(* Evaluation:  T *)\n"
            "(* Query evaluated *)\n");
}

TEST(QueryRoad, FailedTranslationEvaluatesNothing) {
  PROGRAM& prog = program();
  prog.magicSetsFlag = false;
  prog.timingFlag = true;
  // bad(X) :- q(X) & !r(Y). put into the database directly, as the parser refuses it: its
  // negated literal shares no variable with the literal before it.
  std::string output = runTimed("q(a).\nr(b).\n?- q(X).\n", [](DeductiveDatabase* database) {
    auto literal = [](Literal* l, const char* name, const char* variable) {
      l->init();
      l->name = name;
      l->parameters->append(new Variable(variable));
      return l;
    };
    auto* rule = new Rule();
    rule->init();
    rule->head = static_cast<PositiveLiteral*>(literal(new PositiveLiteral(), "bad", "X"));
    rule->body->literals->append(literal(new PositiveLiteral(), "q", "X"));
    rule->body->literals->append(literal(new NegativeLiteral(), "r", "Y"));
    database->insertRule(rule);
  });
  prog.timingFlag = false;
  prog.magicSetsFlag = true;
  // The translation prints its own lines; no stratification, evaluation or answer follows.
  EXPECT_EQ(output,
            "(* Parsing:     T   Fact insertion:             T *)\n"
            "(* Translation error: Negated Subgoal !r contains no bound variable *)\n"
            "(* Translation: T   UBP rewriting:              T\n"
            "                              SMR rewriting:              T\n"
            "                              deductive DB to rel. DB:    T *)\n");
}

// The core of an inclusion-based points-to analysis over a flow chain, asked for one
// variable (a query that binds an argument takes the magic road): the binding-pattern
// rewriting asks isPtr with both arguments bound by
// pairs of load targets and memory objects, so the magic relation of @bbisPtr grows in the
// recursive stratum of isPtr and memory at every step, and the chain of joins that reads it
// beside isPtr is a new one in every step. Such a chain is not kept for the run while the
// magic relation grows: the scratch region kept below its rewinds stays within a few
// blocks, and the answers are those of the evaluation without magic sets.
TEST(QueryRoad, ChainsOverAGrowingMagicRelationAreNotKeptForTheRun) {
  constexpr int variables = 250;
  std::string text;
  for (int i = 0; i + 1 < variables; ++i) {
    text += "flow(v" + std::to_string(i + 1) + ", v" + std::to_string(i) + ").\n";
  }
  for (int i = 0; i < variables; i += 10) {
    text += "alloc(v" + std::to_string(i) + ", h" + std::to_string(i) + ").\n";
  }
  for (int i = 0; i < variables; i += 7) {
    text += "load(v" + std::to_string((i * 3 + 1) % variables) + ", v" +
            std::to_string((i * 5 + 2) % variables) + ").\n";
  }
  for (int i = 0; i < variables; i += 11) {
    text += "store(v" + std::to_string((i * 7 + 3) % variables) + ", v" +
            std::to_string((i * 2 + 5) % variables) + ").\n";
  }
  text +=
      "isPtr(V, O) :- alloc(V, O).\n"
      "isPtr(D, O) :- flow(D, S) & isPtr(S, O).\n"
      "isPtr(D, O) :- load(D, A) & isPtr(A, O1) & memory(O1, O).\n"
      "memory(O1, O2) :- store(S, A) & isPtr(S, O2) & isPtr(A, O1).\n"
      "?- isPtr(v200, O).\n";
  PROGRAM& prog = program();
  prog.magicSetsFlag = false;
  const std::string withoutMagic = runTimed(text);
  prog.magicSetsFlag = true;
  const arena::ScratchMark before = arena::scratchMark();
  const std::string withMagic = runTimed(text);
  // A rewind below what the run kept stops at it.
  arena::rewindScratch(before);
  const arena::ScratchMark kept = arena::scratchMark();
  EXPECT_EQ(withMagic, withoutMagic);
  EXPECT_LE(kept.block, before.block + 2);
}

TEST(QueryRoad, TimersAccumulateWithoutTiming) {
  PROGRAM& prog = program();
  prog.timingFlag = false;
  prog.parseTimer.reset();
  prog.parseTimer.start();
  theMain().database->init();
  RelationalDatabase* translated = nullptr;
  ScreenCapture screenText;
  answerQuery(nullptr, theMain().database, translated);
  // Without timing and main level 0 the road adds no line of its own to the (empty) answer,
  // and the parse timer runs on when the road is done.
  EXPECT_EQ(screenText.take(), "(* Empty *)\n");
  EXPECT_TRUE(prog.parseTimer.running);
}

}  // namespace
