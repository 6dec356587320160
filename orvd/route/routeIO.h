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
#include <string>
#include <vector>

#include "LocId.h"
#include "RouteTrace.h"

class AdapterRoutes;
class PathTable;
class PktLib;

class routeIO : public routetrace::Logged {
 public:
  // Every request goes out on `pkt`, which outlives this object.
  // Lines go to `log`'s route log (none: no lines).
  explicit routeIO(PktLib& pkt, RouteLogging* log = nullptr) : Logged(log), trace(log), pkt_(pkt) {}

  // Request tags (user1) of the operations that use a fixed one.
  static constexpr std::uint8_t kFlashTag = 0x13;     // updateHWfromFlash
  static constexpr std::uint8_t kClearMPTag = 0x27;   // clearMPflags
  static constexpr std::uint8_t kDeltaTag = 7;        // delta transfers
  static constexpr std::uint8_t kDeltaReadTag = 9;    // uploadDeltas' open and close
  static constexpr std::uint8_t kRerouteTag = 0x29;   // dlValidAdapDeltas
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

  // Delta transfers (routeIODeltas.cpp). Route words come four per
  // destination of `index` (word 4j + k: route set k of index[j]); `valid`
  // marks the words to write. Entry (k, d) of a slice lies at
  // (k x 1024 + d) x 8. Tags: 7 on the transfers, 0x13 on the updates from
  // flash, 0x29 on the re-route transfer, 9 on the read-back's open and close.
  //
  // One open, a write per valid word, the close, into table 5 (`origin` 1;
  // with commitFlag 3 each written entry is then updated from flash) or
  // 0x8005 (`origin` 2, opened with mode commitFlag). The requests queued
  // (V + 2, or 3V + 2 with the updates), -1 when regs is not 4 per index,
  // 0 on a backup.
  int dlValidDeltaRoutes(loc_id_t loc, const std::vector<std::uint64_t>& regs, const std::vector<int>& index,
                         const std::vector<bool>& valid, unsigned char origin, unsigned char commitFlag);
  // Each valid word into 0x8005 by an open of its own entry, a write and a
  // close: 3 requests per valid word; 0 on a backup.
  int dlValidAdapDeltas(loc_id_t loc, const std::vector<std::uint64_t>& regs, const std::vector<int>& index,
                        const std::vector<bool>& valid);
  // Every word, `amt` entries per route set and destination (word
  // (4j + k) x amt + e is entry index[j] + e of route set k), by the load
  // rule; the close's result, -1 when regs is not 4 x amt per index or a
  // run would leave the route set, 0 on a backup.
  int downloadDeltaRoutes(loc_id_t loc, const std::vector<std::uint64_t>& regs, const std::vector<int>& index,
                          int amt, unsigned char origin, unsigned char commitFlag);
  // The path words as entries index, index + 1, ... of table 0x8006; the
  // close's result, -1 for a run outside the table, 0 on a backup.
  int downloadDeltaPaths(loc_id_t loc, const std::vector<std::uint64_t>& regs, int index);
  // Reads `amt` entries from entry `index` of route set `subtable` of 0x8005
  // (`table` 0) or of 0x8006 (`table` 1), the reads tagged `corr`; on every
  // console. The close's result, -1 for a subtable above 3 or another table.
  int uploadDeltas(loc_id_t loc, int index, int table, int subtable, int amt, unsigned char corr);

  // Test input files (routeIOFiles.cpp): the hexadecimal words of
  // "/tmp/Routing.routes.in" / "/tmp/Routing.paths.in" (under QEL_ROOT),
  // separated by white space, appended to `regs`; `amt` = how many. A word
  // counts only when white space follows it; a token that is not a
  // hexadecimal number (a 0x prefix is accepted) ends the reading, keeping
  // the words before it. The file is read only when it is a regular file,
  // not a symbolic link, owned by root or this process's user and writable
  // by its owner alone. 0, or -1 (regs and amt unchanged) when it cannot be
  // opened or is refused. On every console.
  int getRoutesFromFile(std::vector<std::uint64_t>& regs, int& amt);
  int getPathsFromFile(std::vector<std::uint64_t>& regs, int& amt);
  // The reading itself, on the text of a file.
  static int parseWords(const std::string& text, std::vector<std::uint64_t>& words, std::string& badToken);

  struct FileTexts;

  // Writes register 0x92 of the eight chips of the switch board at `loc`,
  // chip i taking mlt[i], in one JTAG request (other than eight values:
  // refused by the packet library with code 10).
  int downloadMLT(loc_id_t loc, std::vector<std::uint32_t>& mlt);
  // Reads registers 0x34, 0x44 and 0x92 of the eight chips; on every console.
  int uploadMLT(loc_id_t loc);

 private:
  int getWordsFromFile(const FileTexts& t, std::vector<std::uint64_t>& regs, int& amt);
  // The mask with bit `chip` set (0 for a chip outside 0-7).
  unsigned char chipMapper(int chip);

  // The route log's lines of the transfer.
  routetrace::FixedTracer trace;
  PktLib& pkt_;
};
