#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "foundation/outputControlDEF.h"

namespace {

// Size of the screen buffer; output is written to standard output in pieces of this size.
constexpr std::size_t screenBufferSize = std::size_t{1} << 20;

// Writes `length` bytes from `from` to standard output, going on after interrupted and partial
// writes. Answers false when a write fails; when the reader of the pipe has gone the run ends
// at once with status 0, as nothing more can reach it. Async-signal-safe.
bool writeAll(const char* from, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(STDOUT_FILENO, from, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) ::_exit(0);
      return false;
    }
    from += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// The stream buffer behind the screen: collects output and writes it to file descriptor 1.
// Once a write fails (a closed descriptor, a full disk) later
// output is dropped.
class ScreenBuffer : public std::streambuf {
 public:
  ScreenBuffer() : buffer(new char[screenBufferSize]) { setp(buffer, buffer + screenBufferSize); }

  // Writes out the buffered bytes.
  void writeOut() {
    writeBuffered();
    setp(buffer, buffer + screenBufferSize);
  }

  // Writes out the buffered bytes without touching the stream state, then `text` on a line of
  // its own. Used when the run ends from a signal handler or without memory; async-signal-safe.
  void writeLast(const char* text, std::size_t length) {
    writeBuffered();
    if (length == 0) return;
    if (!atLineStart && !broken) broken = !writeAll("\n", 1);
    if (!broken) writeAll(text, length);
  }

 protected:
  int_type overflow(int_type ch) override {
    writeOut();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      std::streamsize room = epptr() - pptr();
      if (room == 0) {
        writeOut();
        room = epptr() - pptr();
      }
      std::streamsize piece = n - done < room ? n - done : room;
      traits_type::copy(pptr(), s + done, static_cast<std::size_t>(piece));
      pbump(static_cast<int>(piece));
      done += piece;
    }
    return n;
  }

  int sync() override {
    writeOut();
    return 0;
  }

 private:
  // Writes the bytes between the buffer start and the put position.
  void writeBuffered() {
    const char* from = pbase();
    const std::size_t length = static_cast<std::size_t>(pptr() - pbase());
    if (length == 0) return;
    atLineStart = from[length - 1] == '\n';
    if (!broken) broken = !writeAll(from, length);
  }

  char* buffer;
  bool broken = false;
  // The last byte written was a line feed, or nothing was written yet.
  bool atLineStart = true;
};

void flushAtExit() { flushScreen(); }

ScreenBuffer& screenBuffer();

// Ends the run on SIGINT, SIGTERM or SIGHUP: what is buffered is written out first, then the signal
// takes its default course.
void endOnSignal(int signal) {
  screenBuffer().writeLast("", 0);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Made once and never destroyed, so that output written while static objects are destroyed
// still reaches the buffer and the exit flush.
ScreenBuffer& screenBuffer() {
  static ScreenBuffer* b = [] {
    ::signal(SIGPIPE, SIG_IGN);
    auto* made = new ScreenBuffer();
    std::ios_base::Init keepStreams;
    std::cout.rdbuf(made);
    // On a terminal every piece of output is written at once, so a line shows as it is made.
    if (::isatty(STDOUT_FILENO) == 1) std::cout.setf(std::ios_base::unitbuf);
    std::atexit(flushAtExit);
    std::at_quick_exit(flushAtExit);
    return made;
  }();
  return *b;
}

// Binds the screen before main runs, so that std::cout goes through it from the start.
[[maybe_unused]] const bool screenBound = (screenBuffer(), true);

}  // namespace

std::ostream& screen() {
  screenBuffer();
  return std::cout;
}

void flushScreen() {
  std::fflush(stdout);
  screenBuffer().writeOut();
}

void endRunOutOfMemory() {
  static constexpr char message[] = "(* Out of memory *)\n";
  std::fflush(stdout);
  screenBuffer().writeLast(message, sizeof message - 1);
  ::_exit(0);
}

void flushOnEndingSignals() {
  struct sigaction action {};
  action.sa_handler = endOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A hangup that the caller ignores (a run under nohup) stays ignored.
  struct sigaction hangup {};
  if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    ::sigaction(SIGHUP, &action, nullptr);
  }
}

bool testBit(int64_t value, int64_t bit) {
  if (bit <= 0) return false;
  return value % (2 * bit) >= bit;
}

void OutputControl::writeText(std::string_view text) {
  screen().write(text.data(), static_cast<std::streamsize>(text.size()));
}

void OutputControl::tabulate() {
  std::ostream& out = screen();
  for (int32_t i = 0; i < indentation; ++i) out.put(' ');
}

void OutputControl::beginOutput(std::string_view text) {
  tabulate();
  beginOutputPart();
  writeText(text);
}

void OutputControl::endOutput(std::string_view text) {
  writeText(text);
  endOutputPart();
  screen().put('\n');
}

void OutputControl::beginLine(std::string_view text) {
  tabulate();
  writeText(text);
}

void OutputControl::endLine(std::string_view text) {
  writeText(text);
  screen().put('\n');
}

void OutputControl::line(std::string_view text) {
  tabulate();
  writeText(text);
  screen().put('\n');
}

void OutputControl::singleLine(std::string_view text) {
  beginOutput();
  endOutput(text);
}

void OutputControl::beginTrace(int n, std::string_view name) {
  if (!test(n)) return;
  beginOutput("(* BEGIN ");
  writeText(name);
  endOutput(" *)");
  tab();
}

void OutputControl::endTrace(int n, std::string_view name) {
  if (!test(n)) return;
  backTab();
  beginOutput("(* END   ");
  writeText(name);
  endOutput(" *)");
}

void OutputControl::descend() {
  ++depth;
  if (withinLimit()) depthBuffer.emplace_back();
}
