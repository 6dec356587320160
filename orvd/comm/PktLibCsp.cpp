// Request builders of the service-processor (CSP) family: identity and
// status queries, event notification, adapter link information and VPD,
// download windows, SCOM register access, adapter resets, service packets,
// link verification and the table access protocol.
//
// Every builder fills the common CSP header (major 0x40, minor 0x57, the
// owner's queue, the frame number standing in for the virtual port until
// the transport replaces it) and the payload's command, resource and opcode,
// then hands the request to PktLib::AddRequest. Runs on the owner's thread.
#include <cstring>

#include "CSP_MSG.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "XferLib.h"

using orv::putBe16;
using orv::putBe32;
using orv::putBe64;

namespace {

constexpr std::uint8_t kMajorCsp = 0x40;
constexpr std::uint8_t kMinorCsp = 0x57;
// Counts the funcid to opcode part of the payload, which is present even without data. CSP_HEADER
// adds the data bytes to it, so a request with 8 data bytes announces a length of 16 and one with
// none announces 8.
constexpr std::uint16_t kCspHead = 8;  // funcid .. opcode


// The CSP requests' cage id: the low byte of the location shifted right by 4.
std::uint8_t cspCageId(loc_id_t loc) { return static_cast<std::uint8_t>((loc.word & 0xff) >> 4); }

// Works on whichever payload type has these three members, one of them spelled resouce. It sets no
// length and no data, so a builder has to keep the dataLen given to CSP_HEADER in step with what
// it writes into b.
template <class Pkt>
void setOp(Pkt& p, std::uint8_t command, std::uint8_t resource, std::uint8_t opcode) {
  p.command = command;
  p.resouce = resource;
  p.opcode = opcode;
}

// The bytes 01 00 00 00 and the adapter's device number.
void putSelector(std::uint8_t* b, loc_id_t loc) {
  // Fills exactly b[0] to b[7]. Builders that use it count these 8 bytes in their data length and
  // place their own fields from offset 8 on. Device number 0x12 gives 01 00 00 00 00 00 00 12.
  b[0] = 1;
  b[1] = b[2] = b[3] = 0;
  putBe32(b + 4, MSG::ChipToDev(loc.chip()));
}

// A sliced table is recognised in two spellings, plain or with bit 15 set. The comparison is
// exact, so a number with any other extra bit set counts as unsliced.
bool isSliced5(std::uint32_t t) { return t == 5 || t == 0x8005; }
bool isSliced6(std::uint32_t t) { return t == 6 || t == 0x8006; }

}  // namespace

// Gives the start of the chip's slice within a table that all adapters share. For chip 3 that is 3
// << 15 = 98,304 in table 5 and 3 << 13 = 24,576 in table 6. Every other table gives 0, so callers
// can add the result without first testing the table.
std::uint32_t PktLib::CspSliceOffset(std::uint32_t table, unsigned int chip) {
  if (isSliced5(table)) return static_cast<std::uint32_t>(chip) << 15;  // 32,768 per adapter
  if (isSliced6(table)) return static_cast<std::uint32_t>(chip) << 13;  // 8,192 per adapter
  return 0;
}

// Common header of a CSP request; `dataLen` data bytes follow the opcode.
#define CSP_HEADER(m, type, loc, dataLen) \
  FillHeader(*(m), (type), kMajorCsp, kMinorCsp, (loc), (loc).frame(), cspCageId(loc), \
             static_cast<std::uint16_t>(kCspHead + (dataLen)))

// Setting counterpart of OrvGetEvent: resource 1 and opcode 0x46 are the same, and only the
// command byte, 2 here and 1 there, tells the two apart on the wire. Both words travel high byte
// first.
int PktLib::OrvSetEvent(loc_id_t loc, std::uint32_t a, std::uint32_t b) {
  ORV_Glob::Trace("int PktLib::OrvSetEvent (loc_id_t, unsigned int, unsigned int)");
  auto* m = new CSP_MSG;
  CSP_HEADER(m, CSP_ORVSETEVENT, loc, 8);
  setOp(m->csp, 2, 1, 0x46);
  putBe32(m->csp.b, a);
  putBe32(m->csp.b + 4, b);
  return AddRequest(m, true);
}

