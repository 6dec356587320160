// ORV_Init: the time of day. The list's roles written to the adapters
// through the CEC objects, the verification cycles, the time-of-day list's
// change notices, a backup's CEC objects, and the takeover of this console
// as master.
#include <array>
#include <list>

#include "CSPInit.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "InitGlobals.h"
#include "MSS_list.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "Orv_MSG.h"

namespace {

// Gives adapters their time-of-day roles and keeps the list of those roles up to date.
// checkMSSlist drives the cycle: stale adapters are written as slaves, then ready candidates are
// offered for selection and the newly chosen ones are written as master or backup. Every role
// write and backup read goes through a CSPInit object in CSPInitList, and outstanding replies on
// those objects hold back the next selection. MssListChange takes failed adapters out of the list
// and then has the remaining backups read again. The last two methods walk the same CSPInitList to
// move waiting objects on and to resume a tracked download.
constexpr std::uint32_t kRegTodValue = 0x20000;
constexpr std::uint32_t kTableInit = 4;

// A CEC is ready for a time-of-day role from IPL_READY on.
bool ready(CecStates& cecs, loc_id_t loc, CecState::cec_state_t& s) {
  // Preset so that s holds a defined state even if the lookup leaves it untouched; callers print
  // it in their error traces.
  s = CecState::UNKNOWN;
  cecs.getCecState(loc, s);
  // Relies on the numeric order of the enum: a state valued above IPL_READY counts as ready too.
  return s >= CecState::IPL_READY;
}

const char* reasonName(std::uint32_t r) {
  // Indexed by the numeric reason, so the order must follow the reason constants. MssListChange
  // passes 5 for a message that carries no reason, which falls past the end and gives UNKNOWN.
  static const char* const kNames[] = {"MASTER_TAKEOVER", "MSS_RESIGNATION", "SMA_LINK_DOWN", "SMA_DOWN", "CEC_DOWN"};
  return r < 5 ? kNames[r] : "UNKNOWN";
}

enum class Role { Master, Backup };

// The CEC object of `loc` for a role write or a register read: the listed
// one, or a new one (CSP_INIT, IPL_READY, usage TOD) that `use` runs on
// before it joins the list.
template <class Use>
void throughCecObject(ORV_Init& core, loc_id_t loc, const char* who, Use use) {
  // An object already in the list is used as it stands: its state and usage tag are not changed
  // here.
  auto it = core.locateCSPInit(loc);
  if (it != core.CSPInitList.end()) {
    use(*it);
    return;
  }
  // Chip 0 is used whatever chip loc names, because the object stands for the whole CEC; `use`
  // gets the real chip from its own capture.
  CSPInit c(core.ctx, loc_id_t::make(loc.frame(), loc.uid(), 0, SMA));
  c.changeState(who, CSPInit::CSP_INIT);
  c.changeCecState(who, CSPInit::IPL_READY);
  use(c);
  c.changeUsageTag(CSPInit::TOD);
  // The list stores a copy, so everything `use` recorded must be in c by now; a later change to c
  // would not reach the list.
  core.CSPInitList.push_back(c);
}

// newTODMaster and newTODBackup: the same steps, their own texts.
void newRole(ORV_Init& core, Role role, loc_id_t loc, unsigned char id) {
  const bool master = role == Role::Master;
  const char* who = master ? "ORV_Init::newTODMaster" : "ORV_Init::newTODBackup";
  const char* name = master ? "master" : "backup";
  const TraceCopy copy{4, loc.word};
  CecState::cec_state_t s;
  if (!ready(core.tables.cecs, loc, s)) {
    initTrace(copy, "%s: ERROR: Can't make f%d-%d chip %d a TOD %s - state is %s\n", who, loc.frame(), loc.uid(),
              loc.chip(), name, CecState::CecStateStr(s));
    return;
  }
  // While send enables are pending on this CEC's object the role is not written now. The object is
  // flagged instead, and the return comes before the entry could be marked APPLYING.
  auto it = core.locateCSPInit(loc);
  if (it != core.CSPInitList.end() && it->pendingSendEnables != 0) {
    initTrace(copy, "%s: f%d-%d chip %d will be made TOD %s when Send Enables complete\n", who, loc.frame(),
              loc.uid(), loc.chip(), master ? "Master" : "backup");
    it->setAdapterTODregs(true);
    return;
  }
  initTrace(copy, "%s: Making f%d-%d chip %d a TOD %s\n", who, loc.frame(), loc.uid(), loc.chip(), name);
  throughCecObject(core, loc, who, [&](CSPInit& c) {
    if (master)
      c.writeTODmasterRegs(loc, id);
    else
      c.writeTODbackupRegs(loc, id);
  });
  // Reached only when the role registers were handed to the CEC object; neither early return
  // changes the entry's status.
  core.tables.todList.setStatus(loc, mss_t::APPLYING);
}

}  // namespace

