// Topology recognition: the entry point and the recognition of each plane.
// The driver and the hypothesis choice, the actual and theoretical wiring tables, board
// identification by match scores, the identified boards into the device
// database, and the switch-to-switch miswires of a plane.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "EventLog.h"
#include "InitGlobals.h"
#include "PktLib.h"
#include "Switch.h"
#include "TopologyRecognition.h"

namespace {


constexpr const char* kMain = "ORV_Init::main";
constexpr const char* kRecognize = "ORV_Init::recognizeTopologies";

// Scores of one identification pass: [logical number 1..48][actual board 1..48].
using ScoreTable = std::array<std::array<std::int32_t, kBoardSlots>, kBoardSlots>;

// Rejects both the 0 that BA uses for a missing board and the negative number of an unknown far
// end, so it is asked before such a number becomes an index.
bool validBoard(int b) { return b >= 1 && b <= kMaxPlaneBoards; }

// Where the hypothesis of `isbs` ISBs cables port p of chip c of ISB i:
// {logical board, NSB chip, NSB port}; nbr_bd -1 for a size without ISBs.
port_nbr isbNeighbor(int isbs, int i, int c, int p) {
  // One entry per ISB chip: the offset of the group of four NSBs which that chip reaches. With 8
  // ISBs two chips share a group; with 16 each chip has a group of its own, so offset 28 covers
  // NSBs 29-32.
  static constexpr int kBase8[8] = {8, 8, 0, 0, 4, 4, 12, 12};
  static constexpr int kBase16[8] = {28, 24, 20, 16, 0, 4, 8, 12};
  int base = 0, chip = 0, port = (i + 1) % 4;
  switch (isbs) {
    case 2:
      // XOR with 6 turns chips 4, 5, 6, 7 into 2, 3, 0, 1. With two ISBs both chip halves reach
      // the same four NSBs, so the NSB port keeps them apart: ISB 1 uses port 2 from chips 0-3 and
      // port 0 from chips 4-7, ISB 2 uses ports 3 and 1.
      chip = c < 4 ? c : c ^ 6;
      port = c < 4 ? 2 + (i - 1) : i - 1;
      break;
    case 4:
      base = c < 4 ? 0 : 4;
      chip = c < 4 ? c : c ^ 6;
      break;
    case 8:
      base = kBase8[c];
      chip = i <= 4 ? (c % 2 == 0 ? 1 : 3) : (c % 2 == 0 ? 2 : 0);
      break;
    case 16:
      base = kBase16[c];
      chip = i <= 4 ? 1 : i <= 8 ? 0 : i <= 12 ? 3 : 2;
      break;
    default:
      return port_nbr{};
  }
  // Logical numbers put the ISBs first, so NSBs begin at isbs + 1, and the port picks one board of
  // the group, rotated by two. With 4 ISBs, ISB 1, chip 5, port 0: base 4, chip 3, port 2 and
  // board 4 + 4 + 1 + 2 = 11, which is NSB 7.
  return port_nbr{isbs + base + 1 + (p + 2) % 4, chip, port};
}

bool samePort(const port_nbr& a, const port_nbr& b) {
  return a.nbr_bd == b.nbr_bd && a.nbr_chip == b.nbr_chip && a.nbr_port == b.nbr_port;
}

}  // namespace

// ---- entry point, driver and hypothesis ---------------------------------------

int TopologyRecognition::recognize() {
  // Stored even when negative, so planes() and identifyNetworks() work with the failure code until
  // the next run.
  planeCount = findConnectedComponents();
  if (planeCount < 0) {
    initTrace({}, "Bad rc (%d) from findConnectedComponents\n", planeCount);
    return planeCount;
  }
  initTrace(4, "\n%s: Found %d disjoint planes\n", kMain, planeCount);
  initTrace({}, "SYSEVENT: Initialization discovered %d switch network components and begin Log the system event "
            "for NUM_CONN_COMP\n", planeCount);
  // The event only reports the count; an exception from it is logged and recognition goes on.
  try {
    int count = planeCount;
    SNSystemEventLog ev(4034, "NumConnComp", 1, 3, 4, &count);
  } catch (...) {
    initTrace({}, "SYSEVENT: Got System Event exception for NUM_CONN_COMP\n");
  }
  initTrace({}, "%s:Finish Log system event for NUM_CONN_COMP\n", kMain);
  // No topology fits: the shutdown is under way, the loop ends as after a
  // failed plane search.
  if (int rc = recognizeTopologies(planeCount); rc != 0) {
    initTrace({}, "Bad rc (%d) from recognizeTopologies\n", rc);
    return rc;
  }
  return 0;
}

