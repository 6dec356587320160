// What the recovery tests share: a fresh recovery log and unit on a packet
// library of RECOV_MSGQ, the queues emptied around each test, and a small
// generated cluster (two planes of one switch board, two CECs) recorded in the
// device database as the bring-up records it.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "ClusterDevDB.h"
#include "DCA_ASYNC_MSG.h"
#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "RecovUnit.h"
#include "SharedTables.h"
#include "TestSupport.h"
#include "Wiring.h"

namespace recovtest {

// An attention of chip 2 of board f1-1 with the given payload bytes set;
// its decoded registers follow the bytes.
inline std::unique_ptr<SwChipAttn_MSG> attention(std::initializer_list<std::pair<unsigned, std::uint8_t>> bytes) {
  auto m = std::make_unique<SwChipAttn_MSG>();
  m->hw.msgtype = AD_SWITCHCHIPATTENTION;
  m->hw.loc = loc_id_t::make(1, 1, 0, NSB);
  m->attn.b[1] = 2;
  for (auto [i, v] : bytes) m->attn.b[i] = v;
  static const std::uint32_t kRegs[11] = {3, 4, 5, 6, 7, 8, 9, 10, 0x32, 0x33, 0x34};
  for (unsigned i = 0; i < 11; ++i) {
    const std::uint8_t* p = m->attn.b + 2 + 4 * i;
    m->regs.emplace_back(kRegs[i], (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
  }
  return m;
}

// A JTAG read or write reply carrying a correlator and a return code, as
// the recovery queue receives it.
inline MSG* jtagReply(std::uint8_t type, std::uint8_t user1, std::uint8_t user2, int rc) {
  MSG* m = type == DCA_SWJTAGREAD ? static_cast<MSG*>(new SwJtagRead_MSG) : new SwJtagWrite_MSG;
  m->hw.msgtype = type;
  m->hw.user1 = user1;
  m->hw.user2 = user2;
  m->returncode = rc;
  return m;
}

// The second of the clock the recovery task reads for its windows.
// std::time() reads a coarser clock that can still give the last second
// several milliseconds into the next one.
inline std::uint32_t nowSeconds() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return static_cast<std::uint32_t>(now.tv_sec);
}

inline std::string recovLogPath() { return qel::qelPath("/var/qel/log/ORV_Recov.log"); }

class RecovFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(recovLogPath().c_str());
    orvtest::drain(RECOV_MSGQ);
    orvtest::drain(OUTPUT_MSGQ);
    unit = std::make_unique<RecovUnit>(pkt, *tables);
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

  // The shared tables the unit is handed. emplace() gives a test fresh ones
  // in the same place, which the unit's reference then names.
  std::optional<SharedTables> tables{std::in_place};
  PktLib pkt{RECOV_MSGQ, orvtest::processTransport()};
  std::unique_ptr<RecovUnit> unit;
  DeviceDB db;
  hwsim::ClusterModel model;
  hwsim::SwitchBoard board;
  hwsim::Cec cec;
};

}  // namespace recovtest
