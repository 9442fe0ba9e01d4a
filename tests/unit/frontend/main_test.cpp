/*
 * Checks the front end's path handling, file opening, message texts and start-up. The state lies
 * in shared objects reached through theMain() and program(), so tests set the fields they depend
 * on before the call under test. Printed text is collected by a ScreenCapture and compared whole,
 * line ends included.
 */
#include "frontend/main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"
#include "tests/unit/screenCapture.h"

namespace {

TEST(Paths, ExpandVariablesInOnePass) {
  ::setenv("TV_TEST_DIR", "/data/$(TV_TEST_OTHER)", 1);
  ::setenv("TV_TEST_OTHER", "other", 1);
  ::unsetenv("TV_TEST_UNSET");
  struct Case {
    const char* name;
    const char* expanded;
  } cases[] = {
      {"plain.dl", "plain.dl"},
      {"$(TV_TEST_OTHER)/x.dl", "other/x.dl"},
      // The value is not expanded again.
      {"$(TV_TEST_DIR)/x.dl", "/data/$(TV_TEST_OTHER)/x.dl"},
      {"a$(TV_TEST_UNSET)b", "ab"},
      {"a$(TV_TEST_OTHER", "a$(TV_TEST_OTHER"},
      {"$(TV_TEST_OTHER)$(TV_TEST_OTHER)", "otherother"},
      {"$x$(", "$x$("},
      {"$()", ""},
      // No shell: command substitutions and quotes stay as they are.
      {"`id`$(echo hi);'x'", "`id`;'x'"},
  };
  // Text between "$(" and ")" is looked up as a variable name, so "$(echo hi)" vanishes like an
  // unset variable, while a "$(" without its ")" stays as written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expandVariables(c.name), c.expanded);
  }
}

TEST(Paths, ConvertPathAndBaseName) {
  // The directories "." and "" add nothing, a missing slash is supplied, and an absolute path
  // ignores the directory.
  EXPECT_EQ(convertPath("x.dl", "."), "x.dl");
  EXPECT_EQ(convertPath("x.dl", ""), "x.dl");
  EXPECT_EQ(convertPath("x.dl", "sub/"), "sub/x.dl");
  EXPECT_EQ(convertPath("x.dl", "sub"), "sub/x.dl");
  EXPECT_EQ(convertPath("/abs/x.dl", "sub/"), "/abs/x.dl");
  // The result is the part up to and including the last slash, not the file name, and is empty
  // when there is no slash.
  EXPECT_EQ(THEMAIN::baseName("a/b/c.dl"), "a/b/");
  EXPECT_EQ(THEMAIN::baseName("c.dl"), "");
  EXPECT_EQ(THEMAIN::baseName("/c.dl"), "/");
  EXPECT_EQ(THEMAIN::baseName(""), "");
}

TEST(DatalogFileTest, FailedOpenSetsOpenFailed) {
  THEMAIN& main = theMain();
  DatalogFile file;
  // Cleared before each open, so that the check after it sees only what that open did to the flag.
  main.openFailed = false;
  EXPECT_FALSE(file.open("/nonexistent/dir/x.dl"));
  EXPECT_TRUE(main.openFailed);
  EXPECT_EQ(file.file(), nullptr);
  // A directory cannot be read as a program: also a failed open.
  main.openFailed = false;
  EXPECT_FALSE(file.open("/"));
  EXPECT_TRUE(main.openFailed);
  main.openFailed = false;
  EXPECT_TRUE(file.open("/dev/null"));
  EXPECT_FALSE(main.openFailed);
  file.close();
  EXPECT_FALSE(file.isOpen());
}

TEST(Messages, ExactTexts) {
  ScreenCapture screenText;
  THEMAIN& main = theMain();
  THEMAIN::openError("dir/x.dl");
  // wrongParam takes no argument: it prints the word stored in currentArgument, which must be set
  // first.
  main.currentArgument = "-xyz";
  main.wrongParam();
  THEMAIN::wrongCommand("foo");
  THEMAIN::wrongCommandArg("1-x");
  THEMAIN::relationNotFoundError("delete", "q");
  EXPECT_EQ(screenText.take(),
            "Could not open file dir/x.dl\n"
            "(* Invalid parameter -xyz. *)\n\n"
            "(* Command foo not defined. *)\n\n"
            "(* Argument 1-x not valid. *)\n\n"
            "(* ~delete: could not find relation q *)\n");
}

TEST(StartUp, EmptyArgumentsSkippedAndStartValuesSet) {
  ScreenCapture screenText;
  PROGRAM& prog = program();
  // These fields get values other than the start values, so the checks after run prove that run
  // itself set them.
  prog.nextEventNumber = 77;
  prog.magicSetsFlag = false;
  singleInstance<EvalFlag>().value = false;
  singleInstance<Opti>().value = false;
  const char* argv[] = {"tarvolen", "", "-version", "", "-sieve", "4"};
  prog.run(6, const_cast<char**>(argv));
  EXPECT_EQ(screenText.take(), "(* This is Tarvolen Version 2.5.0 *)\n");
  EXPECT_EQ(prog.versionLine, "@(#)Tarvolen Version 2.5.0");
  EXPECT_TRUE(theMain().programFiles.empty());
  EXPECT_EQ(prog.sieveDepth, 4);
  EXPECT_EQ(prog.nextEventNumber, 1);
  EXPECT_TRUE(prog.magicSetsFlag);
  EXPECT_TRUE(singleInstance<EvalFlag>().value);
  EXPECT_TRUE(singleInstance<Opti>().value);
  // The sieve depth outlives this test in the shared object, so it goes back to 0.
  prog.sieveDepth = 0;
}

}  // namespace
