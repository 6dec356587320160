// quorrin as a whole process against a frame-level stand-in of the daemon's
// external interface (ExtPeer): the bytes of every request it sends, how it
// prints every reply, its passes over the registered consoles, its tries
// and its exit statuses, and the usage errors that end it before any
// connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ExtPeer.h"
#include "QuorrinRun.h"
#include "TestSupport.h"
#include "TraceCollector.h"

namespace {

using orvtest::Bytes;
using orvtest::Child;
using orvtest::ExtPeer;
using orvtest::TempRoot;
using orvtest::operator+;
namespace ext = orvtest::extwire;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The two addresses differ in whether a reverse lookup gives a name, and that decides whether
// quorrin contacts a console. The tests using them therefore depend on the resolver of the machine
// they run on.
constexpr std::uint32_t kLoopback = 0x7f000001;     // 127.0.0.1, resolves to a host name
constexpr std::uint32_t kNoName = 0xc0000201;       // 192.0.2.1 (documentation range), no host name

using Outcome = orvtest::QuorrinOutcome;

// Runs quorrin with `args` against the peer (or against nobody on a free
// port).
Outcome quorrin(const std::vector<std::string>& args, const TempRoot& root, const ExtPeer* peer = nullptr,
                int tracePort = orvtest::freePort(), const std::string& scale = "100") {
  // Without a peer the child gets a port that was free a moment ago, so its connections find no
  // listener. The default scale of "100" shortens the client's waits; a test that moves much data
  // passes a smaller one to leave more time.
  Child child(orvtest::quorrinArgs(args),
              orvtest::quorrinEnv(root.dir(), peer ? peer->port() : orvtest::freePort(), tracePort, scale));
  return orvtest::outcomeOf(child);
}

std::vector<int> types(const std::vector<ExtPeer::Request>& requests) {
  std::vector<int> out;
  for (const auto& r : requests) out.push_back(r.type());
  return out;
}

// Built from the iterator range, so NUL bytes stay in the string. The 30-byte location payloads
// can then be compared in full, padding included.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A 30-byte version text.
Bytes version(const std::string& s) {
  // The text may have at most 30 characters, because the copy has no bound of its own.
  // "orvd-4.2.0-1\n" takes 13 bytes and leaves 17 zeros behind it.
  Bytes b(30, 0);
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}

class QuorrinPeerTest : public ::testing::Test {
 protected:
  TempRoot root;
  ExtPeer peer;

