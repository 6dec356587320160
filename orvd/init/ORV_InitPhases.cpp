// ORV_Init, part four: the phase steps (DISCOVERY, PROCESS_SMAS,
// OPERATIONAL) run after every message, the phase change with its hold
// while switch hardware is awaited, the readiness predicates, the known
// switch count file and the system-management steps they call.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CSPInit.h"
#include "CecStates.h"
#include "EventLog.h"
#include "InitGlobals.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"

namespace {

// Drives initialization forward one step at a time from the current state. DISCOVERY waits until
// the switches' connection data is in and the known number of switches is present, then recognizes
// the topology and asks routing for routes. PROCESS_SMAS waits for the CECs' link data, identifies
// the networks and fills the endpoint map; OPERATIONAL repeats the upkeep. State changes go
// through changeState, which refuses to leave DISCOVERY while switch hardware is awaited. The
// known switch count is kept in a file and feeds that wait.
const char* kMain = "ORV_Init::main";
const char* kSwConfig = "/opt/qel/data/orvSwConfig";
// A known switch count is one short word; more is not read.
constexpr int kCountWordMax = 31;

// Builds a notice and hands it over to the queue; the message must not be used after the move.
void postTo(PktLib& pkt, int queue, std::uint8_t type, loc_id_t loc, std::uint8_t user1 = 0) {
  auto m = Notice(type, loc);
  m->hw.user1 = user1;
  pkt.ReQueueMsg(queue, std::move(m));
}

void dump(DeviceDB& devDB, devdb::db_table_t table, const char* path) { devDB.dumpTable(table, qel::qelPath(path).c_str()); }

}  // namespace

int ORV_Init::phaseStep() {
  switch (state) {
    case DISCOVERY: return discoveryStep();
    case PROCESS_SMAS: return processSmasStep();
    case OPERATIONAL: return operationalStep();
    default:
      initTrace(8, "Oh, my - we're in an impossible state (%d)\n", static_cast<int>(state));
      return 0;
  }
}

// Returning 0 without a state change means the step is tried again on a later call. A failure of
// the topology recognition is passed up, and the state stays DISCOVERY.
int ORV_Init::discoveryStep() {
  if (!allConnxInfoRcvd()) return 0;
  if (waitingForSwitchHardware()) {
    initTrace({}, "Waiting for switch hardware. Switch count %d, installed switch count %d\n", devDB.switchCount(),
              KnownSwitchCount);
    return 0;
  }
  // NEWCSP notices are held back while switch hardware is awaited, so they are released only after
  // that test has passed.
  processPendingNEWCSPs();
  // If each listed board already has a switch number, the topology is known and recognition is
  // skipped. The next phase then depends on whether a CEC is being initialized.
  if (!checkForNewSwitches()) {
    changeState(ProcessingSmas() ? PROCESS_SMAS : OPERATIONAL);
    return 0;
  }
  if (int rc = topology.recognize(); rc != 0) return rc;
  if (!SwInitList.empty()) enableSwitches();
  PrintSwInitList();
  writeKnownSwitchCount();
  initTrace({}, "Switch count is %d\n", KnownSwitchCount);
  DeviceDB::db_ready = true;
  TopoRecognized = true;
  initTrace(4, "%s: writing DISC tables\n", kMain);
  dumpNetworkTable();
  // The value 100 is preset and tested after the call: if size is still 100, the delay is 1. A
  // size of 16 gives 4 * 16 = 64.
  unsigned size = 100;
  devDB.getMaxTopo(size);
  IplDelay = size == 100 ? 1 : IplDelayFor(size);
  initTrace({}, "Enqueue QV_GENERATEIDEALROUTES\n");
  postTo(pkt, ROUTE_MSGQ, QV_GENERATEIDEALROUTES, loc_id_t{});
  // The MLT requests go to the same queue as the ideal-routes request and are posted after it.
  MLTdownload();
  changeState(PROCESS_SMAS);
  // Runs the next phase's step at once instead of waiting for another message.
  return processSmasStep();
}

