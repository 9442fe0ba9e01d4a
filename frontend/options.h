#pragma once

#include <cstddef>
#include <string>
#include <utility>

// The source from which an option takes its arguments. The command line gives the next
// command-line argument; the command loop gives the next word of the command's argument text.
class OptionArguments {
 public:
  virtual ~OptionArguments() = default;
  // Answers the next argument, read from its start; the empty text when none is left.
  virtual std::string getArg() = 0;
};

// The arguments of a "~" command: the words of its argument text, split at white space
// (every byte outside 33 to 127).
class TextArguments : public OptionArguments {
 public:
  explicit TextArguments(std::string argumentText) : text(std::move(argumentText)) {}
  std::string getArg() override;

 private:
  std::string text;
  std::size_t position = 0;
};

// The option table shared by the command line ("-" word) and the command loop ("~" word):
// "ext"/"external", "off", "sieve", "optimize"/"o", "nooptimize"/"no", "magic"/"m",
// "naive"/"n", "nomagic"/"nm", "seminaive"/"sn", "showalgebra"/"sa", "showevents"/"se",
// "time", "notime", "verbose"/"v", "version", tried in this order and compared exactly.
// Executes the first matching option, taking its arguments from `arguments`, and answers
// true; answers false (and does nothing) when `word` is no option word.
bool getOption(const std::string& word, OptionArguments& arguments);

// Runs the option table for the command `word` of the command loop, its arguments being the
// words of `argumentText`. Answers true when `word` is an option word.
bool getOption(const std::string& word, const std::string& argumentText);
