// The device database as its callers use it: what each operation answers,
// found and not found, and which presets of the caller it leaves alone.
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CECdb.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "TestSupport.h"

using devdb::loc_id_t;

// Exercises the device tables (DeviceDB), the endpoint map (EP_map) and CECdb through their public
// calls, checking result codes, output arguments and stored records. The tables, the map and the
// static members outlive a single handle, so the fixture empties them before each test. A test
// then either creates boards and adapters itself or calls buildCluster, which loads a small
// two-plane cluster from a text description. The endpoint map tests need such a cluster first,
// because id limits and the placing of adapters come from the network it describes. Lookups mostly
// answer 0 for found and 4 for not found, but several calls use other codes.
class DevDbTest : public ::testing::Test {
 protected:
  // A fresh DeviceDB or EP_map object is only a handle on shared tables, so constructing the
  // fixture does not empty them. Without these calls, records and static values from one test
  // would show up in the next.
  void SetUp() override {
    db.clearTables();
    ep.clearMap();
    CECdb.clear();
    DeviceDB::db_ready = false;
    DeviceDB::p1_low_scn = devdb::kNoScn;
  }

  // The first three arguments of make are frame, cage and chip. Switch boards of these tests sit
  // in frame 1 and adapters in frame 2, so frame-wide operations can be told apart.
  static loc_id_t sw(unsigned cage, unsigned chip) { return loc_id_t::make(1, cage, chip, devdb::NSB); }
  static loc_id_t sma(unsigned chip) { return loc_id_t::make(2, 1, chip, devdb::SMA); }

  // f1-1 is switch 1 of physical plane 1, f1-2 switch 1 of plane 2; network
  // 1 has both planes with 16 endpoints each. f2-1 holds adapters 0 and 1:
  // chip 0 on f1-1 chip 4 port 0, chip 1 on f1-2 chip 4 port 0, joined by
  // their ports 1.
  void buildCluster() {
    // A link line gives frame, cage, chip and port of one end, then the same four of the other.
    // For example, "2 1 1 0  1 2 4 0" joins adapter f2-1 chip 1 port 0 to f1-2 chip 4 port 0.
    root.write("/cluster.desc",
               "# test cluster\n"
               "switch 1 1 nsb 1 plane 1\n"
               "switch 1 2 nsb 1 plane 2\n"
               "cec 2 1 0 1   # adapters\n"
               "link 2 1 0 0  1 1 4 0\n"
               "link 2 1 1 0  1 2 4 0\n"
               "link 2 1 0 1  2 1 1 1\n"
               "network 1 2 1 2 16\n");
    // ASSERT_EQ needs a function returning void, and a failure here returns from this helper
    // alone; the test that called it carries on with its next statement.
    ASSERT_EQ(db.build_from_file(root.path("/cluster.desc").c_str()), 0);
  }

  orvtest::TempRoot root;
  DeviceDB db;
  EP_map ep;
};

using namespace devdb;
// ---- devices ------------------------------------------------------------

TEST_F(DevDbTest, SwitchBoardAndAdapterEntriesAreCreatedFoundAndDeleted) {
  loc_id_t chip3 = sw(1, 3);
  // The two overloads answer in opposite senses. With a location the result is a code, 0 for found
  // and 4 for not found; with frame and cage it is true when the board exists.
  EXPECT_EQ(db.DeviceExists(chip3), 4);
  EXPECT_FALSE(db.DeviceExists(1u, 1u));

  // One call creates the whole board: 8 chips with 8 links each, hence 64 link records with ports
  // 0 to 7. switchCount counts boards, so it gives 1 where num_sw gives 8.
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  EXPECT_EQ(db.DeviceExists(chip3), 0);
  EXPECT_EQ(db.DeviceChipExists(chip3), 0);
  EXPECT_TRUE(db.DeviceExists(1u, 1u));
  EXPECT_FALSE(db.DeviceExists(1u, 2u));
  EXPECT_EQ(db.DeviceLinkExists(chip3, 7), 0);
  EXPECT_EQ(db.DeviceLinkExists(chip3, 8), 4);
  EXPECT_EQ(db.switchCount(), 1);
  EXPECT_EQ(DeviceDB::num_sw.load(), 8);
  EXPECT_EQ(DeviceDB::num_sw_links.load(), 64);

  // The type, network and plane of the location passed in do not matter.
  loc_id_t other = loc_id_t::make(1, 1, 3, SMA, 1, 5);
  EXPECT_EQ(db.DeviceChipExists(other), 0);
  // The lookup goes by frame, cage and chip, and getDevType writes the recorded type back into its
  // argument. Here the SMA passed in becomes NSB.
  EXPECT_EQ(db.getDevType(other), 0);
  EXPECT_EQ(other.type(), static_cast<unsigned>(NSB));

  // The location carries no type; the created record gets SMA. An adapter has two link records,
  // ports 0 and 1, so port 2 is answered with 4.
  ASSERT_EQ(db.createSMAEntries(loc_id_t::make(2, 1, 5)), 0);
  loc_id_t a = sma(5);
  loc_id_t asNsb = loc_id_t::make(2, 1, 5, NSB);
  EXPECT_EQ(db.getDevType(asNsb), 0);
  EXPECT_EQ(asNsb.type(), static_cast<unsigned>(SMA));
  EXPECT_EQ(db.DeviceLinkExists(a, 1), 0);
  EXPECT_EQ(db.DeviceLinkExists(a, 2), 4);
  EXPECT_EQ(DeviceDB::num_sma.load(), 1);
  EXPECT_EQ(DeviceDB::num_sma_links.load(), 2);
  EXPECT_EQ(db.switchCount(), 1);  // adapters are no switch boards

  // An adapter cannot take the place of a switch chip.
  EXPECT_NE(db.createSMAEntries(sw(1, 2)), 0);

  // With a port, deleteRecords removes that link record alone. Without one it removes the chip and
  // its remaining links, and a second call finds nothing and answers 4. The adapter count follows
  // the deletion down to 0.
  EXPECT_EQ(db.deleteRecords(a, 1), 0);
  EXPECT_EQ(db.DeviceLinkExists(a, 1), 4);
  EXPECT_EQ(db.deleteRecords(a), 0);
  EXPECT_EQ(db.DeviceChipExists(a), 4);
  EXPECT_EQ(db.DeviceLinkExists(a, 0), 4);
  EXPECT_EQ(db.deleteRecords(a), 4);
  EXPECT_EQ(DeviceDB::num_sma.load(), 0);
}

TEST_F(DevDbTest, RecreatingABoardKeepsWhatIsRecorded) {
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  loc_id_t c = sw(1, 0);
  ASSERT_EQ(db.setStatus(c, 2, INITIALIZED), 0);
  // Creating a board that already exists succeeds instead of reporting a duplicate, and its
  // records are not reset: the link status set before is still there afterwards.
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  EXPECT_EQ(db.getStatus(c, 2), INITIALIZED);
  EXPECT_EQ(db.createDeviceAndLinkEntries(0x1000, 1, 0), -1);
}

