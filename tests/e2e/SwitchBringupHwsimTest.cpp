// Switch boards brought up by the init core's switch objects against hwsim,
// in-process over the real transport: the daemon's start-up discovery
// announces the boards, the test hands every DCA reply to the init core's
// reply handlers (as the init loop's dispatch does) and reads the device
// database, the event log and hwsim's record and registers.
//
// Scenarios: a generated cluster (two planes of four NSBs and two ISBs,
// eight CECs) through power, risers, BIST, connection reads, enables and
// location ids; the fault fixture (wrap riser, bad risers, bad chip BIST,
// wrong location id, wrap plug, disabled on-board link, optical port
// without cable, diagnostics running, a mute chip); a backup console beside
// a master daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChipRegisters.h"
#include "ClusterFile.h"
#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "EventLog.h"
#include "HwsimControl.h"
#include "InitGlobals.h"
#include "MsgTypes.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "OrvdRun.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "SwitchInit.h"
#include "SwitchState.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "Wiring.h"

namespace {

__attribute__((init_priority(101))) orvtest::EarlyEnvironment environment("swbringup");

using Frames = std::vector<orvtest::HwsimControl::Frame>;

// One DCA command as hwsim recorded it.
struct Dca {
  std::uint8_t major = 0, minor = 0, ring = 0, chipmask = 0, user1 = 0;
  std::vector<std::uint8_t> data;
  std::uint16_t be16(std::size_t i) const { return static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]); }
  std::uint32_t be32(std::size_t i) const {
    return static_cast<std::uint32_t>(data[i]) << 24 | data[i + 1] << 16 | data[i + 2] << 8 | data[i + 3];
  }
  // The register addresses of a JTAG read.
  std::vector<std::uint32_t> readRegs() const {
    std::vector<std::uint32_t> r;
    for (std::size_t i = 0; i + 1 < data.size() && r.size() < data.size() / 2; i += 2) r.push_back(be16(i));
    return r;
  }
};

// The DCA commands this console sent to board f-c, in order.
std::vector<Dca> dcaCommands(const Frames& rec, unsigned frame, unsigned cage, std::uint32_t ip) {
  std::vector<Dca> out;
  for (const auto& f : rec) {
    const auto p = f.payload();
    if (f.major() != 0x80 || p.size() < 15 || p[0] != 0x71 || f.frame() != frame || f.cage() != cage) continue;
    if (f.ip() != ip) continue;
    Dca d;
    d.major = p[5];
    d.minor = p[6];
    d.ring = p[7];
    d.chipmask = p[8];
    d.user1 = f.bytes.size() > 28 ? f.bytes[28] : 0;
    d.data.assign(p.begin() + 15, p.begin() + 15 + std::min<std::size_t>(2u * p[9], p.size() - 15));
    if (d.major == 2 && d.minor == 0x72) d.data.resize(2u * p[10]);  // a read's data is its addresses
    out.push_back(d);
  }
  return out;
}

devdb::status_t status(loc_id_t l, unsigned port) { return swdb::status(l, port); }
devdb::status_t status(loc_id_t l) { return swdb::status(l); }
lnk_id_t nbr(loc_id_t l, unsigned port) {
  lnk_id_t n;
  unsigned p = 0;
  swdb::neighbor(l, port, n.loc_id, p);
  n.port = p;
  return n;
}
loc_id_t chipAt(unsigned frame, unsigned cage, unsigned chip) { return loc_id_t::make(frame, cage, chip); }

