// What the recovery tests share: a fresh recovery log and unit on a packet
// library of RECOV_MSGQ, the queues emptied around each test, and a small
// generated cluster (two planes of one switch board, two CECs) recorded in the
// device database as the bring-up records it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ClusterDevDB.h"
#include "DeviceDB.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "RecovUnit.h"
#include "TestSupport.h"
#include "Wiring.h"

namespace recovtest {

inline std::string recovLogPath() { return qel::qelPath("/var/qel/log/ORV_Recov.log"); }

class RecovFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(recovLogPath().c_str());
    orvtest::drain(RECOV_MSGQ);
    orvtest::drain(OUTPUT_MSGQ);
    unit = std::make_unique<RecovUnit>(pkt);
  }
  void TearDown() override {
    unit.reset();
    orvtest::drain(RECOV_MSGQ);
    orvtest::drain(OUTPUT_MSGQ);
  }

  std::string logText() {
    unit->recovLog.flush();
    return orvtest::readFile(recovLogPath());
  }

  // The generated cluster in the device database; its first board's frame
  // and cage, and its first CEC's.
  void recordCluster() {
    hwsim::GenerateOptions o;
    o.nsbs = 1;
    o.cecs = 2;
    o.planes = 2;
    auto made = hwsim::generateCluster(o);
    ASSERT_TRUE(std::holds_alternative<hwsim::ClusterModel>(made));
    model = std::get<hwsim::ClusterModel>(std::move(made));
    db.clearTables();
    orvtest::recordSwitchSide(model, db);
    orvtest::recordAdapterSide(model, db);
    board = model.switches.at(0);
    cec = model.cecs.at(0);
  }

  PktLib pkt{RECOV_MSGQ};
  std::unique_ptr<RecovUnit> unit;
  DeviceDB db;
  hwsim::ClusterModel model;
  hwsim::SwitchBoard board;
  hwsim::Cec cec;
};

}  // namespace recovtest
