// The switch-board controller (DCA) request builders of PktLib.
//
// A DCA has no port of its own: each command travels as the bulk power
// controller's pass-through command 0x71 in a BPA frame (class 0x80/'T') of
// its frame. The payload is the 15-byte DCA head (cage, command class and
// command, ring, chip mask, word and register counts, zero status) and a
// data area of at most 58 16-bit words; the header's length is always
// 15 + 2 x wordcnt. DCA requests are re-sent up to three times after an
// error answer or a time-out (retry 3).
//
// The JTAG builders keep, per switch chip, the registers asked in the
// request object, which comes back as the reply (DCA_MSG.h).
#include <string>

#include "DCA_MSG.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"

namespace {
constexpr std::uint8_t kMajorBpa = 0x80;
constexpr std::uint8_t kMinorBpa = 0x54;  // 'T'
constexpr std::uint8_t kPassThru = 0x71;
// The data area counted in 16-bit words, the unit of wordcnt. A builder has to compare its word
// count with this before narrowing it to the 8-bit field.
constexpr unsigned kMaxWords = DCA_MSG::kDataSize / 2;  // 58
constexpr std::int16_t kDcaRetries = 3;

std::string sizeText(const char* who, unsigned words) {
  return std::string(who) + " needs " + std::to_string(words) + " data words, " +
         std::to_string(kMaxWords) + " fit";
}
}  // namespace

// Common start of every DCA request. The header length is derived from wordcnt, so 10 words give
// 15 + 20 = 35. A builder that learns its size only afterwards, as ledData does, must update
// wordcnt and length together.
void PktLib::fillDca(DCA_MSG& m, std::uint8_t type, loc_id_t loc, std::uint8_t major,
                     std::uint8_t minor, std::uint8_t ring, std::uint8_t chipmask,
                     std::uint8_t wordcnt, std::uint8_t regcnt) {
  const std::uint8_t cage = static_cast<std::uint8_t>(loc.uid());
  FillHeader(m, type, kMajorBpa, kMinorBpa, loc, loc.frame(), cage,
             static_cast<std::uint16_t>(DCA_MSG::kDataOffset + 2u * wordcnt));
  // The client and user kept by PktLib are stored here. The user1 set on the message itself is not
  // the header's hw.user1, where the builders put the caller's tag.
  m.clientfd = client;
  m.user1 = user;
  m.retry = kDcaRetries;
  // Replaces the whole payload, data area included, so a builder must write its data after this
  // call and never before it.
  m.dca = DCA_PKT();
  m.dca.cmd = kPassThru;
  m.dca.cageid = cage;
  m.dca.major = major;
  m.dca.minor = minor;
  m.dca.ring = ring;
  m.dca.chipmask = chipmask;
  m.dca.wordcnt = wordcnt;
  m.dca.regcnt = regcnt;
}

// --- JTAG register access ---------------------------------------------------

int PktLib::SwJtagRead(loc_id_t loc, std::uint8_t chipmask, const std::vector<std::uint32_t>& addrs,
                       std::uint8_t tag1, std::uint8_t tag2) {
  ORV_Glob::Trace(
      "int PktLib::SwJtagRead (loc_id_t, unsigned char, list<unsigned int>, unsigned char, unsigned char)");
  auto* m = new SwJtagRead_MSG;
  const std::size_t n = addrs.size();
  const unsigned b = static_cast<unsigned>(countbits(chipmask));
  // The reply carries the n addresses and a 32-bit value per register and chip.
  const std::size_t words = n + 2 * b * n;
  // The limit comes from the reply, not from the request. For all 8 chips each register costs 1 +
  // 16 words, so 3 registers (51 words) fit and 4 do not; for a single chip the most is 19
  // registers (57 words).
  const bool fits = n > 0 && b > 0 && words <= kMaxWords;
  // Only the addresses are sent, so wordcnt equals the register count even though the reply is
  // larger. A refused request announces zero words, which also avoids cutting a large n to 8 bits.
  fillDca(*m, DCA_SWJTAGREAD, loc, 2, 0x72, 0, chipmask, fits ? static_cast<std::uint8_t>(n) : 0,
          fits ? static_cast<std::uint8_t>(n) : 0);
  m->hw.user1 = tag1;
  m->hw.user2 = tag2;
  if (!fits) {
    ORV_Glob::Err(n == 0 || b == 0 ? std::string("PktLib::SwJtagRead names no register or no chip")
                                   : sizeText("PktLib::SwJtagRead", static_cast<unsigned>(words)));
    return AddRequest(m, false, MSG_PARAM_ERR);
  }
  for (std::size_t i = 0; i < n; ++i) orv::putBe16(m->dca.b + 2 * i, static_cast<std::uint16_t>(addrs[i]));
  // Prepares one entry per register for each selected chip, in the order asked and without a value
  // yet. Two addresses with mask 0x05 give two entries each in regvals[0] and regvals[2]; the
  // other chips stay empty.
  for (unsigned c = 0; c < 8; ++c) {
    if (!(chipmask & (1u << c))) continue;
    for (std::uint32_t a : addrs) m->regvals[c].emplace_back(a, kJtagNoValue);
  }
  return AddRequest(m, false);
}

