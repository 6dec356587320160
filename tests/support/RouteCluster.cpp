/*
 * Builds a simulated cluster for routing tests and keeps four views of it in step: the cable
 * model, the device database, the endpoint map and the route walker. The constructor generates and
 * edits the wiring first, enters it in the database, has the database compute connection numbers,
 * checks these against the wiring, and only then gives out endpoint ids and builds the walker.
 * Later cable changes update the views they touch and replace the walker, so a reference taken
 * from walker() before a change must not be used after it.
 */
#include "RouteCluster.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <variant>

#include "DeviceDB.h"
#include "EP_map.h"

namespace orvtest {

namespace {

using DbLoc = devdb::loc_id_t;

// ISBs get a location made with devdb::NSB too; which of the two a board is goes in separately,
// through setTypeSwitch.
DbLoc switchLoc(const hwsim::SwitchBoard& b, unsigned chip) { return DbLoc::make(b.frame, b.cage, chip, devdb::NSB); }
DbLoc adapterLoc(const hwsim::Cec& c, unsigned chip) { return DbLoc::make(c.frame, c.cage, chip, devdb::SMA); }

// The switch end of connection index `conn` of plane q.
hwsim::CableEnd nodePort(const hwsim::ClusterModel& m, const hwsim::GenerateOptions& o, unsigned q, unsigned conn) {
  // Sixteen connections per board, four per end chip, and nsbIndex counts boards from 1.
  // Connection 22 is slot 6 of board 2: chip 4 + 6/4 = 5, port 2.
  const hwsim::SwitchBoard& b = m.switches[hwsim::nsbIndex(o, q, conn / 16 + 1)];
  return hwsim::CableEnd{hwsim::EndKind::Switch, b.frame, b.cage, 4 + (conn % 16) / 4, conn % 4};
}

// A cable with an end on port `port` of adapter `chip` of CEC c: port 0 is
// its switch cable, port 1 the cable to its pair's partner.
bool endsAt(const hwsim::Cable& k, const hwsim::Cec& c, unsigned chip, unsigned port) {
  auto at = [&](const hwsim::CableEnd& e) {
    return e.kind == hwsim::EndKind::Adapter && e.frame == c.frame && e.cage == c.cage && e.chip == chip &&
           e.port == port;
  };
  // A cable may list its ends in either order, so both are tried.
  return at(k.a) || at(k.b);
}

void fail(const std::string& what) { throw std::runtime_error("route cluster: " + what); }

}  // namespace

RouteCluster::RouteCluster(const RouteClusterOptions& o) : options_(o) {
  const unsigned n = o.nsbs, N = 16 * n, P = o.onePlane ? 1 : 2;
  generate_.nsbs = n;
  generate_.planes = P;
  // A negative count fills the cluster. With one board per plane that is 16 CECs over two planes,
  // but 8 on a single plane, where each CEC takes two of the 16 connections.
  generate_.cecs = o.cecs >= 0 ? static_cast<unsigned>(o.cecs) : (o.onePlane ? N / 2 : N);
  auto generated = hwsim::generateCluster(generate_);
  if (!std::holds_alternative<hwsim::ClusterModel>(generated)) fail(std::get<std::string>(generated));
  model_ = std::move(std::get<hwsim::ClusterModel>(generated));

  // Where each CEC's adapters are cabled: its connection numbers.
  std::vector<std::vector<int>> place(model_.cecs.size(), std::vector<int>(2, -1));
  if (o.onePlane) {
    // The list built below has N/2 entries and is indexed by CEC, so a larger count would read
    // past its end.
    if (generate_.cecs > N / 2) fail("one plane holds at most N/2 pairs");
    std::vector<unsigned> lower;  // connections below N/2, by slot and then board
    for (unsigned c = 0; c < N / 2; ++c) lower.push_back(c);
    // Stable, so connections with equal slots stay in board order. With 4 boards the list runs 0,
    // 16, 1, 17, 2, 18 and so on, which spreads consecutive CECs over the boards.
    std::stable_sort(lower.begin(), lower.end(), [](unsigned a, unsigned b) { return a % 16 < b % 16; });
    // The generated adapter cabling is dropped and laid anew below. Partner links need no cable in
    // the model: the database step and the walker each add them for complete pairs.
    std::erase_if(model_.cables, [](const hwsim::Cable& k) { return k.a.kind == hwsim::EndKind::Adapter; });
    for (unsigned e = 0; e < model_.cecs.size(); ++e) {
      hwsim::Cec& c = model_.cecs[e];
      c.adapters[1].present = c.adapters[1].functional = true;
      for (unsigned a = 0; a < 2; ++a) {
        // With 4 boards (N = 64) CEC 1 gets connections 16 and 48.
        const unsigned conn = lower[e] + a * N / 2;
        model_.cables.push_back({hwsim::CableEnd{hwsim::EndKind::Adapter, c.frame, c.cage, a, 0},
                                 nodePort(model_, generate_, 0, conn)});
        place[e][a] = static_cast<int>(conn);
      }
    }
  } else {
    for (unsigned e = 0; e < model_.cecs.size(); ++e) {
      const hwsim::NodePort at = hwsim::cecNodePort(generate_, e);
      // Adapter a sits on plane a, and plane 1 numbers on from N. With 2 boards, slot 3 of board 2
      // gives 19 for adapter 0 and 32 + 19 = 51 for adapter 1.
      for (unsigned a = 0; a < 2; ++a) place[e][a] = static_cast<int>(a * N + (at.nsb - 1) * 16 + at.slot);
    }
  }
  for (unsigned e : o.missingPartner) {
    if (e >= model_.cecs.size()) fail("no CEC " + std::to_string(e));
    model_.cecs[e].adapters[1].present = model_.cecs[e].adapters[1].functional = false;
    // Both the switch cable and a partner cable go, so that nothing in the wiring leads to the
    // absent adapter.
    std::erase_if(model_.cables, [&](const hwsim::Cable& k) {
      return endsAt(k, model_.cecs[e], 1, 0) || endsAt(k, model_.cecs[e], 1, 1);
    });
    place[e][1] = -1;
  }
  for (unsigned e : o.noSwitchLink) {
    if (e >= model_.cecs.size()) fail("no CEC " + std::to_string(e));
    // The place entry is kept, unlike for a missing partner: the adapter is still there and gets a
    // record below, only without an endpoint id.
    std::erase_if(model_.cables, [&](const hwsim::Cable& k) { return endsAt(k, model_.cecs[e], 0, 0); });
  }

  // The database, as the bring-up fills it.
  DeviceDB db;
  EP_map map;
  // Clears what an earlier user left in the tables, such as a fixture whose constructor threw and
  // whose destructor therefore never ran.
  db.clearTables();
  map.clearMap();
  const unsigned isbs = hwsim::isbCountFor(n);
  for (unsigned q = 0; q < P; ++q) {
    auto addBoard = [&](unsigned index, std::uint8_t type, std::uint16_t number) {
      const hwsim::SwitchBoard& b = model_.switches[index];
      db.createDeviceAndLinkEntries(b.frame, b.cage, 0);
      db.setTypeSwitch(b.frame, static_cast<std::uint16_t>(b.cage), type, number);
      for (unsigned chip = 0; chip < 8; ++chip) {
        DbLoc l = switchLoc(b, chip);
        db.setPlaneID(l, q + 1);
      }
      for (unsigned c = 0; c < 4; ++c)
        for (unsigned j = 0; j < 4; ++j) {
          DbLoc mid = switchLoc(b, c), end = switchLoc(b, 4 + j);
          // The same on-board rule as in the walker: chip 1 port 6 meets chip 6 port 5. The two
          // must agree, or routes computed from the database would fail when walked.
          db.linkNeighbors(mid, 4 + j, end, 4 + c);
        }
    };
    // Switch numbers run on from ISBs to NSBs within a plane and start again at 1 in the next;
    // with 4 ISBs, NSB 1 is number 5.
    for (unsigned i = 1; i <= isbs; ++i) addBoard(hwsim::isbIndex(generate_, q, i), devdb::ISB, static_cast<std::uint16_t>(i));
    for (unsigned k = 1; k <= n; ++k)
      addBoard(hwsim::nsbIndex(generate_, q, k), devdb::NSB, static_cast<std::uint16_t>(isbs + k));
  }
  for (unsigned e = 0; e < model_.cecs.size(); ++e)
    for (unsigned a = 0; a < hwsim::kAdaptersPerCec; ++a)
      if (model_.cecs[e].adapters[a].present) db.createSMAEntries(adapterLoc(model_.cecs[e], a));
  auto endLoc = [&](const hwsim::CableEnd& end, DbLoc& l) {
    if (end.kind == hwsim::EndKind::Switch) {
      const hwsim::SwitchBoard* b = model_.switchAt(end.frame, end.cage);
      if (b == nullptr) return false;
      l = switchLoc(*b, end.chip);
      return true;
    }
    if (end.kind == hwsim::EndKind::Adapter) {
      const hwsim::Cec* c = model_.cecAt(end.frame, end.cage);
      if (c == nullptr) return false;
      l = adapterLoc(*c, end.chip);
      return true;
    }
    return false;
  };
  for (const hwsim::Cable& k : model_.cables) {
    DbLoc a, b;
    // A cable with an end that matches no board or CEC of the model is left out of the database.
    if (endLoc(k.a, a) && endLoc(k.b, b)) db.linkNeighbors(a, k.a.port, b, k.b.port);
  }
  for (unsigned e = 0; e < model_.cecs.size(); ++e)
    for (unsigned a = 0; a < hwsim::kAdaptersPerCec; a += 2)
      if (model_.cecs[e].adapters[a].present && model_.cecs[e].adapters[a + 1].present) {
        DbLoc x = adapterLoc(model_.cecs[e], a), y = adapterLoc(model_.cecs[e], a + 1);
        db.linkNeighbors(x, 1, y, 1);
      }
  db.setNetworkPlane(static_cast<int>(P), 1, 2, 1, static_cast<int>(N));
  for (unsigned q = 0; q < P; ++q) {
    NetworkTblEntry net;
    net.network_id = 1;
    net.num_planes = P;
    // Network entries count planes from 0, while the plane ids set on the chips above count from
    // 1.
    net.plane_id = q;
    net.logical = topo_t{isbs, n, N};
    net.physical = net.logical;
    db.createNetworkEntry(net);
  }
  // Everything is marked good first, because this would overwrite the exceptions that follow.
  db.setAllStatus(devdb::INITIALIZED);
  for (unsigned e : o.noSwitchLink) {
    DbLoc l = adapterLoc(model_.cecs[e], 0);
    db.setStatus(l, devdb::RCVR_GOOD);
    db.setStatus(l, 0, devdb::UNKNOWN);
  }
  for (auto [q, conn] : o.badAdapterLinks) {
    hwsim::CableEnd end = nodePort(model_, generate_, q, conn);
    DbLoc l = switchLoc(*model_.switchAt(end.frame, end.cage), end.chip), far;
    unsigned farPort = 0;
    db.setStatus(l, end.port, devdb::KNOWN_DISABLED);
    // The adapter end is found through the database; a node port with no cable has only its own
    // end marked.
    if (db.getNeighbor(l, end.port, far, farPort) == 0 && !far.empty()) db.setStatus(far, farPort, devdb::KNOWN_DISABLED);
  }
  db.setAllScns();

  // Endpoint ids: a permutation of the connection numbers. An adapter that
  // has no network (no switch link) gets none, as the bring-up gives none.
  for (unsigned e = 0; e < model_.cecs.size(); ++e)
    for (unsigned a = 0; a < 2; ++a) {
      if (!model_.cecs[e].adapters[a].present || place[e][a] < 0) continue;
      DbLoc l = adapterLoc(model_.cecs[e], a);
      Adapter rec;
      rec.cec = e;
      rec.chip = a;
      rec.loc = loc_id_t(l.word);
      DbLoc withNet = l;
      // Works on a copy: withNet carries the network and plane afterwards, for the map and the
      // record, while l stays as the key for the database calls.
      if (db.getNetworkPlane(withNet) == 0) {
        const std::uint16_t dbScn = db.getScn(l);
        // Guards the fixture itself: if the database numbered an adapter differently from its
        // cabling, later route checks would compare against the wrong port.
        if (dbScn != static_cast<unsigned>(place[e][a])) fail("connection number disagrees with the wiring");
        const std::uint16_t epid = epidOf(dbScn);
        if (epid == 0xFFFF) fail("no endpoint id given for connection " + std::to_string(dbScn));
        if (map.addToMap(withNet, epid, dbScn) != 0) fail("endpoint id " + std::to_string(epid) + " refused");
        db.setEPid(l, epid);
        rec.loc = loc_id_t(withNet.word);
        rec.epid = epid;
        rec.scn = dbScn;
      }
      adapters_.push_back(rec);
    }
  byEpid_.assign(N * P, -1);
  // The size test also keeps out adapters without an id, whose 0xFFFF lies beyond the table.
  for (std::size_t i = 0; i < adapters_.size(); ++i)
    if (adapters_[i].epid < byEpid_.size()) byEpid_[adapters_[i].epid] = static_cast<int>(i);
  // Built last, since the walker takes in the wiring at construction and would miss later edits to
  // the model.
  walker_ = std::make_unique<RouteWalker>(model_, generate_);
}

RouteCluster::~RouteCluster() {
  DeviceDB().clearTables();
  EP_map().clearMap();
}

std::uint16_t RouteCluster::epidOf(unsigned scn) const {
  // With a given table, both a negative entry and a number past its end mean no id.
  if (!options_.epidByScn.empty())
    return scn < options_.epidByScn.size() && options_.epidByScn[scn] >= 0
               ? static_cast<std::uint16_t>(options_.epidByScn[scn])
               : 0xFFFF;
  const unsigned M = endpointsPerPlane() * planes();
  // Distinct ids need 7 to share no factor with M; a board count divisible by 7 would make them
  // collide. With M = 32, numbers 0, 1 and 4 give 5, 12 and 1.
  return static_cast<std::uint16_t>((7 * scn + 5) % M);
}

const RouteCluster::Adapter* RouteCluster::byEpid(unsigned epid) const {
  if (epid >= byEpid_.size() || byEpid_[epid] < 0) return nullptr;
  return &adapters_[static_cast<std::size_t>(byEpid_[epid])];
}

hwsim::CableEnd RouteCluster::nodeEnd(unsigned scn) const {
  const unsigned N = endpointsPerPlane();
  // With N = 32, number 51 is connection 19 of plane 1.
  return nodePort(model_, generate_, scn / N, scn % N);
}

// The adapter keeps its endpoint id and only its connection number changes.
void RouteCluster::moveAdapter(unsigned cec, unsigned chip, unsigned scn) {
  Adapter* rec = nullptr;
  for (Adapter& a : adapters_)
    if (a.cec == cec && a.chip == chip) rec = &a;
  if (rec == nullptr || rec->epid == 0xFFFF) fail("no adapter with an endpoint id at CEC " + std::to_string(cec));
  const hwsim::Cec& c = model_.cecs[cec];
  const hwsim::CableEnd to = nodeEnd(scn);
  for (hwsim::Cable& k : model_.cables) {
    hwsim::CableEnd& sw = k.a.kind == hwsim::EndKind::Adapter ? k.b : k.a;
    const hwsim::CableEnd& ad = k.a.kind == hwsim::EndKind::Adapter ? k.a : k.b;
    // Looks for the cable on port 0; a partner cable, on port 1, is passed over.
    if (ad.kind != hwsim::EndKind::Adapter || ad.frame != c.frame || ad.cage != c.cage || ad.chip != chip ||
        ad.port != 0)
      continue;
    DeviceDB db;
    // The old switch port must be read and cleared before sw is overwritten, or it would go on
    // naming this adapter as its neighbor.
    DbLoc old = switchLoc(*model_.switchAt(sw.frame, sw.cage), sw.chip), none;
    db.setNeighbor(old, sw.port, none, 0);
    DbLoc l = adapterLoc(c, chip), fresh = switchLoc(*model_.switchAt(to.frame, to.cage), to.chip);
    db.linkNeighbors(l, 0, fresh, to.port);
    // The new port may have been marked disabled through badAdapterLinks.
    db.setStatus(fresh, to.port, devdb::INITIALIZED);
    sw = to;
    // Connection numbers are recomputed from the changed links before the map is told of the new
    // one.
    db.setAllScns();
    if (EP_map().setCurrentSCN(1, rec->epid, static_cast<std::uint16_t>(scn)) != 0) fail("the map refused the move");
    rec->scn = static_cast<std::uint16_t>(scn);
    walker_ = std::make_unique<RouteWalker>(model_, generate_);
    return;
  }
  fail("the adapter has no switch cable");
}

namespace {

void setCableStatus(const hwsim::ClusterModel& m, const hwsim::Cable& k, devdb::status_t st) {
  DeviceDB db;
  for (const hwsim::CableEnd* e : {&k.a, &k.b}) {
    const hwsim::SwitchBoard* b = m.switchAt(e->frame, e->cage);
    // Adapter cables are refused here; moveAdapter handles those.
    if (b == nullptr) fail("not a switch-to-switch cable");
    DbLoc l = switchLoc(*b, e->chip);
    db.setStatus(l, e->port, st);
  }
}

}  // namespace

void RouteCluster::pullSwitchCable(const hwsim::Cable& k) {
  // The ends must come in the same order as in the model; a cable given with a and b swapped is
  // not found.
  const auto same = [&](const hwsim::Cable& c) { return c.a == k.a && c.b == k.b; };
  if (std::erase_if(model_.cables, same) == 0) fail("no such cable");
  // Only the status changes. The database keeps the two ends as neighbors, which is why plugging
  // the cable back needs no new link entry.
  setCableStatus(model_, k, devdb::KNOWN_DISABLED);
  walker_ = std::make_unique<RouteWalker>(model_, generate_);
}

void RouteCluster::plugSwitchCable(const hwsim::Cable& k) {
  model_.cables.push_back(k);
  setCableStatus(model_, k, devdb::INITIALIZED);
  walker_ = std::make_unique<RouteWalker>(model_, generate_);
}

// Null for a partner adapter that was left out, as it has no record.
const RouteCluster::Adapter* RouteCluster::at(unsigned cec, unsigned chip) const {
  for (const Adapter& a : adapters_)
    if (a.cec == cec && a.chip == chip) return &a;
  return nullptr;
}

}  // namespace orvtest
