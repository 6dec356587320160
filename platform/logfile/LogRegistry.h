// The program's logs that its main puts in the background and drains.
//
// Each log written by a thread of its own once the program asks for it
// registers here when it is opened (the daemon's log, the init and route
// logs, the library log). writeLogsInBackground() starts every registered
// log's writer, and a log registered after it starts in the background at
// once; drainLogs() returns once every line written to any registered log
// before it is in its file (the program makes it before it ends).
//
// A log is registered for as long as it lives: the process-wide logs, which
// are never destroyed, for the whole run; a log of a shorter life takes
// itself out (unregisterLog) before it goes.
//
// Thread safety: any thread. The registry's lock is held while a log is
// started or drained, which takes that log's own lock: it comes before
// every log lock (README "Locks"), and no log registers itself while
// holding its own.
#pragma once

namespace qel {

class BackgroundLog {
 public:
  // From here on the log's lines are written by a thread of the log's own.
  virtual void writeInBackground() = 0;
  // Returns once every line written before it is in the file.
  virtual void drain() = 0;

 protected:
  ~BackgroundLog() = default;
};

void registerLog(BackgroundLog& log);
void unregisterLog(BackgroundLog& log);
void writeLogsInBackground();
void drainLogs();

}  // namespace qel
