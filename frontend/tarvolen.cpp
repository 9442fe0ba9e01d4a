// The tarvolen executable: everything happens in the core library.
#include <csignal>

#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"

int main(int argc, char** argv) {
  // A reader that closes the pipe early does not change the exit status.
  std::signal(SIGPIPE, SIG_IGN);
  program().run(argc, argv);
  flushScreen();
  return 0;
}