TEST_F(DevDbTest, SwitchTypeAndNumberKeepTheCallersPresetWhenUnset) {
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  loc_id_t c = sw(1, 6);
  std::uint16_t num = 0;
  // With no number recorded the call reports failure and leaves num as the caller set it, so a
  // default put there beforehand survives.
  EXPECT_NE(db.getSwitchNum(c, num), 0);
  EXPECT_EQ(num, 0);

  // The change covers the board, not one chip: chip 6 and the copies of number and type held in
  // its link records all follow. Link entries can thus be read without looking up the device.
  ASSERT_EQ(db.setTypeSwitch(1, 1, ISB, 3), 0);
  EXPECT_EQ(db.getSwitchNum(c, num), 0);
  EXPECT_EQ(num, 3);
  loc_id_t t = sw(1, 6);
  db.getDevType(t);
  EXPECT_EQ(t.type(), static_cast<unsigned>(ISB));
  LinkTblEntry l;
  ASSERT_EQ(db.getLinkEntry(c, 5, l), 0);
  EXPECT_EQ(l.switch_board, 3);
  EXPECT_EQ(l.lnk_id.loc_id.type(), static_cast<unsigned>(ISB));

  EXPECT_NE(db.setTypeSwitch(9, 9, NSB, 1), 0);  // no such board
  EXPECT_NE(db.setTypeSwitch(1, 1, SMA, 1), 0);  // not a switch type
}

TEST_F(DevDbTest, RisersByChipAndPort) {
  struct Case {
    unsigned chip, port, riser;
  } cases[] = {{0, 0, 10}, {0, 1, 10}, {0, 2, 9}, {0, 3, 9}, {3, 0, 2},
               {3, 3, 1},  {4, 1, 16}, {7, 2, 7}, {0, 4, 0}, {8, 0, 0}};
  // Ports 0 and 1 of a chip share one riser, and so do ports 2 and 3; chip 0 gives 10 for the
  // first pair and 9 for the second. Riser 0 is the answer for port 4 and for chip 8, which have
  // none.
  for (auto& c : cases) EXPECT_EQ(db.getRiserId(c.chip, c.port), c.riser) << c.chip << "/" << c.port;

  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  loc_id_t c = sw(1, 2);
  EXPECT_EQ(db.getRiserType(c, 1), 0);
  EXPECT_EQ(db.setRiserType(c, 1, 3), 0);
  EXPECT_EQ(db.getRiserType(c, 1), 3);
  EXPECT_STREQ(DeviceDB::riserString(3), "wrap riser");
  EXPECT_STREQ(DeviceDB::riserString(128), "bad riser");
  loc_id_t none = sw(7, 0);
  // An unknown board reads as type 0, the same as a riser whose type was never set. The getter
  // therefore cannot tell the two apart, whereas the setter does report the unknown board.
  EXPECT_EQ(db.getRiserType(none, 1), 0);
  EXPECT_NE(db.setRiserType(none, 1, 1), 0);
}

// ---- links and neighbours ---------------------------------------------------

TEST_F(DevDbTest, NeighboursAreLinkedBothWaysClearedAndWrapped) {
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 2, 0), 0);
  // The odd starting values make a cleared output distinguishable from one the call never wrote.
  loc_id_t a = sw(1, 0), b = sw(2, 1), n(0xdeadbeef);
  unsigned np = 99;

  EXPECT_EQ(db.getNeighbor(a, 4, n, np), 0);  // a link record without a neighbour
  EXPECT_TRUE(n.empty());
  EXPECT_EQ(np, 0u);
  loc_id_t nowhere = sw(9, 0);
  EXPECT_EQ(db.getNeighbor(nowhere, 0, n, np), 4);

  // linkNeighbors records both ends in one call: a port 4 names b port 6, and b port 6 names a
  // port 4.
  ASSERT_EQ(db.linkNeighbors(a, 4, b, 6), 0);
  EXPECT_EQ(db.getNeighbor(a, 4, n, np), 0);
  EXPECT_TRUE(n.sameDevice(b));
  EXPECT_EQ(np, 6u);
  EXPECT_EQ(db.getNeighbor(b, 6, n, np), 0);
  EXPECT_TRUE(n.sameDevice(a));
  EXPECT_EQ(np, 4u);

  loc_id_t empty;
  // Passing an empty location clears a neighbour. setNeighbor touches just the end it is given, so
  // b port 6 goes on naming a; clearing a cable completely takes one call for each end.
  ASSERT_EQ(db.setNeighbor(a, 4, empty, 0), 0);
  db.getNeighbor(a, 4, n, np);
  EXPECT_TRUE(n.empty());
  db.getNeighbor(b, 6, n, np);  // one end only
  EXPECT_TRUE(n.sameDevice(a));

  // Both ends may be the same port. The record then names itself, which is how a wrapped link is
  // told from one without a neighbour.
  ASSERT_EQ(db.linkNeighbors(a, 7, a, 7), 0);  // wrap plug
  db.getNeighbor(a, 7, n, np);
  EXPECT_TRUE(n.sameDevice(a));
  EXPECT_EQ(np, 7u);

  // A far end that is not held: the held end is linked, the result says so.
  loc_id_t adapter = sma(0);
  // A nonzero result does not mean that nothing was changed: the record of a port 5 now names the
  // adapter although the adapter has no records of its own.
  EXPECT_EQ(db.linkNeighbors(a, 5, adapter, 0), 4);
  db.getNeighbor(a, 5, n, np);
  EXPECT_TRUE(n.sameDevice(adapter));
  EXPECT_NE(db.setNeighbor(nowhere, 0, a, 1), 0);
}

// A neighbour comes with its network and plane as they stand now.
TEST_F(DevDbTest, NeighboursCarryTheirCurrentNetworkAndPlane) {
  buildCluster();
  loc_id_t a = sma(1), n;
  unsigned np = 0;
  ASSERT_EQ(db.getNeighbor(a, 0, n, np), 0);
  // The cabling supplies the device, while network and plane are looked up. Board f1-2 is on
  // physical plane 2, which is plane 1 of network 1, so the plane number here counts from 0.
  EXPECT_TRUE(n.sameDevice(sw(2, 4)));
  EXPECT_EQ(n.type(), unsigned(NSB));
  EXPECT_EQ(n.network(), 1u);
  EXPECT_EQ(n.plane(), 1u);
  loc_id_t b = sw(2, 4);
  ASSERT_EQ(db.getNeighbor(b, 0, n, np), 0);
  EXPECT_TRUE(n.sameDevice(a));
  EXPECT_EQ(n.network(), 1u);
  EXPECT_EQ(n.plane(), 1u);
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 3, 0), 0);  // a board of no network
  // The arguments after the type are plane, then network, so this location claims plane 1 of
  // network 5. Those values are not kept with the link: the board belongs to no network, and the
  // neighbour comes back with 0 and 0.
  loc_id_t c = sw(3, 0), withNet = loc_id_t::make(1, 3, 1, NSB, 1, 5);
  ASSERT_EQ(db.linkNeighbors(c, 4, withNet, 4), 0);
  ASSERT_EQ(db.getNeighbor(c, 4, n, np), 0);
  EXPECT_EQ(n.network(), 0u);
  EXPECT_EQ(n.plane(), 0u);
}

