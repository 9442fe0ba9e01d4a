// Joins with an external operand, over a real SQLite table served by the SQLite client: the
// algebra is built by hand, and every result must equal the same join over the rows held in
// memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "events/basicEventDEF.h"
#include "events/eventAttributesDEF.h"
#include "external/confStoreDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "foundation/stringlist.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"
#include "relations/relationDEF.h"
#include "relations/selectionParameterDEF.h"
#include "tests/unit/relations/relationFixture.h"
#include "tests/unit/screenCapture.h"

namespace {

using namespace relationFixture;

// Both the SQLite table and its twin in memory are filled from these rows. The value "1" occurs
// twice in the second column, so one key can fetch several rows, and the probabilities all differ,
// so a mixed-up row shows in the results.
const std::initializer_list<Row> externalRows = {
    {{"a", "1"}, 0.5}, {{"b", "2"}, 0.8}, {{"c", "1"}, 0.6}, {{"d", "3"}, 0.9}};

// A SQLite file holding the external rows as the table e(x1, x2, p), and a configuration
// naming it for the relation e.
class ExternalJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string client = TARVOLEN_SQLITE_CLIENT;
    if (client.empty() || access(client.c_str(), X_OK) != 0 || std::system("command -v sqlite3 >/dev/null") != 0) {
      // In a CI run missing tools count as a failure, so that these tests cannot drop out
      // unnoticed; elsewhere they are skipped.
      if (std::getenv("CI") != nullptr) FAIL() << "SQLite client or sqlite3 missing";
      GTEST_SKIP() << "SQLite client or sqlite3 missing";
    }
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/externalJoinXXXXXX";
    directory = mkdtemp(pattern);
    database = directory + "/e.db";
    log = directory + "/requests.log";
    std::string sql = "CREATE TABLE e(x1 TEXT, x2 TEXT, p REAL);";
    for (const Row& row : externalRows) {
      auto v = row.values.begin();
      // Values enter the SQL text as they stand, and the SQL is passed inside a double-quoted
      // shell argument, so the rows must hold no quotes or other characters special to the shell.
      sql += "INSERT INTO e VALUES('" + std::string(v[0]) + "','" + v[1] + "'," +
             std::to_string(row.probability) + ");";
    }
    ASSERT_EQ(std::system(("sqlite3 " + database + " \"" + sql + "\"").c_str()), 0);
    setenv("TARVOLEN_CLIENT_LOG", log.c_str(), 1);
    auto* store = new ConfStore();
    auto* record = new STRING_LIST_CLASS();
    // In "x1;x2;#p" the # sets the probability column apart: the relation e has arity 2, not 3.
    for (const std::string& text : {std::string("e"), std::string("x1;x2;#p"), database,
                                    std::string("localhost"), client, std::string("e")}) {
      record->appendText(text);
    }
    store->insert(record);
    // The configuration has to be in place before initExtern looks up e.
    program().externalStore = store;
    external = relationOf("e", 2, {});
    external->initExtern("e");
    memory = relationOf("e", 2, externalRows);
  }

  // GoogleTest also runs this after SetUp has skipped or failed, when the store or the directory
  // may not exist yet, hence the two guards. The connection is stopped before its database file is
  // deleted.
  void TearDown() override {
    if (program().externalStore != nullptr) program().externalStore->connections->stopConn();
    program().externalStore = nullptr;
    unsetenv("TARVOLEN_CLIENT_LOG");
    if (!directory.empty()) std::system(("rm -rf " + directory).c_str());
  }

  // Answers the number of SELECT requests logged so far.
  int selects() {
    // The log grows through the whole test, so callers compare the counts before and after a step.
    // A log that does not exist yet counts as 0.
    std::ifstream in(log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind("SELECT", 0) == 0 ? 1 : 0;
    return n;
  }

  std::string directory;
  std::string database;
  std::string log;
  BaseRelation* external = nullptr;
  BaseRelation* memory = nullptr;
};

TEST_F(ExternalJoin, IndexJoinAsksOncePerDistinctKeyOnEitherSide) {
  BaseRelation* local = relationOf("l", 2, {{{"1", "x"}, 0.5}, {{"1", "y"}, 0.4}, {{"3", "z"}, 0.7}});
  for (bool externalLeft : {true, false}) {
    SCOPED_TRACE(externalLeft);
    // Builds the same join over either form of e, so expected and actual differ only in where the
    // rows are held.
    auto joinOf = [&](BaseRelation* e) {
      return externalLeft ? ready(new Join(e, local, positions({2}), positions({1})))
                          : ready(new Join(local, e, positions({1}), positions({2})));
    };
    Join* expected = joinOf(memory);
    expected->eval();
    // Taken before the join is built, so a request sent during its construction would count as
    // well.
    const int before = selects();
    Join* actual = joinOf(external);
    actual->eval();
    // The local keys are 1, 1 and 3: the repeated 1 is asked for once, which makes two requests.
    EXPECT_EQ(selects() - before, 2);
    EXPECT_EQ(contents(actual), contents(expected));
    // Two empty results would also be equal, so the comparison needs at least one tuple to mean
    // anything.
    EXPECT_FALSE(contents(actual).empty());
  }
}