void ORV_Init::checkMSSlist() {
  static constexpr const char* kWho = "checkMSSlist";
  // A local copy, because newTODSlave may put an adapter back on the stale list while this loop
  // runs.
  std::list<loc_id_t> stale;
  tables.todList.getStaleList(stale);
  if (!stale.empty()) {
    initTrace({}, "%s: %d CECs make them as slave\n", kWho, static_cast<int>(stale.size()));
    for (loc_id_t& s : stale) {
      // Leaves the candidates before the slave write; the candidate walk further down can offer it
      // again.
      tables.todList.removeFromCand(s);
      newTODSlave(s);
    }
  }
  if (!tables.todList.needsWork()) return;
  // Selection waits until no CEC object has a time-of-day read outstanding. The stale adapters
  // above are handled regardless.
  if (waitingForTODinfo()) return;
  tables.todList.PrintMSSlist();

  // Only an adapter of a CEC that is ready can become a candidate: while
  // none is (the whole bring-up, message after message), the database's
  // walk would find nothing to add.
  if (tables.cecs.anyAtLeast(CecState::IPL_READY)) {
    std::array<unsigned, 8> ring;
    for (unsigned i = 0; i < 8; ++i) ring[i] = static_cast<unsigned>(ORV_Glob::TODRingSelect[i]);
    // The walk reads the adapters' statuses and places: taken again only
    // after a change of them or of the ring (the count is read first).
    const auto& candidates =
        todCandidates.get({devDB.statusChangeCount(), ring}, [&](std::list<devdb::loc_id_t>& found) {
          found.clear();
          devDB.getCandidateList(found, ring.data());
        });
    for (const devdb::loc_id_t& c : candidates) {
      loc_id_t l = c;
      CecState::cec_state_t s;
      // Readiness is checked on every pass, outside the cached walk, because a CEC's state is not
      // part of the cache key.
      if (ready(tables.cecs, l, s)) tables.todList.addCandidate(l);
    }
  }
  initTrace({}, "%s: finish process TOD info \n", kWho);

  std::list<loc_id_t> added;
  tables.todList.MSSselect(added);
  if (added.empty()) return;
  initTrace({}, "%s: %d CECs added to MSS list\n", kWho, static_cast<int>(added.size()));
  for (loc_id_t& a : added) {
    // IDs and roles are read back after MSSselect, which settles them for the newly added entries.
    const unsigned char id = tables.todList.getID(a);
    if (tables.todList.isMaster(a))
      newTODMaster(a, id);
    else
      newTODBackup(a, id);
  }
}

void ORV_Init::newTODMaster(loc_id_t loc, unsigned char id) { newRole(*this, Role::Master, loc, id); }

void ORV_Init::newTODBackup(loc_id_t loc, unsigned char id) { newRole(*this, Role::Backup, loc, id); }

// Unlike newRole, this neither defers for pending send enables nor sets a status in the list.
void ORV_Init::newTODSlave(loc_id_t loc) {
  static constexpr const char* kWho = "ORV_Init::newTODSlave";
  const TraceCopy copy{4, loc.word};
  CecState::cec_state_t s;
  if (!ready(tables.cecs, loc, s)) {
    initTrace(copy, "%s: ERROR: Can't make f%d-%d chip %d a TOD slave - state is %s\n", kWho, loc.frame(), loc.uid(),
              loc.chip(), CecState::CecStateStr(s));
    // The next checkMSSlist tries again.
    tables.todList.addToStale(loc);
    return;
  }
  initTrace(copy, "%s: Making f%d-%d chip %d a TOD slave\n", kWho, loc.frame(), loc.uid(), loc.chip());
  throughCecObject(*this, loc, kWho, [&](CSPInit& c) { c.writeTODslaveRegs(loc); });
}

void ORV_Init::TOD_check_backups() {
  static constexpr const char* kWho = "ORV_Init::TOD_check_backups";
  std::list<loc_id_t> backups;
  tables.todList.getInitializedBackups(backups);
  initTrace({4}, "%s: MSSlist initialized backups = %d\n", kWho, static_cast<int>(backups.size()));
  if (backups.empty()) return;
  // The counters restart with each round of reads; with no initialized backup the return above
  // leaves the old counts standing.
  ctx.TODGood = 0;
  ctx.TODBad = 0;
  loc_id_t master;
  tables.todList.getMaster(master);
  // A zero word means the list has no master, and then no vote ID is set.
  if (master.word != 0) tables.todList.setMasterVoteID(tables.todList.getID(master), master);
  for (const loc_id_t& b : backups) {
    CecState::cec_state_t s;
    if (!ready(tables.cecs, b, s)) {
      initTrace({4, b.word}, "%s: ERROR: Can't check backup in f%d-%d - state is %s\n", kWho, b.frame(), b.uid(),
                CecState::CecStateStr(s));
      // One CEC that is not ready does not stop the reads for the other backups.
      continue;
    }
    initTrace({4, b.word}, "%s: Scheduling reads for f%d-%d chip %d\n", kWho, b.frame(), b.uid(), b.chip());
    throughCecObject(*this, b, kWho, [&](CSPInit& c) { c.readChipTODregs(b.chip()); });
  }
}

