// `Switch`: the base of the init task's objects for one switch board (eight
// chips of eight ports in one cage of a frame, reached by JTAG through the
// frame's DCA). `SwitchInit` carries a board through its initialisation,
// `SwitchEvent` handles its riser changes, link-ups and neighbour checks
// afterwards. The base holds the board's location and state, the expected
// replies (one entry per request, removed by its reply), the port-id
// registers read, the send-enable port mask, the adapters found behind node
// ports for the init task to bring in, and what both derived objects share:
// riser byte decoding, DCA error reports, link predicates, the neighbour
// register check and the send-enable write.
//
// Owner and thread: the init task keeps the objects by value in its lists
// and copies them there; each is made on the bring-up context
// (InitContext.h) and works through its handles; every member runs on the
// init thread, nothing is locked. Requests go through the context's packet
// library `pkt`; the device database, the endpoint map and the event log
// carry their own locks.
//
// Ports 0-3 of a chip leave the board through risers; ports 4-7 are the
// on-board links (port 4+j of chip c meets port 4+c of chip 4+j). A port
// mask has bit 0x80 >> port; a chip mask bit 1 << chip.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <vector>

#include "DevTypes.h"
#include "FRU_loc_id_t.h"
#include "InitContext.h"
#include "LocId.h"
#include "SMAEvent.h"

class DCA_MSG;
struct tqx_register_t;
class SwJtagRead_MSG;
class SwJtagMask_MSG;

enum op_t : std::uint32_t { OP_INIT = 1, OP_EVENT = 2, OP_POWER_ON = 3 };

enum board_state_t : std::int32_t {
  S_FRAME_DOWN = -1,
  S_UNKNOWN = 1,
  S_POWERED_ON = 2,
  S_INIT_STARTED = 3,
  S_ENABLE = 4,
  S_INITIALIZED = 5,
  S_UNUSEABLE = 6,
};

// Kinds of expected reply, the index of `ack_list`.
enum S_ACK_type_t : std::uint32_t {
  JREAD = 0,       // register address of a JTAG read
  JREADCONNX = 1,  // register address of a connection-register read
  JWRITE = 2,      // register address of a JTAG write
  JWRITED = 3,     // register address of a multi-value write
  JWRITEM = 4,     // register address of a masked write
  QRIS = 5,        // 5: riser inventory
  QI2C = 6,        // 6: riser I2C registers
  QSTAT = 7,       // 7: power status
  QBIST = 8,       // riser number 1-16 of a riser BIST read
  DCAREAD = 9,
  SW_MAX_ACK_TYPE = 10,
};

using lnkup_type_t = SMAEvent::lnkup_type_t;

// An adapter found behind a node port, for the init task to bring in.
struct node_lnk_t {
  loc_id_t loc;                // the adapter chip
  std::uint32_t port = 0;      // its port (kNotFilled when not known)
  loc_id_t sw_nbr_loc;         // the switch chip
  std::uint32_t sw_nbr_port = 0;
  lnkup_type_t lnkup_type = SMAEvent::SMA_UNKNOWN;
};

// Switch chip registers.
enum : std::uint32_t {
  R_RCVR_0B = 0x0b,
  R_ENABLES1F = 0x1f,
  R_REG_20 = 0x20,
  R_ERREP_23 = 0x23,
  R_ERREP_24 = 0x24,
  R_ERREP_27 = 0x27,
  R_CHIPREP_29 = 0x29,
  R_DIAGSTAT = 0x30,
  R_TOD_HIGH = 0x32,
  R_LOCID = 0x34,
  R_BIST = 0x36,
  R_RESET_40 = 0x40,
  R_RESET_41 = 0x41,
  R_RESET_42 = 0x42,
  R_NBR_94 = 0x94,
  R_PORTIDS = 0x9c,
};
inline constexpr std::uint32_t REG24_DEFAULT = 0xff0000ff;
inline constexpr std::uint32_t kNotFilled = 0xdeadbeef;  // a port or value not filled in
inline constexpr std::uint32_t kPortIdsUnset = 0xffffffff;

