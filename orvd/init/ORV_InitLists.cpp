// ORV_Init, part three: the device object lists, their look-ups and their
// clean-ups. Linear walks, but for the VPD jobs, which are indexed.
#include <algorithm>
#include <vector>

#include "CSPInit.h"
#include "CecStates.h"
#include "InitGlobals.h"
#include "ORV_Init.h"
#include "SMAEvent.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"
#include "VPDget.h"

namespace {

// Finds and prunes the device objects that the phase steps work on. The locate functions match by
// frame and uid, and by chip where it matters, and return the list's end when nothing fits.
// cleanSwitchLists and cleanCecLists drop whatever belongs to one location, whatever its progress.
// The other clean functions run from the phase steps and drop only objects that have finished or
// failed. Their return codes steer processSmasStep: 7 means CECs are still busy and 8 means an SMA
// event holds the phase.
bool sameBoard(loc_id_t a, loc_id_t b) { return a.frame() == b.frame() && a.uid() == b.uid(); }

// The next free event number of a frame and cage from the numbers its
// listed events hold (8-bit arithmetic).
std::uint8_t nextEventNumber(std::vector<std::uint8_t> counts) {
  // Numbering starts at 1 for a board with no listed events.
  if (counts.empty()) return 1;
  // A single event takes its successor, so 7 gives 8. 255 has no successor in eight bits, and 254
  // is given instead of a wrap to 0.
  if (counts.size() == 1) return counts[0] == 255 ? 254 : static_cast<std::uint8_t>(counts[0] + 1);
  // The gap search below compares neighbours, so it needs ascending order.
  std::sort(counts.begin(), counts.end());
  // The first break in the sequence supplies the number: 3, 4, 7 gives 5, because 4 is followed by
  // 7. Numbers below the smallest one held are not considered.
  for (std::size_t i = 0; i + 1 < counts.size(); ++i)
    if (counts[i + 1] != static_cast<std::uint8_t>(counts[i] + 1))
      return static_cast<std::uint8_t>(counts[i] + 1);
  // With no gap the number after the highest is used: 3, 4, 5 gives 6.
  return static_cast<std::uint8_t>(counts.back() + 1);
}

}  // namespace

// event works in both directions. On entry it is the number to look for; on return it holds the
// next free number for that board, whether or not a match was found. A caller that still needs the
// number it asked for must keep its own copy.
std::list<SwitchEvent>::iterator ORV_Init::locateSwEvent(loc_id_t loc, std::uint8_t& event) {
  auto found = SwEventList.end();
  std::vector<std::uint8_t> counts;
  for (auto it = SwEventList.begin(); it != SwEventList.end(); ++it) {
    if (!sameBoard(it->locid, loc)) continue;
    counts.push_back(it->EventCount);
    // This comparison needs the caller's number, so event may be overwritten only after the walk.
    // The walk goes on after a match because counts must hold the numbers of all the board's
    // events.
    if (it->EventCount == event) found = it;
  }
  event = nextEventNumber(std::move(counts));
  return found;
}

// The lookup goes through the list's index by location. readVPD compares the result with the
// list's end before it touches the job, since a chip may have no job.
std::list<VPDget>::iterator ORV_Init::locateVPDget(loc_id_t loc) {
  return VPDgetList.first(loc);
}

// The chip in loc plays no part: any location on the board finds its object.
std::list<SwitchInit>::iterator ORV_Init::locateSwInit(loc_id_t loc) {
  return std::find_if(SwInitList.begin(), SwInitList.end(), [&](const SwitchInit& s) { return sameBoard(s.locid, loc); });
}

// Matches any object of the CEC, whatever its usage_tag. updateAdapterUcode relies on this to
// avoid adding a download object for a CEC that is already listed.
std::list<CSPInit>::iterator ORV_Init::locateCSPInit(loc_id_t loc) {
  return std::find_if(CSPInitList.begin(), CSPInitList.end(), [&](const CSPInit& c) { return sameBoard(c.locid, loc); });
}

