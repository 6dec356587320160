// The link's log: every line the transport writes goes through one sink,
// which the daemon installs at start-up (the daemon log, with its lock and
// its writers). Until a sink is installed, and in a program that installs
// none, lines go to standard error with their prefix.
//
// A batch keeps lines made by one thread while it holds a transport lock
// that other threads need, each stamped when it is added, and writes them
// later in their order under one take of the log's lock (the transport's
// lines of a frame sent or dispatched). A batch belongs to one thread.
//
// Thread safety: any thread may log; the sink pointer is atomic and a sink
// serialises its own output. The sink's lock is innermost: a caller may
// hold every transport lock and a queue lock.
#pragma once

#include <memory>
#include <source_location>
#include <string>

#include "HW_HDR.h"
#include "Mutex.h"

class MSG;

class LinkLogBatch {
 public:
  virtual ~LinkLogBatch() = default;
  virtual void Log(std::string text, const std::source_location& where) = 0;
  virtual void Err(std::string text, const std::source_location& where) = 0;
  // The dump of a frame sent or received.
  virtual void Xfer(const XFER_MSG& m, bool sent) = 0;
  // Writes the lines and forgets them. With `releaseOnceLocked`, that guard
  // is given back once the log's lock is held: the lines come after the
  // guarded section yet before anything another thread logs after entering
  // it.
  virtual void write(Guard* releaseOnceLocked) = 0;
};

class LinkLogSink {
 public:
  virtual ~LinkLogSink() = default;
  virtual void Trace(const std::string& text) const = 0;
  virtual void Log(const std::string& text, const std::source_location& where) const = 0;
  virtual void Err(const std::string& text, const std::source_location& where) const = 0;
  virtual void Fatal(const std::string& text, const std::source_location& where) const = 0;
  virtual void Xfer(const XFER_MSG& m, bool sent) const = 0;
  // A message's own dump.
  virtual void Msg(const MSG* m) const = 0;
  virtual std::unique_ptr<LinkLogBatch> batch() const = 0;
};

// Installs the sink (null: standard error again); it must live until the
// process ends.
void setLinkLogSink(const LinkLogSink* sink);

namespace linklog {

const LinkLogSink& sink();
inline void Trace(const std::string& text) { sink().Trace(text); }
inline void Log(const std::string& text, const std::source_location& where = std::source_location::current()) {
  sink().Log(text, where);
}
inline void Err(const std::string& text, const std::source_location& where = std::source_location::current()) {
  sink().Err(text, where);
}
inline void Fatal(const std::string& text, const std::source_location& where = std::source_location::current()) {
  sink().Fatal(text, where);
}
inline void Xfer(const XFER_MSG& m, bool sent) { sink().Xfer(m, sent); }
inline void Msg(const MSG* m) { sink().Msg(m); }

}  // namespace linklog

// A batch of the installed sink, made when first used (so that an object
// made before the sink is installed still logs through it).
class HeldLog {
 public:
  void Log(std::string text, const std::source_location& where = std::source_location::current()) {
    get().Log(std::move(text), where);
  }
  void Err(std::string text, const std::source_location& where = std::source_location::current()) {
    get().Err(std::move(text), where);
  }
  void Xfer(const XFER_MSG& m, bool sent) { get().Xfer(m, sent); }
  void write(Guard* releaseOnceLocked = nullptr) {
    if (batch_ != nullptr) batch_->write(releaseOnceLocked);
    else if (releaseOnceLocked != nullptr) releaseOnceLocked->release();
  }

 private:
  LinkLogBatch& get() {
    if (batch_ == nullptr) batch_ = linklog::sink().batch();
    return *batch_;
  }
  std::unique_ptr<LinkLogBatch> batch_;
};
