// The tarvolen executable: everything happens in the core library.
#include <csignal>
#include <new>

#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"
#include "foundation/memoryLimit.h"

int main(int argc, char** argv) {
  // A reader that closes the pipe early does not change the exit status.
  std::signal(SIGPIPE, SIG_IGN);
  flushOnEndingSignals();
  std::set_new_handler([] { endRunOutOfMemory(); });
  // The run's own memory bound: reaching it ends the run as running out of memory does.
  memoryLimit::setUp();
  try {
    program().run(argc, argv);
  } catch (const std::bad_alloc&) {
    endRunOutOfMemory();
  }
  flushScreen();
  return 0;
}