std::size_t eventCount(const std::string& text) {
  const std::string log = orvtest::readFile(qel::eventLogPath());
  std::size_t n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

class SwitchBringup : public ::testing::Test {
 protected:
  void start(const std::string& clusterText, bool registerFirst = true) {
    auto parsed = hwsim::parseCluster(clusterText);
    ASSERT_TRUE(std::holds_alternative<hwsim::ClusterModel>(parsed)) << std::get<hwsim::LoadError>(parsed).text;
    model = std::get<hwsim::ClusterModel>(parsed);
    root.write("/cluster.txt", clusterText);
    hw = std::make_unique<orvtest::HwsimProcess>(root, root.path("/cluster.txt"));
    if (registerFirst) connectConsole();
  }
  void connectConsole() {
    initCoreStartup();
    devDB.clearTables();
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::frameoption = true;  // frames numbered by their BPAs, as the daemon runs
    ORV_Comm comm;
    ASSERT_EQ(comm.Register(), 0);
    ASSERT_EQ(comm.VPortMapping(), 0);
    link.start();
  }
  void TearDown() override {
    link.disconnect();
    for (int q : {INIT_MSGQ, ROUTE_MSGQ, RECOV_MSGQ}) orvtest::drain(q);
  }

  // Hands the init queue's messages to the init core as its loop would,
  // for the switch side only, until `done` holds; false on a time-out.
  bool drive(const std::function<bool()>& done) {
    for (int idle = 0; !done();) {
      MSG* raw = nullptr;
      timeval wait{2, 0};
      if (pkt.GetMsg(raw, &wait) != 0 || raw == nullptr) {
        if (++idle > 60) {
          ADD_FAILURE() << "no more messages; " << init.SwInitList.size() << " boards";
          for (const SwitchInit& s : init.SwInitList)
            ADD_FAILURE() << s.locid.str() << " state " << s.state << " connx " << s.ackCount(JREADCONNX)
                          << " bist " << s.ackCount(QBIST);
          return false;
        }
        continue;
      }
      std::unique_ptr<MSG> m(raw);
      int rc = 0;
      switch (m->hw.msgtype) {
        case QV_NEWSSP:
          rc = init.NewSSP(m.get());
          SS.addSwitch(m->hw.loc);
          break;
        case DCA_SWITCHPOWERSTATUS: rc = init.DcaSwitchPowerStatusReply(m.get()); break;
        case DCA_RISERINVENTORY: rc = init.DcaRiserInventoryReply(m.get()); break;
        case DCA_READRISERI2C: rc = init.DcaReadRiserI2CReply(m.get()); break;
        case DCA_RISERBIST: rc = init.DcaRiserBistReply(m.get()); break;
        case DCA_SWJTAGREAD: rc = init.DcaSwJtagReadReply(m.get()); break;
        case DCA_SWJTAGWRITE: rc = init.DcaSwJtagWriteReply(m.get()); break;
        case DCA_SWJTAGMULTI: rc = init.DcaSwJtagMultiReply(m.get()); break;
        case DCA_SWJTAGMASK: rc = init.DcaSwJtagMaskReply(m.get()); break;
        default: break;
      }
      EXPECT_EQ(rc, 0) << m->msgtypestr();
    }
    return true;
  }
  // Every announced board has read its connections.
  bool connectionsRead(std::size_t boards) {
    if (init.SwInitList.size() != boards) return false;
    for (const SwitchInit& s : init.SwInitList)
      if (s.state < S_INIT_STARTED || s.ackCount(JREADCONNX) != 0 || s.ackCount(QBIST) != 0) return false;
    return true;
  }
  bool repliesIn() {
    for (const SwitchInit& s : init.SwInitList)
      for (const auto& l : s.ack_list)
        if (!l.empty()) return false;
    return true;
  }
  // The boards' types and switch numbers as topology recognition records
  // them, from the model.
  void recordTypes() {
    unsigned n = 1;
    for (const auto& b : model.switches)
      devDB.setTypeSwitch(b.frame, static_cast<std::uint16_t>(b.cage), b.kind == hwsim::BoardKind::ISB ? ISB : NSB,
                          static_cast<std::uint16_t>(n++));
  }

  orvtest::TempRoot root;
  hwsim::ClusterModel model;
  std::unique_ptr<orvtest::HwsimProcess> hw;
  orvtest::TransportLink link;
  ORV_Init init;
};

std::string generated() {
  hwsim::GenerateOptions o;
  o.nsbs = 4;
  o.planes = 2;
  o.cecs = 8;
  auto m = hwsim::generateCluster(o);
  return hwsim::formatCluster(std::get<hwsim::ClusterModel>(m));
}

TEST_F(SwitchBringup, GeneratedBoardsAreBroughtUpOneStepAtATime) {
  start(generated());
  const std::size_t boards = model.switches.size();
  ASSERT_TRUE(drive([&] { return connectionsRead(boards); }));
  const std::uint32_t me = XferLib::getipaddr();
  const Frames rec = hw->control().record();

  const std::vector<std::vector<std::uint32_t>> groups = {{0x36, 0x34, 0x0b}, {0x0c, 0x0d, 0x0e}, {0x9c, 0x94, 0x95},
                                                          {0x96, 0x97, 0x98}, {0x99, 0x9a, 0x9b}, {0x30, 0x32, 0x1f}};
  for (const auto& b : model.switches) {
    SCOPED_TRACE("f" + std::to_string(b.frame) + "-" + std::to_string(b.cage));
    auto cmds = dcaCommands(rec, b.frame, b.cage, me);
    ASSERT_EQ(cmds.size(), 4u + 16u + 6u);
    EXPECT_EQ(cmds[0].minor, 0x53);
    EXPECT_EQ(cmds[0].user1, 0x11);
    EXPECT_EQ(cmds[1].minor, 0x69);
    EXPECT_EQ(cmds[2].major, 0x49);
    EXPECT_EQ(cmds[3].minor, 0x77);
    EXPECT_EQ(cmds[3].chipmask, 0xff);
    EXPECT_EQ(cmds[3].readRegs().size(), 9u);  // three addresses, three values of two words
    EXPECT_EQ(cmds[3].be16(0), 0x40);
    EXPECT_EQ(cmds[3].be16(4), 0x42);
    std::set<unsigned> rings;
    for (unsigned i = 4; i < 20; ++i) {
      EXPECT_EQ(cmds[i].minor, 0x42);
      rings.insert(cmds[i].ring);
    }
    EXPECT_EQ(rings.size(), 16u);
    for (unsigned g = 0; g < 6; ++g) {
      EXPECT_EQ(cmds[20 + g].minor, 0x72);
      EXPECT_EQ(cmds[20 + g].chipmask, 0xff);
      EXPECT_EQ(cmds[20 + g].readRegs(), groups[g]);
    }
    EXPECT_EQ(eventCount("SystemEvent 4031 SwtInitBeg " + std::to_string(b.frame) + " " + std::to_string(b.cage)), 1u);
    for (unsigned c = 0; c < 8; ++c) {
      EXPECT_EQ(status(chipAt(b.frame, b.cage, c)), devdb::POWERED_ON) << c;
      // On-board links, both ends.
      for (unsigned j = 0; j < 4 && c < 4; ++j) {
        lnk_id_t n = nbr(chipAt(b.frame, b.cage, c), 4 + j);
        EXPECT_TRUE(sameChip(n.loc_id, chipAt(b.frame, b.cage, 4 + j)) && n.port == 4 + c) << c << " " << j;
      }
    }
    EXPECT_TRUE(SS.handleErrors(chipAt(b.frame, b.cage, 0)));
  }
  // Every cable on both ends, its ports up.
  for (const auto& k : model.cables) {
    const loc_id_t a = chipAt(k.a.frame, k.a.cage, k.a.chip);
    if (k.a.kind == hwsim::EndKind::Switch && k.b.kind == hwsim::EndKind::Switch) {
      const loc_id_t b = chipAt(k.b.frame, k.b.cage, k.b.chip);
      lnk_id_t na = nbr(a, k.a.port), nb = nbr(b, k.b.port);
      EXPECT_TRUE(sameChip(na.loc_id, b) && na.port == k.b.port) << hwsim::describe(k.a);
      EXPECT_TRUE(sameChip(nb.loc_id, a) && nb.port == k.a.port) << hwsim::describe(k.b);
      for (auto [l, p] : {std::pair{a, k.a.port}, std::pair{b, k.b.port}}) {
        devdb::status_t s = status(l, p);
        EXPECT_TRUE(s == devdb::RCVR_GOOD || s == devdb::INITIALIZED) << hwsim::describe(k.a) << " " << s;
      }
    }
  }
  // Node ports linked to their adapters.
  for (const auto& k : model.cables) {
    const hwsim::CableEnd& sw = k.a.kind == hwsim::EndKind::Switch ? k.a : k.b;
    const hwsim::CableEnd& ad = k.a.kind == hwsim::EndKind::Adapter ? k.a : k.b;
    if (sw.kind != hwsim::EndKind::Switch || ad.kind != hwsim::EndKind::Adapter) continue;
    lnk_id_t n = nbr(chipAt(sw.frame, sw.cage, sw.chip), sw.port);
    EXPECT_TRUE(sameChip(n.loc_id, loc_id_t::make(ad.frame, ad.cage, ad.chip)) && n.port == ad.port)
        << hwsim::describe(sw);
    EXPECT_EQ(n.loc_id.type(), static_cast<unsigned>(SMA));
  }

  // Enables, once topology has named the boards.
  recordTypes();
  hw->control().clearRecord();
  for (SwitchInit& s : init.SwInitList) s.sendEnables();
  ASSERT_TRUE(drive([&] { return repliesIn(); }));
  const Frames enables = hw->control().record();
  for (const auto& b : model.switches) {
    SCOPED_TRACE("f" + std::to_string(b.frame) + "-" + std::to_string(b.cage));
    const bool isb = b.kind == hwsim::BoardKind::ISB;
    auto cmds = dcaCommands(enables, b.frame, b.cage, me);
    ASSERT_EQ(cmds.size(), isb ? 3u : 6u);
    EXPECT_EQ(cmds.back().minor, 0x78);  // the send-enable masked write
    auto& ctl = hw->control();
    for (unsigned c = 0; c < 8; ++c) {
      const std::uint32_t en = ctl.chipRegister(b.frame, b.cage, c, 0x1f);
      EXPECT_EQ(en, !isb && c >= 4 ? 0xffff0f00u : 0xffffff00u) << c;
    }
    EXPECT_EQ(ctl.chipRegister(b.frame, b.cage, 4, 0x23), isb ? 0x00ff00ffu : 0x000f000fu);
    if (!isb) {
      // 0x24 of chips 0-3: each chip's up ports.
      for (unsigned c = 0; c < 4; ++c) {
        std::uint32_t want = 0xff0000ff;
        for (unsigned p = 0; p < 8; ++p)
          if (hwsim::portPath(model, b, c, p).up) want |= 0x8000u >> p;
        EXPECT_EQ(ctl.chipRegister(b.frame, b.cage, c, 0x24), want) << c;
      }
    }
    EXPECT_EQ(status(chipAt(b.frame, b.cage, 2)), devdb::INITIALIZED);
  }

  // Location ids with each board's network and plane.
  for (const auto& b : model.switches)
    for (unsigned c = 0; c < 8; ++c) {
      devdb::loc_id_t d = dbLoc(chipAt(b.frame, b.cage, c));
      devDB.setNetworkPlane(d, 1, b.plane == 2 ? 1 : 0);
    }
  for (SwitchInit& s : init.SwInitList) s.updateSwitchLocids();
  ASSERT_TRUE(drive([&] { return repliesIn(); }));
  for (const SwitchInit& s : init.SwInitList) EXPECT_TRUE(s.canDelete());
  const auto& first = model.switches.front();
  loc_id_t word = chipAt(first.frame, first.cage, 0);
  swdb::networkPlane(word);
  word.setType(first.kind == hwsim::BoardKind::ISB ? ISB : NSB);
  EXPECT_EQ(hw->control().chipRegister(first.frame, first.cage, 0, 0x34), word.word);
  // The far end of chip 0 port 0 sees it at once.
  auto far = model.farEnd(hwsim::CableEnd{hwsim::EndKind::Switch, first.frame, first.cage, 0, 0});
  ASSERT_TRUE(far && far->kind == hwsim::EndKind::Switch);
  EXPECT_EQ(hw->control().chipRegister(far->frame, far->cage, far->chip, 0x94 + far->port), word.word);
}


// The fault fixture: each fault gives its event log entry and its status.
TEST_F(SwitchBringup, FaultsAreLoggedAndRecorded) {
  start(orvtest::readFile(std::string(ORV_SWITCH_FIXTURES) + "/switch-faults.cluster"));
  ASSERT_TRUE(drive([&] { return connectionsRead(2); }));
  // f9-3 is powered off: dropped at its power status.
  for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(status(chipAt(9, 3, c)), devdb::POWERED_OFF);
  const loc_id_t b = chipAt(9, 1, 0);
  auto at = [](unsigned c) { return chipAt(9, 1, c); };
  // The extended reference code of an entry of f9-1.
  auto erc = [](unsigned low) {
    char t[32];
    std::snprintf(t, sizeof t, "erc=0x%016llx", (9ull << 28) | (1ull << 20) | low);
    return std::string(t);
  };
  struct Case {
    const char* what;
    std::string entry;  // class, component and code, then the location
    std::string text;
  };
  const Case cases[] = {
      {"wrap riser", "SwtHWErr 80 61694 flags=0x100 " + erc(0x04310), "\"Riser Wrap Installed\""},
      {"bad riser", "SwtHWErr 80 2 flags=0x100 " + erc(0x04510), "\"Riser error\""},
      {"bad riser BIST", "SwtHWErr 80 61681 flags=0x100 " + erc(0x04810), "\"Bad RS_bist\""},
      {"bad chip BIST", "SwtHWErr 16 61681 flags=0x100 " + erc(0x03120), "\"Bad bist\""},
      {"wrong chip in the location id", "SwtHWErr 16 61689 flags=0x100 " + erc(0x03130), "\"Bad locid reg\""},
      {"wrap plug", "SwtHWErr 32 61694 flags=0x100 " + erc(0x03803), "\"Wrap plug Installed \""},
      {"on-board link disabled", "SwtHWErr 32 61695 flags=0x100 " + erc(0x03165), "\"Onboard link Disabled \""},
      {"mute chip: signature", "SwtHWErr 16 61681 flags=0x100 " + erc(0x03170), "\"Bad bist\""},
      {"mute chip: location id", "SwtHWErr 16 61689 flags=0x100 " + erc(0x03170), "\"Bad locid reg\""},
  };
  const std::string log = orvtest::readFile(qel::eventLogPath());
  for (const Case& c : cases) {
    bool found = false;
    for (std::size_t at = log.find(c.entry); at != std::string::npos && !found; at = log.find(c.entry, at + 1))
      found = log.compare(log.find('"', at), c.text.size(), c.text) == 0;
    EXPECT_TRUE(found) << c.what << ": " << c.entry;
  }
  EXPECT_EQ(swdb::riserType(at(5), 0), 3);      // the wrap riser
  EXPECT_EQ(status(at(5), 0), devdb::WRAPPED);  // its ports see themselves, with no wrap-plug entry
  EXPECT_EQ(eventCount(erc(0x03501)), 0u);
  EXPECT_EQ(swdb::riserType(at(1), 0), 128);
  EXPECT_EQ(status(at(3)), devdb::BAD_LOCATION_ID);
  EXPECT_EQ(status(at(7)), devdb::BAD_LOCATION_ID);
  EXPECT_EQ(status(at(0), 3), devdb::WRAPPED);
  EXPECT_EQ(status(at(6), 5), devdb::KNOWN_DISABLED);
  EXPECT_EQ(status(at(4), 0), devdb::PROBABLY_DISABLED);  // optical, its transceiver without a cable
  EXPECT_EQ(status(at(2)), devdb::POWERED_ON);            // a bad signature keeps the chip
  EXPECT_EQ(status(at(0), 0), devdb::INITIALIZED);        // the sound link, recorded from both ends
  auto it = init.locateSwInit(b);
  ASSERT_NE(it, init.SwInitList.end());
  EXPECT_EQ(it->chip_error_mask, 0x88);
  // Diagnostics left running by an earlier daemon: their register is reset.
  ASSERT_TRUE(drive([&] { return repliesIn(); }));
  EXPECT_EQ(hw->control().chipRegister(9, 1, 1, 0x30), 0u);
}

// A backup console reads as the master does, writes nothing, and handles
// every board's errors.
TEST_F(SwitchBringup, ABackupReadsAndWritesNothing) {
  start(generated(), false);
  // Another console stands first in the registration list: this one is a
  // backup.
  hw->control().command("reglist set 10.1.2.3/1/0");
  connectConsole();
  ASSERT_FALSE(ORV_Glob::isaSNM());
  const std::size_t boards = model.switches.size();
  ASSERT_TRUE(drive([&] { return connectionsRead(boards); }));
  const Frames rec = hw->control().record();
  for (const auto& b : model.switches) {
    SCOPED_TRACE("f" + std::to_string(b.frame) + "-" + std::to_string(b.cage));
    auto cmds = dcaCommands(rec, b.frame, b.cage, XferLib::getipaddr());
    ASSERT_EQ(cmds.size(), 3u + 16u + 6u);  // no reset write
    for (const Dca& d : cmds) EXPECT_TRUE(d.minor != 0x77 && d.minor != 0x57 && d.minor != 0x78) << +d.minor;
    EXPECT_TRUE(SS.handleErrors(chipAt(b.frame, b.cage, 0)));
    EXPECT_EQ(status(chipAt(b.frame, b.cage, 5)), devdb::POWERED_ON);
  }
  for (const SwitchInit& s : init.SwInitList) EXPECT_NE(s.state, S_UNUSEABLE);
  EXPECT_TRUE(orvtest::drain(INIT_MSGQ).empty());  // nothing came back refused
}
}  // namespace
