// The frames that reach the daemon without a request of its own behind
// them: asyncs (frame class 0xA0) and broadcasts (another console's
// replies). Part of XferLib: everything here runs inside ReceiveMsg's
// dispatch, under `xferlock`, on the thread that read the frame in `x`.
//
// An async becomes a message of its class whose header is the frame's with
// the message type it stands for; BPA and DCA asyncs get their frame (and a
// DCA async its cage) from the port they came from, and a message whose port
// cannot be mapped is dropped. It then goes to the task queue of its type;
// download end, IPL ready and pre-download also go, as a separate copy, to
// the route task. A broadcast is made by type with the message factory and
// goes to the local task that has the requesting task's queue id.
#include <cstddef>
#include <cstring>
#include <string>

#include "BPA_MSG.h"
#include "CSP_ASYNC_MSG.h"
#include "DCA_ASYNC_MSG.h"
#include "DCA_MSG.h"
#include "HW_MSG.h"
#include "MSGQ.h"
#include "NewMSG.h"
#include "HexText.h"
#include "LinkLog.h"
#include "XferLib.h"

namespace {

constexpr std::uint8_t kMinorCspAlert = 0x70;    // 'p'
constexpr std::uint8_t kMinorBpaAsync = 0x71;    // 'q': BPA status or DCA async
constexpr std::uint8_t kMinorBpaUp = 0x72;       // 'r'
constexpr std::uint8_t kMinorBpaDown = 0x73;     // 's'
constexpr std::uint8_t kMinorCspUp = 0x74;       // 't'
constexpr std::uint8_t kMinorCspDown = 0x75;     // 'u'
constexpr std::uint8_t kMinorRegChange = 0x76;   // 'v'
constexpr std::uint8_t kMinorRegChange2 = 0x20;
constexpr std::uint8_t kBpaStatusMark = 0x7b;    // '{'

// Bytes a 'q' frame carries in front of the stored record (the BPC's
// command byte and sequence).
constexpr std::size_t kBpcPrefix = 2;
// The alert number is received byte 11.
constexpr std::size_t kCspAlertHead = 12;
// The BPA status record's head in front of its cage and status pairs.
constexpr std::size_t kBpaStatusHead = offsetof(BPA_ATTN, b);

// The CSP alert table.
CSP_ASYNC_MSG* newCspAlert(std::uint8_t alert, std::uint8_t& type) {
  switch (alert) {
    case 1: type = AC_SMACONFIGURED; return new SmaConfigured_MSG;
    case 2: type = AC_SMAORVERROR; return new SmaOrvError_MSG;
    case 3: type = AC_SMACSPERROR; return new SmaCspError_MSG;
    case 4: type = AC_SMAINITIALIZED; return new SmaInitialized_MSG;
    case 5: type = AC_DOWNLOADBEGIN; return new CspDownloadBegin_MSG;
    case 6: type = AC_DOWNLOADEND; return new CspDownloadEnd_MSG;
    case 7: type = AC_IPLREADY; return new CspIplReady_MSG;
    case 8: type = AC_PREDOWNLOAD; return new PreDownload_MSG;
    case 0x10: type = AC_CECRECOVERED; return new CecRecovered_MSG;
    case 0x11: type = AC_SMACHECKSTOP; return new SmaCheckstop_MSG;
    case 0x12: type = AC_CECCHECKSTOP; return new CecCheckstop_MSG;
    case 0x13: type = AC_CECMPFATAL; return new CecMpfatal_MSG;
    case 0x40: type = AC_SERVICEPACKETATTN; return new ServicePacketAttn_MSG;
    default: return nullptr;
  }
}

// The DCA letter table.
DCA_ASYNC_MSG* newDcaAsync(std::uint8_t letter, std::uint8_t& type) {
  switch (letter) {
    case 'A': type = AD_SWITCHCHIPATTENTION; return new SwChipAttn_MSG;
    case 'R': type = AD_RISERUNPLUG; return new RiserStatChg_MSG;
    case 'L': type = AD_SWITCHLINKUP; return new SwLinkStatChg_MSG;
    case 'P': type = AD_POWERONSEQUENCECOMPLETE; return new PowerComplete_MSG;
    case 'M': type = AD_MASTERDCAACTIVATED; return new MasterDCA_MSG;
    default: return nullptr;
  }
}

}  // namespace

