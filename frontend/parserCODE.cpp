#include "frontend/parserDEF.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "deduction/builtInDEF.h"
#include "external/confStoreDEF.h"
#include "deduction/databaseDEF.h"
#include "deduction/literalDEF.h"
#include "deduction/parameterDEF.h"
#include "deduction/ruleDEF.h"
#include "deduction/subgoalsDEF.h"
#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"
#include "frontend/queryRoad.h"
#include "relations/relationDEF.h"

namespace {

constexpr int endOfInput = -1;
constexpr int lineFeed = '\n';
constexpr int blank = ' ';
// The parser's traces are written at this level of "parser".
constexpr int traceLevel = 2;

// Character classes of program text (ASCII only; every test is on one byte).
bool isLower(int c) { return c >= 'a' && c <= 'z'; }
bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isPredicateBeginning(int c) { return isLower(c); }
bool isWord(int c) { return isLower(c) || isUpper(c) || isDigit(c) || c == '_'; }
bool isConstantBeginning(int c) { return isLower(c) || isDigit(c) || c == '.'; }
bool isVariableBeginning(int c) { return isUpper(c) || c == '_'; }
bool isReal(int c) { return isDigit(c) || c == '.'; }
bool isBuiltIn(int c) { return c == '>' || c == '<' || c == '=' || c == '/'; }

// Answers a new, initialised comparison of the class that `symbol` names, the complementary
// one when `negated`; none for an unknown symbol.
BuiltIn* makeBuiltIn(const std::string& symbol, bool negated) {
  BuiltIn* b = nullptr;
  if (symbol == "=") {
    b = negated ? static_cast<BuiltIn*>(new NotEqualBuiltIn) : new EqualBuiltIn;
  } else if (symbol == "<>") {
    b = negated ? static_cast<BuiltIn*>(new EqualBuiltIn) : new NotEqualBuiltIn;
  } else if (symbol == ">") {
    b = negated ? static_cast<BuiltIn*>(new LowerEqualBuiltIn) : new GreaterBuiltIn;
  } else if (symbol == "<") {
    b = negated ? static_cast<BuiltIn*>(new GreaterEqualBuiltIn) : new LowerBuiltIn;
  } else if (symbol == ">=") {
    b = negated ? static_cast<BuiltIn*>(new LowerBuiltIn) : new GreaterEqualBuiltIn;
  } else if (symbol == "<=") {
    b = negated ? static_cast<BuiltIn*>(new GreaterBuiltIn) : new LowerEqualBuiltIn;
  }
  if (b != nullptr) b->init();
  return b;
}

// Answers, for a predicate without a scheme that the loaded configuration names, the note
// that it is used once its key is declared (a key over all of its `arity` positions shown);
// the empty text for any other predicate.
std::string configurationNote(const std::string& name, int32_t arity) {
  ConfStore* external = program().externalStore;
  if (external == nullptr || !external->exists(name)) return {};
  std::string note = " " + name;
  note += " is in the external configuration and is used once its key is declared, e.g. #";
  note += name + "(";
  for (int32_t i = 0; i < arity; ++i) note += i == 0 ? "dk" : ",dk";
  return note + ").";
}

}  // namespace

ProgramInput::ProgramInput(std::FILE* file)
    : descriptor(file == nullptr ? -1 : fileno(file)),
      flushBeforeRead(descriptor == STDIN_FILENO),
      buffer(static_cast<char*>(std::malloc(bufferSize))) {
  if (buffer == nullptr || descriptor < 0) ended = true;
}

ProgramInput::~ProgramInput() { std::free(buffer); }

