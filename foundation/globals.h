#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "foundation/memoryLimit.h"
#include "foundation/outputControlDEF.h"

class ConfStore;

// The version text of this system, as "version" prints it.
inline constexpr const char* versionText = "Tarvolen Version 2.5.0";

// The single top object of a run: the version text, the verbose output controls, the error
// control, the program-wide timers and the program-wide switches. It is created on first use
// by `program()` and lives until the process ends; every subsystem reaches it through
// `program()` without being handed it. Controls and timers are held by value.
//
// The switches start at the values the start-up gives them (magic sets on, the first event
// number 1, everything else off or none); the start-up sets them again before it scans the
// command line, so a run always begins from these values.
class PROGRAM {
 public:
  // "@(#)" followed by the version text.
  std::string versionLine = std::string("@(#)") + versionText;

  // The general control and the controls of the verbose modules "parser", "translator",
  // "stratificator", "evaluator", "relation", "event" and "main", in this order.
  OutputControl generalOutput;
  OutputControl parserOutput;
  OutputControl translatorOutput;
  OutputControl stratificatorOutput;
  OutputControl evaluatorOutput;
  OutputControl relationOutput;
  OutputControl eventOutput;
  OutputControl mainOutput;

  // Error messages, framed by the name of the region the running phase opened.
  ErrorControl errorOutput;

  // Phase timers.
  Timer parseTimer;
  Timer factInsertionTimer;
  Timer translationTimer;
  Timer ubpRewritingTimer;
  Timer smrRewritingTimer;
  Timer deductiveToRelationalTimer;
  Timer stratificationTimer;
  Timer evaluationTimer;
  Timer algebraJoinTimer;
  Timer algebraUnionTimer;
  Timer algebraProjectionTimer;
  Timer algebraSelectionTimer;
  // Operator statistics timers.
  Timer hashTime;
  Timer hashTimeToHash;
  Timer joinTime;
  Timer insertTime;
  Timer scanTime;
  Timer concatByNumberTime;
  Timer equalByPosTime;
  // Event timers.
  Timer eventsTimer;
  Timer expBuildingTimer;
  Timer expExpansionTimer;
  Timer sieveConstructionTimer;
  Timer sieveCalculationTimer;

  // Rewrite the program with magic sets before a query is translated.
  bool magicSetsFlag = true;
  // Print the phase timing lines.
  bool timingFlag = false;
  // Print the expanded event expression before each derived tuple's probability.
  bool showEventsFlag = false;
  // Toggled by "showalgebra"; only its confirmation reads it.
  bool showAlgebraFlag = false;
  // The highest order of the sieve formula that is summed; 0 or less means no limit.
  int32_t sieveDepth = 0;
  // The number the next new basic event takes (and increments). Counts in 64 bits so that
  // event numbers stay unique in long runs.
  int64_t nextEventNumber = 1;
  // The configuration of the external databases; none until a configuration file is loaded.
  ConfStore* externalStore = nullptr;
  // True once the first evaluated query started the external clients; never reset.
  bool externalStarted = false;
  // Why the evaluation of the running query is to stop early (a `QueryStop` value), none
  // while it may go on. Written by a signal handler too, hence its type.
  volatile std::sig_atomic_t queryStop = 0;
  // The work of the running query's evaluation: the pairs the joins found and the tuples the
  // rules added. Past `workBudget` the evaluation is asked to stop (see `noteWork`).
  int64_t queryWork = 0;
  int64_t workBudget = INT64_MAX;
  // True while the rule being evaluated derives a relation of the magic road's own (see
  // `noteWork`); set by the evaluator before each rule.
  bool workOfOwnRelation = true;

  // Runs the program on the process arguments: sets `versionLine`, then runs the main body
  // (scan of the command line, then help, an interactive run or the batch runs). `argv[0]` is
  // the program's own path. Defined by the front end, the only layer that knows the main body.
  void run(int argc, char** argv);
};

// Why a query's evaluation stops before its fixed point. The evaluator and the long loops of
// the operators poll `stopRequested()` and return early; the road of the query then decides
// what the stop means.
enum class QueryStop : int {
  none = 0,
  // Ctrl-C at the prompt: the query is given up.
  interrupted = 1,
  // The magic road grew beyond its budget: the query is answered again by the plain road.
  magicBudget = 2,
  // A replacement of a negated literal on the magic road turned out not to hold after tuples
  // were derived from it as sure: the query is answered again without sure evaluation.
  sureRetracted = 3,
  // The query's memory passed the soft bound of the memory limit: it is given up.
  outOfMemory = 4,
};

// Returns the single program object. Inline: it is called on every hot path.
inline PROGRAM& program() {
  static PROGRAM theProgram;
  return theProgram;
}

// Asks the running query's evaluation to stop early for `reason`; the first reason stays.
// Safe to call from a signal handler.
inline void requestStop(QueryStop reason) {
  if (program().queryStop == 0) program().queryStop = static_cast<std::sig_atomic_t>(reason);
}

// Notes a pass of the memory limit's soft bound (see memoryLimit::Count) as a stop.
inline void noteMemoryPassed() {
  if (memoryLimit::passed()) requestStop(QueryStop::outOfMemory);
}

// Answers true when the running query's evaluation is to stop early.
inline bool stopRequested() {
  noteMemoryPassed();
  return program().queryStop != 0;
}

// Returns why the running query is to stop (`QueryStop::none` while it may go on).
inline QueryStop stopReason() {
  noteMemoryPassed();
  return static_cast<QueryStop>(program().queryStop);
}

// Counts `amount` units of the running query's work; past the budget the magic road stops.
// Only the work of rules that derive the magic road's own relations counts (magic,
// supplementary, dependency, decided, replacement and auxiliary relations): an adorned copy
// of a predicate holds no more than the predicate itself holds without magic sets.
inline void noteWork(int64_t amount) {
  PROGRAM& p = program();
  if (!p.workOfOwnRelation) return;
  p.queryWork += amount;
  if (p.queryWork > p.workBudget) requestStop(QueryStop::magicBudget);
}

// The registry of single instances by class: the first request for a class creates its
// instance, every later request returns the same object.
template <class T>
T& singleInstance() {
  static T instance;
  return instance;
}

// Semi-naive evaluation when `value` is true, naive evaluation when false. Reach it as
// `singleInstance<EvalFlag>()`.
class EvalFlag {
 public:
  bool value = true;
};

// The evaluator optimises the algebra expressions before evaluating them when `value` is true.
// Reach it as `singleInstance<Opti>()`.
class Opti {
 public:
  bool value = true;
};