int TopologyRecognition::recognizeTopologies(int num_components) {
  TrcTopRec = 2;
  initTrace({}, "%s: entered with %d components, %zu planes\n", kRecognize, num_components, sp_vector.size());
  if (num_components <= 0) {
    initTrace({}, "%s: no switch network components\n", kRecognize);
    return 0;
  }
  for (const numSwitchInPlane& plane : sp_vector) {
    initTrace({}, "%s: plane %u with %u switch boards\n", kRecognize, plane.plane_id, plane.num_switch);
    // The work tables are shared by the planes in turn. getActuals writes only the ports it finds,
    // so anything left from the plane before would be taken for cabling of this one.
    initSwchArrays();
    getActuals(plane.plane_id, plane.num_switch);
    if (guessTop(static_cast<int>(plane.num_switch)) == 0) {
      // No hypothesis fits: the daemon stops through its shutdown sequence,
      // so no other thread is cut off in the middle of a table write.
      initTrace({}, "     failed on initial topology guess\n");
      pkt.ORVExit();
      return -1;
    }
    buildTheo(static_cast<int>(plane.num_switch));
    // bdCount is the size of the hypothesis, not the number of boards found: 5 boards give 2 + 4 =
    // 6. The identification steps compare it with the plane's own count to tell absent boards from
    // a hypothesis that is too small.
    bdCount = ISB_count + NSB_count;
    // ISBs come first because measNSB scores a board by its cables to the ISBs already entered in
    // BA.
    if (ISB_count != 0) idISBs(static_cast<int>(plane.num_switch));
    idNSBs(static_cast<int>(plane.num_switch));
    // Has to follow both identifications, which may still raise the hypothesis, and to precede
    // seekPlaneMiswires, which uses the chip locations after their ISB or NSB type is set here.
    updateDBs(num_components, plane.plane_id, bdCount);
    if (TrcTopRec > 2) pictureSwitches(static_cast<int>(plane.num_switch));
    // A single board is expected to have no cable to another switch, so there is no wiring to
    // compare.
    if (NSB_count > 1) seekPlaneMiswires();
  }
  return 0;
}

// Picks the smallest layout that can hold the boards: 5 boards give 2 ISBs and 4 NSBs with one
// board absent, 13 give 8 and 16. Up to 3 boards the fit is exact. idISBs and idNSBs call it again
// with raised counts, so a number above the limit can arrive here and yields 0.
int TopologyRecognition::guessTop(int bd_count) {
  initTrace({}, "ORV_Init::guessTop: %d switch boards\n", bd_count);
  if (bd_count >= 1 && bd_count <= 3) {
    ISB_count = 0;
    NSB_count = bd_count;
  } else if (bd_count >= 4 && bd_count <= 6) {
    ISB_count = 2;
    NSB_count = 4;
  } else if (bd_count >= 7 && bd_count <= 12) {
    ISB_count = 4;
    NSB_count = 8;
  } else if (bd_count >= 13 && bd_count <= 24) {
    ISB_count = 8;
    NSB_count = 16;
  } else if (bd_count >= 25 && bd_count <= kMaxPlaneBoards) {
    ISB_count = 16;
    NSB_count = 32;
  } else {
    // ISB_count keeps its former value here. Callers therefore test the returned NSB count, and
    // the two that can carry on restore all the counts they saved.
    NSB_count = 0;
    initTrace({}, "ORV_Init::guessTop: invalid switch board count %d\n", bd_count);
  }
  initTrace({}, "ORV_Init::guessTop: hypothesis %d ISBs, %d NSBs\n", ISB_count, NSB_count);
  try {
    std::int32_t nsb = NSB_count, isb = ISB_count;
    SNSystemEventLog(4035, "NumNsbIsb", 2, 3, 4, &nsb, 3, 4, &isb);
  } catch (int e) {
    initTrace({}, "ORV_Init::guessTop: system event 4035 failed, exception %d\n", e);
  }
  return NSB_count;
}

// ---- wiring tables ------------------------------------------------------------

void TopologyRecognition::initSwchArrays() {
  for (int i = 0; i < kBoardSlots; ++i) {
    BA[i] = 0;
    for (board* t : {&theo[i], &swch[i]}) {
      // In slots from 1 up, 0 means "not identified", which updateDBs tests before it writes a
      // board; slot 0 is no board and is set apart with -1.
      t->num = i == 0 ? -1 : 0;
      for (chip_nbrs& c : t->chip)
        for (port_nbr& p : c.port) p = port_nbr{};
    }
    for (loc_id_t& l : swch[i].chipLoc) l = loc_id_t();
  }
}