void ORV_Init::MssListChange(MSG* m) {
  static constexpr const char* kWho = "MssListChange";
  loc_id_t loc = m->hw.loc;
  auto* change = dynamic_cast<Orv_MSG*>(m);
  const std::uint32_t reason = change ? static_cast<std::uint32_t>(change->reason) : 5;
  initTrace({}, "%s: f%d-%d chip %d reason %s, Reading current TOD configuration\n", kWho, loc.frame(), loc.uid(),
            loc.chip(), reasonName(reason));
  switch (reason) {
    // Not put on the stale list, so no slave write is tried for an adapter whose CEC is down.
    case CEC_DOWN:
      tables.todList.removeFromList(loc);
      break;
    case SMA_DOWN:
      tables.todList.removeFromList(loc);
      // The stale entry makes the next checkMSSlist write this adapter as a slave.
      tables.todList.addToStale(loc);
      break;
    case SMA_LINK_DOWN:
      if (tables.todList.isMaster(loc)) {
        initTrace({}, "%s: The f%d-%d chip %d is master, ignore SMA_LINK_DOWN, we wait for MASTER_TAKEOVER if "
                  "neighbor chip is down also",
                  kWho, loc.frame(), loc.uid(), loc.chip());
        // Returns rather than breaks: the master keeps its place and no backup reads are
        // scheduled.
        return;
      }
      tables.todList.removeFromList(loc);
      tables.todList.addToStale(loc);
      break;
    // The remaining reasons leave the list alone and only trigger the reads below.
    default:
      break;
  }
  TOD_check_backups();
}

// Scans the whole list, so one CEC with an unanswered read holds back selection for all of them.
bool ORV_Init::waitingForTODinfo() {
  for (const CSPInit& c : CSPInitList)
    if (c.findACK(SMAEvent::SCOM_READ, kRegTodValue) || c.findACK(SMAEvent::TBL_READ, kTableInit)) return true;
  return false;
}

void ORV_Init::waitCSPInits() {
  static constexpr const char* kWho = "waitCSPInits";
  if (CSPInitList.empty()) {
    initTrace({}, "%s: CSPInit list is empty\n", kWho);
    return;
  }
  initTrace({}, "%s: CSPInit list is non-empty:\n", kWho);
  for (CSPInit& c : CSPInitList) {
    CecState::cec_state_t s = CecState::UNKNOWN;
    tables.cecs.getCecState(c.locid, s);
    initTrace({}, "    f%d-%d CecState %s CSPInit state %s\n", c.locid.frame(), c.locid.uid(), CecState::CecStateStr(s),
              c.StateStr());
    // Tests for exactly IPL_READY, unlike ready(): an object whose CEC is already in a later state
    // is not moved here.
    if (c.state == CSPInit::CSP_INIT_IN_PROGRESS && s == CecState::IPL_READY) c.changeState(kWho, CSPInit::CSP_INIT);
  }
}

void ORV_Init::changeToSNM() {
  static constexpr const char* kWho = "ORV_Init::changeToSNM";
  if (CSPInitList.empty()) {
    initTrace({}, "%s: CSPInit list is empty - no work to do\n", kWho);
    return;
  }
  initTrace({}, "%s: CSPInit list is non-empty\n", kWho);
  for (CSPInit& c : CSPInitList) {
    CecState::cec_state_t s = CecState::UNKNOWN;
    tables.cecs.getCecState(c.locid, s);
    initTrace({}, "   f%d-%d CSPInit state %s CecState %s\n", c.locid.frame(), c.locid.uid(), c.StateStr(),
              CecState::CecStateStr(s));
    // Both views must agree that a download was under way, the object's own state and the CEC's;
    // otherwise the entry is only traced.
    if (c.state != CSPInit::CSP_TRACKING_DOWNLOAD || s != CecState::DOWNLOAD) continue;
    initTrace(0, "   f%d-%d state indicates we need to resume a download operation\n", c.locid.frame(),
              c.locid.uid());
    c.changeState(kWho, CSPInit::CSP_INIT_IN_PROGRESS);
    c.ReadTakeoverData();
    // Only an OPERATIONAL core is sent back to PROCESS_SMAS; in another state it carries on where
    // it is.
    if (state == OPERATIONAL) changeState(PROCESS_SMAS);
  }
}
