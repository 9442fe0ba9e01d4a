/*
 * Checks how getOption turns an option word and its argument text into settings. Results are read
 * back from the shared PROGRAM and THEMAIN objects and from the captured output. A true result
 * means that the word is known, not that its argument was accepted: bad arguments are reported in
 * the printed text. Since settings persist between calls, the verbose tests start from
 * clearVerbose, and several tests restore what they changed.
 */
#include "frontend/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/outputControlDEF.h"
#include "foundation/globals.h"
#include "frontend/main.h"
#include "tests/unit/screenCapture.h"

namespace {

// The 30 switches of a control as the confirmation shows them, level 29 first.
std::string levels(const OutputControl& control) {
  std::string text;
  // Counting down puts level 0 at the right end, so level 1 alone reads as 28 zeros followed by
  // "10".
  for (int level = OutputControl::levelCount - 1; level >= 0; --level) {
    text += control.test(level) ? '1' : '0';
  }
  return text;
}

// Clears every control's levels and depth.
void clearVerbose() {
  // Keeps the confirmation of the option below out of a capture that the calling test may already
  // have open.
  ScreenCapture quiet;
  // This turns switch 0 on and leaves the general control alone, so the loop below still has to
  // clear every control directly.
  ASSERT_TRUE(getOption("v", "0 all"));
  PROGRAM& prog = program();
  for (OutputControl* control : {&prog.generalOutput, &prog.parserOutput, &prog.translatorOutput,
                                 &prog.stratificatorOutput, &prog.evaluatorOutput,
                                 &prog.relationOutput, &prog.eventOutput, &prog.mainOutput}) {
    control->level.levelVector.fill(false);
    control->maxRecursionDepth = 0;
  }
}

// Stands for levels 29 down to 2; the tests append or prepend the two remaining switches.
const std::string zeros28(28, '0');

TEST(TextArguments, GivesWordsSplitAtWhiteSpace) {
  // The bytes 0x80 and 0x01 separate words just as blanks do. The literal is split after \x80
  // because the following "c" would otherwise be read as part of the hex escape.
  TextArguments arguments(" a\tbb  \x80" "c\x01\n");
  EXPECT_EQ(arguments.getArg(), "a");
  EXPECT_EQ(arguments.getArg(), "bb");
  EXPECT_EQ(arguments.getArg(), "c");
  // Once the words are used up, each further call here gives an empty text, so an empty result
  // marks the end.
  EXPECT_EQ(arguments.getArg(), "");
  EXPECT_EQ(arguments.getArg(), "");
}

TEST(Options, SwitchesAndUnknownWords) {
  ScreenCapture screenText;
  PROGRAM& prog = program();
  EXPECT_TRUE(getOption("nm", ""));
  EXPECT_FALSE(prog.magicSetsFlag);
  EXPECT_TRUE(getOption("magic", ""));
  EXPECT_TRUE(prog.magicSetsFlag);
  EXPECT_TRUE(getOption("n", ""));
  EXPECT_FALSE(singleInstance<EvalFlag>().value);
  EXPECT_TRUE(getOption("seminaive", ""));
  EXPECT_TRUE(singleInstance<EvalFlag>().value);
  EXPECT_TRUE(getOption("no", ""));
  EXPECT_FALSE(singleInstance<Opti>().value);
  EXPECT_TRUE(getOption("o", ""));
  EXPECT_TRUE(singleInstance<Opti>().value);
  // The start value is saved because this option flips the flag: the short and the long word
  // together bring it back.
  bool events = prog.showEventsFlag;
  EXPECT_TRUE(getOption("se", ""));
  EXPECT_NE(prog.showEventsFlag, events);
  EXPECT_TRUE(getOption("showevents", ""));
  EXPECT_EQ(prog.showEventsFlag, events);
  EXPECT_TRUE(getOption("time", ""));
  EXPECT_TRUE(prog.timingFlag);
  EXPECT_TRUE(getOption("notime", ""));
  EXPECT_FALSE(prog.timingFlag);
  // Words are compared exactly: no other abbreviations, no other case.
  for (const char* word : {"Magic", "mag", "verb", "", "help", "d", "print", "?", "t"}) {
    SCOPED_TRACE(word);
    // An unknown word gives false and prints nothing, even with an argument beside it.
    EXPECT_FALSE(getOption(word, "1"));
  }
  EXPECT_EQ(screenText.take(), "");
}

TEST(Options, SieveDepth) {
  ScreenCapture screenText;
  PROGRAM& prog = program();
  struct Case {
    const char* argument;
    int32_t depth;
    const char* output;
  } cases[] = {
      {"3", 3, ""},
      {"", 3, ""},
      {"abc", 3, "(* Argument abc not valid. *)\n\n"},
      {"2x", 3, "(* Argument 2x not valid. *)\n\n"},
      {"-", 3, "(* Argument - not valid. *)\n\n"},
      {"+5", 5, ""},
      {"0", 0, ""},
      {"-4", -4, ""},
      {"99999999999", 2147483647, ""},
  };
  prog.sieveDepth = 0;
  // The cases build on each other: after "3" the empty and the malformed arguments must leave 3 in
  // place. A number too large for 32 bits ends at 2147483647.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_TRUE(getOption("sieve", c.argument));
    EXPECT_EQ(prog.sieveDepth, c.depth);
    EXPECT_EQ(screenText.take(), c.output);
  }
  prog.sieveDepth = 0;
}

