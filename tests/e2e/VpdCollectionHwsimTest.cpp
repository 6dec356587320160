// VPD collection against hwsim: the daemon alone on a generated cluster
// (one plane of four NSBs with their ISBs, eight CECs) reads the VPD of
// every frame's BPA, every switch chassis and every adapter into the VPD
// database once OPERATIONAL. What it stored is read with the VPD database's
// reader and compared with the images hwsim answers (read back through its
// control port) and the cables of the description; blank, corrupt and lost
// images leave their serviceable entries in the event log; riser cards
// pulled and plugged at run time change the stored chassis record.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FRU_loc_id_t.h"
#include "ClusterScenario.h"
#include "OrvdProcess.h"
#include "TestSupport.h"
#include "vpdDB.h"

namespace {

using orvtest::HwsimProcess;
using orvtest::TempRoot;
using orvtest::OrvdProcess;
using Bytes = std::vector<std::uint8_t>;

using orvtest::kOperational;
// Indexed by riser slot, giving the switch chip behind it. Each chip appears twice because two
// neighbouring risers split its ports: the odd riser takes ports 0 and 1, the even one ports 2 and
// 3. So riser 5 is chip 1 ports 0 and 1, and riser 4 is chip 1 ports 2 and 3.
constexpr unsigned kRiserChip[16] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};

// Two digits make one byte, so "a05b" gives 0xA0, 0x5B; a single digit left at the end is dropped.
Bytes fromHex(const std::string& h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}
// Stops at n bytes, at the end of the image or at the first zero byte, whichever comes first.
// Padded fields thus lose their padding, and an empty image gives an empty string instead of a
// read past its end.
std::string str(const Bytes& b, std::size_t at, std::size_t n) {
  std::string s;
  for (std::size_t i = at; i < at + n && i < b.size() && b[i] != 0; ++i) s += static_cast<char>(b[i]);
  return s;
}

// The fields an image holds, read by its layout.
struct Fields {
  // All six start empty, which is also what the record of an unread FRU must show; a default
  // Fields{} is therefore the expectation for a lost image.
  std::string ds, pn, ec, fn, sn, cc;
};
// Power-side images have fixed offsets: CC at 1, PN at 5, EC at 12, SN at 22. They hold no
// description, so DS is expected empty, and FN is the part number again behind one blank. The
// initializer follows the member order ds, pn, ec, fn, sn, cc.
Fields powerFields(const Bytes& b) {
  return {"", str(b, 5, 7), str(b, 12, 10), " " + str(b, 5, 7), str(b, 22, 11), str(b, 1, 4)};
}
// Keyword images start with tag 0x82, the description's length and the description from byte 3.
// With a length of 4 the next tag is at 7, its length at 8 and the first keyword at 10. Each
// keyword is two name bytes, a length byte and the value, so a step is 3 plus that length; other
// names are stepped over. An image without the tag, such as an empty one, yields empty fields.
Fields keywordFields(const Bytes& b) {
  Fields f;
  if (b.empty() || b[0] != 0x82) return f;
  std::size_t L = b[1];
  f.ds = str(b, 3, L);
  std::size_t q = 3 + L, end = q + 3 + b[q + 1];
  for (std::size_t j = q + 3; j < end;) {
    std::string name = str(b, j, 2), value = str(b, j + 3, b[j + 2]);
    if (name == "PN") f.pn = value;
    if (name == "EC") f.ec = value;
    if (name == "FN") f.fn = value;
    if (name == "SN") f.sn = value;
    if (name == "CC") f.cc = value;
    j += 3 + b[j + 2];
  }
  return f;
}
// The location code yl comes from the caller because the image does not hold it. The checks do not
// stop at the first mismatch, so one run shows every differing field under the name in what.
void expectStanza(const fru_stanza& s, const Fields& f, const std::string& yl, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(s.getDS(), f.ds);
  EXPECT_EQ(s.getPN(), f.pn);
  EXPECT_EQ(s.getEC(), f.ec);
  EXPECT_EQ(s.getFN(), f.fn);
  EXPECT_EQ(s.getSN(), f.sn);
  EXPECT_EQ(s.getCC(), f.cc);
  EXPECT_EQ(s.getYL(), yl);
}

