/*
 * Feeds small configuration texts to ConfParser and checks the store it fills and the messages it
 * prints. The fixture makes a temporary directory with a client file and points CLIENTPATH at it,
 * and read writes the text to a file there, runs the parser and hands back its store. A syntax
 * error ends the reading but keeps the entries stored before it, while a client that cannot be
 * found only turns its database off.
 */
#include "external/confParserDEF.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "external/confStoreDEF.h"
#include "foundation/stringlist.h"
#include "tests/unit/screenCapture.h"

namespace {

// A temporary client directory holding the client program "sqlclient".
class ConfParserTest : public ::testing::Test {
 protected:
  // An empty file is enough as the client, since these tests need it to be found and never run it.
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/confParserXXXXXX";
    directory = mkdtemp(pattern);
    std::FILE* client = std::fopen((directory + "/sqlclient").c_str(), "w");
    std::fclose(client);
    setenv("CLIENTPATH", directory.c_str(), 1);
  }
  // rmdir removes only an empty directory, so both files go first. Removing conf simply fails when
  // a test has not written it.
  void TearDown() override {
    std::remove((directory + "/sqlclient").c_str());
    std::remove((directory + "/conf").c_str());
    rmdir(directory.c_str());
    unsetenv("CLIENTPATH");
  }

  // Reads `text` as a configuration file into a new store; answers the store and leaves the
  // printed lines in `printed`.
  ConfStore* read(const std::string& text, std::string& printed) {
    const std::string path = directory + "/conf";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    // The capture has to start before run, because messages are printed while the file is read.
    ScreenCapture screen;
    ConfParser reader;
    reader.configFile = std::fopen(path.c_str(), "r");
    // This name appears only in messages; the parser reads from the open configFile, whose path is
    // a different one.
    reader.fileName = "roads.conf";
    reader.run();
    std::fclose(reader.configFile);
    printed = screen.take();
    // The store is used by the tests after the reader has gone out of scope.
    return reader.confStore;
  }

  std::string directory;
};

TEST_F(ConfParserTest, ReadsEntriesAndReportsTheFirstError) {
  struct Case {
    const char* text;
    const char* printed;
    int32_t records;
  };
  const Case cases[] = {
      {"(* census *)\nperson(people,name;age;#prob,census,dbhost,sqlclient).\n", "", 1},
      {"person(people,\n na me;age ,census,\n dbhost,sqlclient).", "", 1},
      {"a(t,x,d,h,sqlclient).\nb(t,x,d,h,sqlclient)\nc(t,x,d,h,sqlclient).",
       "(* Parse error in line 3 of configuration file roads.conf: ConfigFile error: missing . at the end of a line *)\n", 1},
      {"1a(t,x,d,h,sqlclient).",
       "(* Parse error in line 1 of configuration file roads.conf: Line in ConfigFile does not start with a valid character:1 *)\n", 0},
      {"p(a,,c,d,e).", "(* Parse error in line 1 of configuration file roads.conf: Missing parameter. *)\n", 0},
      {"p(a,b,c,d).", "(* Parse error in line 1 of configuration file roads.conf: Missing parameter. *)\n", 0},
      {"p(a,b,c,d,sqlclient", "(* Parse error in line 1 of configuration file roads.conf: Unexpected end of file in parameter list *)\n", 0},
      {"p-q(a,b,c,d,e).", "(* Parse error in line 1 of configuration file roads.conf: Missing parameter list for predicate p- *)\n", 0},
      {"(* open\n\n", "(* Parse error in line 3 of configuration file roads.conf: Unexpected end of file before closing comment *)\n", 0},
      {"(* a ** ) b *) x(t,s,d,h,sqlclient).", "", 1},
      {"( a(t,s,d,h,sqlclient).", "", 0},
      {"default(none,none,none,none,sqlclient).", "", 0},
      {"  \n\t", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string printed;
    ConfStore* store = read(c.text, printed);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(store->relationRecords->count, c.records);
  }
}

TEST_F(ConfParserTest, RecordHoldsTheParametersTheResolvedClientAndTheName) {
  std::string printed;
  // The line break and the blanks inside "na me" are dropped, which makes the column name "name".
  ConfStore* store = read("person(people,\n na me;age;#prob,census,dbhost,sqlclient).", printed);
  ASSERT_EQ(store->relationRecords->count, 1);
  STRING_LIST_CLASS* record = store->relationRecords->get(1);
  // Five parameters and then the predicate name, counted from 1. The name comes last although it
  // is written first.
  ASSERT_EQ(record->count, 6);
  EXPECT_EQ(*record->get(1), "people");
  EXPECT_EQ(*record->get(2), "name;age;#prob");
  EXPECT_EQ(*record->get(3), "census");
  EXPECT_EQ(*record->get(4), "dbhost");
  EXPECT_EQ(*record->get(5), directory + "/sqlclient");
  EXPECT_EQ(*record->get(6), "person");
  // Lookup goes by predicate name; the table name people is not found.
  EXPECT_TRUE(store->exists("person"));
  EXPECT_FALSE(store->exists("people"));
}

TEST_F(ConfParserTest, DefaultEntryFillsDefaultsAndSixParametersNeverMatch) {
  std::string printed;
  ConfStore* store = read("default(none,none,none,none,sqlclient).\nr(t,s,d,h,sqlclient,x).", printed);
  EXPECT_EQ(printed, "");
  ASSERT_EQ(store->defaults->count, 5);
  // The word none is stored as an empty string in a default entry, while the client is still
  // resolved to its full path.
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(*store->defaults->get(i), "");
  EXPECT_EQ(*store->defaults->get(5), directory + "/sqlclient");
  ASSERT_EQ(store->relationRecords->count, 1);
  // The name follows the parameters, so a sixth parameter moves it from position 6 to 7, where
  // exists does not find it.
  EXPECT_EQ(*store->relationRecords->get(1)->get(7), "r");
  EXPECT_FALSE(store->exists("r"));
}

// A client that cannot be found makes its database off for the run, reported once for its
// group; the reading goes on, and the entries are stored.
TEST_F(ConfParserTest, MissingClientTurnsItsDatabaseOff) {
  std::string printed;
  ConfStore* store =
      read("p(t,s,d,h,nosuchclient).\nq(u,s,d,h,nosuchclient).\nr(v,s,e,h,sqlclient).", printed);
  const std::string missing = directory + "/nosuchclient";
  // Entries p and q share database, host and client, so the second one adds no message.
  EXPECT_EQ(printed, "Could not open file " + missing +
                         "\n(* External database error: database d is off for the run: client "
                         "not found, from " + missing + " *)\n");
  // All three entries are stored, each with a connection of its own, even those whose client is
  // missing.
  ASSERT_EQ(store->relationRecords->count, 3);
  ASSERT_EQ(store->connections->count, 3);
  EXPECT_TRUE(store->connections->get(1)->broken);
  EXPECT_TRUE(store->connections->get(1)->startTried);
  // Place is the number of the first connection of the group, here that of p.
  EXPECT_EQ(store->connections->get(2)->place, 1);
  // Database e has a client that exists and is not affected by the failure of d.
  EXPECT_FALSE(store->connections->get(3)->broken);
}

}  // namespace