TEST_F(DevDbTest, ExpectedNeighboursAndSwitchMiswires) {
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 2, 0), 0);
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 3, 0), 0);
  loc_id_t a = sw(1, 0), b = sw(2, 0), c = sw(3, 0);
  loc_id_t n(0);
  unsigned np = 0;
  // A link without an expected neighbour answers 0 with an empty location; 4 is kept for a link
  // that has no record.
  EXPECT_EQ(db.getExpNeighbor(a, 0, n, np), 0);
  EXPECT_TRUE(n.empty());

  ASSERT_EQ(db.linkNeighbors(a, 0, b, 0), 0);
  // Type DCA makes the location stand for the whole board, so the chip number 0 does not limit the
  // check to chip 0.
  loc_id_t board1 = loc_id_t::make(1, 1, 0, DCA);
  EXPECT_EQ(db.checkForSwitchMiswires(board1), 0);  // nothing expected yet

  ASSERT_EQ(db.setExpNeighbor(a, 0, b, 0), 0);
  EXPECT_EQ(db.checkForSwitchMiswires(board1), 0);  // as expected
  loc_id_t on = sw(1, 1);
  ASSERT_EQ(db.linkNeighbors(a, 5, on, 5), 0);      // on-board links do not count
  // The expected port 6 differs from the cabled port 5 on purpose. Both ends lie on board 1, so
  // the check must still count 0.
  ASSERT_EQ(db.setExpNeighbor(a, 5, on, 6), 0);
  EXPECT_EQ(db.checkForSwitchMiswires(board1), 0);

  // The actual cabling still leads to b while c is now expected, which gives the one miswire.
  // Expectation and cabling are stored separately, and changing one leaves the other as it was.
  ASSERT_EQ(db.setExpNeighbor(a, 0, c, 0), 0);
  EXPECT_EQ(db.getExpNeighbor(a, 0, n, np), 0);
  EXPECT_TRUE(n.sameDevice(c));
  EXPECT_EQ(db.checkForSwitchMiswires(board1), 1);
  loc_id_t none = sw(9, 0);
  EXPECT_EQ(db.getExpNeighbor(none, 0, n, np), 4);
}

// ---- statuses -----------------------------------------------------------------

TEST_F(DevDbTest, StatusesOfDevicesLinksBoardsAndFrames) {
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 2, 0), 0);
  ASSERT_EQ(db.createSMAEntries(sma(0)), 0);
  loc_id_t c = sw(1, 2), other = sw(2, 2), a = sma(0), nowhere = sw(9, 9);

  EXPECT_EQ(db.getStatus(c), UNKNOWN);
  EXPECT_EQ(db.getStatus(c, 3), UNKNOWN);
  // Reading the status of a device or port without a record gives UNKNOWN_DEVICE, whereas a record
  // never given a status reads UNKNOWN. Setting a status there answers a negative value rather
  // than the 4 of the lookups.
  EXPECT_EQ(db.getStatus(nowhere), UNKNOWN_DEVICE);
  EXPECT_EQ(db.getStatus(c, 9), UNKNOWN_DEVICE);
  EXPECT_LT(db.setStatus(nowhere, INITIALIZED), 0);
  EXPECT_LT(db.setStatus(nowhere, 0, INITIALIZED), 0);

  // Link and chip statuses are independent: disabling port 3 leaves the chip itself at UNKNOWN.
  EXPECT_EQ(db.setStatus(c, 3, ERROR_DISABLED), 0);
  EXPECT_EQ(db.getStatus(c, 3), ERROR_DISABLED);
  EXPECT_EQ(db.getStatus(c), UNKNOWN);

  // With a chip location the reach is that chip and its 8 links. Chip 1 of the same board keeps
  // its status, which the DCA location further down changes.
  EXPECT_EQ(db.setStatuses(c, POWERED_ON), 0);  // chip and all its links
  EXPECT_EQ(db.getStatus(c), POWERED_ON);
  for (unsigned p = 0; p < 8; ++p) EXPECT_EQ(db.getStatus(c, p), POWERED_ON);
  loc_id_t c1 = sw(1, 1);
  EXPECT_EQ(db.getStatus(c1), UNKNOWN);
  EXPECT_NE(db.setStatuses(nowhere, POWERED_ON), 0);

  loc_id_t dca = loc_id_t::make(1, 1, 0, DCA);  // a board location: every chip
  EXPECT_EQ(db.setStatuses(dca, INITIALIZATION_FAILED), 0);
  EXPECT_EQ(db.getStatus(c1), INITIALIZATION_FAILED);
  EXPECT_EQ(db.getStatus(c, 7), INITIALIZATION_FAILED);
  EXPECT_EQ(db.getStatus(other), UNKNOWN);

  // This overload takes frame and cage and also reaches the links of the adapters there.
  db.setStatuses(2, 1, UNREACHABLE_ON_SERVICE_NETWORK);
  EXPECT_EQ(db.getStatus(a), UNREACHABLE_ON_SERVICE_NETWORK);
  EXPECT_EQ(db.getStatus(a, 1), UNREACHABLE_ON_SERVICE_NETWORK);

  // Both boards of frame 1 change, including the failed chips of the first, but the adapter in
  // frame 2 must keep its status.
  db.setFrameStatuses(1, POWERED_OFF, 0);
  EXPECT_EQ(db.getStatus(other, 4), POWERED_OFF);
  EXPECT_EQ(db.getStatus(c), POWERED_OFF);
  EXPECT_EQ(db.getStatus(a), UNREACHABLE_ON_SERVICE_NETWORK);

  EXPECT_EQ(db.setAllStatus(KNOWN_DISABLED), 0);
  EXPECT_EQ(db.getStatus(a, 0), KNOWN_DISABLED);
  EXPECT_EQ(db.getStatus(other), KNOWN_DISABLED);

  EXPECT_STREQ(DeviceDB::statString(MISWIRED), "MISWIRED");
  // A value without a name in status_t still yields a printable string, so callers can log any
  // status without checking it first.
  EXPECT_STREQ(DeviceDB::statString(static_cast<status_t>(6)), "INVALID_STATUS");
}

