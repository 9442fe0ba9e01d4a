#pragma once

// Prints the general help (29 lines): printed when a run has no arguments, when "-help" or
// "-h" is given, or after an invalid command-line parameter.
void usage();

// Prints the command help (43 lines): printed by the commands "help", "h" and "?", after an
// unknown command word, by "load" without a file name and after a failed statement in
// interactive mode.
void interactiveUsage();
