/*
 * Turns the replies of the switch-board controller into host values and prints them for tracing. A
 * typical leaf Decode goes through decodeHead, which applies the status test, checks that head and
 * data arrived, and marks a bad reply through refuse; the leaf then copies fields out of dca.b
 * into its own members. The JTAG decodings also consult isOwnReply, whose installed test is the
 * one piece of state shared between messages: a broadcast makes them rebuild their lists, while a
 * reply to this console's own request largely relies on what the lists already hold. Dumps depend
 * on the return code left by Decode, so decoding comes first.
 */
#include "DCA_MSG.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iomanip>

#include "OrvEndian.h"
#include "OrvLog.h"

// Sets a return code but never clears one, so an error recorded before decoding survives even when
// the status bytes are zero.
void DCA_MSG::Decode() {
  // status3 is the transport's business (it sets 8 itself); not tested here.
  if (dca.status2 != 0 || dca.status1 != 0 || dca.status0 != 0) returncode = MSG_DCA_ERR;
}

void DCA_MSG::dump(std::ostream& os) const {
  // One label per letter of the format string below: eight single bytes from srcid to regcnt, then
  // the four status bytes as one item. Labels and format have to change together.
  static const char* const kNames[] = {"SRC ID   ", "SEQ NUM  ", "Major    ", "Minor    ",
                                       "Ring     ", "Chip Sel ", "Word Cnt ", "Reg Cnt  ",
                                       "Status   "};
  if (returncode != 0) {
    baseDump(os);
  } else {
    os << "DCA MSG DUMP START: --------------------------------------------\n";
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&dca);
    dumpfields(os, p + 3, "bbbbbbbbI", kNames, sizeof(dca) - 3);
  }
  // Written on both paths, so a failed reply shows the text for its status0 as well.
  os << dcaErrText(dca.status0) << " : --------------------------------------------" << std::endl;
}

SwJtagRead_MSG::SwJtagRead_MSG() { hw.msgtype = DCA_SWJTAGREAD; }

DCAscratch::DCAscratch() = default;

// Replaces the high four bits and leaves the plane alone; n is cut to four bits so it cannot spill
// over. With nw_pl 0x25, setNetwork(3) gives 0x35.
void DCAscratch::setNetwork(unsigned int n) {
  nw_pl = static_cast<std::uint8_t>((nw_pl & 0x0F) | ((n & 0xF) << 4));
}

void DCAscratch::setPlane(unsigned int p) {
  nw_pl = static_cast<std::uint8_t>((nw_pl & 0xF0) | (p & 0xF));
}

// Connection 3 tests 0x8000 >> 3 = 0x1000. The range test comes first, so a number of 16 or more
// reads as not in use and is never used as a shift count.
bool DCAscratch::scnInUse(unsigned int i) const {
  return i < 16 && (epmask & (0x8000u >> i)) != 0;
}

void DCAscratch::markScn(unsigned int i) {
  if (i < 16) epmask = static_cast<std::uint16_t>(epmask | (0x8000u >> i));
}

// Index of four entries per `a`, counted from a = 4: (4, 0) gives 0 and (5, 2) gives 6. Converting
// to int before subtracting makes an `a` below 4 come out as a negative offset instead of wrapping
// round.
int DCAscratch::portInd(unsigned int a, unsigned int b) {
  return 4 * (static_cast<int>(a) - 4) + static_cast<int>(b);
}

// Fields are written one by one rather than copied as a struct, which keeps the 16-bit ones low
// byte first on any host. The 26 unused bytes are carried along, so a record that is read and
// written back keeps them.
void DCAscratch::toWire(std::uint8_t* out) const {
  out[0] = nw_pl;
  out[1] = switch_number;
  orv::putLe16(out + 2, epmask);
  orv::putLe16(out + 4, scn_low);
  std::memcpy(out + 6, unused, sizeof(unused));
}

void DCAscratch::fromWire(const std::uint8_t* in) {
  nw_pl = in[0];
  switch_number = in[1];
  epmask = orv::getLe16(in + 2);
  scn_low = orv::getLe16(in + 4);
  std::memcpy(unused, in + 6, sizeof(unused));
}

// ---------------------------------------------------------------------------
// Replies: which console asked, and how much of the reply arrived.

namespace {

// Atomic because the test may be installed by one thread while another decodes a reply.
std::atomic<OwnReplyTest> ownReplyTest{nullptr};

// The zero-terminated text at p, read inside `room` bytes; false when no
// terminating zero lies inside.
bool readText(const std::uint8_t* p, std::size_t room, std::string& out) {
  // Room 0 counts as unterminated text. The search is bounded by the bytes received, so leftover
  // record content behind them cannot supply the terminating zero; on failure `out` stays as it
  // was.
  const void* nul = room > 0 ? std::memchr(p, 0, room) : nullptr;
  if (nul == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(p),
             static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p));
  return true;
}

