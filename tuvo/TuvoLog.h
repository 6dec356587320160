// The library log "/var/qel/log/ORV_Tuvo.log".
//
// Every class of the reactor, socket and thread library writes its lines
// here. The file is opened on first use (so that QEL_ROOT, read then, places
// it) and is never closed: threads may log until the process ends.
//
// Thread safety: several threads write (the sender, the reactor thread, and
// threads that schedule timers); each line is composed in the caller's own
// buffer and written whole, with a line break and a flush, under the log's
// own lock. That lock is the innermost lock of the process: nothing else is
// locked while it is held.
#pragma once

#include <cerrno>
#include <sstream>
#include <string>

namespace tuvo {

inline constexpr const char* kTuvoLogPath = "/var/qel/log/ORV_Tuvo.log";
inline constexpr int kTuvoLogLimit = 4194304;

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
// Path of the log file, rooted by QEL_ROOT (for tests and tools).
std::string tuvoLogPath();

// Builds one line with stream insertions and writes it when destroyed:
//   tuvo::LogLine() << "\nReactor::schedule_timer" << tuvo::stampSuffix();
// errno is left as it was when the line was begun, so a caller may log
// between setting errno and returning it.
class LogLine {
 public:
  LogLine() : errno_(errno) {}
  ~LogLine() {
    logLine(out_.str());
    errno = errno_;
  }
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  template <class T>
  LogLine& operator<<(const T& value) {
    out_ << value;
    return *this;
  }

 private:
  int errno_;
  std::ostringstream out_;
};

}  // namespace tuvo
