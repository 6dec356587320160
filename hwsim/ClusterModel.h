// The simulated cluster: power frames with their BPA ports and FRUs, switch
// boards (eight chips of eight ports, each chip with its register file),
// CECs with their service-processor ports, adapters, SCOM registers and CSP
// tables, and the cables between ports.
//
// One ClusterModel per simulator, owned by the Simulator and changed only on
// its single thread (request handlers and control commands); not thread safe.
// Loaded from a description file (ClusterFile) or generated (Wiring).
#pragma once

#include "CspTables.h"
#include "EngineeringState.h"
#include "FruFeprom.h"
#include "HwFrame.h"
#include "TodRing.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hwsim {

inline constexpr unsigned kChipsPerBoard = 8;
inline constexpr unsigned kPortsPerChip = 8;
inline constexpr unsigned kCablePortsPerChip = 4;  // ports 0-3 leave the board
inline constexpr unsigned kRisersPerBoard = 16;
inline constexpr unsigned kAdaptersPerCec = 8;
inline constexpr unsigned kMaxFrame = 0xfff;

// FRU ids and types the power side reports.
inline constexpr std::uint8_t kFruBpc = 0x80;        // bulk power controller, cage 0xff
inline constexpr std::uint8_t kFruDca = 0x90;        // first DCA of a cage
inline constexpr std::uint8_t kFruTypeSwitchDca = 0x46;
inline constexpr std::uint8_t kFruTypeBpc = 0x01;
inline constexpr unsigned kBpcCage = 0xff;

struct VirtualPort {
  std::uint32_t vport = 0;
  bool up = true;
};

// How a VPD image is answered: as it is, blank (byte 0 0xFF), or with a
// wrong checksum and its fields intact (VpdImages.h).
enum class VpdMark : std::uint8_t { Good, Blank, BadChecksum };

struct Fru {
  unsigned cage = 0;
  std::uint8_t id = 0;
  std::uint8_t type = 0;
  std::uint32_t level = 0;
  std::vector<std::uint8_t> eeprom;   // VPD image, may be empty (made from the FRU's place)
  std::vector<std::uint8_t> eeprom2;  // the second BPA's own image of a BPA FRU, may be empty
  VpdMark mark = VpdMark::Good;       // per BPA for the BPA's FRUs
  VpdMark mark2 = VpdMark::Good;
  bool active = true;                // deactivated (0x10) until activated (0x11)
  // The microcode side: the port address behind the BPC (0 for the BPC,
  // else the id unless described), whether its partner is there and up,
  // its registers and FEPROMs (FruFeprom.h).
  std::optional<std::uint8_t> portAddr;
  bool redundant = true;
  FruFeprom fw;
  std::uint8_t port() const { return portAddr ? *portAddr : (id == 0x80 ? 0 : id); }
};

// The FRU of a frame's BPA (cage 0xff) whose image holds the frame's MTMS:
// 8 characters of type-model, 7 of serial.
inline constexpr std::uint8_t kFruFrameMtms = 0x01;
inline constexpr std::size_t kMtmsSize = 15;

struct PowerFrame {
  unsigned number = 0;
  std::vector<VirtualPort> bpas;  // one or two BPA ports
  std::uint32_t level = 0;        // code level of the bulk power controller
  std::vector<Fru> frus;          // in the order the BPA lists them
  std::map<unsigned, std::uint8_t> cageLeds;  // LED state the BPC set per cage
  // The frame's MTMS (type-model and serial, 15 characters; generated from
  // the frame number when the description gives none), the image of its
  // frame MTMS FRU; whether it carries a PMU (its frame record says so);
  // the I/O power status byte and whether all I/O was powered on.
  std::string mtms;
  bool pmu = false;
  std::uint8_t ioStatus = 0x01;
  bool ioPoweredOn = false;
  // The BPC runs in boot mode (answers 0x53) until a BPC image is loaded;
  // minlic mode by BPA port; the boot-mode MTMS field blank.
  bool bootMode = false;
  std::map<std::uint32_t, bool> minlic;
  bool mtmsFieldBlank = false;
  // The power status (0x97) the BPCs answer in place of the one made from
  // the peer port's state: byte 0 the reference-code bits, byte 1 the AC
  // and power-fail bits.
  std::optional<std::array<std::uint8_t, 2>> powerStatus;
  // Fans, bias and async acknowledgements of the engineering commands.
  BpcEngState eng;
};

