#pragma once

// The line protocol that every client program speaks with Tarvolen, shared by the SQLite and
// the PostgreSQL client. The system writes one request line and waits for one answer line:
//
//   START          -> RUNNING
//   HOST:<host>    -> OK
//   DB:<database>  -> OK
//   CONNECT        -> OK (the database is opened) or an error line
//   SELECT ...     -> "<n>;" then n rows, each field followed by ";"; "-1;<message>" on error
//   STOP           -> the client ends
//
// A client answers only a single SELECT statement per request, writes and flushes one answer
// line per request, folds a multi-line error message into one line, and answers "-1;" for a
// value the protocol cannot carry (NULL, empty, a line feed, a NUL byte, a ";" outside
// double quotes). A refused CONNECT is answered with "-1;" and the database's reason, which
// the system shows to the user.
// When TARVOLEN_CLIENT_LOG names a file, every request line is appended to it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace clientProtocol {

// Answers true when `sql` is one SELECT statement: it begins with SELECT (any case), holds
// no NUL byte (which would end the statement early for the database) and no ";" outside
// quotes, apart from one at its very end.
inline bool isSingleSelect(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start < sql.size() && (sql[start] == ' ' || sql[start] == '\t')) ++start;
  if (sql.size() - start < 7) return false;
  static constexpr std::string_view select = "select";
  for (std::size_t i = 0; i < select.size(); ++i) {
    char c = sql[start + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != select[i]) return false;
  }
  const char after = sql[start + select.size()];
  if (after != ' ' && after != '\t' && after != '*' && after != '(') return false;
  char quote = 0;
  for (std::size_t i = start; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      for (std::size_t j = i + 1; j < sql.size(); ++j) {
        if (sql[j] != ' ' && sql[j] != '\t') return false;
      }
    }
  }
  return quote == 0;
}

// Answers true when `value` can travel as one field: not empty, no line feed, carriage
// return or NUL byte, and a ";" only inside a value that begins and ends with a double quote.
inline bool isCarriable(std::string_view value) {
  if (value.empty()) return false;
  if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return false;
  if (value.find(';') == std::string_view::npos) return true;
  return value.size() >= 2 && value.front() == '"' &&
         value.find('"', 1) == value.size() - 1;
}

// Answers the error answer for `message`: "-1;" and the message on one line, each line
// break with the tabs after it folded into one blank.
inline std::string errorLine(std::string_view message) {
  std::string line = "-1;";
  bool atBreak = false;
  for (char c : message) {
    if (c == '\n' || c == '\r' || (atBreak && c == '\t')) {
      if (!line.empty() && line.back() != ' ') line += ' ';
      atBreak = true;
    } else {
      line += c;
      atBreak = false;
    }
  }
  while (line.size() > 3 && line.back() == ' ') line.pop_back();
  return line;
}

// Writes `line` and a line end to standard output and flushes it.
inline void answer(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Reads one request line from standard input without its line end; false at the end.
inline bool readRequest(std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
  return !line.empty();
}

// Appends `line` to the request log when TARVOLEN_CLIENT_LOG is set.
inline void logRequest(const std::string& line) {
  const char* path = std::getenv("TARVOLEN_CLIENT_LOG");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* log = std::fopen(path, "a")) {
    std::fwrite(line.data(), 1, line.size(), log);
    std::fputc('\n', log);
    std::fclose(log);
  }
}

// The database side of a client.
class Database {
 public:
  virtual ~Database() = default;
  // Opens `database` on `host`; answers an empty text on success, else the error message.
  virtual std::string connect(const std::string& host, const std::string& database) = 0;
  // Runs one SELECT statement and answers the answer line.
  virtual std::string query(const std::string& sql) = 0;
};

// Answers `message` with every occurrence of `secret` (when not empty) masked by "*****".
inline std::string withoutSecret(std::string message, std::string_view secret) {
  if (secret.empty()) return message;
  for (std::size_t at = message.find(secret); at != std::string::npos;
       at = message.find(secret, at + 5)) {
    message.replace(at, secret.size(), "*****");
  }
  return message;
}

// Runs the protocol on standard input and output with `db`; answers the exit status.
inline int serve(Database& db) {
  std::string line;
  std::string host;
  std::string database;
  bool connected = false;
  while (readRequest(line)) {
    logRequest(line);
    if (line == "START") {
      answer("RUNNING");
    } else if (line.rfind("HOST:", 0) == 0) {
      host = line.substr(5);
      answer("OK");
    } else if (line.rfind("DB:", 0) == 0) {
      database = line.substr(3);
      answer("OK");
    } else if (line == "CONNECT") {
      const std::string error = db.connect(host, database);
      connected = error.empty();
      answer(connected ? std::string("OK") : errorLine(error));
    } else if (line == "STOP") {
      return 0;
    } else if (!connected) {
      answer(errorLine("not connected"));
    } else if (!isSingleSelect(line)) {
      answer(errorLine("only one SELECT statement per request"));
    } else {
      answer(db.query(line));
    }
  }
  return 0;
}

}  // namespace clientProtocol