// Two walks fill swch: the first gives each board an index and each port its far chip and port,
// the second adds the far board's index, which can be looked up only once the boards are numbered.
// Afterwards nbr_bd is negative for no known neighbour, 0 for an adapter, 1 up to the plane's
// count for a board of this plane, and the count plus 1 for a switch elsewhere.
void TopologyRecognition::getActuals(unsigned plane_num, unsigned a_num_bds) {
  std::list<LinkTblEntry> links;
  if (int rc = db.ListLinkTblEntry(links); rc != 0) {
    initTrace({}, "ORV_Init::getActuals: ListLinkTblEntry failed, rc %d\n", rc);
    return;
  }
  // The cable ports of this plane's boards, each read afresh once, with its
  // far end when the database holds it; both walks below use these reads.
  struct Port {
    LinkTblEntry entry;
    bool farKnown = false;
    LinkTblEntry far;
  };
  std::vector<Port> ports;
  auto inPlane = [&](const LinkTblEntry& e) {
    return e.lnk_id.loc_id.type() != devdb::SMA && e.plane_id == plane_num && e.lnk_id.port <= 3;
  };
  for (const LinkTblEntry& listed : links) {
    if (!inPlane(listed)) continue;
    Port p;
    loc_id_t l = listed.lnk_id.loc_id;
    // The plane test is repeated because the fresh entry may differ from the listed copy.
    if (db.getLinkEntry(l, listed.lnk_id.port, p.entry) != 0 || !inPlane(p.entry)) continue;
    loc_id_t nloc = p.entry.neighbor_id.loc_id;
    // A far end the database holds no record of (an adapter not reported
    // yet) stays "no neighbour".
    if (!emptyLoc(nloc)) p.farKnown = db.getLinkEntry(nloc, p.entry.neighbor_id.port, p.far) == 0;
    ports.push_back(p);
  }
  const int plane_bds = static_cast<int>(std::min<unsigned>(a_num_bds, kMaxPlaneBoards));
  // The index of a board (frame, uid) among boards 1..last, 0 when none.
  auto indexOf = [&](unsigned frame, unsigned uid, int last) {
    for (int b = 1; b <= last; ++b)
      if (swch[b].chipLoc[0].frame() == frame && swch[b].chipLoc[0].uid() == uid) return b;
    return 0;
  };

  // Boards take their indices in order of first appearance.
  int next = 1;
  for (const Port& port : ports) {
    const loc_id_t own = port.entry.lnk_id.loc_id;
    int b = indexOf(own.frame(), own.uid(), next - 1);
    if (b == 0) {
      if (next > kMaxPlaneBoards) continue;  // a plane of more than 48 boards: the rest is not recorded
      b = next++;
      // One cable port is enough to derive all eight chip locations, so a chip without a listed
      // port can still be looked up later.
      for (unsigned c = 0; c < 8; ++c) swch[b].chipLoc[c] = loc_id_t(own).setChip(c);
    }
    port_nbr& slot = swch[b].chip[own.chip() & 7].port[port.entry.lnk_id.port];
    slot = port_nbr{};
    if (!port.farKnown) continue;
    slot.nbr_chip = static_cast<std::int32_t>(port.far.lnk_id.loc_id.chip());
    slot.nbr_port = static_cast<std::int32_t>(port.far.lnk_id.port);
    if (port.far.lnk_id.loc_id.type() == devdb::SMA) slot.nbr_bd = 0;
  }
  // Switch far ends by their index, the plane's count + 1 outside it.
  for (const Port& port : ports) {
    const loc_id_t own = port.entry.lnk_id.loc_id;
    const int b = indexOf(own.frame(), own.uid(), plane_bds);
    if (b == 0 || !port.farKnown || port.entry.neighbor_id.loc_id.type() == devdb::SMA ||
        port.far.lnk_id.loc_id.type() == devdb::SMA)
      continue;
    const int fb = indexOf(port.far.lnk_id.loc_id.frame(), port.far.lnk_id.loc_id.uid(), plane_bds);
    swch[b].chip[own.chip() & 7].port[port.entry.lnk_id.port].nbr_bd = fb != 0 ? fb : plane_bds + 1;
  }

  // The on-board links' expected neighbours: port 4+j of chip c (0-3) faces
  // port 4+c of chip 4+j.
  for (int b = 1; b <= plane_bds; ++b) {
    for (unsigned c = 0; c < 8; ++c) {
      for (unsigned p = 4; p < 8; ++p) {
        loc_id_t own = swch[b].chipLoc[c];
        LinkTblEntry entry;
        if (db.getLinkEntry(own, p, entry) != 0) {
          initTrace({}, "ORV_Init::getActuals: no link entry for board %d chip %u port %u\n", b, c, p);
          continue;
        }
        // Chips 4-7 read the rule backwards, so the two ends of a link name each other: chip 1
        // port 6 expects chip 6 port 5, and chip 6 port 5 expects chip 1 port 6.
        loc_id_t exp = swch[b].chipLoc[c < 4 ? p : p - 4];
        const unsigned exp_port = c < 4 ? c + 4 : c;
        if (int rc = db.setExpNeighbor(own, p, exp, exp_port); rc != 0)
          initTrace({}, "ORV_Init::getActuals: setExpNeighbor rc %d for board %d chip %u port %u\n", rc, b, c, p);
      }
    }
  }
}

