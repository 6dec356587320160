/*
 * Turns a simulated cluster into device-database records in two passes, and reads back the
 * statuses a cluster file promises. Each pass builds a map from cable end to facing end, then
 * walks the boards or the CECs and picks a neighbour and a status for each port from what that
 * port faces. The switch pass has to run before the adapter pass: the latter raises switch ports
 * left at RCVR_GOOD to INITIALIZED, and the reverse order would lower them again. The expectation
 * parser is independent of both and touches no database.
 */
#include "ClusterDevDB.h"

#include <exception>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

using hwsim::Cable;
using hwsim::CableEnd;
using hwsim::ClusterModel;
using hwsim::EndKind;

namespace orvtest {

namespace {

using Key = std::tuple<int, unsigned, unsigned, unsigned, unsigned>;
// The kind is part of the key, so a switch port and an adapter port with equal numbers stay apart.
Key keyOf(const CableEnd& e) { return {static_cast<int>(e.kind), e.frame, e.cage, e.chip, e.port}; }

// Every cabled end to what it faces (a wrap plug's near end to a Wrap end).
std::map<Key, CableEnd> cableMap(const ClusterModel& m) {
  std::map<Key, CableEnd> out;
  for (const Cable& k : m.cables) {
    // Stored in both directions so either end can be looked up; if an end appears in two cables,
    // the later one wins. Only b is tested for Wrap, so a wrap plug has to be the cable's b end.
    out[keyOf(k.a)] = k.b;
    if (k.b.kind != EndKind::Wrap) out[keyOf(k.b)] = k.a;
  }
  return out;
}

std::optional<CableEnd> facing(const std::map<Key, CableEnd>& cables, const CableEnd& e) {
  auto it = cables.find(keyOf(e));
  if (it == cables.end()) return std::nullopt;
  return it->second;
}

// A location without a board counts as unpowered.
bool poweredSwitch(const ClusterModel& m, const CableEnd& e) {
  const hwsim::SwitchBoard* s = m.switchAt(e.frame, e.cage);
  return s && s->powered;
}

bool workingAdapter(const ClusterModel& m, const CableEnd& e) {
  const hwsim::Cec* c = m.cecAt(e.frame, e.cage);
  // The chip bound is tested before it indexes the adapter array.
  return c && c->powered && e.chip < hwsim::kAdaptersPerCec && c->adapters[e.chip].present &&
         c->adapters[e.chip].functional;
}

}  // namespace

devdb::loc_id_t switchLoc(unsigned frame, unsigned cage, unsigned chip) {
  return devdb::loc_id_t::make(frame, cage, chip, devdb::NSB);
}

devdb::loc_id_t adapterLoc(unsigned frame, unsigned cage, unsigned chip) {
  return devdb::loc_id_t::make(frame, cage, chip, devdb::SMA);
}

void recordSwitchSide(const ClusterModel& m, DeviceDB& db) {
  const auto cables = cableMap(m);
  for (const hwsim::SwitchBoard& s : m.switches) {
    db.createDeviceAndLinkEntries(s.frame, s.cage, 0);
    for (unsigned c = 0; c < hwsim::kChipsPerBoard; ++c) {
      devdb::loc_id_t chip = switchLoc(s.frame, s.cage, c);
      db.setStatuses(chip, s.powered ? devdb::POWERED_ON : devdb::POWERED_OFF);
    }
    if (!s.powered) continue;
    for (unsigned c = 0; c < 4; ++c) {
      for (unsigned j = 0; j < 4; ++j) {
        // Each of chips 0-3 is joined to each of chips 4-7, and the port number names the chip at
        // the other end. With c=1 and j=2, chip 1 port 6 meets chip 6 port 5.
        devdb::loc_id_t a = switchLoc(s.frame, s.cage, c), b = switchLoc(s.frame, s.cage, 4 + j);
        db.linkNeighbors(a, 4 + j, b, 4 + c);
        db.setStatus(a, 4 + j, devdb::INITIALIZED);
        db.setStatus(b, 4 + c, devdb::INITIALIZED);
      }
    }
    for (unsigned c = 0; c < hwsim::kChipsPerBoard; ++c) {
      for (unsigned p = 0; p < hwsim::kCablePortsPerChip; ++p) {
        devdb::loc_id_t own = switchLoc(s.frame, s.cage, c);
        const auto far = facing(cables, CableEnd{EndKind::Switch, s.frame, s.cage, c, p});
        // Stays in force for an uncabled port and also for one facing an unpowered board or an
        // adapter that is not working.
        devdb::status_t st = devdb::PROBABLY_DISABLED;
        if (far && far->kind == EndKind::Wrap) {
          db.linkNeighbors(own, p, own, p);
          st = devdb::WRAPPED;
        } else if (far && far->kind == EndKind::Switch && poweredSwitch(m, *far)) {
          devdb::loc_id_t n = switchLoc(far->frame, far->cage, far->chip);
          db.getDevType(n);
          // A cable between two powered boards is met once from each end, so the link is written
          // twice with the same pair, while each visit sets only its own port's status.
          db.linkNeighbors(own, p, n, far->port);
          st = devdb::INITIALIZED;
        } else if (far && far->kind == EndKind::Adapter && workingAdapter(m, *far)) {
          devdb::loc_id_t n = adapterLoc(far->frame, far->cage, far->chip);
          db.setNeighbor(own, p, n, far->port);
          st = devdb::RCVR_GOOD;
        }
        db.setStatus(own, p, st);
      }
    }
  }
}

void recordAdapterSide(const ClusterModel& m, DeviceDB& db) {
  const auto cables = cableMap(m);
  for (const hwsim::Cec& c : m.cecs) {
    if (!c.powered) continue;
    for (unsigned a = 0; a < hwsim::kAdaptersPerCec; ++a) {
      if (!c.adapters[a].present) continue;
      devdb::loc_id_t l = adapterLoc(c.frame, c.cage, a);
      db.createSMAEntries(l);
      // A broken adapter stops here, so neither of its ports gets a neighbour from its own turn.
      if (!c.adapters[a].functional) {
        db.setStatuses(l, devdb::BAD_SMA);
        continue;
      }
      const auto far = facing(cables, CableEnd{EndKind::Adapter, c.frame, c.cage, a, 0});
      if (!far) {
        db.setStatus(l, 0, devdb::PROBABLY_DISABLED);
      } else if (far->kind == EndKind::Wrap) {
        db.linkNeighbors(l, 0, l, 0);
        db.setStatus(l, 0, devdb::RCVR_GOOD);
      } else if (far->kind == EndKind::Switch && poweredSwitch(m, *far)) {
        devdb::loc_id_t n = switchLoc(far->frame, far->cage, far->chip);
        db.getDevType(n);
        db.linkNeighbors(l, 0, n, far->port);
        db.setStatus(l, 0, devdb::INITIALIZED);
        db.setStatus(n, far->port, devdb::INITIALIZED);
      } else if (far->kind == EndKind::Adapter && workingAdapter(m, *far)) {
        devdb::loc_id_t n = adapterLoc(far->frame, far->cage, far->chip);
        // The far adapter may not have had its turn in this walk yet, so its entries are made
        // before the link refers to them.
        db.createSMAEntries(n);
        db.linkNeighbors(l, 0, n, far->port);
        db.setStatus(l, 0, devdb::INITIALIZED);
      } else {
        // Cabled, but to an unpowered board or an adapter that is not working: treated like no
        // cable.
        db.setStatus(l, 0, devdb::PROBABLY_DISABLED);
      }
      // Set whatever port 0 faces, so an uncabled working adapter still ends up INITIALIZED as a
      // device.
      db.setStatus(l, devdb::INITIALIZED);
      const auto partner = facing(cables, CableEnd{EndKind::Adapter, c.frame, c.cage, a, 1});
      // Without a working partner, port 1 is left as it was.
      if (partner && partner->kind == EndKind::Adapter && workingAdapter(m, *partner)) {
        devdb::loc_id_t n = adapterLoc(partner->frame, partner->cage, partner->chip);
        db.createSMAEntries(n);
        db.linkNeighbors(l, 1, n, partner->port);
        db.setStatus(l, 1, devdb::INITIALIZED);
      }
    }
  }
}

std::vector<ExpectedStatus> expectedStatuses(const std::string& text) {
  std::vector<ExpectedStatus> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string hash, word, kind, end, status;
    // The hash must stand alone as a word, so "#expect" does not match; words after the status are
    // ignored.
    if (!(ls >> hash >> word >> kind >> end >> status) || hash != "#" || word != "expect") continue;
    if (kind != "link" && kind != "device") continue;
    std::vector<unsigned> n;
    std::string what;
    std::istringstream es(end);
    std::getline(es, what, ':');
    try {
      // Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" gives 8. An empty or
      // non-numeric field throws, which drops the whole line.
      for (std::string f; std::getline(es, f, ':');) n.push_back(static_cast<unsigned>(std::stoul(f, nullptr, 0)));
    } catch (const std::exception&) {
      continue;
    }
    const bool link = kind == "link";
    // "sw:1:2:3:4" gives four numbers and fits only a link; a device takes three.
    if ((what != "sw" && what != "sma") || n.size() != (link ? 4u : 3u)) continue;
    ExpectedStatus e;
    e.link = link;
    e.loc = what == "sw" ? switchLoc(n[0], n[1], n[2]) : adapterLoc(n[0], n[1], n[2]);
    // For a device the port is just a filler 0; the link flag tells the two apart.
    e.port = link ? n[3] : 0;
    e.status = status;
    out.push_back(e);
  }
  return out;
}

}  // namespace orvtest