// The JTAG lists: "<title><chip> has <n> registers", then "[aaa:vvvvvvvv]  "
// per record.
void dumpRegLists(std::ostream& os, const char* title, const std::vector<tqx_register_t>* lists) {
  // `lists` must point to eight lists, one per chip. Hex and the zero fill stay set on a stream,
  // unlike setw, so each round puts them back for the next title and for the caller.
  for (unsigned c = 0; c < 8; ++c) {
    os << std::dec << title << c << " has " << lists[c].size() << " registers" << std::endl;
    os << std::hex << std::setfill('0');
    for (const tqx_register_t& r : lists[c])
      os << "[" << std::setw(3) << r.addr << ":" << std::setw(8) << r.value << "]  ";
    os << std::dec << std::setfill(' ') << std::endl;
  }
}

// Registers 0x94-0x97 report with bits 24-27 equal to 1 a value whose bits
// 8-11 belong in bits 4-7.
std::uint32_t fixupJtagValue(std::uint32_t addr, std::uint32_t v) {
  // For address 0x94 the value 0x01000A50 becomes 0x010000A0: the A moves down from bits 8-11, the
  // 5 that stood in bits 4-7 is dropped, and bits 8-11 end up 0.
  if (addr >= 0x94 && addr <= 0x97 && ((v >> 24) & 0xF) == 1)
    return (v & 0xfffff00fu) | ((v & 0xf00u) >> 4);
  return v;
}

// The chips of a mask in ascending order.
std::vector<unsigned> chipsOf(std::uint8_t mask) {
  // The order matters: replies carry per-chip data in ascending chip order without naming the
  // chip, so the k-th entry here owns the k-th value. Mask 0x05 gives chips 0 and 2.
  std::vector<unsigned> out;
  for (unsigned c = 0; c < 8; ++c)
    if (mask & (1u << c)) out.push_back(c);
  return out;
}

}  // namespace

void setOwnReplyTest(OwnReplyTest test) { ownReplyTest.store(test); }

bool isOwnReply(const MSG& m) {
  // Loaded once, so the null test and the call use the same pointer even if setOwnReplyTest runs
  // in between.
  OwnReplyTest t = ownReplyTest.load();
  return t == nullptr || t(m.hw.ip);
}

std::size_t DCA_MSG::dataReceived() const {
  // The received bytes start at payload byte 1, behind the 0x71 byte.
  const std::size_t have = std::min<std::size_t>(std::size_t{hw.length} + 1, sizeof(dca));
  // A length of 30 means 31 payload bytes and so 16 data bytes. The cap at the record size keeps
  // the result at 116 or less, whatever length the header claims, and the comparison prevents
  // unsigned wrap-around on a short head.
  return have > kDataOffset ? have - kDataOffset : 0;
}

void DCA_MSG::refuse(const char* who, const std::string& why) {
  returncode = MSG_DECODE_ERR;
  orvError(std::string(who) + " " + why + "; return code 9");
}

