// The PostgreSQL client: serves the line protocol of clientProtocol.h through libpq. The host
// is a host name or the directory of a unix socket; the database name is the database. User
// and password come only from libpq's standard environment (PGUSER, PGPASSWORD, PGPASSFILE,
// ...), never from the request lines. Every session is read-only.
#include <libpq-fe.h>

#include <cstdlib>
#include <string>

#include "clients/clientProtocol.h"

namespace {

class PostgresDatabase : public clientProtocol::Database {
 public:
  ~PostgresDatabase() override {
    if (conn != nullptr) PQfinish(conn);
  }

  std::string connect(const std::string& host, const std::string& database) override {
    if (conn != nullptr) PQfinish(conn);
    // Keywords and values are passed apart, so no request text becomes a connection option.
    const char* keywords[] = {"host", "dbname", "options", "application_name", nullptr};
    const char* values[] = {host.c_str(), database.c_str(),
                            "-c default_transaction_read_only=on -c standard_conforming_strings=on",
                            "tarvolen", nullptr};
    conn = PQconnectdbParams(keywords, values, 0);
    if (conn == nullptr) return "out of memory";
    if (PQstatus(conn) != CONNECTION_OK) {
      // The reason reaches the user's screen: a password never goes with it.
      const char* password = std::getenv("PGPASSWORD");
      std::string message = clientProtocol::withoutSecret(PQerrorMessage(conn),
                                                          password == nullptr ? "" : password);
      PQfinish(conn);
      conn = nullptr;
      return message.empty() ? std::string("connection failed") : message;
    }
    PGresult* r = PQexec(conn, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    PQclear(r);
    return std::string();
  }

  std::string query(const std::string& sql) override {
    // The extended protocol runs exactly one statement.
    PGresult* result = PQexecParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (result == nullptr) return clientProtocol::errorLine(PQerrorMessage(conn));
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      std::string message = PQresultErrorMessage(result);
      PQclear(result);
      return clientProtocol::errorLine(message.empty() ? "not a query" : message);
    }
    const int rowCount = PQntuples(result);
    const int columns = PQnfields(result);
    std::string rows;
    for (int r = 0; r < rowCount; ++r) {
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c)) {
          PQclear(result);
          return clientProtocol::errorLine("a value the protocol cannot carry");
        }
        std::string_view value(PQgetvalue(result, r, c), PQgetlength(result, r, c));
        if (!clientProtocol::isCarriable(value)) {
          PQclear(result);
          return clientProtocol::errorLine("a value the protocol cannot carry");
        }
        rows.append(value);
        rows += ';';
      }
    }
    PQclear(result);
    return std::to_string(rowCount) + ";" + rows;
  }

 private:
  PGconn* conn = nullptr;
};

}  // namespace

int main() {
  PostgresDatabase db;
  return clientProtocol::serve(db);
}
