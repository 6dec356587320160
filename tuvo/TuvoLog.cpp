#include "TuvoLog.h"

#include <ctime>
#include <cstdio>
#include <sys/time.h>

#include "LogFile.h"
#include "Mutex.h"
#include "QelEnv.h"

namespace tuvo {
namespace {

// Never destroyed: late writers stay safe.
Mutex& logLock() {
  static Mutex* lock = new Mutex;
  return *lock;
}

// Called with the log lock held. Never destroyed: late writers stay safe.
LogFile& logFile() {
  static LogFile* file = new LogFile(1, qel::qelPath(kTuvoLogPath).c_str());
  return *file;
}

}  // namespace

char* timeStamp(char (&buf)[16]) {
  time_t now = ::time(nullptr);
  struct tm local{};
  ::localtime_r(&now, &local);
  int hour = local.tm_hour > 12 ? local.tm_hour - 12 : local.tm_hour;
  // Each field is two digits; the casts let the compiler see the bound.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", static_cast<unsigned>(hour) % 100u,
                static_cast<unsigned>(local.tm_min) % 100u, static_cast<unsigned>(local.tm_sec) % 100u);
  return buf;
}

std::string timeStamp() {
  char buf[16];
  return timeStamp(buf);
}

std::string stampSuffix() { return " [" + timeStamp() + "]"; }

void logLine(const std::string& text) {
  Guard hold(logLock());
  LogFile& file = logFile();
  if (file.inBackground()) file.writeLine(text);
  else file << text << std::endl;
}

void writeLogInBackground() {
  Guard hold(logLock());
  logFile().writeInBackground();
}

void drainLog() {
  LogFile* file;
  {
    Guard hold(logLock());
    file = &logFile();
  }
  file->drain();
}

void setLogByteLimit(int limit) {
  Guard hold(logLock());
  logFile().setByteLimit(limit);
}

int logByteLimit() {
  Guard hold(logLock());
  return logFile().byteLimit();
}

void checkLogSize() {
  Guard hold(logLock());
  // A file written in the background has the limit applied by its writer.
  if (!logFile().inBackground()) logFile().checkLogSize();
}

std::string tuvoLogPath() { return qel::qelPath(kTuvoLogPath); }

}  // namespace tuvo
