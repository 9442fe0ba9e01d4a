/*
 * Answers queries on an external relation by sending SELECT statements to client programs and
 * turning their answer lines into events. `authorise` first ties the relation to its configured
 * connections. A query method then passes `request` a function that adds the WHERE part; `request`
 * goes through the sources in turn, reads the count with `numberOfTuple` and lets `Stream2tList`
 * cut the rows into fields. The rows land in `results`, which `getTuple` hands out one by one.
 * `tupleCache` spans all requests and gives equal rows one event, while `answers` keeps whole
 * answers for one evaluation.
 */
#include "external/dbExternDEF.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "external/confStoreDEF.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "foundation/stringlist.h"
#include "foundation/tList.h"
#include "foundation/tupleDEF.h"
#include "foundation/arena.h"

namespace {

// The relation level of the external query trace.
constexpr int queryTraceLevel = 7;
// Row counts above this are not read (no answer line can hold them).
constexpr int64_t countCeiling = 1 << 30;
// The rounding allowed above 1 in the sum of a key group.
constexpr double keySumSlack = 1e-9;

// Null as long as no configuration file was read; `authorise` then adds no source and `request`
// leaves an empty result.
ConfStore* store() { return program().externalStore; }

// Appends `value` to `sql` as an SQL string literal: in single quotes, every single quote
// doubled.
void appendQuoted(std::string& sql, std::string_view value) {
  sql += '\'';
  for (char c : value) {
    if (c == '\'') sql += '\'';
    sql += c;
  }
  sql += '\'';
}

// Answers the value of a quoted condition side ('a''b' gives a'b).
std::string unquoted(const std::string& side) {
  std::string value;
  // Both limits leave out the outer quotes. For 'a''b', `i` takes a at 1 and a quote at 2, skips
  // its twin at 3 and takes b at 4.
  for (std::size_t i = 1; i + 1 < side.size(); ++i) {
    value += side[i];
    if (side[i] == '\'' && i + 2 < side.size() && side[i + 1] == '\'') ++i;
  }
  return value;
}

// Answers whether `a` `op` `b` holds in unsigned byte order.
bool holdsInByteOrder(const std::string& a, const std::string& op, const std::string& b) {
  // The common prefix decides first and the length only on a tie: "ab" is below "abc", and "Z" is
  // below "a" since byte 90 is less than 97. An operator other than the six below holds for
  // nothing.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c == 0 && a.size() != b.size()) c = a.size() < b.size() ? -1 : 1;
  if (op == "=") return c == 0;
  if (op == "<>") return c != 0;
  if (op == "<") return c < 0;
  if (op == "<=") return c <= 0;
  if (op == ">") return c > 0;
  if (op == ">=") return c >= 0;
  return false;
}

// Appends the column name of position `column` of `source` to `sql`; false without one (an
// empty name in the schema, as in "x1;;#p", is none).
bool appendColumn(std::string& sql, connection* source, int32_t column) {
  const std::string* name = source->columnNames == nullptr ? nullptr : source->columnNames->get(column);
  // The last entry is the probability column, never an attribute.
  if (name == nullptr || name->empty() || column >= source->columnNames->count) return false;
  sql += *name;
  return true;
}

// Reads a whole side text as a 1-based position; 0 when it is not one.
int32_t positionOf(const std::string& side) {
  if (side.empty() || side.size() > 9) return 0;
  int32_t n = 0;
  for (char c : side) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

struct AttrRequest {
  std::string_view op;
  int32_t first;
  int32_t second;
};

struct SelRequest {
  std::string_view op;
  SP_LIST* key;
  ARITY_LIST_CLASS* positions;
};

struct MultiRequest {
  std::vector<STRING_LIST_CLASS*> triples;
};

}  // namespace

void DBExtern::init() {
  tupleCache = new aBinTree();
  tupleCache->init();
  sources = new Conns();
  results = new TList();
  probe = new Tuple();
}

void DBExtern::authorise(const std::string& name) {
  ConfStore* conf = store();
  if (conf == nullptr) return;
  Connections* connections = conf->connections;
  conf->relationRecords->scan([&](STRING_LIST_CLASS* record) {
    if (record == nullptr) return;
    const std::string* relation = record->get(6);
    if (relation == nullptr || *relation != name) return;
    auto text = [record](int32_t i) { return *record->get(i); };
    auto* source = new myConn();
    source->table = text(1);
    source->place = connections->exists(text(3), text(5), text(4));
    connection* c = connections->getOn(source->place, source->table);
    if (c == nullptr) return;
    // The last entry of `columnNames` is the probability, so "x1;x2;#p" has 3 entries and fits
    // arity 2. A source that does not fit is not added, and its client is not accepted on its
    // account.
    const int32_t columns = c->columnNames->count - 1;
    if (columns != arity) {
      screen() << "(* External database error: table " << source->table << " has " << columns
               << " columns for " << name << " of arity " << arity << ' ' << c->client << " *)\n";
      return;
    }
    connections->accept(source->place);
    sources->append(source);
  });
}

// For a client whose answers are no longer in step or readable. The process is not killed:
// `connected` stays set, so `stopIt` can still send it STOP, but `request` skips the group from
// now on.
void DBExtern::fail(connection* group, std::string_view reason) {
  screen() << "(* External database error: " << reason << ' ' << group->client << " *)\n";
  group->broken = true;
}

void DBExtern::request(const char* label, const void* where, WherePart wherePart) {
  answerCount = 0;
  results = new TList();
  firstCall = true;
  cursor = 0;
  ConfStore* conf = store();
  if (conf == nullptr) return;
  Connections* connections = conf->connections;
  OutputControl& trace = program().relationOutput;
  // The answers kept are those of this evaluation only: a database may change between
  // queries.
  const bool keep = connections->evaluating;
  if (answersOf != connections->evaluationCount || !keep) {
    answersOf = connections->evaluationCount;
    answers.clear();
  }
  std::string sql;
  std::string answer;
  int32_t sourceIndex = 0;
  sources->scan([&](myConn* s) {
    ++sourceIndex;
    if (s == nullptr) return;
    connection* c = connections->getOn(s->place, s->table);
    if (c == nullptr || !c->on) return;
    // `on` and the column names are the connection's own, whereas the process, `startTried` and
    // `broken` are read from the first connection of the group, so one failure silences all its
    // tables.
    connection* group = connections->getClient(s->place);
    if (group == nullptr || group->broken) return;
    // A source asked outside a query (before any query started the clients) starts here.
    if (!group->startTried) group->start();
    if (group->broken) return;
    sql = "SELECT ";
    sql += columnListOf(c->schema);
    sql += " FROM ";
    sql += s->table;
    if (!wherePart(where, c, sql)) {
      screen() << "(* External database error: no column name for a position of " << s->table
               << ' ' << c->client << " *)\n";
      return;
    }
    // `writeTo` ends the request with a line end, so a line feed inside the text would make two
    // requests out of one and put later answers out of step.
    if (sql.find('\n') != std::string::npos) {
      screen() << "(* External database error: statement with a line feed not sent to "
               << c->client << " *)\n";
      return;
    }
    if (sql.find('\0') != std::string::npos) {
      screen() << "(* External database error: statement with a NUL byte not sent to "
               << c->client << " *)\n";
      return;
    }
    // Two sources can give the same statement for different databases, so the source's index goes
    // in front and keeps their answers apart.
    std::string key = std::to_string(sourceIndex);
    key += '\n';
    key += sql;
    if (auto kept = keep ? answers.find(key) : answers.end(); kept != answers.end()) {
      // The same rows, with the event numbers their reading would use up.
      answerCount = kept->second.count;
      for (BasicEvent* row : kept->second.rows) results->append(row);
      if (kept->second.count > 0) program().nextEventNumber += kept->second.count;
      return;
    }
    if (trace.test(queryTraceLevel)) screen() << label << sql << '\n';
    tvProcess* process = group->clientProcess;
    // An answer line left over from an earlier request would be taken for this one's.
    if (process->answersPending()) {
      fail(group, "answer lines left unread from");
      return;
    }
    ClientState state = process->writeTo(sql);
    if (state == ClientState::done) state = process->readFrom(answer);
    if (state == ClientState::silent) {
      group->giveUp("SELECT");
      return;
    }
    if (state == ClientState::ended) {
      fail(group, "no answer from");
      return;
    }
    std::size_t position = 0;
    int32_t count = 0;
    if (!numberOfTuple(answer, position, count)) {
      fail(group, "wrong count line from");
      answerCount = 0;
      return;
    }
    answerCount = count;
    answerRows.clear();
    // A negative count is the client's own refusal of this statement, not a broken exchange: it is
    // reported, the group stays in use, and the refusal is kept like an answer, so the same
    // statement is not sent again in this evaluation.
    if (count < 0) {
      reportRefused(connections->evaluationCount, std::string_view(answer).substr(position), s->table, c);
    } else if (count > 0) {
      if (!Stream2tList(answer, position, count, answerRows)) {
        fail(group, malformed);
        answerCount = 0;
        return;
      }
      for (BasicEvent* row : answerRows) results->append(row);
      reportLeftOut(connections->evaluationCount, c->client);
    }
    if (keep) answers.emplace(std::move(key), KeptAnswer{answerRows, count});
  });
}

void DBExtern::reportRefused(int64_t evaluation, std::string_view reason, const std::string& table,
                             const connection* source) {
  if (refusedReportedIn == evaluation) return;
  refusedReportedIn = evaluation;
  while (!reason.empty() && (reason.back() == ';' || reason.back() == ' ')) reason.remove_suffix(1);
  screen() << "(* External database error: " << reason << ", for relation " << relationName()
           << " (table " << table << " of database " << source->dbName << "), from "
           << source->client << " *)\n";
}

// Must follow `Stream2tList`, which clears both texts and fills each with the first row it left
// out for that cause. The two causes have their own evaluation marks, so one report does not hide
// the other.
void DBExtern::reportLeftOut(int64_t evaluation, const std::string& client) {
  if (!leftOutProbability.empty() && probabilityReportedIn != evaluation) {
    probabilityReportedIn = evaluation;
    screen() << "(* External database error: " << leftOutProbability << ", from " << client
             << " *)\n";
  }
  if (!leftOutByKey.empty() && keyReportedIn != evaluation) {
    keyReportedIn = evaluation;
    screen() << "(* External database error: " << leftOutByKey << ", from " << client << " *)\n";
  }
}

void DBExtern::QueryAll(const std::string&) {
  request("QUERY: QueryAll: Starting Query ", nullptr,
          [](const void*, connection*, std::string&) { return true; });
}

void DBExtern::QueryAttr(std::string_view op, int32_t first, int32_t second) {
  AttrRequest attr{op, first, second};
  request("QUERY: QuerySttr: Starting Query ", &attr,
          [](const void* r, connection*, std::string& sql) {
            const auto* a = static_cast<const AttrRequest*>(r);
            sql += " WHERE x";
            sql += std::to_string(a->first);
            sql += a->op;
            sql += " x";
            sql += std::to_string(a->second);
            return true;
          });
}

// Compares column by column with one operator: position 2 and key a'b with "=" give " WHERE
// x2='a''b'" when the schema names that column x2. Without positions there is no WHERE at all, so
// the statement selects the whole table.
void DBExtern::QuerySel(std::string_view op, SP_LIST* key, ARITY_LIST_CLASS* positions,
                        const std::string&) {
  SelRequest sel{op, key, positions};
  request("QUERY: SelST: Starting Query ", &sel,
          [](const void* r, connection* source, std::string& sql) {
            const auto* s = static_cast<const SelRequest*>(r);
            const int32_t n = s->positions == nullptr ? 0 : s->positions->count;
            for (int32_t i = 1; i <= n; ++i) {
              sql += i == 1 ? " WHERE " : " AND ";
              if (!appendColumn(sql, source, s->positions->positionAt(i))) return false;
              sql += s->op;
              const TvText* value = s->key == nullptr ? nullptr : s->key->get(i);
              if (value == nullptr) return false;
              appendQuoted(sql, value->view());
            }
            return true;
          });
}

// Each triple is left side, operator, right side; a side that begins with a quote is a constant,
// another one a position. Triples with two constants are decided here and not sent: a true one is
// dropped, a false one makes the whole conjunction empty. So does a triple with a missing text or
// an empty side.
void DBExtern::QueryMulti(SString* conditions) {
  MultiRequest multi;
  bool selectsNothing = false;
  if (conditions != nullptr) {
    conditions->scan([&](STRING_LIST_CLASS* triple) {
      if (triple == nullptr || selectsNothing) return;
      const std::string* l = triple->get(1);
      const std::string* o = triple->get(2);
      const std::string* r = triple->get(3);
      if (l == nullptr || o == nullptr || r == nullptr || l->empty() || r->empty()) {
        selectsNothing = true;
        return;
      }
      if ((*l)[0] == '\'' && (*r)[0] == '\'') {
        if (!holdsInByteOrder(unquoted(*l), *o, unquoted(*r))) selectsNothing = true;
        return;
      }
      multi.triples.push_back(triple);
    });
  }
  if (selectsNothing) {
    answerCount = 0;
    results = new TList();
    firstCall = true;
    cursor = 0;
    return;
  }
  request("QUERY: MultiST: Starting Query ", &multi,
          [](const void* r, connection* source, std::string& sql) {
            const auto* m = static_cast<const MultiRequest*>(r);
            bool first = true;
            for (STRING_LIST_CLASS* triple : m->triples) {
              sql += first ? " WHERE " : " AND ";
              first = false;
              for (int32_t side = 1; side <= 3; side += 2) {
                const std::string& text = *triple->get(side);
                // A constant goes in as it is, with its own quotes; a position becomes a column
                // name. The triple 1, <, 'b' gives " WHERE x1<'b'" when the first column is x1.
                if (text[0] == '\'') {
                  sql += text;
                } else if (!appendColumn(sql, source, positionOf(text))) {
                  return false;
                }
                if (side == 1) sql += *triple->get(2);
              }
            }
            return true;
          });
}

// Starts over after the end: with two rows the calls give the first, the second, null, and then
// the first again.
BasicEvent* DBExtern::getTuple() {
  if (firstCall) {
    firstCall = false;
    cursor = 1;
  } else {
    ++cursor;
  }
  if (cursor > results->count) {
    firstCall = true;
    cursor = 0;
    return nullptr;
  }
  return static_cast<BasicEvent*>(results->get(cursor));
}

// Reads the count and its ";" and leaves `position` just behind them: "2;a;0.5;b;1;" gives 2 and
// position 2, "-1;no such table" gives -1 and position 3. Without a digit or a ";" it fails and
// both outputs stay untouched.
bool DBExtern::numberOfTuple(std::string_view answer, std::size_t& position, int32_t& count) {
  std::size_t i = 0;
  bool negative = false;
  if (i < answer.size() && answer[i] == '-') {
    negative = true;
    ++i;
  }
  const std::size_t digits = i;
  int64_t n = 0;
  while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') {
    n = n * 10 + (answer[i] - '0');
    // Tested after each digit, so `n` cannot overflow however long the digits run, and the cast
    // below fits.
    if (n > countCeiling) return false;
    ++i;
  }
  if (i == digits || i >= answer.size() || answer[i] != ';') return false;
  position = i + 1;
  count = static_cast<int32_t>(negative ? -n : n);
  return true;
}

