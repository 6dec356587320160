// Topology recognition: plane discovery. Groups the switch boards into
// planes (connected components of their switch-to-switch cabling), writes
// each placed board's link plane ids and keeps sp_vector and curSwitch_list
// up to date across runs.
#include <cstdint>
#include <iterator>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "InitGlobals.h"
#include "TopologyRecognition.h"

namespace {

constexpr const char* kFcc = "ORV_Init::findConnectedComponents";


std::uint32_t boardKey(unsigned frame, unsigned uid) { return (frame << 8) | uid; }
std::uint32_t boardKey(const loc_id_t& l) { return boardKey(l.frame(), l.uid()); }

bool onBoard(const LinkTblEntry& e, unsigned frame, unsigned uid) {
  return e.lnk_id.loc_id.frame() == frame && e.lnk_id.loc_id.uid() == uid;
}

void traceLinkFailure(const char* what, const devdb::lnk_id_t& end, int rc) {
  initTrace({}, "%s: %s failed for f%u-%u chip %u port %u, rc %d\n", kFcc, what, end.loc_id.frame(),
            end.loc_id.uid(), end.loc_id.chip(), end.port, rc);
}

}  // namespace

int TopologyRecognition::findConnectedComponents() {
  TrcTopRec = 2;
  initTrace({}, "%s: entered, %zu switch boards placed before\n", kFcc, curSwitch_list.size());
  for (const physSwitch& s : curSwitch_list)
    initTrace({}, "%s:   f%u-%u plane %u\n", kFcc, s.frame, s.uid, s.plane_id);
  std::uint32_t Plane_ID = 0;
  if (joinKnownPlanes(Plane_ID) != 0 || buildNewPlanes(Plane_ID) != 0) return -1;
  for (const physSwitch& s : curSwitch_list)
    initTrace({}, "%s:   f%u-%u plane %u\n", kFcc, s.frame, s.uid, s.plane_id);
  initTrace({}, "%s: returns %u\n", kFcc, Plane_ID);
  return static_cast<int>(Plane_ID);
}

// New boards joining planes known from earlier runs.
int TopologyRecognition::joinKnownPlanes(std::uint32_t& Plane_ID) {
  std::list<LinkTblEntry> entry_list;
  if (int rc = db.ListLinkTblEntry(entry_list); rc != 0) {
    initTrace({}, "%s: ListLinkTblEntry failed, rc %d\n", kFcc, rc);
    return -1;
  }
  for (auto it = entry_list.begin(); it != entry_list.end();) {
    LinkTblEntry& e = *it;
    loc_id_t eloc = e.lnk_id.loc_id;
    LinkTblEntry linkentry;
    if (int rc = db.getLinkEntry(eloc, e.lnk_id.port, linkentry); rc != 0) {
      traceLinkFailure("getLinkEntry", e.lnk_id, rc);
      return -1;
    }
    if (linkentry.status == devdb::POWERED_OFF || linkentry.lnk_id.loc_id.type() == devdb::SMA) {
      it = entry_list.erase(it);
      continue;
    }
    if (e.plane_id > Plane_ID) {
      Plane_ID = e.plane_id;
      it = entry_list.erase(it);
      continue;
    }
    const unsigned frame = eloc.frame(), uid = eloc.uid();
    if (e.plane_id == 0) {
      // A board placed by an earlier run whose links are back at plane 0:
      // it leaves its old plane and is placed again.
      for (auto s = curSwitch_list.begin(); s != curSwitch_list.end(); ++s) {
        if (s->frame != frame || s->uid != uid) continue;
        for (auto p = sp_vector.begin(); p != sp_vector.end(); ++p) {
          if (p->plane_id != s->plane_id) continue;
          if (--p->num_switch == 0) {
            sp_vector.erase(p);
            break;
          }
        }
        curSwitch_list.erase(s);
        break;
      }
    }
    // Only a cable port of chips 0-3, once a known plane has been met, can
    // join a board to that plane.
    if (Plane_ID == 0 || e.plane_id != 0 || eloc.chip() > 3 || e.lnk_id.port > 3 ||
        e.neighbor_id.loc_id.uid() == 0) {
      ++it;
      continue;
    }
    loc_id_t nloc = linkentry.neighbor_id.loc_id;
    LinkTblEntry nbrentry;
    int rc = db.getLinkEntry(nloc, linkentry.neighbor_id.port, nbrentry);
    if (rc == DeviceDB::kNotFound) {  // a far end not recorded yet (an adapter to come): not crossed
      ++it;
      continue;
    }
    if (rc != 0) {
      traceLinkFailure("getLinkEntry of the neighbor", linkentry.neighbor_id, rc);
      return -1;
    }
    if (nbrentry.plane_id == 0 || nbrentry.lnk_id.loc_id.type() == devdb::SMA) {
      ++it;
      continue;
    }
    const std::uint32_t P = nbrentry.plane_id;
    initTrace({}, "%s: f%u-%u joins plane %u\n", kFcc, frame, uid, P);
    curSwitch_list.push_back({frame, uid, P});
    for (numSwitchInPlane& s : sp_vector)
      if (s.plane_id == P) ++s.num_switch;
    for (auto d = entry_list.begin(); d != entry_list.end();) {
      if (!onBoard(*d, frame, uid)) {
        ++d;
        continue;
      }
      d->plane_id = P;
      loc_id_t dloc = d->lnk_id.loc_id;
      if (int src = db.setPlaneID(dloc, d->lnk_id.port, P); src != 0) {
        traceLinkFailure("setPlaneID", d->lnk_id, src);
        return -1;
      }
      d = entry_list.erase(d);
    }
    it = entry_list.begin();
  }
  initTrace({}, "%s: after joining known planes, %zu switch boards placed\n", kFcc, curSwitch_list.size());
  return 0;
}

