/*
 * Stores the version line, then passes the process arguments to the main body.
 */
#include "frontend/globals.h"

#include "frontend/main.h"

PROGRAM& program() {
  static PROGRAM theProgram;
  return theProgram;
}

void PROGRAM::run(int argc, char** argv) {
  versionLine = std::string("@(#)") + versionText;
  theMain().run(argc, argv);
}
