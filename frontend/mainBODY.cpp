/*
 * Takes a run from its process arguments to its last command loop. The scan executes options as it
 * meets them and collects program files in order; if help was requested or an argument was
 * invalid, usage is printed and no file is read. Otherwise the database is initialised and each
 * program file that opens goes through a batch command loop, with the keyboard loop following in
 * an interactive run. All these loops share the database and other state of the single THEMAIN, so
 * what one file defines can be used by the next.
 */
#include "frontend/main.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "deduction/databaseDEF.h"
#include "external/confStoreDEF.h"
#include "frontend/commandLoopDEF.h"
#include "foundation/globals.h"
#include "frontend/options.h"
#include "frontend/queryRoad.h"
#include "frontend/usage.h"

namespace {

// White space for commands and options: every byte outside 33 to 127.
bool isWhite(unsigned char c) { return c < 33 || c > 127; }

// The command-line argument source of the options: the argument after the one being
// scanned, which the scan then passes over.
class CommandLineArguments : public OptionArguments {
 public:
  CommandLineArguments(THEMAIN& main, int argc, char** argv) : main(main), argc(argc), argv(argv) {}

  std::string getArg() override {
    // With argc 4 and the scan at index 2, this moves to 3 and returns argv[3]; a further call
    // returns the empty text and leaves the index alone.
    if (main.argumentIndex + 1 > argc - 1) return {};
    ++main.argumentIndex;
    return argv[main.argumentIndex];
  }

 private:
  THEMAIN& main;
  int argc;
  char** argv;
};

}  // namespace

bool DatalogFile::open(const std::string& path) {
  close();
  handle = std::fopen(path.c_str(), "r");
  // A directory opens but cannot be read as a program.
  struct stat status;
  // The check uses the open handle rather than the path, so it describes the very file that would
  // be read.
  if (handle != nullptr && (::fstat(::fileno(handle), &status) != 0 || S_ISDIR(status.st_mode))) {
    std::fclose(handle);
    handle = nullptr;
  }
  if (handle == nullptr) noSuchFileError();
  return handle != nullptr;
}

void DatalogFile::close() {
  if (handle != nullptr) std::fclose(handle);
  // Clearing the handle lets the destructor or a later open call close again without a second
  // fclose on the same stream.
  handle = nullptr;
}

// Every failure to open counts as a missing file: the caller reports it and goes on, so a
// file that exists but cannot be read (or a directory) is never read from.
void DatalogFile::noSuchFileError() { theMain().openFailed = true; }

THEMAIN::THEMAIN() : database(new DeductiveDatabase()) {}

THEMAIN& theMain() {
  static THEMAIN main;
  return main;
}

void THEMAIN::openError(const std::string& path) {
  screen() << "Could not open file " << path << '\n';
}

void THEMAIN::printVersion() {
  std::string_view version = program().versionLine;
  // Drops the four characters "@(#)" that PROGRAM::run puts first; the size test keeps
  // remove_prefix within the text.
  if (version.size() >= 4) version.remove_prefix(4);
  screen() << "(* This is " << version << " *)\n";
}

void THEMAIN::wrongParam() {
  screen() << "(* Invalid parameter " << currentArgument << ". *)\n\n";
}

void THEMAIN::wrongCommand(const std::string& word) {
  screen() << "(* Command " << word << " not defined. *)\n\n";
}

void THEMAIN::wrongCommandArg(const std::string& text) {
  screen() << "(* Argument " << text << " not valid. *)\n\n";
}

void THEMAIN::relationNotFoundError(const std::string& command, const std::string& name) {
  screen() << "(* ~" << command << ": could not find relation " << name << " *)\n";
}

std::string THEMAIN::baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