// Sends a request the caller has already encoded: the first three bytes become command, resource
// and opcode, and the rest is copied unchanged as data. A 5-byte vector therefore carries 2 data
// bytes and a header length of 10.
int PktLib::CspRaw(loc_id_t loc, const std::vector<std::uint8_t>& v) {
  ORV_Glob::Trace("int PktLib::CspRaw (loc_id_t, vector<unsigned char> &)");
  auto* m = new CSP2_MSG;
  // This test has to come before any use of size() - 3, because the subtraction is unsigned and
  // would wrap to a huge length for a vector of fewer than 3 bytes. The upper bound keeps the copy
  // below inside the data area.
  if (v.size() < 3 || v.size() > kCspRawMax) {
    // Too short to hold command, resource and opcode, or longer than the
    // data area: refused whole.
    CSP_HEADER(m, HS_RAW, loc, 0);
    ORV_Glob::Err("PktLib::CspRaw refused a raw request of " + std::to_string(v.size()) +
                  " bytes (3 to " + std::to_string(kCspRawMax) + " allowed)");
    // A refused request still goes through AddRequest, with an error code and a header that
    // announces no data, so the caller gets its answer by the same path as for an accepted one.
    return AddRequest(m, false, MSG_PARAM_ERR);
  }
  CSP_HEADER(m, HS_RAW, loc, v.size() - 3);
  setOp(m->csp, v[0], v[1], v[2]);
  // Exactly 3 bytes is a valid request without data, and the copy is then skipped.
  if (v.size() > 3) std::memcpy(m->csp.b, v.data() + 3, v.size() - 3);
  return AddRequest(m, false);
}

// Shared builder for queries that carry no data and need no message class of their own. The
// command is fixed at 1; the caller supplies the message type together with the matching resource
// and opcode.
int PktLib::CspGet(loc_id_t loc, std::uint8_t type, std::uint8_t resource, std::uint8_t opcode) {
  ORV_Glob::Trace("int PktLib::CspGet (loc_id_t, unsigned char, unsigned char, unsigned char)");
  auto* m = new CSP_MSG;
  CSP_HEADER(m, type, loc, 0);
  setOp(m->csp, 1, resource, opcode);
  return AddRequest(m, false);
}

// Reads what ClearNoteEvent acknowledges: both use resource 1 and opcode 0x17, with command 1 for
// the read and 2 for the acknowledgement.
int PktLib::ReadEventNote(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::ReadEventNote (loc_id_t)");
  return CspGet(loc, CSP_READNOTIFICATIONSTATUS, 1, 0x17);
}

int PktLib::GetOrvInfo(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::GetOrvInfo (loc_id_t)");
  return CspGet(loc, CSP_GETORVINFO, 7, 0x28);
}

namespace {

// The CEC's port for the identity requests: the argument, else the port
// table's; the all-ones value when there is none.
std::uint32_t identityPort(VPortTbl& vt, loc_id_t loc, std::uint32_t vport) {
  // Zero means that the caller names no port, so it can't be used to ask for a port numbered 0.
  // Any other argument wins over the port table, which is then not consulted.
  if (vport != 0) return vport;
  return vt.GetVPort(static_cast<int>(loc.frame()), static_cast<int>(loc.uid()));
}

}  // namespace

// Asks over an explicit port, or over the one found for the frame and uid of loc.
// GetCECLocationCode works the same way and differs in message type and opcode, so a change to the
// port handling belongs in both.
int PktLib::GetCECMTMS(loc_id_t loc, std::uint32_t vport) {
  ORV_Glob::Trace("int PktLib::GetCECMTMS (loc_id_t, unsigned int)");
  auto* m = new GetCECMTMS_MSG;
  CSP_HEADER(m, CSP_GETCECMTMS, loc, 0);
  setOp(m->csp, 1, 1, 3);
  const std::uint32_t port = identityPort(t_.ports(), loc, vport);
  m->hw.vport = port;
  // Without a port the request is still handed over, marked MSG_VPORT_DOWN. An all-ones vport
  // passed in by the caller ends the same way, since the test looks at the final value and not at
  // where it came from.
  return AddRequest(m, false, port == VPortTbl::kNoVPort ? MSG_VPORT_DOWN : 0);
}

