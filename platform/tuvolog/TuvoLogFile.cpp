#include "TuvoLogFile.h"

#include "LogFile.h"
#include "LogRegistry.h"
#include "QelEnv.h"
#include "TuvoLog.h"

namespace qel {
namespace {

// tuvo's lines into a LogFile: one line each, its line break and a flush
// (or queued, once the file is written in the background).
class TuvoLogFile : public tuvo::LogSink {
 public:
  TuvoLogFile() : file_(1, tuvoLogPath()) {}
  void writeLine(const std::string& text) override {
    if (file_.inBackground()) file_.writeLine(text);
    else file_ << text << std::endl;
  }
  void writeInBackground() override { file_.writeInBackground(); }
  void drain() override { file_.drain(); }
  void setByteLimit(int limit) override { file_.setByteLimit(limit); }
  int byteLimit() const override { return file_.byteLimit(); }
  void checkLogSize() override {
    // A file written in the background has the limit applied by its writer.
    if (!file_.inBackground()) file_.checkLogSize();
  }

 private:
  LogFile file_;
};

// Never destroyed: late writers stay safe.
tuvo::LogSink* openTuvoLog() { return new TuvoLogFile; }

// The library log among the program's logs.
class TuvoLogEntry final : public BackgroundLog {
 public:
  void writeInBackground() override { tuvo::writeLogInBackground(); }
  void drain() override { tuvo::drainLog(); }
};
constinit TuvoLogEntry tuvoLogEntry;

}  // namespace

void useTuvoLog() {
  tuvo::setLogOpener(&openTuvoLog);
  registerLog(tuvoLogEntry);
}

std::string tuvoLogPath() { return qelPath(tuvo::kTuvoLogPath); }

}  // namespace qel