struct End {
  std::string kind;
  unsigned frame = 0, cage = 0, chip = 0, port = 0;
};
// "sw:1:1:4:2" becomes kind sw, frame 1, cage 1, chip 4, port 2. Fields missing at the end of the
// text stay 0.
End parseEnd(const std::string& w) {
  End e;
  std::stringstream s(w);
  std::string x;
  std::getline(s, e.kind, ':');
  unsigned* f[] = {&e.frame, &e.cage, &e.chip, &e.port};
  for (unsigned* p : f)
    if (std::getline(s, x, ':')) *p = static_cast<unsigned>(std::stoul(x));
  return e;
}

// The generated cluster's frames, switch boards, CECs and cables.
struct Cluster {
  std::vector<unsigned> frames;
  std::vector<std::pair<unsigned, unsigned>> boards, cecs;
  std::map<std::string, End> far;  // "sw:F:C:CHIP:PORT" -> the other end
  std::map<std::pair<unsigned, unsigned>, std::string> mtms;

  // Reads the same description text hwsim is started from, so expectations follow the generated
  // cluster instead of fixed numbers. Lines of other kinds are skipped.
  explicit Cluster(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string kind;
      w >> kind;
      if (kind == "frame") {
        unsigned f = 0;
        w >> f;
        frames.push_back(f);
      } else if (kind == "switch") {
        unsigned f = 0, c = 0;
        w >> f >> c;
        boards.push_back({f, c});
      } else if (kind == "cec") {
        unsigned f = 0, c = 0;
        std::string word;
        w >> f >> c;
        cecs.push_back({f, c});
        // The words after frame and cage are searched for the mtms keyword; the word after it is
        // quoted, and substr cuts the first and last character to remove the quotes.
        while (w >> word)
          if (word == "mtms") {
            w >> word;
            mtms[{f, c}] = word.substr(1, word.size() - 2);
          }
      } else if (kind == "cable") {
        std::string a, b;
        w >> a >> b;
        // A cable is listed once but looked up from either side, so both directions are entered.
        far[a] = parseEnd(b);
        far[b] = parseEnd(a);
      }
    }
  }
  // The key is rebuilt as decimal text and must match the spelling of the cable line exactly. An
  // empty result means that the port has no cable.
  std::optional<End> farOf(const std::string& kind, unsigned f, unsigned c, unsigned chip, unsigned port) const {
    auto it = far.find(kind + ":" + std::to_string(f) + ":" + std::to_string(c) + ":" + std::to_string(chip) + ":" +
                       std::to_string(port));
    if (it == far.end()) return std::nullopt;
    return it->second;
  }
};

// The stored record of adapter chip `chip` (the reader lists a card's
// chips: card 1 chips 0, 1, 4, 5; card 2 the others).
std::optional<smaVPD> smaRecord(vpdDB& r, unsigned f, unsigned c, unsigned chip) {
  // Both a failed read and a list without the chip give an empty result, so callers need only one
  // check. Chip 6, for example, is searched in the list of card 2.
  std::list<smaVPD> l;
  const unsigned card = (chip == 2 || chip == 3 || chip == 6 || chip == 7) ? 2 : 1;
  if (r.getSMAvpd(f, c, card, l) != 0) return std::nullopt;
  for (const smaVPD& v : l)
    if (v.getLocid().chip() == chip) return v;
  return std::nullopt;
}

// A test calls generate(), then sets its faults through hw, then calls start(). Faults have to be
// in place before the daemon runs because collection begins on its own. start() returns once
// allStored() holds, after which the database can be compared with the images.
class VpdCollection : public ::testing::Test {
 protected:
  // The last argument overwrites the value an earlier test in this process left, since each
  // fixture has a root of its own.
  void SetUp() override { setenv("QEL_ROOT", root.dir().c_str(), 1); }

  void generate(const std::vector<std::string>& options = {}) {
    cluster = std::make_unique<Cluster>(scenario.generate({.boards = 4, .cecs = 8, .planes = 1, .options = options}));
    hw = &scenario.startHwsim();
  }
  std::string path() const { return scenario.clusterPath(); }
  // A fatal assertion in here ends only this helper, so the tests check HasFatalFailure() after
  // the call before they read the database.
  void start() {
    orvd = std::make_unique<OrvdProcess>(root, hw->port());
    const bool up = orvtest::waitUntil([&] { return allStored(); }, std::chrono::seconds(240));
    ASSERT_TRUE(up) << orvtest::logOf(root, orvtest::kInitLog).substr(0, 20000);
  }