int PktLib::GetCECLocationCode(loc_id_t loc, std::uint32_t vport) {
  ORV_Glob::Trace("int PktLib::GetCECLocationCode (loc_id_t, unsigned int)");
  auto* m = new GetCECLocationCode_MSG;
  CSP_HEADER(m, CSP_GETCECLOCATIONCODE, loc, 0);
  setOp(m->csp, 1, 1, 4);
  const std::uint32_t port = identityPort(t_.ports(), loc, vport);
  m->hw.vport = port;
  return AddRequest(m, false, port == VPortTbl::kNoVPort ? MSG_VPORT_DOWN : 0);
}

int PktLib::GetEventNote(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::GetEventNote (loc_id_t)");
  auto* m = new GetEventNote_MSG;
  CSP_HEADER(m, CSP_GETEVENTNOTIFICATION, loc, 0);
  setOp(m->csp, 1, 1, 0x16);
  return AddRequest(m, false);
}

int PktLib::OrvGetEvent(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::OrvGetEvent (loc_id_t)");
  auto* m = new OrvGetEvent_MSG;
  CSP_HEADER(m, CSP_ORVGETEVENT, loc, 0);
  setOp(m->csp, 1, 1, 0x46);
  return AddRequest(m, false);
}

// Writes the settings that share resource 1 and opcode 0x16 with GetEventNote; command 2 marks the
// write. The layout, two 32-bit words high byte first, is the same as in OrvSetEvent, so the
// message type and opcode are what keep the two apart.
int PktLib::EventNoteSettings(loc_id_t loc, std::uint32_t a, std::uint32_t b) {
  ORV_Glob::Trace("int PktLib::EventNoteSettings (loc_id_t, unsigned int, unsigned int)");
  auto* m = new CSP_MSG;
  CSP_HEADER(m, CSP_SETEVENTNOTE, loc, 8);
  setOp(m->csp, 2, 1, 0x16);
  putBe32(m->csp.b, a);
  putBe32(m->csp.b + 4, b);
  return AddRequest(m, true);
}

// The event argument is ignored; the signature keeps its place without a name. For sequence number
// 0x1234 the three data bytes are 12 34 08.
int PktLib::ClearNoteEvent(loc_id_t loc, std::uint16_t seqnum, std::uint8_t /*event*/) {
  ORV_Glob::Trace("int PktLib::ClearNoteEvent (loc_id_t, unsigned short, unsigned char)");
  auto* m = new CSP_MSG;
  CSP_HEADER(m, CSP_CLEARNOTE, loc, 3);
  setOp(m->csp, 2, 1, 0x17);
  putBe16(m->csp.b, seqnum);
  m->csp.b[2] = 8;  // the acknowledgement's constant event byte
  return AddRequest(m, true);
}

int PktLib::GetCspSysInfo(loc_id_t loc, std::uint32_t mask) {
  ORV_Glob::Trace("int PktLib::GetCspSysInfo (loc_id_t, unsigned int)");
  auto* m = new GetCspSysInfo_MSG;
  CSP_HEADER(m, CSP_GETSYSINFO, loc, 8);
  setOp(m->csp, 1, 1, 0x50);
  // Only b[1] and the mask at b[4] to b[7] are set here. The other bytes of the 8 announced keep
  // what the new message was constructed with.
  m->csp.b[1] = 1;
  putBe32(m->csp.b + 4, mask);
  return AddRequest(m, false);
}

int PktLib::GetCECTOD(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::GetCECTOD (loc_id_t)");
  auto* m = new GetCECTOD_MSG;
  CSP_HEADER(m, CSP_GETCECTOD, loc, 0);
  setOp(m->csp, 1, 1, 0x1a);
  return AddRequest(m, false);
}

int PktLib::GetPollFreq(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::GetPollFreq (loc_id_t)");
  auto* m = new GetPollFreq_MSG;
  CSP_HEADER(m, CSP_GETPOLLFREQ, loc, 0);
  setOp(m->csp, 1, 1, 0x23);
  return AddRequest(m, false);
}