bool ProgramInput::refill() {
  if (ended || interrupted) return false;
  if (flushBeforeRead) flushScreen();
  // The byte read last stays in front of the new ones, so that `unget` can give it back.
  std::size_t kept = 0;
  if (length > 0) {
    buffer[0] = buffer[length - 1];
    kept = 1;
  }
  position = length = kept;
  for (;;) {
    if (interruptible && interruptedBeforeInput()) {
      interrupted = true;
      position = length = 0;
      return false;
    }
    ssize_t n = ::read(descriptor, buffer + kept, capacity - kept);
    if (n > 0) {
      length = kept + static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    ended = true;
    return false;
  }
}

void ProgramInput::giveBack(std::string_view text) {
  if (text.empty()) return;
  const std::size_t unread = length - position;
  // One byte stays in front, so that `unget` still has the byte read last.
  const std::size_t size = 1 + text.size() + unread;
  char* target = buffer;
  if (size > capacity) {
    target = static_cast<char*>(std::malloc(size));
    if (target == nullptr) return;
    capacity = size;
  }
  const char last = position > 0 ? buffer[position - 1] : '\0';
  std::memmove(target + 1 + text.size(), buffer + position, unread);
  std::memcpy(target + 1, text.data(), text.size());
  target[0] = last;
  if (target != buffer) {
    std::free(buffer);
    buffer = target;
  }
  position = 1;
  length = size;
}

bool ProgramInput::interruptedBeforeInput() const {
  sigset_t interrupt;
  sigset_t previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &interrupt, &previous);
  bool stop = stopReason() == QueryStop::interrupted;
  pollfd ready{descriptor, POLLIN, 0};
  // The wait lets SIGINT in only while it waits, so a Ctrl-C after the look ends it.
  while (!stop && ::ppoll(&ready, 1, nullptr, &previous) < 0 && errno == EINTR) {
    stop = stopReason() == QueryStop::interrupted;
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (stop) program().queryStop = 0;
  return stop;
}

void parser::parse_error(const std::string& message, const std::string& a, const std::string& b) {
  errorFlag = true;
  errorReported = true;
  // A statement cut short by Ctrl-C is dropped without a word.
  if (input != nullptr && input->interruptPending()) return;
  screen() << "(* Parse error in line " << lineNumber << ": " << message << a << b << " *)\n";
}

void parser::parse_warning(const std::string& message, const std::string& a, const std::string& b) {
  if (input != nullptr && input->interruptPending()) return;
  screen() << "(* Parse warning in line " << lineNumber << ": " << message << a << b << " *)\n";
}

void parser::consumed(int c) {
  byteBefore = lastByte;
  lastByte = c;
  if (c == lineFeed) {
    // A quoted constant ends on its own line.
    inQuote = false;
    ++lineNumber;
    lineBegun = true;
  } else if (c > blank) {
    beganLine = lineBegun;
    lineBegun = false;
  }
}

int parser::stopped() {
  errorFlag = true;
  return note(endOfInput);
}

int parser::stoppedAtLineEnd() {
  // The line feed is left to the command loop, which counts it.
  input->unget();
  atLineEnd = true;
  return stopped();
}

int parser::getSymbol() {
  for (;;) {
    int c = input->get();
    if (c == endOfInput) return stopped();
    if (c == lineFeed && lineBound) return stoppedAtLineEnd();
    consumed(c);
    if (c > blank) return note(c);
  }
}

int parser::getSpecialSymbol(int target) {
  for (;;) {
    int c = input->get();
    if (c == endOfInput) return stopped();
    if (c == lineFeed && lineBound) return stoppedAtLineEnd();
    consumed(c);
    if (c == target) return note(c);
  }
}

int parser::getChar() {
  int c = input->get();
  if (c == endOfInput) return stopped();
  if (c == lineFeed && lineBound) return stoppedAtLineEnd();
  consumed(c);
  return note(c);
}

int parser::listSymbol() {
  const int c = getSymbol();
  if (c == '.' ? pointEndsLine() : beginsStatement()) {
    // The character that begins the next statement is read again by it.
    if (c != '.') {
      input->unget();
      lineBegun = true;
    }
    listCut = true;
    return stopped();
  }
  return c;
}

void parser::listEnded(int32_t openedIn, const std::string& quoted) {
  const std::string opened = std::to_string(openedIn);
  cutShort = true;
  if (listCut || (atLineEnd && !inQuote)) {
    parse_error("Missing ) in the parameter list opened in line ", opened);
  } else if (atLineEnd) {
    parse_error("Missing closing \" of the quoted constant opened in line ", std::to_string(quoteLine));
  } else if (!inQuote) {
    parse_error("Unexpected end of file inside the parameter list opened in line ", opened);
  } else {
    parse_error("Unexpected end of file inside the quoted constant opened in line ",
                std::to_string(quoteLine));
    // What follows the quote's line is read again, from the line feed that ends it.
    const std::size_t lineEnd = quoted.find('\n');
    if (lineEnd != std::string::npos) {
      input->giveBack(std::string_view(quoted).substr(lineEnd));
      lineNumber = quoteLine;
    }
    inQuote = false;
  }
}

int parser::note(int c) {
  lastRead = c;
  if (inQuote) {
    if (c == '"') inQuote = false;
  } else if (c == '"') {
    inQuote = true;
    quoteLine = lineNumber;
  } else if (c == '(') {
    ++depth;
  } else if (c == ')' && depth > 0) {
    --depth;
  }
  return c;
}

bool parser::statementEnded() const {
  return lastRead == endOfInput || (lastRead == '.' && depth == 0 && !inQuote);
}

bool parser::beginsStatement() {
  if (!beganLine) return false;
  if (lastRead == '~' || lastRead == '#') return true;
  return lastRead == '?' && input->peek() == '-';
}

bool parser::pointEndsLine() {
  for (int c = input->peek(); c != endOfInput && c != lineFeed && c <= blank; c = input->peek()) {
    input->get();
  }
  const int c = input->peek();
  return c == endOfInput || c == lineFeed;
}

void parser::skipStatement(bool lineOnly) {
  int previous = lastRead;
  for (;;) {
    const int c = input->peek();
    if (c == endOfInput) return;
    if (c == lineFeed && (interactive || lineOnly)) return;
    // A command line or a key declaration is never part of a statement.
    if ((c == '~' || c == '#') && lineBegun) return;
    input->get();
    consumed(c);
    if (c <= blank) continue;
    // Nor is a query that begins a line.
    if (c == '?' && beganLine && input->peek() == '-') {
      input->unget();
      lineBegun = true;
      return;
    }
    note(c);
    // The point of a number ("-0.5 p(a).") does not end the statement.
    const bool decimalPoint = c == '.' && isDigit(previous) && isDigit(input->peek());
    previous = c;
    if (decimalPoint) continue;
    if (statementEnded()) return;
    if (c == '.' && pointEndsLine()) return;
  }
}

bool parser::weightFollows() {
  for (int c = input->peek(); c != endOfInput && c != lineFeed && c <= blank; c = input->peek()) {
    input->get();
  }
  return isDigit(input->peek());
}

void parser::settleParseTimer() {
  if (parseTimerOwed) program().parseTimer.stop();
  parseTimerOwed = false;
}

void parser::run() {
  PROGRAM& p = program();
  if (!parseTimerOwed || !p.parseTimer.running) p.parseTimer.start();
  parseTimerOwed = false;
  depth = 0;
  inQuote = false;
  atLineEnd = false;
  listCut = false;
  cutShort = false;
  errorReported = false;
  underscores = 0;
  currentChar = getSymbol();
  statementLine = lineNumber;
  // The statement's first character begins it whatever it is.
  beganLine = false;
  errorFlag = false;
  // At the prompt a statement ends with its typed line; a comment may go on.
  lineBound = interactive && currentChar != '(';
  // After an error inside a fact, rule, query or key declaration the rest of the statement
  // is skipped, so that nothing of it is read as a statement of its own.
  bool skipOnError = true;
  // A statement that begins with a wrong character has no known form: its skip stays on its
  // line.
  bool lineOnly = false;
  // A statement that fails on the line where a comment holding "(*" ended is most likely
  // the rest of that comment: its skip stays on the line.
  const bool afterNestedComment = nestedCommentLine == lineNumber;
  nestedCommentLine = 0;
  if (currentChar == '(') {
    skipOnError = false;
    readComment();
  } else if (isDigit(currentChar) || isLower(currentChar)) {
    readFactOrRule(currentChar);
  } else if (currentChar == '?') {
    readQuery();
  } else if (currentChar == '#') {
    readKey();
  } else if (currentChar == endOfInput) {
    errorFlag = true;
  } else {
    std::string character(1, static_cast<char>(currentChar));
    completeCharacter(character);
    parse_error("Line does not start with a valid character:", character);
    // The statement that the wrong character begins is skipped. A point is a statement's end
    // of its own, unless digits follow it on its line: a weight without its leading digit.
    lineOnly = true;
    if (currentChar == '.') {
      skipOnError = weightFollows();
      if (skipOnError) lastRead = blank;
    }
  }
  if (afterNestedComment) lineOnly = true;
  if (errorFlag && skipOnError && currentChar != endOfInput && lastRead == endOfInput &&
      !errorReported) {
    // The statement stopped at the end of the input, or of the typed line, without a word.
    if (atLineEnd) {
      parse_error("Statement not finished by . at the end of the line");
    } else {
      parse_error("Unexpected end of file inside the statement begun in line ",
                  std::to_string(statementLine));
    }
  }
  lineBound = false;
  if (errorFlag && skipOnError && !cutShort && !statementEnded() &&
      !(lastRead == '.' && pointEndsLine())) {
    if (beginsStatement()) {
      // The character that ended the broken statement begins the next one: it is read again.
      input->unget();
      lineBegun = true;
    } else {
      skipStatement(lineOnly);
    }
  }
  parseTimerOwed = true;
}

void parser::readComment() {
  OutputControl& trace = program().parserOutput;
  if (trace.test(traceLevel)) trace.beginOutput("Comment: ");
  if (getSymbol() != '*') {
    errorFlag = true;
    return;
  }
  bool innerOpening = false;
  for (;;) {
    if (getSpecialSymbol('*') == endOfInput) {
      parse_error("Unexpected end of file before closing comment");
      return;
    }
    innerOpening = innerOpening || byteBefore == '(';
    if (getSymbol() == ')') break;
  }
  if (innerOpening) nestedCommentLine = lineNumber;
  if (trace.test(traceLevel)) trace.endOutput("(* *)");
}

void parser::completeCharacter(std::string& text) {
  if (text.empty() || static_cast<unsigned char>(text.back()) < 0xC0) return;
  for (int c = input->peek(); c >= 0x80 && c <= 0xBF; c = input->peek()) {
    input->get();
    consumed(c);
    note(c);
    text.push_back(static_cast<char>(c));
  }
}

int parser::readName(int first, std::string& name, bool headError) {
  name.assign(1, static_cast<char>(first));
  for (;;) {
    int c = getSymbol();
    if (c == endOfInput || c == '(') return c;
    name.push_back(static_cast<char>(c));
    if (!isWord(c)) {
      completeCharacter(name);
      if (headError) {
        parse_error("Missing parameter list for predicate ", name);
      } else {
        parse_error("Predicate ", name, " contains a wrong symbol");
      }
      return c;
    }
  }
}

BasicEvent* parser::readParameterList(int c) {
  if (c != '(') {
    errorFlag = true;
    return nullptr;
  }
  OutputControl& trace = program().parserOutput;
  if (trace.test(traceLevel)) trace.beginOutput("Parameter: ");
  const int32_t openedIn = lineNumber;
  auto* tuple = new BasicEvent();
  terms.clear();
  std::string text;
  while (!errorFlag && c != ')') {
    c = listSymbol();
    if (c == endOfInput) break;
    if (c == '"') {
      text.assign(1, '"');
      for (;;) {
        // A quote still open at the end of its line is that line's error; reading goes on
        // with the next line.
        if (input->peek() == lineFeed) {
          atLineEnd = true;
          stopped();
          break;
        }
        int d = getChar();
        if (d == endOfInput) break;
        text.push_back(static_cast<char>(d));
        if (d == '"') break;
      }
      if (errorFlag) {
        listEnded(openedIn, text);
        break;
      }
      terms.push_back(Term{false, text});
      tuple->insert(text);
      c = listSymbol();
      if (c == endOfInput) break;
      continue;
    }
    text.clear();
    const int32_t textLine = lineNumber;
    while (c != endOfInput && c != ',' && c != ')' && !(c == '(' && !text.empty())) {
      text.push_back(static_cast<char>(c));
      c = listSymbol();
    }
    if (c == endOfInput) break;
    if (c == '(') {
      plainParenthesis(openedIn, textLine, text);
      break;
    }
    if (text.empty()) {
      // The rest of the statement is skipped after the list (see run).
      parse_error("Missing parameter.");
      break;
    }
    const int head = static_cast<unsigned char>(text[0]);
    if (isConstantBeginning(head)) {
      terms.push_back(Term{false, text});
    } else if (isVariableBeginning(head)) {
      terms.push_back(Term{true, text});
      if (text == "_" && ++underscores == 2) underscoreLine = lineNumber;
    } else {
      parse_error("Invalid parameter ", text, ": neither a constant nor a variable");
    }
    tuple->insert(text);
  }
  if (c == endOfInput && !cutShort) listEnded(openedIn, {});
  if (trace.test(traceLevel)) traceParameters();
  return tuple;
}

void parser::plainParenthesis(int32_t openedIn, int32_t textLine, const std::string& text) {
  // "bob.parent(" is a statement's "." and the next statement: the list was left without its
  // ")". The next statement is read from the text after that ".", when nothing of it lies on
  // an earlier line.
  for (std::size_t point = text.find('.'); point != std::string::npos && textLine == lineNumber;
       point = text.find('.', point + 1)) {
    std::size_t i = point + 1;
    while (i < text.size() && isReal(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size() || !isLower(static_cast<unsigned char>(text[i]))) continue;
    std::size_t j = i;
    while (j < text.size() && isWord(static_cast<unsigned char>(text[j]))) ++j;
    if (j != text.size()) continue;
    parse_error("Missing ) in the parameter list opened in line ", std::to_string(openedIn));
    input->giveBack(text.substr(point + 1) + "(");
    cutShort = true;
    return;
  }
  parse_error("Invalid parameter ", text + "(", ": a plain parameter cannot hold (, write it between double quotes");
}

void parser::traceParameters() const {
  OutputControl& trace = program().parserOutput;
  std::string text = "(";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) text += ", ";
    text += terms[i].text;
  }
  trace.beginOutput(text);
  trace.endOutput(")");
}

