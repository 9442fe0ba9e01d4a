#include "frontend/commandLoopDEF.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deduction/databaseDEF.h"
#include "deduction/literalDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/translatorDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"
#include "frontend/options.h"
#include "frontend/queryRoad.h"
#include "frontend/usage.h"
#include "relations/relationDEF.h"

namespace {

constexpr int endOfInput = -1;
constexpr int lineFeed = '\n';
// "load" refuses to nest deeper than this, so that a long chain of files loading one another
// cannot exhaust the stack.
constexpr int maxLoadDepth = 64;

// The number of command loops running inside one another.
int loopDepth = 0;

// White space for the command loop: every byte outside 33 to 127.
bool isWhite(int c) { return c < 33 || c > 127; }

// Answers true for a byte skipped before a statement: white space, except a byte that begins
// a UTF-8 letter (lead bytes 0xC3 to 0xEE and 0xF0 to 0xF4; 0xC2 and 0xEF, which begin the
// no-break space and the byte order mark, stay blank), so that a name written in another
// script is reported by the statement it begins.
bool skippedBeforeStatement(int c) {
  return isWhite(c) && !((c >= 0xC3 && c <= 0xEE) || (c >= 0xF0 && c <= 0xF4));
}

// The identity of an open file (device and inode), whatever path named it.
using FileIdentity = std::pair<dev_t, ino_t>;

// The files being read by the command loops running inside one another, outermost first.
std::vector<FileIdentity>& loadChain() {
  static auto* chain = new std::vector<FileIdentity>();
  return *chain;
}

// Answers the identity of `file`; false when it has none (it cannot be examined).
bool identify(std::FILE* file, FileIdentity& identity) {
  struct stat status;
  if (file == nullptr || ::fstat(::fileno(file), &status) != 0) return false;
  identity = {status.st_dev, status.st_ino};
  return true;
}

// Marks `file` as being read for as long as the object lives.
class ChainEntry {
 public:
  explicit ChainEntry(std::FILE* file) : entered(identify(file, identity)) {
    if (entered) loadChain().push_back(identity);
  }
  ChainEntry(const ChainEntry&) = delete;
  ChainEntry& operator=(const ChainEntry&) = delete;
  ~ChainEntry() {
    if (entered) loadChain().pop_back();
  }

 private:
  FileIdentity identity;
  bool entered;
};

// Answers true when `file` is already being read by a command loop of the current chain.
bool beingLoaded(std::FILE* file) {
  FileIdentity identity;
  if (!identify(file, identity)) return false;
  const std::vector<FileIdentity>& chain = loadChain();
  return std::find(chain.begin(), chain.end(), identity) != chain.end();
}

}  // namespace

void runCommandLoop(std::FILE* input, const std::string& baseDirectory, bool interactive) {
  if (input == nullptr) return;
  // Standard input keeps one buffer for the whole run, so that a loop ended by "exit" leaves
  // what it has not read to a later "-".
  static ProgramInput* standardInput = nullptr;
  std::unique_ptr<ProgramInput> fileText;
  ProgramInput* text;
  if (input == stdin) {
    if (standardInput == nullptr) standardInput = new ProgramInput(stdin);
    text = standardInput;
  } else {
    fileText = std::make_unique<ProgramInput>(input);
    text = fileText.get();
  }
  text->setInterruptible(interactive);
  ChainEntry reading(input);
  parseCommand loop;
  loop.input = text;
  loop.baseDirectory = baseDirectory;
  loop.interactive = interactive;
  loop.run();
}

void parseCommand::run() {
  if (input == nullptr) return;
  ++loopDepth;
  parser.lineNumber = 1;
  parser.input = input;
  parser.interactive = interactive;
  // Ctrl-C while the keyboard is read drops what was typed of the statement or command: the
  // next prompt comes on a line of its own.
  const auto droppedTypedLine = [this] {
    if (!input->takeInterrupt()) return false;
    screen() << '\n';
    return true;
  };
  for (;;) {
    if (interactive) {
      // A query that Ctrl-C stopped in a file read by "load" ends that file; here it is over.
      // A Ctrl-C that came while a command ran has nothing left to stop.
      queryInterrupted = false;
      if (stopReason() == QueryStop::interrupted) program().queryStop = 0;
      parser.settleParseTimer();
      screen() << "Hi! > ";
    } else {
      // Ctrl-C in interactive mode stops the file being read (only there is it caught).
      if (stopReason() == QueryStop::interrupted) {
        program().queryStop = 0;
        screen() << "(* Interrupted *)\n";
        queryInterrupted = true;
      }
      // A query that Ctrl-C stopped ends the reading of the file: the prompt comes back.
      if (queryInterrupted) break;
    }
    int c = input->peek();
    while (c != endOfInput && skippedBeforeStatement(c)) {
      input->get();
      if (c == lineFeed) ++parser.lineNumber;
      c = input->peek();
    }
    if (c == endOfInput) {
      if (droppedTypedLine()) continue;
      break;
    }
    if (c == '~') {
      parser.settleParseTimer();
      input->get();
      const bool goOn = executeCommand();
      // What a command prints (a "~t" progress mark above all) is written at once.
      flushScreen();
      if (!goOn) break;
      continue;
    }
    parser.database = theMain().database;
    parser.run();
    if (droppedTypedLine()) continue;
    lastFailed = parser.errorFlag;
    if (lastFailed && interactive) interactiveUsage();
  }
  parser.settleParseTimer();
  theMain().currentProgram = programKept(parser.relationalDatabase) ? parser.relationalDatabase : nullptr;
  --loopDepth;
}

