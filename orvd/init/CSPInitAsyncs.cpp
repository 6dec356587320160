// CSPInit: the CEC's download asyncs (adapters configured, download begins,
// download ends, ready for IPL), the takeover of a download the former
// master left open, and the send-enable gathering.
#include <vector>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "CecStates.h"
#include "DeviceDB.h"
#include "InitGlobals.h"
#include "ORV_Glob.h"
#include "PktLib.h"

namespace {

constexpr std::uint16_t kWindowSeconds = 1800;
constexpr std::uint32_t kTableScratchpad = 7;
constexpr std::uint8_t kTagTakeover = 2;
constexpr std::uint32_t kScratchBytes = 8 * sizeof(SMAstate_t);

}  // namespace

// Both state variables go to SMAS_CONFIGD before the link information is requested; addACK records
// the reply that is now expected.
void CSPInit::SMAConfigured() {
  setBothStates("CSPInit::SMAConfigured", SMAS_CONFIGD);
  pkt.GetSmaLinkInfo(locid);
  addACK(GET_LINK, 6);
  pkt.QueueRequests(0);
}

// The message's contents are not used. A CEC in state UNKNOWN is configured first, so the test
// after it sees the state SMAConfigured has just set; a console that is not the SNM stops there
// and opens no window.
void CSPInit::BeginDownload(CspDownloadBegin_MSG* /*m*/) {
  static constexpr const char* kWho = "CSPInit::BeginDownload";
  if (cec_state == UNKNOWN) SMAConfigured();
  if (state == CSP_NO_SWITCHLINKS || !ORV_Glob::isaSNM()) return;
  const int n = tables.cecs.beginWindow(locid);
  initTrace({4, locid.word}, "%s: f%d-%d window use count %d\n", kWho, locid.frame(), locid.uid(), n);
  // The table replies call endWindow only while this flag is set and then clear it, which pairs
  // one beginWindow with one endWindow.
  downloadWindowOpened = true;
  pkt.CspBeginDownload(locid, kWindowSeconds, 0, 0);
  addACK(BEGIN_DLOAD, 8);
  pkt.QueueRequests(0);
}

void CSPInit::EndDownload(CspDownloadEnd_MSG* /*m*/) {
  static constexpr const char* kWho = "CSPInit::EndDownload";
  changeCecState(kWho, TABLES_LOCKED);
  changeState(kWho, CSP_WAIT_FOR_READY);
}

void CSPInit::IPL_Ready(CspIplReady_MSG* /*m*/) {
  static constexpr const char* kWho = "CSPInit::IPL_Ready";
  if (cec_state == UNKNOWN) {
    // Leaves with the init task's next release.
    pkt.GetSmaLinkInfo(locid);
    addACK(GET_LINK, 6);
  }
  gatherSendEnableUpdates();
  // The CEC state stays at IPL_READY while the object's own state moves on to CSP_INIT, so these
  // two calls must keep this order.
  setBothStates(kWho, IPL_READY);
  changeState(kWho, CSP_INIT);
}

// Opens a window of this console's own, then reads the whole scratchpad. The takeover tag on the
// three table requests lets the reply handlers tell them from ordinary reads.
void CSPInit::ReadTakeoverData() {
  static constexpr const char* kWho = "CSPInit::ReadTakeoverData";
  pkt.CspBeginDownload(locid, kWindowSeconds, kTagTakeover, 0);
  addACK(BEGIN_DLOAD, 8);
  pkt.QueueRequests(0);
  const int n = tables.cecs.beginWindow(locid);
  downloadWindowOpened = true;
  pkt.OpenReadTable(locid, kTableScratchpad, kTagTakeover);
  pkt.ReadTableEntries(locid, kTableScratchpad, 0, kScratchBytes, kTagTakeover);
  pkt.CloseTableEntries(locid, kTableScratchpad, 0x80, kTagTakeover, 0);
  pkt.QueueRequests(0);
  addACK(TBL_OPEN, kTableScratchpad);
  addACK(TBL_READ, kTableScratchpad);
  addACK(TBL_CLOSE, kTableScratchpad);
  // One each for the open, the read and the close; each tagged reply takes one off again.
  TakeOverDataOutstanding += 3;
  TakeOverCheck = true;
  initTrace({4, locid.word}, "%s: f%d-%d window use count %d, takeover reads %d\n", kWho, locid.frame(),
            locid.uid(), n, TakeOverDataOutstanding);
}

void CSPInit::gatherSendEnableUpdates() {
  std::vector<unsigned> chips;
  devDB.getSMAchips(locid, chips);
  for (unsigned c : chips) setupSendEnableUpdate(c);
  pendingSendEnables = static_cast<std::uint32_t>(switchUpdates.size());
  SendEnablesGathered = true;
  initTrace({4, locid.word}, "%s: f%d-%d %u send-enable updates\n", "CSPInit::gatherSendEnableUpdates",
            locid.frame(), locid.uid(), pendingSendEnables);
}