// Without ISBs the NSB rows are written, chips 0-3 only. With ISBs only the ISB rows are, because
// each expected switch cable then has an ISB end; measNSB and seekPlaneMiswires work from that
// end. When the hypothesis is raised, the larger ISB count overwrites the rows of the smaller one.
void TopologyRecognition::buildTheo(int a_num_bds) {
  for (int b = 1; b <= std::min(a_num_bds, kMaxPlaneBoards); ++b) theo[b].num = b;
  if (ISB_count == 0) {
    if (NSB_count > 3) return;
    for (int b = 1; b <= NSB_count; ++b) {
      for (int c = 0; c < 4; ++c) {
        for (int p = 0; p < 4; ++p) {
          port_nbr& t = theo[b].chip[c].port[p];
          if (NSB_count == 1) {
            t = port_nbr{0, 0, 0};
          } else if (NSB_count == 2) {
            t = port_nbr{3 - b, c, p};
          } else if (p < 2) {
            // Three boards form a ring: ports 0-1 lead to ports 2-3 of the next board, ports 2-3
            // back to the previous one. Board 3 port 1 goes to board 1 port 3, whose own entry
            // gives (1 + 1) % 3 + 1 = 3, port 1.
            t = port_nbr{b % 3 + 1, c, p + 2};
          } else {
            t = port_nbr{(b + 1) % 3 + 1, c, p - 2};
          }
        }
      }
    }
    return;
  }
  if (ISB_count != 2 && ISB_count != 4 && ISB_count != 8 && ISB_count != 16) return;
  for (int i = 1; i <= ISB_count; ++i)
    for (int c = 0; c < 8; ++c)
      for (int p = 0; p < 4; ++p) theo[i].chip[c].port[p] = isbNeighbor(ISB_count, i, c, p);
}

// ---- board identification -------------------------------------------------------

int TopologyRecognition::measISB(int ISB_count, int i, int b) {
  if (ISB_count != 2 && ISB_count != 4 && ISB_count != 8 && ISB_count != 16) return 0;
  if (!validBoard(i) || !validBoard(b)) return 0;
  // An ISB's node-side chips 4-7 lead to NSB chips and ports that differ
  // from one ISB number to the next; an NSB's lead to adapters.
  int score = 0;
  // Sixteen ports count, so the score runs from -16 to 16. The far board is left out of the match,
  // as its logical number is not known yet. With 4 ISBs, chip 4 should reach NSB chip 2 at port 2
  // for ISB 1 but at port 3 for ISB 2.
  for (int c = 4; c < 8; ++c) {
    for (int p = 0; p < 4; ++p) {
      const port_nbr& e = swch[b].chip[c].port[p];
      const port_nbr& t = theo[i].chip[c].port[p];
      // An adapter speaks against the board being an ISB and costs a point; a port without a known
      // neighbour neither adds nor takes one.
      if (e.nbr_bd == 0) {
        --score;
      } else if (e.nbr_bd > 0 && e.nbr_chip == t.nbr_chip && e.nbr_port == t.nbr_port) {
        ++score;
      }
    }
  }
  return score;
}

// Counts the cables between board b and the identified ISBs that fit b as NSB n, so idISBs must
// have filled BA. In each layout an NSB has 16 such cables, for instance 4 from each of 4 ISBs or
// 1 from each of 16; a full match scores 16, and a missing ISB lowers what can be reached.
int TopologyRecognition::measNSB(int ISB_count, int n, int b) {
  if (!validBoard(b) || n < 1) return 0;
  // The ISB port that leads to NSB n, the inverse of the rotation in isbNeighbor: NSB 3 gives port
  // 0, and port 0 gives offset (0 + 2) % 4 = 2, the third board of its group.
  const int p = (n + 1) % 4;
  int score = 0;
  if (ISB_count == 2) {
    for (int x = 0; x < 4; ++x) {
      for (int q = 0; q < 4; ++q) {
        const port_nbr& e = swch[b].chip[x].port[q];
        // This case looks from the NSB's side: even ports lead to ISB 1, odd ones to ISB 2; ports
        // 2-3 meet the ISB chip of the same number, ports 0-1 the chip XOR 6. NSB 1, chip 0, port
        // 0 should find ISB 1, chip 6, port 2.
        const int isb = BA[(q == 0 || q == 2) ? 1 : 2];
        if (isb > 0 && e.nbr_bd == isb && e.nbr_chip == (q >= 2 ? x : (x ^ 6)) && e.nbr_port == p) ++score;
      }
    }
    return score;
  }
  if (ISB_count != 4 && ISB_count != 8 && ISB_count != 16) return 0;
  for (int i = 1; i <= ISB_count; ++i) {
    if (BA[i] <= 0) continue;
    for (int c = 0; c < 8; ++c) {
      const port_nbr& t = theo[i].chip[c].port[p];
      if (t.nbr_bd != ISB_count + n) continue;
      // This case looks from the ISB's side. Far boards in swch are actual indices, so the
      // theoretical logical number is replaced by the candidate b before comparing.
      if (samePort(swch[BA[i]].chip[c].port[p], port_nbr{b, t.nbr_chip, t.nbr_port})) ++score;
    }
  }
  return score;
}

