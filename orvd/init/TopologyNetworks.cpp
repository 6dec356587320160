// Topology recognition: network identification. Votes each adapter
// chip position onto a physical plane, pairs the planes into networks,
// reports and records them, and checks the adapters' cables (wraps, wrong
// plane, switch-to-switch ports, adapters cabled together).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "EventLog.h"
#include "InitGlobals.h"
#include "TopologyRecognition.h"

namespace {

constexpr const char* kIdNetworks = "ORV_Init::idNetworks";
constexpr const char* kSeekAdapter = "ORV_Init::seekAdapterMiswires";

}  // namespace

// Relabels the first work-list record that carries the given network and plane, then stops.
// Discovered planes are looked up under network 0, so a relabelled record is not matched again by
// a later call for network 0. Without a match nothing changes.
void TopologyRecognition::setNetworkPlane(int network, int plane, int newNetwork, int newPlane) {
  for (NetworkTblEntry& e : temp_network_list) {
    if (static_cast<int>(e.network_id) != network || static_cast<int>(e.plane_id) != plane) continue;
    e.network_id = static_cast<std::uint32_t>(newNetwork);
    e.plane_id = static_cast<std::uint32_t>(newPlane);
    return;
  }
}

// Clears the result first, so a plane without a record reads as all zeros; reportNetwork relies on
// that to fall back to the database.
void TopologyRecognition::GetLogicalTopo(int network, int plane, topo_t& logicalInfo) {
  logicalInfo = topo_t{};
  for (const NetworkTblEntry& e : temp_network_list) {
    if (static_cast<int>(e.network_id) != network || static_cast<int>(e.plane_id) != plane) continue;
    logicalInfo.num_ISBs += e.logical.num_ISBs;
    logicalInfo.num_NSBs += e.logical.num_NSBs;
    logicalInfo.num_endpoints += e.logical.num_endpoints;
    return;
  }
}

// The steps build on each other: votes give `winner`, winners give `chipAffil`, and the cable
// check compares each adapter with both. If collecting the votes fails, its code is returned at
// once, and the work list and earlier assignments stay untouched.
int TopologyRecognition::idNetworks(int num_components) {
  initTrace({}, "%s: entered with %d components\n", kIdNetworks, num_components);
  PlaneVotes vote = {};
  if (int rc = collectVotes(vote); rc != 0) return rc;
  chooseWinners(vote, num_components);
  assignNetworks(vote);
  // The relabelled records become the network table.
  if (!temp_network_list.empty()) {
    db.refreshNetworkTable(temp_network_list);
    temp_network_list.clear();
  }
  // The adapters' cables.
  seekAdapterMiswires();
  return 0;
}

// Votes: every adapter port 0 cabled to a switch votes for the switch end's
// plane, and its link records that plane.
int TopologyRecognition::collectVotes(PlaneVotes& vote) {
  std::list<LinkTblEntry> links;
  if (int rc = db.ListLinkTblEntry(links); rc != 0) {
    initTrace({}, "%s: ListLinkTblEntry failed, rc %d\n", kIdNetworks, rc);
    return -1;
  }
  int attached = 0;
  // Only adapter ports 0 vote: entries of other kinds are not read again.
  auto adapterPort = [](const LinkTblEntry& e) {
    return e.lnk_id.loc_id.type() == devdb::SMA && e.lnk_id.port == 0 && e.neighbor_id.loc_id.uid() != 0;
  };
  for (const LinkTblEntry& listed : links) {
    if (!adapterPort(listed)) continue;
    loc_id_t l = listed.lnk_id.loc_id;
    LinkTblEntry e;
    if (int rc = db.getLinkEntry(l, listed.lnk_id.port, e); rc != 0) {
      initTrace({}, "%s: getLinkEntry rc %d for f%u-%u chip %u port %u\n", kIdNetworks, rc, l.frame(), l.uid(),
                l.chip(), listed.lnk_id.port);
      return -1;
    }
    loc_id_t own = e.lnk_id.loc_id;
    if (!adapterPort(e) || own.chip() > 7) continue;  // chips above 7: no position to vote for
    // Counted before the switch end is read, so the -2 below means no cabled adapter at all, not
    // merely that no plane was found.
    ++attached;
    loc_id_t nloc = e.neighbor_id.loc_id;
    LinkTblEntry sw;
    if (db.getLinkEntry(nloc, e.neighbor_id.port, sw) != 0) continue;
    // A switch port without a plane votes in column 0. The bound protects the vote table; a higher
    // plane id casts no vote but is still written to the adapter's link.
    if (sw.plane_id <= kPlanes) ++vote[own.chip()][sw.plane_id];
    db.setPlaneID(own, 0, sw.plane_id);
  }
  if (attached == 0) {
    initTrace({}, "%s: no adapter is cabled to a switch\n", kIdNetworks);
    return -2;
  }
  return 0;
}

