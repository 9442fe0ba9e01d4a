#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "external/confStoreDEF.h"
#include "foundation/outputControlDEF.h"

namespace {

// The exit status of a child whose program could not be executed.
constexpr int notExecutable = 127;
// Bytes read from the answer pipe at a time.
constexpr std::size_t readChunk = 65536;
// The client time limit when TARVOLEN_CLIENT_TIMEOUT gives none, in seconds.
constexpr double defaultClientTimeout = 600;
// The longest client time limit taken, in seconds (about three years), so that the
// deadline arithmetic cannot overflow.
constexpr double longestClientTimeout = 1e8;
// The longest pause between two looks at a stopping child, in milliseconds.
constexpr int64_t longestStopPause = 50;
constexpr int64_t nanosPerSecond = 1000000000;
constexpr int64_t nanosPerMilli = 1000000;

// Nanoseconds of the monotonic clock.
int64_t monotonicNow() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * nanosPerSecond + t.tv_nsec;
}

// Sleeps `millis` milliseconds.
void pause(int64_t millis) {
  timespec t{static_cast<time_t>(millis / 1000), static_cast<long>((millis % 1000) * nanosPerMilli)};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Reaps `child` when it has ended; true then (or when it is no child of this process).
bool reaped(pid_t child) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return r != 0;
}

}  // namespace

double clientTimeout() {
  static const double seconds = [] {
    const char* text = std::getenv("TARVOLEN_CLIENT_TIMEOUT");
    if (text == nullptr || *text == '\0') return defaultClientTimeout;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0) {
      return defaultClientTimeout;
    }
    return value < longestClientTimeout ? value : longestClientTimeout;
  }();
  return seconds;
}

void endTheRun() {
  screen() << '\n';
  flushScreen();
  std::exit(0);
}

void tvProcess::closeEnd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool tvProcess::init() {
  if (::pipe2(requestPipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(answerPipe, O_CLOEXEC) != 0) {
    closeEnd(requestPipe[0]);
    closeEnd(requestPipe[1]);
    return false;
  }
  // Our end of the requests never blocks, so that a client that takes nothing cannot hold
  // the run past the time limit; the child's end stays blocking.
  const int flags = ::fcntl(requestPipe[1], F_GETFL);
  if (flags >= 0) ::fcntl(requestPipe[1], F_SETFL, flags | O_NONBLOCK);
  return true;
}

void tvProcess::startProcess() {
  if (child > 0) return;
  // A client that ends early must not end the system when it writes a request.
  std::signal(SIGPIPE, SIG_IGN);
  // The child must not write out what the screen holds: it is written now, once.
  flushScreen();
  std::string path = programPath;
  std::string firstArgument = argument;
  char* arguments[] = {path.data(), firstArgument.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ctrl-C at a terminal reaches the whole process group: it is the system's to handle
    // (it stops a query in interactive mode), so the client ignores it and lives on.
    ::signal(SIGINT, SIG_IGN);
    if (requestPipe[0] < 0 || answerPipe[1] < 0 || ::dup2(requestPipe[0], STDIN_FILENO) < 0 ||
        ::dup2(answerPipe[1], STDOUT_FILENO) < 0) {
      _exit(notExecutable);
    }
    ::execv(path.c_str(), arguments);
    _exit(notExecutable);
  }
  if (pid < 0) {
    // No child: the handshake reads the end of the answer pipe once its write end is closed.
    child = -1;
  } else {
    child = pid;
  }
  closeEnd(requestPipe[0]);
  closeEnd(answerPipe[1]);
}

void tvProcess::stopProcess() {
  closeEnd(requestPipe[1]);
  if (child > 0) {
    const int64_t giveUpAt = monotonicNow() + static_cast<int64_t>(stopGraceSeconds * nanosPerSecond);
    int64_t pauseMillis = 1;
    while (!reaped(child)) {
      if (monotonicNow() >= giveUpAt) {
        killProcess();
        return;
      }
      pause(pauseMillis);
      if (pauseMillis < longestStopPause) pauseMillis *= 2;
    }
    child = -1;
  }
  closeEnd(answerPipe[0]);
}

void tvProcess::killProcess() {
  closeEnd(requestPipe[1]);
  if (child > 0) {
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
  }
  closeEnd(answerPipe[0]);
  pending.clear();
}

bool tvProcess::awaitReady(int fd, short events) const {
  while (true) {
    const int64_t left = deadline - monotonicNow();
    if (left <= 0) return false;
    const int64_t millis = (left + nanosPerMilli - 1) / nanosPerMilli;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millis > INT_MAX ? INT_MAX : static_cast<int>(millis));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // The read or write that follows reports it.
  }
}

ClientState tvProcess::writeTo(const std::string& text, double seconds) {
  deadline = monotonicNow() + static_cast<int64_t>(seconds * nanosPerSecond);
  if (requestPipe[1] < 0) return ClientState::ended;
  std::string line = text;
  line += '\n';
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(requestPipe[1], data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ClientState::ended;
      if (!awaitReady(requestPipe[1], POLLOUT)) return ClientState::silent;
      continue;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return ClientState::done;
}

ClientState tvProcess::readFrom(std::string& line) {
  line.clear();
  if (answerPipe[0] < 0) return ClientState::ended;
  std::size_t searched = 0;
  while (true) {
    const std::size_t end = pending.find('\n', searched);
    if (end != std::string::npos) {
      line.assign(pending, 0, end);
      pending.erase(0, end + 1);
      return ClientState::done;
    }
    searched = pending.size();
    if (!awaitReady(answerPipe[0], POLLIN)) {
      line.swap(pending);
      pending.clear();
      return ClientState::silent;
    }
    char buffer[readChunk];
    const ssize_t n = ::read(answerPipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      line.swap(pending);
      pending.clear();
      return ClientState::ended;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

bool tvProcess::answersPending() {
  if (!pending.empty()) return true;
  if (answerPipe[0] < 0) return false;
  pollfd p{answerPipe[0], POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n <= 0 || (p.revents & POLLIN) == 0) return false;
  char buffer[readChunk];
  ssize_t got;
  while ((got = ::read(answerPipe[0], buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  // The end of the output is no extra answer: the request that follows meets it.
  if (got <= 0) return false;
  pending.append(buffer, static_cast<std::size_t>(got));
  return true;
}
