/*
 * Turns script lines into SCOM accesses, event notification requests and raw packets. An execute
 * that takes numbers stores them through getargs, builds its request with pkt, and gives
 * complete() the reply type to expect and a function that prints the outcome. One class serves
 * several keywords, told apart by kind_, orv_ or csp_, which are fixed at construction. An execute
 * that returns -1 ends the script; 0 lets it go on.
 */
#include "ScomCmds.h"

#include <algorithm>
#include <ostream>

#include "CSP_MSG.h"
#include "MsgTypes.h"
#include "PktTbl.h"
#include "ScriptState.h"

namespace {

constexpr std::size_t kCspHeader = 8;
constexpr std::size_t kReturnedValue = 52;  // data bytes of the returned register value

// Widens a lone number with its sign: ffffffff sets all 64 bits, while 7fffffff keeps the upper
// half zero.
std::uint64_t signExtended(int v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }
// Both halves pass through 32 unsigned bits, or a negative low half would fill the high one with
// ones: 1 and ffffffff give 1ffffffff.
std::uint64_t joined(int hi, int lo) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32 | static_cast<std::uint32_t>(lo);
}

// "SCOM Data: " and the returned value's bytes as received, within what the
// reply carried.
void scomDataLine(std::ostream& o, const MSG& m) {
  const std::uint8_t* p = m.payloadBytes();
  // The value occupies bytes 60 to 67. A reply of 64 bytes prints four of them, one of 60 or fewer
  // just the heading.
  std::size_t end = std::min<std::size_t>(m.hw.length, m.payloadCapacity());
  o << "SCOM Data: " << std::hex;
  for (std::size_t i = kCspHeader + kReturnedValue; i < kCspHeader + kReturnedValue + 8 && i < end; ++i)
    o << '[' << static_cast<unsigned int>(p[i]) << ']';
  o << '\n';
}

}  // namespace

ScomCmd::ScomCmd(PktTbl& t, Kind kind) : Command(t), kind_(kind) {}

int ScomCmd::getargs(std::vector<int> args) {
  const std::size_t n = args.size();
  if (n < 2) return -1;
  // A mask line has one number each for value and mask (4 in all) or a high and low half each (6);
  // five could not be divided. Refusal comes before a field is changed.
  if (kind_ == Kind::Mask && n != 4 && n != 6) return -1;
  sma = static_cast<std::uint32_t>(args[0]);
  addr = static_cast<std::uint32_t>(args[1]);
  if (kind_ == Kind::Write) {
    // Without a value the write sends 0; numbers after the fourth are ignored.
    data = n == 2 ? 0 : n == 3 ? signExtended(args[2]) : joined(args[2], args[3]);
  } else if (kind_ == Kind::Mask) {
    data = n == 4 ? signExtended(args[2]) : joined(args[2], args[3]);
    mask = n == 4 ? signExtended(args[3]) : joined(args[4], args[5]);
  }
  return 0;
}

int ScomCmd::execute(std::vector<int> args) {
  if (kind_ == Kind::Read) {
    if (tooFew(args, 2)) return 0;
  } else if (getargs(args) != 0) {
    // The write forms stop the script on a line they cannot take.
    out() << tbl.cmd_op << ": the numbers do not make a "
          << (kind_ == Kind::Write ? "chip, address and value" : "chip, address, value and mask")
          << "; nothing sent\n";
    return -1;
  }
  // For a read this is the first parse. For the write forms it repeats the one in the condition
  // above, with the same result.
  getargs(args);
  const std::uint8_t access = kind_ == Kind::Read ? 0 : kind_ == Kind::Write ? 1 : 2;
  pkt.AccessSCOMRegister(chipLoc(sma), access, addr, kind_ == Kind::Read ? 0 : data,
                         kind_ == Kind::Mask ? mask : 0, 0, 0);
  const char* ok = kind_ == Kind::Read ? "CSP SCOM Read OK" : kind_ == Kind::Write ? "CSP SCOM Write OK"
                                                                                   : "CSP SCOM RWM OK";
  return complete(CSP_ACCESSSCOMREG, [&](MSG& m) {
    scomDataLine(out(), m);
    out() << ok << '\n';
  });
}

