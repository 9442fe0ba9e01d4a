#pragma once

#include <cstdint>
#include <string>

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

  // Runs the program on the process arguments: sets `versionLine`, then runs the main body
  // (scan of the command line, then help, an interactive run or the batch runs). `argv[0]` is
  // the program's own path. Defined by the front end, the only layer that knows the main body.
  void run(int argc, char** argv);
};

// Returns the single program object. Inline: it is called on every hot path.
inline PROGRAM& program() {
  static PROGRAM theProgram;
  return theProgram;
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
