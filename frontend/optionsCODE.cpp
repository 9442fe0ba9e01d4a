#include "frontend/options.h"

#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

#include "external/confParserDEF.h"
#include "external/confStoreDEF.h"
#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"
#include "frontend/main.h"

namespace {

constexpr int levelCount = OutputControl::levelCount;
// Levels and depths are read as runs of digits; longer runs stop growing here.
constexpr int64_t numberCeiling = INT32_MAX;

// White space for commands and options: every byte outside 33 to 127.
bool isWhite(unsigned char c) { return c < 33 || c > 127; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the run of digits at `text[pos]` and advances `pos` past it.
int64_t readDigits(std::string_view text, std::size_t& pos) {
  int64_t number = 0;
  while (pos < text.size() && isDigit(text[pos])) {
    number = number * 10 + (text[pos] - '0');
    if (number > numberCeiling) number = numberCeiling;
    ++pos;
  }
  return number;
}

// Prints an option's confirmation as a line of its own when level 0 of "main" is on.
void confirm(std::string_view text) {
  if (program().mainOutput.test(0)) screen() << text << '\n';
}

// The file through which "ext" reads a configuration file.
DatalogFile& configurationFile() {
  static DatalogFile file;
  return file;
}

// "ext", "external": loads an external-database configuration file.
void loadConfiguration(OptionArguments& arguments) {
  THEMAIN& main = theMain();
  std::string name = arguments.getArg();
  if (name.empty()) {
    main.wrongParam();
    main.helpRequested = true;
    return;
  }
  std::string path = convertPath(expandVariables(name), ".");
  DatalogFile& file = configurationFile();
  main.openFailed = false;
  file.open(path);
  if (main.openFailed) {
    THEMAIN::openError(path);
    return;
  }
  OutputControl& mainOutput = program().mainOutput;
  if (mainOutput.test(0)) {
    mainOutput.beginOutput("(* Loading external configuration file ");
    screen() << path;
    mainOutput.endOutput(" *)");
  }
  ConfParser reader;
  reader.configFile = file.file();
  reader.fileName = path;
  reader.confStore = program().externalStore;
  reader.run();
  program().externalStore = reader.confStore;
  program().externalStore->configFileName = path;
  file.close();
  if (mainOutput.test(0)) {
    mainOutput.beginOutput("(* External configuration file ");
    screen() << path;
    mainOutput.endOutput(" loaded *)");
  }
}

// "off": switches the connections of one database off until the end of the next query.
void switchOff(OptionArguments& arguments) {
  screen() << "(* Not using external databases *)\n";
  std::string name = arguments.getArg();
  ConfStore* external = program().externalStore;
  if (name.empty()) return;
  // An "off" that switches nothing off says why.
  bool named = false;
  if (external != nullptr) {
    external->connections->scan([&](connection* c) { named = named || (c != nullptr && c->dbName == name); });
  }
  if (external == nullptr) {
    screen() << "(* Warning: off " << name << " switches nothing off: no external configuration is loaded (give -ext first) *)\n";
  } else if (!named) {
    screen() << "(* Warning: off " << name << " switches nothing off: no loaded configuration names the database " << name << " *)\n";
  } else {
    external->turnOff(name);
  }
}

// Reads `word` as a decimal integer (blanks skipped, an optional sign, then digits, nothing
// after them). Answers false when it is not one; values beyond 32 bits are clamped.
bool readInteger(std::string_view word, int32_t& result) {
  std::size_t pos = 0;
  while (pos < word.size() && word[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < word.size() && (word[pos] == '+' || word[pos] == '-')) {
    negative = word[pos] == '-';
    ++pos;
  }
  if (pos >= word.size() || !isDigit(word[pos])) return false;
  int64_t number = 0;
  while (pos < word.size() && isDigit(word[pos])) {
    number = number * 10 + (word[pos] - '0');
    if (number > int64_t{INT32_MAX} + 1) number = int64_t{INT32_MAX} + 1;
    ++pos;
  }
  if (pos != word.size()) return false;
  if (negative) number = -number;
  if (number > INT32_MAX) number = INT32_MAX;
  if (number < INT32_MIN) number = INT32_MIN;
  result = static_cast<int32_t>(number);
  return true;
}

// "sieve": sets the highest order of the sieve formula; a word that is not a number is
// reported and the depth kept.
void setSieveDepth(OptionArguments& arguments) {
  std::string word = arguments.getArg();
  if (word.empty()) return;
  int32_t depth = 0;
  if (!readInteger(word, depth)) {
    THEMAIN::wrongCommandArg(word);
    return;
  }
  program().sieveDepth = depth;
}

// Prints "(* ", level, " is not a valid argument of ~v. The maximum verbose level is 30. *)".
void outOfRangeError(int64_t level) {
  screen() << "(* " << level << " is not a valid argument of ~v."
           << " The maximum verbose level is 30. *)\n";
}

// Sets the pending levels from - 1 to to - 1 (from and to count from 1). Levels above 29 are
// reported and replaced by 29; `single` marks an item of one number, reported once.
void setBits(int64_t from, int64_t to, bool single) {
  THEMAIN& main = theMain();
  if (from > levelCount) {
    outOfRangeError(from - 1);
    from = levelCount;
  }
  if (to > levelCount) {
    if (!single) outOfRangeError(to - 1);
    to = levelCount;
  }
  for (int64_t level = from - 1; level <= to - 1; ++level) main.pendingLevels[level] = true;
  main.levelsPending = true;
}

// Reads a level list into the pending levels. Answers false when the list is rejected.
bool setVerboseLevel(std::string_view list) {
  THEMAIN& main = theMain();
  main.pendingLevels.fill(false);
  std::size_t pos = 0;
  const std::size_t end = list.size();
  while (true) {
    if (pos == end) return true;
    int64_t from = 1;
    if (isDigit(list[pos])) from = readDigits(list, pos) + 1;
    if (pos == end) {
      setBits(from, from, true);
      return true;
    }
    if (list[pos] == '-') {
      ++pos;
      if (pos == end) {
        setBits(from, levelCount, false);
        return true;
      }
      if (list[pos] == ',') {
        setBits(from, levelCount, false);
      } else if (isDigit(list[pos])) {
        int64_t to = readDigits(list, pos) + 1;
        setBits(from, to, false);
      } else {
        return false;
      }
    } else if (list[pos] == ',') {
      setBits(from, from, true);
    } else {
      return false;
    }
    if (pos == end) return true;
    if (list[pos] != ',') return false;
    ++pos;
  }
}

struct VerboseModule {
  const char* name;
  OutputControl PROGRAM::*control;
};

constexpr std::array<VerboseModule, 7> verboseModules{{
    {"parser", &PROGRAM::parserOutput},
    {"translator", &PROGRAM::translatorOutput},
    {"stratificator", &PROGRAM::stratificatorOutput},
    {"evaluator", &PROGRAM::evaluatorOutput},
    {"relation", &PROGRAM::relationOutput},
    {"event", &PROGRAM::eventOutput},
    {"main", &PROGRAM::mainOutput},
}};

// Prints the message for a module name that is not in the table, and the valid names.
void moduleError(std::string_view name) {
  std::ostream& out = screen();
  out << "Invalid module " << name << " for verbose level setting.\n";
  out << "Valid modules are:\n";
  for (const VerboseModule& module : verboseModules) out << "  " << module.name << '\n';
  out << "  all\n";
}

void setControl(OutputControl& control, int32_t depth) {
  control.level.levelVector = theMain().pendingLevels;
  control.maxRecursionDepth = depth;
}

// Gives the pending levels to the module of `item` ("module" or "module/depth"); an empty
// item gives them to the general control and every module, when a level list is pending.
void setVerboseModule(std::string_view item) {
  THEMAIN& main = theMain();
  PROGRAM& prog = program();
  std::string_view name;
  int32_t depth = 0;
  if (item.empty()) {
    if (!main.levelsPending) return;
    main.levelsPending = false;
    prog.generalOutput.level.levelVector = main.pendingLevels;
    name = "all";
  } else {
    main.levelsPending = false;
    std::size_t slash = item.find('/');
    name = item.substr(0, slash);
    if (slash != std::string_view::npos) {
      std::size_t pos = slash + 1;
      if (pos < item.size() && isDigit(item[pos])) depth = static_cast<int32_t>(readDigits(item, pos));
    }
  }
  if (name == "all") {
    for (const VerboseModule& module : verboseModules) setControl(prog.*module.control, depth);
  } else {
    const VerboseModule* found = nullptr;
    for (const VerboseModule& module : verboseModules) {
      if (name == module.name) found = &module;
    }
    if (found == nullptr) {
      moduleError(name);
      return;
    }
    setControl(prog.*found->control, depth);
  }
  std::string levels(levelCount, '0');
  for (int level = 0; level < levelCount; ++level) {
    if (main.pendingLevels[level]) levels[levelCount - 1 - level] = '1';
  }
  screen() << "(* Setting verbose level to " << levels << " in " << name
           << "; recursion depth is " << depth << " *)\n";
}

// "verbose", "v": a level list, then optionally a comma list of modules.
void setVerbose(OptionArguments& arguments) {
  std::string list = arguments.getArg();
  if (list.empty()) {
    screen() << "(* Verbose level is " << program().generalOutput.level.value << " *)\n";
    return;
  }
  if (!setVerboseLevel(list)) {
    THEMAIN::wrongCommandArg(list);
    return;
  }
  std::string modules = arguments.getArg();
  if (modules.empty()) {
    setVerboseModule({});
    return;
  }
  std::string_view rest = modules;
  while (true) {
    std::size_t comma = rest.find(',');
    setVerboseModule(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string TextArguments::getArg() {
  while (position < text.size() && isWhite(static_cast<unsigned char>(text[position]))) ++position;
  std::size_t start = position;
  while (position < text.size() && !isWhite(static_cast<unsigned char>(text[position]))) ++position;
  return text.substr(start, position - start);
}

bool getOption(const std::string& word, OptionArguments& arguments) {
  PROGRAM& prog = program();
  if (word == "ext" || word == "external") {
    loadConfiguration(arguments);
  } else if (word == "off") {
    switchOff(arguments);
  } else if (word == "sieve") {
    setSieveDepth(arguments);
  } else if (word == "optimize" || word == "o") {
    singleInstance<Opti>().value = true;
    confirm("(* Optimizing algebra expressions *)");
  } else if (word == "nooptimize" || word == "no") {
    singleInstance<Opti>().value = false;
    confirm("(* Not optimizing algebra expressions *)");
  } else if (word == "magic" || word == "m") {
    prog.magicSetsFlag = true;
    confirm("(* Using Magic Sets *)");
  } else if (word == "naive" || word == "n") {
    singleInstance<EvalFlag>().value = false;
    confirm("(* Using naive evaluation *)");
  } else if (word == "nomagic" || word == "nm") {
    prog.magicSetsFlag = false;
    confirm("(* Not using Magic Sets *)");
  } else if (word == "seminaive" || word == "sn") {
    singleInstance<EvalFlag>().value = true;
    confirm("(* Using seminaive evaluation *)");
  } else if (word == "showalgebra" || word == "sa") {
    prog.showAlgebraFlag = !prog.showAlgebraFlag;
    confirm(prog.showAlgebraFlag ? "(* Showing algebra expressions *)"
                                 : "(* Hiding algebra expressions *)");
  } else if (word == "showevents" || word == "se") {
    prog.showEventsFlag = !prog.showEventsFlag;
    confirm(prog.showEventsFlag ? "(* Showing events *)" : "(* Hiding events *)");
  } else if (word == "time") {
    prog.timingFlag = true;
    confirm("(* Displaying timing information *)");
  } else if (word == "notime") {
    prog.timingFlag = false;
    confirm("(* Hiding timing information *)");
  } else if (word == "verbose" || word == "v") {
    setVerbose(arguments);
  } else if (word == "version") {
    THEMAIN::printVersion();
  } else {
    return false;
  }
  return true;
}

bool getOption(const std::string& word, const std::string& argumentText) {
  TextArguments arguments(argumentText);
  return getOption(word, arguments);
}
