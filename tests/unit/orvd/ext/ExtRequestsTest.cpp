// The handlers that turn a request into hardware requests or pass it on:
// the LED location code as the request's own payload bytes give it; the
// power and LED requests built for a known board and none for an unknown
// one; internal messages reach the task queue the client names, never the
// way out to the hardware server; the script request goes to the system
// task. Each request is handed to its handler on one connection record.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ConnectionRecord.h"
#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "EventLog.h"
#include "ExtServer.h"
#include "ExtTrace.h"
#include "ExtWire.h"
#include "MsgTypes.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"
#include "TestSupport.h"
#include "UcodeUpdate.h"

namespace {

namespace wire = orvtest::extwire;
using Bytes = std::vector<std::uint8_t>;

std::string codeOf(const std::string& payload) {
  std::vector<std::uint8_t> b(payload.begin(), payload.end());
  return ExtServer::ledLocationCode(b.data(), b.size());
}

TEST(LedLocationCode, KeepsTheBoardPartOfAFullCode) {
  const std::string code30 = "U1111.222.3333333-P1-C5-T1-XYZ";  // 30 characters, no zero byte
  ASSERT_EQ(code30.size(), 30u);
  struct Case {
    std::string payload, code;
  };
  for (const Case& k : {
           Case{std::string("DRAWER\0\0", 8), ""},
           Case{"DRAWER", ""},
           Case{std::string("DRAWERS\0", 8), "DRAWERS"},
           Case{std::string("U1111.222.3333333-P1-C5\0", 24), "P1-C5"},
           Case{std::string("U1111.222.3333333-E2\0\0", 22), "E2"},
           Case{std::string("U1111.222.3333333\0", 18), "U1111.222.3333333"},  // no dash before P or E
           Case{std::string("U1-X1-E1\0", 9), "E1"},                          // the first dash before P or E
           Case{std::string("U1.2-\0", 6), "U1.2-"},                           // a dash at the end
           Case{std::string("P1-C5\0", 6), "P1-C5"},                          // no leading U
           Case{std::string("X1-P1\0", 6), "X1-P1"},
           Case{code30, "P1-C5-T1-XYZ"},                                      // 30 bytes without a zero
           Case{code30 + "-P9", "P1-C5-T1-XYZ"},                              // bytes past 30 are not read
           Case{std::string("\0U1-P1", 6), ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(codeOf(k.payload), k.code) << k.payload;
  }
}

// One connection record and the server's handlers, with the board of frame
// 1, cage 3 in the device database.
class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    server_fd = sv[0];
    client_fd = sv[1];
    ::fcntl(server_fd, F_SETFL, O_NONBLOCK);
    db.clearTables();
    db.createDeviceAndLinkEntries(1, 3, 0);
    DeviceDB::db_ready = true;
    list.emplace_back(server_fd, 7, true);
    for (int q = 0; q < MAX_MSGQ; ++q) orvtest::drain(q);
  }
  void TearDown() override {
    for (int q = 0; q < MAX_MSGQ; ++q) orvtest::drain(q);
    db.clearTables();
    DeviceDB::db_ready = false;
    ::close(server_fd);
    ::close(client_fd);
  }
  // The request as the connection read it: its header, then `payload` over
  // what the buffer held before.
  ConnIter request(std::uint8_t type, loc_id_t loc, const std::string& payload = "", std::uint8_t user1 = 0,
                   std::uint8_t user2 = 0) {
    ConnIter c = list.begin();
    c->x.imageFromWire(wire::request(type, static_cast<std::uint16_t>(payload.size()), loc.word, user1, user2).data());
    std::memcpy(c->x.payload, payload.data(), payload.size());
    return c;
  }
  Bytes sent() {
    server.flush(*list.begin());
    return wire::readUpTo(client_fd, 1000, std::chrono::milliseconds(50));
  }
  // Every message built so far: released to OUTPUT_MSGQ, or returned to
  // EXT_MSGQ by the packet library (no virtual port in this process).
  std::vector<std::unique_ptr<MSG>> built() {
    auto out = orvtest::drain(OUTPUT_MSGQ);
    for (auto& m : orvtest::drain(EXT_MSGQ)) out.push_back(std::move(m));
    return out;
  }

  int server_fd = -1, client_fd = -1;
  DeviceDB db;
  ExtTrace tr;
  PktLib pkt{EXT_MSGQ, orvtest::processTransport()};
  SharedTables tables;
  ExtServer server{tr, pkt, tables};
  ConnectionList list;
  const loc_id_t board = loc_id_t::make(1, 3);
};

// The DCA request's location code: data bytes 2 on of the BPC payload
// (command, sequence and the 13-byte DCA record come first).
std::string ledCodeSent(const MSG& m) {
  Bytes p = orvtest::payloadOf(m);
  if (p.size() < 17) return "<short>";
  auto from = p.begin() + 17;
  return std::string(from, std::find(from, p.end(), 0));
}

TEST_F(Requests, AnLedRequestNamesItsLedOnlyFromTheBytesItCarried) {
  const std::string earlier = "U1111.222.3333333-P1-C16-ABCD";
  server.ledCommands(request(DCA_LEDSETSTATE, board, earlier + std::string(1, '\0'), 1));
  server.ledCommands(request(DCA_LEDGETSTATE, board, "U1-P1-C2XY"));  // 10 bytes, no zero byte
  // No payload at all: the drawer's LED, not the bytes the buffer still holds.
  server.ledCommands(request(DCA_LEDGETSTATE, board, ""));
  auto m = built();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(ledCodeSent(*m[0]), "P1-C16-ABCD");
  EXPECT_EQ(ledCodeSent(*m[1]), "P1-C2XY");
  EXPECT_EQ(ledCodeSent(*m[2]), "");
  for (auto& x : m) {
    EXPECT_EQ(x->clientfd, server_fd);
    EXPECT_EQ(x->user1, 7) << "the connection's serial";
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(Requests, EachKindBuildsItsRequestsAndAnUnknownBoardNone) {
  struct Case {
    void (ExtServer::*handler)(ConnIter);
    std::uint8_t type;
    std::vector<std::uint8_t> built;
  };
  for (const Case& k : {
           Case{&ExtServer::powerOnSwitch, EXT_POWER_ON, {BPA_POWERONBOUNDRY}},
           Case{&ExtServer::powerOffSwitch, EXT_POWER_OFF, {BPA_POWEROFFBOUNDRY}},
           Case{&ExtServer::powerEnvironment, EXT_POWER_ENV,
                {BPA_READVOLTAGEVOLTS, BPA_READVOLTAGECURRENT, BPA_READVOLTAGEVOLTS, BPA_READVOLTAGECURRENT,
                 BPA_GETENVIRONMENTAL}},
           Case{&ExtServer::ledCommands, DCA_ATTNSETSTATE, {DCA_ATTNSETSTATE}},
           Case{&ExtServer::ledCommands, DCA_LEDLIST, {DCA_LEDLIST}},
       }) {
    SCOPED_TRACE(int{k.type});
    (server.*k.handler)(request(k.type, board, "", 1, 4));
    auto m = built();
    ASSERT_EQ(m.size(), k.built.size());
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i]->hw.msgtype, k.built[i]) << i;
    if (k.type == EXT_POWER_ENV) {
      for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m[i]->hw.user1, i < 2 ? 2 : 1) << "tag of reading " << i;
    }
    EXPECT_TRUE(sent().empty());

    (server.*k.handler)(request(k.type, loc_id_t::make(9, 9), "", 1, 4));
    EXPECT_TRUE(built().empty());
    Bytes got = sent();
    ASSERT_EQ(got.size(), 74u);
    EXPECT_EQ(wire::get32(got, 70), 51u);
  }
}