// Fills `winner` for the eight chip positions in three passes: most votes, then separating the two
// chips of a pair, then filling positions without votes. The order matters, since a position
// filled from its partner must see the partner's final plane.
void TopologyRecognition::chooseWinners(const PlaneVotes& vote, int num_components) {
  // Winner and runner-up per chip position; ties keep the lower plane.
  std::uint32_t multi[8] = {};
  for (unsigned i = 0; i < 8; ++i) {
    winner[i] = 0;
    for (unsigned j = 1; j <= kPlanes; ++j) {
      // The old winner becomes the runner-up when it is beaten: with 3 votes for plane 1 and 5 for
      // plane 2, the result is winner 2, runner-up 1. The search starts from column 0, so a plane
      // must also beat the votes cast for no plane.
      if (vote[i][j] > vote[i][winner[i]]) {
        multi[i] = winner[i];
        winner[i] = j;
      } else if (vote[i][j] > vote[i][multi[i]]) {
        multi[i] = j;
      }
    }
  }
  // The two chips of a pair belong on different planes.
  for (unsigned i = 0; i < 8; i += 2) {
    if (winner[i] != winner[i + 1]) continue;
    // The chip with the stronger runner-up gives way, the even one on a tie. If both chose plane 1
    // and the runner-ups have 2 and 1 votes, the even chip moves. Without any runner-up both stay
    // on the same plane.
    if (multi[i] != 0 && vote[i][multi[i]] >= vote[i + 1][multi[i + 1]]) {
      winner[i] = multi[i];
    } else if (multi[i + 1] != 0) {
      winner[i + 1] = multi[i + 1];
    }
  }
  // A position without votes follows its partner.
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned partner = i ^ 1u;
    if (vote[i][winner[i]] != 0 || winner[partner] == 0 || vote[partner][winner[partner]] == 0) continue;
    // With two components the position takes the other plane (partner on 1 gives 2, on 2 gives 1);
    // otherwise it shares its partner's plane.
    winner[i] = num_components == 2 ? 3 - winner[partner] : winner[partner];
  }
  for (unsigned i = 0; i < 8; ++i)
    initTrace({}, "%s: chip %u plane %u (%u votes), runner-up %u\n", kIdNetworks, i, winner[i],
              vote[i][std::min(winner[i], kPlanes)], multi[i]);
}

void TopologyRecognition::reportNetwork(int n, int plane) {
  topo_t topo;
  GetLogicalTopo(n, plane, topo);
  // A later identification finds the work list handed over already: the
  // network table holds the plane's sizes then.
  if (topo.num_NSBs == 0 && topo.num_ISBs == 0) db.GetLogicalTopo(n, plane, topo);
  initTrace({}, "%s: network %d plane %d: %u NSBs, %u ISBs\n", kIdNetworks, n, plane, topo.num_NSBs, topo.num_ISBs);
  // The event call takes addresses, hence the 32-bit local copies. A thrown int is traced and
  // dropped so that a failed event does not stop the identification.
  try {
    std::int32_t nw = n, pl = plane, nsb = static_cast<std::int32_t>(topo.num_NSBs),
                 isb = static_cast<std::int32_t>(topo.num_ISBs);
    SNSystemEventLog(4036, "NetTopoInfo", 4, 3, 4, &nw, 3, 4, &pl, 3, 4, &nsb, 3, 4, &isb);
  } catch (int e) {
    initTrace({}, "%s: system event 4036 failed, exception %d\n", kIdNetworks, e);
  }
}

