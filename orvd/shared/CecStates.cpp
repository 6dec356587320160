// The CEC state table and its summary counters.
#include "CecStates.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

#include "MsgTypes.h"
#include "Mutex.h"
#include "TableLog.h"

using orvshared::tableLog;

namespace {

// Indexed by cec_state_t, so the order must follow the enum: 4 gives "IPL Download Window Open".
// CecStateStr checks its bound against this array, and a state added to the enum needs its name
// here.
const char* kStateNames[] = {
    "Unknown",
    "Pre-IPL",
    "Smas Configured",
    "Waiting for DownloadWindow Response during CEC boot",
    "IPL Download Window Open",
    "Tables Locked",
    "IPL Ready",
    "Waiting for DownloadWindow Response after CEC boot",
    "Post-IPL Download Window Open",
};

// Frame 2, cage 5 gives 0x00020005, so keys sort by frame and then cage. The two stay apart only
// while the cage fits in 16 bits.
std::uint32_t cecKey(loc_id_t l) {
  return (static_cast<std::uint32_t>(l.frame()) << 16) | static_cast<std::uint32_t>(l.uid());
}

int pid() { return static_cast<int>(::getpid()); }

}  // namespace

const char* CecState::CecStateStr(cec_state_t state) {
  return state < std::size(kStateNames) ? kStateNames[state] : "";
}

CecStates::CecStateMut::CecStateMut(CecStates& table) : lock_(table.lock) {
  [[maybe_unused]] int rc = lock_.acquire();
  assert(rc == 0 && "CEC state table lock taken twice");
}

CecStates::CecStateMut::~CecStateMut() { lock_.release(); }

// lower_bound stops at the first key not below the wanted one, so the key must still be compared:
// a CEC that is absent may land on its neighbour.
std::size_t CecStates::indexOf(loc_id_t loc) const {
  const std::uint32_t key = cecKey(loc);
  auto it = std::lower_bound(keyIndex.begin(), keyIndex.end(), key,
                             [](const std::pair<std::uint32_t, std::size_t>& e, std::uint32_t k) { return e.first < k; });
  return it != keyIndex.end() && it->first == key ? it->second : entries.size();
}

// The pointer goes into entries and is good only while the lock is held, as a later addCec may
// move the vector's storage.
CecState* CecStates::find(loc_id_t loc) {
  const std::size_t i = indexOf(loc);
  return i < entries.size() ? &entries[i] : nullptr;
}

void CecStates::addCec(loc_id_t loc) {
  CecStateMut g(*this);
  if (find(loc)) return;
  // Counted after the duplicate check, so adding a known CEC does not move the count.
  ++stateChanges;
  CecState e;
  e.locid = loc;
  entries.push_back(e);
  const std::pair<std::uint32_t, std::size_t> entry{cecKey(loc), entries.size() - 1};
  // Only the index is kept sorted; entries stay put. Adding f2-0 and then f1-0 gives keyIndex
  // {0x10000, 1}, {0x20000, 0}.
  keyIndex.insert(std::upper_bound(keyIndex.begin(), keyIndex.end(), entry), entry);
}

bool CecStates::inCecMap(loc_id_t loc) {
  CecStateMut g(*this);
  return find(loc) != nullptr;
}

std::size_t CecStates::getCecIndex(loc_id_t loc) {
  return indexOf(loc);
}

std::size_t CecStates::size() {
  CecStateMut g(*this);
  return entries.size();
}

CecState CecStates::entryAt(std::size_t index) {
  CecStateMut g(*this);
  return index < entries.size() ? entries[index] : CecState{};
}

void CecStates::changeCecState(loc_id_t loc, CecState::cec_state_t state) {
  CecStateMut g(*this);
  CecState* e = find(loc);
  if (!e) return;
  ++stateChanges;
  e->state = state;
  // This is the entry's own CecStateStr. The table's version, which takes a location, would ask
  // for the held lock again.
  tableLog({}, "%s: change state for f%d-%d to %s - pid %d\n", "CecStates::changeCecState",
            loc.frame(), loc.uid(), e->CecStateStr(), pid());
}

