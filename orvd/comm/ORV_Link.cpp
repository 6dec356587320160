#include "ORV_Link.h"

#include <memory>

#include "LinkLog.h"
#include "MSGQ.h"
#include "NeverDestroyed.h"
#include "ORV_Glob.h"
#include "Transport.h"

namespace {

// The link's batch of held lines: the daemon log's own batch.
class DaemonBatch final : public LinkLogBatch {
 public:
  void Log(std::string text, const std::source_location& where) override { batch_.Log(text, where); }
  void Err(std::string text, const std::source_location& where) override { batch_.Err(text, where); }
  void Xfer(const XFER_MSG& m, bool sent) override { batch_.Xfer(m, sent); }
  void write(Guard* releaseOnceLocked) override { batch_.release(releaseOnceLocked); }

 private:
  DaemonLogBatch batch_;
};

// The link's lines go to the daemon log as every other line of the daemon.
class DaemonLinkLog final : public LinkLogSink {
 public:
  void Trace(const std::string& text) const override { ORV_Glob::Trace(text); }
  void Log(const std::string& text, const std::source_location& where) const override { ORV_Glob::Log(text, where); }
  void Err(const std::string& text, const std::source_location& where) const override { ORV_Glob::Err(text, where); }
  void Fatal(const std::string& text, const std::source_location& where) const override {
    ORV_Glob::Fatal(text, where);
  }
  void Xfer(const XFER_MSG& m, bool sent) const override { ORV_Glob::LogXfer(m, sent); }
  void Msg(const MSG* m) const override { ORV_Glob::LogMsg(m); }
  std::unique_ptr<LinkLogBatch> batch() const override { return std::make_unique<DaemonBatch>(); }
};

constinit const DaemonLinkLog kDaemonLinkLog;

}  // namespace

Transport& orvTransport(const LinkSettings& settings) {
  // Built at start-up, never destroyed: detached threads may use it until
  // the process ends.
  // On the process's output and in-flight queues, which the tasks and
  // scripts name by number.
  // Its address is taken from the connected socket.
  static tuvo::NeverDestroyed<Transport> transport(0, settings, *MSGtbl::queue(OUTPUT_MSGQ),
                                                   *MSGtbl::queue(INPUT_MSGQ));
  return *transport;
}

void installLinkLog() { setLinkLogSink(&kDaemonLinkLog); }
