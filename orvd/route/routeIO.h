// Routing's table transfer: moves an adapter's route and path tables, the
// route and path valid words of its CEC's MP flags, its MP-available and
// broadcast registers, and a switch board's MLT registers between the route
// task and the hardware.
//
// Every operation builds its requests on the packet library it was given
// (the route task's, queue 3), releases them with QueueRequests(0) and returns at
// once: the replies come back later on ROUTE_MSGQ, each with the tag it was
// sent with in user1, and routeIO never waits for one. The operations that
// change hardware do nothing on a backup console beyond one "Not SNM" trace
// line; the packet library refuses any write that still reaches it there.
//
// CSP tables of an adapter with chip c (the location's chip field):
//   5 / 0x8005  route set k, destination d: slice c x 0x8000, entry k x 0x2000 + d x 8
//   6 / 0x8006  destination d:              slice c x 0x2000, entry d x 8
//   3           the CEC's MP flags (no slices): route valid word 0x30 + 4c,
//               path valid word 0x70 + 4c
// Route and path entries go most significant byte first; the MP flag words
// least significant byte first, as the adapter bring-up writes that record.
//
// A run of n entries goes out in loads of at most 128 entries (one request
// each): one load of n for n in 1-128, one of 128 for n of 0 or less, else
// n / 128 full loads and one of n mod 128 when that is not 0. A run never
// reaches past the adapter's 1024 entries: a longer one is cut there.
//
// Owner: the route controller keeps one object for its life, on the route
// task's packet library. Thread: the route thread only (the library's
// pending list has no lock). No state between calls.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "LocId.h"

class AdapterRoutes;
class PathTable;
class PktLib;

class routeIO {
 public:
  // Every request goes out on `pkt`, which outlives this object.
  explicit routeIO(PktLib& pkt) : pkt_(pkt) {}

  // Request tags (user1) of the operations that use a fixed one.
  static constexpr std::uint8_t kFlashTag = 0x13;     // updateHWfromFlash
  static constexpr std::uint8_t kClearMPTag = 0x27;   // clearMPflags
  // commitFlag values whose download ends with an update from the flash copy.
  static constexpr std::uint8_t kCommitRecable = 3;
  static constexpr std::uint8_t kCommitLinkUp = 0x19;

  // Entries of one route set or of the path table, and of one load.
  static constexpr int kMaxEntries = 1024;
  static constexpr int kLoadEntries = 128;

  // Writes entries 0 .. num_endpts-1 of AR's four route sets into table 5;
  // `magic` = the requests of the download (the replies to wait for). With
  // commitFlag 3 or 0x19 the adapter then takes them from the flash copy
  // (updateHWfromFlash, not counted). Backup: nothing, `magic` untouched.
  int downloadRoutes(AdapterRoutes* AR, loc_id_t loc, int num_endpts, unsigned char commitFlag,
                     int& magic);
  // The same for PT into table 6.
  int downloadPaths(PathTable* PT, loc_id_t loc, int num_endpts, unsigned char commitFlag,
                    int& magic);
  // Reads entries 0 .. num_endpts-1 of route set `table` (0-3) of table 5
  // back, tag 0; on every console (a backup's close comes back with code 3).
  int uploadRoutes(loc_id_t loc, int num_endpts, int table);
  // The same for the path table (table 6).
  int uploadPaths(loc_id_t loc, int num_endpts);
  // Asks the CSP to update the adapter's own table from its flash copy for
  // `amt` entries from entry `index` of the slice; `table` 0: routes (5),
  // any other: paths (6). Two requests, tag 0x13.
  int updateHWfromFlash(loc_id_t loc, int table, int index, int amt);

  // Writes `flag` into the adapter's route valid word (`type` 0) or path
  // valid word (any other) of table 3; open and close carry `corr`.
  int downloadMPflags(loc_id_t loc, int flag, int type, unsigned char corr);
  // Reads the CEC's eight route (`type` 0) or path valid words; master only.
  int uploadMPflags(loc_id_t loc, int type);
  // Rewrites the route and path valid words of the CEC of the list's first
  // location: 0 for the listed chips and the chips the device database does
  // not list, `topology` for the others. An empty list does nothing.
  int clearMPflags(std::list<loc_id_t>& smaList, int topology);
  // Sets bit 60 of the adapter's SCOM register 0x6050 (write under mask).
  int setMPavail(loc_id_t loc);
  // Writes `reg` into the adapter's four broadcast registers; `index` is not
  // used.
  int downloadBcast(loc_id_t loc, std::uint64_t reg, int index);
  // Reads the four broadcast registers; master only; `index` is not used.
  int uploadBcast(loc_id_t loc, int index);

  // Writes register 0x92 of the eight chips of the switch board at `loc`,
  // chip i taking mlt[i], in one JTAG request (other than eight values:
  // refused by the packet library with code 10).
  int downloadMLT(loc_id_t loc, std::vector<std::uint32_t>& mlt);
  // Reads registers 0x34, 0x44 and 0x92 of the eight chips; on every console.
  int uploadMLT(loc_id_t loc);

 private:
  // The mask with bit `chip` set (0 for a chip outside 0-7).
  unsigned char chipMapper(int chip);

  PktLib& pkt_;
};