// The chip to match is the separate argument; the chip inside loc is ignored. If several events
// fit, the first in list order is returned.
std::list<SMAEvent>::iterator ORV_Init::locateSMAEvent(loc_id_t loc, unsigned int chip) {
  return std::find_if(SMAEventList.begin(), SMAEventList.end(),
                      [&](const SMAEvent& e) { return sameBoard(e.locid, loc) && e.locid.chip() == chip; });
}

// Works on a whole frame: the uid of loc is not compared, so the objects of all boards in that
// frame go. cleanCecLists, in contrast, is limited to one frame and uid.
void ORV_Init::cleanSwitchLists(loc_id_t loc) {
  const char* who = "ORV_Init::cleanSwitchLists";
  for (auto it = SwInitList.begin(); it != SwInitList.end();) {
    if (it->locid.frame() != loc.frame()) {
      ++it;
      continue;
    }
    initTrace({}, "%s: deleting SwitchInit object for f%d-%d\n", who, it->locid.frame(), it->locid.uid());
    it = SwInitList.erase(it);
  }
  for (auto it = SwEventList.begin(); it != SwEventList.end();) {
    if (it->locid.frame() != loc.frame()) {
      ++it;
      continue;
    }
    initTrace({}, "%s: deleting SwitchEvent object for f%d-%d\n", who, it->locid.frame(), it->locid.uid());
    // The neighbour list belongs to the event, so the notice has to be made before the erase
    // destroys it.
    if (it->eventType == 2 || it->eventType == 5) notifyCecNbr(it->CecNbrs, it->eventType);
    it = SwEventList.erase(it);
  }
}

// Removes the CEC's objects even when replies are still outstanding, unlike the clean-ups run from
// the phase steps.
void ORV_Init::cleanCecLists(loc_id_t loc) {
  const char* who = "ORV_Init::cleanCecLists";
  for (auto it = CSPInitList.begin(); it != CSPInitList.end();) {
    if (!sameBoard(it->locid, loc)) {
      ++it;
      continue;
    }
    initTrace({}, "%s: deleting CSPInit object for f%d-%d\n", who, it->locid.frame(), it->locid.uid());
    // An object that opened a download window holds one use of it in the CEC table. Erasing the
    // object without ending that use would leave the count too high, and checkForRouteDownload
    // sends EndDownload only when the count reaches 0.
    if (it->downloadWindowOpened) tables.cecs.endWindow(it->locid);
    it = CSPInitList.erase(it);
  }
  for (auto it = SMAEventList.begin(); it != SMAEventList.end();) {
    if (!sameBoard(it->locid, loc)) {
      ++it;
      continue;
    }
    initTrace({}, "%s: deleting SMAEvent object for f%d-%d\n", who, it->locid.frame(), it->locid.uid());
    if (it->downloadWindowOpened) tables.cecs.endWindow(it->locid);
    it = SMAEventList.erase(it);
  }
}