bool DBExtern::toNextBreak(std::string_view answer, std::size_t& position, std::string_view& field) {
  if (position >= answer.size()) return false;
  std::size_t from = position;
  // A field that opens with a quote may hold ";" itself. In "a;b";0.5; the closing quote is at 4
  // and the next ";" at 5, so the field is "a;b" with its quotes and `position` becomes 6. An
  // opening quote without a partner fails.
  if (answer[position] == '"') {
    const std::size_t closing = answer.find('"', position + 1);
    if (closing == std::string_view::npos) return false;
    from = closing + 1;
  }
  const std::size_t end = answer.find(';', from);
  if (end == std::string_view::npos) return false;
  field = answer.substr(position, end - position);
  position = end + 1;
  return true;
}

namespace {

// Appends the values of `row` in tuple text form without its final ".": "(a, b)".
void appendRow(std::string& out, const Tuple* row) {
  row->displayTo(out);
  out.pop_back();
}

}  // namespace

std::string_view DBExtern::relationName() const {
  return eventAttributes == nullptr ? std::string_view() : eventAttributes->nameText();
}

// False means that no key is declared and no sums are kept. The sums are rebuilt from the kept
// rows only when the position list is another object than before; otherwise `Stream2tList` keeps
// them current row by row.
bool DBExtern::prepareKeyGroups(std::size_t more) {
  const ListOfInteger* positions = eventAttributes == nullptr ? nullptr : eventAttributes->keyPositions;
  if (positions == nullptr) return false;
  if (positions != keyGroupSums.positions()) {
    // A key declared anew: the groups of the rows kept so far are summed under it.
    keyGroupSums.reset(positions);
    tupleCache->scan([this](Tuple* kept) {
      keyGroupSums.sumOf(kept) += static_cast<BasicEvent*>(kept)->probability;
    });
  }
  keyGroupSums.reserve(more);
  return true;
}