int PktLib::GetTraceLog(loc_id_t loc, std::uint8_t user1) {
  ORV_Glob::Trace("int PktLib::GetTraceLog (loc_id_t, unsigned char)");
  auto* m = new GetTraceLog_MSG;
  CSP_HEADER(m, CSP_GETTRACELOG, loc, 0);
  setOp(m->csp, 1, 1, 0x40);
  // The tag is stored in the message header and not in the CSP data, which is why the data length
  // stays 0.
  m->hw.user1 = user1;
  return AddRequest(m, false);
}

int PktLib::SetIplDelay(loc_id_t loc, std::uint8_t delay) {
  ORV_Glob::Trace("int PktLib::SetIplDelay (loc_id_t, unsigned char)");
  auto* m = new SetIplDelay_MSG;
  CSP_HEADER(m, CSP_SETIPLDELAY, loc, 1);
  setOp(m->csp, 2, 1, 0x47);
  m->csp.b[0] = delay;
  return AddRequest(m, true);
}

// Uses vport exactly as given. Unlike GetCECMTMS it neither looks up a port for 0 nor reports
// MSG_VPORT_DOWN for the all-ones value, so the caller must already know the port.
int PktLib::GetFrameNumber(loc_id_t loc, std::uint32_t vport) {
  ORV_Glob::Trace("int PktLib::GetFrameNumber (loc_id_t, unsigned int)");
  auto* m = new GetFrameNumber_MSG;
  CSP_HEADER(m, CSP_GETFRAMENUMBER, loc, 0);
  setOp(m->csp, 1, 9, 2);
  m->hw.vport = vport;
  return AddRequest(m, false);
}

// Same resource and opcode as GetFrameNumber, with command 2 for the write. The new frame number
// is data, high byte first, while loc still supplies the frame used for the header.
int PktLib::SetFrameNumber(loc_id_t loc, std::uint32_t vport, std::uint16_t frame) {
  ORV_Glob::Trace("int PktLib::SetFrameNumber (loc_id_t, unsigned int, unsigned short)");
  auto* m = new SetFrameNumber_MSG;
  CSP_HEADER(m, CSP_SETFRAMENUMBER, loc, 2);
  setOp(m->csp, 2, 9, 2);
  m->hw.vport = vport;
  putBe16(m->csp.b, frame);
  return AddRequest(m, true);
}

int PktLib::GetSmaLinkInfo(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::GetSmaLinkInfo (loc_id_t)");
  auto* m = new GetSmaLinkInfo_MSG;
  CSP_HEADER(m, CSP_GETSMALINKINFO, loc, 0);
  setOp(m->csp, 1, 7, 0x18);
  return AddRequest(m, false);
}

int PktLib::GetSmaVpd(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::GetSmaVpd (loc_id_t)");
  auto* m = new GetSmaVpd_MSG;
  CSP_HEADER(m, CSP_GETSMAVPD, loc, 8);
  setOp(m->csp, 1, 7, 0x24);
  putSelector(m->csp.b, loc);
  return AddRequest(m, false);
}

// The window is the second half of a 4-byte data area, so 0x0400 is sent as 04 00 at b[2] and
// b[3]. The two user bytes stay in the header and are not part of the announced data.
int PktLib::CspBeginDownload(loc_id_t loc, std::uint16_t window, std::uint8_t user1,
                             std::uint8_t user2) {
  ORV_Glob::Trace(
      "int PktLib::CspBeginDownload (loc_id_t, unsigned short, unsigned char, unsigned char)");
  auto* m = new CspBeginDownload_MSG;
  CSP_HEADER(m, CSP_BEGINDOWNLOAD, loc, 4);
  setOp(m->csp, 1, 7, 0x51);
  putBe16(m->csp.b + 2, window);
  m->hw.user1 = user1;
  m->hw.user2 = user2;
  return AddRequest(m, false);
}

int PktLib::CspEndDownload(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::CspEndDownload (loc_id_t)");
  auto* m = new CspEndDownload_MSG;
  CSP_HEADER(m, CSP_ENDDOWNLOAD, loc, 0);
  setOp(m->csp, 1, 7, 0x52);
  return AddRequest(m, false);
}

// The 9 data bytes are the 8-byte selector, which names the adapter to reset, and x behind it.
// Without the selector the request would name only the cage and not one adapter in it.
int PktLib::ResetSma(loc_id_t loc, std::uint8_t x) {
  ORV_Glob::Trace("int PktLib::ResetSma (loc_id_t, unsigned char)");
  auto* m = new ResetSma_MSG;
  CSP_HEADER(m, CSP_RESETSMA, loc, 9);
  setOp(m->csp, 6, 7, 0x16);
  putSelector(m->csp.b, loc);
  m->csp.b[8] = x;
  return AddRequest(m, true);
}

