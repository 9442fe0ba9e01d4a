#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class BasicEvent;
class BaseRelation;
class DeductiveDatabase;
class ParameterList;
class RelationalDatabase;
class Rule;
class Subgoals;

// The text a command loop reads: standard input, a program file or a file read by "load".
// Bytes come one at a time from a large buffer that is refilled with one read of the file
// descriptor; before every read of standard input the screen is flushed, so a prompt is
// visible before the keyboard is read.
class ProgramInput {
 public:
  // Reads from `file` (not owned, not closed here).
  explicit ProgramInput(std::FILE* file);
  ProgramInput(const ProgramInput&) = delete;
  ProgramInput& operator=(const ProgramInput&) = delete;
  ~ProgramInput();

  // Answers the next byte (0 to 255) and consumes it; -1 at the end of the input.
  int get() {
    if (position == length && !refill()) return -1;
    return static_cast<unsigned char>(buffer[position++]);
  }

  // Answers the next byte without consuming it; -1 at the end of the input.
  int peek() {
    if (position == length && !refill()) return -1;
    return static_cast<unsigned char>(buffer[position]);
  }

  // Gives back the byte that the last `get` consumed, so that the next `get` answers it
  // again. At most one byte can be given back; a refill keeps the byte read last for it.
  void unget() {
    if (position > 0) --position;
  }

  // Puts `text` in front of the bytes not read yet: the next `get` answers its first byte.
  void giveBack(std::string_view text);

  // With `on`, a Ctrl-C (`QueryStop::interrupted`) while the input is waited for interrupts
  // the input: from then on it reads as ended until `takeInterrupt`. Set for the keyboard.
  void setInterruptible(bool on) { interruptible = on; }
  // Answers true while the input is interrupted.
  bool interruptPending() const { return interrupted; }
  // Answers true, once, when the input was interrupted; reading then goes on.
  bool takeInterrupt() {
    const bool was = interrupted;
    interrupted = false;
    return was;
  }

 private:
  // Fills the buffer again; answers false at the end of the input and once it is
  // interrupted.
  bool refill();
  // Waits until input can be read; answers true when a Ctrl-C came first (the request is
  // then cleared). No Ctrl-C can slip in between the look and the wait.
  bool interruptedBeforeInput() const;

  static constexpr std::size_t bufferSize = std::size_t{1} << 16;

  int descriptor;
  bool flushBeforeRead;
  bool ended = false;
  bool interruptible = false;
  bool interrupted = false;
  char* buffer;
  // The size of `buffer`: `bufferSize`, or more while it holds a text given back.
  std::size_t capacity = bufferSize;
  std::size_t position = 0;
  std::size_t length = 0;
};

// The reader of program text. Each run reads one statement from `input`: a comment, a fact
// (stored in `database`), a rule (added to `database`), a disjointness-key declaration or a
// query (answered at once). One parser serves a whole command loop; `lineNumber` is the
// loop's line counter, which parse messages print. After an error the rest of the statement
// is skipped, so that nothing of a broken statement is stored: up to its closing "." (outside
// parentheses and double quotes), a "." that ends a line, a line whose first non-blank
// characters are "~", "#" or "?-" (these always begin a statement), or, in interactive mode
// and for a statement that begins with a wrong character, the end of the line.
// A parameter list still open at a "." that ends a line or at a line that begins a statement
// ends its statement there with an error, and so does, in interactive mode, the end of the
// typed line inside any statement but a comment. A statement left unfinished at the end of
// the input is reported. A quoted constant ends on its own line: one still open at the end
// of its line ends its statement with an error, and the next line is read.
class parser {
 public:
  // Set when the statement failed; cleared at the start of every statement.
  bool errorFlag = false;
  // The current line of the input, 1 when the command loop starts.
  int32_t lineNumber = 1;
  // The character last read by the statement dispatcher; -1 at the end of the input.
  int currentChar = -1;
  // The deductive database of the run.
  DeductiveDatabase* database = nullptr;
  // The translated program of the last query, or none.
  RelationalDatabase* relationalDatabase = nullptr;
  // The text read.
  ProgramInput* input = nullptr;
  // The text is typed line by line: the skip after an error ends with the line.
  bool interactive = false;

  // Reads one statement. Afterwards `errorFlag` tells whether it failed.
  void run();

  // Stops the parse timer that the last statement left running. Statements that follow one
  // another directly share one timed interval (the timer's clock is a system call, and a
  // program of facts is mostly such statements); the command loop settles the timer before
  // anything else runs: a command, the prompt, the end of the input.
  void settleParseTimer();

  // Prints "(* Parse error in line " n ": " message a b " *)" and a newline; sets `errorFlag`.
  void parse_error(const std::string& message, const std::string& a = {}, const std::string& b = {});
  // Prints "(* Parse warning in line " n ": " message a b " *)" and a newline.
  void parse_warning(const std::string& message, const std::string& a = {}, const std::string& b = {});

 private:
  // A term as read, before it is made a Parameter.
  struct Term {
    bool variable;
    std::string text;
  };

