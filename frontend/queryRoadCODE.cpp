#include "frontend/queryRoad.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

#include "deduction/bodyTranslatorDEF.h"
#include "deduction/databaseDEF.h"
#include "deduction/evaluatorDEF.h"
#include "deduction/literalDEF.h"
#include "deduction/parameterDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"
#include "deduction/stratificatorDEF.h"
#include "deduction/translatorDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "events/eventExpressionDEF.h"
#include "external/confStoreDEF.h"
#include "foundation/outputControlDEF.h"
#include "foundation/arena.h"
#include "foundation/globals.h"
#include "foundation/memoryLimit.h"
#include "frontend/main.h"
#include "relations/operatorDEF.h"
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
// disjointness key, no rule has a weight, the sieve is full, and no event, derivation or
// trace line is printed. The outer loop of the magic road may follow: a replacement tuple
// whose derivation changes after tuples were derived from it as sure stops the evaluation
// (see smrIterator::refreshReplacement), and the query is answered again without.
bool derivationsCertain(DeductiveDatabase* database, RelationalDatabase* translated) {
  PROGRAM& p = program();
  if (database == nullptr || translated == nullptr || database->uncertainFacts > 0 ||
      p.externalStore != nullptr || p.showEventsFlag || p.sieveDepth != 0 ||
      p.eventOutput.anyOn() || p.relationOutput.anyOn() || p.evaluatorOutput.anyOn()) {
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

// What the literals of a query ask of the derived predicates, which decides its road.
struct QueryAsks {
  // A literal names a predicate that a rule defines.
  bool derived = false;
  // Such a literal has a constant argument.
  bool boundDerived = false;
};

// Answers what the literals of `query` ask of the predicates that rules of `database`
// define. Only a derived predicate asked with a constant lets the magic-set rewriting
// restrict what the evaluation derives; a query whose derived literals are all free asks
// for whole relations, which the magic road derives too, beside its magic, supplementary
// and dependency relations. A query of stored relations alone evaluates no rule on the
// magic road, where the plain road would evaluate every rule of the program.
QueryAsks queryAsks(const Subgoals* query, DeductiveDatabase* database) {
  QueryAsks asks;
  if (query == nullptr || query->literals == nullptr || database == nullptr) return asks;
  std::unordered_set<std::string_view> heads;
  database->rules.scan([&heads](Rule* r) {
    if (r != nullptr && r->head != nullptr) heads.insert(r->head->name);
  });
  query->literals->scan([&](Literal* l) {
    if (l == nullptr || heads.count(l->name) == 0) return;
    asks.derived = true;
    if (l->parameters == nullptr) return;
    l->parameters->scan([&asks](Parameter* p) {
      if (p != nullptr && !p->isVariable()) asks.boundDerived = true;
    });
  });
  return asks;
}

// The most work (see noteWork) the magic road may do before the query is answered by the
// plain road instead: a floor, and a multiple of the facts stored, which the plain road
// copies and reads anyway. A unit keeps about 300 bytes, and a stopped road's work is lost,
// so the floor bounds what a stop costs to some 30 MB. A binding order that serves the query
// asks a predicate for no more bindings than there are values (a bound closure over 10,000
// edges does 20,000 units); one that asks for pairs of them grows with their product.
constexpr int64_t magicWorkFloor = 100000;
constexpr int64_t magicWorkPerFact = 20;

// Answers the budget of the magic road for the facts stored in `database`.
int64_t magicWorkBudget(DeductiveDatabase* database) {
  int64_t facts = 0;
  if (database->relations != nullptr) {
    database->relations->scan([&facts](BaseRelation* relation) {
      if (relation != nullptr && !relation->is_extern()) facts += relation->count();
    });
  }
  return magicWorkFloor + magicWorkPerFact * facts;
}

// Prints the road of the query and why, at level 1 of "main".
void traceRoad(std::string_view line) {
  OutputControl& main = program().mainOutput;
  if (main.test(1)) main.singleLine(std::string(line));
}

}  // namespace

bool queryInterrupted = false;

namespace {

// The translated program that the last query left, with the region that holds it, and the
// same for the last translation of the status command; none before the first.
struct KeptProgram {
  RelationalDatabase* program = nullptr;
  arena::Region* region = nullptr;
};
KeptProgram lastQuery;
KeptProgram lastStatus;

// Lets go of `kept`: its region is given back, and the program is no longer the current one.
void drop(KeptProgram& kept) {
  if (kept.region == nullptr) return;
  THEMAIN& main = theMain();
  if (main.currentProgram == kept.program) main.currentProgram = nullptr;
  main.foundRelation = nullptr;
  main.mergedRelation = nullptr;
  // A query stopped inside a stratum leaves the chain counts of its joins listed.
  Join::dropChainCounts();
  arena::dropRegion(kept.region);
  kept = KeptProgram{};
  // Expansions kept for events of the region are stale now.
  BasicEvent::noteChange();
}

// Prints the line of a query given up at the memory limit.
void reportOutOfMemory() {
  const double mebibytes = static_cast<double>(memoryLimit::limit()) / (1024.0 * 1024.0);
  char limit[32];
  std::snprintf(limit, sizeof limit, "%.0f", mebibytes);
  screen() << "(* Out of memory: the query was given up at the memory limit of " << limit << " MiB ("
           << memoryLimit::variable() << ") *)\n";
}

}  // namespace

bool programKept(const RelationalDatabase* translated) {
  return translated != nullptr && (translated == lastQuery.program || translated == lastStatus.program);
}

RelationalDatabase* translateForStatus(DeductiveDatabase* database, bool magic) {
  drop(lastStatus);
  lastStatus.region = arena::openRegion();
  arena::enterRegion(lastStatus.region);
  lastStatus.program = translator(nullptr, database, magic).relationalDatabase;
  arena::leaveRegion();
  return lastStatus.program;
}

BaseRelation* evaluateForDisplay(DeductiveDatabase* database, const std::string& name) {
  const int32_t arity = database->inDatabase(name);
  if (arity <= 0) return nullptr;
  auto* literal = new PositiveLiteral();
  literal->init();
  literal->name = name;
  for (int32_t k = 1; k <= arity; ++k) literal->parameters->append(new Variable("V" + std::to_string(k)));
  auto* query = new Subgoals();
  query->init();
  query->literals->append(literal);
  TranslationResult translation;
  {
    // The translation's messages were printed by the query before.
    MutedTranslation muted;
    translation = translator(query, database, false);
  }
  if (translation.queryRelation == nullptr || translation.relationalDatabase == nullptr) return nullptr;
  RelationalDatabase* translated = stratificator(translation.relationalDatabase);
  auto* evaluator = new Evaluator(translation.queryRelation, translated);
  evaluator->magic = false;
  evaluator->run();
  if (stopReason() != QueryStop::none) return nullptr;
  return evaluator->database->relations->exists(name);
}

InLastProgram::InLastProgram() : region(lastQuery.region) {
  if (region != nullptr && arena::enteredRegion() == nullptr) {
    arena::enterRegion(region);
  } else {
    region = nullptr;
  }
}

InLastProgram::~InLastProgram() {
  if (region != nullptr) arena::leaveRegion();
}

// The translator rewrites the program with magic sets when `magicSetsFlag` is on (the
// default) and the query asks a derived predicate with a constant argument, or no derived
// predicate at all (see queryAsks); otherwise it translates the program as it stands, and
// the query is answered as without magic sets. The magic road works within a budget: when
// it passes it, the evaluation stops and the query is answered again by the plain road,
// with the event numbers it would have had. Before
// every evaluation each accepted client not started yet is started (one handshake per group
// per run), so that a relation made external after the first query gets its client too.
//
// The query works in an arena region of its own: the program of the query before it is let
// go first, and the region of this one is kept for the commands "print" and "status" until
// the next query, or given back at once when the query is stopped (Ctrl-C, the memory limit).
void answerQuery(Subgoals* query, DeductiveDatabase* database, RelationalDatabase*& relationalDatabase) {
  PROGRAM& prog = program();
  prog.parseTimer.stop();
  if (prog.timingFlag) printParseTiming(prog);
  if (prog.mainOutput.test(0)) prog.mainOutput.singleLine("(* Evaluating query *)");

  const QueryAsks asks = queryAsks(query, database);
  bool magic = prog.magicSetsFlag && (asks.boundDerived || !asks.derived);
  if (!prog.magicSetsFlag) {
    traceRoad("(* Road: no magic sets, switched off *)");
  } else if (asks.boundDerived) {
    traceRoad("(* Road: magic sets, the query binds an argument of a derived predicate *)");
  } else if (!asks.derived) {
    traceRoad("(* Road: magic sets, the query asks no derived predicate *)");
  } else {
    traceRoad("(* Road: no magic sets, the query binds no argument of a derived predicate *)");
  }
  drop(lastQuery);
  relationalDatabase = nullptr;
  memoryLimit::reserveForQuery(true);
  const int64_t firstEvent = prog.nextEventNumber;
  bool sureAllowed = true;
  bool evaluationStarted = false;
  for (;;) {
    lastQuery.region = arena::openRegion();
    arena::enterRegion(lastQuery.region);
    prog.queryWork = 0;
    const int64_t budget = magic ? magicWorkBudget(database) : INT64_MAX;
    prog.workBudget = budget;
    TranslationResult translation = translator(query, database, magic);
    BaseRelation* queryRelation = translation.queryRelation;
    relationalDatabase = translation.relationalDatabase;
    if (stopReason() != QueryStop::none) queryRelation = nullptr;
    if (queryRelation == nullptr || relationalDatabase == nullptr) break;
    relationalDatabase = stratificator(relationalDatabase);
    if (!evaluationStarted) prog.evaluationTimer.start();
    evaluationStarted = true;
    // An "off" given before the first query holds for it like for any other query.
    if (prog.externalStore != nullptr) {
      prog.externalStore->connections->start();
      prog.externalStarted = true;
    }
    Evaluator* evaluator = new Evaluator(queryRelation, relationalDatabase);
    evaluator->magic = magic;
    BasicEvent::sureDerivations = sureAllowed && derivationsCertain(database, relationalDatabase);
    BaseRelation* answer = evaluator->run();
    BasicEvent::sureDerivations = false;
    relationalDatabase = evaluator->database;
    QueryStop stop = stopReason();
    prog.workBudget = INT64_MAX;
    prog.workOfOwnRelation = true;
    if (stop == QueryStop::magicBudget || stop == QueryStop::sureRetracted) {
      if (stop == QueryStop::magicBudget) {
        traceRoad("(* Road: no magic sets, the magic road passed its budget of " +
                  std::to_string(budget) + " *)");
        magic = false;
      } else {
        traceRoad("(* Road: magic sets again, without sure evaluation *)");
        sureAllowed = false;
      }
      prog.queryStop = 0;
      arena::leaveRegion();
      drop(lastQuery);
      relationalDatabase = nullptr;
      // The second evaluation numbers its events as the first would have, unless rows of an
      // external database, which live on in their cache, took numbers in between.
      if (prog.externalStore == nullptr) prog.nextEventNumber = firstEvent;
      continue;
    }
    if (stop == QueryStop::none && answer != nullptr) {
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
    break;
  }
  arena::leaveRegion();
  memoryLimit::reserveForQuery(false);
  const QueryStop stop = stopReason();
  if (stop == QueryStop::interrupted || stop == QueryStop::outOfMemory) {
    if (stop == QueryStop::interrupted) {
      screen() << "(* Interrupted *)\n";
      queryInterrupted = true;
    } else {
      reportOutOfMemory();
    }
    drop(lastQuery);
    relationalDatabase = nullptr;
  } else {
    lastQuery.program = relationalDatabase;
  }

  if (prog.mainOutput.test(0)) prog.mainOutput.singleLine("(* Query evaluated *)");
  // A stop asked for this query ends with it.
  prog.queryStop = 0;
  prog.queryWork = 0;
  // The answers are written at once: a long batch shows each query's answers as it goes.
  flushScreen();
  prog.parseTimer.start();
}
