// Captures the lines that the message library logs, for the tests of one
// process. Install one LogCapture per test; it restores the previous writer
// when it goes. Lines may come from any thread.
#pragma once

#include <string>
#include <vector>

#include "OrvLog.h"

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Every line so far, with its prefix ("TRACE: ", "LOG: ", ...).
  std::vector<std::string> lines() const;
  bool contains(const std::string& part) const;
  void clear();

 private:
  OrvLogWriter previous_;
};