TEST_F(DevDbTest, ReportingRegistersAndDiagnosticState) {
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 1, 0), 0);
  loc_id_t c = sw(1, 0);
  // Register 0x23 holds rows 0-3, one byte each, bit 7 of a byte = port 0.
  // 0x00800001: row 1 for port 0, row 3 for port 7.
  ASSERT_EQ(db.updateLinkReporting(c, tqx_register_t{0x23, 0x00800001}), 0);
  // 0x24: rows 4-7; 0x40000000 is row 4 for port 1.
  ASSERT_EQ(db.updateLinkReporting(c, tqx_register_t{0x24, 0x40000000}), 0);
  // In a link's mask, bit n stands for row n. The bytes of 0x00800001 are 00, 80, 00, 01 for rows
  // 0 to 3: 0x80 in row 1 is port 0, whose mask becomes 2, and 0x01 in row 3 is port 7, whose mask
  // becomes 8. Port 3 appears in neither register and stays 0.
  LinkTblEntry l;
  db.getLinkEntry(c, 0, l);
  EXPECT_EQ(l.link_reporting_mask, 1u << 1);
  db.getLinkEntry(c, 7, l);
  EXPECT_EQ(l.link_reporting_mask, 1u << 3);
  db.getLinkEntry(c, 1, l);
  EXPECT_EQ(l.link_reporting_mask, 1u << 4);
  db.getLinkEntry(c, 3, l);
  EXPECT_EQ(l.link_reporting_mask, 0u);

  ASSERT_EQ(db.updateChipReporting(c, 0xabcd), 0);
  // Register 0x29 goes to the chip's mask instead of a link's, and replaces it. Merging the bits
  // with the earlier 0xabcd would have given 0xbbfd, not 0x1234.
  ASSERT_EQ(db.updateLinkReporting(c, tqx_register_t{0x29, 0x1234}), 0);
  ASSERT_EQ(db.setSwitchDiagState(c, 0x55), 0);
  DeviceTblEntry d;
  ASSERT_EQ(db.getDeviceEntry(c, d), 0);
  EXPECT_EQ(d.chip_reporting_mask, 0x1234u);
  EXPECT_EQ(d.diag_stat, 0x55);

  EXPECT_NE(db.updateLinkReporting(c, tqx_register_t{0x1f, 1}), 0);  // no reporting register
  loc_id_t none = sw(5, 0);
  EXPECT_NE(db.updateChipReporting(none, 1), 0);
  EXPECT_NE(db.setSwitchDiagState(none, 1), 0);
  EXPECT_EQ(db.getDeviceEntry(none, d), 4);
}

// ---- networks and planes --------------------------------------------------------

TEST_F(DevDbTest, NetworkAndPlaneOfSwitchesAndAdapters) {
  buildCluster();
  struct Case {
    loc_id_t loc;
    unsigned net, plane;
  } cases[] = {{sw(1, 0), 1, 0}, {sw(2, 7), 1, 1}, {sma(0), 1, 0}, {sma(1), 1, 1}};
  // The call writes network and plane into the location it is given, so a copy is passed and the
  // original serves to check that the device part is unchanged. Adapters take their plane from the
  // board they are cabled to: adapter 1 hangs on f1-2 and gets plane 1.
  for (auto& c : cases) {
    loc_id_t l = c.loc;
    EXPECT_EQ(db.getNetworkPlane(l), 0);
    EXPECT_EQ(l.network(), c.net);
    EXPECT_EQ(l.plane(), c.plane);
    EXPECT_TRUE(l.sameDevice(c.loc));
  }

  // Unknown device, or a board on a plane of no network: 19, network 0.
  loc_id_t none = loc_id_t::make(9, 9, 0, NSB, 1, 3);
  EXPECT_EQ(db.getNetworkPlane(none), 19);
  // The location came in with network 3, so a failed lookup overwrites the caller's network
  // instead of leaving the preset.
  EXPECT_EQ(none.network(), 0u);
  ASSERT_EQ(db.createDeviceAndLinkEntries(1, 3, 0), 0);
  loc_id_t lone = sw(3, 0);
  EXPECT_EQ(db.getNetworkPlane(lone), 19);

  // A recorded network and plane win over the derived ones.
  loc_id_t a = sma(0);
  ASSERT_EQ(db.setNetworkPlane(a, 2, 1), 0);
  loc_id_t q = sma(0);
  db.getNetworkPlane(q);
  EXPECT_EQ(q.network(), 2u);
  EXPECT_EQ(q.plane(), 1u);
  EXPECT_NE(db.setNetworkPlane(none, 1, 0), 0);
}

TEST_F(DevDbTest, NetworksPlanesAndTopologies) {
  unsigned size = 100;
  EXPECT_NE(db.getMaxTopo(size), 0);
  EXPECT_EQ(size, 100u);  // the preset stays with no planes
  std::vector<int> planes;
  EXPECT_LT(db.numPlanes(1, planes), 0);
  topo_t topo;
  EXPECT_LT(db.GetLogicalTopo(1, 0, topo), 0);
  std::list<int> ids;
  db.listNetworkIds(ids);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(db.numNetworks(), 0);

  // First recognition: records per physical plane, network not yet known.
  NetworkTblEntry e;
  e.num_planes = 2;
  e.plane_id = 1;
  e.logical = {2, 4, 64};
  // No network id has been set in this record, so numNetworks stays 0, yet getMaxTopo already
  // takes it into account: 4 is the num_NSBs of {2, 4, 64}.
  ASSERT_EQ(db.createNetworkEntry(e), 0);
  EXPECT_EQ(db.numNetworks(), 0);
  EXPECT_EQ(db.getMaxTopo(size), 0);
  EXPECT_EQ(size, 4u);

  // Network identification relabels and hands over the table.
  std::list<NetworkTblEntry> table;
  for (unsigned p = 0; p < 2; ++p) {
    NetworkTblEntry r;
    r.network_id = 1;
    r.num_planes = 2;
    r.plane_id = p;
    r.logical = {4, 8, 128};
    table.push_back(r);
  }
  // The new list replaces the table: of the earlier record nothing is left, and the listing at the
  // end holds these two entries and not three.
  ASSERT_EQ(db.refreshNetworkTable(table), 0);
  // The arguments are the number of planes, the physical planes behind plane 0 and plane 1, the
  // network and its endpoints. With one plane the third argument plays no part, so network 2 ends
  // up with a single plane; a plane count of 3 is refused.
  ASSERT_EQ(db.setNetworkPlane(2, 3, 5, 1, 128), 0);
  ASSERT_EQ(db.setNetworkPlane(1, 7, 7, 2, 16), 0);
  EXPECT_NE(db.setNetworkPlane(3, 1, 2, 1, 16), 0);

  EXPECT_EQ(db.numNetworks(), 2);
  db.listNetworkIds(ids);
  EXPECT_EQ(ids, (std::list<int>{1, 2}));
  EXPECT_EQ(db.numPlanes(1, planes), 0);
  EXPECT_EQ(planes, (std::vector<int>{3, 5}));
  // The vector is replaced, not appended to: it held {3, 5} from network 1 and now has one
  // element.
  EXPECT_EQ(db.numPlanes(2, planes), 0);
  EXPECT_EQ(planes.size(), 1u);
  ASSERT_EQ(db.GetLogicalTopo(1, 1, topo), 0);
  EXPECT_EQ(topo.num_ISBs, 4u);
  EXPECT_EQ(topo.num_NSBs, 8u);
  EXPECT_EQ(topo.num_endpoints, 128u);
  EXPECT_LT(db.GetLogicalTopo(3, 0, topo), 0);
  EXPECT_EQ(db.getMaxTopo(size), 0);
  EXPECT_EQ(size, 8u);
  std::vector<int> eps;
  // Network 2 was given through setNetworkPlane alone and has no entry in the network table, so
  // its 16 endpoints do not appear. Both counts of 128 come from network 1, one per plane.
  db.getLogicalEpCounts(eps);
  EXPECT_EQ(eps, (std::vector<int>{128, 128}));
  std::list<NetworkTblEntry> listed;
  db.ListNetworkTblEntry(listed);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.back().plane_id, 1u);
}