  // OPERATIONAL, and every record stored with its network once known.
  bool allStored() {
    // The log is checked first, so the database is not opened before the cluster is OPERATIONAL.
    if (orvtest::countOf(orvtest::logOf(root, orvtest::kInitLog), kOperational) < 1) return false;
    try {
      vpdDB r(1);
      for (auto [f, c] : cluster->boards) {
        chassisVPD v;
        // A record whose network is still 0 counts as not stored; comparing it now would be too
        // early. For the CECs this is asked of chip 0 only, while chips 1 to 7 merely need a
        // record.
        if (r.getSwitchvpd(f, c, v) != 0 || v.getLocid().network() == 0) return false;
      }
      for (unsigned f : cluster->frames) {
        bpaVPD v;
        if (r.getBPAvpd(f, 0xFF, v) != 0) return false;
      }
      for (auto [f, c] : cluster->cecs) {
        auto first = smaRecord(r, f, c, 0);
        if (!first || first->getLocid().network() == 0) return false;
        for (unsigned a = 1; a < 8; ++a)
          if (!smaRecord(r, f, c, a)) return false;
      }
    } catch (...) {
      // An exception from the reader means "not yet" to the polling caller, which tries again
      // until its time limit.
      return false;
    }
    return true;
  }

  // The first five characters of the reply line come before the hex digits and are cut off. No
  // reply gives an empty image, which the field readers above accept.
  Bytes image(const std::string& what) {
    auto lines = hw->control().command("vpd " + what);
    return lines.empty() ? Bytes{} : fromHex(lines[0].substr(5));
  }
  std::string hexText(const std::string& h) {
    std::string s;
    for (std::uint8_t b : fromHex(h)) s += static_cast<char>(b);
    return s;
  }
  // The serviceable entries of the event log: "KIND EVENT ... ".
  std::vector<std::string> entries(unsigned kind, unsigned event) const {
    std::vector<std::string> out;
    std::istringstream in(orvtest::logOf(root, orvtest::kEventLog));
    // The numbers are turned into decimal, so 0x80 and 0xF0F4 search for " SwtHWErr 128 61684 ".
    // The blanks at both ends keep 128 from matching inside a longer number.
    const std::string key = " SwtHWErr " + std::to_string(kind) + " " + std::to_string(event) + " ";
    for (std::string line; std::getline(in, line);)
      if (line.find(key) != std::string::npos) out.push_back(line);
    return out;
  }
  static std::uint64_t ercOf(const std::string& line) {
    auto p = line.find("erc=0x");
    return std::stoull(line.substr(p + 6, 16), nullptr, 16);
  }
  // A failed read is reported but still returns a default record. This also holds inside the
  // polling loops of the riser test, where a single failed read fails the test.
  chassisVPD chassis(unsigned f, unsigned c) {
    vpdDB r(1);
    chassisVPD v;
    EXPECT_EQ(r.getSwitchvpd(f, c, v), 0);
    return v;
  }
  // Slot r has image 0xA0 + r and location C(r + 1): riser 5 is image 165 and P1-C6. The
  // neighbours come from the cables, not from the image, and a port without a cable must have a
  // zero location word.
  void expectRiserSlot(const chassisVPD& v, unsigned f, unsigned c, int r) {
    SCOPED_TRACE("riser " + std::to_string(r));
    expectStanza(v.getRiser(r), keywordFields(image(std::to_string(f) + " " + std::to_string(c) + " " +
                                                    std::to_string(0xA0 + r))),
                 "P1-C" + std::to_string(r + 1), "riser_fru");
    const riser_vpd_t s = v.getRiserStruct(r);
    const unsigned first = r % 2 == 1 ? 0 : 2;
    const std::pair<loc_id_t, int> got[] = {{s.nbr1, s.port1}, {s.nbr2, s.port2}};
    for (unsigned k = 0; k < 2; ++k) {
      auto e = cluster->farOf("sw", f, c, kRiserChip[r], first + k);
      if (!e) {
        EXPECT_EQ(got[k].first.word, 0u);
        continue;
      }
      EXPECT_EQ(got[k].first.frame(), e->frame);
      EXPECT_EQ(got[k].first.uid(), e->cage);
      EXPECT_EQ(got[k].first.chip(), e->chip);
      EXPECT_EQ(static_cast<unsigned>(got[k].second), e->port);
    }
  }