TEST_F(Requests, APowerRequestLeavesAndIsLoggedWhenTheEventLogWorks) {
  const std::string log = qel::eventLogPath();
  const std::string before = orvtest::readFile(log);
  server.powerOffSwitch(request(EXT_POWER_OFF, board));
  EXPECT_EQ(built().size(), 1u);
  const std::string added = orvtest::readFile(log).substr(before.size());
  EXPECT_NE(added.find("SystemEvent 4082 PowerOffSW 1 3"), std::string::npos) << added;

  // An event log that cannot be written: the request has left all the same.
  std::filesystem::remove(log);
  std::filesystem::create_directories(log);
  server.powerOnSwitch(request(EXT_POWER_ON, board));
  auto m = built();
  std::filesystem::remove(log);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->hw.msgtype, BPA_POWERONBOUNDRY);
}

TEST_F(Requests, AnLedRequestBeforeTheDatabaseIsReadyGets52AndBuildsNothing) {
  DeviceDB::db_ready = false;
  server.ledCommands(request(DCA_ATTNGETSTATE, board));
  EXPECT_TRUE(built().empty());
  Bytes got = sent();
  ASSERT_EQ(got.size(), 74u);
  EXPECT_EQ(wire::get32(got, 70), 52u);
}

TEST_F(Requests, AnInternalMessageReachesTheQueueItNamesAndNeverTheWayOut) {
  for (int q : {0, 1, 3, 5, 6, 7, 255}) {
    SCOPED_TRACE(q);
    ConnIter c = request(QV_INTERNAL, loc_id_t::make(2, 4, 1), "", 1, 5);
    c->x.hw.id = static_cast<std::uint8_t>(q);
    c->x.hw.vport = 7;
    server.orvInternal(c);
    Bytes got = sent();
    ASSERT_EQ(got.size(), 70u) << "the header alone";
    EXPECT_EQ(wire::get16(got, wire::kLength), 0);
    EXPECT_EQ(wire::get32(got, wire::kReturnCode), 0u);
    for (int other = 0; other < MAX_MSGQ; ++other) {
      auto m = orvtest::drain(other);
      const bool posted = other == q && q >= 1 && q <= 5;
      ASSERT_EQ(m.size(), posted ? 1u : 0u) << "queue " << other;
      if (!posted) continue;
      auto* o = dynamic_cast<Orv_MSG*>(m[0].get());
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->hw.msgtype, QV_INTERNAL);
      EXPECT_EQ(o->hw.loc.word, loc_id_t::make(2, 4, 1).word);
      EXPECT_EQ(o->port, 5u);
      EXPECT_EQ(o->hw.user1, 1);
      EXPECT_EQ(o->hw.vport, 7u);
      EXPECT_EQ(o->clientfd, server_fd);
    }
  }
}

