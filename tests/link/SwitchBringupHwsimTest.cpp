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
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CSPInit.h"
#include "ChipRegisters.h"
#include "ClusterFile.h"
#include "DCA_MSG.h"
#include "DaemonEnvironment.h"
#include "DeviceDB.h"
#include "EventLog.h"
#include "HwsimControl.h"
#include "InitContext.h"
#include "InitGlobals.h"
#include "MsgTypes.h"
#include "ORV_Comm.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "OrvdProcess.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "SwitchInit.h"
#include "SwitchState.h"
#include "TestSupport.h"
#include "TransportLink.h"
#include "Orv_MSG.h"
#include "SwitchEvent.h"
#include "Wiring.h"

namespace {

const auto* const daemonEnvironment = orvtest::addDaemonEnvironment("swbringup", "20");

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
  return static_cast<std::size_t>(orvtest::countOf(orvtest::readFile(qel::eventLogPath()), text));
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
    initCoreStartup(orvtest::processTransport());
    init.buildTrackers();
    ASSERT_TRUE(link.connect(hw->port()));
    ORV_Glob::frameoption = true;  // frames numbered by their BPAs, as the daemon runs
    ORV_Comm comm{orvtest::processTransport()};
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
        case QV_NEWSSP: rc = init.NewSSPNotice(m.get()); break;
        case AD_SWITCHLINKUP: rc = init.SwitchLinkUpAsync(m.get()); break;
        case AD_RISERUNPLUG: rc = init.RiserUnplugAsync(m.get()); break;
        case AD_POWERONSEQUENCECOMPLETE: rc = init.PowerOnCompleteAsync(m.get()); break;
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
  InitContext context{InitContext::Fresh{}, link.transport};
  PktLib& pkt = context.pkt;
  DeviceDB& devDB = context.devDB;
  SharedTables& tables = context.tables;
  ORV_Init init{context};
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
  const std::uint32_t me = link.transport.getipaddr();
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
    EXPECT_TRUE(tables.switches.handleErrors(chipAt(b.frame, b.cage, 0)));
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
      devdb::loc_id_t d = chipAt(b.frame, b.cage, c);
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

// A node board enabled again after a power cycle opens error reporting on
// the node ports that have a neighbour, with the per-chip values they give.
TEST_F(SwitchBringup, ANodeBoardEnabledAgainOpensItsActiveNodePorts) {
  start(generated());
  ASSERT_TRUE(drive([&] { return connectionsRead(model.switches.size()); }));
  recordTypes();
  for (SwitchInit& s : init.SwInitList) s.sendEnables();
  ASSERT_TRUE(drive([&] { return repliesIn(); }));

  const auto& b = *std::find_if(model.switches.begin(), model.switches.end(),
                                [](const hwsim::SwitchBoard& s) { return s.kind == hwsim::BoardKind::NSB; });
  const loc_id_t board = chipAt(b.frame, b.cage, 0);
  init.SwInitList.erase(init.locateSwInit(board));  // complete: cleaned up
  ORV_Glob::handleNewTopology = true;
  const std::string fc = std::to_string(b.frame) + " " + std::to_string(b.cage);
  hw->control().command("power " + fc + " off quiet");
  hw->control().command("power " + fc + " on quiet");
  hw->control().command("dcaasync " + fc + " power");
  ASSERT_TRUE(drive([&] {
    auto it = init.locateSwInit(board);
    return it != init.SwInitList.end() && it->state >= S_INIT_STARTED && it->ackCount(JREADCONNX) == 0 &&
           it->ackCount(QBIST) == 0;
  }));
  hw->control().clearRecord();
  init.locateSwInit(board)->sendEnables();
  ASSERT_TRUE(drive([&] { return repliesIn(); }));

  // The values each node chip's active ports give.
  std::vector<std::uint32_t> want23, want24, want27;
  for (unsigned c = 4; c < 8; ++c) {
    std::uint32_t v23 = 0x000f000f, v24 = 0xff000f0f, v27 = 0xff000f0f;
    for (unsigned p = 0; p < 4; ++p) {
      auto far = model.farEnd(hwsim::CableEnd{hwsim::EndKind::Switch, b.frame, b.cage, c, p});
      if (!far) continue;
      v23 |= 0x00800080u >> p;
      v24 |= (0x80u >> p) | (0x8000u >> p);
      v27 |= 0x8080u >> p;
    }
    want23.push_back(v23);
    want24.push_back(v24);
    want27.push_back(v27);
  }
  std::map<std::uint16_t, std::vector<std::uint32_t>> multis;
  for (const Dca& d : dcaCommands(hw->control().record(), b.frame, b.cage, link.transport.getipaddr())) {
    if (d.minor != 0x57 || d.chipmask != 0xf0) continue;
    std::vector<std::uint32_t> v;
    for (unsigned k = 0; k < 4; ++k) v.push_back(d.be32(2 + 4 * k));
    multis[d.be16(0)] = v;
  }
  EXPECT_EQ(multis[0x23], want23);
  EXPECT_EQ(multis[0x24], want24);
  EXPECT_EQ(multis[0x27], want27);
  EXPECT_EQ(hw->control().chipRegister(b.frame, b.cage, 4, 0x23), want23[0]);
}

// When the CECs are up, their node ports are opened: the send-enable
// updates the CECs gathered, merged and run as link-status events (as the
// init core runs them), leave every node port with a working adapter
// send-enabled with its error reporting on, and count each CEC's wait down
// to 0.
TEST_F(SwitchBringup, NodePortsOfBootedCecsAreOpened) {
  start(generated());
  ASSERT_TRUE(drive([&] { return connectionsRead(model.switches.size()); }));
  recordTypes();
  for (SwitchInit& s : init.SwInitList) s.sendEnables();
  ASSERT_TRUE(drive([&] { return repliesIn(); }));

  // The adapters as their CECs' link information records them; one update
  // per adapter, merged per switch chip with the CECs it serves.
  swUpdateList merged;
  std::map<std::pair<unsigned, unsigned>, std::set<std::uint32_t>> cecChips;
  for (const auto& k : model.cables) {
    if (k.a.kind != hwsim::EndKind::Adapter || k.b.kind != hwsim::EndKind::Switch || k.a.port != 0) continue;
    const loc_id_t A = loc_id_t::make(k.a.frame, k.a.cage, k.a.chip, SMA);
    const loc_id_t S = chipAt(k.b.frame, k.b.cage, k.b.chip);
    devdb::loc_id_t da = A;
    devDB.createSMAEntries(da);
    swdb::link(A, 0, S, k.b.port);
    swdb::setStatus(A, 0, devdb::RCVR_GOOD);
    swUpdate u(S, static_cast<std::uint8_t>(0x80u >> k.b.port));
    const loc_id_t cec = loc_id_t::make(k.a.frame, k.a.cage, 0, SMA);
    u.addCecLoc(cec);
    merged.swList[merged.includeUpdate(u)].addCecLoc(cec);
    cecChips[{k.a.frame, k.a.cage}].insert(S.word);
  }
  for (const auto& [cage, chips] : cecChips) {
    CSPInit c(context, 0, 0, SMA, cage.first, cage.second);
    c.pendingSendEnables = static_cast<std::uint32_t>(chips.size());
    init.CSPInitList.push_back(c);
  }
  hw->control().clearRecord();
  const std::size_t updates = merged.size();
  init.checkSwitchUpdates(merged.swList, 3);
  ASSERT_TRUE(drive([&] {
    for (const SwitchEvent& e : init.SwEventList)
      if (e.OutstandingAcks()) return false;
    return !MSGtbl::queue(INIT_MSGQ)->MsgReady() && !MSGtbl::queue(OUTPUT_MSGQ)->MsgReady() &&
           MSGtbl::queue(INPUT_MSGQ)->Count() == 0;
  }));

  for (const auto& k : model.cables) {
    if (k.a.kind != hwsim::EndKind::Adapter || k.b.kind != hwsim::EndKind::Switch || k.a.port != 0) continue;
    SCOPED_TRACE(hwsim::describe(k.b));
    const unsigned p = k.b.port;
    auto& ctl = hw->control();
    EXPECT_NE(ctl.chipRegister(k.b.frame, k.b.cage, k.b.chip, 0x1f) & (0x8000u >> p), 0u);
    for (std::uint32_t r : {0x23u, 0x24u, 0x27u})
      EXPECT_NE(ctl.chipRegister(k.b.frame, k.b.cage, k.b.chip, r) & (0x00000080u >> p), 0u) << std::hex << r;
    EXPECT_EQ(status(chipAt(k.b.frame, k.b.cage, k.b.chip), p), devdb::INITIALIZED);
  }
  for (const CSPInit& c : init.CSPInitList) EXPECT_EQ(c.pendingSendEnables, 0u) << c.locid.str();
  EXPECT_EQ(init.SwEventList.size(), updates);  // one event per switch chip
}

// After bring-up the boards report changes to their links and risers: the
// switch events read, record and report them.
class SwitchChanges : public SwitchBringup {
 protected:
  // Two NSBs of one plane, two CECs; brought up, enabled, numbered into
  // network 1 (physical plane 1) with their location ids written.
  void bringUp() {
    hwsim::GenerateOptions o;
    o.nsbs = 2;
    o.planes = 1;
    o.cecs = 2;
    start(hwsim::formatCluster(std::get<hwsim::ClusterModel>(hwsim::generateCluster(o))));
    ASSERT_TRUE(drive([&] { return connectionsRead(2); }));
    recordTypes();
    for (const auto& b : model.switches)
      for (unsigned c = 0; c < 8; ++c) {
        devdb::loc_id_t d = chipAt(b.frame, b.cage, c);
        devDB.setPlaneID(d, 1);
      }
    devDB.setNetworkPlane(1, 1, 0, 1, 32);
    NetworkTblEntry net;
    net.network_id = 1;
    net.num_planes = 1;
    net.logical = topo_t{0, 2, 32};
    devDB.createNetworkEntry(net);
    for (SwitchInit& s : init.SwInitList) s.sendEnables();
    for (SwitchInit& s : init.SwInitList) s.updateSwitchLocids();
    ASSERT_TRUE(drive([&] { return repliesIn(); }));
    for (int q : {RECOV_MSGQ, ROUTE_MSGQ}) orvtest::drain(q);
    hw->control().clearRecord();
  }
  // Every event's replies are in and nothing more arrives.
  bool settled() {
    for (const SwitchEvent& e : init.SwEventList)
      if (e.OutstandingAcks()) return false;
    return !MSGtbl::queue(INIT_MSGQ)->MsgReady() && !MSGtbl::queue(OUTPUT_MSGQ)->MsgReady() &&
           MSGtbl::queue(INPUT_MSGQ)->Count() == 0;
  }
  // A control command whose asyncs reach the init queue, handled until
  // every event's replies are in.
  bool change(const std::string& command) {
    hw->control().command(command);
    return orvtest::waitUntil([] { return MSGtbl::queue(INIT_MSGQ)->MsgReady(); }) && drive([&] { return settledFor(); });
  }
  // Settled, and still so a little later: a request on its way from the
  // output queue to the in-flight queue stands on neither for a moment.
  bool settledFor() {
    if (!settled()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return settled();
  }
  std::vector<std::pair<loc_id_t, unsigned>> linkUps() {
    std::vector<std::pair<loc_id_t, unsigned>> out;
    for (auto& m : orvtest::drain(RECOV_MSGQ))
      if (auto* n = dynamic_cast<Orv_MSG*>(m.get()); n && n->hw.msgtype == QV_SWITCHLINKUP) out.push_back({n->hw.loc, n->port});
    return out;
  }
};

TEST_F(SwitchChanges, ACablePluggedAtRunTimeIsReadRecordedAndReported) {
  bringUp();
  const loc_id_t a = chipAt(1, 1, 0), b = chipAt(1, 2, 0);
  hw->control().command("uncable sw:1:1:0:2");
  ASSERT_TRUE(change("cable sw:1:1:0:2 sw:1:2:0:2"));
  auto ups = linkUps();
  ASSERT_EQ(ups.size(), 2u);
  for (auto& [l, p] : ups) {
    EXPECT_EQ(p, 2u);
    EXPECT_EQ(l.network(), 1u);  // the chip's network and plane filled in
  }
  const std::uint32_t me = link.transport.getipaddr();
  for (unsigned cage : {1u, 2u}) {
    auto cmds = dcaCommands(hw->control().record(), 1, cage, me);
    std::vector<std::uint16_t> masked;
    for (const Dca& d : cmds)
      if (d.minor == 0x78 && d.chipmask == 0x01) masked.push_back(d.be16(0));
    EXPECT_EQ(masked, (std::vector<std::uint16_t>{0x23, 0x24, 0x25, 0x26, 0x27, 0x28})) << cage;
  }
  lnk_id_t n = nbr(a, 2);
  EXPECT_TRUE(sameChip(n.loc_id, b) && n.port == 2);
  EXPECT_EQ(status(a, 2), devdb::INITIALIZED);
  EXPECT_EQ(status(b, 2), devdb::INITIALIZED);
  EXPECT_TRUE(init.SwEventList.empty() || !init.SwEventList.front().OutstandingAcks());
}

TEST_F(SwitchChanges, ASwitchCableMovedIsARecable) {
  bringUp();
  hw->control().command("uncable sw:1:1:0:3");
  ASSERT_TRUE(change("recable sw:1:1:0:1 sw:1:1:0:3"));
  EXPECT_EQ(eventCount("SystemEvent 4038 SWTRecable"), 1u);
  EXPECT_TRUE(sameChip(nbr(chipAt(1, 1, 0), 3).loc_id, chipAt(1, 2, 0)));
  EXPECT_EQ(nbr(chipAt(1, 2, 0), 1).loc_id.word & 0xffffffu, chipAt(1, 1, 0).word & 0xffffffu);
  EXPECT_EQ(nbr(chipAt(1, 2, 0), 1).port, 3u);
  EXPECT_TRUE(nbr(chipAt(1, 1, 0), 1).loc_id.word == 0);  // the stale back-link cleared
  // No expected wiring recorded: both ends miswired.
  EXPECT_EQ(status(chipAt(1, 1, 0), 3), devdb::MISWIRED);
  EXPECT_EQ(status(chipAt(1, 2, 0), 1), devdb::MISWIRED);
}

TEST_F(SwitchChanges, AnAdapterCableMovedKeepsItsEndpointWithItsNewConnection) {
  bringUp();
  // The first CEC's adapter 0 as its bring-in records it.
  const auto& k = *std::find_if(model.cables.begin(), model.cables.end(),
                                [](const hwsim::Cable& c) { return c.a.kind == hwsim::EndKind::Adapter; });
  const loc_id_t A = loc_id_t::make(k.a.frame, k.a.cage, k.a.chip, SMA);
  const loc_id_t S = chipAt(k.b.frame, k.b.cage, k.b.chip);
  devdb::loc_id_t da = A;
  devDB.createSMAEntries(da);
  devDB.setNetworkPlane(da, 1, 0);
  swdb::link(A, 0, S, k.b.port);
  const std::uint16_t oldScn = devDB.getScn(da);
  ASSERT_NE(oldScn, devdb::kNoScn);
  ASSERT_EQ(EP_map().addToMap(da, 5, oldScn), 0);
  const unsigned to = (k.b.port + 2) % 4;
  ASSERT_TRUE(change("recable " + hwsim::describe(k.b) + " sw:" + std::to_string(k.b.frame) + ":" +
                     std::to_string(k.b.cage) + ":" + std::to_string(k.b.chip) + ":" + std::to_string(to)));
  EXPECT_EQ(eventCount("SystemEvent 4039 SMARecable 1 "), 1u);
  const std::uint16_t newScn = devDB.getScn(da);
  EXPECT_NE(newScn, oldScn);
  std::uint16_t scn = 0, epid = 0;
  EXPECT_EQ(EP_map().getEPinfo(da, scn, epid), 0);
  EXPECT_EQ(scn, newScn);
  EXPECT_EQ(epid, 5);
  bool notice = false;
  for (auto& m : orvtest::drain(ROUTE_MSGQ))
    if (auto* n = dynamic_cast<Orv_MSG*>(m.get()); n && n->hw.msgtype == QV_SMARECABLE)
      notice = n->epid == 5 && n->old_scn == oldScn && n->new_scn == newScn;
  EXPECT_TRUE(notice);
  EXPECT_TRUE(nbr(S, k.b.port).loc_id.word == 0);
  EXPECT_EQ(status(S, to), devdb::INITIALIZED);
  // The adapter's scratchpad is to be rewritten.
  ASSERT_FALSE(init.SMAEventList.empty());
  EXPECT_EQ(init.SMAEventList.back().getEventType(), 2u);
}

TEST_F(SwitchChanges, AWrapPlugAndARiserSwapAreLogged) {
  bringUp();
  hw->control().command("uncable sw:1:1:1:0");
  ASSERT_TRUE(change("cable sw:1:1:1:0 wrap"));
  EXPECT_EQ(status(chipAt(1, 1, 1), 0), devdb::WRAPPED);
  // Chip 1 port 0: card 5 (riser 6).
  EXPECT_EQ(eventCount("SwtHWErr 32 61694 flags=0x100 erc=0x0000000010103510 \"Wrap plug Installed \""), 1u);

  // Riser 12 (chip 2, ports 2-3) pulled, then a bad one plugged.
  ASSERT_TRUE(change("riser 1 1 12 0x03"));
  EXPECT_EQ(eventCount("SwtHWErr 80 65259 flags=0x100 erc=0x0000000010104c10 \"Riser card unplugged\""), 1u);
  EXPECT_EQ(swdb::riserType(chipAt(1, 1, 2), 2), 0);
  EXPECT_EQ(status(chipAt(1, 1, 2), 3), devdb::UNKNOWN);
  ASSERT_TRUE(change("riser 1 1 12 0xc3"));
  EXPECT_EQ(eventCount("SwtHWErr 80 195 flags=0x100 erc=0x0000000010104c10 \"Error on riser card\""), 1u);
  EXPECT_EQ(eventCount("\"Riser card unplugged\""), 1u);  // the database knew no riser there
  EXPECT_EQ(swdb::riserType(chipAt(1, 1, 2), 2), 128);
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
    auto cmds = dcaCommands(rec, b.frame, b.cage, link.transport.getipaddr());
    ASSERT_EQ(cmds.size(), 3u + 16u + 6u);  // no reset write
    for (const Dca& d : cmds) EXPECT_TRUE(d.minor != 0x77 && d.minor != 0x57 && d.minor != 0x78) << +d.minor;
    EXPECT_TRUE(tables.switches.handleErrors(chipAt(b.frame, b.cage, 0)));
    EXPECT_EQ(status(chipAt(b.frame, b.cage, 5)), devdb::POWERED_ON);
  }
  for (const SwitchInit& s : init.SwInitList) EXPECT_NE(s.state, S_UNUSEABLE);
  EXPECT_TRUE(orvtest::drain(INIT_MSGQ).empty());  // nothing came back refused

