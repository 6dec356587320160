// What the bring-up core's in-process tests share: the process-wide
// objects built once, a fresh bring-up context and an ORV_Init with its
// trackers on it per test, empty queues, the master flag, and the init log
// written since the test began. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CecStates.h"
#include "EP_map.h"
#include "InitContext.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "MSS_list.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "TestSupport.h"

namespace coretest {

using orvtest::countOf;

inline void drainAll() {
  for (int q = 0; q <= 8; ++q) orvtest::drain(q);
}

inline std::string initLogPath() { return qel::qelPath("/var/qel/log/ORV_Init.log"); }

class CoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initCoreStartup(orvtest::processTransport()); }
  void SetUp() override {
    drainAll();
    ORV_Glob::setSNM(true);
    core = std::make_unique<ORV_Init>(context);
    core->buildTrackers();
    logStart = orvtest::readFile(initLogPath()).size();
  }
  void TearDown() override { drainAll(); }

  // The init log since SetUp.
  std::string log() const { return orvtest::readFile(initLogPath()).substr(logStart); }
  // The messages on a queue (taken off it).
  static std::vector<std::unique_ptr<MSG>> queued(int qid) { return orvtest::drain(qid); }
  static int countType(const std::vector<std::unique_ptr<MSG>>& ms, std::uint8_t type) {
    int n = 0;
    for (const auto& m : ms) n += m->hw.msgtype == type;
    return n;
  }

  InitContext context{InitContext::Fresh{}, orvtest::processTransport()};
  PktLib& pkt = context.pkt;
  DeviceDB& devDB = context.devDB;
  EP_map& EPmap = context.EPmap;
  SharedTables& tables = context.tables;
  std::unique_ptr<ORV_Init> core;
  std::size_t logStart = 0;
};

}  // namespace coretest
