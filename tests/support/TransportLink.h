// The in-process link to hwsim: the daemon's transport run in a test the
// way the daemon runs it. One thread sends (serial selection and SendMsg,
// like the main thread's output loop, which lends the sending to a thread
// that queues requests while it waits idle), and the daemon's own input task receives (its
// reactor dispatches every frame and runs the time-out pass once a scaled
// second). Shared by the tests that drive the real XferLib against hwsim;
// header only, for test programs that link the daemon's code.
//
// addBpaPort/addCspPort enter a virtual port in a transport's port table
// as the daemon's port discovery does, for a test that runs none.
//
// One link per test, built and used on the test's thread: on a transport
// the test built for itself (its own socket, tables and queues), or, for a
// test that drives the tasks' own packet libraries, on the process's
// transport (ProcessTransport.h), which sends from the process's output
// and in-flight queues as the daemon's does.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Input_Task.h"
#include "MSGQ.h"
#include "QueueDrain.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "ProcessTransport.h"
#include "TestSupport.h"
#include "Transport.h"
#include "XferLib.h"

namespace orvtest {

// A BPA port of `frame`, and a CSP port of `frame` and `cage`.
inline void addBpaPort(Transport& t, unsigned vport, int frame) {
  t.ports().NewBPA(vport);
  t.ports().BPAFrame(vport, frame);
}
inline void addCspPort(Transport& t, unsigned vport, int frame, int cage) {
  t.ports().NewCSP(vport);
  t.ports().CSPFrame(vport, frame);
  t.ports().CSPID(vport, cage);
}

class TransportLink {
 public:
  TransportLink() : transport(processTransport()) {}
  explicit TransportLink(Transport& own) : transport(own) {}
  TransportLink(const TransportLink&) = delete;
  TransportLink& operator=(const TransportLink&) = delete;
  ~TransportLink() { stop(); }

  // Starts the sending thread and the daemon's own input task.
  void start() {
    sender_ = std::thread([this] {
      for (;;) {
        MSG* m = nullptr;
        // As the output loop: while it waits with nothing to send, a
        // thread that queues requests may send them itself.
        if (main.GetMsg(m, nullptr, true) != 0) return;
        if (m->hw.msgtype == QV_ORVEXIT) {
          delete m;
          return;
        }
        if (main.SendMsg(m) != 0) return;
      }
    });
    input_ = std::make_unique<Input_Task>(transport);
    if (input_->open(nullptr) != 0) ADD_FAILURE() << "the input task did not start";
  }

  // Points the transport at hwsim's port and connects the main transport,
  // the way the daemon's setup does, the transport's address then being
  // the daemon's identity; true when it is connected and knows this
  // host's address.
  bool connect(int hwsimPort) {
    ::setenv("QEL_HWSERVER_PORT", std::to_string(hwsimPort).c_str(), 1);
    ::gethostname(ORV_Glob::hostname, sizeof ORV_Glob::hostname - 1);
    if (transport.Init(ORV_Glob::hostname) != 0) return false;
    ORV_Glob::myip = transport.getipaddr();
    return ORV_Glob::myip != 0;
  }

  // Stops both threads, closes the connection and deletes whatever is left
  // on the queues, so that the next test starts from empty ones.
  void disconnect() {
    stop();
    transport.socket().close();
    drain(transport.waitQueue());
    drain(transport.activeQueue());
    for (int q = 0; q < MAX_MSGQ; ++q) drain(q);
  }

  // Ends the sender and the input task with their exit messages, and waits
  // for both.
  void stop() {
    if (!sender_.joinable()) return;
    auto* exitMsg = new MSG;
    exitMsg->hw.msgtype = QV_ORVEXIT;
    transport.waitQueue().InsertMsg(exitMsg);
    sender_.join();
    auto* inputExit = new MSG;
    inputExit->hw.msgtype = QV_ORVEXIT;
    MSGtbl::queue(INPUT_MSGQ)->InsertMsg(inputExit);
    // The task's thread is detached: it has ended when no task thread runs.
    if (!waitUntil([] { return ORV_Task::RunningThreads() == 0; })) {
      ADD_FAILURE() << "the input task did not end";
      input_.release();  // still in use by its thread: never destroyed
    }
    input_.reset();
  }

  // A port of this link's transport.
  void addBpaPort(unsigned vport, int frame) { orvtest::addBpaPort(transport, vport, frame); }
  void addCspPort(unsigned vport, int frame, int cage) { orvtest::addCspPort(transport, vport, frame, cage); }

  Transport& transport;
  XferLib main{transport};  // the main thread's transport object

 private:
  std::thread sender_;
  std::unique_ptr<Input_Task> input_;
};

}  // namespace orvtest