void parseCommand::getArgument() {
  argumentWords.clear();
  argumentText.clear();
  int c = input->peek();
  while (c == ' ') {
    input->get();
    c = input->peek();
  }
  for (;;) {
    c = input->get();
    if (c == endOfInput || c == lineFeed) break;
    argumentText.push_back(static_cast<char>(c));
  }
  std::string word;
  for (char ch : argumentText) {
    if (isWhite(static_cast<unsigned char>(ch))) {
      if (!word.empty()) argumentWords.push_back(word);
      word.clear();
    } else {
      word.push_back(ch);
    }
  }
  if (!word.empty()) argumentWords.push_back(word);
  ++parser.lineNumber;
}

bool parseCommand::executeCommand() {
  commandWord.clear();
  for (int c = input->peek(); c != endOfInput && !isWhite(c); c = input->peek()) {
    commandWord.push_back(static_cast<char>(input->get()));
  }
  getArgument();
  // A command line cut short by Ctrl-C is not run.
  if (input->takeInterrupt()) {
    screen() << '\n';
    return true;
  }
  if (getOption(commandWord, argumentText)) return true;
  const std::string& w = commandWord;
  if (w == "delete" || w == "d") {
    deleteCommand();
  } else if (w == "load" || w == "l") {
    loadCommand();
  } else if (w == "print" || w == "p") {
    printCommand();
  } else if (w == "reset" || w == "r") {
    resetCommand();
  } else if (w == "status" || w == "s") {
    statusCommand();
  } else if (w == "type" || w == "t") {
    screen() << "(* " << argumentText << " *)\n";
  } else if (w == "exit" || w == "e" || w == "quit" || w == "q") {
    return false;
  } else if (w == "help" || w == "h" || w == "?") {
    interactiveUsage();
  } else {
    THEMAIN::wrongCommand(commandWord);
    interactiveUsage();
  }
  return true;
}

void parseCommand::deleteCommand() {
  THEMAIN& main = theMain();
  for (const std::string& word : argumentWords) {
    BaseRelation* relation = main.database->relations->exists(word);
    main.foundRelation = relation;
    if (relation == nullptr) {
      THEMAIN::relationNotFoundError(commandWord, word);
      continue;
    }
    // A new empty store, deliberately neither initialised nor named.
    relation->setStore(new wood());
  }
}

void parseCommand::loadCommand() {
  if (argumentText.empty()) {
    interactiveUsage();
    return;
  }
  THEMAIN& main = theMain();
  loadPath = convertPath(expandVariables(argumentText), baseDirectory);
  if (loopDepth >= maxLoadDepth) {
    screen() << "(* ~" << commandWord << ": files nested more than " << maxLoadDepth
             << " deep, " << loadPath << " not loaded *)\n";
    return;
  }
  main.openFailed = false;
  loadFile.open(loadPath);
  if (main.openFailed || !loadFile.isOpen()) {
    THEMAIN::openError(loadPath);
    return;
  }
  if (beingLoaded(loadFile.file())) {
    // A file that loads itself, directly or through others, would be read without end.
    loadFile.close();
    screen() << "(* ~load: " << loadPath << " is already being loaded, not loaded again *)\n";
    return;
  }
  OutputControl& trace = program().mainOutput;
  if (trace.test(0)) {
    trace.beginOutput("(* Loading file ");
    screen() << loadPath;
    trace.endOutput(" *)");
  }
  {
    ChainEntry reading(loadFile.file());
    ProgramInput text(loadFile.file());
    parseCommand nested;
    nested.input = &text;
    nested.baseDirectory = THEMAIN::baseName(loadPath);
    nested.interactive = false;
    nested.run();
  }
  loadFile.close();
  if (trace.test(0)) {
    trace.beginOutput("(* File ");
    screen() << loadPath;
    trace.endOutput(" loaded *)");
  }
}

Relation* parseCommand::lookUp(const std::string& name) const {
  RelationalDatabase* current = theMain().currentProgram;
  if (current != nullptr && current->relations != nullptr) return current->relations->exists(name);
  return theMain().database->relations->exists(name);
}