void parser::warnRepeatedUnderscore() {
  if (underscores < 2) return;
  const int32_t current = lineNumber;
  lineNumber = underscoreLine;
  parse_warning("_ stands more than once: each _ is the same variable (write _1, _2, ... for ",
                "different ones)");
  lineNumber = current;
}

ParameterList* parser::makeParameters() const {
  auto* list = new ParameterList;
  list->init();
  for (const Term& t : terms) {
    if (t.variable) {
      list->append(new Variable(t.text));
    } else {
      list->append(new Constant(t.text));
    }
  }
  return list;
}

void parser::readFactOrRule(int first) {
  PROGRAM& p = program();
  OutputControl& trace = p.parserOutput;
  if (trace.test(traceLevel)) trace.singleLine("Fact / Rule:");
  double weight = 1.0;
  int c = first;
  std::string number;
  if (!isLower(first)) {
    int points = 0;
    while (c != endOfInput && isReal(c)) {
      if (c == '.') ++points;
      number.push_back(static_cast<char>(c));
      c = getSymbol();
    }
    if (c == endOfInput) return;
    if (points > 1) {
      parse_error("Invalid number ", number);
      return;
    }
    weight = std::strtod(number.c_str(), nullptr);
  }
  if (!isPredicateBeginning(c)) {
    parse_error("Predicate does not start with a lowercase character");
    return;
  }
  std::string name;
  if (trace.test(traceLevel)) trace.beginOutput("Predicate: ");
  c = readName(c, name, true);
  if (trace.test(traceLevel)) trace.endOutput(name);
  if (errorFlag) return;
  BasicEvent* tuple = readParameterList(c);
  if (errorFlag) return;
  c = getSymbol();
  if (c == '.') {
    if (trace.test(traceLevel)) screen() << ".\n";
    // A fact has no variables to bind: one read as text would answer no query.
    for (const Term& t : terms) {
      if (!t.variable) continue;
      std::string constants;
      if (isUpper(static_cast<unsigned char>(t.text[0]))) {
        constants = t.text;
        constants[0] = static_cast<char>(constants[0] - 'A' + 'a');
        constants += " or ";
      }
      constants += "\"" + t.text + "\"";
      parse_error("Variable ", t.text,
                  " in fact " + name + ": a fact holds constants only, such as " + constants +
                      ", fact not inserted");
      return;
    }
    if (weight > 1.0) {
      parse_warning("Probability " + number + " is greater than 1. ", name, " fact not inserted.");
      errorFlag = true;
      return;
    }
    tuple->probability = weight;
    p.joinTime.start();
    double groupSum = 0.0;
    const int status = database->insertProgramFact(name, tuple, groupSum);
    p.joinTime.stop();
    if (status == DeductiveDatabase::factGroupAboveOne) {
      std::string sum;
      BasicEvent::formatProbability(groupSum, sum);
      std::string fact = " fact ";
      tuple->Tuple::displayTo(fact);
      fact.pop_back();  // the answer line's closing "."
      parse_warning("Probability " + sum + " of the key group is greater than 1. ", name,
                    fact + " not inserted.");
      errorFlag = true;
    } else if (status == DeductiveDatabase::factWrongArity) {
      parse_warning("Wrong arity. ", name, " fact not inserted.");
      errorFlag = true;
    } else if (status == DeductiveDatabase::factExternal) {
      std::string fact = " fact ";
      tuple->Tuple::displayTo(fact);
      fact.pop_back();
      parse_warning("External relation ", name,
                    fact + " not inserted: its tuples are read from its database.");
      errorFlag = true;
    } else if (status == DeductiveDatabase::factMerged) {
      parse_warning("Tuple ", name, " appears twice in program");
    }
    return;
  }
  if (c == ':') {
    if (getSymbol() != '-') {
      parse_error("Missing - behind : after rule head");
      return;
    }
    // The rule is made only now: a fact needs none, which keeps loading facts cheap.
    auto* rule = new Rule;
    rule->init();
    rule->weight = weight;
    rule->head->name = name;
    rule->head->parameters = makeParameters();
    rule->body = readBody(getSymbol());
    if (errorFlag) return;
    if (weight > 1.0) {
      parse_warning("Weight " + number + " is greater than 1. Rule with head ", name, " not inserted.");
      errorFlag = true;
      return;
    }
    if (!ruleFits(rule)) return;
    warnRepeatedUnderscore();
    database->insertRule(rule);
    for (const auto& [predicate, arity] : bodyFirstUses) database->noteFirstUse(predicate, arity);
    return;
  }
  parse_error("Rule without body or missing . at the end of a fact");
}

