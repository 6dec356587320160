/*
 * Clears, writes and decodes a CEC's adapter init table and MP flags for test scripts. The two
 * writers queue open, write and close requests through a local PktLib and send each batch with
 * QueueRequests; WriteAdapterInitTables first reads the adapters with readSMAinfo_from_file and
 * has MP_Regs supply the table bytes. ZeroLIDs brackets its writes with a download window, while
 * WriteAdapterInitTables queues no window request. The print functions take their record count
 * from goodRecords and pass each record through convertRecord before logging it.
 */
#include "AdapterTableScripts.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CSP_MSG.h"
#include "InitGlobals.h"
#include "MP_Regs.h"
#include "MP_Regs_Cmd_t.h"
#include "MSGQ.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "QelFile.h"

namespace {

// The most a CEC's test file may hold: a line for each of its adapters
// many times over.
constexpr std::size_t kTodInfoBytes = 64 * 1024;
constexpr std::uint8_t kTablePrint = 0x20;  // user1 of the helpers' table requests
constexpr std::uint32_t kMpFlagsTable = 3;
constexpr std::uint32_t kAdapterInitTable = 4;
constexpr std::uint32_t kTableOffset = 32;    // both tables start past a 32-byte header
constexpr std::uint32_t kMpFlagsBytes = 104;
// Eight slices of 640 bytes exactly, so the clearing loop in ZeroLIDs needs no shorter last write.
constexpr std::uint32_t kInitTableBytes = 5120;
constexpr std::uint32_t kWriteSlice = 640;    // 20 records per write
constexpr std::uint8_t kOpenWrite = 0x81;
constexpr std::uint8_t kCloseCommit = 1;
constexpr unsigned kInitTableEntries = 130;
constexpr std::uint16_t kZeroWindowSecs = 300;
constexpr const char* kWrite = "WriteAdapterInitTables";

// The SMA location of a CEC's chip 0 as the script names it.
loc_id_t targetLoc(unsigned frame, unsigned cage, unsigned network) {
  // The masks cut frame to 12 bits and cage to 8, so a larger script argument loses its high bits.
  return loc_id_t::make(frame & 0xfffu, cage & 0xffu, 0, SMA, 0, network);
}

// Keeps the low 32 bits of a pointer to suit the log's %x; the result is for tracing and cannot be
// turned back into an address.
unsigned addr32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// Record i of a good read, converted in place from the CSP's order and
// returned in host order.
MP_Regs_Cmd_t convertRecord(std::uint8_t* data, unsigned i) {
  std::uint8_t* rec = data + static_cast<std::size_t>(i) * MP_Regs_Cmd_t::kWireSize;
  PktLib::EndianConvert(rec, "bbbbiiihh");
  MP_Regs_Cmd_t r;
  // Copied instead of cast, because the reply's data need not be aligned for the record's 64-bit
  // fields. The size of MP_Regs_Cmd_t has to match kWireSize, or the fields no longer line up with
  // the record.
  std::memcpy(static_cast<void*>(&r), rec, sizeof r);
  return r;
}

void detailLine(const MP_Regs_Cmd_t& r) {
  initTrace(0,
            "             isValid %02x cmd %02x chipSelectMode %02x chipID %08x SCOMaddr %08x dataMask %.16" PRIx64
            "\n",
            r.isValid, r.cmd, r.chipSelectMode, r.chipID, r.SCOMaddr, r.dataMask);
}

// The records a good reply holds, at most `limit`; 0 for a failed reply or
// one without data.
unsigned goodRecords(const ReadTableEntries_MSG* m, unsigned limit) {
  if (m == nullptr || m->GetRet() != 0 || m->dataoffset == nullptr) return 0;
  // The division drops a partial record at the end: with 32-byte records, 100 bytes give 3.
  const unsigned n = m->bytecount / MP_Regs_Cmd_t::kWireSize;
  return n < limit ? n : limit;
}

}  // namespace

