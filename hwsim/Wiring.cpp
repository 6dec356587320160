/*
 * Builds a whole cluster model from a few counts. generateCluster() checks the options, places the
 * switch boards, cables each plane, then adds the CEC frames and attaches the CECs' adapters; the
 * result is either a model that passed validate() or a message. Boards are stored in plane order
 * whatever the seed, so nsbIndex() and isbIndex() find them by arithmetic alone, and the seed
 * changes only their frame and cage. NSB, ISB, frame and cage numbers count from 1; plane
 * arguments, chips, ports and slots count from 0.
 */
#include "Wiring.h"

#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace hwsim {

namespace {

constexpr unsigned kBoardsPerSwitchFrame = 8;
constexpr unsigned kCecsPerFrame = 4;
constexpr unsigned kEndpointsPerNsb = 16;
// The BPA and CSP port ranges must not meet. At the option limits 48 switch frames and 128 CEC
// frames with two BPAs each take 352 numbers, 0x100 to 0x25F, short of the first CSP port.
constexpr std::uint32_t kFirstBpaPort = 0x100;
constexpr std::uint32_t kFirstCspPort = 0x800;
constexpr std::uint32_t kCodeLevel = 0x00020001;
constexpr std::uint8_t kFruTypeCecDca = 0x43;

CableEnd switchEnd(const SwitchBoard& b, unsigned chip, unsigned port) {
  return CableEnd{EndKind::Switch, b.frame, b.cage, chip, port};
}

}  // namespace

unsigned isbCountFor(unsigned nsbs) {
  if (nsbs <= 3) return 0;
  if (nsbs <= 4) return 2;
  if (nsbs <= 8) return 4;
  if (nsbs <= 16) return 8;
  return 16;
}

// A chip's four cables go to the four NSBs after base, rotated by two: ports 0, 1, 2, 3 reach base
// + 3, 4, 1, 2. Over a full pattern each cable port of NSB chips 0-3 is used exactly once, which
// any change to the tables has to preserve. Example with 16 ISBs, ISB 5, chip 0, port 3: base is
// 28, so NSB 30, chip 0, port (5 + 1) % 4 = 2.
IsbLink isbLink(unsigned isbCount, unsigned isb, unsigned chip, unsigned port) {
  static const unsigned base8[8] = {8, 8, 0, 0, 4, 4, 12, 12};
  static const unsigned base16[8] = {28, 24, 20, 16, 0, 4, 8, 12};
  unsigned base = 0, nsbChip = 0, nsbPort = (isb + 1) % 4;
  switch (isbCount) {
    case 2:
      // Here an NSB takes eight cables from each ISB, two per NSB chip: ISB 1 lands on ports 2 and
      // 0, ISB 2 on ports 3 and 1. chip ^ 6 turns ISB chips 4, 5, 6, 7 into NSB chips 2, 3, 0, 1.
      nsbChip = chip < 4 ? chip : chip ^ 6;
      nsbPort = chip < 4 ? 2 + (isb - 1) : isb - 1;
      break;
    case 4:
      base = chip < 4 ? 0 : 4;
      nsbChip = chip < 4 ? chip : chip ^ 6;
      break;
    case 8:
      base = base8[chip];
      nsbChip = isb <= 4 ? (chip % 2 == 0 ? 1 : 3) : (chip % 2 == 0 ? 2 : 0);
      break;
    default:  // 16
      base = base16[chip];
      nsbChip = isb <= 4 ? 1 : isb <= 8 ? 0 : isb <= 12 ? 3 : 2;
      break;
  }
  return IsbLink{base + 1 + (port + 2) % 4, nsbChip, nsbPort};
}

unsigned nsbIndex(const GenerateOptions& o, unsigned plane, unsigned nsb) {
  return plane * (o.nsbs + isbCountFor(o.nsbs)) + nsb - 1;
}