// Writes the same register values to every chip in the mask. The size does not depend on the
// number of chips: a register takes one address word and two value words, so at most 19 registers
// fit.
int PktLib::SwJtagWrite(loc_id_t loc, std::uint8_t chipmask, const std::vector<tqx_register_t>& regs,
                        std::uint8_t tag1, std::uint8_t tag2) {
  ORV_Glob::Trace(
      "int PktLib::SwJtagWrite (loc_id_t, unsigned char, list<tqx_register_t>, unsigned char, unsigned char)");
  auto* m = new SwJtagWrite_MSG;
  const std::size_t n = regs.size();
  const std::size_t words = 3 * n;
  const bool fits = n > 0 && chipmask != 0 && words <= kMaxWords;
  fillDca(*m, DCA_SWJTAGWRITE, loc, 2, 0x77, 0, chipmask, fits ? static_cast<std::uint8_t>(words) : 0,
          fits ? static_cast<std::uint8_t>(n) : 0);
  m->hw.user1 = tag1;
  m->hw.user2 = tag2;
  if (!fits) {
    ORV_Glob::Err(n == 0 || chipmask == 0 ? std::string("PktLib::SwJtagWrite names no register or no chip")
                                          : sizeText("PktLib::SwJtagWrite", static_cast<unsigned>(words)));
    return AddRequest(m, true, MSG_PARAM_ERR);
  }
  // All addresses come first and all values after them, not in pairs. With two registers the
  // addresses are at offsets 0 and 2 and the values at 4 and 8, 12 bytes or 6 words in all.
  for (std::size_t i = 0; i < n; ++i) {
    orv::putBe16(m->dca.b + 2 * i, static_cast<std::uint16_t>(regs[i].addr));
    orv::putBe32(m->dca.b + 2 * n + 4 * i, regs[i].value);
  }
  for (unsigned c = 0; c < 8; ++c)
    if (chipmask & (1u << c)) m->regvals[c] = regs;
  return AddRequest(m, true);
}

