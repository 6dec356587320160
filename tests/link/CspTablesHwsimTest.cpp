// The daemon's service-processor requests against hwsim over loopback:
// adapter tables opened, written, closed and read back; a write to a table
// that was never opened; SCOM registers written and read; identity and link
// information decoded from the simulated service processor's answers.
//
// The test runs the real transport the way the daemon does (one thread
// sends, one receives and runs the time-out pass) and builds every request
// with a task's PktLib, taking the answers off the task's queue with
// GetReply, which decodes them.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CSP_MSG.h"
#include "DaemonEnvironment.h"
#include "HwsimControl.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "TestSupport.h"
#include "TimeScale.h"
#include "TransportLink.h"
#include "XferLib.h"

namespace {

// Defined at namespace scope, so the environment is set up for the run before a test body starts.
const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("csptables", "20");

// The queue pkt is built with, and so the one on which its answers arrive.
constexpr int kTaskQ = ROUTE_MSGQ;
constexpr std::uint32_t kCspPort = 0x201;
// Frame, cage and port number have to match the cec line of kCluster.
constexpr unsigned kFrame = 7, kCage = 3;

// CEC 7-3: adapters 0, 1 and 3 present, 0 and 1 working.
const char* kCluster = R"(frame 1 bpa 0x101
switch 1 1 nsb
frame 7 bpa 0x107
cec 7 3 csp 0x201 mtms "ZX00-A02*00ABCDE" loc "U7.5-P1" present 0x0b functional 0x03
cable sw:1:1:4:2 sma:7:3:0:0
cable sma:7:3:0:1 sma:7:3:1:1
)";

using Bytes = std::vector<std::uint8_t>;

// Gives each test a fresh hwsim process, so tables and registers written by one test are not seen
// by another. Requests and answers pass one at a time through exchange(), and hw->control() shows
// what the simulated service processor really holds.
class CspHwsim : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/cluster.txt", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(true);
    // The requests name only a frame, cage and adapter, so the port that serves them has to be
    // entered before the first one is sent. No discovery runs here to do it.
    link.addCspPort(kCspPort, kFrame, kCage);
    link.start();
  }

  void TearDown() override { link.disconnect(); }

  // Builds one request, sends it and returns its decoded answer as class M.
  // `retries`: how often a request that got no answer is sent again.
  template <class M>
  std::unique_ptr<M> exchange(const std::function<void(PktLib&)>& build, int retries = 0) {
    // Builds exactly one request on the shared pkt and waits for its answer before returning, so
    // the next answer taken from the queue belongs to the next request. The return code is left to
    // the caller, because several tests expect a refusal.
    build(pkt);
    pkt.QueueRequests(retries);
    // The answer comes in milliseconds, or after a time-out for each
    // sending that got none; a wait past those is the fault.
    timeval wait{60 + 600 * retries, 0};
    MSG* m = nullptr;
    // The limit is 60 seconds without retries and 660 with one. A failure is recorded with
    // ADD_FAILURE because ASSERT can't be used in a function that returns a value.
    if (pkt.GetReply(m, &wait) != 0 || m == nullptr) {
      ADD_FAILURE() << "no answer";
      return nullptr;
    }
    // Owned before the cast is judged, so an answer of the wrong class is freed on the early
    // return; release() hands it over only after the cast has succeeded.
    std::unique_ptr<MSG> owned(m);
    auto* typed = dynamic_cast<M*>(m);
    if (typed == nullptr) {
      ADD_FAILURE() << "answer of type " << m->msgtypestr();
      return nullptr;
    }
    owned.release();
    return std::unique_ptr<M>(typed);
  }

  // The return code of an answer; -1 when none came.
  template <class M>
  static int code(const std::unique_ptr<M>& m) {
    // Lets a step that only prepares the test be checked in one expression, without reading
    // through a null pointer when no answer came.
    return m ? m->returncode : -1;
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
  PktLib pkt{kTaskQ, link.transport};
};