// The steps run from cheap waits to the real work: each early return leaves the phase as it is, so
// the step starts over on the next call. Only with all CEC data present are the networks
// identified.
int ORV_Init::processSmasStep() {
  if (int rc = cleanSwitchList(); rc != 0) {
    initTrace({}, "Bad rc (%d) from cleanSwitchList\n", rc);
    return rc;
  }
  // cleanSwitchList can start a rediscovery, so the state is tested again before work that belongs
  // to this phase. operationalStep does the same.
  if (state != PROCESS_SMAS) return 0;
  if (cleanSMAEventList() == 8) {
    PrintSmaACKS();
    return 0;
  }
  cleanSwEventList();
  // Anything but 7 means no CEC is left to wait for, and the phase ends without identifying
  // networks.
  if (cleanCSPInitList() != 7) {
    changeState(OPERATIONAL);
    return 0;
  }
  if (!allCSPInfoRcvd()) return 0;
  initTrace(0, "All Link Info received\n");
  dump(devDB, devdb::LINK_TABLE, "/var/qel/log/IDNWK.lnk_tab");
  int rc = topology.identifyNetworks();
  if (rc == 0) {
    idNetworksRC = 0;
    printSummary = true;
    initTrace({}, "%s: idNetworks returns %d\n", kMain, rc);
    // The scns must be set before updateEPmap, which reads them from the device database and uses
    // them as endpoint ids for adapters without valid scratchpad data.
    devDB.setAllScns();
    EPmap.setP1LowScn(DeviceDB::p1_low_scn);
    dump(devDB, devdb::LINK_TABLE, "/var/qel/log/PROCESS_SMAS.lnk_tab");
    dump(devDB, devdb::DEVICE_TABLE, "/var/qel/log/PROCESS_SMAS.dev_tab");
    dumpNetworkTable();
    checkMSSlist();
    updateEPmap();
    EPmap.PrintEPmap();
    if (ORV_Glob::isaSNM()) {
      enableNodePorts();
      // The order counts: updateEPmap clears MP_RegsLIDvalid for CECs with new ids,
      // updateAdapterInitTbls starts the table write for them, and checkForRouteDownload then sees
      // the write in progress.
      updateAdapterInitTbls();
      checkForRouteDownload();
      updateSwitchLocids();
    } else {
      waitCSPInits();
    }
    devDB.writeTopology();
    changeState(OPERATIONAL);
  } else {
    // The state stays PROCESS_SMAS, so identification is tried again on a later call if the waits
    // above still pass.
    initTrace({}, "SYSEVENT: Network configuration not recognizable - initialization failed and begin Log the "
              "system event NETWORK_CONFIG_FAILED");
    // A failing event log must not end the step, so its exceptions stop here.
    try {
      SNSystemEventLog ev(4033, "NetConfigFailed");
    } catch (...) {
      initTrace({}, "SYSEVENT: Got System Event exception for NETWORK_CONFIG_FAILED\n");
    }
    initTrace({}, "%s:Finish Log system event for NETWORK_CONFIG_FAILED\n", kMain);
  }
  initTrace({}, "rc from idNetworks: %d\n", rc);
  return 0;
}

// Upkeep after initialization. Return codes of the CEC and event clean-ups are not needed here,
// since there is no later phase to hold back. Table writes, route checks, microcode and adapter
// bring-in are left to the SNM, but the VPD reads run on any node.
int ORV_Init::operationalStep() {
  PrintSwInitList();
  if (int rc = cleanSwitchList(); rc != 0) {
    initTrace({}, "Bad rc (%d) from cleanSwitchList\n", rc);
    return rc;
  }
  if (state != OPERATIONAL) return 0;
  cleanCSPInitList();
  cleanSMAEventList();
  cleanSwEventList();
  checkMSSlist();
  if (ORV_Glob::isaSNM()) {
    enableNodePorts();
    updateAdapterInitTbls();
    checkForRouteDownload();
    updateAdapterUcode();
    bringInNewSMAs();
  }
  readVPD();
  return 0;
}

// The product is formed in 64 bits, so a large board count reaches the clamp without wrapping: 63
// boards give 252, while 64 give 256, cut to 255.
std::uint8_t ORV_Init::IplDelayFor(std::int64_t boards) {
  // The delay is one byte: more than 63 boards ask for the longest.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(4 * boards, 0, 255));
}

// Returns false only when the change is refused; asking for the current state counts as success.
// Going back to DISCOVERY is allowed at any time.
bool ORV_Init::changeState(init_state_t to) {
  if (to != DISCOVERY && waitingForSwitchHardware()) {
    initTrace({}, "\nORV_Init state change request %s -> %s ignored - waiting for switch hardware\n", StateStr(state),
              StateStr(to));
    return false;
  }
  if (to == state) return true;
  initTrace({}, "\nORV_Init state change %s -> %s\n", StateStr(state), StateStr(to));
  state = to;
  return true;
}

// A known count of 0 means there is nothing to wait for. With a known count of 4, three switches
// in the database make this wait and the fourth ends it. The flag then stays set here, so a later
// drop in the switch count does not bring the wait back.
bool ORV_Init::waitingForSwitchHardware() {
  if (AllSwitchHardwareFound || KnownSwitchCount == 0) return false;
  if (KnownSwitchCount > devDB.switchCount()) return true;
  AllSwitchHardwareFound = true;
  return false;
}

