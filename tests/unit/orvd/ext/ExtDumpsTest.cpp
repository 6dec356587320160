// The table dumps over the device-database stand-in, byte for byte: the
// reply header (the request's own, with the record or byte count in
// hw.length) and the records laid out from the wire rules by hand; the
// console list from the registration list; a table larger than hw.length
// can count; a whole link table reaching a slow reader while another
// client is served.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>

#include "ExtLoop.h"

namespace {

using orvtest::Bytes;
using orvtest::ExtLoop;
namespace wire = orvtest::extwire;

std::uint32_t loc(unsigned frame, unsigned cage, unsigned chip, unsigned type) {
  return type << 24 | frame << 12 | cage << 4 | chip;
}

void le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The reply header the server must send: the request as sent, with
// hw.length replaced.
Bytes replyHeader(Bytes request, std::uint16_t length) {
  wire::put16(request, wire::kLength, length);
  return request;
}

// A switch board in frame 1 cage 3 on plane 2, and an adapter of frame 2
// cage 5 (chip 1) cabled to port 6 of its chip 4.
void fillCluster(DeviceDB& db) {
  db.createDeviceAndLinkEntries(1, 3, 0);
  for (unsigned c = 0; c < 8; ++c) {
    loc_id_t l = loc_id_t::make(1, 3, c);
    db.setPlaneID(l, 2);
  }
  loc_id_t chip0 = loc_id_t::make(1, 3, 0), chip2 = loc_id_t::make(1, 3, 2), chip4 = loc_id_t::make(1, 3, 4),
           chip5 = loc_id_t::make(1, 3, 5);
  db.setStatus(chip0, INITIALIZED);
  db.setStatus(chip5, ERROR_DISABLED);
  db.updateChipReporting(chip2, 0x29ab);
  loc_id_t adapter = loc_id_t::make(2, 5, 1, SMA);
  db.createSMAEntries(adapter);
  db.setStatus(adapter, RCVR_GOOD);
  db.setRouteTableValid(adapter, 0x5a5a);
  db.linkNeighbors(adapter, 0, chip4, 6);
  db.setRiserType(chip4, 6, 2);
  db.setStatus(chip4, 6, RCVR_GOOD);
  db.updateLinkReporting(chip4, devdb::tqx_register_t{0x24, 0x00020000});  // row 5 of port 6
}

TEST_F(ExtLoop, DeviceTableRecordsFollowTheHeaderCountedInLength) {
  fillCluster(db);
  int c = connect();
  Bytes request = wire::request(EXT_DEVICE_TABLE, 0, loc(9, 9, 9, 0), 0x11, 0x22);
  Bytes expected = replyHeader(request, 9);
  const std::uint32_t status[8] = {INITIALIZED, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, ERROR_DISABLED, UNKNOWN, UNKNOWN};
  for (unsigned chip = 0; chip < 8; ++chip) {
    le32(expected, loc(1, 3, chip, NSB));
    le32(expected, 0);  // pid
    le32(expected, status[chip]);
    le32(expected, chip == 2 ? 0x29ab : 0);
    le32(expected, 2);
  }
  for (std::uint32_t v : {loc(2, 5, 1, SMA), 0u, std::uint32_t{RCVR_GOOD}, 0x5a5au, 0u}) le32(expected, v);
  EXPECT_EQ(exchange(c, request, expected.size()), expected);
}

TEST_F(ExtLoop, LinkTableRecordsCarryTheirOwnEndAndTheCabledNeighbour) {
  fillCluster(db);
  int c = connect();
  Bytes request = wire::request(EXT_LINK_TABLE);
  Bytes expected = replyHeader(request, 66);
  for (unsigned chip = 0; chip < 8; ++chip) {
    for (unsigned port = 0; port < 8; ++port) {
      const bool cabled = chip == 4 && port == 6;
      le32(expected, loc(1, 3, chip, NSB));
      le32(expected, port);
      le32(expected, cabled ? loc(2, 5, 1, SMA) : 0);
      le32(expected, 0);
      for (std::uint8_t b : {std::uint8_t(cabled ? 2 : 0), std::uint8_t(0), std::uint8_t(0), std::uint8_t(0)})
        expected.push_back(b);
      le32(expected, cabled ? RCVR_GOOD : UNKNOWN);
      le32(expected, cabled ? 1u << 5 : 0);
    }
  }
  for (unsigned port = 0; port < 2; ++port) {
    for (std::uint32_t v : {loc(2, 5, 1, SMA), port, port == 0 ? loc(1, 3, 4, NSB) : 0u, port == 0 ? 6u : 0u, 0u,
                            std::uint32_t{UNKNOWN}, 0u})
      le32(expected, v);
  }
  EXPECT_EQ(exchange(c, request, expected.size()), expected);
}

TEST_F(ExtLoop, NetworkTableCountsBytesAndAddsTheBoardsNoNetworkHolds) {
  // Five boards (40 switch chips); the networks account for three.
  for (unsigned cage = 1; cage <= 5; ++cage) db.createDeviceAndLinkEntries(4, cage, 0);
  NetworkTblEntry a, b;
  a.network_id = 1, a.num_planes = 2, a.plane_id = 0, a.logical = {1, 1, 32};
  b.network_id = 1, b.num_planes = 2, b.plane_id = 1, b.logical = {0, 1, 16};
  db.createNetworkEntry(a);
  db.createNetworkEntry(b);
  int c = connect();
  Bytes request = wire::request(EXT_NETWORK_TABLE);
  Bytes expected = replyHeader(request, 3 * 24);
  for (std::uint32_t v : {1u, 2u, 0u, 1u, 1u, 32u, 1u, 2u, 1u, 0u, 1u, 16u, 0u, 1u, 0u, 0u, 2u, 32u}) le32(expected, v);
  EXPECT_EQ(exchange(c, request, expected.size()), expected);
}

TEST_F(ExtLoop, EmptyTablesAreTheHeaderAlone) {
  int c = connect();
  for (std::uint8_t type : {EXT_DEVICE_TABLE, EXT_LINK_TABLE, EXT_NETWORK_TABLE, EXT_LIST_ZOV}) {
    Bytes request = wire::request(type);
    EXPECT_EQ(exchange(c, request, 70), replyHeader(request, 0)) << int{type};
  }
}

TEST_F(ExtLoop, ConsoleListIsTheRegistrationListMasterFirst) {
  Bytes list;
  for (std::uint32_t v : {0x7f000001u, 1700000000u, 250u, 0x0a000002u, 1700000100u, 999999u}) le32(list, v);
  ORV_Glob::SetHsRegLst(list.data(), list.size());
  int c = connect();
  Bytes request = wire::request(EXT_LIST_ZOV);
  Bytes expected = replyHeader(request, 24);
  expected.insert(expected.end(), list.begin(), list.end());
  EXPECT_EQ(exchange(c, request, expected.size()), expected);
}

// 1024 boards hold 65536 link ends, one more than hw.length counts.
void fillLinks(DeviceDB& db, unsigned boards) {
  for (unsigned i = 0; i < boards; ++i) db.createDeviceAndLinkEntries(1 + i / 16, i % 16, 0);
}

TEST_F(ExtLoop, ATableLongerThanTheLengthCanCountIsCutToWhatItCounts) {
  fillLinks(db, 1024);
  int c = connect();
  Bytes got = exchange(c, wire::request(EXT_LINK_TABLE), 70 + 65535 * 28);
  ASSERT_EQ(got.size(), 70u + 65535u * 28u);
  EXPECT_EQ(wire::get16(got, wire::kLength), 65535);
  // The last record sent is the last but one link end of the last board.
  const std::size_t lastRecord = 70 + 65534 * 28;
  EXPECT_EQ(wire::get32(got, lastRecord), loc(64, 15, 7, NSB));
  EXPECT_EQ(wire::get32(got, lastRecord + 4), 6u);
}

TEST_F(ExtLoop, AWholeLinkTableReachesASlowReaderWhileAnotherClientIsServed) {
  fillLinks(db, 1024);
  loc_id_t lastChip = loc_id_t::make(64, 15, 7);
  db.deleteRecords(lastChip, 7);  // 65535 link ends
  Bytes list;
  for (std::uint32_t v : {0x7f000001u, 5u, 6u}) le32(list, v);
  ORV_Glob::SetHsRegLst(list.data(), list.size());

  int slow = connectSlow();
  int fast = connect();

  ASSERT_TRUE(wire::sendAll(slow, wire::request(EXT_LINK_TABLE)));
  const std::size_t total = 70 + 65535 * 28;
  Bytes got, fastGot;
  bool waited = false;
  bool fastServedMeanwhile = false;
  ASSERT_TRUE(wire::sendAll(fast, wire::request(EXT_LIST_ZOV)));
  ASSERT_TRUE(pump(
      [&] {
        for (const ConnectionRecord& r : ext.connections())
          if (r.fd != fast && !r.out.empty()) waited = true;
        std::uint8_t buf[16384];
        ssize_t n = ::recv(slow, buf, sizeof buf, 0);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        take(fast, fastGot);
        if (fastGot.size() == 82 && got.size() < total) fastServedMeanwhile = true;
        return got.size() >= total && fastGot.size() >= 82;
      },
      std::chrono::seconds(60)))
      << got.size() << " of " << total << " bytes, " << fastGot.size() << " of 82";
  EXPECT_TRUE(waited) << "the reply never had to wait for the slow reader";
  EXPECT_TRUE(fastServedMeanwhile);
  ASSERT_EQ(got.size(), total);
  EXPECT_EQ(wire::get16(got, wire::kLength), 65535);
  for (std::size_t i = 0; i < 65535; ++i) {
    const std::size_t at = 70 + i * 28;
    const unsigned board = static_cast<unsigned>(i / 64), chip = (i / 8) % 8, port = i % 8;
    ASSERT_EQ(wire::get32(got, at), loc(1 + board / 16, board % 16, chip, NSB)) << i;
    ASSERT_EQ(wire::get32(got, at + 4), port) << i;
  }
  EXPECT_EQ(Bytes(fastGot.begin() + 70, fastGot.end()), list);
}

TEST_F(ExtLoop, AClientThatTakesNothingIsClosedWhenItsRepliesPassTheLimit) {
  fillLinks(db, 1024);
  int hog = connectSlow();
  // Each request asks for 1.8 MB; the client reads none of it.
  for (int i = 0; i < 12 && !ext.connections().empty(); ++i) {
    if (!wire::sendAll(hog, wire::request(EXT_LINK_TABLE))) break;
    passes(3);
  }
  EXPECT_TRUE(ext.connections().empty());
}

TEST_F(ExtLoop, AClientThatTakesNothingForAMinuteIsClosed) {
  fillLinks(db, 1024);
  // A minute through the time scale of 100, measured from before the client
  // exists: the daemon's minute cannot start earlier, however slowly this
  // thread runs.
  const auto start = std::chrono::steady_clock::now();
  int idle = connectSlow();
  ASSERT_TRUE(wire::sendAll(idle, wire::request(EXT_LINK_TABLE)));
  ASSERT_TRUE(pump([&] { return !ext.connections().empty() && !ext.connections().front().out.empty(); }));
  ASSERT_TRUE(pump([&] { return ext.connections().empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

}  // namespace
