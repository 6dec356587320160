// The BPA and DCA requests, their replies, the asyncs and the broadcasts
// against hwsim over loopback: JTAG register access that hwsim's switch
// chips keep, every async kind raised through its control port reaching the
// task queue its type names, and another console's replies reaching this
// console as broadcasts.
//
// The test runs the real XferLib the way the daemon does: one thread sends,
// one receives when the socket is readable and runs the time-out pass. The
// console registers first, so that hwsim sends it asyncs and broadcasts.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BPA_MSG.h"
#include "CSP_ASYNC_MSG.h"
#include "DCA_ASYNC_MSG.h"
#include "DCA_MSG.h"
#include "DaemonEnvironment.h"
#include "HW_MSG.h"
#include "HwsimControl.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "TestSupport.h"
#include "TimeScale.h"
#include "TransportLink.h"
#include "XferLib.h"

using ::testing::HasSubstr;

namespace {

// Defined at namespace scope, so the environment is set up for the run before a test body starts.
// The tests keep the pointer to read the communication log back.
const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("bpadca", "20");

// One switch frame with a board in cage 2, one CEC frame.
constexpr const char* kCluster =
    "frame 1 bpa 0x101 level 0x00020001\n"
    "switch 1 2 nsb\n"
    "frame 3 bpa 0x103 level 0x00020001\n"
    "cec 3 1 csp 0x201 mtms \"QX40-M16*0000001\" model \"QX40-M16\" loc \"UQX40.M16.0000001-P1\" "
    "name \"cec-3-1\" present 0x01 functional 0x01\n";
// These numbers repeat the ones in kCluster and have to change together with it: 0x101 is the bpa
// of frame 1, 0x103 the bpa of frame 3 and 0x201 the csp of CEC 3-1.
constexpr std::uint32_t kSwitchBpa = 0x101, kCecBpa = 0x103, kCsp = 0x201;
// Frame 1, cage 2: the board of the "switch 1 2" line in kCluster.
const loc_id_t kBoard = loc_id_t::make(1, 2);

constexpr long kAnswerWait = 1200;  // scaled seconds

using orvtest::drain;
using orvtest::kCommLog;

// Gives each test its own hwsim process and a registered console whose ports are known and whose
// task queues start empty. Requests go out through pkt; their replies come back through reply() or
// exchange(), while asyncs and broadcasts are looked for with arrivals() and taken with drain().
class BpaDcaHwsim : public ::testing::Test {
 protected:
  // The order matters. The two exchanges before link.start() push their request out by hand with
  // GetRequestLoop(), while exchange() makes no such call and so relies on the link having been
  // started. The ports are entered before the start too, so that locations can already be matched
  // to ports when traffic begins.
  void SetUp() override {
    root.write("/cluster.txt", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(true);

    // Register, then learn the BPA's frame from the BPC itself.
    timeval start{};
    ::gettimeofday(&start, nullptr);
    pkt.Registration(start);
    pkt.QueueRequests(0);
    ASSERT_EQ(main.GetRequestLoop(), 0);
    auto reg = reply();
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg->returncode, 0);

    // The location is left empty because the frame is what is being asked for; the request is
    // directed by the port number alone.
    pkt.BPAGetFrame(loc_id_t(), kSwitchBpa);
    pkt.QueueRequests(0);
    ASSERT_EQ(main.GetRequestLoop(), 0);
    auto frame = reply();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->returncode, 0);
    auto* f = dynamic_cast<GetFrame_MSG*>(frame.get());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->frame, 1);
    link.addBpaPort(kSwitchBpa, f->frame);
    // Only frame 1 was learnt by asking. Frame 3 and cage 1 for these two ports are copied from
    // kCluster.
    link.addBpaPort(kCecBpa, 3);
    link.addCspPort(kCsp, 3, 1);
    link.start();
    // Registering changed hwsim's list: its async reaches the
    // communication queue; take it so that each test starts with empty
    // task queues.
    ASSERT_TRUE(orvtest::waitUntil([] { return MSGtbl::queue(COMM_MSGQ)->MsgReady(); }));
    auto regChange = drain(COMM_MSGQ);
    ASSERT_EQ(regChange.size(), 1u);
    // The unary plus promotes a narrow header field to int, so that a failed check prints a number
    // instead of a character. The same is done for other small fields below.
    EXPECT_EQ(+regChange[0]->hw.msgtype, HS_REGISTRATION);
  }

  void TearDown() override { link.disconnect(); }

  // The next reply on the task's queue, decoded (owned by the caller).
  std::unique_ptr<MSG> reply() {
    MSG* m = nullptr;
    timeval wait{kAnswerWait, 0};
    // A failed or timed-out wait gives null, so callers have to test the pointer before they read
    // the return code.
    if (pkt.GetReply(m, &wait) != 0) return nullptr;
    return std::unique_ptr<MSG>(m);
  }

  // Sends what the task built and waits for its one reply.
  template <class T>
  std::unique_ptr<T> exchange() {
    // Queued with a retry count of 0, so a lost answer shows up as a null result and is not hidden
    // by a second sending.
    pkt.QueueRequests(0);
    auto m = reply();
    if (!m) return nullptr;
    // EXPECT is used because ASSERT can't be used in a function that returns a value. A bad return
    // code is therefore recorded as a failure, yet the message still goes back to the test.
    EXPECT_EQ(m->returncode, 0) << m->dumpText();
    // The cast comes before the release: if the reply is of another class, m still owns it and
    // frees it, and the caller gets null. Ownership moves to the typed pointer only once the cast
    // has succeeded.
    auto* t = dynamic_cast<T*>(m.get());
    if (t == nullptr) return nullptr;
    m.release();
    return std::unique_ptr<T>(t);
  }

  // Waits until some task queue holds a message and the frame's dispatch
  // is over (the receive operation holds the transfer lock throughout, so
  // a second copy is in place then); returns the ids of the queues holding
  // one.
  std::vector<int> arrivals() {
    // INPUT_MSGQ is left out both here and in the scan below, so a message there neither ends the
    // wait nor appears in the result. A test that cares about that queue has to look at it
    // separately.
    auto anyQueue = [] {
      for (int q = 1; q <= COMM_MSGQ; ++q)
        if (q != INPUT_MSGQ && MSGtbl::queue(q)->MsgReady()) return true;
      return false;
    };
    // The outcome of the wait is not checked. When nothing arrives in time, the scan below finds
    // no queue and returns an empty list, which then fails the caller's comparison.
    orvtest::waitUntil(anyQueue, std::chrono::seconds(20));
    { Guard dispatched(link.transport.transferLock()); }
    // The queues are only looked at, not emptied. The caller has to drain each one, or its message
    // is reported again by the next call. The ids come out in ascending order, so an expected list
    // must be written in that order as well.
    std::vector<int> out;
    for (int q = 1; q <= COMM_MSGQ; ++q)
      if (q != INPUT_MSGQ && MSGtbl::queue(q)->MsgReady()) out.push_back(q);
    return out;
  }

  // The declaration order is needed: main and pkt are initialised from link, so link must come
  // before them. Destruction runs the other way, so pkt and link go before the hwsim process, and
  // the directory holding its cluster file goes last.
  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
  XferLib& main = link.main;
  PktLib pkt{EXT_MSGQ, link.transport};
};

