/*
 * Keeps a Cec's tables as byte arrays keyed by id and runs the open, write, read and close
 * protocol that consoles, told apart by ip, use on them. A write open fixes a range and mode,
 * later writes land inside that range, and the close ends it. Route and path bytes go first to a
 * flash copy, and reach the adapter's own tables either at an update-mode close or, for slices
 * written while a download window is open, when the window ends. The init table is instead
 * replayed record by record into the adapters' SCOM registers.
 */
#include "CspTables.h"

#include "OrvEndian.h"
#include "ClusterModel.h"
#include "CspControl.h"

#include <algorithm>
#include <array>

namespace hwsim {

namespace {

// The index is the chip number and the value its device number, so chip 2 is device 6. Both
// conversion functions rely on this order.
constexpr std::array<std::uint32_t, kAdaptersPerCec> kDevices = {2, 3, 6, 7, 8, 9, 12, 13};

// The init table's SCOM records start here; each is 32 bytes.
constexpr std::uint32_t kInitTableFirstEntry = 0x20;
constexpr std::uint32_t kScomRecordSize = 32;

bool isAdapterTable(std::uint32_t id) { return id == kTableAdapterRoutes || id == kTableAdapterPaths; }

// The table of that id, made (zero filled) on first use; null when the id
// names no table of this CSP.
CspTable* findTable(Cec& cec, std::uint32_t id) {
  auto it = cec.tables.find(id);
  if (it != cec.tables.end()) return &it->second;
  std::optional<TableGeometry> g = tableGeometry(id);
  if (!g) return nullptr;
  CspTable& t = cec.tables[id];
  t.data = zeroedTable(g->size);
  // Up to 8 characters of the level go to bytes 8 to 15; a shorter level leaves the rest zero.
  if (id == kTableUcode)
    std::copy_n(cec.ucodeLevel.begin(), std::min<std::size_t>(cec.ucodeLevel.size(), 8), t.data.begin() + 8);
  return &t;
}

// Whether the adapter of every slice a range touches can take it: a range
// stays inside one slice, and the adapter of that slice is there.
std::uint8_t checkSlice(const Cec& cec, std::uint32_t id, std::uint32_t offset, std::uint32_t size) {
  std::optional<TableGeometry> g = tableGeometry(id);
  // Unsliced tables pass here. Size 0 must leave too, or offset + size - 1 below could wrap.
  if (!g || g->slice == 0 || size == 0) return kCspOk;
  unsigned chip = offset / g->slice;
  // With slices of 0x8000, offset 0x7FF0 and size 0x20 end at 0x800F, in slice 1 rather than 0,
  // and are refused. Callers must already have kept the range inside the table, because chip
  // indexes the adapters unchecked.
  if ((offset + size - 1) / g->slice != chip) return kCspBadData;
  const Adapter& a = cec.adapters[chip];
  if (!a.present) return kCspNoObject;
  // The adapter's own tables are in the adapter: it must be running.
  if (isAdapterTable(id) && (!a.functional || !cec.powered)) return kCspBadSequence;
  return kCspOk;
}

}  // namespace

// The first number is the whole size, the second the bytes per adapter, with 0 for a table not
// checked by adapter. A flash copy and its adapter table share one geometry, so an offset in one
// is valid in the other.
std::optional<TableGeometry> tableGeometry(std::uint32_t id) {
  switch (id) {
    case kTableMpFlags: return TableGeometry{0x100, 0};
    case kTableInit: return TableGeometry{0x2000, 0};
    case kTableRoutes:
    case kTableAdapterRoutes: return TableGeometry{kAdaptersPerCec * 0x8000, 0x8000};
    case kTablePaths:
    case kTableAdapterPaths: return TableGeometry{kAdaptersPerCec * 0x2000, 0x2000};
    case kTableScratchpad: return TableGeometry{kAdaptersPerCec * 8, 0};
    case kTableUcode: return TableGeometry{0x20000, 0};
    default: return std::nullopt;
  }
}

// Neither a writer nor other readers block a read open. Adapter state is not looked at here but at
// each readTable.
std::uint8_t openTableForRead(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint32_t& size) {
  CspTable* t = findTable(cec, id);
  if (!t) return kCspNoObject;
  t->readers.insert(ip);
  size = static_cast<std::uint32_t>(t->data.size());
  return kCspOk;
}

std::uint8_t openTableForWrite(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint32_t offset,
                               std::uint32_t size, std::uint8_t mode) {
  CspTable* t = findTable(cec, id);
  if (!t || t->errorFile) return kCspNoObject;
  if (cec.csp.strictWindows &&
      (id == kTableMpFlags || id == kTableRoutes || id == kTablePaths || id == kTableUcode)) {
    expireWindow(cec);
    if (!cec.csp.windowOpen) return kCspOutsideWindow;
  }
  // Subtracting from the table size, after offset is known to fit, avoids the 32-bit overflow that
  // offset + size could have.
  if (size == 0 || offset > t->data.size() || size > t->data.size() - offset) return kCspBadData;
  if (std::uint8_t s = checkSlice(cec, id, offset, size); s != kCspOk) return s;
  // The same console may open again; its new range and mode replace the old ones.
  if (t->writer && t->writer->ip != ip) return kCspAlreadyOpen;
  t->writer = CspWriter{ip, offset, size, mode};
  // The clearing happens at open, so the old bytes are gone even if nothing is written afterwards.
  if (mode & kOpenClearRange) std::fill_n(t->data.begin() + offset, size, 0);
  return kCspOk;
}

std::uint8_t writeTable(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint32_t offset,
                        const std::uint8_t* data, std::uint32_t count) {
  auto it = cec.tables.find(id);
  if (it == cec.tables.end() && !tableGeometry(id)) return kCspNoObject;
  if (it == cec.tables.end() || !it->second.writer || it->second.writer->ip != ip) return kCspBadSequence;
  const CspWriter& w = *it->second.writer;
  // The offset counts from the start of the opened range. With 0x100 bytes opened at 0x8000,
  // offset 0x20 and count 0xE0 fill 0x8020 to 0x80FF, while count 0xE1 is refused.
  if (offset > w.size || count > w.size - offset) return kCspBadData;
  std::copy_n(data, count, it->second.data.begin() + w.offset + offset);
  // One slice number per write is enough, since the open refused any range crossing slices.
  // endDownloadWindow uses these sets.
  if (cec.csp.windowOpen && count > 0 && (id == kTableRoutes || id == kTablePaths)) {
    const std::uint32_t slice = tableGeometry(id)->slice;
    (id == kTableRoutes ? cec.csp.windowRoutes : cec.csp.windowPaths).insert((w.offset + offset) / slice);
  }
  return kCspOk;
}

std::uint8_t readTable(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint32_t offset, std::uint32_t count,
                       std::vector<std::uint8_t>& out) {
  auto it = cec.tables.find(id);
  if (it == cec.tables.end() && !tableGeometry(id)) return kCspNoObject;
  if (it == cec.tables.end()) return kCspBadSequence;
  CspTable& t = it->second;
  bool opened = t.readers.count(ip) || (t.writer && t.writer->ip == ip);
  if (!opened) return kCspBadSequence;
  if (count > kMaxTableRead || offset > t.data.size()) return kCspBadData;
  // A read past the end is shortened, not refused: offset 0xF0 and count 0x20 in a 0x100-byte
  // table give 16 bytes. An offset exactly at the end gives an empty result and kCspOk.
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(t.data.size()) - offset);
  // Checked at every read because the adapter may have stopped since the open. Flash copies stay
  // readable without it.
  if (isAdapterTable(id) && count > 0)
    if (std::uint8_t s = checkSlice(cec, id, offset, count); s != kCspOk) return s;
  out.assign(t.data.begin() + offset, t.data.begin() + offset + count);
  return kCspOk;
}