void CecStates::getCecState(loc_id_t loc, CecState::cec_state_t& state) {
  state = CecState::UNKNOWN;
  CecStateMut g(*this);
  if (CecState* e = find(loc)) state = e->state;
}

std::uint64_t CecStates::stateChangeCount() {
  CecStateMut g(*this);
  return stateChanges;
}

bool CecStates::anyAtLeast(CecState::cec_state_t state) {
  CecStateMut g(*this);
  // Goes by number, so the states of a window after boot, 7 and 8, count as at least IPL_READY, 6.
  for (const CecState& e : entries)
    if (e.state >= state) return true;
  return false;
}

std::string CecStates::CecStateStr(loc_id_t loc) {
  CecStateMut g(*this);
  CecState* e = find(loc);
  return e ? e->CecStateStr() : "";
}

void CecStates::changePendingLevel(loc_id_t loc, const std::string& level) {
  CecStateMut g(*this);
  if (CecState* e = find(loc)) e->PendingSMAucodeLevel = level;
}

void CecStates::changeUcodeLevel(loc_id_t loc, const std::string& level) {
  CecStateMut g(*this);
  if (CecState* e = find(loc)) e->SMAucodeLevel = level;
}

void CecStates::changeUcodeLevel(loc_id_t loc) {
  CecStateMut g(*this);
  // The pending level is copied, not cleared, so it can still be read afterwards.
  if (CecState* e = find(loc)) e->SMAucodeLevel = e->PendingSMAucodeLevel;
}

std::string CecStates::getPendingLevel(loc_id_t loc) {
  CecStateMut g(*this);
  CecState* e = find(loc);
  return e ? e->PendingSMAucodeLevel : "";
}

std::string CecStates::getUcodeLevel(loc_id_t loc) {
  CecStateMut g(*this);
  CecState* e = find(loc);
  return e ? e->SMAucodeLevel : "";
}

int CecStates::listUcodeLevel(std::list<ucodeInfo>& out) {
  CecStateMut g(*this);
  for (const CecState& e : entries)
    if (e.state == CecState::IPL_READY)
      out.push_back({static_cast<int>(e.locid.frame()), static_cast<int>(e.locid.uid()),
                     e.SMAucodeLevel});
  return 0;
}

int CecStates::beginWindow(loc_id_t loc) {
  CecStateMut g(*this);
  CecState* e = find(loc);
  if (!e) return kUnknownCec;
  ++stateChanges;
  tableLog({}, "%s: for f%d-%d state %s use_count %d - pid %d\n", "CecStates::beginWindow",
            loc.frame(), loc.uid(), e->CecStateStr(), e->use_count, pid());
  // Only these two states start a wait. A further user finds the CEC already waiting or open and
  // just raises the count: from IPL_READY, two calls give PENDING_WINDOW_RESPONSE with 1 and then
  // 2.
  if (e->state == CecState::SMAS_CONFIGD)
    e->state = CecState::WINDOW_WAIT;
  else if (e->state == CecState::IPL_READY)
    e->state = CecState::PENDING_WINDOW_RESPONSE;
  tableLog({}, "%s: for f%d-%d new state %s - pid %d\n", "CecStates::beginWindow", loc.frame(),
            loc.uid(), e->CecStateStr(), pid());
  return ++e->use_count;
}

int CecStates::endWindow(loc_id_t loc) {
  CecStateMut g(*this);
  CecState* e = find(loc);
  if (!e) return kUnknownCec;
  ++stateChanges;
  tableLog({}, "%s: for f%d-%d state %s, use_count %d - pid %d\n", "CecStates::endWindow",
            loc.frame(), loc.uid(), e->CecStateStr(), e->use_count, pid());
  // An open window leaves the state alone here; it moves on when the end reply reaches
  // windowResponse.
  if (e->window_state == CecState::WINDOW_CLOSED) {
    if (e->state == CecState::DOWNLOAD)
      e->state = CecState::TABLES_LOCKED;
    else if (e->state == CecState::IPL_DOWNLOAD)
      e->state = CecState::IPL_READY;
  }
  tableLog({}, "%s: for f%d-%d new state %s - pid %d\n", "CecStates::endWindow", loc.frame(),
            loc.uid(), e->CecStateStr(), pid());
  // Keeps the count from going negative. It can be 0 with users still to leave: a refused window
  // zeroes it, and their later endWindow calls then get kUnderflow.
  if (e->use_count <= 0) {
    e->use_count = 0;
    return kUnderflow;
  }
  return --e->use_count;
}