TEST_F(BpaDcaHwsim, JtagWriteThenReadReturnsTheWrittenValues) {
  // The mask 0x05 has bits 0 and 2 set, so chips 0 and 2 both get the same two registers. The
  // closing 7 and 8 are the tags checked below.
  pkt.SwJtagWrite(kBoard, 0x05, {{0x30, 0x12345678}, {0x31, 0xabcdef01}}, 7, 8);
  auto w = exchange<SwJtagWrite_MSG>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(+w->hw.user1, 7) << "the tags come back";
  EXPECT_EQ(+w->hw.user2, 8);
  EXPECT_EQ(w->regvals[0], (std::vector<tqx_register_t>{{0x30, 0x12345678}, {0x31, 0xabcdef01}}));
  // Read through hwsim's control port, so the check doesn't depend on the read request that is
  // tested next.
  EXPECT_EQ(hw->control().chipRegister(1, 2, 2, 0x31), 0xabcdef01u);
  EXPECT_EQ(hw->control().chipRegister(1, 2, 1, 0x31), 0u) << "chip 1 is not in the mask";

  pkt.SwJtagRead(kBoard, 0x05, {0x30, 0x31});
  auto r = exchange<SwJtagRead_MSG>();
  ASSERT_NE(r, nullptr);
  const std::vector<tqx_register_t> want{{0x30, 0x12345678}, {0x31, 0xabcdef01}};
  // The result lists are indexed by chip number and not by position in the mask: for mask 0x05
  // entries 0 and 2 are filled and entry 1 stays empty.
  EXPECT_EQ(r->regvals[0], want);
  EXPECT_EQ(r->regvals[2], want);
  EXPECT_TRUE(r->regvals[1].empty());
  EXPECT_THAT(daemonEnvironment->log(kCommLog), HasSubstr("JTAG Read Chip 2 has 2 registers"));

  // One register on two chips, each its own value.
  pkt.SwJtagMulti(kBoard, 0x03, 0x40, {0x11, 0x22});
  ASSERT_NE(exchange<SwJtagMulti_MSG>(), nullptr);
  // The values are paired with the set bits of the mask from the lowest up: mask 0x03 gives 0x11
  // to chip 0 and 0x22 to chip 1.
  EXPECT_EQ(hw->control().chipRegister(1, 2, 0, 0x40), 0x11u);
  EXPECT_EQ(hw->control().chipRegister(1, 2, 1, 0x40), 0x22u);
}

