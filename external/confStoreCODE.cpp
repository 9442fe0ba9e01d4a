/*
 * Keeps the configured relation records with one connection each and drives the client programs
 * that answer for them. `ConfStore::insert` hands a record to `Connections::insertRecord`, where
 * connections with equal database, client and host texts share one `tvProcess` and carry the index
 * of the first of them in `place`. `Connections::accept` marks that first connection, `start` runs
 * its handshake and `stopConn` ends it. `startTried` and `broken` outlast an evaluation, while
 * `on` is switched per database and set again by `turnOn`.
 */
#include "external/confStoreDEF.h"

#include <cstdio>

#include "foundation/outputControlDEF.h"

namespace {

// Writes `request` and reads the client's answer line into `answer`.
ClientState ask(tvProcess* process, const std::string& request, std::string& answer) {
  // Emptied first, so that a failed write leaves no text of the previous exchange for the caller
  // to compare or print.
  answer.clear();
  const ClientState written = process->writeTo(request);
  if (written != ClientState::done) return written;
  return process->readFrom(answer);
}

// Answers the reason that a client gives for a refused CONNECT: the message of an error
// answer ("-1;no such database" gives "no such database"), else the answer as it came.
std::string refusalReason(ClientState state, const std::string& answer) {
  if (state == ClientState::ended) return "no answer";
  std::size_t i = 0;
  if (i < answer.size() && answer[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') ++i;
  // `digits == 1` holds just when a minus sign was skipped. In "-1;no such database" `i` stops at
  // 2 on the ";" and the text from 3 on is the reason; "3;x" and "-;x" fail the test and are given
  // whole.
  const bool errorAnswer = digits == 1 && i > digits && i < answer.size() && answer[i] == ';';
  std::string reason = errorAnswer ? answer.substr(i + 1) : answer;
  if (reason.empty()) reason = "no reason given";
  return reason;
}

// Walks `schema` once: ";" runs `separator`, a character before a "#" of the current column
// goes to `nameCharacter`, one after it to the answered probability text.
template <class Separator, class NameCharacter>
std::string walkSchema(const std::string& schema, Separator&& separator,
                       NameCharacter&& nameCharacter) {
  std::string probability;
  bool inProbability = false;
  for (char c : schema) {
    if (c == ';') {
      separator();
      inProbability = false;
    } else if (c == '#') {
      inProbability = true;
    } else if (inProbability) {
      probability += c;
    } else {
      nameCharacter(c);
    }
  }
  return probability;
}

}  // namespace

// Both forms of schema end in one extra column: "x1;x2;#p" becomes "x1,x2,p", its last comma
// coming from the ";" before the "#", while "x1;x2" has no probability text and gets ",1" added,
// giving "x1,x2,1". A "#" column must therefore follow a ";".
std::string columnListOf(const std::string& schema) {
  std::string columns;
  std::string probability = walkSchema(
      schema, [&columns] { columns += ','; }, [&columns](char c) { columns += c; });
  if (probability.empty()) {
    probability = "1";
    columns += ',';
  }
  return columns + probability;
}

// ---------------------------------------------------------------------------------------
// connection.

void connection::init(const std::string& tableName, const std::string& schemaText,
                      const std::string& database, const std::string& clientPath,
                      const std::string& hostName) {
  table = tableName;
  schema = schemaText;
  dbName = database;
  client = clientPath;
  host = hostName;
  columnNames = new STRING_LIST_CLASS();
  std::string name;
  std::string probability = walkSchema(
      schema,
      [this, &name] {
        columnNames->appendText(name);
        name.clear();
      },
      [&name](char c) { name += c; });
  // Without a "#" the last name has no ";" behind it and is still in `name`: for "x1;x2" the
  // separator stored x1, x2 is stored here, then "1", which keeps the probability as the last
  // entry.
  if (probability.empty()) {
    probability = "1";
    columnNames->appendText(name);
  }
  columnNames->appendText(probability);
  accepted = false;
  on = true;
  connected = false;
}

void connection::start() {
  if (startTried) return;
  startTried = true;
  tvProcess* process = clientProcess;
  process->startProcess();
  std::string answer;
  ClientState state = ask(process, "START", answer);
  // A silent client may be hung and is killed by `giveUp`; one that answered wrongly or ended goes
  // to `refuse`, which gives it time to end by itself. The three later steps split the same way.
  if (state == ClientState::silent) return giveUp("START");
  if (state != ClientState::done || answer != "RUNNING") {
    screen() << "(* Warning: Client does't start: " << client << "*)\n";
    return refuse({});
  }
  state = ask(process, "HOST:" + host, answer);
  if (state == ClientState::silent) return giveUp("HOST");
  if (state != ClientState::done || answer != "OK") {
    screen() << "(* WARNING: No host sended *)\n";
    return refuse({});
  }
  state = ask(process, "DB:" + dbName, answer);
  if (state == ClientState::silent) return giveUp("DB");
  if (state != ClientState::done || answer != "OK") {
    screen() << "(* WARNING: No database sended *)\n";
    return refuse({});
  }
  state = ask(process, "CONNECT", answer);
  if (state == ClientState::silent) return giveUp("CONNECT");
  if (state != ClientState::done || answer != "OK") {
    screen() << "(* WARNING: Connection to client" << client << " failed *)\n";
    return refuse(refusalReason(state, answer));
  }
  connected = true;
}

void connection::refuse(const std::string& reason) {
  reportOff(reason);
  // The client's input is closed so that it can end, and it is waited for.
  flushScreen();
  clientProcess->stopProcess();
  connected = false;
}

void connection::reportOff(const std::string& reason) {
  screen() << "(* External database error: database " << dbName << " is off for the run";
  if (!reason.empty()) screen() << ": " << reason;
  screen() << ", from " << client << " *)\n";
  startTried = true;
  broken = true;
}

void connection::stopIt() {
  // A refused, killed or never started client is not connected, so STOP goes only to one that
  // finished its handshake, and a second call does nothing.
  if (!connected) return;
  clientProcess->writeTo("STOP", stopGraceSeconds);
  clientProcess->stopProcess();
  connected = false;
}

void connection::giveUp(const char* request) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", clientTimeout());
  screen() << "(* External database error: no answer to " << request << " within " << seconds
           << " s from " << client << " *)\n";
  clientProcess->killProcess();
  connected = false;
  // `DBExtern::request` tests `broken` before it writes, which keeps it off the closed pipes.
  broken = true;
}

// ---------------------------------------------------------------------------------------
// Connections.

connection* Connections::insertRecord(STRING_LIST_CLASS* record) {
  // The record holds the table at 1, the schema at 2, the database at 3, the host at 4 and the
  // client at 5; an absent text reads as empty.
  auto text = [record](int32_t i) -> std::string {
    const std::string* s = record->get(i);
    return s == nullptr ? std::string() : *s;
  };
  const int32_t i = exists(text(3), text(5), text(4));
  auto* c = new connection();
  c->init(text(1), text(2), text(3), text(5), text(4));
  if (i == 0) {
    append(c);
    c->clientProcess = new tvProcess();
    c->clientProcess->programPath = c->client;
    c->clientProcess->init();
    // `append` has just raised `count` to this connection's own index. If records 1 and 2 agree on
    // the three texts and record 3 differs, the places are 1, 1 and 3.
    c->place = count;
  } else {
    connection* first = get(i);
    c->host = first->host;
    c->clientProcess = first->clientProcess;
    c->place = i;
    append(c);
  }
  return c;
}

int32_t Connections::exists(const std::string& database, const std::string& clientPath,
                            const std::string& hostName) {
  for (int32_t i = 1; i <= count; ++i) {
    connection* c = get(i);
    if (c != nullptr && c->dbName == database && c->client == clientPath && c->host == hostName) {
      return i;
    }
  }
  return 0;
}

void Connections::accept(int32_t place) {
  if (connection* c = get(place)) c->accepted = true;
}

void Connections::start() {
  // A new number makes each relation drop the answers it kept from the evaluation before, see
  // `DBExtern::request`.
  ++evaluationCount;
  evaluating = true;
  scan([](connection* c) {
    if (c != nullptr && c->accepted) c->start();
  });
}

void Connections::stopConn() {
  scan([](connection* c) {
    if (c != nullptr && c->accepted) c->stopIt();
  });
}

// `place` alone names only the group; the table picks the connection inside it, whose schema and
// `on` flag may differ from those of the first one.
connection* Connections::getOn(int32_t place, const std::string& tableName) {
  for (int32_t i = 1; i <= count; ++i) {
    connection* c = get(i);
    if (c != nullptr && c->table == tableName && c->place == place) return c;
  }
  return nullptr;
}

const std::string* Connections::getAttributeName(int32_t column, int32_t place,
                                                 const std::string& tableName) {
  connection* c = getOn(place, tableName);
  if (c == nullptr || c->columnNames == nullptr) return nullptr;
  return c->columnNames->get(column);
}

std::string Connections::getSchema(const std::string& tableName) {
  for (int32_t i = 1; i <= count; ++i) {
    connection* c = get(i);
    if (c != nullptr && c->table == tableName) return columnListOf(c->schema);
  }
  return std::string();
}

// ---------------------------------------------------------------------------------------
// ConfStore.

ConfStore::ConfStore()
    : defaults(new STRING_LIST_CLASS()),
      relationRecords(new TvList<STRING_LIST_CLASS>()),
      connections(new Connections()) {}

connection* ConfStore::insert(STRING_LIST_CLASS* record) {
  connection* made = connections->insertRecord(record);
  relationRecords->append(record);
  return made;
}

bool ConfStore::exists(const std::string& name) {
  bool found = false;
  relationRecords->scan([&](STRING_LIST_CLASS* record) {
    if (found || record == nullptr) return;
    const std::string* n = record->get(6);
    found = n != nullptr && *n == name;
  });
  return found;
}

void ConfStore::turnOn() {
  // Ends the keeping of answers: from here to the next `Connections::start` each request asks its
  // client anew.
  connections->evaluating = false;
  connections->scan([](connection* c) {
    if (c != nullptr) c->on = true;
  });
}

void ConfStore::turnOff(const std::string& database) {
  connections->scan([&database](connection* c) {
    // Compares the database text alone, so connections of several clients or hosts with that
    // database go off together. Their processes keep running.
    if (c != nullptr && c->dbName == database) c->on = false;
  });
}