// Writes one register with a different value for each chip. Values are matched to the set mask
// bits from the lowest up: mask 0x05 sends values[0] to chip 0 and values[1] to chip 2.
int PktLib::SwJtagMulti(loc_id_t loc, std::uint8_t chipmask, std::uint32_t addr,
                        const std::vector<std::uint32_t>& values, std::uint8_t tag1,
                        std::uint8_t tag2) {
  ORV_Glob::Trace(
      "int PktLib::SwJtagMulti (loc_id_t, unsigned char, unsigned int, list<unsigned int>, unsigned char, "
      "unsigned char)");
  auto* m = new SwJtagMulti_MSG;
  const std::size_t n = values.size();
  const std::size_t b = static_cast<std::size_t>(countbits(chipmask));
  const std::size_t words = 2 * n + 1;
  // Since n must equal the number of mask bits, at most 8, the request never exceeds 17 words.
  // What gets refused is an empty list or a count that differs from the chips, which is why the
  // message names those two numbers.
  const bool fits = n > 0 && n == b && words <= kMaxWords;
  fillDca(*m, DCA_SWJTAGMULTI, loc, 2, 0x57, 0, chipmask, fits ? static_cast<std::uint8_t>(words) : 0,
          1);
  m->hw.user1 = tag1;
  m->hw.user2 = tag2;
  if (!fits) {
    ORV_Glob::Err("PktLib::SwJtagMulti has " + std::to_string(n) + " values for " + std::to_string(b) +
                  " chips");
    return AddRequest(m, true, MSG_PARAM_ERR);
  }
  orv::putBe16(m->dca.b, static_cast<std::uint16_t>(addr));
  // k counts the selected chips while c walks all 8 positions. It indexes both values and the wire
  // slots, so the slots stay dense when the mask has gaps.
  std::size_t k = 0;
  for (unsigned c = 0; c < 8; ++c) {
    if (!(chipmask & (1u << c))) continue;
    orv::putBe32(m->dca.b + 2 + 4 * k, values[k]);
    m->regvals[c].emplace_back(addr, values[k]);
    ++k;
  }
  return AddRequest(m, true);
}

// Masked write of one register, with a value and mask pair per chip matched to the mask bits as in
// SwJtagMulti. Only addr reaches the wire; the addr member of the pairs is not sent.
int PktLib::SwJtagMask(loc_id_t loc, std::uint8_t chipmask, std::uint32_t addr,
                       const std::vector<tqx_register_t>& maskvals, std::uint8_t tag1,
                       std::uint8_t tag2) {
  ORV_Glob::Trace(
      "int PktLib::SwJtagMask (loc_id_t, unsigned char, unsigned int, list<tqx_register_t>, unsigned char, "
      "unsigned char)");
  auto* m = new SwJtagMask_MSG;
  const std::size_t n = maskvals.size();
  const std::size_t b = static_cast<std::size_t>(countbits(chipmask));
  const std::size_t words = 4 * n + 1;
  const bool fits = n > 0 && n == b && words <= kMaxWords;
  fillDca(*m, DCA_SWJTAGMASK, loc, 2, 0x78, 0, chipmask, fits ? static_cast<std::uint8_t>(words) : 0,
          1);
  m->hw.user1 = tag1;
  m->hw.user2 = tag2;
  if (!fits) {
    ORV_Glob::Err("PktLib::SwJtagMask has " + std::to_string(n) + " mask and value pairs for " +
                  std::to_string(b) + " chips");
    return AddRequest(m, true, MSG_PARAM_ERR);
  }
  orv::putBe16(m->dca.b, static_cast<std::uint16_t>(addr));
  std::size_t k = 0;
  for (unsigned c = 0; c < 8; ++c) {
    if (!(chipmask & (1u << c))) continue;
    // Each chip takes 8 bytes, the value before the mask. With mask 0x05 chip 0 has them at
    // offsets 2 and 6 and chip 2 at 10 and 14, which with the address makes 18 bytes or 9 words.
    orv::putBe32(m->dca.b + 2 + 8 * k, maskvals[k].value);
    orv::putBe32(m->dca.b + 6 + 8 * k, maskvals[k].mask);
    // The register's content after a masked write is not known here, so the entry starts without a
    // value, and the pair sent is kept separately in maskvals.
    m->regvals[c].emplace_back(addr, kJtagNoValue);
    m->maskvals[c].push_back(maskvals[k]);
    ++k;
  }
  return AddRequest(m, true);
}

// --- Board, riser and scratch requests ---------------------------------------

int PktLib::DcaReset(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::DcaReset (loc_id_t)");
  auto* m = new DCA_MSG;
  fillDca(*m, DCA_RESET, loc, 2, 0x54, 0, 0, 0, 0);
  return AddRequest(m, true);
}

int PktLib::GetSwitchPowerStatus(loc_id_t loc, std::uint8_t tag) {
  ORV_Glob::Trace("int PktLib::GetSwitchPowerStatus (loc_id_t, unsigned char)");
  auto* m = new SwitchPowerStat_MSG;
  fillDca(*m, DCA_SWITCHPOWERSTATUS, loc, 2, 0x53, 0, 0, 0, 0);
  m->hw.user1 = tag;
  return AddRequest(m, false);
}