TEST_F(Requests, AScriptRequestIsAnsweredAndGoesToTheSystemTask) {
  server.orvScript(request(QV_SYS_SCRIPT, loc_id_t{}));
  Bytes got = sent();
  ASSERT_EQ(got.size(), 70u);
  EXPECT_EQ(got[wire::kMsgType], QV_SYS_SCRIPT);
  auto m = orvtest::drain(SYS_MSGQ);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->hw.msgtype, QV_SYS_SCRIPT);
  EXPECT_EQ(m[0]->clientfd, server_fd);
}


TEST(UcodeChangePayload, IdsInPairsThenTheLevelBetweenItsBars) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::pair<int, int>> cecs;
    std::string level;
  };
  for (const Case& k : {
           Case{"12,3,14,3|T|", true, {{12, 3}, {14, 3}}, "T"},
           Case{"12,,3,,,14,3,|T|ignored", true, {{12, 3}, {14, 3}}, "T"},  // consecutive commas count as one
           Case{",4095,255|LVL|", true, {{4095, 255}}, "LVL"},
           Case{"12,3,14|T|", false, {}, ""},       // a frame without its cage
           Case{"12,3|T", false, {}, ""},           // no second '|'
           Case{"12,3", false, {}, ""},
           Case{"|T|", false, {}, ""},              // no CEC
           Case{"4097,1|T|", false, {}, ""},        // frame beyond 4095
           Case{"1,256|T|", false, {}, ""},         // cage beyond 255
           Case{"1,-2|T|", false, {}, ""},
           Case{"1, 2|T|", false, {}, ""},
           Case{"1,2x|T|", false, {}, ""},
           Case{"99999999999,1|T|", false, {}, ""},
           Case{"1,2||", true, {{1, 2}}, ""},       // the level is checked by the caller
       }) {
    SCOPED_TRACE(k.text);
    std::list<ucodeInfo> cecs;
    std::string level;
    ASSERT_EQ(ExtServer::parseUcodeChange(k.text, cecs, level), k.ok);
    if (!k.ok) {
      EXPECT_TRUE(cecs.empty());
      continue;
    }
    EXPECT_EQ(level, k.level);
    std::vector<std::pair<int, int>> got;
    for (const ucodeInfo& c : cecs) {
      got.emplace_back(c.frame, c.cage);
      EXPECT_EQ(c.timestamp, k.level);
    }
    EXPECT_EQ(got, k.cecs);
  }
}

