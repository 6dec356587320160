/*
 * Holds the fixed tables and the pure calculations behind the link, riser and wrap tests. Nothing
 * here talks to the hardware: the functions turn register values into verdicts or names, and port
 * numbers into register addresses and write lists that others send. The chip wrap functions all
 * start from chipWrapPort(), which derives a port's registers and bit masks. The start and stop
 * lists belong together, since the stop list puts back the seven enable registers that the start
 * list masks. The order of entries in tables and lists carries meaning and must be kept.
 */
#include "DiagTables.h"

#include "OrvEndian.h"

namespace diag {

#define DIAG_PH kPlaceholder

// Row r stands for the bit 0x80000000 >> r, so the index and the mask must stay in step. The order
// is also the priority in which firstFecError() reports. The last five rows have no name of their
// own.
const BitName FEC[32] = {
    {0x80000000u, "LCRC Error"},
    {0x40000000u, "LCRC Threshold Error"},
    {0x20000000u, "ECRC Error"},
    {0x10000000u, "ECRC Threshold Error"},
    {0x08000000u, "Receive Buffer Overflow Error"},
    {0x04000000u, "TSEQ Number Error"},
    {0x02000000u, "Link Synchronization Failure Error"},
    {0x01000000u, "Reserved Type Error"},
    {0x00800000u, "Missing Header Flit Error"},
    {0x00400000u, "Missing Tail Flit Error"},
    {0x00200000u, "Receive MC Packet too Long Error"},
    {0x00100000u, "Receiver Internal Error"},
    {0x00080000u, "Invalid Route Error"},
    {0x00040000u, "Receiver Init State Machine Error"},
    {0x00020000u, "Data on Disabled VL Error"},
    {0x00010000u, "Sender Internal Error"},
    {0x00008000u, "Sender Hang Detected Error"},
    {0x00004000u, "Missing RSEQ Error"},
    {0x00002000u, "Retry Count Threshold Error"},
    {0x00001000u, "RSEQ Number Error"},
    {0x00000800u, "ECRC/Parity Error on Data"},
    {0x00000400u, "Parity Error on TOD"},
    {0x00000200u, "Credit Count Overflow Error"},
    {0x00000100u, "Rcvd Invalid Pkt Error"},
    {0x00000080u, "Central Queue Error"},
    {0x00000040u, "Service Error"},
    {0x00000020u, "TOD Error"},
    {0x00000010u, DIAG_PH},
    {0x00000008u, DIAG_PH},
    {0x00000004u, DIAG_PH},
    {0x00000002u, DIAG_PH},
    {0x00000001u, DIAG_PH},
};

// The wrap module's copy: the same rows.
const BitName W_FEC[32] = {
    FEC[0],  FEC[1],  FEC[2],  FEC[3],  FEC[4],  FEC[5],  FEC[6],  FEC[7],  FEC[8],  FEC[9],  FEC[10],
    FEC[11], FEC[12], FEC[13], FEC[14], FEC[15], FEC[16], FEC[17], FEC[18], FEC[19], FEC[20], FEC[21],
    FEC[22], FEC[23], FEC[24], FEC[25], FEC[26], FEC[27], FEC[28], FEC[29], FEC[30], FEC[31],
};

// Laid out like FEC, one row per bit from the top. The unnamed row at 0x01000000 sits between
// named ones and must remain, or every later row would shift against its bit.
const BitName other_errors[32] = {
    {0x80000000u, "Next Chunk Linked List Parity Error"},
    {0x40000000u, "Free Space Linked List Parity Error"},
    {0x20000000u, "Repeat Count Array Parity Error"},
    {0x10000000u, "Next Message Linked List Error"},
    {0x08000000u, "Central Buffer Internal Error"},
    {0x04000000u, "Reserved Space Overflow Error"},
    {0x02000000u, "Multicast Greater Than Reserved Error"},
    {0x01000000u, DIAG_PH},
    {0x00800000u, "Chip ID Error"},
    {0x00400000u, "Incorrect ECRC/Data Parity Error"},
    {0x00200000u, "Service Array Overflow Error"},
    {0x00100000u, "Parity Error on Service Array Input"},
    {0x00080000u, "Parity Error on Route Table"},
    {0x00040000u, "Parity Error on Service Array Output"},
    {0x00020000u, "Undefined Service Command Error"},
    {0x00010000u, "Internal Error"},
    {0x00008000u, "Parity Error on a TOD Counter"},
    {0x00004000u, "TOD Update Missing Error"},
    {0x00002000u, "Invalid TOD Load Error"},
    {0x00001000u, "Lost TOD Pulse Error"},
    {0x00000800u, "Invalid TOD Propagate Received Error"},
    {0x00000400u, "TOD Ring Parity Error"},
    {0x00000200u, DIAG_PH},
    {0x00000100u, DIAG_PH},
    {0x00000080u, DIAG_PH},
    {0x00000040u, DIAG_PH},
    {0x00000020u, DIAG_PH},
    {0x00000010u, DIAG_PH},
    {0x00000008u, DIAG_PH},
    {0x00000004u, DIAG_PH},
    {0x00000002u, DIAG_PH},
    {0x00000001u, DIAG_PH},
};

#undef DIAG_PH

// The order in which the values arrive; 0x36 comes before 0x31 here and after it in kExtDataOrder.
// Both arrays must hold the same addresses, because packExtData() matches one against the other
// and leaves 0 for an address it cannot find.
const std::uint32_t kExtDataRead[14] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                        0x0A, 0x36, 0x31, 0x0B, 0x0C, 0x0D, 0x0E};
const std::uint32_t kExtDataOrder[14] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                         0x0A, 0x31, 0x36, 0x0B, 0x0C, 0x0D, 0x0E};

