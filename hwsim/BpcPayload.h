// The bulk power controller's command payload and the DCA payload it passes
// through, as the simulated BPC and DCAs read and answer them, and the asyncs
// both send.
//
// A BPC request payload is the command byte, a sequence byte and the
// arguments; its answer is the BPC status byte, the sequence byte and the
// reply data. A DCA command travels as BPC command 0x71 with the DCA record
// behind it (cage, source, sequence, class, command, ring, chip mask, word and
// register counts, four status bytes, data words); the answer is the BPC
// status followed by the DCA record from its cage byte on. Device data is
// big-endian throughout.
//
// Value types and free functions; used on the simulator's thread only. The
// async builders read the model and, for the DCA asyncs, give out the
// board's next sequence number and note it as waiting for its acknowledgement.
#pragma once

#include "ChipRegisters.h"
#include "ClusterModel.h"
#include "HwFrame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hwsim {

class Simulator;
class RequestContext;
struct Answer;

// BPC command codes.
inline constexpr std::uint8_t kBpcReadVoltageCurrent = 0x1A;
inline constexpr std::uint8_t kBpcReadVoltageVolts = 0x1B;
inline constexpr std::uint8_t kBpcGetEnvironmental = 0x26;
inline constexpr std::uint8_t kBpcLedControl = 0x27;
inline constexpr std::uint8_t kBpcReadEeprom = 0x31;
inline constexpr std::uint8_t kBpcGetAvailableFrus = 0x33;
inline constexpr std::uint8_t kBpcGetDownloadableFrus = 0x35;
inline constexpr std::uint8_t kBpcSetFrame = 0x63;
inline constexpr std::uint8_t kBpcGetFrame = 0x64;
inline constexpr std::uint8_t kBpcDcaPassThrough = 0x71;
inline constexpr std::uint8_t kBpcDcaAsync = 0x7A;
inline constexpr std::uint8_t kBpcStatusAsync = 0x7B;
inline constexpr std::uint8_t kBpcPowerOffBoundary = 0x84;
inline constexpr std::uint8_t kBpcPowerOnBoundary = 0x85;
inline constexpr std::uint8_t kBpcGetFruInfo = 0xA2;

// JTAG identities the chips and risers of a board answer.
inline constexpr std::uint32_t kJtagIdNsb = 0x21FA9049;
inline constexpr std::uint32_t kJtagIdIsb = 0x31FA9049;
inline constexpr std::uint32_t kJtagIdRiser = 0x0B5A5048;  // plus the riser's type bits

// BPC status bytes.
inline constexpr std::uint8_t kBpcGood = 0x00;
inline constexpr std::uint8_t kBpcCageNotPresent = 0x21;
inline constexpr std::uint8_t kBpcFruNotPresent = 0x22;
inline constexpr std::uint8_t kBpcBadBoundary = 0x23;
inline constexpr std::uint8_t kBpcBadCommand = 0x4A;
inline constexpr std::uint8_t kBpcBootMode = 0x53;     // the BPC runs its boot code
inline constexpr std::uint8_t kBpcResetAck = 0xC4;     // a restart acknowledged
inline constexpr std::uint8_t kBpcMinlicOn = 0x01;     // minlic query: the mode is on
inline constexpr std::uint8_t kBpcNotRedundant = 0x01; // redundancy query
inline constexpr std::uint8_t kBpcOutOfVpdRange = 0x81;

// Bit of a cage's status byte in the BPC status async: set while powered.
inline constexpr std::uint8_t kCagePowered = 0x10;

// The EEPROM of a FRU: its image, then zeros up to this size.
inline constexpr std::size_t kEepromSize = 256;
// Reply data a BPC answer carries at most.
inline constexpr std::size_t kBpcMaxData = 256;

// DCA record offsets within the request payload (behind the 0x71 byte and
// the BPC sequence byte) and sizes.
inline constexpr std::size_t kDcaCage = 2;
inline constexpr std::size_t kDcaMajor = 5;
inline constexpr std::size_t kDcaMinor = 6;
inline constexpr std::size_t kDcaRing = 7;
inline constexpr std::size_t kDcaChipMask = 8;
inline constexpr std::size_t kDcaWordCount = 9;
inline constexpr std::size_t kDcaRegCount = 10;
inline constexpr std::size_t kDcaData = 15;
inline constexpr std::size_t kDcaMaxData = 116;  // 58 words

// DCA error answers: status3 carries the kind, status0 the detail; bit 7 of
// status0 marks a request the DCA could not make sense of.
enum DcaError : std::uint8_t {
  kDcaErrNotPowered = 0x01,     // the board (its chips, risers) has no power
  kDcaErrNoDevice = 0x02,       // the riser asked for is not plugged
  kDcaErrUnknownCommand = 0x83, // class and command not known
  kDcaErrBadRequest = 0x84,     // counts and data do not agree
  kDcaErrTooLong = 0x85,        // the answer would not fit the data area
};

// A DCA request as read from a pass-through payload.
struct DcaRequest {
  std::uint8_t cage = 0;
  std::uint8_t srcid = 0;
  std::uint8_t seqnum = 0;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t ring = 0;
  std::uint8_t chipmask = 0;
  std::uint8_t wordcnt = 0;
  std::uint8_t regcnt = 0;
  std::vector<std::uint8_t> data;  // 2 x wordcnt bytes