unsigned isbIndex(const GenerateOptions& o, unsigned plane, unsigned isb) {
  return plane * (o.nsbs + isbCountFor(o.nsbs)) + o.nsbs + isb - 1;
}

NodePort cecNodePort(const GenerateOptions& o, unsigned cec) {
  // Guards the division for callers whose options did not go through generateCluster(). Within its
  // CEC limit cec / n stays below 16, so the modulo then changes nothing.
  const unsigned n = o.nsbs == 0 ? 1 : o.nsbs;
  return NodePort{cec % n + 1, (cec / n) % kEndpointsPerNsb};
}

std::variant<ClusterModel, std::string> generateCluster(const GenerateOptions& o) {
  if (o.nsbs < 1 || o.nsbs > 32) return std::string("switch boards per plane must be 1 to 32");
  if (o.planes < 1 || o.planes > 8) return std::string("planes must be 1 to 8");
  if (o.bpasPerFrame < 1 || o.bpasPerFrame > 2) return std::string("BPA ports per frame must be 1 or 2");
  if (o.cecs > o.nsbs * kEndpointsPerNsb)
    return "at most " + std::to_string(o.nsbs * kEndpointsPerNsb) + " CECs fit on " + std::to_string(o.nsbs) +
           " switch boards per plane";

  ClusterModel m;
  std::uint32_t nextBpa = kFirstBpaPort, nextCsp = kFirstCspPort;
  auto addFrame = [&](unsigned number) {
    PowerFrame f;
    f.number = number;
    f.level = kCodeLevel;
    for (unsigned i = 0; i < o.bpasPerFrame; ++i) f.bpas.push_back({nextBpa++, true});
    m.frames.push_back(f);
  };

  const unsigned isbs = isbCountFor(o.nsbs);
  const unsigned perPlane = o.nsbs + isbs;
  const unsigned placed = o.planes * perPlane;
  for (unsigned f = 0; f * kBoardsPerSwitchFrame < placed; ++f) addFrame(1 + f);
  // Board j stands in switch slot slot[j] (frame 1 + slot/8, cage 1 + slot%8).
  std::vector<unsigned> slot(placed);
  for (unsigned j = 0; j < placed; ++j) slot[j] = j;
  if (o.seed != 0) {
    std::mt19937 rng(o.seed);
    // A Fisher-Yates shuffle written out by hand: the standard fixes the numbers mt19937 yields
    // but not how std::shuffle uses them, so a seed gives the same layout with every library.
    for (unsigned j = placed; j > 1; --j) std::swap(slot[j - 1], slot[rng() % j]);
  }
  // Boards of plane q: NSB k at index q*perPlane + k-1, ISB i after the NSBs.
  for (unsigned q = 0; q < o.planes; ++q) {
    for (unsigned b = 0; b < perPlane; ++b) {
      const unsigned at = slot[q * perPlane + b];
      SwitchBoard s;
      s.frame = 1 + at / kBoardsPerSwitchFrame;
      s.cage = 1 + at % kBoardsPerSwitchFrame;
      s.kind = b < o.nsbs ? BoardKind::NSB : BoardKind::ISB;
      s.plane = q + 1;
      // ISBs take the low logical numbers. With 4 NSBs and 2 ISBs, the ISBs are 1 and 2 and the
      // NSBs 3 to 6.
      s.logical = b < o.nsbs ? isbs + b + 1 : b - o.nsbs + 1;
      m.switches.push_back(s);
    }
  }
  // These references point into m.switches, so no board may be added once cabling has begun.
  auto nsb = [&](unsigned q, unsigned k) -> const SwitchBoard& { return m.switches[nsbIndex(o, q, k)]; };
  auto isb = [&](unsigned q, unsigned i) -> const SwitchBoard& { return m.switches[isbIndex(o, q, i)]; };

  for (unsigned q = 0; q < o.planes; ++q) {
    if (o.nsbs == 2) {
      for (unsigned c = 0; c < 4; ++c)
        for (unsigned p = 0; p < 4; ++p) m.cables.push_back({switchEnd(nsb(q, 1), c, p), switchEnd(nsb(q, 2), c, p)});
    } else if (o.nsbs == 3) {
      for (unsigned k = 1; k <= 3; ++k)
        for (unsigned c = 0; c < 4; ++c)
          for (unsigned p = 0; p < 2; ++p)
            m.cables.push_back({switchEnd(nsb(q, k), c, p), switchEnd(nsb(q, k % 3 + 1), c, p + 2)});
    } else if (isbs > 0) {
      for (unsigned i = 1; i <= isbs; ++i)
        for (unsigned c = 0; c < kChipsPerBoard; ++c)
          for (unsigned p = 0; p < kCablePortsPerChip; ++p) {
            IsbLink l = isbLink(isbs, i, c, p);
            // With 5 NSBs the 8-NSB pattern and its 4 ISBs are used, and the links to NSBs 6 to 8
            // are dropped here.
            if (l.nsb > o.nsbs) continue;  // that NSB is not installed
            m.cables.push_back({switchEnd(isb(q, i), c, p), switchEnd(nsb(q, l.nsb), l.chip, l.port)});
          }
    }
  }

  // Rounds up so that CEC frames start after the last, perhaps partly filled, switch frame: 4
  // boards fill part of frame 1 and the first CEC frame is 2.
  unsigned firstCecFrame = (placed + kBoardsPerSwitchFrame - 1) / kBoardsPerSwitchFrame + 1;
  for (unsigned e = 0; e < o.cecs; ++e) {
    unsigned frameNo = firstCecFrame + e / kCecsPerFrame;
    if (e % kCecsPerFrame == 0) addFrame(frameNo);
    Cec c;
    c.frame = frameNo;
    c.cage = 1 + e % kCecsPerFrame;
    c.csps.push_back({nextCsp++, true});
    char serial[16];
    std::snprintf(serial, sizeof serial, "%07X", e + 1);
    // A model whose cage the console reads from the location code; the
    // code itself ("U<frame>.<n>-P1") is derived from the cage.
    c.mtms = std::string("ZX00-A02*") + serial;
    c.model = "ZX00-A02";
    c.name = "cec" + std::to_string(e + 1);
    c.ucodeLevel = "ZXU00001";
    c.csp.boot.autoboot = true;  // comes up inside its boot window and goes on after it
    for (unsigned a = 0; a < o.planes; ++a) {
      c.adapters[a].present = true;
      c.adapters[a].functional = true;
    }
    m.cecs.push_back(c);
    Fru dca;
    dca.cage = c.cage;
    dca.id = kFruDca;
    dca.type = kFruTypeCecDca;
    dca.level = kCodeLevel;
    // back() is this CEC's own frame, because addFrame() ran when its first CEC was reached and no
    // frame has been added since.
    m.frames.back().frus.push_back(dca);
    NodePort at = cecNodePort(o, e);
    for (unsigned a = 0; a < o.planes; ++a)
      m.cables.push_back({CableEnd{EndKind::Adapter, c.frame, c.cage, a, 0},
                          switchEnd(nsb(a, at.nsb), 4 + at.slot / 4, at.slot % 4)});
    // The two adapters of a pair are joined port 1 to port 1 inside the CEC.
    for (unsigned a = 0; a + 1 < o.planes; a += 2)
      m.cables.push_back({CableEnd{EndKind::Adapter, c.frame, c.cage, a, 1},
                          CableEnd{EndKind::Adapter, c.frame, c.cage, a + 1, 1}});
  }
  for (PowerFrame& f : m.frames) f.level = kCodeLevel;
  m.complete();
  if (std::string fault = m.validate(); !fault.empty()) return "generated cluster is inconsistent: " + fault;
  return m;
}

}  // namespace hwsim