  // Reads characters up to the first one above the blank; -1, setting `errorFlag`, at the
  // end of the input. Every line feed read advances `lineNumber`.
  int getSymbol();
  // Reads characters until `target` has been read; -1, setting `errorFlag`, at the end.
  int getSpecialSymbol(int target);
  // Reads the next character, whatever it is; -1, setting `errorFlag`, at the end.
  int getChar();
  // The readers' answer at the end of the input, and with `lineBound` at a line feed, which
  // stays unread: sets `errorFlag` and answers -1.
  int stopped();
  int stoppedAtLineEnd();
  // Reads the next character of a parameter list as `getSymbol` does. A "." that ends its
  // line (consumed) and the first character of a line that begins a statement (left unread)
  // end the list: `listCut` is set and -1 answered.
  int listSymbol();
  // Reports a parameter list opened in line `openedIn` that ended without its ")": cut by
  // `listSymbol`, at the end of the input, or with `lineBound` at the line end. At the end of
  // the input inside the quoted constant `quoted` (as read, from its opening quote), the
  // text after the line where the quote was opened is given back to the input.
  void listEnded(int32_t openedIn, const std::string& quoted);
  // Records `c` as the character last read, following parentheses and double quotes;
  // answers `c`.
  int note(int c);
  // Answers true when the character last read ends the statement: its closing "." or the
  // end of the input.
  bool statementEnded() const;
  // Notes a character consumed by a reader: line feeds advance `lineNumber`.
  void consumed(int c);
  // Answers true when the character last read begins a statement of its own: it is the
  // first non-blank character of its line and it is "~", "#", or "?" before "-".
  bool beginsStatement();
  // Reads up to the closing "." of the statement, outside parentheses and double quotes, or
  // up to a "." that ends a line; stops before a line that begins a statement (see
  // `beginsStatement`), in interactive mode or with `lineOnly` before the line feed, and at the
  // end of the input.
  void skipStatement(bool lineOnly);
  // Skips the blanks of the current line; answers true when the "." just read ends the line.
  bool pointEndsLine();
  // Skips the blanks of the current line and answers true when a digit follows.
  bool weightFollows();

  // Appends to `text`, whose last byte begins a UTF-8 sequence, the bytes that continue it,
  // so that a message shows the whole character.
  void completeCharacter(std::string& text);
  void readComment();
  void readFactOrRule(int first);
  void readKey();
  void readQuery();
  // Reads a predicate name whose first character is `first` up to its "(" into `name`.
  // A character that is not a letter, a digit or "_" ends it with an error: `headError`
  // chooses the head's message or the body's. Answers the character at hand.
  int readName(int first, std::string& name, bool headError);
  // Reads a parameter list; the character at hand `c` must be "(". Fills `terms` and answers
  // a new tuple holding the texts. Answers none when the list did not begin with "(".
  BasicEvent* readParameterList(int c);
  // Reports a "(" read inside the plain parameter `text` that began in line `textLine`, in a
  // list opened in line `openedIn`. When a "." in `text` is followed by a predicate name (and
  // a weight before it) only, that "." ended the statement: the list is reported as left
  // without its ")" and the name and the "(" are given back to the input, to be read as the
  // next statement.
  void plainParenthesis(int32_t openedIn, int32_t textLine, const std::string& text);
  // Answers true when `rule`, read whole, can be stored and translated: its head has the
  // arity of the predicate's facts, earlier rules or first use; and in a body that has
  // literals, a positive literal binds every variable of the head, no negated literal comes
  // before every positive one, a negated literal with variables shares one with the positive
  // literals before it, and every comparison has two arguments whose variables a positive
  // literal holds. Otherwise reports the first fault (in that order, as the translation
  // would for every query) and answers false.
  bool ruleFits(Rule* rule);
  // Answers true when `body` can be translated with the head parameters `head` (none for a
  // query); otherwise reports the first fault, its message followed by `tail`, and answers
  // false.
  bool bodyFits(Subgoals* body, ParameterList* head, const std::string& tail);
  // Reads a body whose first character is `c`; answers none for an empty body.
  Subgoals* readBody(int c);
  // Prints, for a rule or query read whole in which a bare "_" stood more than once, the
  // warning that all of them are one variable, with the line of the second one.
  void warnRepeatedUnderscore();
  // Makes a parameter list of the terms just read.
  ParameterList* makeParameters() const;
  void traceParameters() const;

  // The terms of the parameter list read last.
  std::vector<Term> terms;
  // The predicates that the body read last uses while nothing defines them, with the arity of
  // their first use in it: noted in the database once the rule is stored.
  std::unordered_map<std::string, int32_t> bodyFirstUses;
  // The predicates of the body read last whose missing scheme was reported: once per body.
  std::unordered_set<std::string> undefinedWarned;
  // The bare "_" parameters of the statement read so far, and the line of the second one.
  int32_t underscores = 0;
  int32_t underscoreLine = 0;
  // The parse timer runs on from the last statement; `settleParseTimer` stops it.
  bool parseTimerOwed = false;
  // The character last read by the statement, the parentheses open at it and whether it
  // stands inside a double-quoted constant.
  int lastRead = -1;
  int32_t depth = 0;
  bool inQuote = false;
  // Interactive mode, inside a statement that is not a comment: a line feed ends it.
  bool lineBound = false;
  // The last reader stopped at a line feed because of `lineBound`.
  bool atLineEnd = false;
  // A parameter list was ended by `listSymbol` before its ")".
  bool listCut = false;
  // The statement ended where the reading stands, with its message: nothing is skipped.
  bool cutShort = false;
  // A parse error was printed for the statement.
  bool errorReported = false;
  // The line of the statement's first character and of the last double quote that opened a
  // quoted constant.
  int32_t statementLine = 1;
  int32_t quoteLine = 1;
  // The byte consumed last and the one before it.
  int lastByte = -1;
  int byteBefore = -1;
  // The line where the last comment ended, when "(*" stood inside it: the text after its
  // first "*)" on that line is likely the rest of a comment meant to nest.
  int32_t nestedCommentLine = 0;
  // No character above the blank has been read since the last line feed.
  bool lineBegun = false;
  // The character last read above the blank was the first of its line.
  bool beganLine = false;
};