  // Requests add up in the one fixture peer when a test calls this more than once, so later checks
  // count the earlier runs too. Tests that need a clean count for each case build their own
  // ExtPeer.
  Outcome run(const std::vector<std::string>& args) { return quorrin(args, root, &peer); }
  // The registration list reply: `ips` in order, the first one the master.
  void consoles(const std::vector<std::uint32_t>& ips) {
    Bytes items;
    // Entry i gets seconds 1700000000 + i and microseconds 10 * i, so repeated addresses still
    // give distinct entries. An entry takes 12 bytes and the length field has 16 bits: 5461
    // entries make 65532 bytes and fit, one more would make 65544 and wrap to 8.
    for (std::size_t i = 0; i < ips.size(); ++i)
      items = items + ext::console(ips[i], 1700000000 + static_cast<std::uint32_t>(i), 10 * static_cast<std::uint32_t>(i));
    peer.answer(0xe7, ext::clientFrame(0xe7, static_cast<std::uint16_t>(items.size())) + items);
  }
  // An empty request list passes as well, so callers pair this with a check of the output, the
  // request types or their number.
  void expectAllClosedByClient() {
    for (const auto& r : peer.requests()) EXPECT_TRUE(r.clientClosed) << "request of type " << int(r.type());
  }
};

// ---- Requests ---------------------------------------------------------------

TEST_F(QuorrinPeerTest, FirstRequestIsTheFreshFrameWithItsTypeAndNoPayload) {
  peer.answer(0xe0, ext::clientFrame(0xe0, 0));
  Outcome r = run({"dumpall", "-d"});  // a word is taken by its beginning
  EXPECT_EQ(r.status, 56);
  auto req = peer.requests();
  ASSERT_EQ(req.size(), 1u);
  // The whole header is compared, so a stray non-zero byte in a field that quorrin should leave
  // alone fails the test too.
  EXPECT_EQ(req[0].header, ext::clientFrame(0xe0, 0));  // msgstart, opcode 1, clientfd -1, start word; the rest 0
  EXPECT_TRUE(req[0].payload.empty());
  EXPECT_TRUE(req[0].clientClosed);
}

// Options that choose a table override one another from left to right: -d -n -l asks for 0xe1, the
// links, and -d -H for 0xe7, the consoles. The empty replies make each run end with 56 after a
// single request; even the console list then leads to no version query.
TEST_F(QuorrinPeerTest, EachDumpOptionSendsItsRequestTheLastOneCounting) {
  struct Case {
    std::vector<std::string> args;
    int type;
  };
  for (const Case& c : {Case{{"dump", "-d"}, 0xe0}, Case{{"dump", "-l"}, 0xe1}, Case{{"dump", "-n"}, 0xe2},
                        Case{{"dump", "-d", "-n", "-l"}, 0xe1}, Case{{"dump", "-H", "-d"}, 0xe0},
                        Case{{"dump", "-d", "-H"}, 0xe7}}) {
    ExtPeer p;
    p.answer(static_cast<std::uint8_t>(c.type), ext::clientFrame(static_cast<std::uint8_t>(c.type), 0));
    Outcome r = quorrin(c.args, root, &p);
    EXPECT_EQ(r.status, 56) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(types(p.requests()), ElementsAre(c.type)) << c.args.back();
  }
}

// Of -S and -E the later one decides: "-S 1 -E" sends 0xe6, while "-E -S 0" sends 0xe5. The reply
// merely ends the exchange; what is printed for it is checked in PowerRepliesArePrintedAsTheyCome.
TEST_F(QuorrinPeerTest, PowerRequestsPutFrameAndCageIntoTheLocation) {
  struct Case {
    std::vector<std::string> args;
    int type;
  };
  for (const Case& c : {Case{{"pwr", "-S", "1", "-f", "12", "-c", "3"}, 0xe4},
                        Case{{"pwr", "-S", "0", "-f", "12", "-c", "3"}, 0xe5},
                        Case{{"pwr", "-E", "-f", "12", "-c", "3"}, 0xe6},
                        Case{{"pwr", "-S", "1", "-E", "-f", "12", "-c", "3"}, 0xe6},
                        Case{{"pwr", "-E", "-S", "0", "-f", "12", "-c", "3"}, 0xe5}}) {
    ExtPeer p;
    p.answer(static_cast<std::uint8_t>(c.type), ext::clientFrame(static_cast<std::uint8_t>(c.type), 4, 51) + ext::le32(51));
    quorrin(c.args, root, &p);
    auto req = p.requests();
    ASSERT_EQ(req.size(), 1u);
    // Starting from the fresh frame and changing just the location shows that neither the power
    // state nor anything else travels in another header field.
    Bytes expected = ext::clientFrame(static_cast<std::uint8_t>(c.type), 0);
    ext::put32(expected, ext::kLoc, ext::loc(12, 3));
    EXPECT_EQ(req[0].header, expected) << int(c.type);
  }
}

TEST_F(QuorrinPeerTest, LaterRequestsCarryThePreviousReplysFieldsTheyDoNotSet) {
  // The registration list reply with fields of its own; the diagnostic
  // request that follows sets only its type, length, location and port.
  Bytes items = ext::console(kLoopback, 5, 6);
  // Each field gets a different non-zero value, so one that is cleared or swapped on the way into
  // the next request shows up in the comparison.
  Bytes h = ext::clientFrame(0xe7, static_cast<std::uint16_t>(items.size()), 7);
  ext::put32(h, ext::kVport, 0x11223344);
  ext::put32(h, ext::kSeqnum, 0x55667788);
  ext::put32(h, ext::kIp, 0x0a0b0c0d);
  h[ext::kId] = 9;
  h[ext::kUser1] = 8;
  peer.answer(0xe7, h + items);
  peer.answer(0xe9, ext::clientFrame(0xe9, 4) + ext::le32(0));
  run({"diag", "-t", "1", "-f", "2", "-c", "3", "-h", "4", "-p", "5"});
  auto req = peer.requests();
  ASSERT_EQ(req.size(), 2u);
  // The expected second request is the first reply's header with four fields replaced: length 0,
  // location 2/3/4, type 0xe9 (0xe8 plus test 1) and port 5 in user2. Vport, seqnum, ip, id and
  // user1 keep what the reply brought.
  Bytes expected = h;
  ext::put16(expected, ext::kLength, 0);
  ext::put32(expected, ext::kLoc, ext::loc(2, 3, 4));
  expected[ext::kMsgType] = 0xe9;
  expected[ext::kUser2] = 5;
  EXPECT_EQ(req[1].header, expected);
}

TEST_F(QuorrinPeerTest, DiagnosticCodesLocationAndPort) {
  for (int t = 0; t <= 7; ++t) {
    ExtPeer p;
    // The request type is 0xe8 plus the test number, so the eight tests span 0xe8 to 0xef. Frame
    // 4095, cage 255 and chip 7 are the largest values accepted here; the usage test has 4096, 256
    // and 8 refused.
    const auto code = static_cast<std::uint8_t>(0xe8 + t);
    Bytes items = ext::console(kLoopback, 1, 2);
    p.answer(0xe7, ext::clientFrame(0xe7, 12) + items);
    p.answer(code, ext::clientFrame(code, 4) + ext::le32(0));
    Outcome r = quorrin({"diag", "-t", std::to_string(t), "-f", "4095", "-c", "255", "-h", "7", "-p", "6"}, root, &p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");  // the master's result, no line end
    auto req = p.requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[1].type(), code);
    EXPECT_EQ(req[1].loc(), ext::loc(4095, 255, 7));  // type, plane and network 0
    EXPECT_EQ(req[1].user2(), 6);
    EXPECT_EQ(req[1].length(), 0);
  }
  // Without -t the test is the link verify.
  ExtPeer p;
  p.answer(0xe7, ext::clientFrame(0xe7, 12) + ext::console(kLoopback, 1, 2));
  p.answer(0xe8, ext::clientFrame(0xe8, 4) + ext::le32(0));
  quorrin({"diag", "-f", "1", "-c", "1", "-h", "0", "-p", "0"}, root, &p);
  EXPECT_THAT(types(p.requests()), ElementsAre(0xe7, 0xe8));
}

// The location helper takes frame, cage, chip, type, plane and network, so -y, -e and -w land in
// its last three arguments as 2, 1 and 5. The other options go to header fields: -p to user2, -q
// to id, -r to user1 and -i to vport. A reply without payload is printed as 0.
TEST_F(QuorrinPeerTest, InternalMessageBuildsItsLocationFromTheOptions) {
  peer.answer(0xa0, ext::clientFrame(0xa0, 0));
  Outcome r = run({"orv", "-I", "-w", "5", "-e", "1", "-y", "2", "-f", "300", "-c", "17", "-h", "3", "-p", "4", "-q", "2",
               "-r", "1", "-i", "777"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0\n");
  auto req = peer.requests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].type(), 0xa0);
  EXPECT_EQ(req[0].loc(), ext::loc(300, 17, 3, 2, 1, 5));
  EXPECT_EQ(req[0].user2(), 4);
  EXPECT_EQ(req[0].id(), 2);
  EXPECT_EQ(req[0].user1(), 1);
  EXPECT_EQ(req[0].vport(), 777u);
}

TEST_F(QuorrinPeerTest, InternalMessageCutsEachOptionToItsField) {
  peer.answer(0xa0, ext::clientFrame(0xa0, 0));
  // Left at -1: every field all ones; the endpoint a whole word of ones.
  run({"orv", "-I"});
  // Too wide: cut, not refused.
  run({"orv", "-I", "-f", "4097", "-c", "257", "-h", "17", "-y", "18", "-e", "3", "-w", "9", "-p", "260", "-q", "258",
       "-r", "0", "-i", "1"});
  auto req = peer.requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].loc(), 0xffffffffu);
  EXPECT_EQ(req[0].user2(), 0xff);
  EXPECT_EQ(req[0].id(), 0xff);
  EXPECT_EQ(req[0].user1(), 0);
  EXPECT_EQ(req[0].vport(), 0xffffffffu);
  EXPECT_EQ(req[1].loc(), ext::loc(1, 1, 1, 2, 1, 1));
  EXPECT_EQ(req[1].user2(), 4);
  EXPECT_EQ(req[1].id(), 2);
}

