#pragma once

#include <sstream>
#include <streambuf>
#include <string>

#include "foundation/outputControlDEF.h"

// Collects what is written to the screen while it lives, for tests that check printed text.
class ScreenCapture {
 public:
  ScreenCapture() { saved = screen().rdbuf(captured.rdbuf()); }
  ~ScreenCapture() { screen().rdbuf(saved); }

  // Answers what was written since the last call.
  std::string take() {
    screen().flush();
    std::string text = captured.str();
    captured.str("");
    return text;
  }

 private:
  std::ostringstream captured;
  std::streambuf* saved = nullptr;
};