int PktLib::ReceiveServicePacket(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::ReceiveServicePacket (loc_id_t)");
  auto* m = new ReceiveServicePacket_MSG;
  CSP_HEADER(m, CSP_RECEIVESERVICEPACKET, loc, 8);
  setOp(m->csp, 1, 7, 0x1a);
  putSelector(m->csp.b, loc);
  return AddRequest(m, false);
}

// The 44 data bytes are the selector (8), a, a zero, v (2), the 8-byte block and the 24-byte
// block. Taking the blocks as references to fixed-size arrays lets the compiler reject a buffer of
// another declared size, so the two copies need no length check.
int PktLib::SendServicePacket(loc_id_t loc, std::uint8_t a, std::uint16_t v,
                              const std::uint8_t (&blk8)[8], const std::uint8_t (&blk24)[24]) {
  ORV_Glob::Trace(
      "int PktLib::SendServicePacket (loc_id_t, unsigned char, unsigned short, unsigned char *, "
      "unsigned char *)");
  auto* m = new SendServicePacket_MSG;
  CSP_HEADER(m, CSP_SENDSERVICEPACKET, loc, 44);
  setOp(m->csp, 6, 7, 0x1a);
  std::uint8_t* b = m->csp.b;
  putSelector(b, loc);
  b[8] = a;
  b[9] = 0;
  orv::putLe16(b + 10, v);  // the one field the service processor takes low byte first
  std::memcpy(b + 12, blk8, 8);
  std::memcpy(b + 20, blk24, 24);
  return AddRequest(m, false);
}

// Each of the low four flag bits says that one optional field is present: 0x08 for v, 0x04 for c,
// 0x02 for blk8 and 0x01 for blk24. Offsets are fixed and the length is always 48, so an absent
// field leaves its place unused and the later ones don't move up.
int PktLib::VerifyLink(loc_id_t loc, std::uint8_t a, std::uint16_t v, std::uint8_t flags,
                       std::uint8_t c, const std::uint8_t (&blk8)[8],
                       const std::uint8_t (&blk24)[24]) {
  ORV_Glob::Trace(
      "int PktLib::VerifyLink (loc_id_t, unsigned char, unsigned short, unsigned char, unsigned "
      "char, unsigned char *, unsigned char *)");
  auto* m = new VerifyLink_MSG;
  CSP_HEADER(m, CSP_VERIFYLINK, loc, 48);
  setOp(m->csp, 2, 7, 0x25);
  std::uint8_t* b = m->csp.b;
  putSelector(b, loc);
  b[8] = a;
  // With flags 0x0a only v and blk8 are copied. The places of c and blk24 keep what the new
  // message holds, and the receiver can tell this from the flags byte at b[14], which is always
  // written.
  if (flags & 0x08) putBe16(b + 12, v);
  b[14] = flags;
  if (flags & 0x04) b[15] = c;
  if (flags & 0x02) std::memcpy(b + 16, blk8, 8);
  if (flags & 0x01) std::memcpy(b + 24, blk24, 24);
  return AddRequest(m, false);
}

// Same flag rules as VerifyLink, but a, v, flags and c are each widened to a 32-bit word, which
// moves the blocks to offsets 24 and 32 and makes the data 56 bytes long. A flags value of 0x0f
// thus appears at b[19] behind three zero bytes.
int PktLib::VerifyLinkData(loc_id_t loc, std::uint8_t a, std::uint16_t v, std::uint8_t flags,
                           std::uint8_t c, const std::uint8_t (&blk8)[8],
                           const std::uint8_t (&blk24)[24], std::uint8_t user1, std::uint8_t user2) {
  ORV_Glob::Trace(
      "int PktLib::VerifyLinkData (loc_id_t, unsigned char, unsigned short, unsigned char, "
      "unsigned char, unsigned char *, unsigned char *)");
  auto* m = new VerifyLinkData_MSG;
  CSP_HEADER(m, CSP_VERIFYLINKDATA, loc, 56);
  m->hw.user1 = user1;
  m->hw.user2 = user2;
  setOp(m->csp, 6, 7, 0x53);
  std::uint8_t* b = m->csp.b;
  putSelector(b, loc);
  putBe32(b + 8, a);
  if (flags & 0x08) putBe32(b + 12, v);
  putBe32(b + 16, flags);
  if (flags & 0x04) putBe32(b + 20, c);
  if (flags & 0x02) std::memcpy(b + 24, blk8, 8);
  if (flags & 0x01) std::memcpy(b + 32, blk24, 24);
  return AddRequest(m, false);
}