TEST(Options, ConfirmationsOnlyAtLevelZeroOfMain) {
  clearVerbose();
  ScreenCapture screenText;
  EXPECT_TRUE(getOption("m", ""));
  EXPECT_EQ(screenText.take(), "");
  // The switch is set directly, because setting it through the verbose option would print a
  // confirmation of its own.
  program().mainOutput.level.levelVector[0] = true;
  program().mainOutput.indentation = 4;
  EXPECT_TRUE(getOption("m", ""));
  // The confirmation is a line of its own, not indented by the control.
  EXPECT_EQ(screenText.take(), "(* Using Magic Sets *)\n");
  program().mainOutput.indentation = 0;
  clearVerbose();
  // These print always.
  EXPECT_TRUE(getOption("off", "db"));
  EXPECT_TRUE(getOption("version", ""));
  // With no configuration loaded, "off" also says that it switches nothing off.
  EXPECT_EQ(screenText.take(),
            "(* Not using external databases *)\n(* Warning: off db switches nothing off: no "
            "external configuration is loaded (give -ext first) *)\n(* This is Tarvolen Version "
            "2.5.0 *)\n");
}

TEST(Verbose, ModuleGetsLevelsAndDepth) {
  clearVerbose();
  ScreenCapture screenText;
  PROGRAM& prog = program();
  EXPECT_TRUE(getOption("verbose", "0,2-4 parser/7"));
  // Read from the right: level 0 on, 1 off, 2 to 4 on, which gives "11101" after 25 zeros. The
  // number after the slash is the recursion depth.
  EXPECT_EQ(levels(prog.parserOutput), std::string(25, '0') + "11101");
  EXPECT_EQ(prog.parserOutput.maxRecursionDepth, 7);
  EXPECT_EQ(levels(prog.mainOutput), std::string(30, '0'));
  EXPECT_EQ(levels(prog.generalOutput), std::string(30, '0'));
  // A new setting replaces the switches whole.
  EXPECT_TRUE(getOption("v", "6 parser"));
  EXPECT_EQ(levels(prog.parserOutput), std::string(23, '0') + "1000000");
  // Without a slash the depth falls back to 0 instead of keeping the earlier 7.
  EXPECT_EQ(prog.parserOutput.maxRecursionDepth, 0);
  screenText.take();
}

TEST(Verbose, WithoutModuleAlsoSetsGeneralControl) {
  clearVerbose();
  ScreenCapture screenText;
  PROGRAM& prog = program();
  EXPECT_TRUE(getOption("v", "1"));
  EXPECT_EQ(screenText.take(),
            "(* Setting verbose level to " + zeros28 + "10 in all; recursion depth is 0 *)\n");
  // Leaving the module out reaches the general control as well, although the confirmation says
  // "all".
  for (OutputControl* control : {&prog.generalOutput, &prog.parserOutput, &prog.translatorOutput,
                                 &prog.stratificatorOutput, &prog.evaluatorOutput,
                                 &prog.relationOutput, &prog.eventOutput, &prog.mainOutput}) {
    EXPECT_EQ(levels(*control), zeros28 + "10");
  }
  clearVerbose();
  EXPECT_TRUE(getOption("v", "1 all/3"));
  // Naming "all" explicitly sets the modules but not the general control, unlike the call without
  // a module.
  EXPECT_EQ(levels(prog.generalOutput), std::string(30, '0'));
  EXPECT_EQ(levels(prog.eventOutput), zeros28 + "10");
  EXPECT_EQ(prog.eventOutput.maxRecursionDepth, 3);
  screenText.take();
}

