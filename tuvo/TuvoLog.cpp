#include "TuvoLog.h"

#include <ctime>
#include <cstdio>
#include <mutex>
#include <sys/time.h>

#include "LogFile.h"
#include "QelEnv.h"

namespace tuvo {
namespace {

std::mutex& logLock() {
  static std::mutex* lock = new std::mutex;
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
  std::lock_guard<std::mutex> hold(logLock());
  LogFile& file = logFile();
  if (file.inBackground()) file.writeLine(text);
  else file << text << std::endl;
}

void writeLogInBackground() {
  std::lock_guard<std::mutex> hold(logLock());
  logFile().writeInBackground();
}

void drainLog() {
  LogFile* file;
  {
    std::lock_guard<std::mutex> hold(logLock());
    file = &logFile();
  }
  file->drain();
}

void setLogByteLimit(int limit) {
  std::lock_guard<std::mutex> hold(logLock());
  logFile().setByteLimit(limit);
}

int logByteLimit() {
  std::lock_guard<std::mutex> hold(logLock());
  return logFile().byteLimit();
}

void checkLogSize() {
  std::lock_guard<std::mutex> hold(logLock());
  // A file written in the background has the limit applied by its writer.
  if (!logFile().inBackground()) logFile().checkLogSize();
}

std::string tuvoLogPath() { return qel::qelPath(kTuvoLogPath); }

}  // namespace tuvo
