// The bulk power controller (BPA) request builders of PktLib.
//
// Every request is a BPC command in a frame of class 0x80/'T': payload byte
// 0 the command, byte 1 zero, then the arguments; the header addresses the
// frame's BPA (cage id 0xff) and carries the frame number as its virtual
// port, which the transport replaces by the BPA's port when it sends (the
// port-taking builders give the port themselves). BPA requests are not
// re-sent after an error or a time-out (retry 0).
#include <string>

#include "BPA_MSG.h"
#include "ORV_Glob.h"
#include "PktLib.h"

namespace {
constexpr std::uint8_t kMajorBpa = 0x80;
constexpr std::uint8_t kMinorBpa = 0x54;  // 'T'
constexpr std::uint8_t kBpaCage = 0xff;   // the frame's BPA, not a cage
// Taken from the record itself, so the limit in BpaRaw follows the size of the array.
constexpr std::size_t kMaxBpaArgs = sizeof(BPA_PKT::b);

// The cast keeps the low eight bits, as the cage takes one argument byte.
std::uint8_t cageOf(loc_id_t loc) { return static_cast<std::uint8_t>(loc.uid()); }
}  // namespace

// The length adds 2 to argBytes for the command and the zero byte, so two argument bytes give 4.
// The argument bytes themselves are not written here: each builder must fill exactly as many as it
// announces.
void PktLib::fillBpa(BPA_MSG& m, std::uint8_t type, loc_id_t loc, std::uint32_t vport,
                     std::uint8_t cmd, std::uint16_t argBytes) {
  FillHeader(m, type, kMajorBpa, kMinorBpa, loc, vport, kBpaCage,
             static_cast<std::uint16_t>(2 + argBytes));
  // Copies what SetExtInfo last stored, or -1 and 0 if it was not called. It has to be called
  // before the builder, as messages already built keep their values.
  m.clientfd = client;
  m.user1 = user;
  m.bpa.cmd = cmd;
  m.bpa.seq = 0;
}

int PktLib::BPAGetFrame(loc_id_t loc, std::uint32_t port) {
  ORV_Glob::Trace("int PktLib::BPAGetFrame (loc_id_t, unsigned int)");
  auto* m = new GetFrame_MSG;
  // The port comes from the caller because the frame number is the very thing being asked for.
  // Without arguments the header length is 2.
  fillBpa(*m, BPA_GETFRAME, loc, port, 0x64, 0);
  return AddRequest(m, false);
}

int PktLib::BPASetFrame(loc_id_t loc, std::uint32_t port, std::uint16_t frame) {
  ORV_Glob::Trace("int PktLib::BPASetFrame (loc_id_t, unsigned int, unsigned short)");
  auto* m = new BPA_MSG;
  fillBpa(*m, BPA_SETFRAME, loc, port, 0x63, 2);
  // High byte first: frame 0x0123 goes out as 01 23.
  m->bpa.b[0] = static_cast<std::uint8_t>(frame >> 8);
  m->bpa.b[1] = static_cast<std::uint8_t>(frame);
  return AddRequest(m, false);
}

int PktLib::GetAvailableFRUs(loc_id_t loc, std::uint32_t port) {
  ORV_Glob::Trace("int PktLib::GetAvailableFRUs (loc_id_t, unsigned int)");
  auto* m = new GetAvailableFRUs_MSG;
  fillBpa(*m, BPA_GETAVAILABLEFRUS, loc, port, 0x33, 0);
  return AddRequest(m, false);
}

int PktLib::GetFRUInfo(loc_id_t loc, std::uint8_t fruid, std::uint32_t port) {
  ORV_Glob::Trace("int PktLib::GetFRUInfo (loc_id_t, unsigned char, unsigned int)");
  auto* m = new BPA_MSG;
  fillBpa(*m, BPA_GETFRUINFO, loc, port, 0xA2, 3);
  m->bpa.b[0] = cageOf(loc);
  m->bpa.b[1] = fruid;
  m->bpa.b[2] = 3;
  return AddRequest(m, false);
}

int PktLib::GetDownloadabFRUs(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::GetDownloadabFRUs (loc_id_t)");
  auto* m = new BPA_MSG;
  fillBpa(*m, BPA_GETDOWNLOADABFRUS, loc, loc.frame(), 0x35, 0);
  return AddRequest(m, false);
}

// Sends the same arguments as PowerOnBoundry; only the message type and the command byte differ,
// so a change of the argument layout concerns both.
int PktLib::PowerOffBoundry(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::PowerOffBoundry (loc_id_t)");
  auto* m = new BPA_MSG;
  fillBpa(*m, BPA_POWEROFFBOUNDRY, loc, loc.frame(), 0x84, 2);
  m->bpa.b[0] = cageOf(loc);
  m->bpa.b[1] = 0xff;
  return AddRequest(m, false);
}

int PktLib::PowerOnBoundry(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::PowerOnBoundry (loc_id_t)");
  auto* m = new BPA_MSG;
  fillBpa(*m, BPA_POWERONBOUNDRY, loc, loc.frame(), 0x85, 2);
  m->bpa.b[0] = cageOf(loc);
  m->bpa.b[1] = 0xff;
  return AddRequest(m, false);
}