  // A cable plugged again: the backup's events read, write nothing, and
  // end once their reads are answered.
  const auto& k = *std::find_if(model.cables.begin(), model.cables.end(), [](const hwsim::Cable& c) {
    return c.a.kind == hwsim::EndKind::Switch && c.b.kind == hwsim::EndKind::Switch;
  });
  hw->control().command("uncable " + hwsim::describe(k.a));
  hw->control().clearRecord();
  hw->control().command("cable " + hwsim::describe(k.a) + " " + hwsim::describe(k.b));
  ASSERT_TRUE(orvtest::waitUntil([] { return MSGtbl::queue(INIT_MSGQ)->MsgReady(); }));
  ASSERT_TRUE(drive([&] {
    for (const SwitchEvent& e : init.SwEventList)
      if (e.OutstandingAcks()) return false;
    return !init.SwEventList.empty() && !MSGtbl::queue(INIT_MSGQ)->MsgReady();
  }));
  for (const auto& b : model.switches)
    for (const Dca& d : dcaCommands(hw->control().record(), b.frame, b.cage, link.transport.getipaddr()))
      EXPECT_TRUE(d.minor == 0x72 || d.minor == 0x41) << +d.minor;  // reads and acknowledgements only
  // One link-up per board whose port came up (and the send-enable reads
  // they asked for), none waiting.
  EXPECT_EQ(std::count_if(init.SwEventList.begin(), init.SwEventList.end(),
                          [](const SwitchEvent& e) { return e.eventType == 1; }),
            2);
}
}  // namespace
