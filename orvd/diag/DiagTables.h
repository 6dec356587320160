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

}  // namespace diag