  // nullopt when the payload is shorter than its record and word count say.
  static std::optional<DcaRequest> parse(const std::vector<std::uint8_t>& payload);
};

// A BPC answer: status, the request's sequence byte, the data.
std::vector<std::uint8_t> bpcReply(std::uint8_t status, std::uint8_t seq, const std::vector<std::uint8_t>& data = {});

// A DCA answer: BPC status 0, then the request's record with the given chip
// mask, register count, status and data (wordcnt from the data's size,
// which must be even).
std::vector<std::uint8_t> dcaReply(const DcaRequest& req, std::uint8_t chipmask, std::uint8_t regcnt,
                                   const std::vector<std::uint8_t>& data, std::uint8_t error = 0);

// BPC commands answered by handler files of their own (FrameCommands.cpp,
// ...): each file registers its commands by command byte with a static
// BpcCommandRegistration; BpaHandlers.cpp hands a command it does not answer
// itself to the registered handler. `args` are the bytes behind the command
// and sequence bytes. Filled at static initialisation, read-only afterwards.
using BpcHandler = std::function<Answer(RequestContext&, PowerFrame&, std::uint8_t seq,
                                        const std::vector<std::uint8_t>& args)>;
struct BpcCommandRegistration {
  BpcCommandRegistration(std::uint8_t cmd, BpcHandler handler);
};
const BpcHandler* findBpcCommand(std::uint8_t cmd);

// BPC commands entered from an explicit call instead: the table is made
// once, on first use, from each such file's call, and is looked at first.
using BpcTable = std::map<std::uint8_t, BpcHandler>;
void addEngineeringBpcCommands(BpcTable& table);  // BpcEngineering.cpp

// The answer to a BPC pass-through command (DcaHandlers.cpp).
Answer dcaPassThrough(RequestContext& ctx, PowerFrame& frame);

// Link status bits of chip `chip` (bit p: port p up): the board is powered,
// and the port is an on-board port, loops back (a wrap plug or wrap riser)
// or is cabled to a powered far end (a switch port, a working adapter of a
// powered CEC). Riser id bytes: ChipRegisters.h.
std::uint8_t linkStatus(const ClusterModel& model, const SwitchBoard& board, unsigned chip);
// The board's identify LEDs. A list answers full location codes: the cage's
// unit code ("U7040.FFF.CCC", frame and cage in hex), then "-P1" for the
// board, "-P1-C1" .. "-P1-C16" for riser positions 0-15 and "-E1", "-E2" for
// the board's two DCAs. A set or get names the LED from its 'P' or 'E' on
// ("P1", "P1-C4", "E2"); the empty code names the drawer's LED.
std::string unitCode(const SwitchBoard& board);
// The LED list of a ring select: ring 0 the board, then its DCAs, each a
// full code, separated by ','; ring r (1-16) riser position r - 1.
std::string ledList(const SwitchBoard& board, unsigned ring);
// Whether a set or get code names one of the board's LEDs (a riser's only
// while one is plugged).
bool isLedCode(const SwitchBoard& board, const std::string& code);

// The BPA port asyncs of a frame go through: its first BPA port that is up;
// null when none is.
const VirtualPort* upBpaPort(const PowerFrame& frame);

// The BPC status async of a frame: a (cage, status) pair for each cage
// given, its status telling whether the cage has power.
HwFrame bpaStatusAsync(const ClusterModel& model, const PowerFrame& frame, std::uint32_t vport,
                       const std::vector<unsigned>& cages);

// DCA asyncs by letter.
inline constexpr std::uint8_t kDcaAsyncAttention = 'A';
inline constexpr std::uint8_t kDcaAsyncRiser = 'R';
inline constexpr std::uint8_t kDcaAsyncLink = 'L';
inline constexpr std::uint8_t kDcaAsyncPowerComplete = 'P';
inline constexpr std::uint8_t kDcaAsyncMaster = 'M';

// A DCA async of the board with the given event data, sent through `vport`;
// the board's next sequence number is given out and waits for its
// acknowledgement.
// `seq`: the sequence number to use (the board's counter follows it);
// else the next one. The frame is kept as the board's last async and, when
// the board resends, for its resend.
HwFrame dcaAsync(SwitchBoard& board, std::uint32_t vport, std::uint8_t letter, const std::vector<std::uint8_t>& event,
                 std::optional<std::uint16_t> seq = std::nullopt);

// Event data from the model's state.
std::vector<std::uint8_t> chipAttentionEvent(const SwitchBoard& board, unsigned chip, std::uint8_t kind);
std::vector<std::uint8_t> powerCompleteEvent(const SwitchBoard& board);

// Power status word the DCA reports (0x91 powered, 0x81 not) and the
// progress of its power-on sequence (0x80 complete).
inline std::uint8_t powerStatusByte(const SwitchBoard& b) { return b.powered ? 0x91 : 0x81; }
inline std::uint8_t porProgressByte(const SwitchBoard& b) { return b.powered ? 0x80 : 0x00; }

}  // namespace hwsim