MSG* XferLib::NewAsync() {
  const std::uint8_t* p = x.payload;
  const std::size_t len = x.hw.length;  // at most the frame buffer (readFrame)
  MSG* m = nullptr;
  std::uint8_t type = 0;
  bool portEvent = false;
  bool bpcRecord = false;  // a 'q' frame: stored without its first two bytes
  loc_id_t loc = x.hw.loc;
  std::string refused;

  switch (x.hw.minor) {
    case kMinorCspAlert:
      if (len < kCspAlertHead) {
        refused = "CSP alert of " + std::to_string(len) + " bytes carries no alert number";
        break;
      }
      m = newCspAlert(p[11], type);
      break;
    case kMinorBpaAsync:
      bpcRecord = true;
      loc.setFrame(x.hw.vport & 0xfff);
      if (len >= 1 && p[0] == kBpaStatusMark) {
        if (len < kBpcPrefix + kBpaStatusHead) {
          refused = "BPA status async of " + std::to_string(len) + " bytes is shorter than its " +
                    std::to_string(kBpcPrefix + kBpaStatusHead) + "-byte head";
          break;
        }
        m = new BPA_ASYNC_MSG;
        type = AB_STATUSASYNC;
        loc.setUid(0);
      } else if (len < kBpcPrefix + 1) {
        refused = "DCA async of " + std::to_string(len) + " bytes carries no async letter";
      } else {
        const int event = DCA_ASYNC_MSG::EventBytes(p[2]);
        const std::size_t need = kBpcPrefix + DCA_ASYNC_MSG::kHeadBytes + static_cast<std::size_t>(event);
        if (event >= 0 && len < need) {
          refused = std::string("DCA async '") + static_cast<char>(p[2]) + "' of " + std::to_string(len) +
                    " bytes is shorter than its " + std::to_string(need) + " bytes";
          break;
        }
        m = newDcaAsync(p[2], type);
        if (m != nullptr) loc.setUid(p[3]);
      }
      break;
    case kMinorBpaUp: m = new HW_MSG; type = HS_BPAUP; portEvent = true; break;
    case kMinorBpaDown: m = new HW_MSG; type = HS_BPADOWN; portEvent = true; break;
    case kMinorCspUp: m = new HW_MSG; type = HS_CSPUP; portEvent = true; break;
    case kMinorCspDown: m = new HW_MSG; type = HS_CSPDOWN; portEvent = true; break;
    case kMinorRegChange:
    case kMinorRegChange2: m = new HW_MSG; type = HS_REGISTRATION; portEvent = true; break;
    default: break;
  }
  if (!refused.empty())
    linklog::Err("XferLib::NewAsync " + refused + " (vport " + HexString(x.hw.vport) + ") - refused");

  if (m != nullptr) {
    m->hw = x.hw;
    m->hw.msgtype = type;
    m->hw.loc = loc;
    if (portEvent) m->hw.id = COMM_MSGQ;
    else MapVport(m);
  }
  if (m == nullptr) {
    linklog::Err("Unknown ASYNC received - no message made!");
    return nullptr;
  }

  // The stored record; bytes beyond the class's record are not kept.
  const std::size_t skip = bpcRecord ? kBpcPrefix : 0;
  std::size_t n = len - skip;
  if (n > m->payloadCapacity()) {
    linklog::Err(std::string("XferLib::NewAsync ") + m->msgtypestr() + " of " + std::to_string(n) +
                  " bytes exceeds its " + std::to_string(m->payloadCapacity()) + "-byte record; clipped");
    n = m->payloadCapacity();
  }
  if (n > 0) std::memcpy(m->payloadBytes(), p + skip, n);
  m->hw.length = static_cast<std::uint16_t>(n);
  linklog::Trace(std::string(m->msgtypestr()) + " ASYNC made " + m->msgqidstr());
  return m;
}

void XferLib::MapVport(MSG*& m) {
  vstate v;
  bool drop = false;
  if (t_.vt.GetElement(m->hw.vport, v) != 0) {
    linklog::Err("XferLib::MapVport vport has no map (unknown to calbrun) - no Async made");
    drop = true;
    v = vstate();  // read as a BPA entry of frame 0, cage 0
    v.type = VPortTbl::kBPA;
    v.frame = 0;
    v.cage = 0;
  }
  loc_id_t loc = m->hw.loc;
  if (!drop && v.state == VPORT_ACTIVE) {
    loc.setFrame(static_cast<std::uint32_t>(v.frame));
    if (v.type == VPortTbl::kCSP) loc.setUid(static_cast<std::uint32_t>(v.cage));
    m->hw.loc = loc;
    return;
  }
  if (v.type == VPortTbl::kCSP) {
    if (v.state == VPORT_GETTING_CAGE && v.frame != 0) {
      linklog::Err("XferLib::MapVport vport map getting CSP's cage - no Async made");
      drop = true;
    } else {
      linklog::Log("XferLib::MapVport CSP vport is not up, route Async to COMM_TASK");
    }
  } else {
    linklog::Err("XferLib::MapVport vport map getting BPA frame - no Async made");
    drop = true;
  }
  if (drop) {
    delete m;
    m = nullptr;
  }
}

