#include "BpaCmds.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "BPA_MSG.h"
#include "MsgTypes.h"
#include "ScriptState.h"

namespace {

std::uint8_t low(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

int GetBpaFrameCmd::getargs(std::vector<int> args) {
  vport = static_cast<std::uint32_t>(args[0]);
  return 0;
}

int GetBpaFrameCmd::execute(std::vector<int> args) {
  if (tooFew(args, 1)) return 0;
  getargs(args);
  pkt.BPAGetFrame(state().testloc, vport);
  return complete(BPA_GETFRAME,
                  [&](MSG&) { out() << "BPA Get Frame Number thru vport " << std::hex << vport << " OK\n"; });
}

int SetBpaFrameCmd::getargs(std::vector<int> args) {
  vport = static_cast<std::uint32_t>(args[0]);
  framenum = static_cast<std::uint32_t>(args[1]);
  return 0;
}

int SetBpaFrameCmd::execute(std::vector<int> args) {
  if (tooFew(args, 2)) return 0;
  getargs(args);
  pkt.BPASetFrame(state().testloc, vport, static_cast<std::uint16_t>(framenum & 0xFFFF));
  return complete(BPA_SETFRAME, [&](MSG&) { out() << "BPA Set Frame Number OK\n"; });
}

int FruInfoCmd::getargs(std::vector<int> args) {
  fru = low(args[0]);
  return 0;
}

int FruInfoCmd::execute(std::vector<int> args) {
  if (tooFew(args, 1)) return 0;
  getargs(args);
  pkt.GetFRUInfo(state().testloc, fru, 0);
  return complete(BPA_GETFRUINFO, [&](MSG&) { out() << "BPA Get FRU Infomation OK\n"; });
}

int EEReadCmd::getargs(std::vector<int> args) {
  fru = low(args[0]);
  return 0;
}

int EEReadCmd::execute(std::vector<int> args) {
  if (tooFew(args, 1)) return 0;
  getargs(args);
  pkt.ReadEEPROM(state().testloc, fru, 0, 256, 0);
  return complete(BPA_READEEPROM, [&](MSG& m) {
    // The text from data byte 2 up to a zero byte, within what the reply
    // carried (its length less the status and sequence bytes).
    auto& reply = static_cast<BPA_MSG&>(m);
    std::size_t data = m.hw.length > 2 ? std::min<std::size_t>(m.hw.length - 2u, sizeof reply.bpa.b) : 0;
    std::string text;
    for (std::size_t i = 2; i < data && reply.bpa.b[i] != 0; ++i) text.push_back(static_cast<char>(reply.bpa.b[i]));
    out() << "EPROM DATA - " << text << '\n' << "Read SEEPROM data from FRU OK\n";
  });
}

ReadingCmd::ReadingCmd(PktTbl& t, bool volts) : Command(t), volts_(volts) {}

int ReadingCmd::getargs(std::vector<int> args) {
  boundry = low(args[0]);
  group = low(args[1]);
  return 0;
}

int ReadingCmd::execute(std::vector<int> args) {
  if (tooFew(args, 2)) return 0;
  getargs(args);
  if (volts_) {
    pkt.ReadVoltageVolts(state().testloc, boundry, group, 0);
    return complete(BPA_READVOLTAGEVOLTS, [&](MSG&) { out() << "BPA Read Voltage Volts OK\n"; });
  }
  pkt.ReadVoltageCurrent(state().testloc, boundry, group, 0);
  return complete(BPA_READVOLTAGECURRENT, [&](MSG&) { out() << "BPA Read Voltage Current OK\n"; });
}

int EnvironmentalCmd::getargs(std::vector<int> args) {
  version = low(args[0]);
  return 0;
}

int EnvironmentalCmd::execute(std::vector<int> args) {
  if (tooFew(args, 1)) return 0;
  getargs(args);
  pkt.GetEnvironmental(state().testloc, version);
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