// A management console as the hardware server describes it to the tools:
// its address, its MTMS (bytes 0-3 type, 4-6 model, 7 blank, 8-14 serial;
// generated from the address when the description gives none) and the
// frames whose BPA ports it manages (empty: every BPA port).
struct ConsoleInfo {
  std::uint32_t ip = 0;
  std::string mtms;
  std::vector<unsigned> frames;
};

enum class BoardKind { NSB, ISB };

// A switch chip's registers: what was written (or preset by the
// description); the others read their power-on value, and the receiver
// state, neighbour and port-id registers follow the links (ChipRegisters.h).
struct SwitchChip {
  std::map<std::uint32_t, std::uint32_t> regs;
  bool mute = false;                      // answers every read with 0xffffffff
  std::map<unsigned, std::uint16_t> rcvr;  // port -> receiver state half-word in place of the links'
};

struct SwitchBoard {
  unsigned frame = 0;
  unsigned cage = 0;
  BoardKind kind = BoardKind::NSB;
  // Where the board stands in the network as cabled: its physical plane
  // (1-8) and its logical number in that plane (ISBs 1..i, NSBs after
  // them); 0 when the description does not say.
  unsigned plane = 0;
  unsigned logical = 0;
  std::uint16_t risers = 0xffff;  // bit r: riser r present
  // Risers other than a plain one: id byte (0x82 optical, 0x83 wrap, any
  // byte; bit 7 clear: nothing plugged), BIST signature word, I2C cable word.
  std::map<unsigned, std::uint8_t> riserIds;
  // The low-level JTAG scan: the chip the last instruction selected (-1:
  // none) and the bits shifted out of its ring since.
  int scanChip = -1;
  std::uint64_t scanBits = 0;
  std::map<unsigned, std::uint32_t> riserBist;
  std::map<unsigned, std::uint16_t> riserI2c;
  bool powered = true;
  std::array<SwitchChip, kChipsPerBoard> chips;
  // The board's DCA: its interface level, its scratch record, its attention
  // indicator and identify LEDs, and the asyncs it sent that wait for their
  // acknowledgement (by sequence number).
  std::uint16_t interfaceLevel = 2;
  std::array<std::uint8_t, 32> fsm{};
  std::uint8_t attnState = 0;
  std::map<std::string, std::uint8_t> leds;  // by LED location code
  std::uint16_t asyncSeq = 0;                // last sequence number given out
  std::set<std::uint16_t> unacked;
  std::map<std::uint16_t, unsigned> acks;    // acknowledgements received, by sequence number
  std::optional<HwFrame> lastAsync;          // the last async sent, as sent
  // Resend: an async still unacknowledged resendMs (scaled) after it went
  // out is sent again, at most resendTimes times; 0 ms: never.
  unsigned resendMs = 0;
  unsigned resendTimes = 1;
  struct Resend {
    HwFrame frame;
    std::chrono::steady_clock::time_point due;
    unsigned left = 0;
  };
  std::map<std::uint16_t, Resend> resends;  // by sequence number
  // What the engineering commands reach (EngineeringState.h).
  DcaEngState eng;
};

struct Adapter {
  bool present = false;
  bool functional = false;
  std::vector<std::uint8_t> vpd;  // its VPD image, may be empty (made from its place)
  VpdMark vpdMark = VpdMark::Good;
  std::map<std::uint32_t, std::uint64_t> scom;
  // The service packet waiting in its receive buffer, in the layout it was
  // sent in (port, 0, count low byte first, 8 route bytes, 24 data bytes);
  // empty when none waits.
  std::vector<std::uint8_t> servicePacket;
};