bool XferLib::IsForDiags(const MSG* m) { return msgTypeRow(m->hw.msgtype).isFor(DIAGS_MSGQ); }

bool XferLib::IsForRecov(const MSG* m) { return msgTypeRow(m->hw.msgtype).isFor(RECOV_MSGQ); }

bool XferLib::IsForRoute(const MSG* m) { return msgTypeRow(m->hw.msgtype).isFor(ROUTE_MSGQ); }

bool XferLib::IsForInit(const MSG* m) { return msgTypeRow(m->hw.msgtype).isFor(INIT_MSGQ); }

void XferLib::RouteAsync(MSG* m) {
  const bool up = t_.vt.IsUp(m->hw.vport);
  int q = COMM_MSGQ;
  const char* text = "Async being sent to default COMM_MSGQ.";
  if (t_.diagFilterOn.load(std::memory_order_relaxed) || (up && IsForDiags(m))) {
    q = DIAGS_MSGQ;
    text = "Async sent to DIAGS_MSGQ.";
  } else if (up && IsForRecov(m)) {
    q = RECOV_MSGQ;
    text = "Async sent to RECOV_MSGQ.";
  } else if (up && IsForRoute(m)) {
    q = ROUTE_MSGQ;
    text = "Async sent to ROUTE_MSGQ.";
  } else if (up && IsForInit(m)) {
    q = INIT_MSGQ;
    text = "Async sent to INIT_MSGQ.";
  }
  const std::string name = m->msgtypestr();
  linklog::Log(name + text);
  if (PutMsg(q, m) != 0) linklog::Err("XferLib::RouteAsync could not queue " + name + " - dropped");
}

int XferLib::CopyNeeded(unsigned type) {
  const int q = msgTypeRow(type).copyQueue;
  if (q != 0) linklog::Log(std::string("Xferlib::CopyNeeded") + msgQidName(q));
  return q;
}

MSG* XferLib::CloneAsync(const MSG* m) {
  auto copy = msgTypeRow(m->hw.msgtype).copy;
  return copy != nullptr ? copy(*m) : nullptr;
}

void XferLib::dispatchAsync(MSG*& out) {
  MSG* m = NewAsync();
  if (m == nullptr) return;
  out = m;
  // The copy is taken before the first message leaves this thread.
  const int q = CopyNeeded(m->hw.msgtype);
  MSG* copy = q != 0 ? CloneAsync(m) : nullptr;
  RouteAsync(m);
  if (copy == nullptr) return;
  // A refused copy is deleted by PutMsg, never here as well.
  const std::string name = copy->msgtypestr();
  if (PutMsg(q, copy) != 0) linklog::Err("XferLib::ReceiveMsg could not queue the copy of " + name);
}

MSG* XferLib::NewBroadcast() {
  MSG* m = nullptr;
  switch (x.hw.major) {
    case 0x40:
    case 0x80:
      // The input queue holds this console's requests in flight, not
      // messages for a task.
      if (x.hw.id < 1 || x.hw.id > 8 || x.hw.id == INPUT_MSGQ) {
        linklog::Err("NewBroadcast: packet destined to OUTPUT or unknown MSGQ received - no message made!");
        return nullptr;
      }
      // Only a type that crosses the wire as a reply (a device reply, or a
      // raw command to a service processor or a BPA): an internal message
      // (an exit, say) from the wire would act on a task.
      if (!IsReplyType(x.hw.msgtype) && x.hw.msgtype != HS_RAW) {
        linklog::Err("NewBroadcast: Unknown Broadcast received - no message made!");
        return nullptr;
      }
      m = NewMSG(x.hw.msgtype);
      if (m == nullptr) return nullptr;
      m->hw = x.hw;
      copyReply(m, x.hw.length);  // DCA replies behind the 0x71 byte
      if (!HasNoErrors(m)) {
        linklog::Err("NewBroadcast: Broadcast packet received with errrors - message deleted!");
        delete m;
        return nullptr;
      }
      break;
    case 0x20:
      m = NewMSG(HS_REGISTRATION);
      if (m == nullptr) return nullptr;
      m->hw = x.hw;
      m->hw.msgtype = HS_REGISTRATION;
      m->hw.id = COMM_MSGQ;
      m->setPayload(x.payload, x.hw.length);
      break;
    default:
      linklog::Err("NewBroadcast: Unknown Broadcast received - no message made!");
      return nullptr;
  }
  linklog::Trace(std::string(m->msgtypestr()) + " BROADCAST made for " + m->msgqidstr());
  return m;
}
