#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "foundation/arena.h"
#include "foundation/stringlist.h"
#include "foundation/tvlistDEF.h"

// Ends the run from anywhere: one line end on standard output, the screen flushed, exit
// status 0. No client is stopped.
[[noreturn]] void endTheRun();

// How one exchange with a client went: the request written or the answer line read; the
// client's input or output ended (it closed it or ended); or it gave no answer (took no
// request) within the client time limit.
enum class ClientState { done, ended, silent };

// Answers the client time limit in seconds: TARVOLEN_CLIENT_TIMEOUT when it holds a positive
// number, else 600. Read once per run.
double clientTimeout();

// The seconds a client gets to end after STOP (after its input is closed); then it is killed.
constexpr double stopGraceSeconds = 3;

// A client program run as a child process: the system writes request lines to the child's
// standard input (`requestPipe`) and reads answer lines from its standard output
// (`answerPipe`). One process serves every connection of one group; it lives for the run.
// The pipes are close-on-exec, so no other child inherits them; the child's ends are closed
// in this process once the child runs. Every request and its answer line must be through
// within the client time limit (`clientTimeout`), counted from the start of the request.
class tvProcess : public ArenaObject {
 public:
  // Makes the two pipes; the program is not started. Answers false when a pipe could not
  // be made (the process then never starts).
  bool init();
  // Starts `programPath` directly (no shell) with the one empty `argument`, with SIGINT
  // ignored (Ctrl-C at a terminal reaches the whole process group). A program that
  // cannot be executed ends its child with status 127; the parent learns it from the
  // handshake, which then reads the end of the answer pipe. The screen is flushed first.
  void startProcess();
  // Closes the request pipe, so that a client waiting for input sees its end, then waits
  // until the child has ended, at most `stopGraceSeconds`: a child still running then is
  // killed. Returns at once when there is no child or it ended already.
  void stopProcess();
  // Kills the child at once and waits for it; closes both pipes.
  void killProcess();
  // Writes `text` and one line end to the request pipe and starts the time limit of the
  // request, `seconds` long. Answers `ended` on a write error (the client closed its input
  // or ended) and `silent` when the client takes nothing within the time limit.
  ClientState writeTo(const std::string& text, double seconds = clientTimeout());
  // Reads one answer line without its line end into `line`; waits until it is complete, at
  // most until the time limit of the last request. Answers `ended` at the end of the answer
  // pipe before a line end (the client ended or closed its output; `line` then holds what
  // was read) and `silent` when the time limit passes first.
  ClientState readFrom(std::string& line);
  // Answers true when the client wrote more than it was asked for: bytes beyond the last
  // answer line are waiting in the answer pipe. Does not wait.
  bool answersPending();

  // True once `startProcess` ran.
  bool started() const { return child > 0; }

  // The child process; 0 before `startProcess`.
  pid_t child = 0;
  // [0] read end (the child's standard input), [1] write end (ours); -1 when closed.
  int requestPipe[2] = {-1, -1};
  // [0] read end (ours), [1] write end (the child's standard output); -1 when closed.
  int answerPipe[2] = {-1, -1};
  std::string programPath;
  // The single argument given to the program; always empty.
  std::string argument;

 private:
  static void closeEnd(int& fd);
  // Waits until `fd` is ready for `events` or the request's time limit has passed; false
  // when it has passed.
  bool awaitReady(int fd, short events) const;
  // Bytes read from the answer pipe beyond the last line answered.
  std::string pending;
  // The end of the time limit of the last request, in nanoseconds of the monotonic clock.
  int64_t deadline = 0;
};

