#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class ConfStore;
class STRING_LIST_CLASS;

// The reader of an external-database configuration file: comments "(* ... *)" and entries
// name(table, schema, database, host, client). White space and control characters are
// skipped everywhere, also inside names and parameters. The first parse error ends the
// reading of the file; the entries read before it stay in the store. An entry whose client
// program cannot be opened is reported ("Could not open file " and the path, then the line
// that its database is off for the run) and stored with its group broken; the reading goes
// on.
class BaseConfigParser {
 public:
  virtual ~BaseConfigParser() = default;

  // Reads the whole of `configFile` into `confStore`, creating the store when it is none.
  void run();

  bool stopReading = false;
  int32_t lineNumber = 1;
  int currentChar = 0;
  std::string errorText;
  std::FILE* configFile = nullptr;
  // The path of the file, named by the parse errors; none for a stream without a name.
  std::string fileName;
  ConfStore* confStore = nullptr;

 protected:
  // The statement loop.
  virtual void body() {}

  // Answers the next character above 32; NUL at the end of the file (`stopReading` set).
  int getSymbol();
  // Reads up to and including `target`; at the end of the file sets `stopReading`.
  int getSpecialSymbol(int target);
  // Prints "(* Parse error in line " n " of configuration file " `fileName` ": " message a b
  // " *)" (without the file part when `fileName` is empty) and ends the reading.
  void parse_error(const std::string& message, const std::string& a, const std::string& b);

 private:
  // Reads one byte; advances `lineNumber` at a line feed. EOF at the end of the file.
  int readByte();
};

// The configuration reader whose body is the statement loop.
class ConfParser : public BaseConfigParser {
 protected:
  void body() override;

 private:
  // At "(": a comment.
  void comment();
  // At a lower-case letter: one entry.
  void relation();
  // Reads the name up to "(" into `name`; false after a parse error.
  bool getPredicate(std::string& name);
  // Reads the parameter list after "(" into `record`; false after a parse error.
  bool getParameter(STRING_LIST_CLASS* record);
};

// Answers the resolved path of a client program parameter: its "$(NAME)" references expanded
// from the environment, relative to the client directory (CLIENTPATH when set, else the
// directory of the program's own path).
std::string resolveClientPath(const std::string& parameter);