// Matches logical ISBs to actual boards by score and records both directions, BA[i] and
// swch[b].num. It may raise the hypothesis once and then repeats the whole identification on the
// larger layout.
void TopologyRecognition::idISBs(int a_num_bds) {
  const int boards = std::min(a_num_bds, kMaxPlaneBoards);
  ScoreTable ival{};
  bool enuf = true;
  for (bool first = true;; first = false) {
    int add_bds = 0;
    for (int i = 0; i < kBoardSlots; ++i) {
      // Clears NSB entries as well. idNSBs relies on that when it calls back after raising the
      // hypothesis: NSB numbers start after the ISBs, so old ones would be wrong under a larger
      // ISB_count.
      BA[i] = 0;
      swch[i].num = 0;
    }
    for (int i = 1; i <= ISB_count; ++i)
      for (int b = 1; b <= boards; ++b) ival[i][b] = measISB(ISB_count, i, b);
    // Strong matches are settled before weak ones: for the same ISB, a board scoring 9 wins over
    // one scoring 3. Scores below 2 identify nothing, and of equal scores the lower board index
    // wins.
    for (int k = 16; k >= 2; --k) {
      for (int i = 1; i <= ISB_count; ++i) {
        if (BA[i] != 0) continue;
        for (int b = 1; b <= boards; ++b) {
          if (ival[i][b] != k) continue;
          BA[i] = b;
          swch[b].num = i;
          swch[b].check_val = static_cast<std::uint32_t>(k);
          ival[i][b] = 0;
          break;
        }
      }
    }
    if (first) {
      // The last ISB is not examined: a missing last ISB is not counted.
      for (int i = 1; i < ISB_count; ++i) {
        if (BA[i] != 0) continue;
        initTrace({}, "ORV_Init::idISBs: ISB %d is missing\n", i);
        // In a plane smaller than its hypothesis a missing ISB is simply an absent board. If all
        // 12 boards of a 4 + 8 layout are there and one ISB is unmatched, the count becomes 13 and
        // guessTop proposes 8 + 16.
        if (a_num_bds == bdCount) {
          enuf = false;
          ++add_bds;
        }
      }
    }
    if (enuf || !first) break;
    // All boards of the hypothesis are here but some ISB is not: the plane
    // is larger than its board count says. One more pass on the larger
    // hypothesis, unless none fits (then the first pass's result stays).
    initTrace({}, "ORV_Init::idISBs: %d ISBs missing, logical board count %d\n", add_bds, bdCount + add_bds);
    // guessTop changes the counts even when it fails, hence the copies. The wiring table needs
    // none, since it is rebuilt only after a success.
    const int old_bd = bdCount, old_isb = ISB_count, old_nsb = NSB_count;
    bdCount += add_bds;
    if (guessTop(bdCount) == 0) {
      bdCount = old_bd;
      ISB_count = old_isb;
      NSB_count = old_nsb;
      break;
    }
    buildTheo(bdCount);
  }
  for (int i = 1; i <= ISB_count; ++i) {
    if (BA[i] > 0) {
      const loc_id_t l = swch[BA[i]].chipLoc[0];
      initTrace({}, "ORV_Init::idISBs: ISB %d is board %d, f%u-%u, score %u\n", i, BA[i], l.frame(), l.uid(),
                swch[BA[i]].check_val);
    } else {
      initTrace({}, "ORV_Init::idISBs: ISB %d is missing\n", i);
    }
  }
}