  orvtest::ClusterScenario scenario{orvtest::ScenarioOptions{}};
  const TempRoot& root = scenario.root();
  std::unique_ptr<Cluster> cluster;
  HwsimProcess* hw = nullptr;
  // Declared last so that it is destroyed first: the daemon object goes before the scenario whose
  // root and hwsim it uses.
  std::unique_ptr<OrvdProcess> orvd;
};

// Every record holds what the FRUs hold; a DCA with a wrong checksum, a
// blank adapter, a blank riser and a BPA whose first two reads are lost
// leave their fields as the scenario says and one entry each; a riser
// pulled and plugged again empties and refills its slot.
TEST_F(VpdCollection, RecordsHoldTheImagesAndBadImagesLeaveTheirEntries) {
  generate();
  ASSERT_FALSE(HasFatalFailure());
  const auto [bf, bc] = cluster->boards.front();
  const auto [cf, cc] = cluster->cecs.front();
  // The last frame loses its BPA replies, while the bad DCA, riser and adapter belong to the first
  // board and CEC.
  const unsigned lost = cluster->frames.back();
  const std::string board = std::to_string(bf) + " " + std::to_string(bc);
  hw->control().command("vpd " + board + " 0x91 badsum");
  hw->control().command("vpd " + board + " 0xa4 blank");
  hw->control().command("vpd adapter " + std::to_string(cf) + " " + std::to_string(cc) + " 6 blank");
  hw->control().fault("drop 2 type=18 frame=" + std::to_string(lost) + " cage=255");
  // Each lost reply costs the daemon a request lifetime: one second.
  root.write(orvtest::kDaemonSettings, "ZOV_APP_TIMEOUT=100\n");
  start();
  ASSERT_FALSE(HasFatalFailure());

  vpdDB r(1);
  for (auto [f, c] : cluster->boards) {
    SCOPED_TRACE("board f" + std::to_string(f) + "-" + std::to_string(c));
    chassisVPD v = chassis(f, c);
    const std::string at = std::to_string(f) + " " + std::to_string(c) + " ";
    const Bytes m = image(at + "0x01");
    EXPECT_EQ(v.getSWmtms().getTM(), str(m, 0, 8));
    EXPECT_EQ(v.getSWmtms().getSE(), str(m, 8, 7));
    expectStanza(v.getSWfru(), keywordFields(image(at + "0xe8")), "P1", "sw_fru");
    expectStanza(v.getDca1(), powerFields(image(at + "0x90")), "E1", "dca1_fru");
    expectStanza(v.getDca2(), powerFields(image(at + "0x91")), "E2", "dca2_fru (filled despite its checksum)");
    for (int s = 0; s < 16; ++s) {
      // The blanked riser 4 keeps its location code though its part number is empty; that differs
      // from a pulled riser, whose location code is cleared too.
      if (f == bf && c == bc && s == 4) {
        EXPECT_EQ(v.getRiser(4).getPN(), "") << "the blank riser";
        EXPECT_EQ(v.getRiser(4).getYL(), "P1-C5");
        continue;
      }
      expectRiserSlot(v, f, c, s);
    }
    EXPECT_EQ(v.getTimestamp().size(), 28u);
  }

  for (unsigned f : cluster->frames) {
    SCOPED_TRACE("frame " + std::to_string(f));
    bpaVPD v;
    ASSERT_EQ(r.getBPAvpd(f, 0xFF, v), 0);
    const std::string at = std::to_string(f) + " 255 ";
    const Bytes m = image(at + "0x01");
    // The two dropped replies show up as an empty machine type and an empty bpc1; the images from
    // 0x81 on must be stored as usual, so a loss does not end the frame's collection.
    EXPECT_EQ(v.getMtms().getTM(), f == lost ? "" : str(m, 0, 8));
    if (f == lost) expectStanza(v.getBpc1(), Fields{}, "P1-X4", "lost bpc1_fru");
    else expectStanza(v.getBpc1(), powerFields(image(at + "0x80")), "P1-X4", "bpc1_fru");
    const char* bpd[] = {"P1-X3", "P1-X2", "P1-X1"};
    const char* bpr[] = {"P1-V1", "P1-V2", "P1-V3"};
    for (int i = 0; i < 3; ++i) {
      expectStanza(v.getBpd1(i), powerFields(image(at + std::to_string(0x81 + i))), bpd[i], "bpd1_fru");
      expectStanza(v.getBpr1(i), powerFields(image(at + std::to_string(0x88 + i))), bpr[i], "bpr1_fru");
    }
    EXPECT_EQ(v.getTimestamp().size(), 28u);
  }

  for (auto [f, c] : cluster->cecs) {
    for (unsigned a = 0; a < 8; ++a) {
      SCOPED_TRACE("adapter f" + std::to_string(f) + "-" + std::to_string(c) + " chip " + std::to_string(a));
      auto rec = smaRecord(r, f, c, a);
      ASSERT_TRUE(rec);
      const smaVPD& v = *rec;
      const std::string m = cluster->mtms.at({f, c});
      EXPECT_EQ(v.getCECmtms().getTM(), m.substr(0, m.find('*')));
      EXPECT_EQ(v.getCECmtms().getSE(), m.substr(m.find('*') + 1));
      EXPECT_EQ(v.getTimestamp().size(), 28u);
      auto nbr = cluster->farOf("sma", f, c, a, 0);
      // Every chip has a record with the CEC's machine type and a timestamp, but only chip 0 has
      // an adapter to describe.
      if (a != 0) {
        EXPECT_EQ(v.getSmafru().getPN(), "") << "no adapter here";
        EXPECT_EQ(v.getNeighborid().word, 0u);
        continue;
      }
      expectStanza(v.getSmafru(), keywordFields(image("adapter " + std::to_string(f) + " " + std::to_string(c) + " 0")),
                   "", "sma_fru");
      ASSERT_TRUE(nbr);
      EXPECT_EQ(v.getNeighborid().frame(), nbr->frame);
      EXPECT_EQ(v.getNeighborid().uid(), nbr->cage);
      EXPECT_EQ(v.getNeighborid().chip(), nbr->chip);
      EXPECT_NE(v.getLocid().network(), 0u) << "the location carries network and plane";
    }
  }

  // The serviceable entries of the bad images.
  auto dca = entries(0x80, 0xF0F4);
  ASSERT_EQ(dca.size(), 1u);
  EXPECT_NE(dca[0].find("\"Checksum Invalid\""), std::string::npos);
  // The entry's erc is itself a packed FRU location. Card is counted from 0 here, so card 1 is the
  // second DCA, the one given the wrong checksum.
  FRU_loc_id_t d(ercOf(dca[0]));
  EXPECT_EQ(d.type(), FRU_SWITCH);
  EXPECT_EQ(d.cage_type(), SWITCH_CG);
  EXPECT_EQ(d.card(), 1u);
  EXPECT_EQ(d.frame(), bf);
  EXPECT_EQ(d.cage(), bc);

  bool chip6 = false;
  for (const std::string& e : entries(0x30, 0xF0F3)) {
    FRU_loc_id_t a(ercOf(e));
    // Entries for other adapters are passed over; the flag makes sure the blanked chip was really
    // among them.
    if (a.frame() != cf || a.cage() != cc || a.chip() != 6) continue;
    chip6 = true;
    EXPECT_NE(e.find("\"no vpd available\""), std::string::npos);
    EXPECT_EQ(a.card(), 2u);
    EXPECT_EQ(a.type(), FRU_ADAPTER);
    EXPECT_EQ(a.cage_type(), CEC_CG);
  }
  EXPECT_TRUE(chip6);

  auto riser = entries(0x50, 0xF0F3);
  ASSERT_EQ(riser.size(), 1u);
  // The text after "data=" is hex for a readable string, which carries the two far devices as
  // packed locations.
  const std::string data = hexText(riser[0].substr(riser[0].find("data=") + 5));
  EXPECT_EQ(data.rfind("refcodeExt_riserDevs=", 0), 0u) << data;
  unsigned long long dev1 = 0, dev2 = 0;
  ASSERT_EQ(std::sscanf(data.c_str(), "refcodeExt_riserDevs=%llx, %llx", &dev1, &dev2), 2) << data;
  // Riser 4 rides ports 2 and 3 of chip 1; each device names the far
  // end's frame and cage, and port 2 for an odd far port, else 1.
  const FRU_loc_id_t devs[] = {FRU_loc_id_t(dev1), FRU_loc_id_t(dev2)};
  for (unsigned k = 0; k < 2; ++k) {
    const FRU_loc_id_t dev = devs[k];
    EXPECT_EQ(dev.card(), 4u);
    EXPECT_EQ(dev.type(), FRU_RISER);
    EXPECT_EQ(dev.chip(), 1u);
    auto e = cluster->farOf("sw", bf, bc, kRiserChip[4], 2 + k);
    if (!e) {
      EXPECT_EQ(dev.frame(), 0u);
      EXPECT_EQ(dev.port(), 1u);
      continue;
    }
    EXPECT_EQ(dev.frame(), e->frame);
    EXPECT_EQ(dev.cage(), e->cage);
    EXPECT_EQ(dev.port(), e->port % 2 == 1 ? 2u : 1u);
  }

  EXPECT_EQ(entries(0x70, 0xF0F3).size(), 2u)
      << "the two lost BPA reads\n" << orvtest::logOf(root, orvtest::kEventLog);

  // Riser 5 of the first board pulled, then plugged again.
  hw->control().command("dcaasync " + board + " riser 5 off");
  // An emptied location code is the sign that the slot was cleared; the neighbour fields are
  // checked after it.
  ASSERT_TRUE(orvtest::waitUntil([&] { return chassis(bf, bc).getRiser(5).getYL().empty(); },
                                 std::chrono::seconds(60)));
  const riser_vpd_t pulled = chassis(bf, bc).getRiserStruct(5);
  EXPECT_EQ(pulled.nbr1.word, 0u);
  EXPECT_EQ(pulled.port2, 0);
  hw->control().command("dcaasync " + board + " riser 5 on");
  ASSERT_TRUE(orvtest::waitUntil([&] { return chassis(bf, bc).getRiser(5).getYL() == "P1-C6"; },
                                 std::chrono::seconds(60)));
  expectRiserSlot(chassis(bf, bc), bf, bc, 5);
}

