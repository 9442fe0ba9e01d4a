#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/outputControlDEF.h"

class DeductiveDatabase;
class RelationalDatabase;
class Relation;

// A file opened for reading by path: a program file, a file read by "load" or a configuration
// file. A file that cannot be opened does not stop the run: `open` sets
// `theMain().openFailed` and the caller reports it with `THEMAIN::openError` and goes on.
//
//   theMain().openFailed = false;
//   file.open(path);
//   if (theMain().openFailed) { THEMAIN::openError(path); return; }
class DatalogFile {
 public:
  DatalogFile() = default;
  DatalogFile(const DatalogFile&) = delete;
  DatalogFile& operator=(const DatalogFile&) = delete;
  ~DatalogFile() { close(); }

  // Opens `path` for reading (a file already open is closed first). Answers true on success;
  // on failure the file stays unopened and `noSuchFileError` sets `theMain().openFailed`.
  bool open(const std::string& path);
  // Closes the file; nothing when it is not open.
  void close();
  // Answers the open file, or null when it is not open.
  std::FILE* file() const { return handle; }
  bool isOpen() const { return handle != nullptr; }

 private:
  // Marks the failed open for the caller instead of ending the run.
  void noSuchFileError();

  std::FILE* handle = nullptr;
};

// The main body of a run: scans the command line, executes its options, and then prints the
// general help, or runs one batch command loop per program file, followed, in interactive
// mode, by one interactive command loop on the keyboard. It owns the deductive database of the run and holds the small message operations that
// the command loop, the options and the configuration reader share. There is one, reached
// through `theMain()`; it lives for the whole run.
class THEMAIN {
 public:
  // The command-line argument being scanned; during a batch run, the program file being read.
  std::string currentArgument;
  // The word after the "-" of the argument being scanned.
  std::string optionWord;
  // The deductive database of the run; created with THEMAIN, never null.
  DeductiveDatabase* database = nullptr;
  // The relational database kept from the last query or "status" command, or null.
  RelationalDatabase* currentProgram = nullptr;
  // Relations the commands work on.
  Relation* foundRelation = nullptr;
  Relation* mergedRelation = nullptr;
  bool interactiveRequested = false;
  bool helpRequested = false;
  // Set by a DatalogFile that could not be opened; every opener clears it first.
  bool openFailed = false;
  // The verbose levels 0 to 29 of the level list read last.
  std::array<bool, OutputControl::levelCount> pendingLevels{};
  // The file through which batch program files are read.
  DatalogFile batchFile;
  // The converted path of the program file being read.
  std::string fullPath;
  // True from the reading of a level list until the first module setting after it.
  bool levelsPending = false;
  // The program-file arguments in command-line order, "-" standing for standard input.
  std::vector<std::string> programFiles;
  // The position of the argument being scanned, counting from 1 after the program's path.
  int32_t argumentIndex = 0;
  // The program's own path as the process received it; the default client directory.
  std::string ownPath;

  THEMAIN();

  // Runs the whole start-up on the process arguments (`argv[0]` is the program's own path)
  // and returns when the run is over.
  void run(int argc, char** argv);

  // Prints "Could not open file " and `path`, then a newline.
  static void openError(const std::string& path);
  // Prints "(* This is Tarvolen Version 2.5.0 *)".
  static void printVersion();
  // Prints "(* Invalid parameter ", `currentArgument`, ". *)" and an empty line.
  void wrongParam();
  // Prints "(* Command ", `word`, " not defined. *)" and an empty line.
  static void wrongCommand(const std::string& word);
  // Prints "(* Argument ", `text`, " not valid. *)" and an empty line.
  static void wrongCommandArg(const std::string& text);
  // Prints "(* ~", `command`, ": could not find relation ", `name`, " *)".
  static void relationNotFoundError(const std::string& command, const std::string& name);
  // Answers everything of `path` up to and including its last "/"; the empty text when it
  // holds no "/". "a/b/c.dl" gives "a/b/".
  static std::string baseName(const std::string& path);

 private:
  // Scans the arguments after the program's path, executing every option at once.
  void scanArguments(int argc, char** argv);
  // Reads every program file in order, each through its own batch command loop (also
  // before the prompt of an interactive run).
  void readProgramFiles();
};

// Returns the single main body.
THEMAIN& theMain();

// Answers `name` with every "$(" variable ")" replaced by the value of that environment
// variable, in one pass (an unset variable gives the empty text; a "$(" without its ")"
// stays as it is). No shell is involved.
std::string expandVariables(const std::string& name);

// Answers `name` converted relative to `baseDirectory`: an absolute name, or any name when
// the directory is empty or ".", stays as it is; otherwise the directory (with a "/" added
// when it lacks one) is put before it.
std::string convertPath(const std::string& name, const std::string& baseDirectory);