const char* firstFecError(std::uint32_t value) {
  // The comparison holds when the mask bit is already set in value. With several bits set the
  // highest wins: 0x42000000 gives the row of 0x40000000. The result is null when no named bit is
  // set.
  for (std::size_t r = 0; r < kNamedFecRows; ++r)
    if ((value | FEC[r].mask) == value) return FEC[r].name;
  return nullptr;
}

// Two neighbouring ports share a riser slot, and each of the 16 slots occurs once in the table, so
// the 32 chip ports map to 32 different jacks. Chip 3, port 2 takes the second entry of {2, 1}:
// slot 1, riser port 1. Out-of-range input sets both outputs to -1.
void mapChipPortToJack(int chip, int port, int& slot, int& riserPort) {
  // Riser slot of ports 0-1 and of ports 2-3, per chip.
  static constexpr int kSlots[8][2] = {{10, 9}, {6, 5}, {14, 13}, {2, 1}, {16, 15}, {4, 3}, {12, 11}, {8, 7}};
  if (chip < 0 || chip > 7 || port < 0 || port > 3) {
    slot = -1;
    riserPort = -1;
    return;
  }
  slot = kSlots[chip][port / 2];
  riserPort = port % 2 == 0 ? 1 : 2;
}

// Looks at bits 0-1 and the top three bits only; the bits between are ignored. 0x83 is a wrap
// card, 0x03 no riser and 0x43 a riser. When the low bits are not both set, only a top of 0x80
// counts as a riser, so 0x80 passes and 0x00 does not.
int decodeRiserType(std::uint8_t b) {
  const unsigned low = b & 0x03u, top = b & 0xE0u;
  if (low == 3) {
    if (top == 0x00) return RC_NO_RISER;
    if (top == 0x80) return RC_WRAP_CARD;
    return RC_OK;
  }
  return top == 0x80 ? RC_OK : RC_NO_RISER;
}

// Passes on an exact match with one of the listed signatures; no bits are masked out first.
bool goodBist(std::uint32_t v) {
  for (std::uint32_t g : kGoodBist)
    if (v == g) return true;
  return false;
}

int linkSyncVerdict(std::uint32_t r24, std::uint32_t r03, std::uint32_t r05, std::uint32_t r1f, unsigned port) {
  // Ports count down from bit 0x8000, so port 2 tests 0x2000. A loss of sync is checked first and
  // therefore hides a disabled link. The second test needs the port's bit in both r24 and r05; one
  // alone is not enough.
  const std::uint32_t b = 0x8000u >> port;
  if ((r03 & kFecLinkSync) != 0) return RC_LINK_SYNC;
  if ((r24 & b) != 0 && (r05 & b) != 0) return RC_LINK_SYNC;
  if ((r1f & b) == 0) return RC_LINK_DISABLED;
  return RC_OK;
}