TEST_F(BpaDcaHwsim, MaskedWriteChangesOnlyTheMaskedBits) {
  // The starting values are set through the control port so that the untouched bits are known.
  // Chip 0 keeps 0x12340078 outside its mask 0x0000ff00 and takes 0xaa00 from the value, giving
  // 0x1234aa78; the 0x55 lies outside the mask and is dropped. Chip 3 loses only its top four
  // bits, giving 0x0fffffff.
  hw->control().setChipRegister(1, 2, 0, 0x30, 0x12345678);
  hw->control().setChipRegister(1, 2, 3, 0x30, 0xffffffff);
  tqx_register_t chip0, chip3;
  chip0.mask = 0x0000ff00;
  chip0.value = 0x0000aa55;
  chip3.mask = 0xf0000000;
  chip3.value = 0;
  // The mask 0x09 selects chips 0 and 3, and the list holds one entry for each selected chip, so
  // the entry for chip 3 is the second one and not the one at index 3.
  pkt.SwJtagMask(kBoard, 0x09, 0x30, {chip0, chip3});
  auto m = exchange<SwJtagMask_MSG>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(hw->control().chipRegister(1, 2, 0, 0x30), 0x1234aa78u);
  EXPECT_EQ(hw->control().chipRegister(1, 2, 3, 0x30), 0x0fffffffu);
  ASSERT_EQ(m->regvals[0].size(), 1u);
  // This shows only that the placeholder was replaced; the exact register contents are checked
  // through the control port above and by the read below.
  EXPECT_NE(m->regvals[0][0].value, kJtagNoValue) << "each chip's result was filled in";

  pkt.SwJtagRead(kBoard, 0x09, {0x30});
  auto r = exchange<SwJtagRead_MSG>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->regvals[0], (std::vector<tqx_register_t>{{0x30, 0x1234aa78}}));
  EXPECT_EQ(r->regvals[3], (std::vector<tqx_register_t>{{0x30, 0x0fffffff}}));
}

