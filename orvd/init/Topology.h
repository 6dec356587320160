// The records of topology recognition and the cable-label helpers.
//
// A switch board has eight chips of eight ports; ports 0-3 leave the board
// by cable, ports 4-7 join the board's chips. Recognition compares two
// wiring tables of `board` records, the actual one read from the link table
// and the theoretical one of the chosen hypothesis, and keeps the planes it
// found in `numSwitchInPlane` and `physSwitch` lists. The work area itself
// lives in TopologyRecognition (TopologyRecognition.h); the records here are
// plain values, used on the init thread only.
//
// The label helpers name the connector a cable plugs into: "C%d-T%d" on a
// switch board (connector 1-16, port 1-2), "H%d-Q%d" on an adapter (book 1
// or 4, port 1-4). They are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "LocId.h"

// Boards a wiring table holds: indices 1-48, index 0 unused.
inline constexpr int kMaxPlaneBoards = 48;
inline constexpr int kBoardSlots = kMaxPlaneBoards + 1;

// The neighbour of one cable port. In the actual table nbr_bd is -1 (no
// neighbour, the other fields -1 too), 0 an adapter (chip and port are the
// adapter's), 1..n a board of the plane by actual index, n+1 a switch board
// outside the plane. In the theoretical table it is the logical board
// number, 0 where the hypothesis puts nothing; all -1 where unfilled.
struct port_nbr {
  std::int32_t nbr_bd = -1;
  std::int32_t nbr_chip = -1;
  std::int32_t nbr_port = -1;
};

struct chip_nbrs {
  port_nbr port[4];  // cable ports 0-3
};

// One switch board of a wiring table.
struct board {
  std::int32_t num = 0;         // logical number (theo), the one assigned (swch)
  std::uint32_t check_val = 0;  // swch: the score it was identified at
  chip_nbrs chip[8];
  loc_id_t chipLoc[8];          // swch: chip c's location (its chip field c)
};

// A plane as discovery found it.
struct numSwitchInPlane {
  std::uint32_t plane_id = 0;
  std::uint32_t num_switch = 0;
};

// A switch board placed in a plane.
struct physSwitch {
  std::uint32_t frame = 0;
  std::uint32_t uid = 0;  // the cage
  std::uint32_t plane_id = 0;
};

// A board still to visit while a plane is built.
struct frame_uid {
  std::uint32_t frame = 0;
  std::uint32_t uid = 0;
};

// Connector and connector port of a switch chip's port. A chip outside 0-7
// leaves *rSlot as it was and sets only *tVal.
void getSwitchPort(int chip, int port, unsigned int* rSlot, unsigned int* tVal);
// Book and port of an adapter chip; a chip outside 0-7 changes neither.
void getAdapterPort(int chip, unsigned int* hBook, unsigned int* qVal);
// False for the adapter ports of a switch board (ports 0-3 of chips 4-7),
// true for switch-to-switch and on-board ports.
bool s2sPort(int chip, int port);
// The labels as text: "C%d-T%d" and "H%d-Q%d".
std::string switchPortLabel(int chip, int port);
std::string adapterPortLabel(int chip);