// ---- endpoint ids, connection numbers and the endpoint map -------------------------

TEST_F(DevDbTest, ConnectionNumbersFollowTheCabling) {
  loc_id_t a0 = sma(0), a1 = sma(1);
  EXPECT_EQ(db.getScn(a0), 0xfff);
  buildCluster();
  EXPECT_EQ(db.getScn(a0), 0);   // board 0, chip 4, port 0, plane 0
  EXPECT_EQ(db.getScn(a1), 16);  // the same on plane 1: 16 connections further

  // Recabled to chip 5 port 2 of the same board: the number follows at once.
  loc_id_t s = sw(1, 5);
  ASSERT_EQ(db.linkNeighbors(a0, 0, s, 2), 0);
  // Chip 4 port 0 gives 0 and there are four node ports to a chip, so chip 5 port 2 gives (5 - 4)
  // * 4 + 2 = 6. getScn works this out from the present cabling, with no need to run setAllScns
  // first.
  EXPECT_EQ(db.getScn(a0), 6);

  // Not a node port, or a switch without a number: none.
  loc_id_t low = sw(1, 1);
  db.linkNeighbors(a0, 0, low, 0);
  EXPECT_EQ(db.getScn(a0), 0xfff);
  loc_id_t sw0 = sw(1, 4);
  EXPECT_EQ(db.getScn(sw0), 0xfff);  // a switch chip has none

  // Adapter 0 goes back to its first port before the numbers are stored. The next check shows that
  // the getScn calls so far left p1_low_scn alone; setAllScns is what sets it, to the lowest
  // number on plane 1.
  db.linkNeighbors(a0, 0, sw0, 0);
  EXPECT_EQ(DeviceDB::p1_low_scn.load(), 0xfff);
  ASSERT_EQ(db.setAllScns(), 0);
  EXPECT_EQ(DeviceDB::p1_low_scn.load(), 16);
  LinkTblEntry l;
  // setAllScns stores the number at both ends of the cable, on the adapter's port 0 and on the
  // switch port it leads to.
  db.getLinkEntry(a1, 0, l);
  EXPECT_EQ(l.scn, 16);
  loc_id_t s2 = sw(2, 4);
  db.getLinkEntry(s2, 0, l);
  EXPECT_EQ(l.scn, 16);
}

TEST_F(DevDbTest, EndpointIdsOfTheDeviceTable) {
  buildCluster();
  loc_id_t a = sma(1);
  std::uint16_t epid = 7;
  // An adapter without an id answers 0 and writes 0xfff, and an unknown adapter also gets 0xfff
  // written over the preset. Callers must test the id itself, not just the result.
  EXPECT_EQ(db.getEPid(a, epid), 0);
  EXPECT_EQ(epid, 0xfff);
  loc_id_t none = loc_id_t::make(5, 5, 0, SMA);
  epid = 7;
  db.getEPid(none, epid);
  EXPECT_EQ(epid, 0xfff);

  ASSERT_EQ(db.setEPid(a, 9), 0);
  EXPECT_EQ(db.getEPid(a, epid), 0);
  EXPECT_EQ(epid, 9);
  loc_id_t found;
  EXPECT_EQ(db.getSMAloc(9, found), 0);
  EXPECT_TRUE(found.sameDevice(a));
  // The location found by id comes back with network and plane filled in, although neither was
  // given when the id was set.
  EXPECT_EQ(found.network(), 1u);
  EXPECT_EQ(found.plane(), 1u);
  EXPECT_NE(db.getSMAloc(10, found), 0);
}

TEST_F(DevDbTest, EndpointMapEntriesAndTheirResults) {
  buildCluster();  // network 1: two planes of 16 endpoints, ids 0-31
  loc_id_t a0 = loc_id_t::make(2, 1, 0, SMA, 0, 1), a1 = loc_id_t::make(2, 1, 1, SMA, 1, 1);
  std::uint16_t scn = 0xffff, epid = 0xffff;
  // Unlike DeviceDB::getEPid, this call leaves both outputs as they were when the adapter has no
  // entry.
  EXPECT_EQ(ep.getEPinfo(a0, scn, epid), 4);
  EXPECT_EQ(scn, 0xffff);  // not touched
  EXPECT_EQ(ep.getEPid(a0), 0xfff);

  // Two planes of 16 endpoints allow ids 0 to 31, so 32 is the first one refused. The value 0xfff,
  // used for "no id", falls under the same limit.
  EXPECT_EQ(ep.addToMap(a0, 32, 0), -5);  // beyond the system size
  EXPECT_EQ(ep.addToMap(a0, 0xfff, 0), -5);
  EXPECT_EQ(ep.addToMap(a0, 3, 0), 0);
  EXPECT_EQ(ep.getEPinfo(a0, scn, epid), 0);
  EXPECT_EQ(scn, 0);
  EXPECT_EQ(epid, 3);
  EXPECT_NE(ep.addToMap(a1, 3, 16), 0);  // taken by another adapter
  EXPECT_FALSE(ep.isAvailableEPid(a1, 3));
  EXPECT_TRUE(ep.isAvailableEPid(a0, 3));  // its own id
  EXPECT_TRUE(ep.isAvailableEPid(a1, 16));   // plane 1's ids follow plane 0's
  EXPECT_FALSE(ep.isAvailableEPid(a1, 32));

  // A location without network is placed by the device database.
  loc_id_t bare = loc_id_t::make(2, 1, 1, SMA);
  // addInfoEntries reserves an id without making the entry valid. getEPinfo then answers 1 and
  // already delivers the id, other adapters cannot have it, and a later addToMap with the same id
  // completes the entry.
  EXPECT_EQ(ep.addInfoEntries(bare, 4), 0);
  EXPECT_EQ(ep.getEPinfo(a1, scn, epid), 1);  // known, not yet valid
  EXPECT_EQ(epid, 4);
  EXPECT_FALSE(ep.isAvailableEPid(a0, 4));     // reserved for a1
  EXPECT_EQ(ep.addToMap(a1, 4, 16), 0);
  EXPECT_EQ(ep.getEPinfo(a1, scn, epid), 0);
  EXPECT_EQ(scn, 16);

  std::uint16_t got = 0;
  // The second argument is the wish. A free id such as 5 is granted; 3 is in use and 40 lies
  // beyond the limit of 32, so both of those fall back to the lowest free id, 0.
  EXPECT_EQ(ep.getAvailableEpid(1, 5, got), 0);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(ep.getAvailableEpid(1, 3, got), 0);
  EXPECT_EQ(got, 0);  // lowest free
  EXPECT_EQ(ep.getAvailableEpid(1, 40, got), 0);
  EXPECT_EQ(got, 0);

  // Connection numbers move between entries of a network.
  EXPECT_EQ(ep.invalidateScn(1, 16), 0);
  ep.getEPinfo(a1, scn, epid);
  EXPECT_EQ(scn, 0xfff);
  EXPECT_EQ(ep.setCurrentSCN(1, 4, 17), 0);
  ep.getEPinfo(a1, scn, epid);
  EXPECT_EQ(scn, 17);
  EXPECT_NE(ep.setCurrentSCN(1, 12, 1), 0);

  std::list<loc_id_t> locs{a1, loc_id_t::make(7, 7, 0, SMA)};
  std::list<ep_map_t> map;
  // The result has one element per location asked for, in the same order. An unknown location
  // yields an element with id 0xfff and does not make the call fail.
  EXPECT_EQ(ep.getEPmapping(locs, map), 0);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.front().ep_id, 4);
  EXPECT_EQ(map.front().cur_scn, 17);
  EXPECT_EQ(map.back().ep_id, 0xfff);

  // Another handle sees the same map.
  EXPECT_EQ(EP_map().getEPid(a0), 3);
  EXPECT_EQ(ep.removeLoc(a0), 0);
  EXPECT_EQ(ep.removeLoc(a0), 4);
  // Removing an adapter from the map frees its id for others; id 3 was refused to a1 while a0 held
  // it.
  EXPECT_TRUE(ep.isAvailableEPid(a1, 3));
}