TEST(Verbose, RejectedListsAndUnknownModulesChangeNothing) {
  clearVerbose();
  ScreenCapture screenText;
  PROGRAM& prog = program();
  // Switch 5 is on beforehand, so a rejected setting that cleared or replaced the switches would
  // show; it must still read 24 zeros and "100000" after each case.
  prog.parserOutput.level.levelVector[5] = true;
  struct Case {
    const char* arguments;
    const char* output;
  } cases[] = {
      {"x parser", "(* Argument x not valid. *)\n\n"},
      {"1-x parser", "(* Argument 1-x not valid. *)\n\n"},
      {"1;2 parser", "(* Argument 1;2 not valid. *)\n\n"},
      {"3 foo",
       "Invalid module foo for verbose level setting.\nValid modules are:\n  parser\n"
       "  translator\n  stratificator\n  evaluator\n  relation\n  event\n  main\n  all\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_TRUE(getOption("v", c.arguments));
    EXPECT_EQ(screenText.take(), c.output);
    EXPECT_EQ(levels(prog.parserOutput), std::string(24, '0') + "100000");
    EXPECT_EQ(levels(prog.generalOutput), std::string(30, '0'));
  }
  clearVerbose();
}

TEST(Verbose, LevelListItems) {
  ScreenCapture screenText;
  PROGRAM& prog = program();
  struct Case {
    const char* list;
    std::string levels;  // level 29 first
    const char* messages;
  } cases[] = {
      {"3-", std::string(27, '1') + "000", ""},
      {"-2", std::string(27, '0') + "111", ""},
      {"-", std::string(30, '1'), ""},
      {",", std::string(29, '0') + "1", ""},
      {"5,", std::string(24, '0') + "100000", ""},
      {"2-1", std::string(30, '0'), ""},
      {"29", "1" + std::string(29, '0'), ""},
      {"31", "1" + std::string(29, '0'),
       "(* 31 is not a valid argument of ~v. The maximum verbose level is 30. *)\n"},
      {"28-45", "11" + zeros28,
       "(* 45 is not a valid argument of ~v. The maximum verbose level is 30. *)\n"},
      {"30-", "1" + std::string(29, '0'),
       "(* 30 is not a valid argument of ~v. The maximum verbose level is 30. *)\n"},
  };
  // An open range runs to level 29 or from level 0, and a reversed one such as "2-1" selects
  // nothing. A lone "," gives level 0, yet the comma ending "5," adds nothing. Numbers that are
  // too high are reported and cut to 29, so "28-45" sets 28 and 29.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Each case starts with all switches off; the take after it empties the capture, so that only
    // this case's output is compared.
    clearVerbose();
    screenText.take();
    EXPECT_TRUE(getOption("v", std::string(c.list) + " relation"));
    EXPECT_EQ(levels(prog.relationOutput), c.levels);
    // Any complaint about the list comes before the confirmation, which is printed even when a
    // level was cut.
    EXPECT_EQ(screenText.take(), std::string(c.messages) + "(* Setting verbose level to " +
                                     c.levels + " in relation; recursion depth is 0 *)\n");
  }
  clearVerbose();
}

TEST(Verbose, EmptyModuleItemsAndDepths) {
  clearVerbose();
  ScreenCapture screenText;
  PROGRAM& prog = program();
  // An empty first item gives the levels to everything, once; later empty items do nothing.
  EXPECT_TRUE(getOption("v", "2 ,,main/12x,"));
  // Two confirmations appear for four items, in the order of the items. The depth "12x" is read up
  // to its first non-digit and gives 12.
  EXPECT_EQ(screenText.take(),
            "(* Setting verbose level to " + std::string(27, '0') +
                "100 in all; recursion depth is 0 *)\n"
                "(* Setting verbose level to " + std::string(27, '0') +
                "100 in main; recursion depth is 12 *)\n");
  EXPECT_TRUE(prog.generalOutput.test(2));
  EXPECT_EQ(prog.mainOutput.maxRecursionDepth, 12);
  EXPECT_TRUE(getOption("v", "3 event/x"));
  // A depth that starts with no digit counts as 0, and the levels are set all the same.
  EXPECT_EQ(prog.eventOutput.maxRecursionDepth, 0);
  EXPECT_TRUE(prog.eventOutput.test(3));
  EXPECT_TRUE(getOption("v", ""));
  screenText.take();
  clearVerbose();
  // With the switches cleared, an empty argument reports the level and does not set one.
  EXPECT_TRUE(getOption("v", ""));
  EXPECT_EQ(screenText.take(), "(* Verbose level is 0 *)\n");
}

TEST(Options, ExternalConfigurationFile) {
  clearVerbose();
  ScreenCapture screenText;
  THEMAIN& main = theMain();
  // When -ext has no file name, the message quotes the argument stored here, and help is
  // requested.
  main.currentArgument = "prog.dl";
  main.helpRequested = false;
  EXPECT_TRUE(getOption("ext", ""));
  EXPECT_EQ(screenText.take(), "(* Invalid parameter prog.dl. *)\n\n");
  EXPECT_TRUE(main.helpRequested);
  main.helpRequested = false;
  EXPECT_TRUE(getOption("external", "/nonexistent/x.conf"));
  EXPECT_EQ(screenText.take(), "Could not open file /nonexistent/x.conf\n");
  EXPECT_TRUE(main.openFailed);
  // A configuration file that cannot be opened leaves no external store behind, though the option
  // word itself still counts as known.
  EXPECT_EQ(program().externalStore, nullptr);
}

}  // namespace