// Gives NSB n the logical number ISB_count + n in BA and swch. With ISBs it follows the scheme of
// idISBs, on measNSB scores and with one possible raise of the hypothesis; without them there is
// nothing to score against.
void TopologyRecognition::idNSBs(int a_num_bds) {
  const int boards = std::min(a_num_bds, kMaxPlaneBoards);
  auto summary = [&] {
    for (int m = ISB_count + 1; m <= ISB_count + NSB_count && m <= kMaxPlaneBoards; ++m) {
      if (BA[m] > 0) {
        const loc_id_t l = swch[BA[m]].chipLoc[0];
        initTrace({}, "ORV_Init::idNSBs: NSB %d (switch %d) is board %d, f%u-%u, score %u\n", m - ISB_count, m,
                  BA[m], l.frame(), l.uid(), swch[BA[m]].check_val);
      } else {
        initTrace({}, "ORV_Init::idNSBs: NSB %d (switch %d) is missing\n", m - ISB_count, m);
      }
    }
  };

  if (ISB_count == 0) {
    // Without ISBs the boards are numbered by position. Three boards are
    // numbered along their ring: NSB 2 is the board that board 1's ports
    // 0-1 lead to, so a good ring found in the other order is no miswire.
    int order[4] = {0, 1, 2, 3};
    if (NSB_count == 3) {
      int to2 = 0, to3 = 0;
      for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 2; ++p) {
          to2 += swch[1].chip[c].port[p].nbr_bd == 2;
          to3 += swch[1].chip[c].port[p].nbr_bd == 3;
        }
      // Eight cables vote, so one miswired cable does not turn the ring. If all eight lead to
      // board 3, boards 1, 3, 2 become NSBs 1, 2, 3; a tie keeps the order by position.
      if (to3 > to2) std::swap(order[2], order[3]);
    }
    const int last = NSB_count == 3 ? boards : std::min(NSB_count, boards);
    for (int b = 1; b <= last && b <= 3; ++b) {
      swch[b].num = order[b];
      BA[order[b]] = b;
    }
    summary();
    return;
  }

  ScoreTable nval{};
  int bd_count = ISB_count + NSB_count;
  for (bool first = true;; first = false) {
    bool enuf = true;
    int add_bds = 0, ided_bds = 0;
    for (int n = 1; n <= NSB_count; ++n)
      for (int b = 1; b <= boards; ++b) nval[n][b] = 0;
    for (int b = 1; b <= boards; ++b) {
      bool isb = false;
      for (int i = 1; i <= ISB_count; ++i) isb = isb || BA[i] == b;
      // A board already taken as an ISB keeps the zeros set above and cannot reach the threshold
      // below.
      if (isb) continue;
      for (int n = 1; n <= NSB_count; ++n) nval[n][b] = measNSB(ISB_count, n, b);
    }
    // Best scores first, as for the ISBs, but an NSB needs at least 3 fitting cables.
    for (int k = 16; k >= 3; --k) {
      for (int n = 1; n <= NSB_count; ++n) {
        const int m = ISB_count + n;
        if (BA[m] > 0) continue;
        for (int b = 1; b <= boards; ++b) {
          if (nval[n][b] != k) continue;
          BA[m] = b;
          swch[b].num = m;
          swch[b].check_val = static_cast<std::uint32_t>(k);
          nval[n][b] = 0;
          break;
        }
      }
    }
    for (int m = ISB_count + 1; m <= ISB_count + NSB_count; ++m) {
      if (BA[m] >= 1) {
        ++ided_bds;
        continue;
      }
      initTrace({}, "ORV_Init::idNSBs: NSB %d is missing\n", m - ISB_count);
      // If idISBs has already raised the hypothesis, bdCount lies above the plane's count and this
      // test fails, so the two steps together raise it at most once.
      if (a_num_bds == bdCount) {
        enuf = false;
        ++add_bds;
      }
    }
    initTrace({}, "ORV_Init::idNSBs: %d NSBs identified\n", ided_bds);
    if (enuf || !first) break;
    initTrace({}, "ORV_Init::idNSBs: %d NSBs missing, logical board count %d\n", add_bds, bd_count + add_bds);
    const int old_bd = bdCount, old_isb = ISB_count, old_nsb = NSB_count;
    bdCount = bd_count + add_bds;
    if (guessTop(bd_count + add_bds) == 0) {  // no larger hypothesis: the first pass stands
      bdCount = old_bd;
      ISB_count = old_isb;
      NSB_count = old_nsb;
      break;
    }
    buildTheo(ISB_count + NSB_count);
    // The ISB numbers belong to the smaller layout and must be found again before NSBs are scored.
    // The argument is the new layout's size, which bdCount does not reach (13 against 24, say), so
    // this call does not raise the hypothesis further. Indices without a board have no far ends
    // and score 0.
    if (ISB_count != old_isb) idISBs(ISB_count + NSB_count);
    bd_count = ISB_count + NSB_count;
  }
  summary();
}

// Draws each board as two rows of 16 connector cells, T2 above T1. Neighbours are read from the
// database, not from swch; a dash marks a cell with no link entry or with a neighbour in frame 0.
void TopologyRecognition::pictureSwitches(int a_num_bds) {
  // The chip and port behind each connector cell, by connector 1-16 and T.
  int cellChip[17][3], cellPort[17][3];
  for (auto& r : cellChip) std::fill(std::begin(r), std::end(r), -1);
  for (int c = 0; c < 8; ++c)
    for (int p = 0; p < 4; ++p) {
      unsigned slot = 0, t = 0;
      // Calling this for all 32 cable ports builds the reverse map, from connector cell to chip
      // and port, that drawing by rows needs.
      getSwitchPort(c, p, &slot, &t);
      cellChip[slot][t] = c;
      cellPort[slot][t] = p;
    }
  for (int b = 1; b <= std::min(a_num_bds, kMaxPlaneBoards); ++b) {
    const loc_id_t l0 = swch[b].chipLoc[0];
    initTrace({}, "board %d logical %d f%u-%u\n", b, swch[b].num, l0.frame(), l0.uid());
    for (unsigned t : {2u, 1u}) {
      std::string row = "T" + std::to_string(t) + ":";
      for (int j = 1; j <= 16; ++j) {
        const int c = cellChip[j][t], p = cellPort[j][t];
        std::string cell = "-";
        LinkTblEntry e;
        loc_id_t own = swch[b].chipLoc[c];
        if (c >= 0 && db.getLinkEntry(own, static_cast<unsigned>(p), e) == 0 && e.neighbor_id.loc_id.frame()) {
          const loc_id_t n = e.neighbor_id.loc_id;
          const int nc = static_cast<int>(n.chip()), np = static_cast<int>(e.neighbor_id.port);
          cell = "f" + std::to_string(n.frame()) + "-" + std::to_string(n.uid()) + " " +
                 (n.type() == devdb::SMA ? adapterPortLabel(nc) : switchPortLabel(nc, np));
        }
        row += " " + cell;
      }
      initTrace({}, "%s\n", row.c_str());
    }
  }
}

