/*
 * Sends each log call to one process-wide sink: an atomic pointer names the installed one, and
 * while it is null a constant standard-error sink answers instead. That fallback also makes
 * batches, which keep calls as closures and replay them in order through the same sink on write.
 */
#include "LinkLog.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <vector>

#include "HexText.h"
#include "MSG.h"

namespace {

// The writer until a sink is installed: standard error, one line at a time.
class StderrSink final : public LinkLogSink {
 public:
  void Trace(const std::string& text) const override { line("TRACE: ", text); }
  void Log(const std::string& text, const std::source_location&) const override { line("LOG: ", text); }
  void Err(const std::string& text, const std::source_location&) const override { line("ERROR: ", text); }
  void Fatal(const std::string& text, const std::source_location&) const override { line("FATAL: ", text); }
  void Xfer(const XFER_MSG& m, bool sent) const override {
    line(sent ? "XFER: sent " : "XFER: received ", HexString(m.hw.seqnum));
  }
  void Msg(const MSG* m) const override { line("MSG: ", m->msgtypestr()); }
  std::unique_ptr<LinkLogBatch> batch() const override;

  static void line(const char* prefix, const std::string& text) { std::cerr << prefix << text << '\n'; }
};

class StderrBatch final : public LinkLogBatch {
 public:
  explicit StderrBatch(const StderrSink& to) : to_(to) {}
  void Log(std::string text, const std::source_location& where) override {
    lines_.push_back([this, text = std::move(text), where] { to_.Log(text, where); });
  }
  void Err(std::string text, const std::source_location& where) override {
    lines_.push_back([this, text = std::move(text), where] { to_.Err(text, where); });
  }
  void Xfer(const XFER_MSG& m, bool sent) override {
    // The frame is copied whole into the closure, so the caller may reuse its buffer before
    // write() runs.
    lines_.push_back([this, m, sent] { to_.Xfer(m, sent); });
  }
  void write(Guard* releaseOnceLocked) override {
    // This sink has no lock to wait for, so the guard goes back before the output starts.
    if (releaseOnceLocked != nullptr) releaseOnceLocked->release();
    for (auto& l : lines_) l();
    lines_.clear();
  }

 private:
  const StderrSink& to_;
  std::vector<std::function<void()>> lines_;
};

// Defined down here because make_unique needs StderrBatch complete.
std::unique_ptr<LinkLogBatch> StderrSink::batch() const { return std::make_unique<StderrBatch>(*this); }

// Constant initialisation lets static constructors elsewhere log before main.
constinit const StderrSink kStderr;
std::atomic<const LinkLogSink*> installed{nullptr};

}  // namespace

// Pairs with the acquire in sink(): a thread that sees the pointer also sees the sink's
// construction.
void setLinkLogSink(const LinkLogSink* sink) { installed.store(sink, std::memory_order_release); }

const LinkLogSink& linklog::sink() {
  const LinkLogSink* s = installed.load(std::memory_order_acquire);
  return s != nullptr ? *s : kStderr;
}
