/*
 * Runs the service-processor and adapter commands, one request per line. A command takes its
 * location from SET's choice, sometimes with the chip replaced, has its packet library build the
 * request, then hands complete the reply type and a lambda that writes the closing lines. The type
 * has to match the request just built, because validate stops the script on a reply of another
 * type. The value of complete goes straight back as the command's result. The plain queries at the
 * end give PlainRequestCmd a builder, a reply type and a closing line instead.
 */
#include "CspCmds.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "MSG.h"
#include "MsgTypes.h"
#include "ScriptState.h"

namespace {

// Text positions count from after this header: position 9 is payload byte 17.
constexpr std::size_t kCspHeader = 8;  // function, node, pads, status, command, resource, opcode

// The text at data byte `at` of a CSP reply, up to a zero byte or the end
// of the data the reply carried.
std::string cspText(const MSG& m, std::size_t at) {
  const std::uint8_t* p = m.payloadBytes();
  // Bounded by both the length the reply claims and the room its message type has, so neither a
  // long claim nor a text without a zero byte runs past the payload. With a length of 20 and `at`
  // 9, bytes 17 to 19 are read; a length of 8 or less gives an empty text.
  std::size_t end = std::min<std::size_t>(m.hw.length, m.payloadCapacity());
  std::string text;
  for (std::size_t i = kCspHeader + at; i < end && p[i] != 0; ++i) text.push_back(static_cast<char>(p[i]));
  return text;
}

}  // namespace

void loopbackRoute(std::uint8_t (&route)[8], std::uint8_t chip, std::uint32_t adapterLoopback) {
  // The route is a field that lives from line to line, so bytes of the last route must go first.
  std::fill(std::begin(route), std::end(route), 0);
  if (adapterLoopback != 0) {
    route[0] = 0xF0;
  } else {
    // Chip 2 without adapter loopback gives 2, 0xF0 and six zeros; chip 5 gives 0, 0xF0 and six
    // zeros.
    route[0] = chip >= 1 && chip <= 3 ? chip : 0;
    route[1] = 0xF0;
  }
}

CecTextCmd::CecTextCmd(PktTbl& t, Kind kind) : Command(t), kind_(kind) {}

int CecTextCmd::execute(std::vector<int>) {
  const loc_id_t loc = state().testloc;
  switch (kind_) {
    case Kind::Name:
      pkt.CspGet(loc, HS_RAW, 1, 2);
      return complete(HS_RAW, [&](MSG& m) { out() << "CEC Name " << cspText(m, 0) << "\nCEC Get Name OK\n"; });
    case Kind::Mtms:
      pkt.GetCECMTMS(loc, 0);
      // The two texts start at fixed positions, 0 and 9, so the serial number is found however
      // short the first text is.
      return complete(CSP_GETCECMTMS, [&](MSG& m) {
        out() << "Machine " << cspText(m, 0) << ", S/N " << cspText(m, 9) << "\nCEC Get MTMS OK\n";
      });
    case Kind::Location:
      pkt.GetCECLocationCode(loc, 0);
      return complete(CSP_GETCECLOCATIONCODE,
                      [&](MSG& m) { out() << "Location Code " << cspText(m, 0) << "\nCEC Get Location Code OK\n"; });
  }
  // Reached only with a kind outside the three above, since each case returns.
  return 0;
}

int VerifyLinkCmd::send() {
  const std::uint8_t chip = byteArg(0), test = 0, mask = 3, port = 0;
  const std::uint16_t count = 0;
  loopbackRoute(route, chip, wordArg(1));
  // A counting pattern, 0 to 23, refilled on every run.
  for (std::uint8_t i = 0; i < 24; ++i) data[i] = i;
  pkt.VerifyLink(chipLoc(chip), test, count, mask, port, route, data);
  return complete(CSP_VERIFYLINK, [&](MSG&) { out() << "CSP Verify Link OK\n"; });
}

int TxServicePacketCmd::send() {
  const std::uint8_t chip = byteArg(0), port = 0;
  const std::uint16_t count = 8;
  loopbackRoute(route, chip, wordArg(1));
  std::fill(std::begin(data), std::end(data), 0);
  pkt.SendServicePacket(chipLoc(chip), port, count, route, data);
  return complete(CSP_SENDSERVICEPACKET, [&](MSG&) { out() << "CSP Send Service Packet OK\n"; });
}

int RxServicePacketCmd::send() {
  pkt.ReceiveServicePacket(chipLoc(byteArg(0)));
  return complete(CSP_RECEIVESERVICEPACKET, [&](MSG&) { out() << "CSP Receive Service Packet OK\n"; });
}

int GetSmaFrameCmd::send() {
  pkt.GetFrameNumber(state().testloc, wordArg(0));
  return complete(CSP_GETFRAMENUMBER, [&](MSG&) { out() << "CEC Get SMA Frame Number OK\n"; });
}

int SetSmaFrameCmd::send() {
  // Only the low 16 bits of the frame number are sent: 65541 goes out as 5.
  pkt.SetFrameNumber(state().testloc, wordArg(0), static_cast<std::uint16_t>(wordArg(1) & 0xFFFF));
  return complete(CSP_SETFRAMENUMBER, [&](MSG&) { out() << "CEC Set SMA Frame Number OK\n"; });
}

int SmaVpdCmd::send() {
  pkt.GetSmaVpd(chipLoc(byteArg(0)));
  return complete(CSP_GETSMAVPD, [&](MSG&) { out() << "CSP Get Sma Vpd OK\n"; });
}

int ResetSmaCmd::send() {
  pkt.ResetSma(state().testloc, byteArg(0));
  return complete(CSP_RESETSMA, [&](MSG&) { out() << "CSP Reset Sma OK\n"; });
}

CecTodCmd::CecTodCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.GetCECTOD(l); }, CSP_GETCECTOD,
                      "CEC Get Time of Day OK") {}
TraceLogCmd::TraceLogCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.GetTraceLog(l, 0); }, CSP_GETTRACELOG,
                      "CEC Get Command Trace Log OK") {}
PollFreqCmd::PollFreqCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.GetPollFreq(l); }, CSP_GETPOLLFREQ,
                      "CEC Get QEL Polling Frequencey OK") {}
SmaLinkCmd::SmaLinkCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.GetSmaLinkInfo(l); }, CSP_GETSMALINKINFO,
                      "CEC Get SMA Link Info OK") {}
CspInfoCmd::CspInfoCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.GetCspSysInfo(l, 0xE0000000u); }, CSP_GETSYSINFO,
                      "Get CSP Extended Info OK") {}
OrvInfoCmd::OrvInfoCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.GetOrvInfo(l); }, CSP_GETORVINFO,
                      "CEC Get ORV Info OK") {}
