#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "foundation/outputControlDEF.h"
#include "tests/unit/screenCapture.h"

namespace {

TEST(OutputControlTest, NewControlHasNoLevelsAndNoIndentation) {
  OutputControl out;
  for (int n = -1; n <= OutputControl::levelCount; ++n) EXPECT_FALSE(out.test(n)) << n;
  ScreenCapture screenText;
  out.singleLine("(* text *)");
  EXPECT_EQ(screenText.take(), "(* text *)\n");
}

TEST(OutputControlTest, LineBuildersAndIndentation) {
  OutputControl out;
  ScreenCapture screenText;
  out.tab();
  out.tab();
  out.singleLine("a");
  EXPECT_EQ(screenText.take(), "    a\n");
  out.beginOutput("(* ");
  screen() << 42;
  out.endOutput(" *)");
  out.line("l");
  out.beginLine("b");
  out.endLine("e");
  EXPECT_EQ(screenText.take(), "    (* 42 *)\n    l\n    be\n");
  out.backTab();
  out.backTab();
  out.backTab();
  EXPECT_EQ(out.indentation, -2);
  out.singleLine("x");
  out.beginOutput();
  out.endOutput();
  EXPECT_EQ(screenText.take(), "x\n\n");
}

TEST(OutputControlTest, TraceLinesFollowTheirLevel) {
  OutputControl out;
  ScreenCapture screenText;
  out.beginTrace(1, "naiveEval");
  out.singleLine("inner");
  out.endTrace(1, "naiveEval");
  EXPECT_EQ(screenText.take(), "inner\n");
  EXPECT_EQ(out.indentation, 0);

  out.level.levelVector[1] = true;
  out.beginTrace(1, "stratificator");
  out.singleLine("inner");
  out.endTrace(1, "stratificator");
  EXPECT_EQ(screenText.take(),
            "(* BEGIN stratificator *)\n  inner\n(* END   stratificator *)\n");
  EXPECT_EQ(out.indentation, 0);
}

TEST(ErrorControlTest, FramesLinesWithTheInnermostRegion) {
  ErrorControl err;
  ScreenCapture screenText;
  err.singleLine("no region");
  err.endRegion();  // nothing to leave
  EXPECT_EQ(screenText.take(), "(*  error: no region *)\n");

  err.beginRegion("Translation");
  err.singleLine("m");
  err.beginRegion("Evaluation");
  err.beginOutput("rule ");
  screen() << 3;
  err.endOutput(" failed");
  err.endRegion();
  err.tab();
  err.singleLine("m");
  err.beginLine("plain ");
  err.endLine("line");
  err.line("l");
  EXPECT_EQ(screenText.take(),
            "(* Translation error: m *)\n"
            "(* Evaluation error: rule 3 failed *)\n"
            "  (* Translation error: m *)\n"
            "  plain line\n"
            "  l\n");
  err.endRegion();
  EXPECT_TRUE(err.region.empty());
}

// Three nested recursion levels, each writing "L<depth>" and finishing its line on exit.
void recurse(OutputControl& out, int level, int levels) {
  out.descend();
  out.push([&](std::string& current) { current += "L" + std::to_string(level); });
  if (level < levels) recurse(out, level + 1, levels);
  out.push([&](std::string& current) { current += "."; });
  out.ascend([] { screen() << '\n'; });
}

TEST(OutputControlTest, BufferedRecursionPrintsLevelsWithinTheLimit) {
  struct Case {
    int maxDepth;
    const char* expected;
  } cases[] = {
      {0, "L3.\nL2.\nL1.\n"},
      {1, "L1.\n"},
      {2, "L2.\nL1.\n"},
      {5, "L3.\nL2.\nL1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxDepth);
    OutputControl out;
    out.maxRecursionDepth = c.maxDepth;
    ScreenCapture screenText;
    recurse(out, 1, 3);
    EXPECT_EQ(screenText.take(), c.expected);
    EXPECT_EQ(out.depth, 0);
    EXPECT_TRUE(out.depthBuffer.empty());
  }
  OutputControl out;
  ScreenCapture screenText;
  bool ran = false;
  out.push([&](std::string&) { ran = true; });  // no level entered
  EXPECT_FALSE(ran);
  out.tab();
  out.descend();
  out.push([](std::string& current) { current += "x"; });
  out.ascend();
  EXPECT_EQ(screenText.take(), "  x");
}

TEST(TestBitTest, RemainderRule) {
  struct Case {
    int64_t value, bit;
    bool expected;
  } cases[] = {
      {0, 16, false},  {32, 16, false}, {16, 16, true}, {48, 16, true}, {31, 16, true},
      {15, 16, false}, {-16, 16, false}, {-48, 16, false}, {-1, 1, false}, {3, 1, true},
      {2, 1, false},   {5, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(c.bit));
    EXPECT_EQ(testBit(c.value, c.bit), c.expected);
  }
}

TEST(TimerTest, PrintsTruncatedHoursMinutesSecondsHundredths) {
  struct Case {
    int64_t elapsed;
    const char* expected;
  } cases[] = {
      {0, "00:00:00,00"},
      {9999, "00:00:00,00"},
      {10000, "00:00:00,01"},
      {65070000, "00:01:05,07"},
      {2147483647, "00:35:47,48"},
      {3599990000, "00:59:59,99"},
      {int64_t{360000} * 10000 * 123 + 10000, "123:00:00,01"},
  };
  ScreenCapture screenText;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Timer t;
    t.elapsed = c.elapsed;
    t.put();
    EXPECT_EQ(screenText.take(), c.expected);
  }
  Timer fresh;
  fresh.reset();
  fresh.put();
  EXPECT_EQ(screenText.take(), "00:00:00,00");
}

TEST(TimerTest, StopAddsOnlyAfterARunningStart) {
  Timer t;
  t.stop();
  EXPECT_EQ(t.elapsed, 0);
  t.start();
  volatile double sink = 0;
  while (Timer::processorClock() - t.startClock < 2000) sink = sink + 1;
  t.stop();
  const int64_t once = t.elapsed;
  EXPECT_GE(once, 2000);
  t.stop();  // not running any more
  EXPECT_EQ(t.elapsed, once);
  t.start();
  t.stop();
  EXPECT_GE(t.elapsed, once);  // accumulates
  t.reset();
  EXPECT_EQ(t.elapsed, 0);
  t.stop();
  EXPECT_EQ(t.elapsed, 0);
}

// The clock counts processor time, not waiting: a timer around a sleep adds (almost)
// nothing, and readings never go backwards.
TEST(TimerTest, WaitingIsNotProcessorTime) {
  Timer t;
  t.start();
  ::usleep(50000);
  t.stop();
  EXPECT_LT(t.elapsed, 20000);
  int64_t last = Timer::processorClock();
  for (int i = 0; i < 100000; ++i) {
    const int64_t now = Timer::processorClock();
    ASSERT_GE(now, last);
    last = now;
  }
}

// The clock stands still between the coarse clock's ticks: many intervals far shorter than
// a tick, with short gaps between them, still add up to about the processor time they took,
// and intervals that lie only in the gaps add (almost) nothing.
TEST(TimerTest, ShortIntervalsAddUpToTheProcessorTime) {
  auto cpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  };
  constexpr int64_t duration = 300000;
  Timer inside;
  Timer gaps;
  const int64_t begin = cpu();
  volatile double sink = 0;
  // The clock is read only now and then: a system call between the intervals, on every
  // round, takes a large share of the time on a loaded machine, and that share belongs to
  // neither timer.
  for (int64_t round = 1, now = begin; now - begin < duration; ++round) {
    inside.start();
    for (int i = 0; i < 20000; ++i) sink = sink + 1;
    inside.stop();
    gaps.start();
    gaps.stop();
    if (round % 256 == 0) now = cpu();
  }
  const int64_t total = cpu() - begin;
  EXPECT_GT(inside.elapsed, total / 2);
  EXPECT_LE(inside.elapsed, total + 10000);
  EXPECT_LT(gaps.elapsed, total / 4);
}

// Runs `body` in a child process whose standard output is a pipe and answers what the child
// wrote there; `status` gets the child's wait status. With `closeReader` the reading end is
// closed before the child writes.
std::string runChild(void (*body)(), bool closeReader, int& status) {
  flushScreen();
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    ::close(fds[0]);
    body();
    std::exit(0);
  }
  ::close(fds[1]);
  if (closeReader) ::close(fds[0]);
  std::string got;
  if (!closeReader) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
  }
  ::waitpid(pid, &status, 0);
  return got;
}

TEST(ScreenTest, ExitWritesOutTheBufferInOrder) {
  int status = 0;
  std::string got = runChild(
      [] {
        screen() << "one ";
        std::cout << "two ";
        screen() << "three\n";
      },
      false, status);
  EXPECT_EQ(got, "one two three\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ScreenTest, ClosedPipeKeepsExitStatusZero) {
  int status = 0;
  runChild(
      [] {
        std::string block(1 << 16, 'x');
        for (int i = 0; i < 64; ++i) screen() << block;
        flushScreen();
        screen() << "after";
      },
      true, status);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
