// The SQLite client: serves the line protocol of clientProtocol.h on a database file opened
// read-only. The host is not used; the database name is the file's path.
#include <sqlite3.h>

#include <string>

#include "clients/clientProtocol.h"

namespace {

// Serves requests through one SQLite handle that connect opens and each query uses. query does not
// check the handle itself: it relies on serve passing on a SELECT only after a successful CONNECT.
class SqliteDatabase : public clientProtocol::Database {
 public:
  ~SqliteDatabase() override {
    if (db != nullptr) sqlite3_close(db);
  }

  std::string connect(const std::string&, const std::string& database) override {
    if (db != nullptr) sqlite3_close(db);
    db = nullptr;
    const int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails, so the text is copied from it
      // before it is closed; without a handle only the code's generic text is left.
      std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      if (db != nullptr) sqlite3_close(db);
      db = nullptr;
      return message.empty() ? std::string("cannot open database") : message;
    }
    // Read-only also for statements that would write through a view or pragma.
    sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
    return std::string();
  }

  std::string query(const std::string& sql) override {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail) !=
        SQLITE_OK) {
      return clientProtocol::errorLine(sqlite3_errmsg(db));
    }
    bool trailing = false;
    // tail points just past the first compiled statement; only blanks and semicolons may follow
    // it.
    for (const char* c = tail; c != nullptr && *c != '\0'; ++c) trailing = trailing || (*c != ' ' && *c != ';');
    if (statement == nullptr || trailing || !sqlite3_stmt_readonly(statement)) {
      // Finalizing a null statement does nothing, so one exit serves all three refusals.
      sqlite3_finalize(statement);
      return clientProtocol::errorLine("only one SELECT statement per request");
    }
    const int columns = sqlite3_column_count(statement);
    std::string rows;
    long count = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        // Asked after sqlite3_column_text, so that the size is that of the converted text.
        const int size = sqlite3_column_bytes(statement, i);
        std::string_view value;
        if (text != nullptr) value = std::string_view(reinterpret_cast<const char*>(text), size);
        if (text == nullptr || !clientProtocol::isCarriable(value)) {
          sqlite3_finalize(statement);
          return clientProtocol::errorLine("a value the protocol cannot carry");
        }
        // Copied now, because the next step invalidates the text pointer.
        rows.append(value);
        rows += ';';
      }
      ++count;
    }
    // An error midway discards the rows gathered so far.
    if (rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(statement);
      return clientProtocol::errorLine(message);
    }
    sqlite3_finalize(statement);
    // Rows (1, a) and (2, b) give "2;1;a;2;b;", and an empty result gives "0;".
    return std::to_string(count) + ";" + rows;
  }

 private:
  // Owned here; null while no database is open.
  sqlite3* db = nullptr;
};

}  // namespace

int main() {
  SqliteDatabase db;
  return clientProtocol::serve(db);
}
