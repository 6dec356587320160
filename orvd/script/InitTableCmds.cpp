/*
 * Clears, writes and reads the adapter tables of the CEC that SET chose. The first two pass frame
 * and cage to the run's ScriptTables and return its result, so a -1 from there stops the script.
 * READSMA works alone: it sends one read at a time, waits for the reply, and lets ScriptTables
 * print it before building the next.
 */
#include "InitTableCmds.h"

#include <ostream>

#include "CSP_MSG.h"
#include "LocId.h"
#include "MsgTypes.h"
#include "PktTbl.h"
#include "ScriptState.h"
#include "ScriptTables.h"

namespace {

constexpr std::uint32_t kAdapterInitTable = 4;
constexpr std::uint32_t kOscOffset = 0x20;
// Ends at 0x20 + 0x100 = 0x120, exactly where the first group starts.
constexpr std::uint32_t kOscBytes = 0x100;       // eight 32-byte entries
constexpr std::uint32_t kGroupOffset = 0x120;
constexpr std::uint32_t kGroupBytes = 0x1C0;     // fourteen entries
constexpr unsigned kGroups = 8;
constexpr unsigned kNoEntryNumber = 8;
constexpr const char* kGoodRead = "\nCSP Table return code good, see ORV_Init.log for data\n";

}  // namespace

int ClearLIDS::getargs(std::vector<int>) { return 0; }

int ClearLIDS::execute(std::vector<int>) { return tbl.tables().zeroLids(state().frame, state().cage); }

int WriteSmaCmd::getargs(std::vector<int>) { return 0; }

int WriteSmaCmd::execute(std::vector<int>) {
  return tbl.tables().writeMasterInitTables(state().frame, state().cage);
}

int ReadSmaCmd::getargs(std::vector<int>) { return 0; }

int ReadSmaCmd::execute(std::vector<int>) {
  // Chip 0's adapter location of the CEC SET chose: the table's offsets
  // are then the CSP's own.
  const loc_id_t loc = loc_id_t::make(state().frame & 0xfffu, state().cage & 0xffu, 0, SMA, 0, 0);
  // A reply with a non-zero return code prints nothing but still counts as 0, so the remaining
  // reads go on. The cast holds because complete passes on only replies of type CSP_READTBL.
  auto read = [&](std::uint32_t offset, std::uint32_t bytes, const auto& print) {
    pkt.ReadTableEntries(loc, kAdapterInitTable, offset, bytes, 0);
    return complete(CSP_READTBL, [&](MSG& m) {
      if (m.returncode != 0) return;
      out() << kGoodRead << '\n';
      print(static_cast<ReadTableEntries_MSG&>(m));
    });
  };
  if (read(kOscOffset, kOscBytes, [&](ReadTableEntries_MSG& r) { tbl.tables().printOscEntries(r); }) == -1)
    return -1;
  for (unsigned k = 0; k < kGroups; ++k) {
    // The last group, k = 7, starts at 0xD60 and ends at 0xF20.
    if (read(kGroupOffset + k * kGroupBytes, kGroupBytes,
             [&](ReadTableEntries_MSG& r) { tbl.tables().printTable(r, kNoEntryNumber); }) == -1)
      return -1;
  }
  return 0;
}
