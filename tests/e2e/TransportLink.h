// The daemon's transport run in a test the way the daemon runs it: one
// thread sends (serial selection and SendMsg, like the main thread), one
// receives (ReceiveMsg when the socket is readable, the time-out pass once a
// scaled second, like the input thread). Shared by the end-to-end tests that
// drive the real XferLib against hwsim.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MSGQ.h"
#include "QueueDrain.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "TimeScale.h"
#include "XferLib.h"

namespace orvtest {

class TransportLink {
 public:
  ~TransportLink() { stop(); }

  void start() {
    running_ = true;
    sender_ = std::thread([this] {
      for (;;) {
        MSG* m = nullptr;
        if (main.GetMsg(m) != 0) return;
        if (m->hw.msgtype == QV_ORVEXIT) {
          delete m;
          return;
        }
        if (main.SendMsg(m) != 0) return;
      }
    });
    receiver_ = std::thread([this] {
      auto nextPass = std::chrono::steady_clock::now();
      while (running_) {
        pollfd p{XferLib::client.get_handle(), POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
          MSG* m = nullptr;
          if (input.ReceiveMsg(m, nullptr) != 0) return;
        }
        if (std::chrono::steady_clock::now() >= nextPass) {
          XferLib::PurgeTimeouts();
          nextPass += tuvo::scaled(std::chrono::seconds(1));
        }
      }
    });
  }

  // Points the transport at hwsim's port and connects the main transport,
  // the way the daemon's setup does; true when it is connected and knows
  // this host's address.
  bool connect(int hwsimPort) {
    ::setenv("QEL_HWSERVER_PORT", std::to_string(hwsimPort).c_str(), 1);
    ::gethostname(ORV_Glob::hostname, sizeof ORV_Glob::hostname - 1);
    return main.Init() == 0 && XferLib::getipaddr() != 0;
  }

  // Stops both threads, closes the connection and deletes whatever is left
  // on the queues, so that the next test starts from empty ones.
  void disconnect() {
    stop();
    XferLib::client.close();
    for (int q = 0; q < MAX_MSGQ; ++q) drain(q);
  }

  // Ends the sender with the exit message, then the receiver.
  void stop() {
    if (!sender_.joinable()) return;
    auto* exitMsg = new MSG;
    exitMsg->hw.msgtype = QV_ORVEXIT;
    MSGtbl::queue(OUTPUT_MSGQ)->InsertMsg(exitMsg);
    sender_.join();
    running_ = false;
    receiver_.join();
  }

  XferLib main;   // the main thread's transport
  XferLib input;  // the input thread's transport

 private:
  std::thread sender_, receiver_;
  std::atomic<bool> running_{false};
};

}  // namespace orvtest