// --- SCOM register access ---

namespace {

constexpr std::uint8_t kScomRead = 0;
// The one access value that sends a mask. Any other non-zero access sends data alone, and
// kScomRead sends neither.
constexpr std::uint8_t kScomWriteMasked = 2;
constexpr std::uint16_t kScomHead = 4;  // record count and two zero bytes

// One record addressed to the adapter of `loc`; data and mask are written
// by the caller.
SCOMRegister_MSG* scomSingle(PktLib& p, loc_id_t loc, std::uint8_t access, std::uint32_t addr,
                             std::uint8_t user1, std::uint8_t user2) {
  auto* m = new SCOMRegister_MSG;
  p.FillHeader(*m, CSP_ACCESSSCOMREG, kMajorCsp, kMinorCsp, loc, loc.frame(), cspCageId(loc),
               kCspHead + kScomHead + MP_Regs_Cmd_t::kWireSize);
  setOp(m->csp, 1, 1, 0x28);
  m->hw.user1 = user1;
  m->hw.user2 = user2;
  std::uint8_t* b = m->csp.b;
  // The record count. The length passed to FillHeader above allows for exactly one record, so the
  // two must change together.
  putBe16(b, 1);
  MP_Regs_Cmd_t r;
  r.setCmd(access);
  r.chipSelectMode = SLCT_SMA_DEVID;
  r.chipID = MSG::ChipToDev(loc.chip());
  r.setAddr(addr);
  // Lays down the record behind the 4-byte head. Callers add data and mask afterwards at offsets
  // 16 and 24 of the record, so this step has to come first.
  r.toWire(b + kScomHead);
  return m;
}

}  // namespace

// Single-register access with numeric data. The value goes out high byte first: 0x1122334455667788
// is sent as 11 22 33 and so on to 88, the same bytes the array overload sends for an array in
// that order.
int PktLib::AccessSCOMRegister(loc_id_t loc, std::uint8_t access, std::uint32_t addr,
                               std::uint64_t data, std::uint64_t mask, std::uint8_t user1,
                               std::uint8_t user2) {
  ORV_Glob::Trace(
      "int PktLib::AccessSCOMRegister (loc_id_t, unsigned char, unsigned int, unsigned long long, "
      "unsigned long long, unsigned char, unsigned char)");
  SCOMRegister_MSG* m = scomSingle(*this, loc, access, addr, user1, user2);
  std::uint8_t* rec = m->csp.b + kScomHead;
  // A read leaves the data field alone, so the data and mask arguments have no effect for access
  // 0.
  if (access != kScomRead) putBe64(rec + 16, data);
  if (access == kScomWriteMasked) putBe64(rec + 24, mask);
  return AddRequest(m, access != kScomRead);
}

// Takes data and mask as bytes already in wire order and copies them without any swapping,
// otherwise as the numeric overload.
int PktLib::AccessSCOMRegister(loc_id_t loc, std::uint8_t access, std::uint32_t addr,
                               const std::uint8_t (&data)[8], const std::uint8_t (&mask)[8],
                               std::uint8_t user1, std::uint8_t user2) {
  ORV_Glob::Trace(
      "int PktLib::AccessSCOMRegister (loc_id_t, unsigned char, unsigned int, unsigned char *, "
      "unsigned char *, unsigned char, unsigned char)");
  SCOMRegister_MSG* m = scomSingle(*this, loc, access, addr, user1, user2);
  std::uint8_t* rec = m->csp.b + kScomHead;
  if (access != kScomRead) std::memcpy(rec + 16, data, 8);
  if (access == kScomWriteMasked) std::memcpy(rec + 24, mask, 8);
  return AddRequest(m, access != kScomRead);
}

