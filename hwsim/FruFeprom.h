// The register space of a power-side FRU as the microcode download drives
// it (the FRU register command 0x78), its sector buffer and its two
// FEPROMs.
//
// One register map serves every FRU family (the test DCF files name it):
//
//   0x0200 bit 0x01  stop application       self-clearing
//   0x0201 bit 0x01  sector buffer init     self-clearing; zeroes the buffer
//   0x0202 bit 0x01  reset SDES             self-clearing; empties the SDES record
//   0x0203 bit 0x01  FEPROM erase           self-clearing; erases the target
//                                           FEPROM and programs the buffer
//   0x0204 bit 0x01  FEPROM program         self-clearing; the buffer into the
//                                           target FEPROM at the address below
//   0x0205 bit 0x01  swap FEPROMs           self-clearing
//   0x0206 bit 0x01  copy running to other  self-clearing; starts the copy
//   0x0207 bit 0x01  copy in progress       self-clearing
//   0x0208 bit 0x01  bad ROM                kept
//   0x0210 4 bytes   FEPROM address of the sector (little-endian)
//   0x0220 2 bytes   level of the running code   (big-endian for a BPC,
//   0x0222 2 bytes   level of the other FEPROM    little-endian otherwise)
//   0x0230 8 bytes   SDES record (count byte, status codes)
//   0x0240 1 byte    the longest DSP record the FRU takes (0xfc), for a
//                    W196 DSP download
//   0x0025/0x0032/0x0100  the boot-mode MTMS read of a BPC (below)
//   0x1000           the sector buffer, 0x4000 bytes (to 0x4fff)
//
// A programmed FEPROM's first bytes are its image header: the level, the
// sector count and the embedded DSP level, 16 bits each in the FRU's byte
// order. While the application is stopped (a single-FEPROM load) the
// running FEPROM is programmed, and once it holds all the sectors its
// header names the FRU restarts on it (a BPC acknowledges each programmed
// sector to the reset poll and reports itself back after the restart);
// otherwise the other FEPROM is, and the swap makes it the running one.
//
// Boot-mode MTMS read (port 0 of the BPC): the location written at 0x0032
// (0x0F6C the field, 0x0F40 the old location), an OR of 0x40 at 0x0025
// starts the read (the next read of 0x0025 answers busy 0x40), then 0x0100
// holds the 15 MTMS bytes.
//
// Values of the model; the simulator's thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hwsim {

inline constexpr std::uint32_t kRegStopAppl = 0x0200;
inline constexpr std::uint32_t kRegInitBuffer = 0x0201;
inline constexpr std::uint32_t kRegResetSdes = 0x0202;
inline constexpr std::uint32_t kRegErase = 0x0203;
inline constexpr std::uint32_t kRegProgram = 0x0204;
inline constexpr std::uint32_t kRegSwap = 0x0205;
inline constexpr std::uint32_t kRegCopy = 0x0206;
inline constexpr std::uint32_t kRegCopyInProgress = 0x0207;
inline constexpr std::uint32_t kRegBadRom = 0x0208;
inline constexpr std::uint32_t kRegFepromAddress = 0x0210;
inline constexpr std::uint32_t kRegThisLevel = 0x0220;
inline constexpr std::uint32_t kRegOtherLevel = 0x0222;
inline constexpr std::uint32_t kRegSdes = 0x0230;
inline constexpr std::size_t kSdesSize = 8;
inline constexpr std::uint32_t kRegDspRecordMax = 0x0240;
inline constexpr std::uint8_t kDspRecordMax = 0xFC;
inline constexpr std::uint32_t kRegMtmsTrigger = 0x0025;
inline constexpr std::uint32_t kRegMtmsLocation = 0x0032;
inline constexpr std::uint32_t kRegMtmsData = 0x0100;
inline constexpr std::uint32_t kSectorBuffer = 0x001000;
inline constexpr std::size_t kSectorBufferSize = 0x4000;
inline constexpr std::size_t kFepromSize = 0x40000;

struct FruFeprom {
  std::map<std::uint32_t, std::uint8_t> regs;  // plain register bytes
  // Self-clearing bits set and when they clear (by register), and the bits
  // made stuck (they never clear).
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> clearAt;
  std::set<std::uint32_t> stuck;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kSectorBufferSize, 0);
  std::array<std::vector<std::uint8_t>, 2> feprom;  // empty: never programmed
  int running = 0;
  bool stopped = false;             // the application is stopped (single load)
  std::set<std::uint32_t> sectors;  // sectors programmed into the target since its erase
  bool resetAck = false;            // a programmed sector waits for the reset poll
  unsigned backPolls = 0;           // status polls that report a restarted BPC
  bool mtmsBusy = false;
  // Faults: the SDES code the next reset leaves, a level read off by one.
  std::optional<std::uint8_t> sdesFault;
  bool wrongLevel = false;
  std::uint8_t dspStatus = 0;       // the status a DSP record write answers
};

}  // namespace hwsim