double& DBExtern::keyGroupSum(const Tuple* row) { return keyGroupSums.sumOf(row); }

bool DBExtern::Stream2tList(std::string_view answer, std::size_t position, int32_t count,
                            std::vector<BasicEvent*>& rows) {
  leftOutProbability.clear();
  leftOutByKey.clear();
  // Room for the rows the line can hold, whatever count it announces: a row takes at least
  // one byte and a ";" per field.
  const std::size_t rowsHeld = position >= answer.size() ? 0
      : (answer.size() - position) / (2 * (static_cast<std::size_t>(arity) + 1));
  // With arity 2 a row takes at least 6 bytes, so 60 bytes left hold 10 rows at most: an announced
  // count of 1000000 then reserves room for 10.
  const bool keyed = prepareKeyGroups(std::min(static_cast<std::size_t>(count), rowsHeld));
  std::string_view field;
  std::string number;
  for (int32_t row = 0; row < count; ++row) {
    probe->clear();
    // One turn more than the arity: the last field is the probability, which is not put in `probe`
    // but is still in `field` after the loop.
    for (int32_t i = 0; i <= arity; ++i) {
      if (!toNextBreak(answer, position, field) || field.empty()) {
        malformed = "short row from";
        return false;
      }
      if (field.find('\0') != std::string_view::npos) {
        malformed = "value with a NUL byte from";
        return false;
      }
      if (i < arity) probe->insert(field);
    }
    // The number a new event for the row would take is used up, whether the row is new,
    // kept already or left out.
    number.assign(field);
    char* end = nullptr;
    errno = 0;
    double probability = std::strtod(number.c_str(), &end);
    if (probability == 0) probability = 0;  // -0 is 0.
    // The whole field must be a number: "0.5x" stops before its end. `isfinite` is needed for
    // "nan", which passes both range comparisons.
    if (end != number.c_str() + number.size() || !std::isfinite(probability) ||
        probability < 0 || probability > 1) {
      ++program().nextEventNumber;
      if (leftOutProbability.empty()) {
        leftOutProbability = "probability " + number + " of ";
        leftOutProbability += relationName();
        appendRow(leftOutProbability, probe);
        leftOutProbability += " is not in [0, 1]: row left out";
      }
      continue;
    }
    auto* cached = static_cast<BasicEvent*>(tupleCache->inStorage(probe));
    // Equal values mean the same event, with the probability it was first read with: if (a, b) is
    // kept at 0.3, a row (a, b) with 0.6 yields the event at 0.3 and adds nothing to the key sum.
    if (cached != nullptr) {
      ++program().nextEventNumber;
      rows.push_back(cached);
      continue;
    }
    // Rows that agree on the key exclude each other: their probabilities sum to at most 1.
    double* groupSum = keyed ? &keyGroupSum(probe) : nullptr;
    // With 0.7 in the group a row of 0.4 would make 1.1 and is left out, while one of 0.3 makes 1
    // and passes. The slack admits sums that binary rounding lifts slightly above 1.
    if (groupSum != nullptr && *groupSum + probability > 1 + keySumSlack) {
      ++program().nextEventNumber;
      if (leftOutByKey.empty()) {
        leftOutByKey = BasicEvent::probabilityText(probability) + " ";
        leftOutByKey += relationName();
        appendRow(leftOutByKey, probe);
        leftOutByKey += " would lift its key group to ";
        leftOutByKey += BasicEvent::probabilityText(*groupSum + probability);
        leftOutByKey += ": row left out";
      }
      continue;
    }
    if (groupSum != nullptr) *groupSum += probability;
    // A row's event lives for the run with the cache, whatever query read it first.
    arena::Lasting lasting;
    auto* t = new BasicEvent();
    t->reserve(arity);
    probe->scan([t](const TvText* v) { t->insertTvText(v); });
    t->probability = probability;
    tupleCache->insert(t, nullptr, false);
    t->attributes = eventAttributes;
    rows.push_back(t);
  }
  return true;
}