// Writes 14 entries of five bytes, the address and then its value in big-endian order. Entry 8 is
// address 0x31 at byte 40 with its value in bytes 41 to 44, taken from read[9]. A short input or a
// kNoValue marker gives 0, so the block does not show whether a value was really read.
void packExtData(const std::vector<std::uint32_t>& read, std::uint8_t (&block)[kExtDataSize]) {
  for (std::size_t k = 0; k < 14; ++k) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 14 && i < read.size(); ++i)
      if (kExtDataRead[i] == kExtDataOrder[k]) v = read[i] == kNoValue ? 0 : read[i];
    block[5 * k] = static_cast<std::uint8_t>(kExtDataOrder[k]);
    orv::putBe32(block + 5 * k + 1, v);
  }
}

// For ports 0 to 7. The initializers go by position, so their order must follow the struct. Port 3
// gives bit 0x10000000 and byteBit 0x10; the multiplication copies byteBit into all four bytes,
// and the inverted mask 0xEFEFEFEF clears the port in each of them. Ports 2 and 3 share one
// receiver register, the even port using its 0x00800000 bit and the odd one 0x00000080.
ChipWrapPort chipWrapPort(unsigned port) {
  const std::uint32_t bit = 0x80000000u >> port;
  const std::uint32_t byteBit = 0x80u >> port;
  return ChipWrapPort{
      R_RCVR_0B + port / 2,
      port % 2 == 0 ? 0x00800000u : 0x00000080u,
      R_NBR_94 + port,
      ~(byteBit * 0x01010101u),
      bit | 0x00800000u,
      0x11Fu + port,
      0x127u + port,
      port << 24,
      bit | 0x00C00000u,
      bit,
      byteBit,
  };
}

std::vector<std::uint32_t> chipWrapReads(unsigned port) {
  // DiagLink::read() returns values in address order, so positions matter to whoever uses them: 0
  // to 7 are registers 0x03 to 0x0A, 8 to 14 are 0x23 to 0x29, and the three port-dependent ones
  // follow.
  std::vector<std::uint32_t> a{0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                               0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29};
  const ChipWrapPort c = chipWrapPort(port);
  a.push_back(c.rcvrReg);
  a.push_back(R_LOCID);
  a.push_back(c.nbrReg);
  return a;
}

// The port's bits are cleared in the seven enable registers before the self-test register is
// touched. A receiving side needs just these eight writes; the sender also gets its configuration,
// the pattern and, last, the run value.
std::vector<tqx_register_t> selfTestStartList(unsigned port, const std::uint32_t (&enables)[7], bool sender) {
  const ChipWrapPort c = chipWrapPort(port);
  std::vector<tqx_register_t> w;
  for (std::uint32_t i = 0; i < 7; ++i) w.emplace_back(0x23u + i, enables[i] & c.keepMask);
  w.emplace_back(R_SELFTEST, c.startValue);
  if (!sender) return w;
  w.emplace_back(c.configReg, kSelfTestConfig);
  w.emplace_back(c.patternReg, c.firstWord);
  // All pattern words go to the same register address, so their sequence alone tells them apart;
  // sorting or merging the list by address would lose the pattern.
  for (std::uint32_t word : kPatternWords) w.emplace_back(c.patternReg, word);
  w.emplace_back(R_SELFTEST, c.runValue);
  return w;
}

// Undoes selfTestStartList(): stop, reset the port, clear the self-test register, and only then
// restore the enables. The saved values are written unmasked, so they must have been read before
// the start list was sent.
std::vector<tqx_register_t> selfTestStopList(unsigned port, const std::uint32_t (&saved)[7]) {
  const ChipWrapPort c = chipWrapPort(port);
  std::vector<tqx_register_t> w{{R_SELFTEST, c.stopValue}, {R_RESET_42, c.resetBit}, {R_SELFTEST, 0}};
  for (std::uint32_t i = 0; i < 7; ++i) w.emplace_back(0x23u + i, saved[i]);
  return w;
}

// Compares with the state before the test instead of with 0, so errors already present do not fail
// it. Any difference counts, a cleared bit as well as a new one.
int wrapVerdict(const std::uint32_t (&before)[8], const std::uint32_t (&after)[8]) {
  for (int i = 0; i < 8; ++i)
    if (before[i] != after[i]) return RC_WRAP;
  return RC_OK;
}

}  // namespace diag
