// Routing's table transfer against hwsim over loopback, as the route task
// uses it: an adapter's route and path tables downloaded and found in the
// simulated service processor's slices and read back again, the requests
// answered one reply each with the operation's tag, the MP flag words,
// the update of the adapter's own tables from the flash copy, the
// MP-available and broadcast registers, a switch board's MLT registers, and
// a backup console that sends no write at all.
//
// The test runs the real transport the way the daemon does (one thread
// sends, one receives and runs the time-out pass); the requests are built on
// the route task's packet library and their replies taken off the route
// queue with it.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AdapterRoutes.h"
#include "CSP_MSG.h"
#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "HwsimControl.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PathTable.h"
#include "PktLib.h"
#include "DaemonEnvironment.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "XferLib.h"
#include "routeIO.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("routeio", "20");

constexpr std::uint32_t kSwitchBpa = 0x101, kCecBpa = 0x107, kCsp = 0x201;
constexpr unsigned kFrame = 7, kCage = 3;
const loc_id_t kBoard = loc_id_t::make(1, 2);

// A switch board in frame 1, and CEC 7-3 with all eight adapters working.
const char* kCluster = R"(frame 1 bpa 0x101
switch 1 2 nsb
frame 7 bpa 0x107
cec 7 3 csp 0x201 mtms "ZX00-A02*00ABCDE" loc "U7.5-P1" present 0xff functional 0xff
)";

using Bytes = std::vector<std::uint8_t>;

loc_id_t adapter(unsigned chip) { return loc_id_t::make(kFrame, kCage, chip, SMA); }

// The device database lists the adapter of `chip` in the CEC.
void addAdapter(unsigned chip) {
  ASSERT_EQ(DeviceDB().createSMAEntries(devdb::loc_id_t(adapter(chip).word)), 0);
}

std::vector<std::uint64_t>& routeSet(AdapterRoutes& ar, int k) {
  switch (k) {
    case 0: return ar.route0;
    case 1: return ar.route1;
    case 2: return ar.route2;
    default: return ar.route3;
  }
}

// Route words that name their adapter, set and destination.
std::unique_ptr<AdapterRoutes> routesOf(int src) {
  auto ar = std::make_unique<AdapterRoutes>(TOP_512, src);
  for (int k = 0; k < 4; ++k)
    for (int d = 0; d < 1024; ++d)
      routeSet(*ar, k)[static_cast<std::size_t>(d)] = (0xC0ull + static_cast<std::uint64_t>(src)) << 56 |
                                                      static_cast<std::uint64_t>(k) << 40 |
                                                      static_cast<std::uint64_t>(d) << 8 | 0x11;
  return ar;
}

// The big-endian words of `bytes`.
std::vector<std::uint64_t> wordsOf(const Bytes& bytes) {
  std::vector<std::uint64_t> w;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) w.push_back(orv::getBe64(bytes.data() + i));
  return w;
}

class RouteIOHwsim : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/cluster.txt", kCluster);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::setSNM(true);
    link.addBpaPort(kSwitchBpa, 1);
    link.addBpaPort(kCecBpa, kFrame);
    link.addCspPort(kCsp, kFrame, kCage);
    link.start();
  }

  void TearDown() override {
    ORV_Glob::setSNM(true);
    link.disconnect();
    DeviceDB().clearTables();
  }

  // The next reply on the route queue; null when none came.
  std::unique_ptr<MSG> reply(long seconds = 60) {
    timeval wait{seconds, 0};  // answers come in milliseconds; the time-out is the fault
    MSG* m = nullptr;
    if (pkt.GetReply(m, &wait) != 0 || m == nullptr) return nullptr;
    return std::unique_ptr<MSG>(m);
  }

  // Exactly `n` replies, all good and tagged `tag` (any tag when it is
  // negative), then no more.
  std::vector<std::unique_ptr<MSG>> replies(int n, int tag) {
    std::vector<std::unique_ptr<MSG>> out;
    for (int i = 0; i < n; ++i) {
      auto m = reply();
      if (!m) {
        ADD_FAILURE() << "reply " << i << " of " << n << " did not come";
        break;
      }
      EXPECT_EQ(m->returncode, MSG_GOOD) << m->dumpText();
      if (tag >= 0) {
        EXPECT_EQ(+m->hw.user1, tag) << m->msgtypestr();
      }
      out.push_back(std::move(m));
    }
    timeval shortWait{0, 300000};
    MSG* extra = nullptr;
    if (pkt.GetReply(extra, &shortWait) == 0 && extra != nullptr) {
      ADD_FAILURE() << "one reply more than counted: " << extra->msgtypestr();
      delete extra;
    }
    return out;
  }

  // Route set k of an adapter's slice of table `id`, as hwsim holds it.
  std::vector<std::uint64_t> routeSlice(unsigned id, unsigned chip, int k, int n) {
    return wordsOf(hw->control().cspTable(kFrame, kCage, id, chip * 0x8000u + static_cast<unsigned>(k) * 0x2000u,
                                          8u * static_cast<unsigned>(n)));
  }

  orvtest::TempRoot root;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
  PktLib pkt{ROUTE_MSGQ, link.transport};
  routeIO io{pkt};
};

