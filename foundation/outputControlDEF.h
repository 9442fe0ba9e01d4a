#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The screen: the one buffered sink through which the whole system writes standard output.
// std::cout is bound to the same buffer, so the two never interleave out of order. The
// buffer is large; it is written out by flushScreen, when it fills, when std::cin is read
// (std::cin is tied to std::cout), and at exit; on a terminal every piece of output is
// written at once. When the reader of a pipe on standard output has gone, the first failed
// write ends the run with status 0 (SIGPIPE is ignored).
std::ostream& screen();

// Writes out everything buffered for the screen. Call it before reading the keyboard by other
// means than std::cin, before starting a child process, and before ending the run with _exit.
void flushScreen();

// Writes out what is buffered, then "(* Out of memory *)" on a line of its own, and ends the
// run with status 0. Serves as the new-handler: whatever allocation fails ends the run here.
[[noreturn]] void endRunOutOfMemory();

// Makes SIGINT, SIGTERM and SIGHUP (unless it is ignored) write out what is buffered before
// they end the run.
void flushOnEndingSignals();

// Answers true when (value mod (2 * bit)) >= bit, the remainder taking the sign of value, so a
// negative value gives false. A bit <= 0 gives false.
bool testBit(int64_t value, int64_t bit);

// The verbose output channel of one module. The program object holds one per module
// (`parserOutput`, `translatorOutput`, ...) plus `generalOutput`; the verbose option is the
// only writer of the level switches and of `maxRecursionDepth`. Everything goes to the screen.
//
// Trace lines test their level before building any text:
//   if (out.test(1)) out.singleLine("(* BEGIN name *)");
// A line of several pieces is beginOutput(first piece), pieces written to screen(),
// endOutput(last piece).
class OutputControl {
 public:
  // Number of verbose levels (0 to 29).
  static constexpr int levelCount = 30;

  struct Level {
    // Printed by the verbose option; nothing changes it.
    int32_t value = 0;
    // One switch per verbose level 0 to 29, all off at creation.
    std::array<bool, levelCount> levelVector{};

    // Answers the switch of level `n`; false for a level outside 0 to 29.
    bool test(int n) const { return n >= 0 && n < levelCount && levelVector[n]; }
  };

  Level level;
  // Blanks put before every line; changed by tab and backTab only, no bounds.
  int32_t indentation = 0;
  // One buffered text per entered recursion level (see descend, push, ascend).
  std::vector<std::string> depthBuffer;
  // The current recursion depth.
  int32_t depth = 0;
  // The deepest recursion level whose output is buffered and printed; 0 means unlimited.
  int32_t maxRecursionDepth = 0;

  virtual ~OutputControl() = default;

  // Prints the indentation, the class's hook (nothing here) and `text`; no newline.
  virtual void beginOutput(std::string_view text = {});
  // Prints `text`, the class's hook (nothing here) and a newline.
  virtual void endOutput(std::string_view text = {});
  // Prints the indentation and `text`, never framed; no newline.
  virtual void beginLine(std::string_view text = {});
  // Prints `text` and a newline, never framed.
  virtual void endLine(std::string_view text = {});
  // Prints the indentation, `text` and a newline.
  virtual void line(std::string_view text = {});
  // Prints one line holding `text`: the receiver's beginOutput without a text, then its
  // endOutput(text). On an ErrorControl this is one framed error line.
  virtual void singleLine(std::string_view text = {});

  // Answers the switch of level `n` (level.test).
  bool test(int n) const { return level.test(n); }

  // Answers true when at least one level is on.
  bool anyOn() const {
    for (bool on : level.levelVector) {
      if (on) return true;
    }
    return false;
  }

  // Prints `indentation` blanks (nothing when it is <= 0).
  void tabulate();
  // Indents by two more blanks.
  void tab() { indentation += 2; }
  // Indents by two blanks less.
  void backTab() { indentation -= 2; }

  // Prints "(* BEGIN " name " *)" and indents, when level `n` is on.
  void beginTrace(int n, std::string_view name);
  // Unindents and prints "(* END   " name " *)", when level `n` is on.
  void endTrace(int n, std::string_view name);

  // Enters one recursion level of buffered tracing: `depth` += 1 and, within the limit, a new
  // empty text on `depthBuffer`.
  void descend();

  // Runs `body(current)` with the text of the current recursion level, to which the body
  // appends its output, when the level is within the limit; otherwise the body is not run.
  template <class Body>
  void push(Body&& body) {
    if (withinLimit() && !depthBuffer.empty()) body(depthBuffer.back());
  }

  // Leaves one recursion level: within the limit, prints the indentation and the level's text
  // (no newline) and runs `body()`, which prints what follows; then `depth` -= 1.
  template <class Body>
  void ascend(Body&& body) {
    if (withinLimit()) {
      tabulate();
      if (!depthBuffer.empty()) {
        writeText(depthBuffer.back());
        depthBuffer.pop_back();
      }
      body();
    }
    --depth;
  }

  // `ascend` with nothing following the level's text.
  void ascend() {
    ascend([] {});
  }

 protected:
  // The hook of beginOutput: runs after the indentation, before the text.
  virtual void beginOutputPart() {}
  // The hook of endOutput: runs after the text, before the newline.
  virtual void endOutputPart() {}

  bool withinLimit() const { return maxRecursionDepth == 0 || depth <= maxRecursionDepth; }
  static void writeText(std::string_view text);
};

// The output control for error messages. It keeps the stack of regions entered and not yet
// left ("Translation", "Evaluation") and frames a message as one line
//   "(* " region " error: " text " *)"
// (an empty region name when no region is open). beginLine and endLine print unframed.
class ErrorControl : public OutputControl {
 public:
  // The names of the regions entered and not yet left, innermost last.
  std::vector<std::string> region;

  // Enters the region `name`.
  virtual void beginRegion(std::string_view name);
  // Leaves the innermost region; nothing when no region is open.
  virtual void endRegion();

 protected:
  // Prints "(* ", the innermost region name and " error: ".
  void beginOutputPart() override;
  // Prints " *)".
  void endOutputPart() override;
};

// A processor-time stopwatch in microseconds of the process's processor clock. Elapsed time
// accumulates in 64 bits.
class Timer {
 public:
  // Accumulated processor time in microseconds.
  int64_t elapsed = 0;
  // The processor clock at the last start.
  int64_t startClock = 0;
  // True between start and stop.
  bool running = false;

  // Starts (or restarts) timing from now.
  void start();
  // Adds the time since start and stops; adds nothing when the timer is not running.
  void stop();
  // Sets the timer back to zero, not running.
  void reset();
  // Prints the elapsed time on the screen as hours, minutes, seconds and hundredths,
  // "HH:MM:SS,hh" (for example 00:01:05,07), each part truncated; no newline, no label.
  void put();
  // Answers the text that put prints.
  std::string text() const;

  // Answers the process's processor time in microseconds.
  static int64_t processorClock();
};