// ---- the identified boards into the device database -------------------------------

void TopologyRecognition::updateDBs(int num_components, unsigned int plane_num, int a_num_bds) {
  NetworkTblEntry entry;
  entry.network_id = 0;
  entry.num_planes = static_cast<std::uint32_t>(num_components);
  entry.plane_id = plane_num;
  switch (ISB_count) {
    // The third figure is 16 per NSB in each layout: 4 NSBs give 64, 32 give 512. The physical
    // entry below leaves it at 0.
    case 0: entry.logical = topo_t{0, static_cast<std::uint32_t>(NSB_count), 16u * NSB_count}; break;
    case 2: entry.logical = topo_t{2, 4, 64}; break;
    case 4: entry.logical = topo_t{4, 8, 128}; break;
    case 8: entry.logical = topo_t{8, 16, 256}; break;
    case 16: entry.logical = topo_t{16, 32, 512}; break;
    default: entry.logical = topo_t{0, 0, 0}; break;
  }
  // Every logical board of the hypothesis that no board was identified as
  // lowers its kind's count; after a raised hypothesis bdCount stays below
  // the hypothesis's own board count, so it does not bound this walk.
  int isbs = ISB_count, nsbs = NSB_count;
  for (int k = 1; k <= std::min(ISB_count + NSB_count, kMaxPlaneBoards); ++k)
    if (BA[k] == 0) --(k <= ISB_count ? isbs : nsbs);
  const int last = std::min(bdCount, kMaxPlaneBoards);
  entry.physical = topo_t{static_cast<std::uint32_t>(std::max(isbs, 0)), static_cast<std::uint32_t>(std::max(nsbs, 0)), 0};
  initTrace({}, "ORV_Init::updateDBs: plane %u, %d logical boards, %u of %u ISBs and %u of %u NSBs present\n",
            plane_num, a_num_bds, entry.physical.num_ISBs, entry.logical.num_ISBs, entry.physical.num_NSBs,
            entry.logical.num_NSBs);

  // The network table is written here only until num_components planes have been entered. Later
  // runs skip this block and add their entries to temp_network_list alone.
  if (initTopology) {
    db.createNetworkEntry(entry);
    if (++numPlanes >= num_components) {
      initTopology = false;
      numPlanes = 0;
    }
  }
  temp_network_list.push_back(entry);

  for (int i = 1; i <= last; ++i) {
    if (swch[i].num == 0) continue;
    // ISBs hold the lowest logical numbers, so a number above ISB_count is an NSB; without ISBs
    // that is true of each numbered board.
    const unsigned type = swch[i].num > ISB_count ? devdb::NSB : devdb::ISB;
    for (loc_id_t& l : swch[i].chipLoc) {
      loc_id_t chip = l;
      if (int rc = db.setPlaneID(chip, plane_num); rc != 0)
        initTrace({}, "ORV_Init::updateDBs: setPlaneID rc %d for f%u-%u chip %u\n", rc, l.frame(), l.uid(), l.chip());
    }
    const loc_id_t l0 = swch[i].chipLoc[0];
    if (int rc = db.setTypeSwitch(l0.frame(), static_cast<std::uint16_t>(l0.uid()), static_cast<std::uint8_t>(type),
                                     static_cast<std::uint16_t>(swch[i].num));
        rc != 0)
      initTrace({}, "ORV_Init::updateDBs: setTypeSwitch rc %d for f%u-%u\n", rc, l0.frame(), l0.uid());
    // Kept in swch as well, so the locations that seekPlaneMiswires passes on as own and expected
    // ends carry the type.
    for (loc_id_t& l : swch[i].chipLoc) l.setType(type);
    initTrace({}, "ORV_Init::updateDBs: f%u-%u is %s switch %d of plane %u\n", l0.frame(), l0.uid(),
              type == devdb::ISB ? "ISB" : "NSB", swch[i].num, plane_num);
  }
}

// ---- switch-to-switch miswires of a plane -------------------------------------------