TEST_F(CspHwsim, RouteSliceWrittenClosedAndReadBack) {
  const loc_id_t adapter1 = loc_id_t::make(kFrame, kCage, 1);
  const Bytes data = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());

  auto open = exchange<OpenWriteTable_MSG>(
      [&](PktLib& p) { p.OpenWriteTable(adapter1, 5, 0x40, n, 0x80, 1, 0); });
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open->returncode, MSG_GOOD) << open->dumpText();
  // Each adapter has a slice of 0x8000 bytes, so offset 0x40 in the slice of adapter 1 is 1 *
  // 0x8000 + 0x40 = 0x8040 in the whole table.
  EXPECT_EQ(open->realoffset, 0x8040u) << "adapter 1's slice starts at 32,768";
  EXPECT_EQ(+open->hw.user1, 1);

  // The offset here is 0 because it counts from the place the open named: the bytes land at
  // 0x8040, as the control port shows below.
  auto write = exchange<WriteTableEntries_MSG>(
      [&](PktLib& p) { p.WriteTableEntries(adapter1, 5, 0, n, data.data(), 2, 0); });
  ASSERT_NE(write, nullptr);
  ASSERT_EQ(write->returncode, MSG_GOOD) << write->dumpText();

  auto close = exchange<CloseTableEntries_MSG>(
      [&](PktLib& p) { p.CloseTableEntries(adapter1, 5, 1, 3, 0); });
  ASSERT_NE(close, nullptr);
  ASSERT_EQ(close->returncode, MSG_GOOD) << close->dumpText();

  EXPECT_EQ(hw->control().cspTable(kFrame, kCage, 5, 0x8040, n), data)
      << "the service processor holds the bytes in adapter 1's slice";

  auto openRead = exchange<OpenReadTable_MSG>([&](PktLib& p) { p.OpenReadTable(adapter1, 5, 0); });
  ASSERT_NE(openRead, nullptr);
  ASSERT_EQ(openRead->returncode, MSG_GOOD);
  EXPECT_EQ(openRead->fileid, 5u);
  // The size is that of the whole table, eight slices of 0x8000 bytes or 262,144 in all, and not
  // that of one adapter's slice.
  EXPECT_EQ(openRead->filesize, 8u * 0x8000u);

  // For a read the offset counts from the start of the adapter's slice, so 0x40 is given again,
  // unlike the 0 of the write.
  auto read = exchange<ReadTableEntries_MSG>(
      [&](PktLib& p) { p.ReadTableEntries(adapter1, 5, 0x40, n, 0); });
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->returncode, MSG_GOOD) << read->dumpText();
  // The count and the pointer must both be right before the bytes are copied below, or the copy
  // would read outside the answer.
  ASSERT_EQ(read->bytecount, n);
  ASSERT_NE(read->dataoffset, nullptr);
  EXPECT_EQ(Bytes(read->dataoffset, read->dataoffset + n), data);

  auto readClose = exchange<CloseTableEntries_MSG>(
      [&](PktLib& p) { p.CloseTableEntries(adapter1, 5, 0x80, 0, 0); });
  ASSERT_NE(readClose, nullptr);
  EXPECT_EQ(readClose->returncode, MSG_GOOD);
}

TEST_F(CspHwsim, WriteToATableNotOpenedIsRefused) {
  const loc_id_t adapter0 = loc_id_t::make(kFrame, kCage, 0);
  // Two patterns, so that the table's contents tell which write landed: 0x11 for the accepted one,
  // 0x77 for those that must be refused.
  const Bytes first(8, 0x11), second(8, 0x77);
  auto write = exchange<WriteTableEntries_MSG>(
      [&](PktLib& p) { p.WriteTableEntries(adapter0, 7, 0, 8, second.data(), 0, 0); });
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->returncode, MSG_CSP_ERR);
  EXPECT_NE(+write->csp.status, 0) << "the CSP's own error status comes back";
  auto close = exchange<CloseTableEntries_MSG>(
      [&](PktLib& p) { p.CloseTableEntries(adapter0, 7, 1, 0, 0); });
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->returncode, MSG_CSP_ERR) << "a close without an open is refused too";

  // Once written and closed, the table takes no more writes until opened.
  ASSERT_EQ(code(exchange<OpenWriteTable_MSG>(
                [&](PktLib& p) { p.OpenWriteTable(adapter0, 7, 0, 8, 0x80, 0, 0); })),
            MSG_GOOD);
  ASSERT_EQ(code(exchange<WriteTableEntries_MSG>(
                [&](PktLib& p) { p.WriteTableEntries(adapter0, 7, 0, 8, first.data(), 0, 0); })),
            MSG_GOOD);
  ASSERT_EQ(code(exchange<CloseTableEntries_MSG>(
                [&](PktLib& p) { p.CloseTableEntries(adapter0, 7, 1, 0, 0); })),
            MSG_GOOD);
  auto late = exchange<WriteTableEntries_MSG>(
      [&](PktLib& p) { p.WriteTableEntries(adapter0, 7, 0, 8, second.data(), 0, 0); });
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->returncode, MSG_CSP_ERR);
  // Adapter 0 has the first slice, so its offset 0 is also offset 0 of the whole table.
  EXPECT_EQ(hw->control().cspTable(kFrame, kCage, 7, 0, 8), first) << "the refused write left no trace";
}

