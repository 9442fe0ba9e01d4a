#include "external/confStoreDEF.h"

#include "foundation/outputControlDEF.h"

namespace {

// Ends the run after a failed handshake: the client's input is closed so that it can end,
// and it is waited for.
[[noreturn]] void failHandshake(tvProcess* process) {
  flushScreen();
  process->stopProcess();
  endTheRun();
}

// Writes `request` and answers true when the client answers exactly `expected`.
bool ask(tvProcess* process, const std::string& request, const char* expected) {
  std::string answer;
  if (!process->writeTo(request)) return false;
  if (!process->readFrom(answer)) return false;
  return answer == expected;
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
  if (!ask(process, "START", "RUNNING")) {
    screen() << "(* Warning: Client does't start: " << client << "*)\n";
    failHandshake(process);
  }
  if (!ask(process, "HOST:" + host, "OK")) {
    screen() << "(* WARNING: No host sended *)\n";
    failHandshake(process);
  }
  if (!ask(process, "DB:" + dbName, "OK")) {
    screen() << "(* WARNING: No database sended *)\n";
    failHandshake(process);
  }
  if (!ask(process, "CONNECT", "OK")) {
    screen() << "(* WARNING: Connection to client" << client << " failed *)\n";
    failHandshake(process);
  }
  connected = true;
}

void connection::stopIt() {
  if (!connected) return;
  clientProcess->writeTo("STOP");
  clientProcess->stopProcess();
  connected = false;
}

// ---------------------------------------------------------------------------------------
// Connections.

void Connections::insertRecord(STRING_LIST_CLASS* record) {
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
    c->place = count;
  } else {
    connection* first = get(i);
    c->host = first->host;
    c->clientProcess = first->clientProcess;
    c->place = i;
    append(c);
  }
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
  scan([](connection* c) {
    if (c != nullptr && c->accepted) c->start();
  });
}

void Connections::stopConn() {
  scan([](connection* c) {
    if (c != nullptr && c->accepted) c->stopIt();
  });
}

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

void ConfStore::insert(STRING_LIST_CLASS* record) {
  connections->insertRecord(record);
  relationRecords->append(record);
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
  connections->scan([](connection* c) {
    if (c != nullptr) c->on = true;
  });
}

void ConfStore::turnOff(const std::string& database) {
  connections->scan([&database](connection* c) {
    if (c != nullptr && c->dbName == database) c->on = false;
  });
}
