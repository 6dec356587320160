// Where fx writes: the user's lines to standard output (line-buffered) and
// the debug log "fx.log" in the working directory, whose lines read
// "module - line: text", flushed each, the file started afresh after a
// thousand lines. Tests capture both as text instead.
//
// One object per program run; fx has one thread.
#pragma once

#include <cstdio>
#include <string>

namespace fx {

class FxIo {
 public:
  // Writes to stdout and "fx.log" ("/dev/null" when it can't be opened).
  FxIo();
  // Captures everything instead (tests).
  struct Capture {};
  explicit FxIo(Capture);
  ~FxIo();
  FxIo(const FxIo&) = delete;
  FxIo& operator=(const FxIo&) = delete;

  void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void log(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  void flush();

  // Captured text (tests).
  std::string printed;
  std::string logged;

 private:
  void reopenLog();

  bool capture_ = false;
  std::FILE* debug_ = nullptr;
  int debug_lines = 0;
};

}  // namespace fx

// A debug-log line naming the source file and line that wrote it.
#define FXLOG(io, ...) (io).log(__FILE__, __LINE__, __VA_ARGS__)
