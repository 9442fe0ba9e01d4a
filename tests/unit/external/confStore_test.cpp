/*
 * Checks how ConfStore turns configuration records into connections. Each insert adds one
 * connection, and those that agree on database, host and client form a group that shares the
 * client process of its first member. The tests then look up groups, tables and columns, and
 * switch databases off and on, without starting a client.
 */
#include "external/confStoreDEF.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/stringlist.h"

namespace {

// The order of the texts matters: the store reads the fields by position, with the predicate name
// last.
STRING_LIST_CLASS* record(const std::string& table, const std::string& schema,
                          const std::string& database, const std::string& host,
                          const std::string& client, const std::string& name) {
  auto* r = new STRING_LIST_CLASS();
  for (const std::string& text : {table, schema, database, host, client, name}) r->appendText(text);
  return r;
}

// A bar follows each name, including the last, so an empty list gives an empty string.
std::string names(STRING_LIST_CLASS* list) {
  std::string text;
  list->scan([&text](std::string* s) { text += *s + "|"; });
  return text;
}

TEST(ConfStore, ConnectionsOfOneGroupShareTheFirstOnesProcess) {
  ConfStore store;
  store.insert(record("t1", "a", "db", "h", "c", "r1"));
  store.insert(record("t2", "a", "db", "h", "c", "r2"));
  store.insert(record("t3", "a", "db", "other", "c", "r3"));
  store.insert(record("t4", "a", "db", "h", "c", "r4"));
  Connections* c = store.connections;
  ASSERT_EQ(c->count, 4);
  EXPECT_EQ(c->get(1)->place, 1);
  EXPECT_EQ(c->get(2)->place, 1);
  // A different host starts a new group, whose place is its own number. The fourth record goes
  // back to group 1 although group 3 came in between.
  EXPECT_EQ(c->get(3)->place, 3);
  EXPECT_EQ(c->get(4)->place, 1);
  EXPECT_EQ(c->get(2)->clientProcess, c->get(1)->clientProcess);
  EXPECT_EQ(c->get(4)->clientProcess, c->get(1)->clientProcess);
  EXPECT_NE(c->get(3)->clientProcess, c->get(1)->clientProcess);
  // The arguments are database, client, host, unlike the order in a record. The answer is the
  // place of the group, or 0 if there is none, and case counts.
  EXPECT_EQ(c->exists("db", "c", "other"), 3);
  EXPECT_EQ(c->exists("db", "C", "h"), 0);
  EXPECT_EQ(c->getOn(1, "t4"), c->get(4));
  // Table t4 exists, but in group 1, so asking group 3 for it gives null.
  EXPECT_EQ(c->getOn(3, "t4"), nullptr);
}

TEST(ConfStore, SchemaGivesColumnNamesAndColumnList) {
  struct Case {
    const char* schema;
    const char* columnNames;
    const char* columnList;
  };
  // The mark # is dropped from the probability column. A schema without one gets the constant 1 as
  // its last column, so a;b is read as a,b,1.
  const Case cases[] = {
      {"name;age;#prob", "name|age|prob|", "name,age,prob"},
      {"name;age", "name|age|1|", "name,age,1"},
      {"name;age#prob", "name|prob|", "name,ageprob"},
      {"a;b", "a|b|1|", "a,b,1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.schema);
    ConfStore store;
    store.insert(record("t", k.schema, "db", "h", "c", "r"));
    EXPECT_EQ(names(store.connections->get(1)->columnNames), k.columnNames);
    EXPECT_EQ(store.connections->getSchema("t"), k.columnList);
    EXPECT_EQ(columnListOf(k.schema), k.columnList);
  }
}

TEST(ConfStore, FirstEntryGivesTheSchemaOfATableName) {
  ConfStore store;
  store.insert(record("t", "a;b", "db1", "h", "c", "r"));
  store.insert(record("t", "x;y;#p", "db2", "h", "c", "s"));
  EXPECT_EQ(store.connections->getSchema("t"), "a,b,1");
  // Here the 2 selects the entry of db2, so its own first column is answered and not that of the
  // earlier entry with the same table name.
  const std::string* second = store.connections->getAttributeName(1, 2, "t");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, "x");
  // The second entry has three columns, x, y and p, so position 4 is past the end.
  EXPECT_EQ(store.connections->getAttributeName(4, 2, "t"), nullptr);
}

TEST(ConfStore, TurnOffAndOn) {
  ConfStore store;
  store.insert(record("t1", "a", "db", "h", "c1", "r1"));
  store.insert(record("t2", "a", "db", "h", "c2", "r2"));
  store.insert(record("t3", "a", "other", "h", "c1", "r3"));
  store.turnOff("nosuchdb");
  for (int32_t i = 1; i <= 3; ++i) EXPECT_TRUE(store.connections->get(i)->on);
  // Only the database name is compared, so both clients of db go off, while r3 stays on although
  // it uses client c1 too.
  store.turnOff("db");
  EXPECT_FALSE(store.connections->get(1)->on);
  EXPECT_FALSE(store.connections->get(2)->on);
  EXPECT_TRUE(store.connections->get(3)->on);
  store.turnOn();
  for (int32_t i = 1; i <= 3; ++i) EXPECT_TRUE(store.connections->get(i)->on);
}

TEST(ConfStore, StopConnSkipsClientsNeverStarted) {
  ConfStore store;
  store.insert(record("t1", "a", "db", "h", "/bin/true", "r1"));
  store.connections->accept(1);
  // Stopping must cope with an entry whose client never ran, and must not launch it.
  store.connections->stopConn();
  EXPECT_FALSE(store.connections->get(1)->connected);
  EXPECT_FALSE(store.connections->get(1)->clientProcess->started());
}

}  // namespace