bool parser::ruleFits(Rule* rule) {
  const std::string& name = rule->head->name;
  const int32_t arity = database->arityOf(name);
  if (arity != -1 && arity != rule->head->parameters->count) {
    parse_error("Wrong arity in rule head ", name, ", rule not inserted");
    return false;
  }
  // A rule without literals (an empty body, or comparisons only) has nothing to derive from.
  LiteralList* literals = rule->body == nullptr ? nullptr : rule->body->literals;
  if (literals == nullptr || literals->count == 0) {
    parse_error("Rule with head ", name, " has no literal in its body, rule not inserted");
    return false;
  }
  return bodyFits(rule->body, rule->head->parameters, ", rule not inserted");
}

bool parser::bodyFits(Subgoals* body, ParameterList* head, const std::string& tail) {
  LiteralList* literals = body->literals;
  // The variables of the positive literals, and the first negated literal that no positive
  // literal before it binds.
  std::unordered_set<std::string_view> bound;
  bool positiveBefore = false;
  const Literal* unfit = nullptr;
  bool unshared = false;
  if (literals != nullptr) {
    literals->scan([&](Literal* literal) {
      if (literal == nullptr || literal->parameters == nullptr) return;
      if (literal->isPositive()) {
        positiveBefore = true;
        literal->parameters->scan([&](Parameter* p) {
          if (p != nullptr && p->isVariable()) bound.insert(p->text);
        });
        return;
      }
      if (unfit != nullptr) return;
      bool variables = false;
      bool shared = false;
      literal->parameters->scan([&](Parameter* p) {
        if (p == nullptr || !p->isVariable()) return;
        variables = true;
        shared = shared || bound.count(p->text) > 0;
      });
      if (!positiveBefore || (variables && !shared)) {
        unfit = literal;
        unshared = positiveBefore;
      }
    });
  }
  const Parameter* unboundHead = nullptr;
  if (head != nullptr) {
    head->scan([&](Parameter* h) {
      if (unboundHead == nullptr && h != nullptr && h->isVariable() && bound.count(h->text) == 0) {
        unboundHead = h;
      }
    });
  }
  if (unboundHead != nullptr) {
    parse_error("Variable ", unboundHead->text, " in head does not occur in a positive subgoal" + tail);
    return false;
  }
  if (unfit != nullptr) {
    if (unshared) {
      parse_error("Negated Subgoal !", unfit->name, " contains no bound variable" + tail);
    } else {
      parse_error("Subgoal !", unfit->name, " has no positive literals on the left" + tail);
    }
    return false;
  }
  BuiltInList* builtIns = body->builtIns;
  if (builtIns == nullptr) return true;
  const char* problem = nullptr;
  builtIns->scan([&](BuiltIn* builtIn) {
    if (problem != nullptr || builtIn == nullptr) return;
    if (builtIn->arguments == nullptr || builtIn->arguments->count != 2) {
      problem = "wrong number of arguments for built in subgoal";
      return;
    }
    builtIn->arguments->scan([&](Parameter* p) {
      if (problem == nullptr && p != nullptr && p->isVariable() && bound.count(p->text) == 0) {
        problem = "Variable in built-in subgoal does not appear in another subgoal";
      }
    });
  });
  if (problem == nullptr) return true;
  parse_error(problem, tail);
  return false;
}