bool DCA_MSG::decodeHead(std::size_t need, const char* who) {
  // The qualified call picks the family test; an unqualified one would dispatch to the leaf's
  // Decode, which called this method, and recurse.
  DCA_MSG::Decode();
  if (returncode != 0) return false;
  // Needs its own test because dataReceived returns 0 both for a cut head and for a complete head
  // without data, so a leaf passing need = 0 would otherwise read counts that never arrived.
  // Length 13 is refused, 14 is enough.
  if (std::size_t{hw.length} + 1 < kDataOffset) {
    refuse(who, "reply of " + std::to_string(hw.length) + " bytes has no complete head");
    return false;
  }
  if (dataReceived() < need) {
    refuse(who, "reply carries " + std::to_string(dataReceived()) + " data bytes, " +
                    std::to_string(need) + " needed");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// JTAG replies.

void SwJtagRead_MSG::Decode() {
  static const char* const kWho = "SwJtagRead_MSG::Decode";
  if (!decodeHead(0, kWho)) return;
  const std::size_t avail = dataReceived();
  const unsigned n = dca.regcnt;
  // Number of answering chips, which is the stride between one register's values and the next
  // register's.
  const unsigned b = static_cast<unsigned>(countbits(dca.chipmask));
  const std::uint8_t* d = dca.b;
  bool inconsistent = false;

  if (!isOwnReply(*this)) {
    // Another console's read: the lists are rebuilt from the addresses.
    if (2u * n > avail) {
      refuse(kWho, "broadcast names " + std::to_string(n) + " registers in " +
                       std::to_string(avail) + " data bytes");
      return;
    }
    for (unsigned c : chipsOf(dca.chipmask)) {
      // Placeholders first: the fill loop below treats these lists like requested ones, and any
      // value the reply lacks is still recognisable afterwards.
      regvals[c].clear();
      for (unsigned i = 0; i < n; ++i) regvals[c].emplace_back(orv::getBe16(d + 2 * i), kJtagNoValue);
    }
  } else {
    // A size mismatch is only noted here, so the values that do match up are still filled in
    // before the reply is refused.
    for (const auto& l : regvals)
      if (!l.empty() && l.size() != n) inconsistent = true;
  }

  // Register i's values start at 2n + 4ib, one per answering chip in order.
  unsigned k = 0;
  // `k` advances for non-empty lists only, matching lists to the answering chips by position. With
  // n = 3 and b = 2, register 1 of the second chip lies at 6 + 4 * (1 * 2 + 1) = 18.
  for (auto& list : regvals) {
    if (list.empty()) continue;
    for (unsigned i = 0; i < list.size(); ++i) {
      if (i >= n || k >= b) continue;  // not in the reply: stays unfilled
      const std::size_t off = 2u * n + 4u * (i * b + k);
      // A value cut off by the end of the received data keeps its placeholder and is caught by the
      // scan below.
      if (off + 4 > avail) continue;
      list[i].value = fixupJtagValue(list[i].addr, orv::getBe32(d + off));
    }
    ++k;
  }

  bool unfilled = false;
  for (const auto& l : regvals)
    for (const tqx_register_t& r : l)
      if (r.value == kJtagNoValue) unfilled = true;
  if (inconsistent) refuse(kWho, "reply register count " + std::to_string(n) + " differs from the request");
  else if (unfilled) refuse(kWho, "reply leaves register values unfilled");
}

void SwJtagWrite_MSG::Decode() {
  static const char* const kWho = "SwJtagWrite_MSG::Decode";
  if (!decodeHead(0, kWho)) return;
  if (isOwnReply(*this)) return;  // the lists hold what was written
  const unsigned n = dca.regcnt;
  // Each register takes three 16-bit words: a two-byte address and a four-byte value. All
  // addresses come first, so for n = 2 they are at bytes 0 and 2 and the values at 4 and 8.
  if (std::size_t{dca.wordcnt} < 3u * n || dataReceived() < 6u * n) {
    refuse(kWho, "broadcast of " + std::to_string(n) + " registers with " +
                     std::to_string(dca.wordcnt) + " words");
    return;
  }
  std::vector<tqx_register_t> regs;
  for (unsigned i = 0; i < n; ++i)
    regs.emplace_back(orv::getBe16(dca.b + 2 * i), orv::getBe32(dca.b + 2 * n + 4 * i));
  // The reply holds a single register list, so every chip in the mask gets the same copy.
  for (unsigned c : chipsOf(dca.chipmask)) regvals[c] = regs;
}

void SwJtagMulti_MSG::Decode() {
  static const char* const kWho = "SwJtagMulti_MSG::Decode";
  if (!decodeHead(0, kWho)) return;
  if (isOwnReply(*this)) return;
  const std::vector<unsigned> chips = chipsOf(dca.chipmask);
  // One two-byte address shared by all chips, then four bytes per chip. Mask 0x05 needs 10 bytes:
  // chip 0's value at 2, chip 2's at 6.
  if (dataReceived() < 2 + 4 * chips.size()) {
    refuse(kWho, "broadcast too short for " + std::to_string(chips.size()) + " chips");
    return;
  }
  const std::uint32_t addr = orv::getBe16(dca.b);
  for (std::size_t k = 0; k < chips.size(); ++k)
    regvals[chips[k]].assign(1, tqx_register_t(addr, orv::getBe32(dca.b + 2 + 4 * k)));
}

void SwJtagMask_MSG::Decode() {
  static const char* const kWho = "SwJtagMask_MSG::Decode";
  if (!decodeHead(0, kWho)) return;
  const std::vector<unsigned> chips = chipsOf(dca.chipmask);
  const std::size_t b = chips.size();
  // Layout: the address, then eight bytes of value and mask per chip, then four bytes of result
  // per chip. For two chips the pairs start at 2 and 10 and the results at 18 and 22, 26 bytes in
  // all.
  if (dataReceived() < 2 + 12 * b) {
    refuse(kWho, "reply too short for " + std::to_string(b) + " chips");
    return;
  }
  const std::uint32_t addr = orv::getBe16(dca.b);
  const bool own = isOwnReply(*this);
  for (std::size_t k = 0; k < b; ++k) {
    const unsigned c = chips[k];
    // An own reply leaves maskvals untouched, but the results below are taken either way, since
    // they are what the operation returned.
    if (!own) {
      tqx_register_t mv;
      mv.mask = orv::getBe32(dca.b + 6 + 8 * k);
      mv.value = orv::getBe32(dca.b + 2 + 8 * k);
      maskvals[c].assign(1, mv);
    }
    regvals[c].assign(1, tqx_register_t(addr, orv::getBe32(dca.b + 2 + 8 * b + 4 * k)));
  }
}

void SwJtagRead_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpRegLists(os, "JTAG Read Chip ", regvals);
}

void SwJtagWrite_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpRegLists(os, "JTAG Write - Chip ", regvals);
}