// One relation record of the configuration and the link to its group's client. A group is
// the set of connections with equal database, client and host; its first connection owns
// the process and is the only one ever accepted.
class connection : public ArenaObject {
 public:
  // Stores the five texts and builds `columnNames`; not accepted, on, not connected.
  void init(const std::string& tableName, const std::string& schemaText,
            const std::string& database, const std::string& clientPath,
            const std::string& hostName);
  // Starts the group's client and runs the handshake START, HOST:, DB:, CONNECT. Any answer
  // other than the expected one prints its warning, then one line that names the database
  // (a refused CONNECT also the client's reason); the client's input is closed, it is waited
  // for, and its group is broken for the run. A client that gives no answer within the time
  // limit is reported and killed, and its group is broken too. The run goes on either way.
  void start();
  // Ends a failed handshake: `reportOff(reason)`, then closes the client's input and waits
  // for it to end.
  void refuse(const std::string& reason);
  // Prints "(* External database error: database " db " is off for the run" [": " reason]
  // ", from " client " *)" and breaks the group: its client is not started or asked again.
  void reportOff(const std::string& reason);
  // When connected: writes "STOP", closes the client's input and waits until it has ended
  // (a client that does not end within a few seconds is killed).
  void stopIt();
  // Reports that the client gave no answer to `request` within the time limit, kills it and
  // breaks the group: no request goes to it again.
  void giveUp(const char* request);

  std::string table;
  std::string dbName;
  std::string schema;
  // The schema's column names in order, then the probability column (or "1").
  STRING_LIST_CLASS* columnNames = nullptr;
  std::string client;
  std::string host;
  tvProcess* clientProcess = nullptr;
  bool accepted = false;
  // The 1-based index of the group's first connection.
  int32_t place = 0;
  bool on = true;
  bool connected = false;
  // True once `start` ran for this connection (one handshake per group per run).
  bool startTried = false;
  // True after a failed request (the client broke the protocol): no request goes to the
  // group again.
  bool broken = false;
};

// The connections of the configuration, one per relation record, addressed by 1-based index.
class Connections : public TvList<connection> {
 public:
  TV_OBJECT_NEW(Connections)

  // Makes the record's connection, sharing the process of an existing group; answers it.
  connection* insertRecord(STRING_LIST_CLASS* record);
  // The index of the first connection with these database, client and host texts; 0 when
  // there is none.
  int32_t exists(const std::string& database, const std::string& clientPath,
                 const std::string& hostName);
  connection* getClient(int32_t place) { return get(place); }
  void accept(int32_t place);
  // Starts every accepted connection whose client was not started yet, in list order. Runs
  // before every evaluation and counts them (`evaluationCount`).
  void start();
  // Stops every accepted connection, in list order.
  void stopConn();
  // The first connection with this `table` and `place`, or none.
  connection* getOn(int32_t place, const std::string& tableName);
  // The name of column `column` (1-based) of that connection; none beyond its columns.
  const std::string* getAttributeName(int32_t column, int32_t place, const std::string& tableName);
  // The column list of a SELECT for the first connection with `table`, whatever its group.
  std::string getSchema(const std::string& tableName);

  // The number of evaluations begun (calls of `start`); an external relation reports a
  // fault of its rows once per evaluation.
  int64_t evaluationCount = 0;
  // True from `start` until the query's connections are switched on again after it
  // (`ConfStore::turnOn`): the answers of an evaluation are kept only while it runs.
  bool evaluating = false;
};

// Answers the column list of a SELECT statement built from `schema`: the names joined by ",",
// then the probability column, or "1" when the schema names none.
std::string columnListOf(const std::string& schema);

// The configuration of the external databases: the records of the configuration files and
// their connections. One per run, created by the first configuration file read, kept in the
// program object's `externalStore`.
class ConfStore : public ArenaObject {
 public:
  ConfStore();

  // Makes the record's connection, then appends the record; answers the connection.
  connection* insert(STRING_LIST_CLASS* record);
  // True when some record names the relation `name` at position 6.
  bool exists(const std::string& name);
  // Sets `on` of every connection.
  void turnOn();
  // Clears `on` of every connection of `database`.
  void turnOff(const std::string& database);

  STRING_LIST_CLASS* defaults = nullptr;
  TvList<STRING_LIST_CLASS>* relationRecords = nullptr;
  std::string configFileName;
  Connections* connections = nullptr;
};