TEST_F(BpaDcaHwsim, ScratchRecordLedsAndAsyncAcknowledgement) {
  DCAscratch s;
  s.setNetwork(2);
  s.setPlane(1);
  s.switch_number = 9;
  s.markScn(0);
  // The two bytes differ, so a swap on the way out or back would show up as 0x0201.
  s.scn_low = 0x0102;
  pkt.WriteFsm(kBoard, s);
  ASSERT_NE(exchange<DcaWriteFsm_MSG>(), nullptr);
  pkt.ReadFsm(kBoard);
  auto rf = exchange<DcaReadFsm_MSG>();
  ASSERT_NE(rf, nullptr);
  // Network 2 sits in the high four bits and plane 1 in the low four, which gives 0x21.
  EXPECT_EQ(rf->DCAdata.nw_pl, 0x21);
  EXPECT_EQ(rf->DCAdata.switch_number, 9);
  // markScn(0) sets the most significant of the 16 bits: number 0 is counted from the top, not
  // from the bottom.
  EXPECT_EQ(rf->DCAdata.epmask, 0x8000);
  EXPECT_EQ(rf->DCAdata.scn_low, 0x0102);

  // The board's own LED, by the board part ("P1") of the full location
  // code the DCA lists first.
  pkt.LedList(kBoard, 0);
  auto list = exchange<LedList_MSG>();
  ASSERT_NE(list, nullptr);
  // If the list holds a single location there is no comma; find() then returns npos and substr()
  // takes the whole string.
  const std::string first = list->locations.substr(0, list->locations.find(','));
  // Must stop the test here: with npos the + 1 below would wrap round to 0, and the whole location
  // code would pass as the board part.
  ASSERT_NE(first.find("-P1"), std::string::npos) << list->locations;
  const std::string board = first.substr(first.find("-P1") + 1);
  pkt.LedSetState(kBoard, board, 1);
  auto set = exchange<LedSetState_MSG>();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->location, board);
  pkt.LedGetState(kBoard, board);
  auto led = exchange<LedGetState_MSG>();
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(led->state, 1);
  pkt.LedGetState(kBoard, "U9.9-P9-NOSUCH");
  // Sent by hand because exchange() records any non-zero return code as a failure, and here an
  // error is the expected answer.
  pkt.QueueRequests(0);
  auto none = reply();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->returncode, MSG_DCA_ERR) << "an LED the board does not have";

  auto seq = hw->control().command("dcaasync 1 2 master");
  ASSERT_EQ(seq.size(), 1u);
  // The sequence number is read from the seventh character of the line on. It is kept so that the
  // async received and the list of unacknowledged ones can be matched against it.
  const int n = std::stoi(seq[0].substr(6));
  ASSERT_EQ(arrivals(), std::vector<int>{INIT_MSGQ});
  auto asyncs = drain(INIT_MSGQ);
  ASSERT_EQ(asyncs.size(), 1u);
  // Messages taken with drain() have not been decoded, unlike those from GetReply(), so this call
  // must come before attn is read.
  asyncs[0]->Decode();
  auto* master = dynamic_cast<MasterDCA_MSG*>(asyncs[0].get());
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(+master->attn.seqno, n);
  EXPECT_THAT(hw->control().command("dca 1 2"), ::testing::Contains("unacked " + std::to_string(n)));
  pkt.DcaAsyncAck(kBoard, master->attn.seqno);
  ASSERT_NE(exchange<DcaAsyncAck_MSG>(), nullptr);
  // Contains() compares whole lines, so this passes only if a line is exactly "unacked" with no
  // number after it: the acknowledgement has emptied the list.
  EXPECT_THAT(hw->control().command("dca 1 2"), ::testing::Contains("unacked"));
}