void parseCommand::listRelations(const char* title) const {
  screen() << title << "\n";
  RelationalDatabase* current = theMain().currentProgram;
  BaseRelationList* relations =
      current != nullptr && current->relations != nullptr ? current->relations : theMain().database->relations;
  relations->scan([](BaseRelation* r) {
    if (r != nullptr) screen() << r->name << "\n";
  });
}

namespace {

// Answers true when `name` is an adorned name of `plain` with `arity` letters: "@", one
// "b" or "f" per argument, then `plain`.
bool isAdornedCopy(const std::string& name, int32_t arity, const std::string& plain) {
  const auto letters = static_cast<std::size_t>(arity < 0 ? 0 : arity);
  if (name.size() != 1 + letters + plain.size() || name[0] != '@') return false;
  for (std::size_t k = 1; k <= letters; ++k) {
    if (name[k] != 'b' && name[k] != 'f') return false;
  }
  return name.compare(1 + letters, plain.size(), plain) == 0;
}

// Answers true when a rule of `database` has the head `name`.
bool headsRule(DeductiveDatabase* database, const std::string& name) {
  bool heads = false;
  database->rules.scan([&](Rule* rule) {
    if (rule != nullptr && rule->head != nullptr && rule->head->name == name) heads = true;
  });
  return heads;
}

}  // namespace

void parseCommand::printCommand() {
  THEMAIN& main = theMain();
  if (programKept(parser.relationalDatabase)) main.currentProgram = parser.relationalDatabase;
  // What the command makes of the program goes with it.
  InLastProgram inProgram;
  if (argumentWords.empty()) {
    listRelations("(* Relations in Database: *)");
    return;
  }
  RelationalDatabase* current = main.currentProgram;
  for (const std::string& word : argumentWords) {
    auto* found = static_cast<BaseRelation*>(lookUp(word));
    // The adorned relations of a magic-set evaluation ("@", one letter per argument, the
    // name) hold the tuples derived for the predicate; they are shown under its name.
    std::vector<BaseRelation*> adorned;
    if (current != nullptr && current->relations != nullptr) {
      current->relations->scan([&](BaseRelation* r) {
        if (r != nullptr && isAdornedCopy(r->name, r->arity, word)) adorned.push_back(r);
      });
    }
    // A derived relation that the last query did not need is derived for the command.
    if (current != nullptr && adorned.empty() && (found == nullptr || found->outsideCone) &&
        headsRule(main.database, word)) {
      if (BaseRelation* derived = evaluateForDisplay(main.database, word)) found = derived;
    }
    main.foundRelation = found;
    if (found == nullptr && adorned.empty()) {
      THEMAIN::relationNotFoundError(commandWord, word);
      continue;
    }
    if (!adorned.empty()) {
      BaseRelation* merged = nullptr;
      if (found != nullptr) {
        merged = found->clone();
      } else {
        merged = new BaseRelation();
        merged->name = word;
        merged->arity = adorned.front()->arity;
        merged->init();
      }
      main.mergedRelation = merged;
      for (BaseRelation* r : adorned) {
        if (r->arity == merged->arity) merged->union_(r, 1.0);
      }
      main.foundRelation = merged;
    }
    main.foundRelation->displayAnswer();
  }
}

void parseCommand::resetCommand() {
  THEMAIN& main = theMain();
  DeductiveDatabase* database = main.database;
  if (argumentWords.empty()) {
    database->init();
    return;
  }
  for (const std::string& word : argumentWords) {
    bool ruleDeleted = false;
    for (int32_t i = 1; i <= database->rules.count; ++i) {
      Rule* rule = database->rules.get(i);
      if (rule == nullptr || database->rules.isPlaceholder(rule)) continue;
      if (rule->head != nullptr && rule->head->name == word) {
        database->rules.delete_(rule);
        ruleDeleted = true;
      }
    }
    BaseRelation* relation = database->relations->exists(word);
    main.foundRelation = relation;
    if (relation != nullptr) {
      relation->init();
    } else if (!ruleDeleted) {
      THEMAIN::relationNotFoundError(commandWord, word);
    }
  }
}

void parseCommand::statusCommand() {
  THEMAIN& main = theMain();
  main.currentProgram = translateForStatus(main.database, program().magicSetsFlag);
  if (argumentWords.empty()) {
    listRelations("(* Relations in database: *)");
    return;
  }
  for (const std::string& word : argumentWords) {
    auto* found = static_cast<BaseRelation*>(lookUp(word));
    main.foundRelation = found;
    if (found == nullptr) {
      THEMAIN::relationNotFoundError(commandWord, word);
      continue;
    }
    std::ostream& out = screen();
    out << "Arity           : " << found->arity << "\n";
    out << "Disjointnes key : ";
    if (found->disjointnessKey != nullptr) found->disjointnessKey->display(out, 0);
    out << "\n";
    out << "Number of tuples: " << found->count() << "\n";
    if (found->equation != nullptr) {
      out << "Equation        :\n";
      found->equation->display(out, 2);
    }
  }
}