int PktLib::RiserInventory(loc_id_t loc, std::uint8_t tag1, std::uint8_t tag2) {
  ORV_Glob::Trace("int PktLib::RiserInventory (loc_id_t)");
  auto* m = new RiserInventory_MSG;
  fillDca(*m, DCA_RISERINVENTORY, loc, 2, 0x69, 0, 0, 0, 0);
  m->hw.user1 = tag1;
  m->hw.user2 = tag2;
  for (auto& b : m->id_bytes) b = 0x80;  // a riser the reply does not report
  return AddRequest(m, false);
}

int PktLib::ReadRiserBist(loc_id_t loc, std::uint8_t ring, std::uint8_t tag1, std::uint8_t tag2) {
  ORV_Glob::Trace("int PktLib::ReadRiserBist (loc_id_t, unsigned char)");
  auto* m = new DcaRiserBist_MSG;
  fillDca(*m, DCA_RISERBIST, loc, 2, 0x42, ring, 0, 0, 0);
  m->hw.user1 = tag1;
  m->hw.user2 = tag2;
  // The ring is kept in the object as well, and the result words are cleared, before the request
  // is handed over.
  m->JtagRing = ring;
  for (auto& w : m->SwitchBist) w = 0;
  return AddRequest(m, false);
}

int PktLib::ReadRiserI2CRegs(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::ReadRiserI2CRegs (loc_id_t)");
  auto* m = new RiserI2C_MSG;
  fillDca(*m, DCA_READRISERI2C, loc, 0x49, 0x41, 0, 0, 0, 0);
  return AddRequest(m, false);
}

int PktLib::ReadFsm(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::ReadFsm (loc_id_t)");
  auto* m = new DcaReadFsm_MSG;
  fillDca(*m, DCA_READFSM, loc, 2, 0x6d, 0, 0, 0, 0);
  return AddRequest(m, false);
}

int PktLib::WriteFsm(loc_id_t loc, const DCAscratch& data) {
  ORV_Glob::Trace("int PktLib::WriteFsm (loc_id_t, DCAscratch)");
  auto* m = new DcaWriteFsm_MSG;
  // The word count is half the structure's wire size. toWire has to come after this call, which
  // resets the data area, and the copy in DCAdata keeps the written contents readable in the
  // request.
  fillDca(*m, DCA_WRITEFSM, loc, 2, 0x4d, 0, 0, DCAscratch::kWireSize / 2, 0);
  data.toWire(m->dca.b);
  m->DCAdata = data;
  return AddRequest(m, true);
}

int PktLib::DcaAsyncAck(loc_id_t loc, std::uint16_t seqno) {
  ORV_Glob::Trace("int PktLib::DcaAsyncAck (loc_id_t, unsigned short)");
  auto* m = new DcaAsyncAck_MSG;
  fillDca(*m, DCA_ASYNCACK, loc, 2, 0x41, 0, 0, 1, 0);
  orv::putBe16(m->dca.b, seqno);
  return AddRequest(m, false);
}

// --- Attention indicator and identify LEDs -----------------------------------

int PktLib::AttnSupport(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::AttnSupport (loc_id_t)");
  auto* m = new AttnSupport_MSG;
  fillDca(*m, DCA_ATTNSUPPORT, loc, 6, 1, 0, 0, 0, 0);
  return AddRequest(m, false);
}

int PktLib::AttnList(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::AttnList (loc_id_t)");
  auto* m = new AttnList_MSG;
  fillDca(*m, DCA_ATTNLIST, loc, 6, 2, 0, 0, 0, 0);
  return AddRequest(m, false);
}

int PktLib::AttnSetState(loc_id_t loc, std::uint8_t state) {
  ORV_Glob::Trace("int PktLib::AttnSetState (loc_id_t, unsigned char)");
  auto* m = new AttnSetState_MSG;
  fillDca(*m, DCA_ATTNSETSTATE, loc, 6, 3, 0, 0, 1, 0);
  // The state fills the low byte of one 16-bit word, and the high byte is zero; wordcnt is
  // therefore 1 and the length 17.
  m->dca.b[0] = 0;
  m->dca.b[1] = state;
  return AddRequest(m, false);
}