TEST_F(QuorrinPeerTest, DaemonControlRunsExitScriptAndInternalInThatOrder) {
  peer.answer(0xe3, ext::clientFrame(0xe3, 4) + ext::le32(0));
  peer.answer(0xb7, ext::clientFrame(0xb7, 0));
  peer.answer(0xa0, ext::clientFrame(0xa0, 0));
  // The options are given in the reverse of the expected order, so the sequence 0xe3, 0xb7, 0xa0
  // must come from quorrin itself. Each step prints its own result line, and the replies without
  // payload count as 0.
  Outcome r = run({"orv", "-I", "-s", "-k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0\n0\n0\n");
  EXPECT_THAT(types(peer.requests()), ElementsAre(0xe3, 0xb7, 0xa0));
  expectAllClosedByClient();

  // Nothing to do: nothing sent, status 0.
  Outcome none = run({"orv", "-f", "1"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  // Still the three requests of the first run, since the peer keeps counting across both.
  EXPECT_EQ(peer.requests().size(), 3u);
}

TEST_F(QuorrinPeerTest, LedRequestsByName) {
  // user1 carries the -S state and user2 the -R value. The payload is the -L location in a fixed
  // 30-byte field, padded with NULs or cut: "U1-P1" gets 25 of them, and "-EXTRA" is dropped from
  // the 30-character code. GetIdentifyState sends the field even without -L, as 30 NULs.
  struct Case {
    std::vector<std::string> extra;
    int code;
    int user1, user2;
    std::string payload;  // the 30 bytes, "" for none
  };
  const std::string code30 = "U1111.222.3333333-P1-C5-T1-L22";  // 30 characters
  // A name matches when the argument begins with it in full, so "GetIdentifyStateOfIt" is taken as
  // GetIdentifyState, 0x38. The shorter "GetIdentify" is a usage error.
  const std::vector<Case> cases = {
      {{"-C", "IsSystemAttentionSupported"}, 0x31, 0, 0, ""},
      {{"-C", "GetSystemAttentionList"}, 0x32, 0, 0, ""},
      {{"-C", "SetSystemAttentionState", "-S", "1"}, 0x33, 1, 0, ""},
      {{"-C", "GetSystemAttentionState"}, 0x34, 0, 0, ""},
      {{"-C", "IsIdentifySupported"}, 0x35, 0, 0, ""},
      {{"-C", "GetIdentifyList", "-R", "3"}, 0x36, 0, 3, ""},
      {{"-C", "SetIdentifyState", "-S", "0", "-L", "U1-P1"}, 0x37, 0, 0, std::string("U1-P1") + std::string(25, '\0')},
      {{"-C", "GetIdentifyStateOfIt", "-L", code30 + "-EXTRA"}, 0x38, 0, 0, code30},
      {{"-C", "GetIdentifyState"}, 0x38, 0, 0, std::string(30, '\0')},
  };
  for (const Case& c : cases) {
    ExtPeer p;
    const auto code = static_cast<std::uint8_t>(c.code);
    p.answer(code, ext::clientFrame(code, 4) + ext::le32(6));
    std::vector<std::string> args{"led", "-f", "4", "-c", "9"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome r = quorrin(args, root, &p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "6\n");  // a code other than 0 is printed alone
    auto req = p.requests();
    ASSERT_EQ(req.size(), 1u) << c.extra[1];
    EXPECT_EQ(req[0].type(), code);
    EXPECT_EQ(req[0].loc(), ext::loc(4, 9)) << c.extra[1];
    EXPECT_EQ(req[0].user1(), c.user1) << c.extra[1];
    EXPECT_EQ(req[0].user2(), c.user2) << c.extra[1];
    EXPECT_EQ(req[0].length(), c.payload.size()) << c.extra[1];
    EXPECT_EQ(text(req[0].payload), c.payload) << c.extra[1];
  }
}

// ---- Replies ------------------------------------------------------------------

TEST_F(QuorrinPeerTest, DeviceTableLines) {
  // The plane column has two sources. With a non-zero network it is the location's plane bit and
  // the last record field is ignored, so the 99 and the 5 are not printed. With network 0 it is
  // that last field, unsigned: the fourth record prints 2147483648 although its plane bit is 1.
  // Type 1 prints as SMA, types 0 and 2 as SW_CHIP.
  Bytes records = ext::device(ext::loc(3, 4, 5, 0, 0, 1), 0x1A2B, 7, 0, 99) +     // switch chip, network 1
                  ext::device(ext::loc(12, 2, 0, 1), 0x10, 3, 0x40, 1) +           // SMA, network 0: plane_id
                  ext::device(ext::loc(4095, 255, 15, 2, 1, 7), 0xffffffff, 99, 0xdeadbeef, 5) +  // network 7, plane bit
                  ext::device(ext::loc(1, 1, 1, 1, 1, 0), 0, 0, 0, 0x80000000u);
  // The length field counts records here, not bytes. Four is the critical count because the "not
  // ready" reply also has length 4, for its four-byte code.
  peer.answer(0xe0, ext::clientFrame(0xe0, 4) + records);  // four records, not "not ready"
  Outcome r = run({"dump", "-d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "3 4 SW_CHIP 5 0x1a2b 1 0 7 0x0\n"
            "12 2 SMA 0 0x10 0 1 3 0x40\n"
            "4095 255 SW_CHIP 15 0xffffffff 7 1 99 0xdeadbeef\n"
            "1 1 SMA 1 0x0 0 2147483648 0 0x0\n");
  expectAllClosedByClient();
}

TEST_F(QuorrinPeerTest, TablesNotReadyAndEmpty) {
  // Three outcomes are kept apart: a lone code 52 becomes the exit status, a length of 0 gives 56,
  // and a payload too short for one entry counts as an empty table with status 0. The last two
  // cases hold 8 of a console's 12 bytes and 4 of a network record's 24.
  struct Case {
    std::string option;
    std::uint8_t type;
    Bytes reply;
    int status;
  };
  const std::vector<Case> cases = {
      {"-d", 0xe0, ext::clientFrame(0xe0, 4, 52) + ext::le32(52), 52},
      {"-l", 0xe1, ext::clientFrame(0xe1, 4, 52) + ext::le32(52), 52},
      {"-n", 0xe2, ext::clientFrame(0xe2, 4, 52) + ext::le32(52), 52},
      {"-d", 0xe0, ext::clientFrame(0xe0, 0), 56},
      {"-l", 0xe1, ext::clientFrame(0xe1, 0), 56},
      {"-n", 0xe2, ext::clientFrame(0xe2, 0), 56},
      {"-H", 0xe7, ext::clientFrame(0xe7, 0), 56},
      {"-H", 0xe7, ext::clientFrame(0xe7, 8) + Bytes(8, 0), 0},  // no whole entry: an empty list
      {"-n", 0xe2, ext::clientFrame(0xe2, 4) + ext::le32(0), 0},   // not 52: no whole record
  };
  for (const Case& c : cases) {
    ExtPeer p;
    p.answer(c.type, c.reply);
    Outcome r = quorrin({"dump", c.option}, root, &p);
    EXPECT_EQ(r.status, c.status) << c.option << " " << int(c.type);
    EXPECT_EQ(r.out, "") << c.option;
    // These are complete answers, so quorrin doesn't try again as it does when no reply comes.
    EXPECT_EQ(p.requests().size(), 1u);
  }
}

TEST_F(QuorrinPeerTest, LinkTableLines) {
  // The columns don't follow the record: the neighbour's chip is printed before its frame and
  // cage, so 7/8/1 with port 2 comes out as "2 1 7 8". The second record shows that a port of all
  // ones prints unsigned and that the location's plane and network are left out.
  Bytes records = ext::link(ext::loc(3, 4, 5), 6, ext::loc(7, 8, 1), 2, 1, 4, 0x0) +
                  ext::link(ext::loc(4095, 255, 15, 0, 1, 7), 0xffffffff, ext::loc(0, 0, 0), 0, 255, 99, 0xabcdef);
  peer.answer(0xe1, ext::clientFrame(0xe1, 2) + records);
  Outcome r = run({"dump", "-l"});
  EXPECT_EQ(r.status, 0);
  // frame cage chip port riser neighbour-port neighbour-chip frame cage status errbits
  EXPECT_EQ(r.out,
            "3 4 5 6 1 2 1 7 8 4 0x0\n"
            "4095 255 15 4294967295 255 0 0 0 0 99 0xabcdef\n");
}

TEST_F(QuorrinPeerTest, LinkTableOfTheLargestCountArrivesWhole) {
  // 65535 records: far more than the 4096-byte payload would hold.
  Bytes records;
  std::string expected;
  records.reserve(65535 * 28);
  // The error bits carry the record's index, so a lost, doubled or misplaced record changes the
  // text. For i = 300 the line is "300 44 4 4 0 5 5 44 44 7 0x12c": cage 300 % 256, chip and port
  // 300 % 8, riser 300 % 3.
  for (unsigned i = 0; i < 65535; ++i) {
    const unsigned frame = i % 4096, cage = i % 256, chip = i % 8;
    records = std::move(records) + ext::link(ext::loc(frame, cage, chip), i % 8, ext::loc(cage, frame % 256, (chip + 1) % 8),
                                             (i + 1) % 8, static_cast<std::uint8_t>(i % 3), 7, i);
    char line[128];
    std::snprintf(line, sizeof line, "%u %u %u %u %u %u %u %u %u 7 0x%x\n", frame, cage, chip, i % 8, i % 3, (i + 1) % 8,
                  (chip + 1) % 8, cage, frame % 256, i);
    expected += line;
  }
  peer.answer(0xe1, ext::clientFrame(0xe1, 65535) + records);
  // 1.8 MB: the reply's one deadline at a tenth of its time (6 s).
  Outcome r = quorrin({"dump", "-l"}, root, &peer, orvtest::freePort(), "10");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), expected.size());
  // Compared as a bool, since EXPECT_EQ would print both texts of well over a megabyte on a
  // mismatch.
  EXPECT_TRUE(r.out == expected);
}

TEST_F(QuorrinPeerTest, NetworkTableGroupsPlanesByNetwork) {
  // The records of networks 0 and 1 are interleaved, so the client has to collect them before
  // printing. The second field appears once per line and comes from the network's first record:
  // network 1 shows 1, although its later record says 2. Each record then adds its other four
  // values, with a blank after each.
  Bytes records = ext::network(0, 2, 0, 1, 2, 32) + ext::network(1, 1, 0, 0, 4, 64) + ext::network(0, 2, 1, 3, 4, 48) +
                  ext::network(2, 1, 0, 0, 1, 16) + ext::network(1, 2, 1, 5, 6, 80);
  // The length is in bytes; ten bytes more than five records make no sixth.
  peer.answer(0xe2, ext::clientFrame(0xe2, 5 * 24 + 10) + records + Bytes(10, 0xee));
  Outcome r = run({"dump", "-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "0 2 0 1 2 32 1 3 4 48 \n"
            "1 1 0 0 4 64 1 5 6 80 \n"
            "2 1 0 0 1 16 \n");
}

TEST_F(QuorrinPeerTest, ConsoleListPrintsEachConsoleAndTheVersionOfThoseWithAName) {
  // The line break after the first console belongs to the version text itself. The nameless
  // console gets no version query, so its line ends with the blank after the microseconds, and
  // 0xf1 is sent just once.
  Bytes items = ext::console(kLoopback, 1700000000, 123456) + ext::console(kNoName, 5, 6);
  peer.answer(0xe7, ext::clientFrame(0xe7, 24) + items);
  peer.answer(0xf1, ext::clientFrame(0xf1, 30) + version("orvd-4.2.0-1\n"));
  Outcome r = run({"dump", "-H"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2130706433 1700000000 123456 orvd-4.2.0-1\n3221225985 5 6 ");
  auto req = peer.requests();
  EXPECT_THAT(types(req), ElementsAre(0xe7, 0xf1));
  expectAllClosedByClient();
}

TEST_F(QuorrinPeerTest, VersionTextIsCutAtItsThirtyBytes) {
  peer.answer(0xe7, ext::clientFrame(0xe7, 12) + ext::console(kLoopback, 1, 2));
  // With no NUL to stop at, the field's size has to end the text. The output has no line break
  // either, because quorrin adds none of its own.
  Bytes full(30, 'v');  // no NUL at all
  peer.answer(0xf1, ext::clientFrame(0xf1, 30) + full);
  Outcome r = run({"dump", "-H"});
  EXPECT_EQ(r.out, "2130706433 1 2 " + std::string(30, 'v'));
}

TEST_F(QuorrinPeerTest, PowerRepliesArePrintedAsTheyCome) {
  struct Case {
    std::vector<std::string> args;
    std::uint8_t type;
    Bytes reply;
    std::string out;
  };
  // The environment reply is eight big-endian 16-bit values followed by six single bytes, 22 bytes
  // in all. The first row prints words 1, 5, 3, 7 and byte 16, the second words 2, 6, 4, 8 and
  // byte 17, the third the remaining four bytes. A reply of length 4 to the same request is a bare
  // code, printed as a number.
  Bytes env = ext::be16(1) + ext::be16(2) + ext::be16(3) + ext::be16(4) + ext::be16(5) + ext::be16(6) +
              ext::be16(7) + ext::be16(65535) + Bytes{16, 17, 18, 19, 20, 255};
  const std::vector<Case> cases = {
      {{"pwr", "-S", "1", "-f", "1", "-c", "2"}, 0xe4, ext::clientFrame(0xe4, 4, 6) + ext::le32(6), "6"},
      {{"pwr", "-S", "0", "-f", "1", "-c", "2"}, 0xe5, ext::clientFrame(0xe5, 4) + ext::le32(0), "0"},
      {{"pwr", "-E", "-f", "1", "-c", "2"}, 0xe6, ext::clientFrame(0xe6, 22) + env,
       "1 5 3 7 16\n2 6 4 65535 17\n18 19 20 255"},
      {{"pwr", "-E", "-f", "1", "-c", "2"}, 0xe6, ext::clientFrame(0xe6, 4, 51) + ext::le32(51), "51"},
  };
  for (const Case& c : cases) {
    ExtPeer p;
    p.answer(c.type, c.reply);
    Outcome r = quorrin(c.args, root, &p);
    EXPECT_EQ(r.status, 0) << int(c.type);  // whatever the code
    EXPECT_EQ(r.out, c.out) << int(c.type);
  }
}

TEST_F(QuorrinPeerTest, LedRepliesWithStatusAndData) {
  struct Case {
    std::string name;
    std::uint8_t code;
    Bytes data;  // after the return code 0 and the status
    std::string out;
  };
  // The list is text in a 116-byte field. It prints up to the first NUL, or to the field's end
  // when the field is full, as the case with 116 x's checks.
  Bytes list(116, 0);
  const std::string codes = "U1.2-P1-C5,U1.2-P1-C6";
  std::copy(codes.begin(), codes.end(), list.begin());
  Bytes fullList(116, 'x');
  // The status prints in hexadecimal before the colon, and what follows depends on the command.
  // The two "supported" queries show 2 and GetSystemAttentionList shows 0, although their replies
  // carry no data byte. The state commands print their byte in hexadecimal without padding, so
  // 0x0b gives "b".
  const std::vector<Case> cases = {
      {"IsSystemAttentionSupported", 0x31, {}, "1a2b:2\n"},
      {"GetSystemAttentionList", 0x32, {}, "1a2b:0\n"},
      {"SetSystemAttentionState", 0x33, {0x0b}, "1a2b:b\n"},
      {"GetSystemAttentionState", 0x34, {0x00}, "1a2b:0\n"},
      {"IsIdentifySupported", 0x35, {}, "1a2b:2\n"},
      {"GetIdentifyList", 0x36, list, "1a2b:" + codes + "\n"},
      {"GetIdentifyList", 0x36, fullList, "1a2b:" + std::string(116, 'x') + "\n"},
      {"SetIdentifyState", 0x37, {0xff}, "1a2b:ff\n"},
      {"GetIdentifyState", 0x38, {0x01}, "1a2b:1\n"},
  };
  for (const Case& c : cases) {
    ExtPeer p;
    // The length covers the return code, the status and the data: 8 bytes for a plain query, 124
    // with a full list. Data is printed for return code 0; another code is printed alone, as
    // LedRequestsByName checks.
    Bytes reply = ext::clientFrame(c.code, static_cast<std::uint16_t>(8 + c.data.size())) + ext::le32(0) +
                  ext::be32(0x1a2b) + c.data;
    p.answer(c.code, reply);
    Outcome r = quorrin({"led", "-C", c.name, "-f", "1", "-c", "1"}, root, &p);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

TEST_F(QuorrinPeerTest, DaemonExitAndScriptReplies) {
  peer.answer(0xe3, ext::clientFrame(0xe3, 4, 3) + ext::le32(3));
  Outcome r = run({"orv", "-k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "3\n");
}

TEST_F(QuorrinPeerTest, MicrocodeLevelsOnePerLine) {
  // A level record takes 16 bytes and the length field counts bytes, so three records give 48. The
  // number is signed, hence -1, and an empty text leaves the blank before the line end.
  Bytes records = ext::ucodeLevel(12, 3, "20240101") + ext::ucodeLevel(14, 3, "AB") + ext::ucodeLevel(-1, 0, "");
  peer.answer(0xf3, ext::clientFrame(0xf3, 48) + records);
  Outcome r = run({"adptucode", "-P"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "12 3 20240101\n14 3 AB\n-1 0 \n");

  struct Case {
    Bytes reply;
    int status;
  };
  // An empty level list is a success with status 0, unlike the empty dump tables, which end with
  // 56.
  for (const Case& c : {Case{ext::clientFrame(0xf3, 0), 0}, Case{ext::clientFrame(0xf3, 4, 52) + ext::le32(52), 52}}) {
    ExtPeer p;
    p.answer(0xf3, c.reply);
    Outcome e = quorrin({"adptucode", "-P"}, root, &p);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.out, "");
  }
}

TEST_F(QuorrinPeerTest, StepsAreTracedAsComponentOrvExt) {
  // The collector has to listen before quorrin starts, because the child is given its port at
  // launch.
  orvtest::TraceCollector collector;
  ASSERT_TRUE(collector.listening());
  peer.answer(0xe0, ext::clientFrame(0xe0, 0));
  quorrin({"dump", "-d"}, root, &peer, collector.port());
  // Zeroed and filled to one byte less than its size, so the name stays terminated even if
  // gethostname cuts it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::vector<std::string> lines;
  qel::trace_rec_t rec;
  while (collector.read(rec, 2000)) {
    EXPECT_STREQ(rec.appl_name, "ORV_Ext");
    EXPECT_EQ(rec.detail_level, 1u);
    EXPECT_EQ(rec.trace_type, 1);
    EXPECT_STREQ(rec.hostname, host);
    lines.push_back(std::string(rec.entity_id) + ": " + rec.trace_msg);
  }
  EXPECT_THAT(lines, ::testing::Contains("quorrin::processDUMP: Got command to dump the device table "));
  EXPECT_THAT(lines, ::testing::Contains("ExtClnt::dumpDeviceTable: ExtClnt::dumpDeviceTable The Device Table is empty"));
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("ExtClnt::writen: ExtClnt::writen: the data write to server")));
  // The request's 70 bytes in hexadecimal, a blank after every fourth
  // byte, as much as the record's text holds.
  std::string hex;
  char digits[3];
  Bytes frame = ext::clientFrame(0xe0, 0);
  // 70 bytes give 140 digits and 17 blanks, the last blank after byte 68, so 157 characters before
  // the cut. The cut below follows the record's own field size and leaves one place for the NUL.
  for (std::size_t i = 0; i < frame.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", frame[i]);
    hex += digits;
    if (i % 4 == 3) hex += ' ';
  }
  const std::string field = hex.substr(0, sizeof rec.trace_msg - 1);
  EXPECT_THAT(lines, ::testing::Contains("ExtClnt::writen: " + field));
}

// ---- Passes over the consoles -------------------------------------------------

TEST_F(QuorrinPeerTest, DiagnosticGoesToTheBackupsThenTheMasterWhoseCodeIsTheStatus) {
  // Master, a backup, a backup without a host name (skipped); all that
  // resolve are this machine.
  consoles({kLoopback, kLoopback, kNoName});
  // The replies are handed out in order, so the backup gets 9 and the master 3. The 3 as both
  // status and output shows that the master comes last and that the backup's code is neither
  // printed nor returned.
  peer.answer(0xeb, {ext::clientFrame(0xeb, 4) + ext::le32(9), ext::clientFrame(0xeb, 4) + ext::le32(3)});
  Outcome r = run({"diag", "-t", "3", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "3");  // only the master's result
  EXPECT_THAT(types(peer.requests()), ElementsAre(0xe7, 0xeb, 0xeb));
  expectAllClosedByClient();
}

TEST_F(QuorrinPeerTest, DiagnosticPassIsRepeatedWholeFromTheLocalList) {
  consoles({kLoopback});
  // The handler holds this counter by reference, so the counter must outlive each run that can
  // call it. An empty reply makes the peer close the connection.
  int calls = 0;
  peer.respond(0xe8, [&calls](const ExtPeer::Request&) {
    // The first test gets no reply (the connection closes): the pass fails.
    return ++calls == 1 ? Bytes{} : ext::clientFrame(0xe8, 4) + ext::le32(0);
  });
  Outcome r = run({"diag", "-f", "1", "-c", "2", "-h", "0", "-p", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0");
  // The retry starts again with the console list rather than repeating the failed test alone.
  EXPECT_THAT(types(peer.requests()), ElementsAre(0xe7, 0xe8, 0xe7, 0xe8));
}

TEST_F(QuorrinPeerTest, MasterWithoutHostNameEndsThePassWith50) {
  // The first entry is the master, so a usable backup behind it doesn't help: the pass fails
  // before any test is sent. The list is asked for again on each of the three tries.
  consoles({kNoName, kLoopback});
  Outcome r = run({"diag", "-f", "1", "-c", "2", "-h", "0", "-p", "0"});
  EXPECT_EQ(r.status, 50);
  EXPECT_EQ(r.out, "50\n");
  EXPECT_THAT(types(peer.requests()), ElementsAre(0xe7, 0xe7, 0xe7));  // three tries, no test sent
}

TEST_F(QuorrinPeerTest, EmptyConsoleListEndsTheDiagnosticWith56) {
  peer.answer(0xe7, ext::clientFrame(0xe7, 0));
  EXPECT_EQ(run({"diag", "-f", "1", "-c", "2", "-h", "0", "-p", "0"}).status, 56);
  // Eight bytes hold no complete 12-byte entry, so there is no master and the result is 56. For
  // "dump -H" the same reply is an empty list with status 0. The one 0xe7 from each run shows that
  // neither case is tried again.
  peer.answer(0xe7, ext::clientFrame(0xe7, 8) + Bytes(8, 0));  // no whole entry: no master either
  Outcome r = run({"diag", "-f", "1", "-c", "2", "-h", "0", "-p", "0"});
  EXPECT_EQ(r.status, 56);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(types(peer.requests()), ElementsAre(0xe7, 0xe7));
}

class MicrocodeChangeTest : public QuorrinPeerTest {
 protected:
  void image(const std::string& timestamp, const std::string& content) {
    // The timestamp is the file's base name, so the image that -T names must lie in this folder
    // below the test's root.
    root.write("/var/qel/correctiveservice/adapter/" + timestamp + ".ucode", content);
  }
};

TEST_F(MicrocodeChangeTest, GoesToTheMasterOnlyWithIdsAndTimestamp) {
  image("20240101", "image bytes");
  consoles({kLoopback, kLoopback});
  peer.answer(0xf2, ext::clientFrame(0xf2, 4) + ext::le32(0));
  Outcome r = run({"adptucode", "-D", "12,3,14,3", "-T", "20240101"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0\n");
  auto req = peer.requests();
  ASSERT_THAT(types(req), ElementsAre(0xe7, 0xf2));
  // Ids and timestamp are each closed by a bar: 9 + 1 + 8 + 1 = 19 bytes. The image's content is
  // not part of the request.
  EXPECT_EQ(text(req[1].payload), "12,3,14,3|20240101|");
  EXPECT_EQ(req[1].length(), 19);
  expectAllClosedByClient();
}

TEST_F(MicrocodeChangeTest, TheDaemonsCodeIsPrintedAndTheResultIs0) {
  image("T1", "x");
  consoles({kLoopback});
  // The daemon's refusal still counts as a delivered request, so 51 is printed while the exit
  // status stays 0. The diagnostic differs: there the master's code becomes the status.
  peer.answer(0xf2, ext::clientFrame(0xf2, 4, 51) + ext::le32(51));
  Outcome r = run({"adptucode", "-D", "1,1", "-T", "T1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "51\n");
}

TEST_F(MicrocodeChangeTest, MissingOrEmptyImageIs55WithoutSending) {
  image("EMPTY", "");
  for (const std::string& t : {std::string("NONE"), std::string("EMPTY")}) {
    ExtPeer p;
    p.answer(0xe7, ext::clientFrame(0xe7, 12) + ext::console(kLoopback, 1, 2));
    // With a reply ready, a change request sent by mistake would succeed and appear in the request
    // list below.
    p.answer(0xf2, ext::clientFrame(0xf2, 4) + ext::le32(0));
    Outcome r = quorrin({"adptucode", "-D", "1,1", "-T", t}, root, &p);
    EXPECT_EQ(r.status, 55) << t;
    EXPECT_EQ(r.out, "55\n") << t;
    EXPECT_THAT(types(p.requests()), ElementsAre(0xe7)) << t;  // the master's connection carries nothing
  }
}

TEST_F(MicrocodeChangeTest, TimestampOutsideTheImageFolderIs55WithNothingOpened) {
  // A file that the misnamed timestamps would reach.
  root.write("/var/qel/correctiveservice/x.ucode", "outside");
  // These two files exist under exactly the names tried, so 55 must come from the check of the
  // name and not from a missing file. A bar would also collide with the separators in the payload.
  image("a b", "blank");
  image("a|b", "bar");
  for (const std::string t : {"../x", "sub/x", ".", "..", "a b", "a|b", "tab\there"}) {
    Outcome r = run({"adptucode", "-D", "1,1", "-T", t});
    EXPECT_EQ(r.status, 55) << t;
    EXPECT_EQ(r.out, "55\n") << t;
  }
  // The name is checked before the console list is fetched. A well-formed timestamp without an
  // image costs one connection first, as the test above shows.
  EXPECT_EQ(peer.connections(), 0);
}

// ---- Tries --------------------------------------------------------------------

TEST_F(QuorrinPeerTest, NoReplyIsTriedThreeTimesThen50) {
  // The peer closes every connection without a reply.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c : {Case{{"dump", "-d"}, ""}, Case{{"orv", "-k"}, "50\n"}, Case{{"orv", "-s"}, "50\n"},
                        Case{{"pwr", "-E", "-f", "1", "-c", "1"}, "50\n"},
                        Case{{"led", "-C", "IsIdentifySupported", "-f", "1", "-c", "1"}, "50\n"},
                        Case{{"adptucode", "-P"}, "50\n"}}) {
    // A new peer for each case starts the connection count at zero, so 3 is the number of tries of
    // that one command. The dump reports the failure through its status alone; the others also
    // print 50.
    ExtPeer p;
    Outcome r = quorrin(c.args, root, &p);
    EXPECT_EQ(r.status, 50) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(p.connections(), 3) << c.args[0];
  }
}

TEST_F(QuorrinPeerTest, ReplyThatNeverComesTimesOut) {
  peer.hold(0xe0);  // the connection stays open, silent
  Outcome r = run({"dump", "-d"});
  EXPECT_EQ(r.status, 50);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(peer.requests().size(), 3u);
  expectAllClosedByClient();
}

TEST_F(QuorrinPeerTest, AReplyThatTricklesInEndsEachTryAtTheOneDeadlineOfTheWholeReply) {
  // Fifty records, one byte every 200 ms: each byte comes well within the
  // time-out (600 ms at this scale), the whole reply would take minutes.
  Bytes records;
  // A time-out restarted by each byte would never fire, because 200 ms is below 600 ms. Ending
  // after three tries therefore requires one deadline for the complete reply.
  for (std::uint32_t i = 0; i < 50; ++i) records = records + ext::device(i, 0, 0, 0, 0);
  peer.answer(0xe0, ext::clientFrame(0xe0, 50) + records);
  peer.trickle(0xe0, std::chrono::milliseconds(200));
  Outcome r = run({"dump", "-d"});
  EXPECT_EQ(r.status, 50);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(peer.requests().size(), 3u) << "the tries stay three";
  expectAllClosedByClient();
}

TEST_F(QuorrinPeerTest, AConsoleListLongerThanARegistrationListWalksOnlyItsFirst32Consoles) {
  // 5461 entries: as many as a reply's 16-bit length can count.
  consoles(std::vector<std::uint32_t>(5461, kLoopback));
  peer.answer(0xf1, ext::clientFrame(0xf1, 30) + version("v1"));
  peer.answer(0xeb, ext::clientFrame(0xeb, 4) + ext::le32(0));
  Outcome list = run({"dump", "-H"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(orvtest::countOf(list.out, " v1"), 32);
  Outcome diag = run({"diag", "-t", "3", "-f", "1", "-c", "2", "-h", "3", "-p", "4"});
  EXPECT_EQ(diag.status, 0);
  std::map<int, int> sent;
  // Each run asks for the list once, which makes two 0xe7. The limit of 32 applies to both walks:
  // 32 version queries, then 32 tests with the master included in the count.
  for (int t : types(peer.requests())) ++sent[t];
  EXPECT_EQ(sent[0xe7], 2);
  EXPECT_EQ(sent[0xf1], 32);
  EXPECT_EQ(sent[0xeb], 32) << "31 backups and the master";
}

TEST_F(QuorrinPeerTest, ShortReplyIs50) {
  // Two of the four announced records, then nothing more.
  peer.answer(0xe0, ext::clientFrame(0xe0, 4) + ext::device(1, 0, 0, 0, 0) + ext::device(2, 0, 0, 0, 0));
  Outcome r = run({"dump", "-d"});
  // The two records that did arrive are not printed: a table is shown when it has been received in
  // full, or not at all.
  EXPECT_EQ(r.status, 50);
  EXPECT_EQ(r.out, "");
}

TEST(QuorrinNoDaemonTest, ThreeTriesThen50AndALine50ForTheDaemonStopOnly) {
  TempRoot root;
  // No peer is passed, so nothing answers on the chosen port. The two commands share status 50 and
  // differ just in the printed line.
  Outcome dump = quorrin({"dump", "-d"}, root);
  EXPECT_EQ(dump.status, 50);
  EXPECT_EQ(dump.out, "");
  Outcome stop = quorrin({"orv", "-k"}, root);
  EXPECT_EQ(stop.status, 50);
  EXPECT_EQ(stop.out, "50\n");
}

// ---- Usage errors ---------------------------------------------------------------

TEST_F(QuorrinPeerTest, UsageErrorsPrintTheUsageTextAndEndWithStatus1) {
  const std::string usage = orvtest::readFile(std::string(ORV_E2E_FIXTURES) + "/quorrin.usage");
  // Stops the test at once if the fixture text was not read or lacks this line, before it serves
  // as the expected output of the cases below.
  ASSERT_THAT(usage, HasSubstr("  \t          <test type>    0 - Verify link test \n"));
  struct Case {
    std::vector<std::string> args;
    // Whether the 0 printed after the usage text is followed by a line break; the led and
    // adptucode cases have none.
    bool lineEnd;
  };
  // 4093 ids plus the bar, "xx" and the closing bar make 4097 bytes against a payload of 4096.
  const std::string longIds(4093, '1');  // with "|xx|" one byte more than the payload holds
  // A command word must be complete, so "du" fails where "dumpall" passes. Numbers must be numeric
  // to their last character and fit the integer, which rules out "12x", an empty string and
  // 99999999999, even for options the command doesn't use, such as -f with dump. The bar in "1|2"
  // is refused because it separates the payload's parts.
  const std::vector<Case> cases = {
      {{}, true},
      {{"dump"}, true},
      {{"bogus", "-d"}, true},
      {{"du", "-d"}, true},
      {{"dump", "-x"}, true},
      {{"dump", "-S"}, true},
      {{"dump", "-E"}, true},
      {{"dump", "-d", "-f", "abc"}, true},
      {{"dump", "-d", "-f", "12x"}, true},
      {{"dump", "-d", "-c", ""}, true},
      {{"dump", "-d", "-t", "99999999999"}, true},
      {{"orv", "-z"}, true},
      {{"pwr", "-S", "2", "-f", "1", "-c", "1"}, true},
      {{"pwr", "-f", "1", "-c", "1"}, true},
      {{"pwr", "-E", "-S", "2", "-f", "1", "-c", "1"}, true},
      {{"pwr", "-E", "-c", "1"}, true},
      {{"pwr", "-E", "-f", "4096", "-c", "1"}, true},
      {{"pwr", "-E", "-f", "1", "-c", "256"}, true},
      {{"diag", "-f", "1", "-c", "1", "-h", "8", "-p", "0"}, true},
      {{"diag", "-f", "1", "-c", "1", "-h", "0"}, true},
      {{"diag", "-t", "8", "-f", "1", "-c", "1", "-h", "0", "-p", "0"}, true},
      {{"diag", "-t", "-1", "-f", "1", "-c", "1", "-h", "0", "-p", "0"}, true},
      {{"diag", "-f", "-2", "-c", "1", "-h", "0", "-p", "0"}, true},
      {{"diag", "-f", "1", "-c", "300", "-h", "0", "-p", "0"}, true},
      {{"led", "-f", "1", "-c", "1"}, false},
      {{"led", "-C", "Foo", "-f", "1", "-c", "1"}, false},
      {{"led", "-C", "GetIdentify", "-f", "1", "-c", "1"}, false},
      {{"led", "-C", "GetIdentifyState", "-c", "1"}, false},
      {{"led", "-C", "GetIdentifyState", "-f", "4096", "-c", "1"}, false},
      {{"led", "-C", "GetIdentifyState", "-f", "1", "-c", "-5"}, false},
      {{"adptucode", "-D", "1,2"}, false},
      {{"adptucode", "-T", "x"}, false},
      {{"adptucode", "-D", "1|2", "-T", "x"}, false},
      {{"adptucode", "-D", longIds, "-T", "xx"}, false},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_TRUE(r.out == usage + (c.lineEnd ? "0\n" : "0")) << shown << "\n" << r.out;
  }
  // One count after the loop covers the whole list: none of the refused command lines got as far
  // as a connection.
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(QuorrinPeerTest, UnknownOptionIsReportedByTheOptionReader) {
  Outcome r = run({"dump", "-x"});
  EXPECT_EQ(r.status, 1);
  // The option reader's message goes to standard error, apart from the usage text, which the test
  // above finds on standard output.
  EXPECT_THAT(r.err, HasSubstr("-- 'x'"));
}

}  // namespace
