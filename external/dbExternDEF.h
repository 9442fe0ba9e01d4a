#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "events/eventAttributesDEF.h"

#include "foundation/arena.h"
#include "foundation/tvlistDEF.h"

class ARITY_LIST_CLASS;
class BasicEvent;
class EventAttributes;
class SP_LIST;
class SString;
class TList;
class Tuple;
class aBinTree;
class connection;

// One source of an external relation: a table reached through the group at `place`.
class myConn : public ArenaObject {
 public:
  std::string table;
  int32_t place = 0;
};

// The sources of an external relation, in configuration order.
class Conns : public TvList<myConn> {
 public:
  TV_OBJECT_NEW(Conns)
};

// The link of one external relation to the tables that hold its tuples. Every request sends
// one SELECT statement to each source that is on, reads its one answer line and gathers the
// rows of all sources, source after source, for `getTuple`. A row is one event for the whole
// run: the tuple cache hands out the same BasicEvent whenever equal values arrive again.
// Within one evaluation a statement is sent once per source; its answer is kept for the
// evaluation and answers the same statement again.
//
// A source whose client breaks the protocol (ends, closes its output, sends a malformed
// answer, writes more answer lines than it was asked for) gives one error line and no rows,
// and its group is not asked again; one that gives no answer within the client time limit
// is killed as well. Values are quoted by doubling; a statement that would hold a line feed
// or a NUL byte is never sent.
//
// Rows are believed only as far as they can be true: a row whose probability is not a
// number in [0, 1], and a new row that would lift the probabilities of its key group (the
// rows kept so far that agree with it on the disjointness key, which exclude each other)
// above 1, are left out. The first such row of each kind is reported once per relation and
// evaluation.
class DBExtern : public ArenaObject {
 public:
  // Makes the empty tuple cache.
  void init();
  // Binds every configuration record of the relation `name` as a source and accepts its
  // group. A record whose schema does not give `arity` columns is reported and left out.
  void authorise(const std::string& name);
  // All rows of every source.
  void QueryAll(const std::string& name);
  // The rows whose column x`first` compares with column x`second` by `op`.
  void QueryAttr(std::string_view op, int32_t first, int32_t second);
  // The rows whose columns at `positions` (1-based) compare with the values of `key` by `op`.
  void QuerySel(std::string_view op, SP_LIST* key, ARITY_LIST_CLASS* positions,
                const std::string& name);
  // The rows that satisfy every condition triple (left side, operator, right side). A
  // comparison of two constants is decided here in byte order: a true one is left out of the
  // statement, a false one means that nothing is sent and no row selected. None or no
  // triples: all rows.
  void QueryMulti(SString* conditions);
  // The next row of the last request; none after the last, after which the next call starts
  // again with the first.
  BasicEvent* getTuple();
  // An external relation never reports a tuple as present.
  bool inStorage(Tuple* /*tuple*/) { return false; }

  // Reads the row count at the start of `answer` and sets `position` after its ";". Answers
  // false when the line does not begin with a decimal integer followed by ";".
  static bool numberOfTuple(std::string_view answer, std::size_t& position, int32_t& count);
  // Reads the field at `position` up to its ";" (a field beginning with a double quote runs
  // to its closing quote first; the quotes stay in the value) and sets `position` after the
  // ";". Answers false when the line ends before that ";".
  static bool toNextBreak(std::string_view answer, std::size_t& position, std::string_view& field);
  // Reads `count` rows of `arity` values and a probability each from `answer` at `position`
  // and appends their cached events to `rows`. Answers false for a row that ends early or
  // holds a NUL byte (`malformed` then names the fault). A row whose probability is not a
  // number in [0, 1], or that would lift its key group above 1, is left out; the first of
  // each kind is described in `leftOutProbability` and `leftOutByKey`.
  bool Stream2tList(std::string_view answer, std::size_t position, int32_t count,
                    std::vector<BasicEvent*>& rows);

  EventAttributes* eventAttributes = nullptr;
  Conns* sources = nullptr;
  TList* results = nullptr;
  int32_t answerCount = 0;
  int32_t arity = 0;
  bool firstCall = true;
  aBinTree* tupleCache = nullptr;
  // The fault of the last answer that `Stream2tList` refused, followed by the client.
  const char* malformed = "";
  // The first row of the last answer left out for its probability, and for its key group;
  // empty when there was none.
  std::string leftOutProbability;
  std::string leftOutByKey;

 private:
  // Builds the WHERE part of one source's statement into `sql`; answers false when a
  // column has no name in the source's schema.
  using WherePart = bool (*)(const void* request, connection* source, std::string& sql);

  // Sends the statement "SELECT <columns> FROM <table>" + WHERE part to every source that is
  // on and gathers the rows.
  void request(const char* label, const void* where, WherePart wherePart);
  // Prints the error line of a failed request and marks the source's group broken.
  static void fail(connection* group, std::string_view reason);
  // Prints the reason of a request that the database refused (an answer with a negative
  // count: no such table or column, a file that is not a database), framed with the
  // relation, the table, the database and the client of `source`; once per evaluation.
  void reportRefused(int64_t evaluation, std::string_view reason, const std::string& table,
                     const connection* source);
  // Prints the rows left out of the last answer, each kind once per evaluation.
  void reportLeftOut(int64_t evaluation, const std::string& client);
  // Makes the key groups follow the relation's key and room for `more` of them; false when
  // the relation has no key (no two of its rows exclude each other).
  bool prepareKeyGroups(std::size_t more);
  // Answers the sum of the probabilities of the kept rows in the key group of `row`, to
  // which the caller adds a row it keeps. Only after `prepareKeyGroups` answered true.
  double& keyGroupSum(const Tuple* row);
  // Answers the relation's name.
  std::string_view relationName() const;

  // 1-based index of the row `getTuple` answered last.
  int32_t cursor = 0;
  // The probe tuple of the cache look-up, reused for every row.
  Tuple* probe = nullptr;
  // The rows of one answer line while it is read.
  std::vector<BasicEvent*> answerRows;
  // The probability sums of the key groups of the kept rows.
  KeyGroupSums keyGroupSums;
  // The rows and the row count of one answer.
  struct KeptAnswer {
    std::vector<BasicEvent*> rows;
    int32_t count;
  };
  // The answers of the evaluation `answersOf`, by source (its 1-based index, a line feed) and
  // statement: a statement sent once in an evaluation is answered from here after that, so
  // that a key that a recursion scans again and again costs one SELECT per query.
  std::unordered_map<std::string, KeptAnswer> answers;
  int64_t answersOf = -1;
  // The evaluation in which each kind of left-out row was last reported.
  int64_t probabilityReportedIn = -1;
  int64_t keyReportedIn = -1;
  int64_t refusedReportedIn = -1;
};