TEST_F(ExternalJoin, ProjectSelectSendsItsConditionWithEveryKey) {
  BaseRelation* local = relationOf("l", 2, {{{"1", "x"}, 0.5}, {{"1", "y"}, 0.4}, {{"2", "z"}, 0.7}});
  for (bool externalLeft : {true, false}) {
    SCOPED_TRACE(externalLeft);
    // The rows with x1 < 'c', projected onto (x2, x1).
    auto selectOf = [](BaseRelation* e) {
      // The projection swaps the columns, so position 1 of the result, on which the join matches,
      // is x2 of the table.
      return ready(new ProjectSelect(e, new LESS_CONDITION(new Attribute(1), new SelectionConstant("c")),
                                     positions({2, 1})));
    };
    auto joinOf = [&](Relation* s) {
      return externalLeft ? ready(new Join(s, local, positions({1}), positions({1})))
                          : ready(new Join(local, s, positions({1}), positions({1})));
    };
    Join* expected = joinOf(selectOf(memory));
    expected->eval();
    ProjectSelect* externalSelect = selectOf(external);
    Join* actual = joinOf(externalSelect);
    const int before = selects();
    actual->eval();
    EXPECT_EQ(selects() - before, 2);
    EXPECT_EQ(contents(actual), contents(expected));
    EXPECT_FALSE(contents(actual).empty());
    ScreenCapture screen;
    externalSelect->condition->display();
    // The closing comma is how a conjunction displays, here with one member: the key comparison
    // sent with each request has not stayed behind in the condition.
    EXPECT_EQ(screen.take(), "1 < \"c\", ");
  }
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Key 1 on projected column 1 must be sent as a test on x2, next to the selection's own test.
  // The line break in the pattern shows that nothing follows.
  EXPECT_NE(text.find("SELECT x1,x2,p FROM e WHERE x1<'c' AND '1'=x2\n"), std::string::npos);
}

TEST_F(ExternalJoin, TwoExternalOperandsLookUpOnTheFirstPairAndCheckAll) {
  auto joinOf = [](BaseRelation* l, BaseRelation* r) {
    return ready(new Join(l, r, positions({2, 1}), positions({2, 1})));
  };
  Join* expected = joinOf(memory, memory);
  expected->eval();
  Join* actual = joinOf(external, external);
  actual->eval();
  EXPECT_EQ(contents(actual), contents(expected));
  // Only equal rows meet at both positions: one result per row.
  EXPECT_EQ(actual->count(), 4);
}

TEST_F(ExternalJoin, UnionReadsAnExternalOperandIntoMemory) {
  BaseRelation* local = relationOf("l", 2, {{{"a", "1"}, 0.4}, {{"z", "9"}, 0.7}});
  BaseRelation* empty = relationOf("n", 2, {});
  // The local operand shares (a, 1) with e, so a merge takes place. The empty one covers the case
  // in which a union of stored relations simply takes over the other operand's store.
  for (BaseRelation* other : {local, empty}) {
    for (bool externalLeft : {true, false}) {
      // The label names the side on which the other operand stands, not the external one.
      SCOPED_TRACE(std::string(other->name) + (externalLeft ? " right" : " left"));
      auto unionOf = [&](BaseRelation* e) {
        return externalLeft ? ready(new Union(e, other)) : ready(new Union(other, e));
      };
      Union* expected = unionOf(memory);
      expected->eval();
      ScreenCapture screen;
      Union* actual = unionOf(external);
      actual->eval();
      // Nothing is inserted into the external store, and the union does not take it as its own.
      EXPECT_EQ(screen.take(), "");
      EXPECT_NE(actual->getStore(), external->getStore());
      EXPECT_EQ(contents(actual), contents(expected));
    }
  }
}

TEST_F(ExternalJoin, CopyOfAnExternalRelationSharesItsStoreUnchanged) {
  BaseRelation* keyed = relationOf("e", 2, {});
  // The key is set before initExtern, and the store is later expected to hold this same key
  // object.
  keyed->disjointnessKey = new EventAttributes("e");
  keyed->initExtern("e");
  TupleStoreSet* shared = keyed->getStore();
  BaseRelation* copy = keyed->clone();
  EXPECT_EQ(copy->getStore(), shared);
  // Checked after the clone: a copy that set up the shared store anew for itself could change the
  // key or name under the original relation.
  EXPECT_EQ(shared->disjointnessKey, keyed->disjointnessKey);
  EXPECT_EQ(shared->name, "e");
}

}  // namespace