// Sends many records in one request. Each record carries its own chip selection and access as the
// caller set them; nothing is filled in from loc, which is used for the header only. An empty list
// is accepted and goes out with a count of 0.
int PktLib::AccessSCOMRegister(loc_id_t loc, const std::vector<MP_Regs_Cmd_t>& list,
                               std::uint8_t user1, std::uint8_t user2) {
  ORV_Glob::Trace(
      "int PktLib::AccessSCOMRegister (loc_id_t, list<MP_Regs_Cmd_t> &, unsigned char, unsigned "
      "char)");
  auto* m = new SCOMRegister_MSG;
  // Set ahead of the size check so that a refused list also carries the caller's tags.
  m->hw.user1 = user1;
  m->hw.user2 = user2;
  if (list.size() > SCOMRegister_MSG::kMaxRecords) {
    // The reply echoes every record before its result: more than this does
    // not fit in one answer.
    CSP_HEADER(m, CSP_ACCESSSCOMREG, loc, kScomHead);
    setOp(m->csp, 1, 1, 0x28);
    ORV_Glob::Err("PktLib::AccessSCOMRegister refused a list of " + std::to_string(list.size()) +
                  " records (at most " + std::to_string(SCOMRegister_MSG::kMaxRecords) + ")");
    return AddRequest(m, true, MSG_PARAM_ERR);
  }
  CSP_HEADER(m, CSP_ACCESSSCOMREG, loc, kScomHead + MP_Regs_Cmd_t::kWireSize * list.size());
  setOp(m->csp, 1, 1, 0x28);
  putBe16(m->csp.b, static_cast<std::uint16_t>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i)
    list[i].toWire(m->csp.b + kScomHead + MP_Regs_Cmd_t::kWireSize * i);
  // Keeps a copy of the records with the request, beside their encoded form. The single-register
  // overloads leave scomlist untouched.
  m->scomlist = list;
  return AddRequest(m, true);
}

// --- Table access ---

int PktLib::OpenReadTable(loc_id_t loc, std::uint32_t table, std::uint8_t user1) {
  ORV_Glob::Trace("int PktLib::OpenReadTable (loc_id_t, unsigned int, unsigned char)");
  auto* m = new OpenReadTable_MSG;
  CSP_HEADER(m, CSP_OPENREADTABLE, loc, 4);
  setOp(m->csp, 1, 8, 0x1b);
  putBe32(m->csp.b, table);
  // The table number is kept in the request object as well as in the data, so it can be read later
  // without decoding the payload.
  m->fileid = table;
  m->hw.user1 = user1;
  return AddRequest(m, false);
}

int PktLib::OpenWriteTable(loc_id_t loc, std::uint32_t table, std::uint32_t offset,
                           std::uint32_t size, std::uint8_t flags, std::uint8_t user1,
                           std::uint8_t user2) {
  ORV_Glob::Trace(
      "int PktLib::OpenWriteTable (loc_id_t, unsigned int, unsigned int, unsigned int, unsigned "
      "char, unsigned char, unsigned char)");
  auto* m = new OpenWriteTable_MSG;
  CSP_HEADER(m, CSP_OPENWRITETABLE, loc, 13);
  setOp(m->csp, 1, 8, 0x1c);
  // The caller's offset is relative to the adapter's own slice. For table 5, chip 2 and offset
  // 0x40 the request names 0x10040. The sum is also kept in realoffset, so the object holds the
  // position really asked for and not the caller's argument.
  const std::uint32_t real = offset + CspSliceOffset(table, loc.chip());
  putBe32(m->csp.b, table);
  putBe32(m->csp.b + 4, real);
  putBe32(m->csp.b + 8, size);
  m->csp.b[12] = flags;
  m->fileid = table;
  m->realoffset = real;
  m->hw.user1 = user1;
  m->hw.user2 = user2;
  return AddRequest(m, true);
}