void TopologyRecognition::seekPlaneMiswires() {
  const bool withIsbs = ISB_count != 0;
  const int logical = std::min(ISB_count + NSB_count, kMaxPlaneBoards);
  // Actual board -> logical number; 0 for a board outside the plane or
  // without a number.
  std::array<int, kBoardSlots + 1> inv{};
  for (int b = 1; b <= logical; ++b)
    if (validBoard(BA[b])) inv[BA[b]] = b;
  auto logicalOf = [&](int actual) { return actual >= 1 && actual <= kMaxPlaneBoards ? inv[actual] : 0; };

  // With ISBs it is enough to walk their eight chips, since each expected switch cable ends at
  // one. Without ISBs the boards' chips 0-3 are walked, and a cable between two boards is met from
  // both ends.
  const int lastBoard = withIsbs ? ISB_count : NSB_count;
  const int lastChip = withIsbs ? 7 : 3;
  int miswires = 0;
  for (int b = 1; b <= std::min(lastBoard, kMaxPlaneBoards); ++b) {
    const int a = BA[b];
    if (!validBoard(a)) continue;
    for (int c = 0; c <= lastChip; ++c) {
      for (int p = 0; p < 4; ++p) {
        loc_id_t own = swch[a].chipLoc[c];
        LinkTblEntry entry;
        if (db.getLinkEntry(own, static_cast<unsigned>(p), entry) != 0) {
          initTrace({}, "ORV_Init::seekPlaneMiswires: no link entry for f%u-%u chip %d port %d\n", own.frame(),
                    own.uid(), c, p);
          continue;
        }
        const port_nbr& t = theo[b].chip[c].port[p];
        // The expected board: its actual index, 0 when it is missing or the
        // hypothesis names none here.
        const int expected = validBoard(t.nbr_bd) ? BA[t.nbr_bd] : 0;
        if (validBoard(expected) && t.nbr_chip >= 0 && t.nbr_chip < 8) {
          loc_id_t exp = swch[expected].chipLoc[t.nbr_chip];
          int rc = db.setExpNeighbor(own, static_cast<unsigned>(p), exp, static_cast<unsigned>(t.nbr_port));
          // NSB rows are not walked when there are ISBs, so the far end's expectation is set here
          // too. Without ISBs the other board sets its own when its turn comes.
          if (withIsbs) rc = db.setExpNeighbor(exp, static_cast<unsigned>(t.nbr_port), own, static_cast<unsigned>(p));
          if (rc != 0) {
            initTrace({}, "ORV_Init::seekPlaneMiswires: setExpNeighbor rc %d for f%u-%u chip %d port %d\n", rc,
                      own.frame(), own.uid(), c, p);
            continue;
          }
        }
        const port_nbr& e = swch[a].chip[c].port[p];
        if (e.nbr_bd <= 0) continue;  // an adapter or nothing: not this check's concern
        const int farLogical = logicalOf(e.nbr_bd);
        // In a plane with ISBs, a cable to an unidentified board or to another plane is not
        // judged. Without ISBs the check goes on, and such a cable counts as a miswire.
        if (withIsbs && farLogical == 0) continue;
        const std::string mine = switchPortLabel(c, p);
        // A port whose far end is the port itself carries a wrap plug rather than a wrong cable,
        // so it gets its own status and is not counted.
        if (farLogical == b && e.nbr_chip == c && e.nbr_port == p) {
          db.setStatus(own, static_cast<unsigned>(p), devdb::WRAPPED);
          initTrace({}, "ORV_Init::seekPlaneMiswires: f%u-%u %s is wrapped\n", own.frame(), own.uid(), mine.c_str());
          continue;
        }
        // Both sides are actual board indices. When the expected board is missing, expected is 0
        // and cannot equal a cabled board, so the cable is reported as a miswire.
        if (e.nbr_bd == expected && e.nbr_chip == t.nbr_chip && e.nbr_port == t.nbr_port) continue;
        ++miswires;
        db.setStatus(own, static_cast<unsigned>(p), devdb::MISWIRED);
        loc_id_t fl = entry.neighbor_id.loc_id;
        const unsigned fp = entry.neighbor_id.port;
        LinkTblEntry far;
        // The far end is marked only if the database holds a record of it. getActuals saw a switch
        // there, so an adapter can turn up only if the table has changed since; it is then marked
        // both as a whole and at its port.
        if (db.getLinkEntry(fl, fp, far) == 0) {
          if (far.lnk_id.loc_id.type() == devdb::SMA) db.setStatus(fl, devdb::MISWIRED);
          db.setStatus(fl, fp, devdb::MISWIRED);
        }
        std::string want = "expected board missing";
        if (validBoard(expected) && t.nbr_chip >= 0 && t.nbr_chip < 8) {
          const loc_id_t x = swch[expected].chipLoc[t.nbr_chip];
          want = "expected f" + std::to_string(x.frame()) + "-" + std::to_string(x.uid()) + " " +
                 switchPortLabel(t.nbr_chip, t.nbr_port);
        }
        const std::string got = fl.type() == devdb::SMA ? adapterPortLabel(static_cast<int>(fl.chip()))
                                                        : switchPortLabel(static_cast<int>(fl.chip()), static_cast<int>(fp));
        initTrace({}, "ORV_Init::seekPlaneMiswires: miswire f%u-%u %s: %s, cabled to f%u-%u %s\n", own.frame(),
                  own.uid(), mine.c_str(), want.c_str(), fl.frame(), fl.uid(), got.c_str());
      }
    }
  }
  if (miswires == 0) initTrace({}, "ORV_Init::seekPlaneMiswires: no miswires in this plane\n");
}