void THEMAIN::scanArguments(int argc, char** argv) {
  CommandLineArguments arguments(*this, argc, argv);
  for (argumentIndex = 1; argumentIndex <= argc - 1; ++argumentIndex) {
    currentArgument = argv[argumentIndex];
    if (currentArgument.empty()) continue;
    if (currentArgument[0] != '-') {
      programFiles.push_back(currentArgument);
      continue;
    }
    // White space after the dash is passed over, so a quoted "- i" gives the word "i". The word
    // ends at the next white space.
    std::size_t pos = 1;
    while (pos < currentArgument.size() && isWhite(static_cast<unsigned char>(currentArgument[pos]))) ++pos;
    std::size_t start = pos;
    while (pos < currentArgument.size() && !isWhite(static_cast<unsigned char>(currentArgument[pos]))) ++pos;
    optionWord = currentArgument.substr(start, pos - start);
    if (getOption(optionWord, arguments)) continue;
    if (optionWord == "help" || optionWord == "h") {
      helpRequested = true;
    } else if (optionWord == "interactive" || optionWord == "i") {
      interactiveRequested = true;
    } else if (optionWord.empty()) {
      programFiles.push_back(currentArgument);
    } else {
      // The scan goes on after a bad argument, so later ones are reported too before the help
      // replaces the run.
      wrongParam();
      helpRequested = true;
    }
  }
}

void THEMAIN::readProgramFiles() {
  PROGRAM& prog = program();
  for (const std::string& name : programFiles) {
    // In interactive mode a query that Ctrl-C stopped ends the reading of the files.
    if (queryInterrupted) break;
    currentArgument = name;
    if (name == "-") {
      runCommandLoop(stdin, ".", false);
      continue;
    }
    // A dash followed only by white space, such as "- ", is also collected by the scan; it is
    // neither standard input nor a file name and is passed over.
    if (name[0] == '-') continue;
    fullPath = convertPath(expandVariables(name), ".");
    // A failed open only ever sets this flag, so without the reset one missing file would make
    // every later one look missing.
    openFailed = false;
    batchFile.open(fullPath);
    if (openFailed) {
      openError(fullPath);
      continue;
    }
    // The file's own directory becomes the base for its "load" commands: "a/b.dl" gives "a/". The
    // loop leaves the file open, hence the close below.
    runCommandLoop(batchFile.file(), baseName(fullPath), false);
    batchFile.close();
    if (prog.relationOutput.test(7)) {
      screen() << "DPAI:";
      prog.joinTime.put();
      screen() << '\n';
    }
  }
}

void THEMAIN::run(int argc, char** argv) {
  PROGRAM& prog = program();
  prog.nextEventNumber = 1;
  helpRequested = false;
  interactiveRequested = false;
  // Defaults come before the scan, because options take effect during it and a later assignment
  // would overwrite them.
  singleInstance<Opti>().value = true;
  singleInstance<EvalFlag>().value = true;
  prog.magicSetsFlag = true;
  ownPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  if (argc <= 1) {
    helpRequested = true;
  } else {
    scanArguments(argc, argv);
  }
  if (helpRequested) {
    usage();
    return;
  }
  database->init();
  prog.expBuildingTimer.reset();
  prog.parseTimer.reset();
  prog.parseTimer.start();
  if (interactiveRequested) {
    // Ctrl-C stops the running query, or drops the typed line, and the session goes on.
    struct sigaction action {};
    action.sa_handler = [](int) { requestStop(QueryStop::interrupted); };
    sigemptyset(&action.sa_mask);
    // Restartable system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    // The program files named with -i are read first, in order, then the keyboard.
    readProgramFiles();
    queryInterrupted = false;
    runCommandLoop(stdin, ".", true);
    return;
  }
  readProgramFiles();
  if (prog.externalStore != nullptr) prog.externalStore->connections->stopConn();
}

std::string expandVariables(const std::string& name) {
  std::string result;
  result.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    if (name.compare(pos, 2, "$(") == 0) {
      std::size_t close = name.find(')', pos + 2);
      if (close == std::string::npos) {
        result.append(name, pos, std::string::npos);
        break;
      }
      std::string variable = name.substr(pos + 2, close - pos - 2);
      if (const char* value = std::getenv(variable.c_str())) result += value;
      // Scanning resumes after the ")", so an inserted value is not expanded again. With D set to
      // "/p", "$(D)/x.dl" becomes "/p/x.dl".
      pos = close + 1;
    } else {
      result += name[pos];
      ++pos;
    }
  }
  return result;
}

std::string convertPath(const std::string& name, const std::string& baseDirectory) {
  if (name.empty() || name[0] == '/' || baseDirectory.empty() || baseDirectory == ".") return name;
  // Directories from baseName already end in "/", so "a/" and "x.dl" join as "a/x.dl".
  if (baseDirectory.back() == '/') return baseDirectory + name;
  return baseDirectory + "/" + name;
}