// Reads from the slice of the adapter in loc, with the same offset calculation as OpenWriteTable.
// Its data has no flags byte, hence 12 bytes instead of 13.
int PktLib::ReadTableEntries(loc_id_t loc, std::uint32_t table, std::uint32_t offset,
                             std::uint32_t count, std::uint8_t user1) {
  ORV_Glob::Trace(
      "int PktLib::ReadTableEntries (loc_id_t, unsigned int, unsigned int, unsigned int, unsigned "
      "char)");
  auto* m = new ReadTableEntries_MSG;
  CSP_HEADER(m, CSP_READTBL, loc, 12);
  setOp(m->csp, 1, 8, 0x19);
  const std::uint32_t real = offset + CspSliceOffset(table, loc.chip());
  putBe32(m->csp.b, table);
  putBe32(m->csp.b + 4, real);
  putBe32(m->csp.b + 8, count);
  m->fileid = table;
  m->realoffset = real;
  m->hw.user1 = user1;
  return AddRequest(m, false);
}

int PktLib::WriteTableEntries(loc_id_t loc, std::uint32_t table, std::uint32_t offset,
                              std::uint32_t count, const std::uint8_t* data, std::uint8_t user1,
                              std::uint8_t user2) {
  ORV_Glob::Trace(
      "int PktLib::WriteTableEntries (loc_id_t, unsigned int, unsigned int, unsigned int, "
      "unsigned char *, unsigned char, unsigned char)");
  auto* m = new WriteTableEntries_MSG;
  m->fileid = table;
  m->hw.user1 = user1;
  m->hw.user2 = user2;
  // Decided before the header is filled, because CSP_HEADER cuts the length to 16 bits and an
  // oversized count would announce a wrong one. A null pointer is accepted only with a count of 0,
  // which sends the 12-byte head alone.
  const bool fits = count <= kCspTableWriteMax && (data != nullptr || count == 0);
  CSP_HEADER(m, CSP_WRITETBL, loc, 12 + (fits ? count : 0));
  setOp(m->csp, 6, 8, 0x19);
  putBe32(m->csp.b, table);
  putBe32(m->csp.b + 4, offset);  // sent as given: no slice adjustment
  putBe32(m->csp.b + 8, count);
  if (!fits) {
    ORV_Glob::Err("PktLib::WriteTableEntries refused a write of " + std::to_string(count) +
                  " bytes to table " + std::to_string(table) + " (at most " +
                  std::to_string(kCspTableWriteMax) + ", data required)");
    // The refused request announces only the 12 head bytes, yet its count field still shows the
    // number asked for.
    return AddRequest(m, true, MSG_PARAM_ERR);
  }
  if (count > 0) m->setData(data, count);
  return AddRequest(m, true);
}

// Closes a table with the resource and opcode of OpenReadTable, 8 and 0x1b, but command 6. The
// mode byte follows the 4-byte table number and makes the data 5 bytes long.
int PktLib::CloseTableEntries(loc_id_t loc, std::uint32_t table, std::uint8_t mode,
                              std::uint8_t user1, std::uint8_t user2) {
  ORV_Glob::Trace(
      "int PktLib::CloseTableEntries (loc_id_t, unsigned int, unsigned char, unsigned char, "
      "unsigned char)");
  auto* m = new CloseTableEntries_MSG;
  CSP_HEADER(m, CSP_CLOSETBL, loc, 5);
  setOp(m->csp, 6, 8, 0x1b);
  putBe32(m->csp.b, table);
  m->csp.b[4] = mode;
  m->fileid = table;
  m->hw.user1 = user1;
  m->hw.user2 = user2;
  return AddRequest(m, true);
}

int PktLib::GetFilesize(loc_id_t loc, std::uint32_t table) {
  ORV_Glob::Trace("int PktLib::GetFilesize (loc_id_t, unsigned int)");
  auto* m = new GetFilesize_MSG;
  CSP_HEADER(m, CSP_GETFILESIZE, loc, 4);
  setOp(m->csp, 1, 8, 0x1d);
  putBe32(m->csp.b, table);
  return AddRequest(m, false);
}

int PktLib::GetSmaErrors(loc_id_t loc, std::uint8_t selector) {
  ORV_Glob::Trace("int PktLib::GetSmaErrors (loc_id_t, unsigned char)");
  auto* m = new GetSmaErrors_MSG;
  CSP_HEADER(m, CSP_GETSMAERRORFILE, loc, 1);
  setOp(m->csp, 1, 8, 0x28);
  m->csp.b[0] = selector;
  return AddRequest(m, false);
}
