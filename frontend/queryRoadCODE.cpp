#include "frontend/queryRoad.h"

#include "deduction/databaseDEF.h"
#include "deduction/evaluatorDEF.h"
#include "deduction/literalDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"
#include "deduction/stratificatorDEF.h"
#include "deduction/translatorDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "external/confStoreDEF.h"
#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"
#include "relations/relationDEF.h"

namespace {

// Prints the parse timing line and starts the parse, fact-insertion and expression-building
// times afresh.
void printParseTiming(PROGRAM& prog) {
  prog.parserOutput.beginOutput("(* Parsing:     ");
  prog.parseTimer.put();
  screen() << "   Fact insertion:             ";
  prog.factInsertionTimer.put();
  prog.parserOutput.endOutput(" *)");
  prog.parseTimer.reset();
  prog.factInsertionTimer.reset();
  prog.expBuildingTimer.reset();
}

// Answers true when every literal of `body` is positive (no body: true).
bool allPositive(const Subgoals* body) {
  bool positive = true;
  if (body != nullptr && body->literals != nullptr) {
    body->literals->scan([&positive](Literal* l) {
      if (l != nullptr && !l->isPositive()) positive = false;
    });
  }
  return positive;
}

// Answers true when no event of the answers to `query` can be uncertain: every fact stored
// is sure, no relation is external (relations become external only through a loaded
// configuration), and neither a rule nor the query has a weight or a negated literal (see
// EventExpression::everyAnswerSure).
bool answersCertainlySure(const Subgoals* query, DeductiveDatabase* database) {
  if (database == nullptr || database->uncertainFacts > 0 || program().externalStore != nullptr ||
      !allPositive(query)) {
    return false;
  }
  bool sure = true;
  const auto plain = [&sure](Rule* r) {
    if (r != nullptr && (r->weight != 1.0 || !allPositive(r->body))) sure = false;
  };
  database->rules.scan(plain);
  database->outerLoopRules.scan(plain);
  return sure;
}

// Answers true when every event of the evaluation of the translated program `translated`
// holds for sure or not at all and nothing can show a derivation (see
// BasicEvent::sureDerivations): every stored fact is sure, no relation is external or has a
// disjointness key, no rule has a weight, the magic-set rewriting left no outer loop, the
// sieve is full, and no event, derivation or trace line is printed.
bool derivationsCertain(DeductiveDatabase* database, RelationalDatabase* translated) {
  PROGRAM& p = program();
  if (database == nullptr || translated == nullptr || database->uncertainFacts > 0 ||
      p.externalStore != nullptr || p.showEventsFlag || p.sieveDepth != 0 ||
      p.eventOutput.anyOn() || p.relationOutput.anyOn() || p.evaluatorOutput.anyOn() ||
      translated->outerLoopRules.count > 0) {
    return false;
  }
  bool certain = true;
  const auto unweighted = [&certain](Rule* r) {
    if (r != nullptr && r->weight != 1.0) certain = false;
  };
  database->rules.scan(unweighted);
  database->outerLoopRules.scan(unweighted);
  const auto unkeyed = [&certain](BaseRelation* relation) {
    if (relation != nullptr && relation->disjointnessKey != nullptr &&
        relation->disjointnessKey->keyPositions != nullptr) {
      certain = false;
    }
  };
  if (database->relations != nullptr) database->relations->scan(unkeyed);
  if (translated->relations != nullptr) translated->relations->scan(unkeyed);
  return certain;
}

}  // namespace

bool queryInterrupted = false;

// The translator rewrites the program with magic sets when `magicSetsFlag` is on (the
// default) and translates it as it stands otherwise. Before every evaluation each accepted
// client not started yet is started (one handshake per group per run), so that a relation
// made external after the first query gets its client too.
void answerQuery(Subgoals* query, DeductiveDatabase* database, RelationalDatabase*& relationalDatabase) {
  PROGRAM& prog = program();
  prog.parseTimer.stop();
  if (prog.timingFlag) printParseTiming(prog);
  if (prog.mainOutput.test(0)) prog.mainOutput.singleLine("(* Evaluating query *)");

  // An interrupted query leaves the translated program of the query before it in place.
  RelationalDatabase* previousProgram = relationalDatabase;
  TranslationResult translation = translator(query, database, prog.magicSetsFlag);
  BaseRelation* queryRelation = translation.queryRelation;
  relationalDatabase = translation.relationalDatabase;
  if (queryRelation != nullptr && relationalDatabase != nullptr) {
    relationalDatabase = stratificator(relationalDatabase);
    prog.evaluationTimer.start();
    // An "off" given before the first query holds for it like for any other query.
    if (prog.externalStore != nullptr) {
      prog.externalStore->connections->start();
      prog.externalStarted = true;
    }
    Evaluator* evaluator = new Evaluator(queryRelation, relationalDatabase);
    BasicEvent::sureDerivations = derivationsCertain(database, relationalDatabase);
    BaseRelation* answer = evaluator->run();
    BasicEvent::sureDerivations = false;
    relationalDatabase = evaluator->database;
    if (stopReason() == QueryStop::interrupted) {
      screen() << "(* Interrupted *)\n";
      relationalDatabase = previousProgram;
      queryInterrupted = true;
    } else if (answer != nullptr) {
      EventExpression::everyAnswerSure = answersCertainlySure(query, database);
      answer->displayAnswer();
      EventExpression::everyAnswerSure = false;
    }
    if (prog.externalStore != nullptr) prog.externalStore->turnOn();
    if (prog.timingFlag) {
      prog.evaluationTimer.stop();
      prog.evaluatorOutput.beginOutput("(* Evaluation:  ");
      prog.evaluationTimer.put();
      prog.evaluatorOutput.endOutput(" *)");
      prog.evaluationTimer.reset();
    }
  }

  if (prog.mainOutput.test(0)) prog.mainOutput.singleLine("(* Query evaluated *)");
  // A stop asked for this query ends with it.
  prog.queryStop = 0;
  // The answers are written at once: a long batch shows each query's answers as it goes.
  flushScreen();
  prog.parseTimer.start();
}
