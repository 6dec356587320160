/*
 * Decodes and prints asynchronous event messages. Each leaf's decoding first runs the base one,
 * which puts the sequence number in host order, then copies its event data out of the record into
 * its own fields. How much data may be read comes from one shared bound, so a short record leaves
 * fields unfilled instead of being read past its end.
 */
#include "DCA_ASYNC_MSG.h"

#include <algorithm>
#include <cstring>
#include <iomanip>

#include "OrvEndian.h"

// Converts in place, so on a little-endian host a second call on the same record would swap the
// number back.
void DCA_ASYNC_MSG::Decode() { attn.seqno = orv::beToHost16(attn.seqno); }

void DCA_ASYNC_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Type  ", "Cage  ", "Frame ", "Seqno ", "TOD   "};
  if (returncode != 0) {
    baseDump(os);
  } else {
    os << "DCA ASYNC MSG DUMP START: --------------------------------------------\n";
    os << "NOTE: Xferlib strips off 7A & bpa seq when it creates a DCA_ASYNC_MSG" << std::endl;
    dumpfields(os, &attn, "bbSsH", kNames, sizeof(attn));
  }
  os << "DCA ASYNC END : --------------------------------------------" << std::endl;
}

// Event data length by type letter: 0 is a known type without data, -1 an unknown letter.
int DCA_ASYNC_MSG::EventBytes(std::uint8_t letter) {
  switch (letter) {
    case 'A': return 46;
    case 'R': return 32;
    case 'L': return 16;
    case 'P': return 8;
    case 'M': return 0;
    default: return -1;
  }
}

namespace {

// Event data bytes stored (the header's length counts the record).
std::size_t eventBytes(const DCA_ASYNC_MSG& m) {
  const std::size_t have = std::min<std::size_t>(m.hw.length, sizeof(m.attn));
  // The test keeps the unsigned subtraction from wrapping when the length is below the head's
  // size.
  return have > DCA_ASYNC_MSG::kHeadBytes ? have - DCA_ASYNC_MSG::kHeadBytes : 0;
}

void dumpStatusArrays(std::ostream& os, const std::uint8_t* prev, const std::uint8_t* cur) {
  os << std::hex << "Previous -";
  for (unsigned i = 0; i < 16; ++i) os << "[" << static_cast<unsigned>(prev[i]) << "]";
  os << "\nCurrent -";
  for (unsigned i = 0; i < 16; ++i) os << "[" << static_cast<unsigned>(cur[i]) << "]";
  os << std::dec << std::endl;
}

}  // namespace

void SwChipAttn_MSG::Decode() {
  static const std::uint32_t kRegs[11] = {3, 4, 5, 6, 7, 8, 9, 10, 0x32, 0x33, 0x34};
  DCA_ASYNC_MSG::Decode();
  regs.clear();
  const std::size_t have = eventBytes(*this);
  for (unsigned i = 0; i < 11; ++i) {
    // Registers follow two leading bytes: entry 0 is at offset 2, entry 10 at 42, ending at 46,
    // the length given for 'A'.
    const std::size_t off = 2 + 4 * i;
    if (off + 4 > have) break;  // the transport refuses shorter ones
    regs.emplace_back(kRegs[i], orv::getBe32(attn.b + off));
  }
}

void SwChipAttn_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"chp attn", "chip no.", "Fecr  - ", "Sec 4 - ",
                                       "Sec 5 - ",  "Sec 6 - ",  "Sec 7 - ", "Sec 8 - ",
                                       "Sec 9 - ",  "Sec A - ",  "TOD   - ", "Sw Loc- "};
  DCA_ASYNC_MSG::dump(os);
  dumpfields(os, attn.b, "BBIIIIIIIIHI", kNames, eventBytes(*this));
  os << std::dec << std::setfill(' ');
}

void RiserStatChg_MSG::Decode() {
  DCA_ASYNC_MSG::Decode();
  // A short event leaves both arrays as they were, though the sequence number is already
  // converted.
  if (eventBytes(*this) < 32) return;
  std::memcpy(prev, attn.b, 16);
  std::memcpy(cur, attn.b + 16, 16);
}

void RiserStatChg_MSG::dump(std::ostream& os) const {
  DCA_ASYNC_MSG::dump(os);
  dumpStatusArrays(os, prev, cur);
}

void SwLinkStatChg_MSG::Decode() {
  DCA_ASYNC_MSG::Decode();
  if (eventBytes(*this) < 16) return;
  std::memcpy(prev, attn.b, 8);
  std::memcpy(cur, attn.b + 8, 8);
}

void SwLinkStatChg_MSG::dump(std::ostream& os) const {
  DCA_ASYNC_MSG::dump(os);
  dumpStatusArrays(os, prev, cur);
}

void PowerComplete_MSG::Decode() {
  DCA_ASYNC_MSG::Decode();
  if (eventBytes(*this) < 8) return;
  std::memcpy(stat, attn.b, 4);
  // Two big-endian halfwords follow the four status bytes, filling the 8 bytes checked above.
  interface_level = orv::getBe16(attn.b + 4);
  current_interface_level = orv::getBe16(attn.b + 6);
}