// Riser positions: riser r (0-15) carries ports 2-3 (even r) or 0-1 (odd r)
// of chip kRiserChip[r]; chip c's ports 0-1 are on riser number
// kChipRiser[c] (1-16), its ports 2-3 on the one below.
inline constexpr unsigned kRiserChip[16] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};
inline constexpr unsigned kChipRiser[8] = {10, 6, 14, 2, 16, 4, 12, 8};
// The riser number (1-16) carrying cable port 0-3 of a chip.
inline constexpr unsigned riserNumber(unsigned chip, unsigned port) {
  return kChipRiser[chip & 7] - (port >= 2 ? 1 : 0);
}

// Location helpers: the same chip is frame, cage and chip equal; a location
// is empty when 0, an adapter's when all but its type is 0.
inline bool sameChip(loc_id_t a, loc_id_t b) { return (a.word & 0x00ffffffu) == (b.word & 0x00ffffffu); }
inline bool sameCage(loc_id_t a, loc_id_t b) { return a.frame() == b.frame() && a.uid() == b.uid(); }
inline bool emptyLoc(loc_id_t l) {
  return l.word == 0 || (l.type() == SMA && (l.word & ~(loc_id_t::kTypeMask << loc_id_t::kTypeShift)) == 0);
}

class Switch : public InitHandles {
 public:
  std::list<node_lnk_t> node_links;  // adapters found up, for checkSMALinksUp
  std::list<loc_id_t> newSMAs;
  op_t optype = OP_INIT;
  loc_id_t locid;  // the board; the chip field holds the last chip worked on
  std::array<std::vector<std::uint32_t>, SW_MAX_ACK_TYPE> ack_list;
  std::uint16_t switch_num = 0;
  std::uint32_t port_ids_rcvd[8];  // last 0x9c per chip; kPortIdsUnset until read
  std::uint8_t sendEnablePortmask = 0;
  board_state_t state = S_UNKNOWN;

  Switch(InitContext& context, loc_id_t loc);
  Switch(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage);
  Switch(const Switch&) = default;
  Switch& operator=(const Switch&) = default;

  // Virtual operations, in slot order.
  virtual ~Switch();
  // DCA_SWJTAGREAD reply; the base digests nothing: 0.
  virtual int SwJtagReadResp(SwJtagRead_MSG* m);
  // DCA_SWJTAGMASK reply: removes the JWRITEM entries it answers; 0, or 12
  // after an error reply (reported).
  virtual int SwJtagMaskResp(SwJtagMask_MSG* m);
  // One port's neighbour location word checked against the device database
  // and recorded there; 0, or 3 when a status write failed.
  virtual int checkNbrRcvd(unsigned chip, unsigned port, std::uint32_t nbr);
  // The send-enable register 0x1f of a chip as read; the base: 0.
  virtual int checkSendEnables(unsigned chip, std::uint32_t value);
  // The outstanding expected replies to the init log.
  virtual void printACKs();
  // Writes `value` with the send-enable port mask in bits 8-15 to register
  // 0x1f of `chip` (JWRITE 0x1f) and releases it.
  virtual void updateSendEnables(std::uint32_t value, unsigned chip);

  op_t getOptype() const { return optype; }
  void setOptype(op_t t) { optype = t; }
  board_state_t boardState() const { return state; }
  void changeState(board_state_t s) { state = s; }
  void setSwitchNum(std::uint16_t n) { switch_num = n; }
  void setEnablePortmask(std::uint8_t m) { sendEnablePortmask = m; }
  bool inPortMask(unsigned port) const { return port < 8 && (sendEnablePortmask & (0x80u >> port)) != 0; }
  void clearNodeLinks() { node_links.clear(); }

  // Expected replies; each list is a short vector, searched linearly.
  void addACK(S_ACK_type_t kind, std::uint32_t value) { ack_list[kind].push_back(value); }
  void removeACK(S_ACK_type_t kind, std::uint32_t value);  // the first equal entry, if any
  bool findACK(S_ACK_type_t kind, std::uint32_t value) const;
  std::size_t ackCount(S_ACK_type_t kind) const { return ack_list[kind].size(); }

  // The board location with chip field `chip`.
  loc_id_t chipLoc(unsigned chip) const { return loc_id_t(locid).setChip(chip); }

