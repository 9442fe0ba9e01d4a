/*
 * Turns the text of a configuration file into records of a ConfStore in one forward pass, without
 * stepping back. The statement loop picks a handler by the character in currentChar, and a handler
 * that succeeds leaves the first character of the next statement there. Failures travel through
 * stopReading, which the end of the file sets as well, so whoever reads a symbol has to test that
 * flag to tell the two apart from data.
 */
#include "external/confParserDEF.h"

#include <cstdlib>

#include "external/confStoreDEF.h"
#include "foundation/globals.h"
#include "foundation/outputControlDEF.h"
#include "foundation/stringlist.h"
#include "frontend/main.h"

namespace {

// The number of parameters of an entry.
constexpr int32_t entryParameters = 5;

bool isPredicateBeginning(int c) { return c >= 'a' && c <= 'z'; }

bool isWord(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string resolveClientPath(const std::string& parameter) {
  std::string directory;
  if (std::getenv("CLIENTPATH") != nullptr) {
    directory = expandVariables("$(CLIENTPATH)");
  } else {
    directory = THEMAIN::baseName(theMain().ownPath);
  }
  return convertPath(expandVariables(parameter), directory);
}

// ---------------------------------------------------------------------------------------
// BaseConfigParser.

void BaseConfigParser::run() {
  if (confStore == nullptr) confStore = new ConfStore();
  stopReading = false;
  currentChar = getSymbol();
  body();
}

int BaseConfigParser::readByte() {
  if (configFile == nullptr) return EOF;
  const int c = std::fgetc(configFile);
  // Counting here covers skipped blanks and comments too, as both symbol readers fetch their bytes
  // through this method.
  if (c == '\n') ++lineNumber;
  return c;
}

int BaseConfigParser::getSymbol() {
  while (true) {
    const int c = readByte();
    if (c == EOF) {
      stopReading = true;
      return 0;
    }
    if (c > 32) return c;
  }
}

int BaseConfigParser::getSpecialSymbol(int target) {
  while (true) {
    const int c = readByte();
    if (c == EOF) {
      stopReading = true;
      return 0;
    }
    if (c == target) return c;
  }
}

void BaseConfigParser::parse_error(const std::string& message, const std::string& a,
                                   const std::string& b) {
  // Names the file: an error of a configuration reads like one of the program text.
  screen() << "(* Parse error in line " << lineNumber;
  if (!fileName.empty()) screen() << " of configuration file " << fileName;
  screen() << ": " << message << a << b << " *)\n";
  stopReading = true;
}

// ---------------------------------------------------------------------------------------
// ConfParser.

void ConfParser::body() {
  Timer& parseTimer = program().parseTimer;
  parseTimer.start();
  // Each pass must either advance currentChar or set stopReading, otherwise the loop would handle
  // the same character forever. Errors leave through the flag, so the timer is stopped on every
  // path.
  while (!stopReading) {
    if (currentChar == '(') {
      comment();
    } else if (isPredicateBeginning(currentChar)) {
      relation();
    } else {
      errorText = std::string(1, static_cast<char>(currentChar));
      parse_error("Line in ConfigFile does not start with a valid character:", errorText, "");
    }
  }
  parseTimer.stop();
}

void ConfParser::comment() {
  // A "(" without "*" ends the reading without a message.
  if (getSymbol() != '*') {
    stopReading = true;
    return;
  }
  while (true) {
    getSpecialSymbol('*');
    if (stopReading) {
      parse_error("Unexpected end of file before closing comment", "", "");
      return;
    }
    if (getSymbol() == ')') {
      currentChar = getSymbol();
      return;
    }
  }
}

bool ConfParser::getPredicate(std::string& name) {
  name.assign(1, static_cast<char>(currentChar));
  while (true) {
    const int c = getSymbol();
    if (c == '(') return true;
    // The character is added before it is tested, so the message shows the offending one: "ab-c("
    // reports "ab-".
    name += static_cast<char>(c);
    if (!isWord(c)) {
      parse_error("Missing parameter list for predicate ", name, "");
      return false;
    }
  }
}

bool ConfParser::getParameter(STRING_LIST_CLASS* record) {
  // Starting from "(" lets the loop run at least once. For "(a,b)" the inner loop stops at "," and
  // then at ")", which also ends the outer loop; "(a,,b)" fails on the empty second text.
  int c = '(';
  while (c != ')') {
    c = getSymbol();
    std::string text;
    while (c != ',' && c != ')' && !stopReading) {
      text += static_cast<char>(c);
      c = getSymbol();
    }
    if (stopReading) {
      parse_error("Unexpected end of file in parameter list", "", "");
      return false;
    }
    if (text.empty()) {
      parse_error("Missing parameter.", "", "");
      return false;
    }
    record->appendText(text);
  }
  // Only too few parameters are refused; further ones stay in the record.
  if (record->count < entryParameters) {
    parse_error("Missing parameter.", "", "");
    return false;
  }
  return true;
}

void ConfParser::relation() {
  std::string name;
  if (!getPredicate(name)) return;
  auto* record = new STRING_LIST_CLASS();
  if (!getParameter(record)) return;
  std::string* client = record->get(entryParameters);
  const std::string path = resolveClientPath(*client);
  // Opening for reading only probes that the file is there and readable; nothing is read from it.
  std::FILE* clientFile = std::fopen(path.c_str(), "r");
  const bool clientFound = clientFile != nullptr;
  if (clientFound) std::fclose(clientFile);
  *client = path;
  // Checked before anything is stored, so an entry without its point leaves no trace in the store.
  // The next symbol may already be on a later line, and the error then names that line.
  if (getSymbol() != '.') {
    parse_error("ConfigFile error: missing . at the end of a line", "", "");
    return;
  }
  if (name == "default") {
    if (!clientFound) THEMAIN::openError(path);
    record->scan([this](std::string* parameter) {
      // Only the default entry turns "none" into an empty text; other entries keep the word.
      confStore->defaults->appendText(parameter != nullptr && *parameter == "none" ? std::string()
                                                                                : *parameter);
    });
  } else {
    // The name goes behind the parameters, so the positions of the parameters do not shift.
    record->appendText(name);
    connection* made = confStore->insert(record);
    // A client that cannot be found makes its database off for the run, reported once.
    connection* group = confStore->connections->getClient(made->place);
    // The broken mark keeps a second entry of the same group from reporting again.
    if (!clientFound && group != nullptr && !group->broken) {
      THEMAIN::openError(path);
      group->reportOff("client not found");
    }
  }
  currentChar = getSymbol();
}