TEST_F(CspHwsim, ALongWriteWhoseAnswerIsLostGoesAgainWholeAndKeepsOnlyItsAnswer) {
  const loc_id_t adapter1 = loc_id_t::make(kFrame, kCage, 1);
  Bytes data(1000);
  // The factor 7 is odd, so any 256 bytes in a row are all different (1, 8, 15 and so on, modulo
  // 256), and a lost or shifted piece would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  ASSERT_EQ(code(exchange<OpenWriteTable_MSG>(
                [&](PktLib& p) { p.OpenWriteTable(adapter1, 5, 0, n, 0x80, 0, 0); })),
            MSG_GOOD);

  // Marks the end of the record before the write, so that record(from) below returns only later
  // frames. The fault is set after the open has been answered, which leaves the open undisturbed.
  const std::uint64_t from = hw->control().record().size();
  hw->control().fault("drop 1 type=90");
  auto write = exchange<WriteTableEntries_MSG>(
      [&](PktLib& p) { p.WriteTableEntries(adapter1, 5, 0, n, data.data(), 2, 0); }, 1);
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->returncode, MSG_GOOD) << write->dumpText();
  EXPECT_EQ(write->fileid, 5u);
  // This is the length of the answer; the request itself carried 20 + 1000 = 1020 bytes of
  // payload.
  EXPECT_EQ(+write->hw.length, 12) << "the answer: the head and the file id";
  EXPECT_FALSE(write->holdsLongRecord()) << "the answered write let its words go";

  std::vector<Bytes> sent;
  for (const auto& f : hw->control().record(from))
    if (f.msgtype() == CSP_WRITETBL) sent.push_back(f.payload());
  ASSERT_EQ(sent.size(), 2u) << "sent, its answer lost, sent again";
  EXPECT_EQ(sent[1], sent[0]) << "the second sending carries the same bytes";
  // Checked first because the next line skips the 20 bytes in front of the data, which needs a
  // payload at least that long.
  ASSERT_EQ(sent[0].size(), 20u + n);
  EXPECT_EQ(Bytes(sent[0].begin() + 20, sent[0].end()), data);

  ASSERT_EQ(code(exchange<CloseTableEntries_MSG>(
                [&](PktLib& p) { p.CloseTableEntries(adapter1, 5, 1, 0, 0); })),
            MSG_GOOD);
  // The table was opened at offset 0 for adapter 1, so the data begins where its slice does, at
  // 0x8000.
  EXPECT_EQ(hw->control().cspTable(kFrame, kCage, 5, 0x8000, n), data);
}