TEST(UcodeLevelRecord, FrameCageAndEightCharactersOfTheLevel) {
  struct Case {
    ucodeInfo cec;
    Bytes bytes;
  };
  for (const Case& k : {
           Case{{12, 3, "AB"}, {12, 0, 0, 0, 3, 0, 0, 0, 'A', 'B', 0, 0, 0, 0, 0, 0}},
           Case{{0x102, 0x20, "ABCDEFGHIJ"}, {2, 1, 0, 0, 0x20, 0, 0, 0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
           Case{{1, 1, ""}, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       }) {
    Bytes out(ExtServer::kUcodeRecordSize, 0xee);
    ExtServer::encodeUcodeLevel(k.cec, out.data());
    EXPECT_EQ(out, k.bytes) << k.cec.timestamp;
  }
}

// CECs f2-2, f3-3 and f4-4 in the device database and the CEC state table.
class UcodeChange : public Requests {
 protected:
  void SetUp() override {
    Requests::SetUp();
    for (unsigned f : {2u, 3u, 4u}) {
      db.createDeviceAndLinkEntries(f, f, 0);
      tables.cecs.addCec(cec(f));
    }
    std::filesystem::create_directories(std::filesystem::path(UcodeUpdate::recordFile()).parent_path());
    UcodeUpdate::removeUcodeFile();
  }
  void TearDown() override {
    std::filesystem::remove_all(UcodeUpdate::recordFile());
    Requests::TearDown();
  }
  static loc_id_t cec(unsigned f) { return loc_id_t::make(f, f, 0, SMA); }
  ConnIter change(const std::string& payload) { return request(EXT_CHANGE_UCODE, loc_id_t{}, payload); }
  // The reply's word after its 70-byte header, or -2 for another reply.
  std::int64_t word() {
    Bytes got = sent();
    if (got.size() != 74) return -2;
    EXPECT_EQ(wire::get16(got, wire::kLength), 4);
    return static_cast<std::int32_t>(wire::get32(got, 70));
  }
  // The locations posted to the init task, in order.
  static std::vector<std::uint32_t> posted() {
    std::vector<std::uint32_t> out;
    for (auto& m : orvtest::drain(INIT_MSGQ)) {
      EXPECT_EQ(m->hw.msgtype, QV_CHANGE_UCODE);
      out.push_back(m->hw.loc.word);
    }
    return out;
  }
  static std::string records() { return orvtest::readFile(UcodeUpdate::recordFile()); }
};

TEST_F(UcodeChange, TheRequestIsMergedIntoTheRecordsAndEveryListedCecPosted) {
  orvtest::writeFile(UcodeUpdate::recordFile(), "3 3 OLD\n4 4 OLD\n");
  server.changeAdapterUcode(change("2,2,3,3|LVL00001|"));
  EXPECT_EQ(word(), 0);
  EXPECT_EQ(records(), "2 2 LVL00001\n3 3 LVL00001\n4 4 OLD\n");
  EXPECT_EQ(posted(), (std::vector<std::uint32_t>{cec(2).word, cec(3).word, cec(4).word}));
  EXPECT_EQ(tables.cecs.getPendingLevel(cec(2)), "LVL00001");
  EXPECT_EQ(tables.cecs.getPendingLevel(cec(3)), "LVL00001");
  EXPECT_EQ(tables.cecs.getPendingLevel(cec(4)), "OLD");
}

TEST_F(UcodeChange, ARequestThatIsRefusedChangesNothing) {
  orvtest::writeFile(UcodeUpdate::recordFile(), "4 4 OLD\n");
  struct Case {
    const char* what;
    std::string payload;
  };
  for (const Case& k : {Case{"an unknown second CEC", "2,2,9,9|LVL00001|"}, Case{"a path for a level", "2,2|../x|"},
                        Case{"an empty level", "2,2||"}, Case{"a frame without its cage", "2,2,3|LVL00001|"},
                        Case{"no closing bar", "2,2|LVL00001"}}) {
    SCOPED_TRACE(k.what);
    server.changeAdapterUcode(change(k.payload));
    Bytes got = sent();
    ASSERT_EQ(got.size(), 74u);
    EXPECT_EQ(wire::get32(got, wire::kReturnCode), 51u);
    EXPECT_EQ(wire::get32(got, 70), 51u);
    EXPECT_EQ(records(), "4 4 OLD\n");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(tables.cecs.getPendingLevel(cec(2)), "");
  }
}

TEST_F(UcodeChange, RecordsThatCannotBeRewrittenGiveMinusOneAndPostNothing) {
  std::filesystem::create_directories(UcodeUpdate::recordFile());  // a folder in its place
  server.changeAdapterUcode(change("2,2|LVL00001|"));
  EXPECT_EQ(word(), -1);
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(tables.cecs.getPendingLevel(cec(2)), "");
}

TEST_F(UcodeChange, TheLevelListHoldsTheReadyCecsCutAtWhatItsLengthCounts) {
  for (unsigned f : {2u, 3u, 4u}) tables.cecs.changeCecState(cec(f), CecState::IPL_READY);
  tables.cecs.changeUcodeLevel(cec(2), "AB");
  tables.cecs.changeUcodeLevel(cec(3), "ABCDEFGHIJ");
  server.dumpUcodeLevel(request(EXT_LIST_UCODE, loc_id_t{}));
  Bytes got = sent();
  ASSERT_GE(got.size(), 70u);
  const std::size_t n = wire::get16(got, wire::kLength);
  ASSERT_EQ(got.size(), 70 + n);
  ASSERT_EQ(n % 16, 0u);
  bool two = false, ten = false;
  for (std::size_t at = 70; at < got.size(); at += 16) {
    Bytes level(got.begin() + static_cast<std::ptrdiff_t>(at) + 8, got.begin() + static_cast<std::ptrdiff_t>(at) + 16);
    if (wire::get32(got, at) == 2) two = level == Bytes{'A', 'B', 0, 0, 0, 0, 0, 0};
    if (wire::get32(got, at) == 3) ten = level == Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  }
  EXPECT_TRUE(two && ten);

  // More ready CECs than a 16-bit byte count can describe.
  for (unsigned i = 0; i < ExtServer::kMaxUcodeRecords; ++i) {
    loc_id_t l = loc_id_t::make(100 + i / 200, i % 200, 0, SMA);
    tables.cecs.addCec(l);
    tables.cecs.changeCecState(l, CecState::IPL_READY);
  }
  server.dumpUcodeLevel(request(EXT_LIST_UCODE, loc_id_t{}));
  server.flush(*list.begin());
  got = wire::readUpTo(client_fd, 70 + 16 * ExtServer::kMaxUcodeRecords, std::chrono::seconds(5));
  ASSERT_GE(got.size(), 70u);
  EXPECT_EQ(wire::get16(got, wire::kLength), 16 * ExtServer::kMaxUcodeRecords);
  EXPECT_EQ(got.size(), 70 + 16 * ExtServer::kMaxUcodeRecords);
  EXPECT_TRUE(wire::readUpTo(client_fd, 1, std::chrono::milliseconds(50)).empty()) << "nothing past the cut";
}

}  // namespace
