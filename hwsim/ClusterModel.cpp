/*
 * Fills in, checks and searches the cluster model. complete() adds the FRUs a description may
 * leave out, and validate() then returns the first inconsistency as text, or an empty string. The
 * lookups are linear scans that return the first match, so they are unambiguous only for a model
 * that passed validate(). The pointers they return point into the model's vectors and go stale
 * when such a vector grows.
 */
#include "ClusterModel.h"

#include <cstdio>
#include <set>
#include <tuple>

namespace hwsim {

namespace {

bool hasFru(const PowerFrame& f, unsigned cage, std::uint8_t id) {
  for (const Fru& u : f.frus)
    if (u.cage == cage && u.id == id) return true;
  return false;
}

}  // namespace

std::string defaultFrameMtms(unsigned frame) {
  char serial[8];
  // The remainder keeps the serial to seven digits, which with the terminator fill the buffer.
  // Frame 12 gives "ZX00-A040000012", 8 + 7 = 15 characters.
  std::snprintf(serial, sizeof serial, "%07u", frame % 10000000u);
  return std::string("ZX00-A04") + serial;
}

// Adds only what is missing, so a listed FRU wins over the default and a second call changes
// nothing.
void ClusterModel::complete() {
  for (PowerFrame& f : frames) {
    // Must precede the FRU below, whose image is copied from this text and padded with blanks to
    // the full MTMS size.
    if (f.mtms.empty()) f.mtms = defaultFrameMtms(f.number);
    if (!hasFru(f, kBpcCage, kFruFrameMtms)) {
      Fru m;
      m.cage = kBpcCage;
      m.id = kFruFrameMtms;
      m.eeprom.assign(f.mtms.begin(), f.mtms.end());
      m.eeprom.resize(kMtmsSize, ' ');
      f.frus.push_back(m);
    }
    if (!hasFru(f, kBpcCage, kFruBpc)) {
      Fru bpc;
      bpc.cage = kBpcCage;
      bpc.id = kFruBpc;
      bpc.type = kFruTypeBpc;
      bpc.level = f.level;
      // Goes to the front, so an added controller precedes the frame's other FRUs, the MTMS one
      // just appended included.
      f.frus.insert(f.frus.begin(), bpc);
    }
  }
  for (const SwitchBoard& s : switches) {
    PowerFrame* f = frame(s.frame);
    // A switch whose frame is missing is passed over here; validate() reports it.
    if (f && !hasFru(*f, s.cage, kFruDca)) {
      Fru dca;
      dca.cage = s.cage;
      dca.id = kFruDca;
      dca.type = kFruTypeSwitchDca;
      dca.level = f->level;
      f->frus.push_back(dca);
    }
  }
}

std::string ClusterModel::validate() const {
  // One set for BPA and CSP ports together: port() finds either kind by number alone, so a number
  // may occur once in the whole cluster.
  std::set<std::uint32_t> vports;
  auto port = [&](std::uint32_t v, const std::string& where) -> std::string {
    if (v == 0) return where + ": virtual port 0 is not a port";
    if (!vports.insert(v).second) return where + ": virtual port " + std::to_string(v) + " used twice";
    return "";
  };
  std::set<unsigned> frameNumbers;
  for (const PowerFrame& f : frames) {
    std::string where = "frame " + std::to_string(f.number);
    if (f.number == 0 || f.number > kMaxFrame) return where + ": frame number out of range";
    if (!frameNumbers.insert(f.number).second) return where + ": described twice";
    if (f.bpas.size() > 2) return where + ": more than two BPA ports";
    for (const VirtualPort& p : f.bpas)
      if (auto e = port(p.vport, where); !e.empty()) return e;
  }
  // Shared by switches and CECs, so the two cannot claim the same cage. The controller's cage and
  // those above it are refused for both, cage 0 only for switches.
  std::set<std::pair<unsigned, unsigned>> cages;
  for (const SwitchBoard& s : switches) {
    std::string where = "switch " + std::to_string(s.frame) + ":" + std::to_string(s.cage);
    if (s.frame == 0 || s.frame > kMaxFrame || s.cage == 0 || s.cage >= kBpcCage)
      return where + ": location out of range";
    if (!cages.insert({s.frame, s.cage}).second) return where + ": cage used twice";
    if (!frame(s.frame)) return where + ": its frame has no frame line";
  }
  for (const Cec& c : cecs) {
    std::string where = "cec " + std::to_string(c.frame) + ":" + std::to_string(c.cage);
    if (c.frame == 0 || c.frame > kMaxFrame || c.cage >= kBpcCage) return where + ": location out of range";
    if (!cages.insert({c.frame, c.cage}).second) return where + ": cage used twice";
    if (!frame(c.frame)) return where + ": its frame has no frame line";
    if (c.csps.empty()) return where + ": no CSP port";
    for (const VirtualPort& p : c.csps)
      if (auto e = port(p.vport, where); !e.empty()) return e;
  }
  // Holds each real cable end seen so far; a second use is refused, also when a cable names the
  // same port at both ends.
  std::set<std::tuple<int, unsigned, unsigned, unsigned, unsigned>> ends;
  for (const Cable& k : cables) {
    for (const CableEnd* e : {&k.a, &k.b}) {
      std::string where = "cable " + describe(k.a) + " " + describe(k.b);
      // A wrap plug may only be the second end. It skips the set below, so any number of cables
      // can end in one.
      if (e->kind == EndKind::Wrap) {
        if (e == &k.a) return where + ": a wrap plug has no near end";
        continue;
      }
      if (e->kind == EndKind::Switch) {
        if (!switchAt(e->frame, e->cage)) return where + ": no switch board at " + describe(*e);
        // Switch ports from kCablePortsPerChip up are on-board links between chips (see portPath)
        // and take no cable; an adapter has no such split.
        if (e->chip >= kChipsPerBoard || e->port >= kCablePortsPerChip)
          return where + ": " + describe(*e) + " is not a cable port";
      } else {
        if (!cecAt(e->frame, e->cage)) return where + ": no CEC at " + describe(*e);
        if (e->chip >= kAdaptersPerCec || e->port >= kPortsPerChip)
          return where + ": " + describe(*e) + " is not an adapter port";
      }
      if (!ends.insert({static_cast<int>(e->kind), e->frame, e->cage, e->chip, e->port}).second)
        return where + ": " + describe(*e) + " is cabled twice";
    }
  }
  return "";
}

const PowerFrame* ClusterModel::frame(unsigned number) const {
  for (const PowerFrame& f : frames)
    if (f.number == number) return &f;
  return nullptr;
}

const PowerFrame* ClusterModel::frameOfBpaPort(std::uint32_t vport) const {
  for (const PowerFrame& f : frames)
    for (const VirtualPort& p : f.bpas)
      if (p.vport == vport) return &f;
  return nullptr;
}

const Cec* ClusterModel::cecOfCspPort(std::uint32_t vport) const {
  for (const Cec& c : cecs)
    for (const VirtualPort& p : c.csps)
      if (p.vport == vport) return &c;
  return nullptr;
}

const SwitchBoard* ClusterModel::switchAt(unsigned frameNo, unsigned cage) const {
  for (const SwitchBoard& s : switches)
    if (s.frame == frameNo && s.cage == cage) return &s;
  return nullptr;
}

const Cec* ClusterModel::cecAt(unsigned frameNo, unsigned cage) const {
  for (const Cec& c : cecs)
    if (c.frame == frameNo && c.cage == cage) return &c;
  return nullptr;
}

const VirtualPort* ClusterModel::port(std::uint32_t vport) const {
  for (const PowerFrame& f : frames)
    for (const VirtualPort& p : f.bpas)
      if (p.vport == vport) return &p;
  for (const Cec& c : cecs)
    for (const VirtualPort& p : c.csps)
      if (p.vport == vport) return &p;
  return nullptr;
}

bool ClusterModel::isBpaPort(std::uint32_t vport) const {
  return frameOfBpaPort(vport) != nullptr;
}

std::vector<std::uint32_t> ClusterModel::bpaPorts(bool upOnly) const {
  std::vector<std::uint32_t> out;
  // Listed in frame order; with upOnly false, ports that are down are included.
  for (const PowerFrame& f : frames)
    for (const VirtualPort& p : f.bpas)
      if (p.up || !upOnly) out.push_back(p.vport);
  return out;
}

std::vector<std::uint32_t> ClusterModel::cspPorts(bool upOnly) const {
  std::vector<std::uint32_t> out;
  for (const Cec& c : cecs)
    for (const VirtualPort& p : c.csps)
      if (p.up || !upOnly) out.push_back(p.vport);
  return out;
}

// Works from either end of the cable. The result may be a wrap plug, which callers must handle,
// and is empty for an uncabled port.
std::optional<CableEnd> ClusterModel::farEnd(const CableEnd& end) const {
  for (const Cable& k : cables) {
    if (k.a == end) return k.b;
    // Wrap ends carry no location and so look alike; matching one would return the near end of
    // whichever wrapped cable comes first.
    if (k.b == end && k.b.kind != EndKind::Wrap) return k.a;
  }
  return std::nullopt;
}

// Matches like farEnd but returns the cable itself, for callers that also need its faulty mark.
const Cable* ClusterModel::cableAt(const CableEnd& end) const {
  for (const Cable& k : cables)
    if (k.a == end || (k.b == end && k.b.kind != EndKind::Wrap)) return &k;
  return nullptr;
}

// Writes the form cableEnd() reads, such as "sw:1:2:0:3" or "wrap"; formatCluster relies on this,
// so the two must change together.
std::string describe(const CableEnd& e) {
  if (e.kind == EndKind::Wrap) return "wrap";
  return std::string(e.kind == EndKind::Switch ? "sw:" : "sma:") + std::to_string(e.frame) + ":" +
         std::to_string(e.cage) + ":" + std::to_string(e.chip) + ":" + std::to_string(e.port);
}

}  // namespace hwsim