namespace adaptertables {

// Queues the requests and waits for no reply, so the 0 it returns says nothing about whether the
// CEC accepted them. The window request goes out in a batch of its own ahead of the table writes,
// and the end of the window is queued behind the last close.
int ZeroLIDs(Transport& link, unsigned int frame, unsigned int cage) {
  PktLib lib(INIT_MSGQ, link);
  const loc_id_t loc = targetLoc(frame, cage, 0);
  lib.CspBeginDownload(loc, kZeroWindowSecs, 0, 0);
  lib.QueueRequests(0);

  // One slice of zeros serves both tables, so kWriteSlice must not fall below kMpFlagsBytes.
  const std::vector<std::uint8_t> zeros(kWriteSlice, 0);
  lib.OpenWriteTable(loc, kMpFlagsTable, kTableOffset, kMpFlagsBytes, kOpenWrite, kTablePrint, 0);
  // Write offsets count from the start of the opened range, which already skips the header; hence
  // 0 and not 32.
  lib.WriteTableEntries(loc, kMpFlagsTable, 0, kMpFlagsBytes, zeros.data(), kTablePrint, 0);
  lib.CloseTableEntries(loc, kMpFlagsTable, kCloseCommit, kTablePrint, 0);
  lib.QueueRequests(0);

  lib.OpenWriteTable(loc, kAdapterInitTable, kTableOffset, kInitTableBytes, kOpenWrite, kTablePrint, 0);
  for (std::uint32_t off = 0; off < kInitTableBytes; off += kWriteSlice) {
    lib.WriteTableEntries(loc, kAdapterInitTable, off, kWriteSlice, zeros.data(), kTablePrint, 0);
    lib.QueueRequests(0);
  }
  lib.CloseTableEntries(loc, kAdapterInitTable, kCloseCommit, kTablePrint, 0);
  lib.CspEndDownload(loc);
  lib.QueueRequests(0);
  return 0;
}

// Adapters from lines ahead of a bad one are already in the list when 2 is returned, so a caller
// has to discard the list on failure.
int readSMAinfo_from_file(unsigned int frame, unsigned int cage, std::vector<sma_info>& list) {
  char name[64];
  std::snprintf(name, sizeof name, "orvtest.TODinfo.f%u-%u", frame, cage);
  const std::string path = qel::qelPath(name);
  std::string text;
  if (qel::readRegularFile(path, kTodInfoBytes, text) != 0) {
    const int e = errno;
    initTrace(0, "Failed to open file %s, errno %d - %s\n", path.c_str(), e, qel::fileError(e).c_str());
    return 1;
  }
  sma_info primary;
  std::size_t at = 0;
  for (int count = 1; at < text.size(); ++count) {
    // One line, or the next 63 characters of a longer one.
    const std::size_t nl = text.find('\n', at);
    // The newline belongs to its piece, so each pass moves on by at least one character. A
    // 70-character line without its newline in the first 63 is split, and each part must then
    // parse as five numbers by itself.
    const std::size_t end = std::min({nl == std::string::npos ? text.size() : nl + 1, at + 63, text.size()});
    const std::string piece = text.substr(at, end - at);
    at = end;
    int chip = 0, physid = 0, partner = 0, isPrimary = 0, present = 0;
    // An empty line converts nothing and ends the read with 2, as text does; anything behind the
    // fifth number is ignored. The line number logged counts pieces, so a split line shifts it.
    if (std::sscanf(piece.c_str(), "%d %d %d %d %d", &chip, &physid, &partner, &isPrimary, &present) != 5) {
      initTrace(0, "Error on line %d\n", count);
      return 2;
    }
    sma_info s;
    s.sma_chip = static_cast<std::uint32_t>(chip);
    s.physid = static_cast<std::uint16_t>(physid);
    s.partnerid = static_cast<std::uint16_t>(partner);
    s.primary_sma = static_cast<std::uint32_t>(isPrimary);
    s.is_present = static_cast<std::uint32_t>(present);
    if (isPrimary == 0) {
      list.push_back(s);
    } else {
      primary = s;  // a later primary line replaces an earlier one
    }
  }
  list.push_back(primary);  // all zero when no line named a primary chip
  return 0;
}

// The table is written and closed before the MP flags are, so the flags do not announce a table
// whose writes are still to be queued. As in ZeroLIDs, 0 means that the requests were queued.
int WriteAdapterInitTables(Transport& link, unsigned int frame, unsigned int cage, tod_type tod, unsigned char id) {
  const loc_id_t loc = targetLoc(frame, cage, 1);
  MP_Regs regs(loc, tod, id, kInitTableEntries);
  std::vector<sma_info> smas;
  if (int r = readSMAinfo_from_file(frame, cage, smas); r != 0) {
    initTrace(0, "readSMAinfo_from_file returned %d, returning\n", r);
    return 1;
  }
  initTrace(0, "%s: create MP_Regs with frame %d cage %d plane %d nw %d (sma_list size %d)\n", kWrite, frame, cage, 0,
            1, static_cast<int>(smas.size()));
  initTrace(0, "SMA info for MP_Regs LID: \n");
  std::uint16_t present = 0;
  for (const sma_info& s : smas) {
    initTrace(0, "SMA chip %d physid %.2d is_primary %d is_present %d\n", static_cast<int>(s.sma_chip), s.physid,
              static_cast<int>(s.primary_sma), static_cast<int>(s.is_present));
    // When the file names no primary chip, the all-zero last entry passes both tests without
    // effect: primarySmaChip keeps the value MP_Regs gave it, and no present bit is added.
    if (s.primary_sma != 0) regs.primarySmaChip = s.sma_chip;
    // Chip 0 is the top bit: chips 0 and 3 present give 0x8000 | 0x1000 = 0x9000. A chip above 15
    // has no bit in the 16-bit mask and is left out.
    if (s.is_present != 0 && s.sma_chip <= 15) present = static_cast<std::uint16_t>(present | (0x8000u >> s.sma_chip));
  }
  const int size = regs.getTblStorage();
  if (size <= 0) {
    std::printf("Error - could not get storage for adapter init table\n");
    return -1;
  }
  regs.sma_present_mask = present;
  const std::uint8_t* table = regs.tableBytes();
  const std::uint32_t bytes = static_cast<std::uint32_t>(size);
  initTrace(0, "%s: opening fileid %d at offset %d for 0x%x bytes (cur 0x%x)\n", kWrite, 4, 0, bytes, addr32(table));

  PktLib lib(INIT_MSGQ, link);
  lib.OpenWriteTable(loc, kAdapterInitTable, kTableOffset, bytes, kOpenWrite, kTablePrint, 0);
  // The whole table, in writes of at most 640 bytes, none past its end.
  for (std::uint32_t off = 0; off < bytes; off += kWriteSlice) {
    // A table of 4160 bytes, 130 records of 32, goes out as six writes of 640 and one of 320.
    const std::uint32_t len = bytes - off < kWriteSlice ? bytes - off : kWriteSlice;
    initTrace(0, "%s: cur at line %d: %x\n", kWrite, static_cast<int>(kWriteSlice), addr32(table));
    initTrace(0, "%s: writing %d bytes to fileid %d at offset 0x%x from addr 0x%x\n", kWrite, static_cast<int>(len), 4,
              off, addr32(table + off));
    lib.WriteTableEntries(loc, kAdapterInitTable, off, len, table + off, kTablePrint, 0);
    lib.QueueRequests(0);
  }
  lib.CloseTableEntries(loc, kAdapterInitTable, kCloseCommit, kTablePrint, 0);
  lib.QueueRequests(0);

  // MP flags: both init-table flags valid (big-endian 1s), the rest cleared
  // up to the end of the opened range.
  const std::uint8_t valid[8] = {0, 0, 0, 1, 0, 0, 0, 1};
  // 104 - 8 = 96 zeros, written at offset 8, so the two writes together fill the opened range
  // exactly.
  const std::vector<std::uint8_t> zeros(kMpFlagsBytes - sizeof valid, 0);
  lib.OpenWriteTable(loc, kMpFlagsTable, kTableOffset, kMpFlagsBytes, kOpenWrite, kTablePrint, 0);
  lib.WriteTableEntries(loc, kMpFlagsTable, 0, sizeof valid, valid, kTablePrint, 0);
  lib.WriteTableEntries(loc, kMpFlagsTable, sizeof valid, static_cast<std::uint32_t>(zeros.size()), zeros.data(),
                        kTablePrint, 0);
  lib.CloseTableEntries(loc, kMpFlagsTable, kCloseCommit, kTablePrint, 0);
  lib.QueueRequests(0);
  return 0;
}

void PrintOscEntries(ReadTableEntries_MSG* m) {
  initTrace(0, "\nPrintOscEntries: data from ReadTableEntries_MSG:\n");
  // goodRecords also handles a null message, giving 0, so the loop below never reaches
  // m->dataoffset in that case.
  const unsigned n = goodRecords(m, 8);
  for (unsigned i = 0; i < n; ++i) {
    const MP_Regs_Cmd_t r = convertRecord(m->dataoffset, i);
    initTrace(0, "TOD general reg %.16" PRIx64 "\n", r.regval);
    detailLine(r);
  }
}

void PrintTable(ReadTableEntries_MSG* m, unsigned int entry) {
  if (m == nullptr || m->fileid != kAdapterInitTable) return;
  // The limit is the reply's own record count, so nothing is cut off here; goodRecords serves to
  // turn a failed or empty reply into 0. The null test above has to come first because bytecount
  // is read for the argument.
  const unsigned n = goodRecords(m, m->bytecount / MP_Regs_Cmd_t::kWireSize);
  const unsigned frame = m->hw.loc.frame(), cage = m->hw.loc.uid();
  initTrace(0, "\nPrintTable: data from ReadTableEntries_MSG:\n");
  // An entry above 7 tells the heading to leave the entry number out; it does not change which
  // records are printed.
  if (entry <= 7) {
    initTrace(0, "MP_Regs LID entry %d for frame %d cage %d. Computed num_elements = %d\n", entry, frame, cage, n);
  } else {
    initTrace(0, "MP_Regs LID entry for frame %d cage %d. Computed num_elements = %d\n", frame, cage, n);
  }
  for (unsigned i = 0; i < n; ++i) {
    const MP_Regs_Cmd_t r = convertRecord(m->dataoffset, i);
    const std::uint64_t v = r.regval;
    switch (r.SCOMaddr) {
      case 0x20000: initTrace(0, "TOD Value: %.16" PRIx64 "\n", v); break;
      case 0x21000: initTrace(0, "TOD Master/Slave: %.16" PRIx64 "\n", v); break;
      case 0x21010: initTrace(0, "TOD backup enable: %.16" PRIx64 "\n", v); break;
      case 0x21030: initTrace(0, "TOD general reg %.16" PRIx64 "\n", v); break;
      case 0x21050: initTrace(0, "TOD Hang Toggle %.16" PRIx64 "\n", v); break;
      case 0x23000:
      case 0x23030:
        initTrace(0, "MAC %d Cfg A: %.16" PRIx64 " nw %02d plane %02d type %02d frame %04d cage %04d chip %02d\n",
                  r.SCOMaddr == 0x23000 ? 0 : 1, v, r.getNetwork(), r.getPlane(), r.getType(), r.getFrame(),
                  r.getCage(), r.getChip());
        break;
      case 0x2b000:
        initTrace(0, "Physical ID: %.16" PRIx64 " nw %02d epid %04d\n", v, r.getPhysNetwork(), r.getPhysEPid());
        break;
      case 0x225000: initTrace(0, "Partner data loc %.16" PRIx64 "\n", v); break;
      case 0x225010: initTrace(0, "Partner Adapter logical id %04d\n", r.getPartnerAdapterId()); break;
      default: initTrace(0, "Unknown register %d\n", r.SCOMaddr); break;
    }
    // Printed for unknown registers too, so the raw fields of each record reach the log whatever
    // its address.
    detailLine(r);
  }
}

}  // namespace adaptertables