void SwJtagMulti_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpRegLists(os, "JTAG Multi Chip ", regvals);
}

void SwJtagMask_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpRegLists(os, "JTAG Mask Chip ", regvals);
}

// ---------------------------------------------------------------------------
// Risers, power status, scratch record.

void RiserInventory_MSG::Decode() {
  // A refused reply leaves id_bytes at whatever they were preset to.
  if (!decodeHead(sizeof(id_bytes), "RiserInventory_MSG::Decode")) return;
  std::memcpy(id_bytes, dca.b, sizeof(id_bytes));
}

void SwitchPowerStat_MSG::Decode() {
  // 22 covers the last field read, the two bytes at offset 20. Bytes 10-15 are not kept.
  if (!decodeHead(22, "SwitchPowerStat_MSG::Decode")) return;
  const std::uint8_t* d = dca.b;
  power_status = d[0];
  por_progress = d[1];
  por_rc = orv::getBe32(d + 2);
  sw_stat0 = d[6];
  sw_stat1 = d[7];
  sw_stat2 = d[8];
  sw_stat3 = d[9];
  bpa_async_pending[0] = d[16];
  bpa_async_pending[1] = d[17];
  interface_level = orv::getBe16(d + 18);
  current_interface_level = orv::getBe16(d + 20);
}

void DcaReadFsm_MSG::Decode() {
  if (!decodeHead(DCAscratch::kWireSize, "DcaReadFsm_MSG::Decode")) return;
  DCAdata.fromWire(dca.b);
}

void DcaWriteFsm_MSG::Decode() {
  if (!decodeHead(DCAscratch::kWireSize, "DcaWriteFsm_MSG::Decode")) return;
  DCAdata.fromWire(dca.b);
}

namespace {
void dumpFsm(std::ostream& os, const DCA_MSG& m) {
  static const char* const kNames[] = {"nw pl          ", "switch number: ", "ep mask:       ",
                                       "scn low        "};
  // Prints from the raw reply bytes, not from DCAdata, and resets the stream so that later numbers
  // come out in decimal.
  if (m.returncode == 0) {
    dumpfields(os, m.dca.b, "bbss", kNames, sizeof(m.dca.b));
    os << std::dec << std::setfill(' ');
  }
}

void dumpState(std::ostream& os, const DCA_MSG& m) {
  // Byte 0 gets a blank label; the state is byte 1, the same byte the state decodings store.
  static const char* const kNames[] = {"      ", "state "};
  if (m.returncode == 0) {
    dumpfields(os, m.dca.b, "bb", kNames, sizeof(m.dca.b));
    os << std::dec << std::setfill(' ');
  }
}
}  // namespace

void DcaReadFsm_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpFsm(os, *this);
}

void DcaWriteFsm_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpFsm(os, *this);
}

// ---------------------------------------------------------------------------
// Attention and LED functions.

void AttnGetState_MSG::Decode() {
  if (decodeHead(2, "AttnGetState_MSG::Decode")) state = dca.b[1];
}

void AttnSetState_MSG::Decode() {
  if (decodeHead(2, "AttnSetState_MSG::Decode")) state = dca.b[1];
}

void AttnGetState_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpState(os, *this);
}

void AttnSetState_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpState(os, *this);
}

void LedGetState_MSG::Decode() {
  static const char* const kWho = "LedGetState_MSG::Decode";
  if (!decodeHead(2, kWho)) return;
  std::string text;
  // The subtraction cannot wrap because decodeHead has guaranteed two bytes. A reply of exactly
  // two leaves room 0 and is refused.
  if (!readText(dca.b + 2, dataReceived() - 2, text)) {
    refuse(kWho, "location text has no end inside the reply");
    return;
  }
  // Assigned only after the text has passed, so a refused reply changes neither member.
  state = dca.b[1];
  location = text;
}

