// The library log "/var/qel/log/ORV_Tuvo.log".
//
// Every class of the reactor, socket and thread library writes its lines
// here. tuvo knows no file or environment helper: the program gives it the
// log from above, as an opener set at the start of main (the platform's
// qel::useTuvoLog(), TuvoLogFile.h). The opener runs at the first line (so
// that QEL_ROOT, read then, places the file) and its sink is never
// destroyed: threads may log until the process ends. Without an opener the
// lines go nowhere.
//
// Thread safety: several threads write (the sender, the reactor thread, and
// threads that schedule timers); each line is composed in the caller's own
// buffer and written whole, with a line break and a flush, under the log's
// own lock; once the sink writes in the background (its own queue takes
// each line whole, in order), lines go to it without that lock. Nothing
// else is locked while it is held but what the sink takes inside (a log
// file's own queue lock); the order: README "Locks".
#pragma once

#include <cerrno>
#include <ctime>
#include <sstream>
#include <string>

namespace tuvo {

inline constexpr const char* kTuvoLogPath = "/var/qel/log/ORV_Tuvo.log";
inline constexpr int kTuvoLogLimit = 4194304;

// Where the lines go: each call is made under the log's lock.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // One line: the text, a line break and a flush (or queued, once written
  // in the background). Under the log's lock until writeInBackground() has
  // been made; from then on from any thread without it.
  virtual void writeLine(const std::string& text) = 0;
  virtual void writeInBackground() = 0;
  virtual void drain() = 0;  // called without the lock
  virtual void setByteLimit(int limit) = 0;
  virtual int byteLimit() const = 0;
  virtual void checkLogSize() = 0;
};
// Builds the sink at the first line; the sink is never destroyed.
using LogOpener = LogSink* (*)();
// Sets the opener: on the main thread, before the first line.
void setLogOpener(LogOpener open);

// `t` broken down in local time, as localtime_r gives it. Each thread
// keeps the last two seconds it converted: a log line's stamp costs the
// conversion (and the C library's time-zone lock) about once a second per
// thread.
std::tm localTime(std::time_t t);

// The time of day as "hh:mm:ss" on a 12-hour dial (13-23 become 1-11; 0 and
// 12 stay), written into the caller's buffer, which is returned.
char* timeStamp(char (&buf)[16]);
// The same as a string.
std::string timeStamp();
// " [hh:mm:ss]", the ending of most library lines.
std::string stampSuffix();

// Writes one line (the text, then a line break and a flush).
void logLine(const std::string& text);
// Sets the byte limit of the library log (stream sockets do, on construction).
void setLogByteLimit(int limit);
int logByteLimit();
// Applies the byte limit (the reactor does, once per pass).
void checkLogSize();
// From here on the lines are written by a thread of the log's own, in their
// order, and the limit is applied after each line (the daemon's choice: a
// line then costs its writer no file system call). drainLog() returns once
// every line written before it is in the file.
void writeLogInBackground();
void drainLog();

// Builds one line with stream insertions and writes it when destroyed:
//   tuvo::LogLine() << "\nReactor::schedule_timer" << tuvo::stampSuffix();
// errno is left as it was when the line was begun, so a caller may log
// between setting errno and returning it. The line is built in a stream of
// the calling thread's own, kept for its next line (a line begun while
// another is being built on the same thread gets a stream of its own); each
// line starts with the stream's default format.
class LogLine {
 public:
  LogLine();
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  template <class T>
  LogLine& operator<<(const T& value) {
    *out_ << value;
    return *this;
  }

 private:
  int errno_;
  std::ostringstream* out_;
  bool own_;  // out_ is this line's alone (deleted with it)
};

}  // namespace tuvo