EventGetCmd::EventGetCmd(PktTbl& t, bool orv) : Command(t), orv_(orv) {}

int EventGetCmd::execute(std::vector<int>) {
  const loc_id_t loc = state().testloc;
  // This and the reply functions below hold locals by reference, so they may be called only while
  // execute is still running.
  auto line = [&](std::uint32_t events, std::uint32_t handler, const char* ok) {
    out() << "Event Notification : " << std::hex << events << " Handler Mask : " << handler << '\n' << ok << '\n';
  };
  if (orv_) {
    pkt.OrvGetEvent(loc);
    return complete(CSP_ORVGETEVENT, [&](MSG& m) {
      // The cast is unchecked: the reply type given to complete() and the class named here must
      // change together.
      auto& r = static_cast<OrvGetEvent_MSG&>(m);
      line(r.events, r.handler, "CSP Get ORV Notification Settings OK");
    });
  }
  pkt.GetEventNote(loc);
  return complete(CSP_GETEVENTNOTIFICATION, [&](MSG& m) {
    auto& r = static_cast<GetEventNote_MSG&>(m);
    line(r.events, r.handler, "CSP Get Notification Settings OK");
  });
}

EventSetCmd::EventSetCmd(PktTbl& t, bool orv) : Command(t), orv_(orv) {}

// Indexes without a check; execute makes sure of two numbers first.
int EventSetCmd::getargs(std::vector<int> args) {
  note = static_cast<std::uint32_t>(args[0]);
  mask = static_cast<std::uint32_t>(args[1]);
  return 0;
}

int EventSetCmd::execute(std::vector<int> args) {
  if (tooFew(args, 2)) return 0;
  getargs(args);
  if (orv_) {
    pkt.OrvSetEvent(state().testloc, note, mask);
    return complete(CSP_ORVSETEVENT, [&](MSG&) { out() << "CSP Set ORV Notification Settings OK\n"; });
  }
  pkt.EventNoteSettings(state().testloc, note, mask);
  return complete(CSP_SETEVENTNOTE, [&](MSG&) { out() << "CSP Set Notification Settings OK\n"; });
}

int EClearCmd::getargs(std::vector<int> args) {
  // Higher bits are cut off: 12345 becomes sequence number 2345.
  seqnum = static_cast<std::uint16_t>(args[0] & 0xFFFF);
  event = static_cast<std::uint8_t>(args[1] & 0xFF);
  return 0;
}

int EClearCmd::execute(std::vector<int> args) {
  if (tooFew(args, 2)) return 0;
  getargs(args);
  pkt.ClearNoteEvent(state().testloc, seqnum, event);
  return complete(CSP_CLEARNOTE, [&](MSG&) { out() << "CSP Clear Notification Event OK\n"; });
}

EReadCmd::EReadCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.ReadEventNote(l); }, CSP_READNOTIFICATIONSTATUS,
                      "CSP Read Notification Status OK") {}

RawCmd::RawCmd(PktTbl& t, bool csp) : Command(t), csp_(csp) {}

int RawCmd::getargs(std::vector<int> args) {
  // Resized to the line's count, so a shorter line keeps no bytes of an earlier one.
  raw.resize(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) raw[i] = static_cast<std::uint8_t>(args[i] & 0xFF);
  // Decimal is set explicitly, as the stream keeps the base that was last used.
  if (csp_) out() << std::dec << "CSP Raw packet size " << raw.size() << '\n';
  return 0;
}

int RawCmd::execute(std::vector<int> args) {
  getargs(args);
  const int rc = csp_ ? pkt.CspRaw(state().testloc, raw) : pkt.BpaRaw(state().testloc, raw);
  // An empty line is reported but, unlike a bad SCOM write, does not stop the script.
  if (rc == -1) {
    out() << tbl.cmd_op << ": no packet bytes on the line; nothing sent\n";
    return 0;
  }
  const char* ok = csp_ ? "CSP Raw packet OK" : "BPA Raw packet OK";
  return complete(HS_RAW, [&](MSG&) { out() << ok << '\n'; });
}