int ORV_Init::cleanSwitchList() {
  const char* who = "ORV_Init::cleanSwitchList";
  if (SwInitList.empty()) return 0;
  // Runs after every message: the lines of the boards that stay go out
  // together; they are written before anything a board's removal does.
  InitLogBatch out(stepLines);
  out.add({}, "%s: SwitchInit list size is %d\n", who, static_cast<int>(SwInitList.size()));
  for (auto it = SwInitList.begin(); it != SwInitList.end();) {
    SwitchInit& s = *it;
    loc_id_t l = s.locid;
    out.addLine({}, keptSwitchLine(s.cleanLine, switchLineKey(s), "%s: f%d-%d state %d sw_init %x chip_err %x\n",
                                   who, l.frame(), l.uid(), static_cast<int>(s.state), s.switch_init_state,
                                   s.chip_error_mask));
    bool erase = false;
    if (s.state == S_INIT_STARTED || s.state == S_ENABLE || s.state == S_INITIALIZED) {
      std::size_t acks = s.ackCount(JREAD) + s.ackCount(JREADCONNX) + s.ackCount(JWRITE) + s.ackCount(JWRITED);
      bool canDelete = s.canDelete();
      // The key packs what the line's text depends on, so a kept line can be told from an outdated
      // one: the location in the upper 32 bits, the reply count in bits 1 to 31 and canDelete in
      // bit 0. Three replies with canDelete set give 7 in the lower half.
      const std::uint64_t key = std::uint64_t{l.word} << 32 | (acks & 0x7fffffffu) << 1 | (canDelete ? 1u : 0u);
      out.addLine({}, keptSwitchLine(s.acksLine, key, "%s: %d acks outstanding, canDelete = %d (f%d-%d)\n", who,
                                     static_cast<int>(acks), canDelete ? 1 : 0, l.frame(), l.uid()));
      // Both conditions are needed: a board without outstanding replies stays listed until
      // canDelete agrees.
      if (acks == 0 && canDelete) {
        out.add({}, "Switch board INITIALIZED - deleting SwitchInit object for network %d plane %d f%d-%d\n",
                l.network(), l.plane(), l.frame(), l.uid());
        erase = true;
      }
    } else if (s.state == S_UNUSEABLE || s.state == S_FRAME_DOWN) {
      // Lines collected so far must reach the log before the status changes below, which may trace
      // on their own.
      out.flush();
      for (unsigned chip = 0; chip < 8; ++chip) {
        devdb::loc_id_t c = loc_id_t::make(l.frame(), l.uid(), chip);
        devDB.setStatuses(c, devdb::INITIALIZATION_FAILED);
      }
      out.add({}, "deleting SwitchInit object for network %d plane %d f%d-%d - frame down or switch unuseable\n",
              l.network(), l.plane(), l.frame(), l.uid());
      out.add({}, "Switch board ERROR - switch management ignoring switch f%d-%d\n", l.frame(), l.uid());
      erase = true;
    }
    if (!erase) {
      ++it;
      continue;
    }
    // Same ordering rule as above: the batch goes out before the erase and a possible rediscovery.
    out.flush();
    // s refers into the list node, which the erase destroys, so the values needed afterwards are
    // copied first. The location l is already a copy.
    std::uint32_t replay = s.rediscoverType;
    std::uint32_t level = s.interface_level;
    it = SwInitList.erase(it);
    // The rediscovery noted on the object is started only now, with the old object off the list.
    // Zero means none was asked for.
    if (replay != 0) {
      initTrace({}, "runRediscovery with DisType %d InterfaceLevel %d\n", replay, level);
      runRediscovery(replay, level, l);
    }
  }
  return 0;
}

namespace {

constexpr const char* kCleanCSPInitList = "ORV_Init::cleanCSPInitList";

// One CEC's lines of the CEC list's dump: its state, then its expected
// replies.
void cecListLines(const CSPInit& c, InitLogLines& out) {
  const loc_id_t l = c.locid;
  out.add({}, "%s: f%d-%d: state %s acks %d CecState %s\n", kCleanCSPInitList, l.frame(), l.uid(), c.StateStr(),
          c.OutstandingAcks() ? 1 : 0, c.CecStateStr());
  c.printACKs(out);
}

}  // namespace