  // Link kinds of a port of this board.
  static bool switch2switchLink(unsigned chip, unsigned port) { return chip < 4 && port < 4; }
  static bool switch2switchLink(unsigned type, unsigned chip, unsigned port) {
    return port < 4 && (chip < 4 || (type == ISB && chip < 8));
  }
  static bool onBoardLink(unsigned /*chip*/, unsigned port) { return port >= 4 && port < 8; }
  static bool switch2adapterLink(unsigned chip, unsigned port) { return chip >= 4 && chip < 8 && port < 4; }
  static bool switch2adapterLink(unsigned type, unsigned chip, unsigned port) {
    return type == NSB && switch2adapterLink(chip, port);
  }
  static bool switch2adapterLink(loc_id_t loc, unsigned port) {
    return switch2adapterLink(loc.type(), loc.chip(), port);
  }

  // Riser type of a riser id byte: 5 none, 3 wrap plug, 128 bad, 1-2, 4.
  static std::uint8_t decodeRiserByte(std::uint8_t b);
  // Reports an error reply and returns its return code; code 4 (frame
  // down) also marks the board's devices unreachable and the board
  // S_FRAME_DOWN.
  int DCApktError(DCA_MSG* m);
  // Ports 0-3 of `chip` with a neighbour in the device database (port mask).
  std::uint8_t getActiveNodePorts(unsigned chip);
  // Clears the back-links of the former partners of (a, pa) and (b, pb) in
  // the device database; always true.
  bool consistencyCheck(loc_id_t a, unsigned pa, loc_id_t b, unsigned pb);

  // The neighbour port of `port` from chip `chip`'s port-id word.
  std::uint32_t nbrPort(unsigned chip, unsigned port) const {
    return (port_ids_rcvd[chip & 7] >> (28 - 4 * (port & 7))) & 0xf;
  }

 protected:
  // "<who>: error (s0 s1 s2 ) in msg from f<frame>-<cage>"
  void errorLine(const char* who, const DCA_MSG* m) const;
  // An error reply's bookkeeping: one entry of each kind per register the
  // reply names, the addresses taken from the first chip with a list.
  void removeErrorACKs(const std::vector<tqx_register_t> (&regvals)[8], unsigned regcnt,
                       std::initializer_list<S_ACK_type_t> kinds);
  // The FRU location of the board (cage type switch cage) with the given
  // port, chip, card and kind.
  FRU_loc_id_t fruLoc(unsigned port, unsigned chip, unsigned card, unsigned type) const;
};

// A serviceable switch hardware entry (value 0x100); an event-log exception
// is traced and the caller goes on.
void logSwitchError(std::uint8_t component, std::uint16_t code, FRU_loc_id_t fru, const char* text,
                    const unsigned char* data = nullptr, unsigned dataLen = 0);
// A system event with one, two or five 32-bit integer arguments; an
// exception is traced ("... exception for <what>", the name when null).
void logSwitchEvent(std::uint16_t id, const char* name, std::initializer_list<std::uint32_t> values,
                    const char* what = nullptr);
// A "SYSEVENT: " line of the init log, formatted (at most 255 characters).
void syseventf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The device database with the daemon's location words, each call on a
// handle of its own (the tables are the process's).
namespace swdb {
devdb::status_t status(loc_id_t l, unsigned port);
devdb::status_t status(loc_id_t l);
int setStatus(loc_id_t l, unsigned port, devdb::status_t s);
int setStatus(loc_id_t l, devdb::status_t s);
int setStatuses(loc_id_t l, devdb::status_t s);
// 0 when a link record exists (the neighbour may be empty), else 4; the
// neighbour is left as given when there is none.
int neighbor(loc_id_t l, unsigned port, loc_id_t& nbr, unsigned& nbrPort);
int expNeighbor(loc_id_t l, unsigned port, loc_id_t& nbr, unsigned& nbrPort);
int link(loc_id_t a, unsigned pa, loc_id_t b, unsigned pb);
int clearNeighbor(loc_id_t l, unsigned port);
std::uint8_t riserType(loc_id_t l, unsigned port);
int setRiserType(loc_id_t l, unsigned port, std::uint8_t type);
// Fills network and plane in place; 19 when the database has none.
int networkPlane(loc_id_t& l);
}  // namespace swdb