TEST_F(CspHwsim, ScomWriteThenReadReturnsTheValue) {
  const loc_id_t adapter1 = loc_id_t::make(kFrame, kCage, 1);
  const std::uint32_t addr = 0x2b010;
  const std::uint64_t value = 0x0123456789abcdefull;

  // The second argument picks the direction: 1 writes the value, 0 in the call below reads it. The
  // closing 4 and 5 are tags that come back in the header.
  auto write = exchange<SCOMRegister_MSG>(
      [&](PktLib& p) { p.AccessSCOMRegister(adapter1, 1, addr, value, 0, 4, 5); });
  ASSERT_NE(write, nullptr);
  ASSERT_EQ(write->returncode, MSG_GOOD) << write->dumpText();
  EXPECT_EQ(+write->hw.user1, 4);
  EXPECT_EQ(+write->hw.user2, 5);
  // Looks at the register through the control port, so that a mistake made the same way in writing
  // and reading could not cancel out.
  EXPECT_EQ(hw->control().scom(kFrame, kCage, 1, addr), value);

  auto read = exchange<SCOMRegister_MSG>(
      [&](PktLib& p) { p.AccessSCOMRegister(adapter1, 0, addr, 0, 0, 0, 0); });
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->returncode, MSG_GOOD);
  ASSERT_EQ(read->scomlist.size(), 1u);
  EXPECT_EQ(read->scomlist[0].regval, value);
  EXPECT_EQ(read->scomlist[0].SCOMaddr, addr);

  // The list form: a write under mask and a read of the same register.
  std::vector<MP_Regs_Cmd_t> list(2);
  // Command 2 writes under a mask and command 0 reads. Only the top byte is in dataMask, so
  // 0x0123456789abcdef becomes 0xff23456789abcdef; the second 0xff byte of regval is outside the
  // mask and has no effect.
  list[0].setCmd(2);
  list[0].chipID = MSG::ChipToDev(1);
  list[0].setAddr(addr);
  list[0].regval = 0xffff000000000000ull;
  list[0].dataMask = 0xff00000000000000ull;
  list[1].setCmd(0);
  list[1].chipID = MSG::ChipToDev(1);
  list[1].setAddr(addr);
  // The location names only the CEC, since each entry of the list carries its own adapter in
  // chipID.
  auto both = exchange<SCOMRegister_MSG>(
      [&](PktLib& p) { p.AccessSCOMRegister(loc_id_t::make(kFrame, kCage), list, 0, 0); });
  ASSERT_NE(both, nullptr);
  ASSERT_EQ(both->returncode, MSG_GOOD) << both->dumpText();
  ASSERT_EQ(both->scomlist.size(), 2u);
  // The entries are carried out in list order and answered in the same order, so the read in the
  // second entry already sees the masked write of the first.
  EXPECT_EQ(both->scomlist[1].regval, 0xff23456789abcdefull);
}

TEST_F(CspHwsim, IdentityAndLinkInformationDecode) {
  const loc_id_t cec = loc_id_t::make(kFrame, kCage);
  auto mtms = exchange<GetCECMTMS_MSG>([&](PktLib& p) { p.GetCECMTMS(cec, 0); });
  ASSERT_NE(mtms, nullptr);
  ASSERT_EQ(mtms->returncode, MSG_GOOD) << mtms->dumpText();
  ASSERT_NE(mtms->machine, nullptr);
  // The machine type and serial number are the two halves of the mtms in kCluster, split at the
  // asterisk.
  EXPECT_STREQ(mtms->machine, "ZX00-A02");
  EXPECT_STREQ(mtms->sn, "00ABCDE");

  auto lc = exchange<GetCECLocationCode_MSG>([&](PktLib& p) { p.GetCECLocationCode(cec, 0); });
  ASSERT_NE(lc, nullptr);
  ASSERT_EQ(lc->returncode, MSG_GOOD);
  EXPECT_STREQ(lc->locode, "U7.5-P1");
  EXPECT_EQ(+lc->cage, 3);

  // This local hides the fixture's member of the same name for the rest of the test.
  auto link = exchange<GetSmaLinkInfo_MSG>([&](PktLib& p) { p.GetSmaLinkInfo(cec); });
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->returncode, MSG_GOOD) << link->dumpText();
  // Present is 0x0b, binary 1011, and functional is 0x03, binary 0011, so adapter 3 is present but
  // not working. That is also why the list below has two entries and not three.
  EXPECT_TRUE(link->isPresent(3));
  EXPECT_FALSE(link->isFunctional(3));
  EXPECT_TRUE(link->isFunctional(0));
  ASSERT_EQ(link->smainfo.size(), 2u) << "one entry per working adapter";
  SMAlink_t l;
  // Extract() fills l and returns 0 on success, so its result is asserted before l is read.
  ASSERT_EQ(link->Extract(0, l), 0);
  EXPECT_EQ(l.SMAloc.frame(), kFrame);
}

}  // namespace
