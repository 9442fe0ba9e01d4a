/*
 * Sets the version line first, so it is ready throughout the main run.
 */
#include "foundation/globals.h"

#include "frontend/main.h"

void PROGRAM::run(int argc, char** argv) {
  versionLine = std::string("@(#)") + versionText;
  theMain().run(argc, argv);
}
