#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "external/confStoreDEF.h"
#include "foundation/outputControlDEF.h"

namespace {

// The exit status of a child whose program could not be executed.
constexpr int notExecutable = 127;
// Bytes read from the answer pipe at a time.
constexpr std::size_t readChunk = 65536;

}  // namespace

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
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
  }
  closeEnd(answerPipe[0]);
}

bool tvProcess::writeTo(const std::string& text) {
  if (requestPipe[1] < 0) return false;
  std::string line = text;
  line += '\n';
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(requestPipe[1], data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool tvProcess::readFrom(std::string& line) {
  line.clear();
  if (answerPipe[0] < 0) return false;
  std::size_t searched = 0;
  while (true) {
    const std::size_t end = pending.find('\n', searched);
    if (end != std::string::npos) {
      line.assign(pending, 0, end);
      pending.erase(0, end + 1);
      return true;
    }
    searched = pending.size();
    char buffer[readChunk];
    const ssize_t n = ::read(answerPipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      line.swap(pending);
      pending.clear();
      return false;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}