TEST_F(BpaDcaHwsim, EveryAsyncKindReachesItsQueue) {
  struct Case {
    std::string command;
    std::uint8_t type;
    // Written in ascending order, since it is compared with what arrivals() returns. Where two
    // queues are given, the log line of the row names only the first; the copy for ROUTE_MSGQ has
    // its own log check after the loop.
    std::vector<int> queues;
    const char* line;
  };
  // The rows run in order against one hwsim process, so port 0x103 has to go down before the row
  // that brings it up.
  const std::vector<Case> cases = {
      {"dcaasync 1 2 attn 3", AD_SWITCHCHIPATTENTION, {RECOV_MSGQ}, "AD_SWITCHCHIPATTENTIONAsync sent to RECOV_MSGQ."},
      {"dcaasync 1 2 riser 4 off", AD_RISERUNPLUG, {INIT_MSGQ}, "AD_RISERUNPLUGAsync sent to INIT_MSGQ."},
      {"dcaasync 1 2 link 0 1", AD_SWITCHLINKUP, {INIT_MSGQ}, "AD_SWITCHLINKUPAsync sent to INIT_MSGQ."},
      {"dcaasync 1 2 power", AD_POWERONSEQUENCECOMPLETE, {INIT_MSGQ},
       "AD_POWERONSEQUENCECOMPLETEAsync sent to INIT_MSGQ."},
      {"dcaasync 1 2 master", AD_MASTERDCAACTIVATED, {INIT_MSGQ}, "AD_MASTERDCAACTIVATEDAsync sent to INIT_MSGQ."},
      {"bpaasync 1", AB_STATUSASYNC, {COMM_MSGQ}, "AB_STATUSASYNCAsync being sent to default COMM_MSGQ."},
      {"cspasync 3 1 1", AC_SMACONFIGURED, {INIT_MSGQ}, "AC_SMACONFIGUREDAsync sent to INIT_MSGQ."},
      {"cspasync 3 1 2 adapter=0", AC_SMAORVERROR, {RECOV_MSGQ}, "AC_SMAORVERRORAsync sent to RECOV_MSGQ."},
      {"cspasync 3 1 3 adapter=0", AC_SMACSPERROR, {RECOV_MSGQ}, "AC_SMACSPERRORAsync sent to RECOV_MSGQ."},
      {"cspasync 3 1 4 adapter=0", AC_SMAINITIALIZED, {ROUTE_MSGQ}, "AC_SMAINITIALIZEDAsync sent to ROUTE_MSGQ."},
      {"cspasync 3 1 5", AC_DOWNLOADBEGIN, {INIT_MSGQ}, "AC_DOWNLOADBEGINAsync sent to INIT_MSGQ."},
      {"cspasync 3 1 6", AC_DOWNLOADEND, {INIT_MSGQ, ROUTE_MSGQ}, "AC_DOWNLOADENDAsync sent to INIT_MSGQ."},
      {"cspasync 3 1 7", AC_IPLREADY, {INIT_MSGQ, ROUTE_MSGQ}, "AC_IPLREADYAsync sent to INIT_MSGQ."},
      {"cspasync 3 1 8", AC_PREDOWNLOAD, {INIT_MSGQ, ROUTE_MSGQ}, "AC_PREDOWNLOADAsync sent to INIT_MSGQ."},
      {"cspasync 3 1 16", AC_CECRECOVERED, {RECOV_MSGQ}, "AC_CECRECOVEREDAsync sent to RECOV_MSGQ."},
      {"cspasync 3 1 17 adapter=0", AC_SMACHECKSTOP, {RECOV_MSGQ}, "AC_SMACHECKSTOPAsync sent to RECOV_MSGQ."},
      {"cspasync 3 1 18", AC_CECCHECKSTOP, {RECOV_MSGQ}, "AC_CECCHECKSTOPAsync sent to RECOV_MSGQ."},
      {"cspasync 3 1 19", AC_CECMPFATAL, {RECOV_MSGQ}, "AC_CECMPFATALAsync sent to RECOV_MSGQ."},
      {"cspasync 3 1 64", AC_SERVICEPACKETATTN, {DIAGS_MSGQ}, "AC_SERVICEPACKETATTNAsync sent to DIAGS_MSGQ."},
      {"port 0x103 down", HS_BPADOWN, {COMM_MSGQ}, "HS_BPADOWNAsync being sent to default COMM_MSGQ."},
      {"port 0x103 up", HS_BPAUP, {COMM_MSGQ}, "HS_BPAUPAsync being sent to default COMM_MSGQ."},
  };
  // Each pass has to leave the task queues empty, because a message left behind would turn up in
  // the next row's arrivals().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    hw->control().command(c.command);
    EXPECT_EQ(arrivals(), c.queues);
    std::vector<MSG*> made;
    // Keeps the messages of a row alive until their addresses have been compared. If the first
    // were freed before the second was taken, both could have the same address without being one
    // message.
    std::vector<std::unique_ptr<MSG>> held;
    for (int q : c.queues) {
      auto got = drain(q);
      ASSERT_EQ(got.size(), 1u) << "queue " << q;
      EXPECT_EQ(+got[0]->hw.msgtype, c.type);
      const loc_id_t loc = got[0]->hw.loc;
      if (c.type != HS_BPAUP && c.type != HS_BPADOWN) {
        // rfind() with position 0 is a starts-with test: the cspasync rows come from the CEC in
        // frame 3, the dcaasync and bpaasync rows from frame 1.
        const unsigned frame = c.command.rfind("cspasync", 0) == 0 ? 3u : 1u;
        EXPECT_EQ(loc.frame(), frame);
      }
      // Picks the DCA rows by the numeric range of their types; these come from the board in cage
      // 2.
      if (c.type >= AD_SWITCHCHIPATTENTION && c.type <= AD_MASTERDCAACTIVATED) {
        EXPECT_EQ(loc.uid(), 2u);
      }
      got[0]->Decode();
      made.push_back(got[0].get());
      held.push_back(std::move(got[0]));
    }
    if (made.size() == 2) {
      EXPECT_NE(made[0], made[1]) << "the route copy is a message of its own";
    }
    EXPECT_THAT(daemonEnvironment->log(kCommLog), HasSubstr(c.line));
  }
  EXPECT_THAT(daemonEnvironment->log(kCommLog), HasSubstr("Xferlib::CopyNeeded for ROUTE_MSGQ"));
}