TEST_F(DevDbTest, NoFreeEndpointIdGivesFff) {
  buildCluster();
  // Varying the frame gives 32 distinct locations. They have no device records, and addToMap
  // accepts them all the same because they carry their network.
  for (unsigned i = 0; i < 32; ++i)  // two planes of 16
    ASSERT_EQ(ep.addToMap(loc_id_t::make(3 + i, 1, 0, SMA, 0, 1), static_cast<std::uint16_t>(i), 0), 0);
  std::uint16_t got = 0;
  EXPECT_NE(ep.getAvailableEpid(1, 2, got), 0);
  EXPECT_EQ(got, 0xfff);
  // Ids are counted per network, so the 32 taken in network 1 do not stand in the way of the same
  // numbers in network 2.
  EXPECT_EQ(ep.getAvailableEpid(2, 2, got), 0);  // another network has room
  EXPECT_EQ(got, 2);
}

// ---- scratch data and route-table flags ------------------------------------------------

TEST_F(DevDbTest, ScratchDataKeepsThePresetUntilSet) {
  buildCluster();
  loc_id_t a = sma(0);
  SMAstate_t st;  // preset: 0xfff, 0xfff, network 0, valid 0
  st.scn = 0xfff;
  // With nothing saved the call reports failure and leaves the whole structure as it was, so the
  // caller's defaults remain usable.
  EXPECT_NE(db.getScratchData(a, st), 0);
  EXPECT_EQ(st.scn, 0xfff);
  EXPECT_EQ(st.epid, 0xfff);
  EXPECT_EQ(st.valid, 0);

  SMAstate_t saved;
  saved.scn = 16;
  saved.epid = 2;
  saved.network = 1;
  saved.valid = 1;
  ASSERT_EQ(db.setScratchData(a, saved), 0);
  SMAstate_t back;
  EXPECT_EQ(db.getScratchData(a, back), 0);
  EXPECT_EQ(back.scn, 16);
  EXPECT_EQ(back.epid, 2);
  EXPECT_EQ(back.valid, 1);
  loc_id_t s = sw(1, 0);
  EXPECT_NE(db.setScratchData(s, saved), 0);  // only adapters have one
}

TEST_F(DevDbTest, RouteTableValidFlags) {
  buildCluster();
  loc_id_t a0 = sma(0), a1 = sma(1), none = loc_id_t::make(8, 8, 0, SMA);
  // The answer for valid tables is 20, not 0. Other values mean that the tables are not valid or
  // the adapter is unknown.
  EXPECT_NE(db.getRouteTableValid(a0), 20);
  EXPECT_NE(db.getRouteTableValid(none), 20);
  std::list<loc_id_t> valid;
  EXPECT_NE(db.getRouteTableValid(1, valid), 0);  // no adapter has tables yet
  EXPECT_TRUE(valid.empty());
  EXPECT_EQ(db.anyRouteTableValid(1), DeviceDB::kNotFound);

  ASSERT_EQ(db.setRouteTableValid(a0, 1), 0);  // routing's mark
  // Any nonzero value counts as valid, and the word is stored unchanged: the device entry later
  // shows 4, not 1. Writing 0 is how tables are invalidated.
  ASSERT_EQ(db.setRouteTableValid(a1, 4), 0);  // a flags word read back
  EXPECT_EQ(db.getRouteTableValid(a0), 20);
  EXPECT_EQ(db.getRouteTableValid(a1), 20);
  EXPECT_EQ(db.getRouteTableValid(1, valid), 0);
  EXPECT_EQ(valid.size(), 2u);
  EXPECT_EQ(db.anyRouteTableValid(1), 0);
  EXPECT_EQ(db.anyRouteTableValid(2), DeviceDB::kNotFound);  // another network's adapters
  DeviceTblEntry d;
  db.getDeviceEntry(a1, d);
  EXPECT_EQ(d.RouteTableValid, 4u);

  ASSERT_EQ(db.setRouteTableValid(a1, 0), 0);  // invalidated
  EXPECT_NE(db.getRouteTableValid(a1), 20);
  ASSERT_EQ(db.setRouteTableValid(a0, 0), 0);
  EXPECT_EQ(db.anyRouteTableValid(1), DeviceDB::kNotFound);
  EXPECT_NE(db.setRouteTableValid(none, 1), 0);
}

// ---- listings ---------------------------------------------------------------------