// With two BPA ports per frame each BPA's images fill its own fields.
TEST_F(VpdCollection, TheSecondBpaFillsItsOwnFields) {
  generate({"--bpas", "2"});
  ASSERT_FALSE(HasFatalFailure());
  start();
  ASSERT_FALSE(HasFatalFailure());
  vpdDB r(1);
  for (unsigned f : cluster->frames) {
    SCOPED_TRACE("frame " + std::to_string(f));
    bpaVPD v;
    ASSERT_EQ(r.getBPAvpd(f, 0xFF, v), 0);
    const std::string at = std::to_string(f) + " 255 ";
    expectStanza(v.getBpc1(), powerFields(image(at + "0x80")), "P1-X4", "bpc1_fru");
    expectStanza(v.getBpc2(), powerFields(image(at + "0x80 bpa=2")), "P2-X4", "bpc2_fru");
    // Without different serial numbers the comparisons above could not tell a swapped pair of BPAs
    // from a correct one.
    EXPECT_NE(v.getBpc1().getSN(), v.getBpc2().getSN()) << "each BPA answers its own image";
    const char* bpd[] = {"P2-X3", "P2-X2", "P2-X1"};
    const char* bpr[] = {"P2-V1", "P2-V2", "P2-V3"};
    for (int i = 0; i < 3; ++i) {
      expectStanza(v.getBpd2(i), powerFields(image(at + std::to_string(0x81 + i) + " bpa=2")), bpd[i], "bpd2_fru");
      expectStanza(v.getBpr2(i), powerFields(image(at + std::to_string(0x88 + i) + " bpa=2")), bpr[i], "bpr2_fru");
    }
  }
}

}  // namespace