Subgoals* parser::readBody(int c) {
  OutputControl& trace = program().parserOutput;
  if (trace.test(traceLevel)) trace.singleLine("Body:");
  if (c == '.') return nullptr;
  auto* body = new Subgoals;
  body->init();
  bodyFirstUses.clear();
  undefinedWarned.clear();
  std::string name;
  for (;;) {
    bool negated = false;
    while (c == '!') {
      negated = !negated;
      c = getSymbol();
    }
    if (c == endOfInput) return body;
    if (isBuiltIn(c)) {
      if (trace.test(traceLevel)) trace.singleLine("BuiltIn:");
      std::string symbol(1, static_cast<char>(c));
      for (;;) {
        c = getSymbol();
        if (c == endOfInput) return body;
        if (c == '(') break;
        symbol.push_back(static_cast<char>(c));
      }
      BuiltIn* builtIn = makeBuiltIn(symbol, negated);
      if (builtIn == nullptr) {
        parse_error("", symbol, " is not a valid predicate name");
        parse_error("Built in ", symbol, " contains a wrong symbol");
        return body;
      }
      readParameterList(c);
      builtIn->arguments = makeParameters();
      if (errorFlag) return body;
      body->builtIns->append(builtIn);
    } else if (isPredicateBeginning(c)) {
      Literal* literal = negated ? static_cast<Literal*>(new NegativeLiteral) : new PositiveLiteral;
      literal->init();
      c = readName(c, name, false);
      readParameterList(c);
      if (errorFlag) {
        parse_error("Expecting parameter list after predicate ", name);
        return body;
      }
      literal->name = name;
      literal->parameters = makeParameters();
      // A predicate that nothing defines has the arity of its first use, in the body of a rule
      // before or in this one.
      const int32_t count = literal->parameters->count;
      int32_t arity = database->inDatabase(name);
      const bool defined = arity != -1;
      if (!defined) arity = database->usedArity(name);
      if (arity == -1) arity = bodyFirstUses.try_emplace(name, count).first->second;
      if (arity != count) {
        parse_error("Wrong arity in subgoal ", name);
      } else if (!defined && undefinedWarned.insert(name).second) {
        parse_warning("No scheme definition for predicate ", name,
                      "." + configurationNote(name, count));
      }
      body->literals->append(literal);
    } else {
      parse_error("Expecting built in or predicate name");
      return body;
    }
    // The subgoal is complete (a wrong arity does not cut it short): the next character
    // ends it.
    c = getSymbol();
    if (c == '.') return body;
    if (c != '&') {
      parse_error("Missing operator between subgoals or missing . at end of a rule");
      return body;
    }
    if (errorFlag) return body;
    c = getSymbol();
  }
}