TEST_F(DevDbTest, ListingsOfTablesAdaptersAndLinks) {
  buildCluster();
  std::list<DeviceTblEntry> devs;
  std::list<LinkTblEntry> links;
  std::list<loc_id_t> locs;
  EXPECT_EQ(db.ListDeviceTblEntry(devs), 0);
  // Two boards of 8 chips plus two adapters make 18 devices. The links are 2 * 64 for the boards
  // and 2 * 2 for the adapters, 132 together.
  EXPECT_EQ(devs.size(), 18u);
  EXPECT_EQ(devs.front().loc_id.network(), 1u);  // network filled in
  EXPECT_EQ(db.ListLinkTblEntry(links), 0);
  EXPECT_EQ(links.size(), 2u * 64 + 2 * 2);
  EXPECT_EQ(db.ListLocationIDs(locs), 0);
  EXPECT_EQ(locs.size(), 18u);

  loc_id_t a0 = sma(0), a1 = sma(1);
  std::list<loc_id_t> smas, good;
  EXPECT_EQ(db.ListSMAs(1, smas), 0);
  EXPECT_EQ(smas.size(), 2u);
  // An adapter is listed as good once its status is INITIALIZED; fresh ones are UNKNOWN. An empty
  // result is still a success here, while ListSMAs reports a network that does not exist.
  EXPECT_EQ(db.ListGoodSMAs(1, good), 0);
  EXPECT_TRUE(good.empty());
  EXPECT_NE(db.ListSMAs(4, smas), 0);  // no such network
  db.setStatus(a1, INITIALIZED);
  EXPECT_EQ(db.ListGoodSMAs(1, good), 0);
  ASSERT_EQ(good.size(), 1u);
  EXPECT_TRUE(good.front().sameDevice(a1));
  // The result is the number of endpoints itself, not a code, so 0 means none.
  EXPECT_EQ(db.ListActiveEndpoints(1), 1);
  EXPECT_EQ(db.ListActiveEndpoints(2), 0);

  // Bad links: cabled links of the network not in use.
  std::list<lnk_id_t> bad;
  EXPECT_EQ(db.ListBadLinks(1, bad), 0);
  EXPECT_EQ(bad.size(), 6u);  // both ends of three cables
  loc_id_t s = sw(1, 4);
  // A link end counts as bad by its own status. These two calls bring up both ends of one cable,
  // which lowers the count from 6 to 4.
  db.setStatus(a0, 0, INITIALIZED);
  db.setStatus(s, 0, INITIALIZED);
  bad.clear();
  db.ListBadLinks(1, bad);
  EXPECT_EQ(bad.size(), 4u);

  std::list<lnk_id_t> ends;
  loc_id_t cec = loc_id_t::make(2, 1, 0, CHASSIS);
  EXPECT_EQ(db.getCECsma(cec, ends), 0);
  std::vector<std::pair<unsigned, unsigned>> order;
  for (auto& e : ends) order.push_back({e.loc_id.chip(), e.port});
  // The chassis location stands for all its adapters, whatever its chip number. The ends come
  // sorted by chip, then port.
  EXPECT_EQ(order, (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  std::vector<unsigned> chips;
  EXPECT_EQ(db.getSMAchips(cec, chips), 0);
  EXPECT_EQ(chips, (std::vector<unsigned>{0, 1}));
  loc_id_t noCec = loc_id_t::make(3, 3, 0);
  chips.clear();
  EXPECT_NE(db.getSMAchips(noCec, chips), 0);
  EXPECT_TRUE(chips.empty());
}

TEST_F(DevDbTest, TimeOfDayCandidatesInRingOrderWithoutFailedAdapters) {
  ASSERT_EQ(db.createSMAEntries(loc_id_t::make(2, 1, 0)), 0);
  ASSERT_EQ(db.createSMAEntries(loc_id_t::make(2, 1, 1)), 0);
  ASSERT_EQ(db.createSMAEntries(loc_id_t::make(2, 1, 4)), 0);
  ASSERT_EQ(db.createSMAEntries(loc_id_t::make(3, 1, 0)), 0);
  loc_id_t bad = loc_id_t::make(2, 1, 4, SMA);
  db.setStatus(bad, INITIALIZATION_FAILED);
  // The ring gives the order of chips within a frame, and frames follow one another in rising
  // order. Frame 2 holds chips 0, 1 and 4: the ring puts 1 before 0, and 4 drops out as failed.
  // Adapters still at UNKNOWN remain candidates.
  const unsigned ring[8] = {1, 0, 4, 5, 3, 2, 6, 7};
  std::list<loc_id_t> cand;
  db.getCandidateList(cand, ring);
  std::vector<std::pair<unsigned, unsigned>> got;
  for (auto& l : cand) got.push_back({l.frame(), l.chip()});
  EXPECT_EQ(got, (std::vector<std::pair<unsigned, unsigned>>{{2, 1}, {2, 0}, {3, 0}}));
}

TEST_F(DevDbTest, SwitchSummaryCountsLinksByKind) {
  buildCluster();
  loc_id_t a = sw(1, 0), b = sw(1, 1), far = sw(2, 0), s4 = sw(1, 4);
  db.linkNeighbors(a, 4, b, 4);    // on board
  db.linkNeighbors(a, 0, far, 0);  // switch to switch
  db.setStatus(a, 4, INITIALIZED);
  db.setStatus(s4, 0, INITIALIZED);
  db.setStatus(far, 0, MISWIRED);
  loc_id_t board2 = loc_id_t::make(1, 2, 0, DCA);
  db.setStatuses(board2, INITIALIZED);
  // The board-wide call just before has overwritten the miswire on this port along with everything
  // else on board 2, so it is set again.
  db.setStatus(far, 0, MISWIRED);

  std::vector<sw_sum> sums;
  std::vector<loc_id_t> uninit;
  unsigned mis = 0;
  EXPECT_EQ(db.SwitchSummary(sums, uninit, mis), 0);
  ASSERT_EQ(sums.size(), 2u);
  const sw_sum& one = sums[0];
  EXPECT_EQ(one.loc.cage(), 1u);
  // Each board counts its own link ends. The cable between a and b therefore shows up twice on
  // board 1, once as good for a, which is INITIALIZED, and once as an error for b, which is still
  // UNKNOWN.
  EXPECT_EQ(one.onboardok, 1u);   // a:4
  EXPECT_EQ(one.onboarderr, 1u);  // b:4
  EXPECT_EQ(one.s2serr, 1u);      // a:0
  EXPECT_EQ(one.smaok, 1u);       // chip 4 port 0
  EXPECT_EQ(sums[1].miswires, 1u);
  EXPECT_EQ(sums[1].smaok, 1u);   // set by the board-wide status
  EXPECT_EQ(mis, 1u);
  // The list has one entry per board, not per chip: all 8 chips of board 1 are uninitialized and
  // yield a single location. Board 2 was set to INITIALIZED as a whole and is absent.
  ASSERT_EQ(uninit.size(), 1u);
  EXPECT_EQ(uninit[0].cage(), 1u);
}

TEST_F(DevDbTest, TablesAreWrittenAsReadableText) {
  buildCluster();
  std::string dev = root.path("/var/qel/log/PROCESS_SMAS.dev_tab");
  std::string lnk = root.path("/var/qel/log/PROCESS_SMAS.lnk_tab");
  std::string net = root.path("/var/qel/log/net_tab");
  ASSERT_EQ(db.dumpTable(DEVICE_TABLE, dev.c_str()), 0);
  ASSERT_EQ(db.dumpTable(LINK_TABLE, lnk.c_str()), 0);
  ASSERT_EQ(db.dumpTable(NETWORK_TABLE, net.c_str()), 0);
  std::string d = orvtest::readFile(dev);
  EXPECT_NE(d.find("DEVICE TABLE: 18 entries"), std::string::npos) << d;
  EXPECT_NE(d.find("n1 p1 t1 f2-1 c1"), std::string::npos) << d;
  EXPECT_NE(orvtest::readFile(lnk).find("LINK TABLE: 132 entries"), std::string::npos);
  EXPECT_NE(orvtest::readFile(net).find("plane 0 = physical 1, plane 1 = physical 2"), std::string::npos);
  EXPECT_NE(db.dumpTable(static_cast<db_table_t>(4), net.c_str()), 0);
  // The path runs through a regular file as if it were a directory, so the output cannot be opened
  // and the failure must reach the caller.
  EXPECT_NE(db.dumpTable(DEVICE_TABLE, root.path("/var/qel/log/PROCESS_SMAS.dev_tab/x").c_str()), 0);

  // writeTopology takes no path; QEL_ROOT redirects its fixed location into the temporary
  // directory. The variable belongs to the whole process and is removed again so that later tests
  // do not inherit it.
  ASSERT_EQ(setenv("QEL_ROOT", root.dir().c_str(), 1), 0);
  ASSERT_EQ(db.writeTopology(), 0);
  unsetenv("QEL_ROOT");
  std::string topo = orvtest::readFile(root.path("/var/qel/log/devdb.topology"));
  EXPECT_NE(topo.find("network 1 plane 1: physical plane 2, 0 ISBs, 1 NSBs, 16 endpoints"), std::string::npos)
      << topo;
  EXPECT_NE(topo.find("f2-1 chip 1 network 1 plane 1 scn 16"), std::string::npos) << topo;

  ASSERT_FALSE(CECdb.empty());
  std::string cec = root.path("/cec.out");
  ASSERT_EQ(CECdb.writeCECdb(cec.c_str()), 0);
  // Loading the description has filled CECdb as well. Adapters are written as a bit mask by chip:
  // chips 0 and 1 give 1 + 2 = 0x03.
  EXPECT_NE(orvtest::readFile(cec).find("f2-1 adapters 0x03"), std::string::npos);
}

TEST_F(DevDbTest, MalformedDescriptionFilesChangeNothing) {
  buildCluster();
  const char* bad[] = {
      "switch 1 1 nsb\n",                  // number missing
      "switch 1 5 plane 9\n",              // no plane 9
      "cec 2 2 8\n",                       // no chip 8
      "link 2 1 0 0 9 9 0 0\n",            // far end not declared
      "link 2 1 0 2 1 1 4 0\n",            // adapters have ports 0 and 1
      "network 0 1 1 1 16\n",              // networks count from 1
      "switch 1 7\nbogus line\n",
  };
  // A successful build_from_file replaces the tables, so a failing one must find its errors before
  // clearing anything. The last text begins with a valid switch line, and even that board must not
  // appear once the next line is rejected.
  for (const char* text : bad) {
    root.write("/bad.desc", text);
    EXPECT_NE(db.build_from_file(root.path("/bad.desc").c_str()), 0) << text;
    EXPECT_EQ(db.switchCount(), 2) << text;
  }
  EXPECT_NE(db.build_from_file(root.path("/missing.desc").c_str()), 0);
  EXPECT_EQ(db.switchCount(), 2);

  root.write("/more.desc", "switch 1 3 nsb 2 plane 1\n");
  // build_from_file2 adds to what is held, 2 + 1 = 3 boards, whereas build_from_file starts afresh
  // and leaves just the one board of this file.
  EXPECT_EQ(db.build_from_file2(root.path("/more.desc").c_str()), 0);
  EXPECT_EQ(db.switchCount(), 3);
  EXPECT_EQ(db.build_from_file(root.path("/more.desc").c_str()), 0);
  EXPECT_EQ(db.switchCount(), 1);
}

// The change counts move with what a copy of the wiring or of the ids holds,
// and stand still for the state that changes all the time.
TEST_F(DevDbTest, ChangeCountsMoveWithTheWiringAndTheIdsOnly) {
  buildCluster();
  loc_id_t a0 = sma(0), chip4 = loc_id_t::make(1, 1, 4, devdb::NSB), empty;
  ASSERT_EQ(ep.addToMap(a0, 3, 0), 0);
  // wiring: linkChangeCount; ids: the map's idChangeCount; states: the
  // database's statusChangeCount (statuses, endpoint ids and the wiring);
  // lists: listChangeCount (those and expected neighbours); entries: the
  // map's entryChangeCount (ids and connection numbers).
  const struct {
    const char* what;
    std::function<void()> change;
    bool wiring, ids, states, lists, entries;
  } cases[] = {
      {"link status", [&] { db.setStatus(a0, 0, KNOWN_DISABLED); }, false, false, true, true, false},
      {"device status", [&] { db.setStatus(a0, BAD_SMA); }, false, false, true, true, false},
      {"device statuses", [&] { db.setStatuses(chip4, INITIALIZED); }, false, false, true, true, false},
      {"every status", [&] { db.setAllStatus(INITIALIZED); }, false, false, true, true, false},
      {"an adapter's endpoint id", [&] { db.setEPid(a0, 9); }, false, false, true, true, false},
      {"route flag", [&] { db.setRouteTableValid(a0, 1); }, false, false, false, false, false},
      {"scratch data", [&] { db.setScratchData(a0, SMAstate_t{}); }, false, false, false, false, false},
      {"expected neighbour", [&] { db.setExpNeighbor(a0, 0, chip4, 0); }, false, false, false, true, false},
      {"current connection number", [&] { ep.setCurrentSCN(1, 3, 5); }, false, false, false, false, true},
      {"neighbour", [&] { db.setNeighbor(a0, 1, empty, 0); }, true, false, true, true, false},
      {"network and plane", [&] { db.setNetworkPlane(chip4, 1, 1); }, true, false, true, true, false},
      {"a link end deleted", [&] { db.deleteRecords(a0, 1); }, true, false, true, true, false},
      {"an id entered", [&] { ep.addToMap(sma(1), 4, 1); }, false, true, false, false, true},
      {"an adapter removed from the map", [&] { ep.removeLoc(a0); }, false, true, false, false, true},
      {"connection numbers invalidated", [&] { ep.invalidateScn(1, 1); }, false, false, false, false, true},
  };
  // The rows run in order on the same tables, so they cannot be shuffled freely. The current
  // connection number is set for id 3 before a0 leaves the map, and the last row needs the number
  // 1 that came with id 4.
  for (const auto& c : cases) {
    // The counts are read again before each change, so a row is judged by its own effect. Just a
    // difference is tested; how far a count moves is left open.
    const std::uint64_t wiring = db.linkChangeCount(), ids = ep.idChangeCount(), states = db.statusChangeCount();
    const std::uint64_t lists = db.listChangeCount(), entries = ep.entryChangeCount();
    c.change();
    EXPECT_EQ(db.linkChangeCount() != wiring, c.wiring) << c.what;
    EXPECT_EQ(ep.idChangeCount() != ids, c.ids) << c.what;
    EXPECT_EQ(db.statusChangeCount() != states, c.states) << c.what;
    EXPECT_EQ(db.listChangeCount() != lists, c.lists) << c.what;
    EXPECT_EQ(ep.entryChangeCount() != entries, c.entries) << c.what;
  }
}

TEST_F(DevDbTest, EveryHandleSeesTheSameTables) {
  buildCluster();
  // This handle is created after the cluster was built and is given no data of its own. A status
  // written through db must be readable here at once, and the static db_ready is likewise common
  // to both.
  DeviceDB other;
  loc_id_t a = sma(0);
  ASSERT_EQ(db.setStatus(a, BAD_SMA), 0);
  EXPECT_EQ(other.getStatus(a), BAD_SMA);
  DeviceDB::db_ready = true;
  EXPECT_TRUE(other.db_ready);
}
