#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/main.h"
#include "frontend/parserDEF.h"

// One command loop: reads one input to its end (the keyboard, standard input, a program file
// or a file read by "load"), executing every "~" command itself and handing every other
// statement to its parser. A "load" runs a nested loop on the loaded file. The loop's line
// counter is the parser's `lineNumber`.
class parseCommand {
 public:
  // The text read; none makes `run` do nothing.
  ProgramInput* input = nullptr;
  // The file through which "load" opens the file it reads.
  DatalogFile loadFile;
  // The directory against which "load" converts a relative file name.
  std::string baseDirectory = ".";
  // The converted path of the file of the last "load".
  std::string loadPath;
  // The reader of every statement of this input.
  ::parser parser;
  // The last statement failed.
  bool lastFailed = false;
  // Prompt with "Hi! > " and print the command help after a failed statement.
  bool interactive = false;

  // Reads `input` until its end or an "exit" or "quit" command, then leaves the last query's
  // translated program (none when the input held no query) in `theMain().currentProgram`.
  void run();

 private:
  // Reads the rest of the command line into `argumentText` and `argumentWords`.
  void getArgument();
  // Reads and executes one command; answers false when the loop is to end.
  bool executeCommand();

  void deleteCommand();
  void loadCommand();
  void printCommand();
  void resetCommand();
  void statusCommand();
  // Answers the relation `name` of the current program when there is one, else of the
  // catalogue; none when there is no such relation.
  Relation* lookUp(const std::string& name) const;
  // Prints the name of every relation of the current program, else of the catalogue.
  void listRelations(const char* title) const;

  std::string commandWord;
  std::string argumentText;
  std::vector<std::string> argumentWords;
};

// Runs one command loop on `input` (nothing when it is none), converting the names of
// "load" relative to `baseDirectory`; with `interactive` it prompts with "Hi! > " and prints
// the command help after a failed statement. Reads through its own buffer; the caller keeps
// and closes `input`.
void runCommandLoop(std::FILE* input, const std::string& baseDirectory, bool interactive);
