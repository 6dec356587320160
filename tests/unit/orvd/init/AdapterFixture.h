// What the adapter bring-up tests share: the init globals built, a fresh
// bring-up context per test, this console the master, the queues empty; helpers that make a switch plane and cabled adapters in the
// database, build the replies the objects take, and read back the requests
// they queued.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CSP_MSG.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "InitContext.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "MSS_list.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"

namespace adaptertest {

inline loc_id_t sma(unsigned frame, unsigned cage, unsigned c) { return loc_id_t::make(frame, cage, c, SMA); }
inline loc_id_t swchip(unsigned frame, unsigned cage, unsigned c) { return loc_id_t::make(frame, cage, c, NSB); }

// The adapter's location word as its register holds it (cage in bits 8-11).
inline std::uint32_t regLoc(loc_id_t l) { return (l.word & ~0xff0u) | ((l.word & 0x0f0u) << 4); }

// One link record of an adapter: its own location, its switch neighbour
// (timing or not), its partner on port 1 (timing or not), its physical id.
inline SmaLinkInfo linkRecord(loc_id_t self, loc_id_t sw, unsigned swPort, bool link0, bool link1,
                              std::uint16_t physid = 0x0fff) {
  SmaLinkInfo e;
  e.smadevice = MSG::ChipToDev(self.chip());
  e.chipid = self.chip();
  e.mac0a = static_cast<std::uint64_t>(regLoc(self)) << 20 | (1ull << 57) | (1ull << 58);
  e.mac0status = (static_cast<std::uint64_t>(swPort & 7) << 33) | sw.word;
  loc_id_t partner = self;
  partner.setChip(self.chip() ^ 1u);
  e.mac1a = e.mac0a;
  e.mac1status = (1ull << 33) | regLoc(partner);
  e.link0status = link0 ? 0 : 0x80000000u;
  e.link1status = link1 ? 0 : 0x80000000u;
  e.physid = static_cast<std::uint32_t>(physid) << 16;
  return e;
}

inline std::uint32_t devBit(unsigned chip) { return 1u << (31 - MSG::ChipToDev(chip)); }

class AdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initCoreStartup(orvtest::processTransport()); }
  void SetUp() override {
    ORV_Glob::setSNM(true);
    orvtest::drain(OUTPUT_MSGQ);
    orvtest::drain(INIT_MSGQ);
    orvtest::drain(ROUTE_MSGQ);
    orvtest::drain(RECOV_MSGQ);
  }
  void TearDown() override {
    orvtest::drain(OUTPUT_MSGQ);
    orvtest::drain(INIT_MSGQ);
    orvtest::drain(ROUTE_MSGQ);
    orvtest::drain(RECOV_MSGQ);
    ORV_Glob::setSNM(true);
  }

  // Network 1 of one NSB per plane (32 endpoints): board f1-1 on plane 1,
  // f1-2 on plane 2, both switch number 1 of their plane. An adapter on
  // chip 4 + j, port p of the plane-q board has scn 16q + 4j + p.
  void network1() {
    for (unsigned cage : {1u, 2u}) {
      devDB.createDeviceAndLinkEntries(1, cage, 0);
      devDB.setTypeSwitch(1, static_cast<std::uint16_t>(cage), 0, 1);
      for (unsigned c = 0; c < 8; ++c) {
        devdb::loc_id_t l = swchip(1, cage, c);
        devDB.setPlaneID(l, cage);
      }
    }
    devDB.setNetworkPlane(2, 1, 2, 1, 32);
    for (std::uint32_t plane : {0u, 1u}) {
      NetworkTblEntry e;
      e.network_id = 1;
      e.num_planes = 2;
      e.plane_id = plane;
      e.logical = topo_t{0, 1, 32};
      e.physical = e.logical;
      devDB.createNetworkEntry(e);
    }
  }
  // Adapter `c` of CEC frame-cage cabled to port `port` of chip 4 of the
  // plane's board (adapter c on plane c+1).
  void cabled(unsigned frame, unsigned cage, unsigned c, unsigned port) {
    devdb::loc_id_t a = sma(frame, cage, c);
    devDB.createSMAEntries(a);
    devdb::loc_id_t s = swchip(1, 1 + c, 4);
    devDB.linkNeighbors(a, 0, s, port);
  }
  // Any adapter cabled to port `port` of chip `chip` of board f1-`board`.
  void cable(loc_id_t adapter, unsigned board, unsigned chip, unsigned port) {
    devdb::loc_id_t a = adapter;
    devDB.createSMAEntries(a);
    devdb::loc_id_t s = swchip(1, board, chip);
    devDB.linkNeighbors(a, 0, s, port);
  }

 public:
  devdb::status_t status(loc_id_t l) {
    devdb::loc_id_t d = l;
    return devDB.getStatus(d);
  }
  devdb::status_t status(loc_id_t l, unsigned port) {
    devdb::loc_id_t d = l;
    return devDB.getStatus(d, port);
  }

  // The requests queued for the hardware, in order.
  static std::vector<std::unique_ptr<MSG>> sent() { return orvtest::drain(OUTPUT_MSGQ); }
  static std::vector<std::uint8_t> data(const MSG& m) {
    const std::uint8_t* p = m.payloadBytes() + 8;
    return std::vector<std::uint8_t>(p, p + (m.hw.length > 8 ? m.hw.length - 8 : 0));
  }

  // A reply as the transport hands it back: the request's own object with
  // this console's address, a return code and a CSP status.
  template <class M>
  static M reply(loc_id_t loc, std::uint8_t user1, int rc = 0, std::uint8_t status = 0) {
    M m;
    m.hw.loc = loc;
    m.hw.ip = ORV_Glob::myip;
    m.hw.user1 = user1;
    m.returncode = rc;
    m.csp.status = status;
    return m;
  }

  InitContext context{InitContext::Fresh{}, orvtest::processTransport()};
  PktLib& pkt = context.pkt;
  DeviceDB& devDB = context.devDB;
  SharedTables& tables = context.tables;
};

}  // namespace adaptertest