TEST_F(BpaDcaHwsim, ChipAttentionCarriesTheChipsErrorRegisters) {
  hw->control().setChipRegister(1, 2, 6, 3, 0x80000001);
  hw->control().setChipRegister(1, 2, 6, 0x34, 0x00012000);
  hw->control().command("dcaasync 1 2 attn 6");
  ASSERT_EQ(arrivals(), std::vector<int>{RECOV_MSGQ});
  auto got = drain(RECOV_MSGQ);
  // at() throws on an empty list, so a missing message fails the test instead of reading past the
  // end.
  auto* a = dynamic_cast<SwChipAttn_MSG*>(got.at(0).get());
  ASSERT_NE(a, nullptr);
  a->Decode();
  EXPECT_EQ(a->attn.b[1], 6) << "chip number";
  // The two registers set above are the first and the last of the eleven reported, so both ends of
  // the list are checked.
  ASSERT_EQ(a->regs.size(), 11u);
  EXPECT_EQ(a->regs[0], (tqx_register_t{3, 0x80000001}));
  EXPECT_EQ(a->regs[10], (tqx_register_t{0x34, 0x00012000}));
}

// A second console on its own socket: it sends requests with its own
// address and reply queue, and reads (and ignores) what hwsim sends it.
class OtherConsole {
 public:
  explicit OtherConsole(int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // When the name can't be resolved, or the connection is refused below, fd_ ends up as -1. The
    // constructor can't report this, so the test has to ask ok() before it sends.
    if (::getaddrinfo(ORV_Glob::hostname, std::to_string(port).c_str(), &hints, &res) != 0) return;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd_, res->ai_addr, res->ai_addrlen) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    ::freeaddrinfo(res);
  }
  ~OtherConsole() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void send(HW_HDR h, const std::vector<std::uint8_t>& payload) {
    // The header is passed by value, so filling in the address and length here leaves the caller's
    // copy alone and it can be used again for the next request. A failed ASSERT below ends only
    // send() and not the test that called it.
    h.ip = kAddress;
    h.length = static_cast<std::uint16_t>(payload.size());
    std::uint8_t head[HW_HDR::kSize];
    h.toWire(head);
    ASSERT_EQ(::write(fd_, head, sizeof head), static_cast<ssize_t>(sizeof head));
    if (!payload.empty()) {
      ASSERT_EQ(::write(fd_, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    }
  }
  static constexpr std::uint32_t kAddress = 0x0a090909;

 private:
  int fd_ = -1;
};

TEST_F(BpaDcaHwsim, AnotherConsolesRepliesArriveAsBroadcasts) {
  OtherConsole other(hw->port());
  ASSERT_TRUE(other.ok());

  // Its recovery task asks the BPC of frame 1 for the frame number.
  HW_HDR h;
  h.major = 0x80;
  h.minor = 0x54;
  h.vport = kSwitchBpa;
  h.cageid = 0xff;
  h.seqnum = 0x4444;
  h.msgtype = BPA_GETFRAME;
  // The queue number in the other console's request also decides where its reply lands here:
  // RECOV_MSGQ for this request, INIT_MSGQ for the next.
  h.id = RECOV_MSGQ;
  other.send(h, {0x64, 0});
  ASSERT_EQ(arrivals(), std::vector<int>{RECOV_MSGQ});
  auto got = drain(RECOV_MSGQ);
  auto* f = dynamic_cast<GetFrame_MSG*>(got.at(0).get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->msgstate, MSG_INTERNAL) << "a broadcast answers no request of this console";
  EXPECT_EQ(+f->hw.seqnum, 0x4444u);
  f->Decode();
  EXPECT_EQ(f->returncode, 0);
  EXPECT_EQ(f->frame, 1);
  // Checked on its own because arrivals() skips this queue.
  EXPECT_FALSE(MSGtbl::queue(INPUT_MSGQ)->MsgReady());

  // Its init task writes a chip register: the broadcast rebuilds the lists.
  hw->control().setChipRegister(1, 2, 1, 0x30, 0x5a5a5a5a);
  // The header is reused: the major and minor fields keep their values from the first request, and
  // only what differs is set again.
  h.vport = kSwitchBpa;
  h.cageid = 2;
  h.loc = kBoard;
  h.seqnum = 0x4445;
  h.msgtype = DCA_SWJTAGREAD;
  h.id = INIT_MSGQ;
  other.send(h, {0x71, 0, 2, 0, 0, 2, 0x72, 0, 0x02, 1, 1, 0, 0, 0, 0, 0x00, 0x30});
  ASSERT_EQ(arrivals(), std::vector<int>{INIT_MSGQ});
  got = drain(INIT_MSGQ);
  auto* r = dynamic_cast<SwJtagRead_MSG*>(got.at(0).get());
  ASSERT_NE(r, nullptr);
  r->Decode();
  EXPECT_EQ(r->returncode, 0);
  // This console never built the request, so the register number 0x30 and the chip index 1 are
  // both recovered from the broadcast. The value is the one put in through the control port.
  EXPECT_EQ(r->regvals[1], (std::vector<tqx_register_t>{{0x30, 0x5a5a5a5a}}));
  EXPECT_TRUE(r->regvals[0].empty());
}

}  // namespace