std::uint8_t closeTable(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint8_t mode) {
  auto it = cec.tables.find(id);
  if (it == cec.tables.end()) return tableGeometry(id) ? kCspBadSequence : kCspNoObject;
  CspTable& t = it->second;
  bool writing = t.writer && t.writer->ip == ip;
  bool reading = t.readers.count(ip) > 0;
  if (!writing && !reading) return kCspBadSequence;
  // A read close ends this console's read; any other ends its write.
  if (reading && (mode == kCloseAfterRead || !writing)) {
    // Erasing the table below destroys t and the opens other consoles hold on it, so t must not be
    // used after that.
    t.readers.erase(ip);
    // The CSP discards an error file once it has been read and closed.
    if (t.errorFile && mode == kCloseAfterRead) cec.tables.erase(it);
    return kCspOk;
  }
  // Copied because the reset destroys the original. The writer is released before the adapter
  // check, so a failing update still leaves the table closed and the flash copy as written.
  CspWriter w = *t.writer;
  t.writer.reset();
  if (w.mode == kOpenUpdateAdapter && (id == kTableRoutes || id == kTablePaths)) {
    // The adapter takes the opened range of the flash copy into its own table.
    std::uint32_t own = id == kTableRoutes ? kTableAdapterRoutes : kTableAdapterPaths;
    // This asks more than the open did: the adapter must be running now, not merely present.
    if (std::uint8_t s = checkSlice(cec, own, w.offset, w.size); s != kCspOk) return s;
    CspTable* dst = findTable(cec, own);
    const TableBytes& src = cec.tables[id].data;
    std::copy_n(src.begin() + w.offset, w.size, dst->data.begin() + w.offset);
  }
  return kCspOk;
}

std::uint8_t tableSize(Cec& cec, std::uint32_t id, std::uint32_t& size) {
  CspTable* t = findTable(cec, id);
  if (!t) return kCspNoObject;
  size = static_cast<std::uint32_t>(t->data.size());
  return kCspOk;
}