// With neither a switch object nor a switch event listed there is no connection data to judge, so
// the answer is false rather than true.
bool ORV_Init::allConnxInfoRcvd() {
  if (!SSPsExist || (SwInitList.empty() && SwEventList.empty())) return false;
  for (const SwitchInit& s : SwInitList)
    if (s.state <= S_POWERED_ON || s.ackCount(JREADCONNX) != 0 || s.findACK(JWRITE, 0x1F)) return false;
  for (const SwitchEvent& e : SwEventList) {
    initTrace(0, "allConnxInfoRcvd: cage %d event %d connx size %d\n", e.locid.uid(), e.EventCount,
              static_cast<int>(e.ackCount(JREADCONNX)));
    if (e.ackCount(JREADCONNX) != 0) return false;
  }
  return true;
}

// Each failure returns 0, which waitingForSwitchHardware takes as no wait, so a missing or
// unreadable file does not block start-up.
int ORV_Init::readKnownSwitchCount() {
  const char* who = "ORV_Init::readKnownSwitchCount";
  std::string path = qel::qelPath(kSwConfig);
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    int e = errno;
    initTrace({}, "%s: failed to open %s, errno %d - %s\n", who, path.c_str(), e, std::strerror(e));
    return 0;
  }
  char word[kCountWordMax + 1] = {};
  // The width 31 must stay in step with kCountWordMax; the buffer has one more byte for the
  // terminator.
  int got = std::fscanf(f, "%31s", word);
  std::fclose(f);
  if (got != 1) {
    initTrace({}, "%s: fscanf error", who);
    return 0;
  }
  int count = DecStringToInt(word);
  return count < 0 ? 0 : count;  // a number too large for a count reads as none
}

void ORV_Init::writeKnownSwitchCount() {
  // Written beside the file and renamed over it, so that a reader (or a
  // crash) never meets a half-written count.
  std::string path = qel::qelPath(kSwConfig);
  std::string tmp = path + ".tmp";
  qel::makeParentDirs(path);
  int count = devDB.switchCount();
  std::string text = std::to_string(count);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    initTrace({}, "Failed to open %s, errno %d - %s\n", path.c_str(), e, std::strerror(e));
    return;
  }
  // A short write counts as a failure, so a truncated number is not renamed into place.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first in the condition so that the descriptor is closed even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    initTrace({}, "Failed to write %s, errno %d - %s\n", path.c_str(), e, std::strerror(e));
    ::unlink(tmp.c_str());
    return;
  }
  // Updated only once the rename has succeeded; after a failure the old count stays in force.
  KnownSwitchCount = count;
}

// True for a switch the database does not know, or knows as unreachable on the service network.
bool ORV_Init::waitForNewSSP(loc_id_t loc) {
  devdb::loc_id_t db = loc;
  return devDB.DeviceExists(db) == DeviceDB::kNotFound ||
         devDB.getStatus(db) == devdb::UNREACHABLE_ON_SERVICE_NETWORK;
}

// True while the CEC at loc is not ready to be dealt with: it is not in the CEC map, switch
// hardware is awaited, its NEWCSP is still queued, or its SMA status is unreachable. The message m
// serves only the trace text.
bool ORV_Init::waitForNewCSP(loc_id_t loc, MSG* m) {
  const char* who = "ORV_Init::waitForNewCSP";
  if (!tables.cecs.inCecMap(loc)) return true;
  TraceCopy located{1, loc.word};
  if (waitingForSwitchHardware()) {
    initTrace(located, "%s: %s for f%d-%d - waiting for switch hardware\n", who, m->msgtypestr(), loc.frame(),
              loc.uid());
    return true;
  }
  if (inNewCspList(loc)) {
    initTrace(located, "%s: %s for f%d-%d - NEWCSP received, waiting for processing\n", who, m->msgtypestr(),
              loc.frame(), loc.uid());
    return true;
  }
  // The status is looked up under type SMA. The type is set on a copy, so loc keeps its own for
  // the trace.
  devdb::loc_id_t sma = loc_id_t(loc).setType(SMA);
  if (devDB.getStatus(sma) == devdb::UNREACHABLE_ON_SERVICE_NETWORK) {
    initTrace(located, "%s: %s for f%d-%d - VPORT_DOWN received, waiting for NEWCSP\n", who, m->msgtypestr(),
              loc.frame(), loc.uid());
    return true;
  }
  return false;
}

bool ORV_Init::inNewCspList(loc_id_t loc) {
  for (const loc_id_t& l : NewCspList)
    if (l.frame() == loc.frame() && l.uid() == loc.uid()) return true;
  return false;
}