int PktLib::LEDControl(loc_id_t loc, std::uint8_t state, std::uint8_t tag1, std::uint8_t tag2) {
  ORV_Glob::Trace("int PktLib::LEDControl (loc_id_t, unsigned char)");
  auto* m = new BPA_MSG;
  fillBpa(*m, BPA_LEDCONTROL, loc, loc.frame(), 0x27, 3);
  // The tags go into the header, which fillBpa leaves alone in these two fields. They are separate
  // from m.user1, which holds the library's user word.
  m->hw.user1 = tag1;
  m->hw.user2 = tag2;
  m->bpa.b[0] = cageOf(loc);
  m->bpa.b[1] = 0;
  // The cut is silent: a state of 7 goes out as 4 and the caller gets no error.
  m->bpa.b[2] = state > 4 ? 4 : state;
  return AddRequest(m, false);
}

int PktLib::ReadEEPROM(loc_id_t loc, std::uint8_t fruid, std::uint8_t offset, std::uint16_t count,
                       std::uint8_t tag) {
  ORV_Glob::Trace(
      "int PktLib::ReadEEPROM (loc_id_t, unsigned char, unsigned char, unsigned short, unsigned char)");
  auto* m = new ReadEEPROM_MSG;
  // Five argument bytes: cage, FRU id, offset, then the count in two bytes with the high one
  // first, so a count of 0x0100 is sent as 01 00. The offset has only one byte and cannot start
  // beyond 255.
  fillBpa(*m, BPA_READEEPROM, loc, loc.frame(), 0x31, 5);
  m->hw.user1 = tag;
  m->bpa.b[0] = cageOf(loc);
  m->bpa.b[1] = fruid;
  m->bpa.b[2] = offset;
  m->bpa.b[3] = static_cast<std::uint8_t>(count >> 8);
  m->bpa.b[4] = static_cast<std::uint8_t>(count);
  return AddRequest(m, false);
}

int PktLib::ReadVoltageCurrent(loc_id_t loc, std::uint8_t sel1, std::uint8_t sel2,
                               std::uint8_t tag) {
  ORV_Glob::Trace(
      "int PktLib::ReadVoltageCurrent (loc_id_t, unsigned char, unsigned char, unsigned char)");
  auto* m = new BPA_MSG;
  // ReadVoltageVolts uses the same three arguments in the same order, under its own type and
  // command byte.
  fillBpa(*m, BPA_READVOLTAGECURRENT, loc, loc.frame(), 0x1A, 3);
  m->hw.user1 = tag;
  m->bpa.b[0] = cageOf(loc);
  m->bpa.b[1] = sel1;
  m->bpa.b[2] = sel2;
  return AddRequest(m, false);
}

int PktLib::ReadVoltageVolts(loc_id_t loc, std::uint8_t sel1, std::uint8_t sel2,
                             std::uint8_t tag) {
  ORV_Glob::Trace(
      "int PktLib::ReadVoltageVolts (loc_id_t, unsigned char, unsigned char, unsigned char)");
  auto* m = new BPA_MSG;
  fillBpa(*m, BPA_READVOLTAGEVOLTS, loc, loc.frame(), 0x1B, 3);
  m->hw.user1 = tag;
  m->bpa.b[0] = cageOf(loc);
  m->bpa.b[1] = sel1;
  m->bpa.b[2] = sel2;
  return AddRequest(m, false);
}

int PktLib::GetEnvironmental(loc_id_t loc, std::uint8_t selector) {
  ORV_Glob::Trace("int PktLib::GetEnvironmental (loc_id_t, unsigned char)");
  auto* m = new BPA_MSG;
  // Selector 3 names a cage; the others the whole frame.
  const bool withCage = selector == 3;
  // The announced size must agree with the bytes written below: selector 3 gives two arguments and
  // a header length of 4, other selectors one argument and a length of 3.
  fillBpa(*m, BPA_GETENVIRONMENTAL, loc, loc.frame(), 0x26, withCage ? 2 : 1);
  m->bpa.b[0] = selector;
  if (withCage) m->bpa.b[1] = cageOf(loc);
  return AddRequest(m, false);
}

int PktLib::BpaRaw(loc_id_t loc, const std::vector<std::uint8_t>& bytes) {
  ORV_Glob::Trace("int PktLib::BpaRaw (loc_id_t, list<unsigned char>)");
  // Returns before a message exists, so nothing will arrive on the owner's queue; a caller that
  // gets -1 must not wait for an answer. It also keeps the size()-1 below from wrapping around.
  if (bytes.empty()) return -1;
  auto* m = new BPA_MSG;
  const std::size_t args = bytes.size() - 1;
  if (args > kMaxBpaArgs) {
    // More arguments than the command record holds: nothing is sent.
    fillBpa(*m, HS_RAW, loc, loc.frame(), bytes[0], 0);
    ORV_Glob::Err("PktLib::BpaRaw command of " + std::to_string(bytes.size()) +
                  " bytes exceeds the " + std::to_string(kMaxBpaArgs + 1) + " a BPC command holds");
    // The message is filled with its command byte and no arguments, so it comes back as a
    // well-formed record that still shows which command was refused. The return value is 0 here
    // too; the refusal shows only in the message's return code.
    return AddRequest(m, false, MSG_PARAM_ERR);
  }
  fillBpa(*m, HS_RAW, loc, loc.frame(), bytes[0], static_cast<std::uint16_t>(args));
  // The first byte already went in as the command, hence the shift by one: for 33 01 02 the
  // command is 33, b[0] is 01, b[1] is 02 and the header length is 4. The check above keeps i
  // inside the array.
  for (std::size_t i = 0; i < args; ++i) m->bpa.b[i] = bytes[i + 1];
  return AddRequest(m, false);
}