TEST_F(RouteIOHwsim, AdapterTablesLandInTheirSlicesAndReadBack) {
  const struct {
    int endpoints;
    unsigned chip;
  } cases[] = {{16, 0}, {200, 3}, {1024, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE("endpoints " + std::to_string(c.endpoints) + " chip " + std::to_string(c.chip));
    auto ar = routesOf(static_cast<int>(c.chip) + 40);
    auto pt = std::make_unique<PathTable>(TOP_512);
    pt->setPathTable(static_cast<int>(c.chip) + 40, 2);

    int magic = 0;
    ASSERT_EQ(io.downloadRoutes(ar.get(), adapter(c.chip), c.endpoints, 1, magic), 0);
    replies(magic, 1);
    for (int k = 0; k < 4; ++k) {
      std::vector<std::uint64_t> expected;
      for (int d = 0; d < c.endpoints; ++d) expected.push_back(ar->getRoute(d, k));
      EXPECT_EQ(routeSlice(5, c.chip, k, c.endpoints), expected) << "route set " << k;
    }

    ASSERT_EQ(io.downloadPaths(pt.get(), adapter(c.chip), c.endpoints, 1, magic), 0);
    replies(magic, 1);
    std::vector<std::uint64_t> paths;
    for (int d = 0; d < c.endpoints; ++d) paths.push_back(pt->getPath(d));
    EXPECT_EQ(wordsOf(hw->control().cspTable(kFrame, kCage, 6, c.chip * 0x2000u, 8u * c.endpoints)), paths);

    // Read back through the CSP: an open, the loads, a close.
    const int loads = (c.endpoints + 127) / 128;
    for (int k = 0; k < 4; ++k) {
      io.uploadRoutes(adapter(c.chip), c.endpoints, k);
      std::vector<std::uint64_t> back;
      for (auto& m : replies(loads + 2, 0))
        if (auto* r = dynamic_cast<ReadTableEntries_MSG*>(m.get()); r != nullptr && r->dataoffset != nullptr) {
          auto w = wordsOf(Bytes(r->dataoffset, r->dataoffset + r->bytecount));
          back.insert(back.end(), w.begin(), w.end());
        }
      std::vector<std::uint64_t> expected;
      for (int d = 0; d < c.endpoints; ++d) expected.push_back(ar->getRoute(d, k));
      EXPECT_EQ(back, expected) << "route set " << k << " read back";
    }
  }
}

TEST_F(RouteIOHwsim, UpdateFromFlashCopiesItsRangeIntoTheAdapterTable) {
  auto ar = routesOf(9);
  int magic = 0;
  io.downloadRoutes(ar.get(), adapter(2), 1024, 1, magic);
  replies(magic, 1);

  // Entries 10-29 of route set 1 only.
  io.updateHWfromFlash(adapter(2), 0, 0x400 + 10, 20);
  replies(2, 0x13);
  const std::vector<std::uint64_t> own = routeSlice(0x8005, 2, 1, 1024);
  for (int d = 0; d < 1024; ++d)
    EXPECT_EQ(own[static_cast<std::size_t>(d)], d >= 10 && d < 30 ? ar->getRoute(d, 1) : 0u) << "dest " << d;
  EXPECT_EQ(routeSlice(0x8005, 2, 0, 1024), std::vector<std::uint64_t>(1024, 0)) << "route set 0 untouched";

  // A link-up download ends with every written entry taken into the adapter.
  auto fresh = routesOf(10);
  io.downloadRoutes(fresh.get(), adapter(4), 200, 0x19, magic);
  EXPECT_EQ(magic, 10);
  auto got = replies(magic + 8, -1);
  ASSERT_EQ(got.size(), 18u);
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(+got[i]->hw.user1, i < 10 ? 0x19 : 0x13) << "the download, then four updates";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(routeSlice(0x8005, 4, k, 200), routeSlice(5, 4, k, 200)) << "set " << k;
}

TEST_F(RouteIOHwsim, ValidWordsLandLeastSignificantByteFirst) {
  for (int type : {0, 1}) {
    io.downloadMPflags(adapter(2), type == 0 ? 0x08 : 0x0102, type, 0x19);
    auto r = replies(3, -1);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(+r[0]->hw.user1, 0x19);
    EXPECT_EQ(+r[1]->hw.user1, 0) << "the write carries no tag";
    EXPECT_EQ(+r[2]->hw.user1, 0x19);
  }
  EXPECT_EQ(hw->control().cspTable(kFrame, kCage, 3, 0x38, 4), (Bytes{8, 0, 0, 0}));
  EXPECT_EQ(hw->control().cspTable(kFrame, kCage, 3, 0x78, 4), (Bytes{2, 1, 0, 0}));

  for (unsigned chip : {0u, 1u, 2u, 3u}) addAdapter(chip);
  std::list<loc_id_t> listed = {adapter(1), adapter(3)};
  io.clearMPflags(listed, 2);
  replies(3, 0x27);
  Bytes expected(0x60, 0);
  for (unsigned c : {0u, 2u}) expected[4 * c] = expected[4 * (16 + c)] = 2;
  EXPECT_EQ(hw->control().cspTable(kFrame, kCage, 3, 0x30, 0x60), expected);

  io.uploadMPflags(adapter(0), 0);
  auto up = replies(3, 0);
  ASSERT_EQ(up.size(), 3u);
  auto* read = dynamic_cast<ReadTableEntries_MSG*>(up[1].get());
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->bytecount, 32u);
  EXPECT_EQ(Bytes(read->dataoffset, read->dataoffset + 32), Bytes(expected.begin(), expected.begin() + 32));
}