int CecStates::windowResponse(loc_id_t loc, unsigned int type, std::uint8_t status) {
  CecStateMut g(*this);
  CecState* e = find(loc);
  if (!e) return kUnknownCec;
  tableLog({}, "%s: f%d-%d response_type %s state on entry %s - pid %d\n",
            "CecStates::windowResponse", loc.frame(), loc.uid(),
            type == CSP_BEGINDOWNLOAD ? "CSP_BEGINDOWNLOAD" : "CSP_ENDDOWNLOAD", e->CecStateStr(), pid());
  ++stateChanges;
  if (type == CSP_BEGINDOWNLOAD) {
    // Two status values, 0 and 0x12, count as an open window; every other one is a refusal.
    if (status == 0 || status == 0x12) {
      e->window_state = CecState::WINDOW_OPEN;
      if (e->state == CecState::PENDING_WINDOW_RESPONSE)
        e->state = CecState::IPL_DOWNLOAD;
      else if (e->state == CecState::WINDOW_WAIT)
        e->state = CecState::DOWNLOAD;
      return e->use_count;
    }
    // A refusal takes a booting CEC to TABLES_LOCKED, the state a finished window also leads to,
    // and a CEC past boot back to IPL_READY. All its users are dropped at once.
    if (e->state == CecState::PENDING_WINDOW_RESPONSE)
      e->state = CecState::IPL_READY;
    else if (e->state == CecState::WINDOW_WAIT)
      e->state = CecState::TABLES_LOCKED;
    e->use_count = 0;
    return 0;
  }
  if (type == CSP_ENDDOWNLOAD) {
    // The use count is not touched: endWindow does the counting, this reply only the state.
    e->window_state = CecState::WINDOW_CLOSED;
    if (e->state == CecState::IPL_DOWNLOAD)
      e->state = CecState::IPL_READY;
    else if (e->state == CecState::DOWNLOAD)
      e->state = CecState::TABLES_LOCKED;
    tableLog({}, "%s: f%d-%d  state on exit %s - pid %d\n", "CecStates::windowResponse",
              loc.frame(), loc.uid(), e->CecStateStr(), pid());
    return e->use_count;
  }
  tableLog({}, "%s: f%d-%d Error - unrecognized response type %d - pid %d\n",
            "CecStates::windowResponse", loc.frame(), loc.uid(), static_cast<int>(type), pid());
  return kUnknownCec;
}

int CecStates::getWindowUseCount(loc_id_t loc) {
  CecStateMut g(*this);
  CecState* e = find(loc);
  return e ? e->use_count : kUnknownCec;
}

void CecStates::resetWindowUseCount(loc_id_t loc) {
  CecStateMut g(*this);
  if (CecState* e = find(loc)) e->use_count = 0;
}

void CecSum::addCec(loc_id_t loc) {
  // Taken before the base class adds the CEC, since afterwards a new one could not be told from a
  // known one. Both vectors grow by one at the end, so with two entries a new CEC gets index 2 in
  // each.
  std::size_t before = getCecIndex(loc);
  bool isNew = before == entries.size();
  CecStates::addCec(loc);
  if (isNew) sums.push_back(CecSumData{});
}

void CecSum::bumpTableDownLoadErrors(loc_id_t loc) {
  std::size_t i = getCecIndex(loc);
  // An unknown CEC yields the entry count, which is also the length of sums, so the call does
  // nothing.
  if (i < sums.size()) ++sums[i].tableDownLoadErrors;
}

void CecSum::setTotalSmas(loc_id_t loc, std::uint32_t count) {
  std::size_t i = getCecIndex(loc);
  if (i < sums.size()) sums[i].totalSmas = count;
}

void CecSum::reset(loc_id_t loc) {
  std::size_t i = getCecIndex(loc);
  if (i < sums.size()) sums[i] = CecSumData{};
}

CecSumData CecSum::dataAt(std::size_t index) {
  return index < sums.size() ? sums[index] : CecSumData{};
}
