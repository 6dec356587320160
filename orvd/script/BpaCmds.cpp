/*
 * Turns the numbers of a script line into one request to a bulk power assembly and reports its
 * reply. Each send() first has the packet library build the request, then calls complete() with
 * the reply type that belongs to it. complete() queues the request, waits, and runs the given
 * lambda on the reply. On a timeout, an exit message or a reply of another type it returns -1 and
 * the completion line is not written.
 */
#include "BpaCmds.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "BPA_MSG.h"
#include "MsgTypes.h"
#include "ScriptState.h"

int GetBpaFrameCmd::send() {
  const std::uint32_t vport = wordArg(0);
  pkt.BPAGetFrame(state().testloc, vport);
  return complete(BPA_GETFRAME,
                  [&](MSG&) { out() << "BPA Get Frame Number thru vport " << std::hex << vport << " OK\n"; });
}

int SetBpaFrameCmd::send() {
  // The frame number keeps its low 16 bits: 0x12345 is sent as 0x2345.
  pkt.BPASetFrame(state().testloc, wordArg(0), static_cast<std::uint16_t>(wordArg(1) & 0xFFFF));
  return complete(BPA_SETFRAME, [&](MSG&) { out() << "BPA Set Frame Number OK\n"; });
}

int FruInfoCmd::send() {
  pkt.GetFRUInfo(state().testloc, byteArg(0), 0);
  return complete(BPA_GETFRUINFO, [&](MSG&) { out() << "BPA Get FRU Infomation OK\n"; });
}

int EEReadCmd::send() {
  pkt.ReadEEPROM(state().testloc, byteArg(0), 0, 256, 0);
  return complete(BPA_READEEPROM, [&](MSG& m) {
    // The text from data byte 2 up to a zero byte, within what the reply
    // carried (its length less the status and sequence bytes).
    auto& reply = static_cast<BPA_MSG&>(m);
    // A length of 2 or less gives 0, which keeps the subtraction from wrapping to a huge size. A
    // length of 40 gives 38, so at most the 36 characters at indexes 2 to 37 are taken.
    std::size_t data = m.hw.length > 2 ? std::min<std::size_t>(m.hw.length - 2u, sizeof reply.bpa.b) : 0;
    std::string text;
    for (std::size_t i = 2; i < data && reply.bpa.b[i] != 0; ++i) text.push_back(static_cast<char>(reply.bpa.b[i]));
    out() << "EPROM DATA - " << text << '\n' << "Read SEEPROM data from FRU OK\n";
  });
}

// `volts_` picks the request and the awaited reply type together; a mismatched pair would end in
// complete() as an unexpected reply.
int ReadingCmd::send() {
  const std::uint8_t boundry = byteArg(0), group = byteArg(1);
  if (volts_) {
    pkt.ReadVoltageVolts(state().testloc, boundry, group, 0);
    return complete(BPA_READVOLTAGEVOLTS, [&](MSG&) { out() << "BPA Read Voltage Volts OK\n"; });
  }
  pkt.ReadVoltageCurrent(state().testloc, boundry, group, 0);
  return complete(BPA_READVOLTAGECURRENT, [&](MSG&) { out() << "BPA Read Voltage Current OK\n"; });
}

int EnvironmentalCmd::send() {
  pkt.GetEnvironmental(state().testloc, byteArg(0));
  return complete(BPA_GETENVIRONMENTAL, [&](MSG&) { out() << "BPA Get Environmentals OK\n"; });
}

BpaFruCmd::BpaFruCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.GetDownloadabFRUs(l); }, BPA_GETDOWNLOADABFRUS,
                      "BPA Get Downloadable Frus OK") {}
PwrOffCmd::PwrOffCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.PowerOffBoundry(l); }, BPA_POWEROFFBOUNDRY,
                      "BPA Power Off Boundry OK") {}
PwrOnCmd::PwrOnCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.PowerOnBoundry(l); }, BPA_POWERONBOUNDRY,
                      "BPA Power On Boundry OK") {}