struct Cec {
  unsigned frame = 0;
  unsigned cage = 0;
  std::vector<VirtualPort> csps;  // one or more CSP ports
  std::string mtms;
  std::string model;
  std::string loccode;
  std::string name;
  // The adapters' microcode level: bytes 8-15 of the microcode table (8)
  // until an image is written there; at most 8 characters, zero-padded.
  std::string ucodeLevel;
  bool powered = true;
  std::array<Adapter, kAdaptersPerCec> adapters;
  std::map<std::uint32_t, CspTable> tables;  // by table (file) id; made on first use
  CspState csp;                               // the service processor's own settings
  std::optional<HwFrame> lastAsync;           // the CSP's last async, as sent
};

enum class EndKind { Switch, Adapter, Wrap };

// One end of a cable: a switch chip port, an adapter port, or a wrap plug.
struct CableEnd {
  EndKind kind = EndKind::Wrap;
  unsigned frame = 0;
  unsigned cage = 0;
  unsigned chip = 0;
  unsigned port = 0;
  bool operator==(const CableEnd&) const = default;
};

struct Cable {
  CableEnd a;
  CableEnd b;  // kind Wrap: a wrap plug on `a`
  bool faulty = false;  // carries no good pattern (a port self-test fails over it)
};

class ClusterModel {
 public:
  std::vector<PowerFrame> frames;
  std::vector<SwitchBoard> switches;
  std::vector<Cec> cecs;
  std::vector<Cable> cables;
  std::vector<ConsoleInfo> consoles;  // described consoles only
  TodRing tod;  // the adapters' common time of day (TodRing.h)

  // Adds what the description leaves implied: the bulk power controller FRU
  // of every frame and the switch-board DCA of every switch board's cage.
  void complete();
  // Consistency of the whole model; empty when sound, else the first fault.
  std::string validate() const;

  // Look-ups, linear scans over small vectors.
  const PowerFrame* frame(unsigned number) const;
  const PowerFrame* frameOfBpaPort(std::uint32_t vport) const;
  const Cec* cecOfCspPort(std::uint32_t vport) const;
  const SwitchBoard* switchAt(unsigned frame, unsigned cage) const;
  const Cec* cecAt(unsigned frame, unsigned cage) const;
  const VirtualPort* port(std::uint32_t vport) const;
  PowerFrame* frame(unsigned n) { return mut(std::as_const(*this).frame(n)); }
  PowerFrame* frameOfBpaPort(std::uint32_t v) { return mut(std::as_const(*this).frameOfBpaPort(v)); }
  Cec* cecOfCspPort(std::uint32_t v) { return mut(std::as_const(*this).cecOfCspPort(v)); }
  SwitchBoard* switchAt(unsigned f, unsigned c) { return mut(std::as_const(*this).switchAt(f, c)); }
  Cec* cecAt(unsigned f, unsigned c) { return mut(std::as_const(*this).cecAt(f, c)); }
  VirtualPort* port(std::uint32_t v) { return mut(std::as_const(*this).port(v)); }
  bool isBpaPort(std::uint32_t vport) const;

  // Ports in description order; only those up when upOnly.
  std::vector<std::uint32_t> bpaPorts(bool upOnly = true) const;
  std::vector<std::uint32_t> cspPorts(bool upOnly = true) const;

  // The far end of whatever is cabled to `end`, if anything.
  std::optional<CableEnd> farEnd(const CableEnd& end) const;
  // The cable (or wrap plug) at `end`, or null.
  const Cable* cableAt(const CableEnd& end) const;

 private:
  template <class T>
  static T* mut(const T* p) { return const_cast<T*>(p); }
};

std::string describe(const CableEnd& end);
// "ZX00-A04" and the frame number as a 7-digit serial.
std::string defaultFrameMtms(unsigned frame);  // "sw:1:2:0:3", "sma:5:1:0:0", "wrap"

}  // namespace hwsim