// Returns 7 while CECs are waiting or in progress and 0 otherwise. processSmasStep leaves its
// phase on 0, while operationalStep calls this only for the clean-up.
int ORV_Init::cleanCSPInitList() {
  const char* who = kCleanCSPInitList;
  initTrace({}, "%s: NewCspList size is %d\n", who, static_cast<int>(NewCspList.size()));
  // CECs still waiting in NewCspList count as unfinished work, so nothing is deleted on this pass.
  if (!NewCspList.empty()) return 7;
  initTrace({}, "%s: CSPInit list (size is %d):\n", who, static_cast<int>(CSPInitList.size()));
  if (CSPInitList.empty()) return 0;
  // The dump runs after every message and mostly repeats itself: each
  // CEC's lines are kept with the CEC object and the whole dump goes out
  // in one write.
  InitLogBatch out(stepLines);
  out.add({}, "%s: CSPInit list\n", who);
  int rc = 0;
  for (auto it = CSPInitList.begin(); it != CSPInitList.end();) {
    CSPInit& c = *it;
    loc_id_t l = c.locid;
    bool acks = c.OutstandingAcks();
    c.addListDump(out, &cecListLines);
    bool erase = false;
    switch (c.state) {
      case CSPInit::CSP_INIT_IN_PROGRESS:
      case CSPInit::CSP_WAIT_FOR_READY:
      case CSPInit::CSP_TRACKING_DOWNLOAD:
        // One CEC in these states is enough to hold the result at 7, and it is kept even if no
        // reply is outstanding.
        rc = 7;
        break;
      case CSPInit::CSP_NO_SMAS:
        if (!acks) {
          out.add({}, "%s: frame has no SMAs, deleting CSPInit object for f%d-%d\n", who, l.frame(), l.uid());
          erase = true;
        }
        break;
      case CSPInit::CSP_INIT_ERRORS:
        if (!acks) {
          out.add({}, "%s: deleting CSPInit object for f%d-%d - CSP Initialization errors\n", who, l.frame(),
                  l.uid());
          erase = true;
        }
        break;
      case CSPInit::CSP_NO_SWITCHLINKS:
        if (!acks) {
          out.add({}, "%s: frame has no Switch connections, deleting CSPInit object for f%d-%d\n", who, l.frame(),
                  l.uid());
          erase = true;
        }
        break;
      default:
        // Other states end with the CEC itself: it must be IPL_READY, with no reply and no
        // send-enable pending.
        if (!acks && c.cec_state == CSPInit::IPL_READY && c.pendingSendEnables == 0) {
          out.add({}, "%s: deleting CSPInit object for f%d-%d in state %s\n", who, l.frame(), l.uid(),
                  c.CecStateStr());
          erase = true;
        }
        break;
    }
    it = erase ? CSPInitList.erase(it) : std::next(it);
  }
  return rc;
}

// Returns 8 if an event of type 2 stays on the list, which makes processSmasStep wait. Other types
// that stay leave the result at 0.
int ORV_Init::cleanSMAEventList() {
  const char* who = "ORV_Init::cleanSMAEventList";
  initTrace({}, "%s: SMAEvent list (size is %d):\n", who, static_cast<int>(SMAEventList.size()));
  if (SMAEventList.empty()) return 0;
  int rc = 0;
  for (auto it = SMAEventList.begin(); it != SMAEventList.end();) {
    SMAEvent& e = *it;
    if (!e.OutstandingAcks() && e.canDelete()) {
      initTrace({}, "%s: deleting SMAEvent object for f%d-%d SMA %d\n", who, e.locid.frame(), e.locid.uid(),
                e.locid.chip());
      it = SMAEventList.erase(it);
      continue;
    }
    e.printACKs();
    if (e.eventType == 2) rc = 8;
    ++it;
  }
  return rc;
}

// The only condition for removal is that no reply is outstanding; the event type is not looked at.
int ORV_Init::cleanSwEventList() {
  const char* who = "ORV_Init::cleanSwEventList";
  initTrace({}, "%s: SwitchEvent list (size is %d):\n", who, static_cast<int>(SwEventList.size()));
  if (SwEventList.empty()) return 0;
  for (auto it = SwEventList.begin(); it != SwEventList.end();) {
    if (it->OutstandingAcks()) {
      ++it;
      continue;
    }
    initTrace({}, "%s: deleting SwitchEvent object for f%d-%d\n", who, it->locid.frame(), it->locid.uid());
    it = SwEventList.erase(it);
  }
  return 0;
}