// New planes, breadth first from each unplaced board.
int TopologyRecognition::buildNewPlanes(std::uint32_t& Plane_ID) {
  std::list<LinkTblEntry> entry_list;
  if (int rc = db.ListLinkTblEntry(entry_list); rc != 0) {
    initTrace({}, "%s: ListLinkTblEntry failed, rc %d\n", kFcc, rc);
    return -1;
  }
  // The entries of each board in list order, so that visiting a board walks
  // its own entries instead of the whole list; `alive` stands for the list.
  std::vector<LinkTblEntry*> entries;
  entries.reserve(entry_list.size());
  std::vector<bool> alive(entry_list.size(), true);
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> byBoard;
  for (LinkTblEntry& e : entry_list) {
    byBoard[boardKey(e.lnk_id.loc_id)].push_back(entries.size());
    entries.push_back(&e);
  }
  // Boards placed (earlier runs, pass 1, this pass): a far end on one of
  // them is not crossed again, even when that end's own link (powered off)
  // carries no plane id, so no board is counted twice.
  std::unordered_set<std::uint32_t> placed;
  for (const physSwitch& s : curSwitch_list) placed.insert(boardKey(s.frame, s.uid));

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!alive[i]) continue;
    LinkTblEntry& e = *entries[i];
    loc_id_t eloc = e.lnk_id.loc_id;
    LinkTblEntry linkentry;
    if (int rc = db.getLinkEntry(eloc, e.lnk_id.port, linkentry); rc != 0) {
      traceLinkFailure("getLinkEntry", e.lnk_id, rc);
      return -1;
    }
    if (linkentry.status == devdb::POWERED_OFF) continue;
    if (linkentry.lnk_id.loc_id.type() == devdb::SMA) {
      alive[i] = false;
      continue;
    }
    if (e.plane_id != 0) continue;

    ++Plane_ID;
    std::uint32_t num_switch = 0;
    std::list<frame_uid> fu_list{{eloc.frame(), eloc.uid()}};
    std::unordered_set<std::uint32_t> queued{boardKey(eloc)};
    while (!fu_list.empty()) {
      const frame_uid fu = fu_list.front();
      fu_list.pop_front();
      ++num_switch;
      curSwitch_list.push_back({fu.frame, fu.uid, Plane_ID});
      placed.insert(boardKey(fu.frame, fu.uid));
      for (std::size_t k : byBoard[boardKey(fu.frame, fu.uid)]) {
        if (!alive[k]) continue;
        LinkTblEntry& d = *entries[k];
        if (d.status == devdb::POWERED_OFF) continue;
        if (d.lnk_id.loc_id.type() == devdb::SMA) {
          alive[k] = false;
          continue;
        }
        if (d.plane_id != 0) continue;
        loc_id_t dloc = d.lnk_id.loc_id;
        if (int rc = db.setPlaneID(dloc, d.lnk_id.port, Plane_ID); rc != 0) {
          traceLinkFailure("setPlaneID", d.lnk_id, rc);
          return -1;
        }
        alive[k] = false;
        if (d.neighbor_id.loc_id.uid() == 0) continue;
        loc_id_t nloc = d.neighbor_id.loc_id;
        LinkTblEntry far;
        int rc = db.getLinkEntry(nloc, d.neighbor_id.port, far);
        if (rc == DeviceDB::kNotFound) continue;  // not recorded yet: not crossed
        if (rc != 0) {
          traceLinkFailure("getLinkEntry of the neighbor", d.neighbor_id, rc);
          return -1;
        }
        const loc_id_t floc = far.lnk_id.loc_id;
        const std::uint32_t fkey = boardKey(floc);
        if (floc.type() == devdb::SMA || (floc.frame() == fu.frame && floc.uid() == fu.uid) ||
            far.plane_id != 0 || placed.count(fkey) || !queued.insert(fkey).second)
          continue;
        fu_list.push_back({floc.frame(), floc.uid()});
      }
    }
    alive[i] = false;  // even when its list copy read powered off
    initTrace({}, "%s: plane %u has %u switch boards\n", kFcc, Plane_ID, num_switch);
    sp_vector.push_back({Plane_ID, num_switch});
    i = static_cast<std::size_t>(-1);  // the walk starts again from the head
  }
  return 0;
}