// An empty list gives false, not true. processSmasStep can get here with one, because
// cleanCSPInitList also returns 7 when only NewCspList has entries.
bool ORV_Init::allCSPInfoRcvd() {
  if (CSPInitList.empty()) {
    initTrace({}, "No CECs to initialize!\n");
    return false;
  }
  for (const CSPInit& c : CSPInitList) {
    // One outstanding item on one CEC is enough: link or system replies, the start of a download,
    // a table read, receiver reads or takeover data.
    bool pending = !c.ack_list[SMAEvent::GET_LINK].empty() || c.findACK(SMAEvent::GET_SYS, 7) ||
                   c.findACK(SMAEvent::BEGIN_DLOAD, 8) || c.findACK(SMAEvent::TBL_READ, 3) ||
                   c.pendingRcvrReads != 0 || c.TakeOverDataOutstanding > 0;
    if (pending) {
      initTrace({1, c.locid.word}, "\n%s: CSP info pending for f%d-%d CEC state %s\n", "ORV_Init::allCSPInfoRcvd",
                c.locid.frame(), c.locid.uid(), c.CecStateStr());
      return false;
    }
  }
  return true;
}

// Objects that exist only for a microcode download carry another usage_tag and do not count.
bool ORV_Init::ProcessingSmas() {
  for (const CSPInit& c : CSPInitList)
    if (c.usage_tag == CSPInit::INIT) return true;
  return false;
}

// Does more than answer: on the SNM, boards that already have a switch number are sent their
// enables and have their locations updated during the walk.
bool ORV_Init::checkForNewSwitches() {
  const char* who = "ORV_Init::checkForNewSwitches";
  bool anyNew = false;
  for (SwitchInit& s : SwInitList) {
    std::uint16_t number = 0;
    devdb::loc_id_t db = s.locid;
    devDB.getSwitchNum(db, number);
    // Number 0 marks a board not yet numbered; it needs the topology recognition in discoveryStep.
    if (number == 0) {
      anyNew = true;
      continue;
    }
    if (!ORV_Glob::isaSNM() || s.state == S_UNUSEABLE) continue;
    s.sendEnables();
    s.updateSwitchLocids();
    loc_id_t l = s.locid;
    if (devDB.checkForSwitchMiswires(db) == 1)
      initTrace({4, l.word}, "%s: switch-to-switch miswires detected for f%d-%d\n", who, l.frame(), l.uid());
    else
      initTrace({4, l.word}, "%s: no switch-to-switch miswires detected for f%d-%d\n", who, l.frame(), l.uid());
  }
  return anyNew;
}

// Each waiting CEC goes back to the init queue as a NEWCSP with user1 set to 3. Clearing the list
// keeps it from being posted twice and lets inNewCspList answer false again.
void ORV_Init::processPendingNEWCSPs() {
  for (const loc_id_t& l : NewCspList) postTo(pkt, INIT_MSGQ, QV_NEWCSP, l, 3);
  NewCspList.clear();
}

void ORV_Init::enableSwitches() {
  for (SwitchInit& s : SwInitList) {
    if (s.state == S_UNUSEABLE) continue;
    // A node that is not the SNM sends no enables whatever the board's state, and shares this
    // branch and its trace line.
    if (s.state == S_INITIALIZED || !ORV_Glob::isaSNM()) {
      initTrace({4, s.locid.word}, "%s: switch in f%d-%d is already initialized, not sending enables\n",
                "ORV_Init::enableSwitches", s.locid.frame(), s.locid.uid());
      continue;
    }
    s.sendEnables();
  }
}

void ORV_Init::MLTdownload() {
  for (SwitchInit& s : SwInitList) {
    if (s.switch_init_state == 0 || s.mlt_is_loaded) continue;
    initTrace({4, s.locid.word}, "%s: Enqueue QV_MLTDOWNLOAD for frame %d cage %d\n", "MLTdownload",
              s.locid.frame(), s.locid.uid());
    postTo(pkt, ROUTE_MSGQ, QV_MLTDOWNLOAD, s.locid);
    // Set when the request is queued, not when the load is done, so that a further call does not
    // queue it again.
    s.mlt_is_loaded = true;
  }
}

// The result is that of the last board in the list, or 0 for an empty list.
int ORV_Init::updateSwitchLocids() {
  int rc = 0;
  for (SwitchInit& s : SwInitList) {
    rc = s.updateSwitchLocids();
    loc_id_t l = s.locid;
    initTrace({1, l.word}, "SYSEVENT: Initialization ended for switch in frame %d, cage %d and Begin Log system event "
              "for SWT_INIT_END\n", l.frame(), l.uid());
    try {
      // The event call takes addresses, so the frame and cage are first copied into named ints.
      int frame = static_cast<int>(l.frame()), cage = static_cast<int>(l.uid());
      SNSystemEventLog ev(4032, "SwtInitEnd", 2, 3, 4, &frame, 3, 4, &cage);
    } catch (...) {
      initTrace({1, l.word}, "SYSEVENT: Got System Event exception for SWT_INIT_END in frame %d, cage %d\n",
                l.frame(), l.uid());
    }
    initTrace({}, "%s:Finish Log system event for SWT_INIT_END\n", "ORV_Init::updateSwitchLocids");
  }
  return rc;
}