// Walks the chip pairs from the strongest vote down, gives each a network number, and records the
// chips' network and plane in `chipAffil`. The first pair to reach a network also relabels its
// plane records, reports them and enters the network in the database.
void TopologyRecognition::assignNetworks(const PlaneVotes& vote) {
  // Pairs by the product of their winning votes, largest first; equal
  // products keep chip order.
  auto votes = [&](unsigned chip) { return winner[chip] <= kPlanes ? vote[chip][winner[chip]] : 0u; };
  unsigned Pairs[4] = {0, 2, 4, 6};
  // Votes of 3 and 2 give 6, and votes of 4 and 4 give 16, so the latter pair goes first. A pair
  // with one chip lacking votes has product 0 and comes last, so it tends to join a network rather
  // than to name one.
  std::stable_sort(std::begin(Pairs), std::end(Pairs),
                   [&](unsigned a, unsigned b) { return votes(a) * votes(a + 1) > votes(b) * votes(b + 1); });

  // Networks.
  unsigned PlaneUsed[kPlanes + 1] = {}, NetwkUsed[kPlanes + 1] = {}, PlaneIs[2] = {};
  bool NtWk[kPlanes + 1] = {};
  unsigned num_ntwks = 0;
  for (unsigned i : Pairs) {
    // Capped so that both can index the arrays of kPlanes + 1 entries.
    const unsigned P1 = std::min(winner[i], kPlanes), P2 = std::min(winner[i + 1], kPlanes);
    if (P1 == 0 && P2 == 0) continue;
    unsigned n;
    if (P1 != 0) {
      // P2 may be 0 here. PlaneUsed[0] is only ever set to 0, so that slot never counts as taken.
      if (!PlaneUsed[P1] && !PlaneUsed[P2]) {
        n = ++num_ntwks;
        PlaneUsed[P1] = P1;
        PlaneUsed[P2] = P2;
        NetwkUsed[P1] = NetwkUsed[P2] = n;
      } else {
        n = PlaneUsed[P1] ? NetwkUsed[P1] : NetwkUsed[P2];
      }
    } else if (!PlaneUsed[P2]) {
      n = ++num_ntwks;
      PlaneUsed[P2] = P2;
      NetwkUsed[P2] = n;
    } else {
      n = NetwkUsed[P2];
    }
    if (n == 0 || n > kPlanes) continue;
    const bool twoPlanes = P1 != 0 && P2 != 0 && P2 != P1;
    if (!NtWk[n]) {
      if (P1 != 0) {
        // The relabelling must come before the report, which looks the sizes up under the new
        // network and plane numbers.
        setNetworkPlane(0, static_cast<int>(P1), static_cast<int>(n), 0);
        reportNetwork(static_cast<int>(n), 0);
        if (twoPlanes) {
          setNetworkPlane(0, static_cast<int>(P2), static_cast<int>(n), 1);
          reportNetwork(static_cast<int>(n), 1);
        }
      } else {
        setNetworkPlane(0, static_cast<int>(P2), static_cast<int>(n), 0);
        reportNetwork(static_cast<int>(n), 0);
      }
    }
    if (twoPlanes && !PlaneUsed[P2]) {
      // The second plane joins the first one's network, so that a later
      // pair on it finds that network.
      PlaneUsed[P2] = P2;
      NetwkUsed[P2] = n;
    }

    // 16 is the number of adapter ports on a board: ports 0-3 of chips 4-7. Two boards give 32.
    const int endpoints = 16 * NSB_count;
    if (P1 != 0) {
      chipAffil[i].setNetwork(n);
      // Keeps one physical plane on one plane number whichever chip of a pair sits on it. If the
      // first pair is on planes 2/1, plane 2 becomes 0; a next pair on 1/2 then gets 1 for its
      // even chip and 0 for its odd one.
      if (PlaneIs[0] == P1 || PlaneIs[0] == 0) {
        chipAffil[i].setPlane(0);
        PlaneIs[0] = P1;
      } else if (PlaneIs[1] == P1 || PlaneIs[1] == 0) {
        chipAffil[i].setPlane(1);
        PlaneIs[1] = P1;
      }
      chipAffil[i + 1].setNetwork(n);
      chipAffil[i + 1].setPlane(twoPlanes ? 1 - chipAffil[i].plane() : chipAffil[i].plane());
      // Raised only here or in the branch below, after the relabelling above has tested it, so
      // each network is recorded once, by its first pair.
      if (!NtWk[n]) {
        NtWk[n] = true;
        db.setNetworkPlane(twoPlanes ? 2 : 1, static_cast<int>(P1), static_cast<int>(P2), static_cast<int>(n),
                              endpoints);
      }
    } else {
      // Only the odd chip has a plane, for example when the even position's votes all went to
      // plane 0 and so kept it from following its partner. The even chip's affiliation is left as
      // it was.
      chipAffil[i + 1].setNetwork(n);
      if (PlaneIs[1] == P2 || PlaneIs[1] == 0) {
        chipAffil[i + 1].setPlane(1);
      } else if (PlaneIs[0] == P2 || PlaneIs[0] == 0) {
        chipAffil[i + 1].setPlane(0);
      }
      if (!NtWk[n]) {
        NtWk[n] = true;
        db.setNetworkPlane(1, static_cast<int>(P2), static_cast<int>(P2), static_cast<int>(n), endpoints);
      }
    }
    initTrace({}, "%s: chips %u/%u on planes %u/%u are network %u\n", kIdNetworks, i, i + 1, P1, P2, n);
  }
}

