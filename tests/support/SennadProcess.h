// The console's trace collector, sennad, started for an end-to-end test: it
// writes the trace lines the daemon sends it to kTraceFile among the root's
// logs, where orvtest::waitForLog and logOf read them.
//
//   SennadProcess collector(root);
//   OrvdProcess& orvd = cluster.startMaster({.tracePort = collector.port()});
//
// Constructed once the collector listens, which its trace file shows (it
// is opened after the bind). A port drawn free can be taken by another test
// before the collector binds it: the collector then gives up and ends, and
// is started again on another port. One object per test thread; not thread
// safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "TestSupport.h"

namespace orvtest {

class SennadProcess {
 public:
  // The trace file, by name (as logOf takes it) and below the root.
  static constexpr const char* kTraceFile = "orvtrace.txt";
  static constexpr const char* kTracePath = "/var/qel/log/orvtrace.txt";

  // Throws std::runtime_error with the collector's own error output when
  // it does not listen within `timeout`.
  explicit SennadProcess(const TempRoot& root, const std::string& scale = "100",
                         std::chrono::milliseconds timeout = std::chrono::seconds(90));
  // The collector is killed with the object (~Child).
  SennadProcess(const SennadProcess&) = delete;
  SennadProcess& operator=(const SennadProcess&) = delete;

  int port() const { return port_; }
  Child& child() { return *child_; }
  // Waits until the collector has written out every record it took before
  // the call: a record of the test's own, sent now through the trace client
  // (the trace_sender program), reaches the file after them. Under load the
  // collector's queue fills in a burst (a bring-up's) and it drops what
  // comes meanwhile, the test's own lines among them; a marker dropped so is
  // sent again. False when the time ran out first.
  bool drained(std::chrono::milliseconds timeout = std::chrono::seconds(90));
  // Waits until `text` is among the trace lines written (trace()); false
  // when the time ran out first.
  bool waitForTrace(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;
  // The trace lines written so far: the file the collector renamed at its
  // byte limit (".old") followed by the current one.
  std::string trace() const;
  // What the collector wrote to its error output: it sends it to a file
  // below the root, not to the pipe Child reads.
  std::string err() const;

 private:
  const TempRoot& root_;
  int port_ = 0;
  int markers_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace orvtest