// Copies whole slices, not just the bytes written: chip 3 of the routes takes 0x18000 to 0x1FFFF.
// Adapters skipped here are forgotten with the rest when the set is cleared.
void endDownloadWindow(Cec& cec) {
  CspState& s = cec.csp;
  s.windowOpen = false;
  const auto take = [&](std::set<unsigned>& chips, std::uint32_t from, std::uint32_t own) {
    const std::uint32_t slice = tableGeometry(from)->slice;
    for (unsigned chip : chips) {
      const Adapter& a = cec.adapters[chip % kAdaptersPerCec];
      if (!a.present || !a.functional || !cec.powered) continue;  // nobody to take them
      CspTable* src = findTable(cec, from);
      // This call may insert a table while src is held, so the container must keep references
      // valid across insertion.
      CspTable* dst = findTable(cec, own);
      std::copy_n(src->data.begin() + chip * slice, slice, dst->data.begin() + chip * slice);
    }
    chips.clear();
  };
  take(s.windowRoutes, kTableRoutes, kTableAdapterRoutes);
  take(s.windowPaths, kTablePaths, kTableAdapterPaths);
}

std::vector<std::uint32_t> errorFiles(const Cec& cec, std::uint8_t kind) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, t] : cec.tables)
    if (t.errorFile && t.errorKind == kind) ids.push_back(id);
  return ids;
}

void addErrorFile(Cec& cec, std::uint32_t id, std::vector<std::uint8_t> contents, std::uint8_t kind) {
  // Bypasses findTable, so the id needs no geometry. An existing entry has its contents replaced
  // and its writer dropped, but its readers stay.
  CspTable& t = cec.tables[id];
  t.data.assign(contents.begin(), contents.end());
  t.errorFile = true;
  t.errorKind = kind;
  t.writer.reset();
}

// Drops this console's opens without the work of closeTable: no update reaches an adapter, and
// bytes already written remain.
void releaseTables(Cec& cec, std::uint32_t ip) {
  for (auto& [id, t] : cec.tables) {
    if (t.writer && t.writer->ip == ip) t.writer.reset();
    t.readers.erase(ip);
  }
}

unsigned applyInitTable(Cec& cec) {
  auto it = cec.tables.find(kTableInit);
  if (it == cec.tables.end()) return 0;
  const TableBytes& d = it->second.data;
  unsigned applied = 0;
  for (std::size_t at = kInitTableFirstEntry; at + kScomRecordSize <= d.size(); at += kScomRecordSize) {
    // Byte 0 marks a valid record and byte 1 is the access. Big-endian fields follow: device at 4,
    // address at 8, data at 16 and mask at 24.
    const std::uint8_t* r = &d[at];
    if (r[0] != 1 || (r[1] != 1 && r[1] != 2)) continue;  // not valid, or only a read
    std::optional<unsigned> chip = deviceToChip(orv::getBe32(r + 4));
    if (!chip || !cec.adapters[*chip].present) continue;
    // Records run in table order, so a later write to the same register wins.
    scomAccess(cec.adapters[*chip].scom, r[1], orv::getBe32(r + 8), orv::getBe64(r + 16), orv::getBe64(r + 24));
    ++applied;
  }
  return applied;
}

// An out-of-range chip gives 0, which is no entry of kDevices.
std::uint32_t chipToDevice(unsigned chip) { return chip < kDevices.size() ? kDevices[chip] : 0; }

std::optional<unsigned> deviceToChip(std::uint32_t device) {
  for (unsigned c = 0; c < kDevices.size(); ++c)
    if (kDevices[c] == device) return c;
  return std::nullopt;
}

bool isErrorRegister(std::uint32_t addr) {
  static constexpr std::uint32_t kMacroBases[] = {0x9F000, 0xB3000, 0xB7000, 0xC3000,  0x2D000,
                                                  0x2E000, 0x22C000, 0x22D000, 0xE000, 0x2F000};
  for (std::uint32_t base : kMacroBases)
    if (addr == base + 0x50 || addr == base + 0x60 || addr == base + 0x70) return true;
  return false;
}

// Access 1 writes the whole register, 2 only the bits in mask, and any other value just reads. The
// result is the register's value afterwards.
std::uint64_t scomAccess(std::map<std::uint32_t, std::uint64_t>& regs, std::uint8_t access, std::uint32_t addr,
                         std::uint64_t data, std::uint64_t mask) {
  const bool write = access == 1 || access == 2;
  const std::uint64_t under = access == 2 ? mask : ~std::uint64_t{0};
  // The comparison comes first so that the subtraction cannot wrap below zero.
  if (write && addr >= kErrorOrPort && isErrorRegister(addr - kErrorOrPort)) {
    // The OR port of an error register sets bits in it.
    std::uint64_t& r = regs[addr - kErrorOrPort];
    r |= data & under;
    return r;
  }
  if (access == 1) {
    regs[addr] = data;
  } else if (access == 2) {
    std::uint64_t& r = regs[addr];
    // With r 0xFF00, mask 0x0FF0 and data 0x1234 this keeps 0xF000, adds 0x0230 and stores 0xF230.
    // A register not yet in the map starts at 0.
    r = (r & ~mask) | (data & mask);
  }
  // Using find keeps a plain read from adding an entry; an unknown register reads as 0.
  auto it = regs.find(addr);
  return it == regs.end() ? 0 : it->second;
}

}  // namespace hwsim