void LedSetState_MSG::Decode() {
  static const char* const kWho = "LedSetState_MSG::Decode";
  if (!decodeHead(2, kWho)) return;
  std::string text;
  if (!readText(dca.b + 2, dataReceived() - 2, text)) {
    refuse(kWho, "location text has no end inside the reply");
    return;
  }
  state = dca.b[1];
  location = text;
}

void LedGetState_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpState(os, *this);
  os << "Location  : " << location << std::endl;
}

void LedSetState_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  dumpState(os, *this);
  os << "Location  : " << location << std::endl;
}

void LedList_MSG::Decode() {
  static const char* const kWho = "LedList_MSG::Decode";
  // status0 carries no error for this command.
  if (dca.status2 != 0 || dca.status1 != 0) returncode = MSG_DCA_ERR;
  if (returncode != 0) return;
  if (std::size_t{hw.length} + 1 < kDataOffset) {
    refuse(kWho, "reply of " + std::to_string(hw.length) + " bytes has no complete head");
    return;
  }
  std::string text;
  if (!readText(dca.b, dataReceived(), text)) {
    refuse(kWho, "location list has no end inside the reply");
    return;
  }
  locations = text;
}

void LedList_MSG::dump(std::ostream& os) const {
  DCA_MSG::dump(os);
  if (returncode == 0) os << "Location List : " << locations << std::endl;
}

// ---------------------------------------------------------------------------
// BIST results and riser I2C registers.

void DcaRiserBist_MSG::Decode() {
  static const char* const kWho = "DcaRiserBist_MSG::Decode";
  if (!decodeHead(0, kWho)) return;
  // Too few words for one result: the stored results stay as they were and the return code stays
  // 0.
  if (dca.wordcnt < 2) return;
  // wordcnt counts 16-bit words, two per result, so 4 gives two results and an odd 5 gives two as
  // well. The limit of 8 below is the size of SwitchBist.
  const std::size_t words = dca.wordcnt / 2u;
  if (words > 8 || dataReceived() < 4 * words) {
    refuse(kWho, "reply of " + std::to_string(dca.wordcnt) + " words does not fit the BIST storage or the " +
                     std::to_string(dataReceived()) + " data bytes received");
    return;
  }
  for (std::size_t j = 0; j < words; ++j) SwitchBist[j] = orv::getBe32(dca.b + 4 * j);
}

void DcaRiserBist_MSG::dump(std::ostream& os) const {
  os << std::hex;
  // Ring 0 prints all eight words, any other ring the first two, which share storage with
  // RiserBist. Neither the head nor the return code is considered here.
  if (JtagRing == 0) {
    os << "SWITCH BOARD BIST -";
    for (std::uint32_t w : SwitchBist) os << "[" << w << "]" << std::endl;
  } else {
    os << "RISER CARD BIST - ";
    for (unsigned j = 0; j < 2; ++j) os << "[" << SwitchBist[j] << "]" << std::endl;
  }
  os << std::dec << std::endl;
}

void RiserI2C_MSG::Decode() {
  // Riser i is bytes 12 + 6i to 15 + 6i: the last one ends at byte 105.
  if (!decodeHead(12 + 6 * 15 + 4, "RiserI2C_MSG::Decode")) return;
  for (unsigned i = 0; i < 16; ++i) {
    // Each riser takes six bytes, of which four are kept: riser 2 reads reg1 at 24 and reg2 at 26,
    // and bytes 28-29 are skipped.
    regs[i].reg1 = orv::getBe16(dca.b + 12 + 6 * i);
    regs[i].reg2 = orv::getBe16(dca.b + 14 + 6 * i);
  }
}

void RiserI2C_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Sw POR Attn:", "Sw Ris Attn:", "Sw Ris Plug:", "Sw Need ID :",
                                       "Sw Ris LED:"};
  DCA_MSG::dump(os);
  if (returncode != 0) return;
  // Five 16-bit items from the first ten data bytes, which Decode does not store, so they are
  // taken from the raw reply.
  dumpfields(os, dca.b, "sssss", kNames, sizeof(dca.b));
  os << std::hex << std::setfill(' ') << "I2C Data Dump  " << std::endl;
  for (unsigned i = 0; i < 16; ++i)
    os << "Riser " << i << "[" << regs[i].reg1 << "][" << regs[i].reg2 << "]" << std::endl;
  os << std::dec;
}