void parser::readKey() {
  OutputControl& trace = program().parserOutput;
  if (trace.test(traceLevel)) trace.singleLine("Disjointnes Key:");
  int c = getSymbol();
  if (!isPredicateBeginning(c)) {
    parse_error("Predicate does not start with a lower key");
    return;
  }
  std::string name;
  if (trace.test(traceLevel)) trace.beginOutput("Predicate: ");
  c = readName(c, name, true);
  if (trace.test(traceLevel)) trace.endOutput(name);
  if (c != '(') return;
  // A failure inside the list does not stop the declaration; the rest of the statement is
  // skipped after it (see run).
  readParameterList(c);
  // A list that ended before its ")" ends the declaration.
  if (cutShort) return;
  const bool listFailed = errorFlag;
  bool keyRefused = false;
  const auto count = static_cast<int32_t>(terms.size());
  BaseRelation* relation = database->relations->get(name, count);
  if (relation == nullptr) relation = database->relations->exists(name);
  if (relation != nullptr && relation->arity != count) {
    parse_error("The arity of a predicate cannot be changed.");
  } else if (relation != nullptr) {
    auto* positions = new ListOfInteger;
    bool otherAttribute = false;
    for (int32_t i = 0; i < count; ++i) {
      const std::string& item = terms[static_cast<std::size_t>(i)].text;
      if (item == "dk") {
        positions->append(i + 1);
      } else if (item == "av") {
        otherAttribute = true;
      } else {
        parse_error("Parameter ", item, " cannot be used to specify a disjointnes key.");
      }
    }
    ListOfInteger* key = otherAttribute ? positions : nullptr;
    double groupSum = 0.0;
    std::string group;
    if (database->keyFits(relation, key, groupSum, group)) {
      relation->disjointnessKey->keyPositions = key;
    } else {
      // The facts stored already cannot exclude each other: they stay as they are.
      std::string sum;
      BasicEvent::formatProbability(groupSum, sum);
      parse_warning("Probability " + sum + " of the key group " + group + " is greater than 1. ",
                    name, " key not declared.");
      keyRefused = true;
    }
  }
  // A relation that the loaded configuration names becomes external, also after an arity
  // error; one that is external already stays as it is.
  ConfStore* external = program().externalStore;
  if (relation != nullptr && external != nullptr && !relation->is_extern() &&
      external->exists(name)) {
    // The facts stored so far stay behind in the store that the external one replaces.
    const int32_t stored = relation->store == nullptr ? 0 : relation->store->countTuple();
    if (stored > 0) {
      parse_warning("Relation ", name,
                    " is external from this key on: its " + std::to_string(stored) +
                        (stored == 1 ? " fact stored before is" : " facts stored before are") +
                        " set aside, its tuples are read from its database.");
    }
    relation->initExtern(name);
  }
  if (!listFailed && getSymbol() != '.') errorFlag = true;
  if (keyRefused) errorFlag = true;
}

void parser::readQuery() {
  OutputControl& trace = program().parserOutput;
  if (trace.test(traceLevel)) trace.singleLine("Query:");
  if (getSymbol() != '-') {
    parse_error("Missing - behind ? at the beginning of a query");
    return;
  }
  Subgoals* query = readBody(getSymbol());
  if (errorFlag) return;
  // A query the translation could not read is refused here, with its line.
  if (query != nullptr && !bodyFits(query, nullptr, {})) return;
  warnRepeatedUnderscore();
  answerQuery(query, database, relationalDatabase);
}
