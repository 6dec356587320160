// The fixed facts of the link diagnostics: switch-chip register numbers,
// the diagnostic return codes, the bit-name tables of the first error
// capture register, and the pure decisions the tests take on register
// values (riser slot of a chip port, riser id byte, diagnostic register
// word, link-sync verdict, extended data block).
//
// Constants and functions without state; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DCA_MSG.h"

namespace diag {

// Switch-chip registers.
enum : std::uint32_t {
  R_ERRCAP_02 = 0x02,   // read before a link-sync reset
  R_FECR = 0x03,        // first error capture register
  R_SECR5 = 0x05,       // second error capture register 5: link sync, 0x8000 >> port
  R_RCVR_0B = 0x0b,     // receiver state of ports 0-1 .. 6-7: 0x0b + port/2
  R_ENABLES1F = 0x1f,   // link enable, 0x8000 >> port
  R_REG_20 = 0x20,      // full link disable, 0x80000000 >> port
  R_ERRREP_24 = 0x24,   // error report register, 0x8000 >> port
  R_DIAGSTAT = 0x30,    // diagnostic register
  R_RISERTYPE = 0x31,   // riser kinds, two bits per port
  R_LOCID = 0x34,       // the chip's own location word
  R_BIST = 0x36,        // self-test signature
  R_RESET_40 = 0x40,
  R_RESET_41 = 0x41,
  R_RESET_42 = 0x42,
  R_NBR_94 = 0x94,      // the neighbour's location word on port p: 0x94 + p
};

// Return codes of the tests and of their steps.
enum : int {
  RC_OK = 0,
  RC_FAIL = -1,
  RC_UNEXPECTED = 7,
  RC_READ = 8,
  RC_WRITE = 9,
  RC_NO_RISER = 10,
  RC_LINK_SYNC = 11,
  RC_DIAG_STATE = 19,
  RC_DEVDB = 20,
  RC_RISER_MISSING = 21,  // of a test; of testLinkSync: link enable off
  RC_LINK_DISABLED = 21,
  RC_BIST = 22,           // of a test; of queryRiserType: a wrap card
  RC_WRAP_CARD = 22,
  RC_LINE = 23,
  RC_SYNC_FAILURE = 24,
  RC_WRAP = 25,
  RC_NOT_PLUGGED = 26,
  RC_NOT_ENABLED = 27,
  RC_PLUG_IN = 28,
};

inline constexpr std::uint32_t kNoValue = 0xdeadbeefu;
inline constexpr std::uint32_t kFecLinkSync = 0x02000000u;
inline constexpr std::uint32_t kGoodBist[] = {0x02D561D1u, 0xD1C4F2EFu, 0x167347E5u};
inline constexpr std::uint32_t kGoodRiserBist = 0x28279BE6u;

// One row of a bit-name table: row r has mask 0x80000000 >> r.
struct BitName {
  std::uint32_t mask;
  const char* name;
};
// Rows 0-26 carry names; 27-31 the placeholder.
extern const BitName FEC[32];
extern const BitName W_FEC[32];
extern const BitName other_errors[32];
inline constexpr std::size_t kNamedFecRows = 27;
inline constexpr char kPlaceholder[] = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

// The name of the first named FEC row whose bit is set in `value`, or null.
const char* firstFecError(std::uint32_t value);

// Riser slot (1-16) and riser port (1-2) of ports 0-3 of chips 0-7; -1 and
// -1 for any other chip or port.
void mapChipPortToJack(int chip, int port, int& slot, int& riserPort);

// A riser id byte as the riser query reads it: 10 no card, 22 a wrap card,
// 0 a riser (or a byte that names no known card).
int decodeRiserType(std::uint8_t idByte);

// The diagnostic register word of `port` under diagnosis.
constexpr std::uint32_t diagStatWord(unsigned port) { return 0x80000000u | (0x00800000u >> port); }

// Whether `v` is a good chip self-test signature.
bool goodBist(std::uint32_t v);

// The link-sync verdict on the four registers of testLinkSync for `port`:
// 11 link-sync failure (first error capture bit, or the port's bit in both
// 0x24 and 0x05), else 21 link enable off, else 0.
int linkSyncVerdict(std::uint32_t r24, std::uint32_t r03, std::uint32_t r05, std::uint32_t r1f, unsigned port);

// The extended data block of a log entry: 14 records of an address byte and
// a big-endian value, in kExtDataOrder; `read` holds the values of
// kExtDataRead (in that order), missing ones as 0.
inline constexpr std::size_t kExtDataSize = 70;
extern const std::uint32_t kExtDataRead[14];
extern const std::uint32_t kExtDataOrder[14];
void packExtData(const std::vector<std::uint32_t>& read, std::uint8_t (&block)[kExtDataSize]);

// --- Wrap tests ---

// The link enable bit (0x1f) and full link disable bit (0x20) of a port.
constexpr std::uint32_t linkEnableBit(unsigned port) { return 0x8000u >> port; }
constexpr std::uint32_t fullDisableBit(unsigned port) { return 0x80000000u >> port; }

// Register 0x44 with its broadcast bits 16-25 cleared.
inline constexpr std::uint32_t kBroadcastBits = 0x03FF0000u;
constexpr std::uint32_t clearBroadcast(std::uint32_t reg44) { return reg44 & ~kBroadcastBits; }
inline constexpr std::uint32_t kBroadcastOff = 0x80000000u;  // register 0x92 while wrapped

// The port-dependent registers and values of a chip port self-test.
struct ChipWrapPort {
  std::uint32_t rcvrReg;      // receiver state register
  std::uint32_t timedMask;    // the port's timed bit in it
  std::uint32_t nbrReg;       // neighbour id register
  std::uint32_t keepMask;     // error-reporting bits kept during the test
  std::uint32_t startValue;   // 0x11e before the pattern
  std::uint32_t configReg;    // configuration register
  std::uint32_t patternReg;   // pattern register
  std::uint32_t firstWord;    // first pattern word
  std::uint32_t runValue;     // 0x11e after the pattern
  std::uint32_t stopValue;    // 0x11e to stop
  std::uint32_t resetBit;     // written to 0x42 when stopped
};
ChipWrapPort chipWrapPort(unsigned port);  // ports 0-7
inline constexpr std::uint32_t R_SELFTEST = 0x11E;
inline constexpr std::uint32_t kSelfTestConfig = 0x13006C4Bu;
inline constexpr std::uint32_t kPatternWords[7] = {0x000000FFu, 0xAB116733u, 0x877ABB43u, 0xDD5238B2u,
                                                   0x87BAEFFFu, 0xCC9378DCu, 0xCCBD276Au};
// The 18 registers every read of a chip wrap takes: 0x03-0x0a, 0x23-0x29,
// then the port's receiver register, 0x34 and its neighbour id register.
std::vector<std::uint32_t> chipWrapReads(unsigned port);
// The write list that starts a port self-test: the seven error-reporting
// enables (0x23-0x29) with the port's bits cleared, 0x11e with the port's
// bit and bit 23; `sender`: then the configuration, the eight pattern words
// and 0x11e with bits 23 and 22.
std::vector<tqx_register_t> selfTestStartList(unsigned port, const std::uint32_t (&enables)[7], bool sender);
// The write list that stops it: 0x11e with the port's bit, the port's
// reset bit to 0x42, 0x11e = 0, then the enables as saved.
std::vector<tqx_register_t> selfTestStopList(unsigned port, const std::uint32_t (&saved)[7]);
// 0 when the eight error capture words (0x03-0x0a) are as before, else 25.
int wrapVerdict(const std::uint32_t (&before)[8], const std::uint32_t (&after)[8]);

}  // namespace diag