int PktLib::AttnGetState(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::AttnGetState (loc_id_t)");
  auto* m = new AttnGetState_MSG;
  fillDca(*m, DCA_ATTNGETSTATE, loc, 6, 4, 0, 0, 0, 0);
  return AddRequest(m, false);
}

int PktLib::LedSupport(loc_id_t loc) {
  ORV_Glob::Trace("int PktLib::LedSupport (loc_id_t)");
  auto* m = new LedSupport_MSG;
  fillDca(*m, DCA_LEDSUPPORT, loc, 6, 5, 0, 0, 0, 0);
  return AddRequest(m, false);
}

int PktLib::LedList(loc_id_t loc, std::uint8_t selector) {
  ORV_Glob::Trace("int PktLib::LedList (loc_id_t, unsigned char)");
  auto* m = new LedList_MSG;
  // The selector travels in the head's ring field, so the request needs no data words.
  fillDca(*m, DCA_LEDLIST, loc, 6, 6, selector, 0, 0, 0);
  return AddRequest(m, false);
}

namespace {
// Data of the LED requests: 0, the state, the location text and its zero,
// padded with one more zero to whole words. False when it does not fit.
bool ledData(DCA_MSG& m, const std::string& location, std::uint8_t state) {
  const std::size_t L = location.size();
  // The padding keeps the byte count even, as wordcnt counts whole words. A 5-character text needs
  // 2 + 5 + 1 = 8 bytes and no padding; 6 characters need 9 and are padded to 10. The longest text
  // that fits has 113 characters.
  const std::size_t pad = (L + 1) % 2;
  const std::size_t bytes = 2 + L + 1 + pad;
  // Returns before anything is written, so a refused request keeps the zero word count and
  // matching length from fillDca.
  if (bytes > DCA_MSG::kDataSize) return false;
  m.dca.b[0] = 0;
  m.dca.b[1] = state;
  location.copy(reinterpret_cast<char*>(m.dca.b + 2), L);
  // string::copy adds no terminator, so the zero is written separately.
  m.dca.b[2 + L] = 0;
  if (pad) m.dca.b[3 + L] = 0;
  // Replaces the zero count given to fillDca, and the length with it; both have to change for the
  // length to remain 15 plus twice the word count.
  m.dca.wordcnt = static_cast<std::uint8_t>(bytes / 2);
  m.hw.length = static_cast<std::uint16_t>(DCA_MSG::kDataOffset + bytes);
  return true;
}
}  // namespace

int PktLib::LedSetState(loc_id_t loc, const std::string& location, std::uint8_t state) {
  ORV_Glob::Trace("int PktLib::LedSetState (loc_id_t, char *, unsigned char)");
  auto* m = new LedSetState_MSG;
  fillDca(*m, DCA_LEDSETSTATE, loc, 6, 7, 0, 0, 0, 0);
  if (!ledData(*m, location, state)) {
    ORV_Glob::Err("PktLib::LedSetState location code of " + std::to_string(location.size()) +
                  " characters does not fit the request");
    return AddRequest(m, false, MSG_PARAM_ERR);
  }
  return AddRequest(m, false);
}

// Uses the same data layout as LedSetState, with 0 in the place of the state, so both share one
// limit on the length of the location text.
int PktLib::LedGetState(loc_id_t loc, const std::string& location) {
  ORV_Glob::Trace("int PktLib::LedGetState (loc_id_t, char *)");
  auto* m = new LedGetState_MSG;
  fillDca(*m, DCA_LEDGETSTATE, loc, 6, 8, 0, 0, 0, 0);
  if (!ledData(*m, location, 0)) {
    ORV_Glob::Err("PktLib::LedGetState location code of " + std::to_string(location.size()) +
                  " characters does not fit the request");
    return AddRequest(m, false, MSG_PARAM_ERR);
  }
  return AddRequest(m, false);
}