// Needs `winner` and `chipAffil` from the steps before, and the link plane ids written by
// collectVotes. Findings go into the port and device statuses and the trace; a return of 0 means
// only that the links were walked to the end.
int TopologyRecognition::seekAdapterMiswires() {
  std::list<LinkTblEntry> links;
  if (int rc = db.ListLinkTblEntry(links); rc != 0) {
    initTrace({}, "%s: ListLinkTblEntry failed, rc %d\n", kSeekAdapter, rc);
    return -1;
  }
  int found = 0;
  auto cabledAdapter = [](const LinkTblEntry& e) {
    return e.lnk_id.loc_id.type() == devdb::SMA && e.lnk_id.port == 0 && e.neighbor_id.loc_id.frame() != 0;
  };
  for (const LinkTblEntry& listed : links) {
    if (!cabledAdapter(listed)) continue;  // only cabled adapter ports 0 are read again
    loc_id_t l = listed.lnk_id.loc_id;
    LinkTblEntry a;
    if (int rc = db.getLinkEntry(l, listed.lnk_id.port, a); rc != 0) {
      initTrace({}, "%s: getLinkEntry rc %d for f%u-%u chip %u port %u\n", kSeekAdapter, rc, l.frame(), l.uid(),
                l.chip(), listed.lnk_id.port);
      return -1;
    }
    loc_id_t own = a.lnk_id.loc_id;
    if (!cabledAdapter(a)) continue;
    const unsigned chip = own.chip();
    if (chip > 7) continue;
    const loc_id_t far = a.neighbor_id.loc_id;
    const unsigned farPort = a.neighbor_id.port;

    loc_id_t bare = own;
    bare.setType(0);
    loc_id_t expected = chipAffil[chip];
    // Recorded before the checks, so wrapped and miswired adapters also get their expected
    // neighbour.
    db.setExpNeighbor(bare, 0, expected, 0);

    const std::string label = adapterPortLabel(static_cast<int>(chip));
    // Must come first: the far end of a wrap is itself an adapter port, and the last branch would
    // mark it MISWIRED instead of WRAPPED.
    if (far.sameDevice(own) && farPort == 0) {
      db.setStatus(own, 0, devdb::WRAPPED);
      db.setStatus(own, devdb::WRAPPED);
      initTrace({}, "%s: adapter f%u-%u %s is wrapped\n", kSeekAdapter, own.frame(), own.uid(), label.c_str());
      ++found;
      continue;
    }
    // Plane 0 means none is known, which is no mismatch. There is no `continue` here, so the far
    // end is checked as well and one adapter can count twice; `found` is only compared with zero.
    if (a.plane_id != 0 && a.plane_id != winner[chip]) {
      db.setStatus(own, 0, devdb::MISWIRED);
      db.setStatus(own, devdb::MISWIRED);
      initTrace({}, "%s: adapter f%u-%u %s is cabled to plane %u, its chip position is on plane %u\n", kSeekAdapter,
                own.frame(), own.uid(), label.c_str(), a.plane_id, winner[chip]);
      ++found;
    }
    loc_id_t fl = far;
    LinkTblEntry f;
    if (db.getLinkEntry(fl, farPort, f) != 0 || f.lnk_id.loc_id.uid() == 0) continue;
    const loc_id_t fown = f.lnk_id.loc_id;
    if (fown.type() != devdb::SMA) {
      // Chip 5 port 2 is an adapter port and passes; chip 2 port 2 is meant for another switch and
      // is reported. On the switch side only the port is marked, not the device, unlike the
      // adapter-to-adapter case below.
      if (!s2sPort(static_cast<int>(fown.chip()), static_cast<int>(farPort))) continue;
      db.setStatus(own, 0, devdb::MISWIRED);
      db.setStatus(own, devdb::MISWIRED);
      db.setStatus(fl, farPort, devdb::MISWIRED);
      initTrace({}, "%s: adapter f%u-%u %s is cabled to switch port f%u-%u %s, not an adapter port\n", kSeekAdapter,
                own.frame(), own.uid(), label.c_str(), fown.frame(), fown.uid(),
                switchPortLabel(static_cast<int>(fown.chip()), static_cast<int>(farPort)).c_str());
    } else {
      db.setStatus(own, 0, devdb::MISWIRED);
      db.setStatus(own, devdb::MISWIRED);
      db.setStatus(fl, farPort, devdb::MISWIRED);
      db.setStatus(fl, devdb::MISWIRED);
      initTrace({}, "%s: adapter f%u-%u %s is cabled to adapter f%u-%u %s\n", kSeekAdapter, own.frame(), own.uid(),
                label.c_str(), fown.frame(), fown.uid(), adapterPortLabel(static_cast<int>(fown.chip())).c_str());
    }
    ++found;
  }
  if (found == 0) initTrace({}, "%s: no adapter miswires\n", kSeekAdapter);
  return 0;
}
