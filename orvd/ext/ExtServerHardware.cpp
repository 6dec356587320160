// ExtServer, part three: the requests that turn into hardware requests:
// boundary power of a switch cage, the power environment of a frame and the
// attention and identify LEDs of a switch board's DCA. Each handler checks
// the request, stamps the connection into the packet library and releases
// what it built; the replies reach the client through the server loop.
#include <cstring>

#include "EventLog.h"
#include "ExtServer.h"
#include "ExtTrace.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "PowerEnvironment.h"

namespace {

constexpr std::uint16_t kEventPowerOn = 4081, kEventPowerOff = 4082;
// The bulk power controller's reading arguments: two argument bytes, then
// the tag that tells the two volt and two current readings apart.
constexpr std::uint8_t kEnvironmentalCage = 3;

}  // namespace

void ExtServer::powerOnSwitch(ConnIter c) { powerSwitch(c, true); }
void ExtServer::powerOffSwitch(ConnIter c) { powerSwitch(c, false); }

void ExtServer::powerSwitch(ConnIter c, bool on) {
  const char* fn = on ? "ExtServer::powerOnSwitch" : "ExtServer::powerOffSwitch";
  if (checkDBexists(c) != 0) {
    tr.line(fn, "%s INVALID frame or cage", fn);
    return;
  }
  loc_id_t loc = c->x.hw.loc;
  int frame = static_cast<int>(loc.frame());
  int cage = static_cast<int>(loc.uid());
  stamp(*c);
  if (on)
    pkt.PowerOnBoundry(loc);
  else
    pkt.PowerOffBoundry(loc);
  pkt.QueueRequests(0);
  tr.line(fn, on ? "%s sent the request to orv_comm for message POWERONBOUNDRY for frame %d, cage %d"
                       : "%s sent the request to orv_comm for message POWEROFFBOUNDRY for frame %d, cage %d",
            fn, frame, cage);
  // The event tells that the request left; its answer is the client's.
  try {
    SNSystemEventLog(on ? kEventPowerOn : kEventPowerOff, on ? "PowerOnSW" : "PowerOffSW", 2, 3, 4, &frame, 3, 4,
                     &cage);
  } catch (int e) {
    tr.line(fn,
              on ? "SYSEVENT:%s::System Event exception %d for power on the switch frame %d, cage %d\n"
                 : "SYSEVENT:%s::System Event exception %d for power off the switch frame %d, cage %d\n",
              fn, e, frame, cage);
  }
}

void ExtServer::powerEnvironment(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::powerEnvironment";
  if (checkDBexists(c) != 0) {
    tr.line(kFn, "%s INVALID frame or cage", kFn);
    return;
  }
  loc_id_t loc = c->x.hw.loc;
  stamp(*c);
  constexpr std::uint8_t two = PowerEnvironment::kTagTwo, one = PowerEnvironment::kTagOne;
  pkt.ReadVoltageVolts(loc, 0, two, two);
  pkt.QueueRequests(0);
  pkt.ReadVoltageCurrent(loc, 0, two, two);
  pkt.QueueRequests(0);
  pkt.ReadVoltageVolts(loc, 0, one, one);
  pkt.QueueRequests(0);
  pkt.ReadVoltageCurrent(loc, 0, one, one);
  pkt.QueueRequests(0);
  pkt.GetEnvironmental(loc, kEnvironmentalCage);
  pkt.QueueRequests(0);
}

std::string ExtServer::ledLocationCode(const std::uint8_t* payload, std::size_t length) {
  const std::size_t n = length < kLocationCodeMax ? length : kLocationCodeMax;
  const void* nul = n == 0 ? nullptr : std::memchr(payload, 0, n);
  std::string code(reinterpret_cast<const char*>(payload),
                   nul == nullptr ? n : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - payload));
  if (code == "DRAWER") return {};
  if (!code.empty() && code[0] == 'U') {
    for (std::size_t i = 0; i + 1 < code.size(); ++i)
      if (code[i] == '-' && (code[i + 1] == 'P' || code[i + 1] == 'E')) return code.substr(i + 1);
  }
  return code;
}

void ExtServer::ledCommands(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::ledCommands";
  if (checkDBready(c) == static_cast<int>(kRcDbNotReady)) {
    tr.line(kFn, "%s device db is not READY", kFn);
    return;
  }
  if (checkDBexists(c) != 0) {
    tr.line(kFn, "%s INVALID frame or cage", kFn);
    return;
  }
  const HW_HDR& hw = c->x.hw;
  loc_id_t loc = hw.loc;
  stamp(*c);
  switch (hw.msgtype) {
    case DCA_ATTNSUPPORT: pkt.AttnSupport(loc); break;
    case DCA_ATTNLIST: pkt.AttnList(loc); break;
    case DCA_ATTNSETSTATE: pkt.AttnSetState(loc, hw.user1); break;
    case DCA_ATTNGETSTATE: pkt.AttnGetState(loc); break;
    case DCA_LEDSUPPORT: pkt.LedSupport(loc); break;
    case DCA_LEDLIST: pkt.LedList(loc, hw.user2); break;
    case DCA_LEDSETSTATE: pkt.LedSetState(loc, ledLocationCode(c->x.payload, hw.length), hw.user1); break;
    case DCA_LEDGETSTATE: pkt.LedGetState(loc, ledLocationCode(c->x.payload, hw.length)); break;
    default: return;
  }
  pkt.QueueRequests(0);
}
