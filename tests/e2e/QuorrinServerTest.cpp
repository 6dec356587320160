// quorrin's listings against the daemon's own external interface server,
// run in this process pass by pass over the device-database stand-in that
// the test fills: what the server sends, quorrin prints byte for byte as
// the listing formats say (a table of four records, a link table of the
// largest count, networks grouped, the console list with the version text).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "DaemonEnvironment.h"
#include "DeviceDB.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "OrvExt.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"
#include "QuorrinRun.h"
#include "TestSupport.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("quorrinsrv", "100");

using Outcome = orvtest::QuorrinOutcome;

class QuorrinServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.clearTables();
    DeviceDB::db_ready = false;
    ORV_Glob::SetHsRegLst(nullptr, 0);
    port = orvtest::freePort();
    ASSERT_EQ(ext.openServer(port), 0);
  }
  void TearDown() override {
    orvtest::drain(EXT_MSGQ);
    db.clearTables();
    ORV_Glob::SetHsRegLst(nullptr, 0);
  }

  // Runs quorrin while the server runs its passes on this thread.
  Outcome quorrin(const std::vector<std::string>& args, const std::string& scale = "100") {
    orvtest::Child child(orvtest::quorrinArgs(args),
                         orvtest::quorrinEnv(daemonEnvironment->dir(), port, orvtest::freePort(), scale));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child.running() && std::chrono::steady_clock::now() < end) ext.pass();
    return orvtest::outcomeOf(child, std::chrono::seconds(1));
  }

  DeviceDB db;  // a handle on the process-wide tables
  PktLib pkt{EXT_MSGQ, orvtest::processTransport()};
  SharedTables tables;
  OrvExt ext{pkt, tables};
  int port = 0;
};

TEST_F(QuorrinServerTest, AFourRecordDeviceTableIsPrintedAsFourDevices) {
  // Four adapters, so four records and hw.length 4 with return code 0.
  const unsigned cage[4] = {2, 2, 7, 9}, chip[4] = {0, 1, 3, 5}, plane[4] = {1, 2, 0, 8};
  const status_t st[4] = {RCVR_GOOD, INITIALIZED, UNKNOWN, BAD_SMA};
  for (int i = 0; i < 4; ++i) {
    loc_id_t l = loc_id_t::make(12, cage[i], chip[i], SMA);
    db.createSMAEntries(l);
    db.setStatus(l, st[i]);
    db.setPlaneID(l, plane[i]);
    db.setRouteTableValid(l, 0x40u * static_cast<unsigned>(i));
  }
  Outcome o = quorrin({"dump", "-d"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "12 2 SMA 0 0x0 0 1 4 0x0\n"
            "12 2 SMA 1 0x0 0 2 7 0x40\n"
            "12 7 SMA 3 0x0 0 0 1 0x80\n"
            "12 9 SMA 5 0x0 0 8 18 0xc0\n");
}

TEST_F(QuorrinServerTest, ALinkTableOfTheLargestCountIsPrintedWhole) {
  // 1024 boards hold 65536 link ends; without the last one, 65535: all
  // that hw.length counts.
  for (unsigned i = 0; i < 1024; ++i) db.createDeviceAndLinkEntries(1 + i / 16, i % 16, 0);
  loc_id_t lastChip = loc_id_t::make(64, 15, 7);
  db.deleteRecords(lastChip, 7);
  std::string expected;
  for (unsigned i = 0; i < 65535; ++i) {
    const unsigned board = i / 64, chip = (i / 8) % 8, port = i % 8;
    char line[64];
    // No neighbour, no riser, status UNKNOWN, no error bits.
    std::snprintf(line, sizeof line, "%u %u %u %u 0 0 0 0 0 1 0x0\n", 1 + board / 16, board % 16, chip, port);
    expected += line;
  }
  // 1.8 MB: the reply's one deadline at a tenth of its time (6 s).
  Outcome o = quorrin({"dump", "-l"}, "10");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.size(), expected.size());
  EXPECT_TRUE(o.out == expected);
}

TEST_F(QuorrinServerTest, NetworksAreGroupedOnePerLine) {
  // Five boards; the networks hold three, so the server adds network 0
  // with the two boards left over, after the network 0 plane of its own.
  for (unsigned cage = 1; cage <= 5; ++cage) db.createDeviceAndLinkEntries(4, cage, 0);
  auto entry = [](std::uint32_t network, std::uint32_t planes, std::uint32_t plane, topo_t logical) {
    NetworkTblEntry e;
    e.network_id = network;
    e.num_planes = planes;
    e.plane_id = plane;
    e.logical = logical;
    return e;
  };
  db.createNetworkEntry(entry(1, 2, 0, {1, 1, 32}));
  db.createNetworkEntry(entry(0, 1, 0, {0, 0, 0}));
  db.createNetworkEntry(entry(1, 2, 1, {0, 1, 16}));
  Outcome o = quorrin({"dump", "-n"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "1 2 0 1 1 32 1 0 1 16 \n"
            "0 1 0 0 0 0 0 0 2 32 \n");
}

TEST_F(QuorrinServerTest, EmptyTablesEndWith56PrintingNothing) {
  for (const char* option : {"-d", "-l", "-n", "-H"}) {
    Outcome o = quorrin({"dump", option});
    EXPECT_EQ(o.status, 56) << option;
    EXPECT_EQ(o.out, "") << option;
  }
}

TEST_F(QuorrinServerTest, ConsoleListWithTheVersionText) {
  orvtest::writeFile(daemonEnvironment->dir() + "/opt/qel/data/SNM_RPM", "orvd-4.2.0-1.i386\nsecond line\n");
  std::uint8_t list[12];
  orv::putLe32(list, 0x7f000001u);
  orv::putLe32(list + 4, 1700000000u);
  orv::putLe32(list + 8, 250u);
  ORV_Glob::SetHsRegLst(list, sizeof list);
  Outcome o = quorrin({"dump", "-H"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "2130706433 1700000000 250 orvd-4.2.0-1.i386\n");
}

}  // namespace