TEST_F(RouteIOHwsim, AdapterRegistersChangeOnlyWhereAsked) {
  const std::uint64_t before = 0x0fff00000000abcdull;
  hw->control().setScom(kFrame, kCage, 5, 0x6050, before);
  io.setMPavail(adapter(5));
  replies(1, 0);
  EXPECT_EQ(hw->control().scom(kFrame, kCage, 5, 0x6050), before | 1ull << 60) << "bit 60 and no other";

  const std::uint64_t reg = 0x0000100000000000ull;
  io.downloadBcast(adapter(5), reg, 0);
  replies(4, 0);
  for (std::uint32_t addr : {0x28840u, 0x28850u, 0x28860u, 0x28870u})
    EXPECT_EQ(hw->control().scom(kFrame, kCage, 5, addr), reg) << std::hex << addr;
  io.uploadBcast(adapter(5), 0);
  for (auto& m : replies(4, 0)) {
    auto* s = dynamic_cast<SCOMRegister_MSG*>(m.get());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->scomlist.size(), 1u);
    EXPECT_EQ(s->scomlist[0].regval, reg);
  }
}

TEST_F(RouteIOHwsim, MltRegistersOfTheEightChips) {
  std::vector<std::uint32_t> mlt;
  for (std::uint32_t i = 0; i < 8; ++i) mlt.push_back(i);
  for (unsigned c = 0; c < 8; ++c) {
    hw->control().setChipRegister(1, 2, c, 0x34, 0x3400 + c);
    hw->control().setChipRegister(1, 2, c, 0x44, 0x4400 + c);
  }
  io.downloadMLT(kBoard, mlt);
  replies(1, 0);
  for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(hw->control().chipRegister(1, 2, c, 0x92), c);

  io.uploadMLT(kBoard);
  auto up = replies(1, 0);
  ASSERT_EQ(up.size(), 1u);
  auto* r = dynamic_cast<SwJtagRead_MSG*>(up[0].get());
  ASSERT_NE(r, nullptr);
  for (unsigned c = 0; c < 8; ++c) {
    ASSERT_EQ(r->regvals[c].size(), 3u) << "chip " << c;
    EXPECT_EQ(r->regvals[c][0].addr, 0x34u);
    EXPECT_EQ(r->regvals[c][0].value, 0x3400 + c);
    EXPECT_EQ(r->regvals[c][1].value, 0x4400 + c);
    EXPECT_EQ(r->regvals[c][2].addr, 0x92u);
    EXPECT_EQ(r->regvals[c][2].value, c);
  }
}

TEST_F(RouteIOHwsim, ABackupSendsNoWriteButStillReads) {
  ORV_Glob::setSNM(false);
  addAdapter(0);
  hw->control().clearRecord();
  auto ar = routesOf(1);
  PathTable pt(TOP_512);
  pt.setPathTable(1, 2);
  int magic = 0;
  std::list<loc_id_t> listed = {adapter(0)};
  std::vector<std::uint32_t> mlt(8, 5);
  io.downloadRoutes(ar.get(), adapter(0), 16, 0x19, magic);
  io.downloadPaths(&pt, adapter(0), 16, 0x19, magic);
  io.updateHWfromFlash(adapter(0), 0, 0, 16);
  io.downloadMPflags(adapter(0), 1, 0, 1);
  io.clearMPflags(listed, 1);
  io.setMPavail(adapter(0));
  io.downloadBcast(adapter(0), 1, 0);
  io.downloadMLT(kBoard, mlt);

  // The reads go out; the table close comes back refused at once.
  io.uploadRoutes(adapter(0), 16, 0);
  io.uploadMLT(kBoard);
  std::multiset<int> types, codes;
  for (int i = 0; i < 4; ++i) {
    auto m = reply();
    ASSERT_NE(m, nullptr);
    types.insert(m->hw.msgtype);
    const int expected = m->hw.msgtype == CSP_CLOSETBL ? MSG_NOT_SNM : MSG_GOOD;
    EXPECT_EQ(m->returncode, expected) << m->dumpText();
  }
  EXPECT_EQ(types, (std::multiset<int>{CSP_OPENREADTABLE, CSP_READTBL, CSP_CLOSETBL, DCA_SWJTAGREAD}));

  std::set<int> sent;
  for (const auto& f : hw->control().record()) sent.insert(f.msgtype());
  EXPECT_EQ(sent, (std::set<int>{CSP_OPENREADTABLE, CSP_READTBL, DCA_SWJTAGREAD}))
      << "no open for writing, write, close or SCOM write reached the hardware";
}

}  // namespace
