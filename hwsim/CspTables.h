// The service processor's side of a CEC: its tables (MP flags, adapter init
// table, route and path tables in per-adapter slices, scratchpad, adapter
// microcode, the adapter's own route and path tables, error files) with the
// open / read / write / close rules a real CSP enforces, and the few settings
// it keeps (event registration words, download window, state flags, async
// sequence numbers).
//
// A table must be opened before it is written or read; writes land only inside
// the range the open named; a table open for writing by one console is
// refused to another ("file already open for write"), but the same console
// opening again replaces its own open, so a daemon that restarts in the
// middle of a sequence is not locked out. Contents live as long as the
// simulator process, across any number of daemon runs.
//
// Objects are members of a Cec in the ClusterModel and are changed only on
// the simulator's thread; not thread safe. The operations return a CSP status
// byte (kCspOk on success).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "CecBoot.h"

namespace hwsim {

struct Cec;

// Table (file) ids.
inline constexpr std::uint32_t kTableMpFlags = 3;
inline constexpr std::uint32_t kTableInit = 4;
inline constexpr std::uint32_t kTableRoutes = 5;
inline constexpr std::uint32_t kTablePaths = 6;
inline constexpr std::uint32_t kTableScratchpad = 7;
inline constexpr std::uint32_t kTableUcode = 8;
inline constexpr std::uint32_t kTableAdapterRoutes = 0x8005;
inline constexpr std::uint32_t kTableAdapterPaths = 0x8006;

// Status bytes of a CSP reply (byte 4 of the CSP packet).
enum CspStatus : std::uint8_t {
  kCspOk = 0,
  kCspBadCommand = 1,      // opcode not supported
  kCspNoObject = 2,        // unknown table, adapter or file
  kCspBadData = 3,         // lengths, offsets or counts that do not fit
  kCspBadSequence = 4,     // not opened first, or the CEC's state forbids it
  kCspFailed = 6,
  kCspAlreadyOpen = 15,    // open for writing by another console
  kCspOutsideWindow = 17,  // download window refused
  kCspInWindow = 18,       // a download window is already open
};

// Open modes with a meaning here (the rest only open).
inline constexpr std::uint8_t kOpenClearRange = 0x40;   // zero the opened range first
inline constexpr std::uint8_t kOpenUpdateAdapter = 0x82;  // on 5 and 6: copy the range into 0x8005 / 0x8006 at close
inline constexpr std::uint8_t kCloseAfterRead = 0x80;

// Largest data block one read answer carries (1400 data bytes less the
// 12-byte id, offset and count).
inline constexpr std::uint32_t kMaxTableRead = 1388;

struct TableGeometry {
  std::uint32_t size = 0;   // bytes
  std::uint32_t slice = 0;  // bytes per adapter; 0: one table for the CEC
};
// The fixed tables; nullopt for any other id.
std::optional<TableGeometry> tableGeometry(std::uint32_t id);

struct CspWriter {
  std::uint32_t ip = 0;      // the console that opened it
  std::uint32_t offset = 0;  // real offset of the opened range
  std::uint32_t size = 0;
  std::uint8_t mode = 0;
};

// Bytes of a table, zero when made: taken zeroed from the allocator (large
// blocks come as untouched zero pages), so a table of 256 KB of which one
// adapter's slice is ever written costs no fill of the rest.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  // A new element is left as the allocator gave it: zero. Only fresh
  // storage is grown this way (zeroedTable), never storage once written.
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};
using TableBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

// `size` zero bytes in fresh storage.
inline TableBytes zeroedTable(std::size_t size) {
  TableBytes t;
  t.resize(size);
  return t;
}

struct CspTable {
  TableBytes data;
  bool errorFile = false;            // read-only, listed by the error-file query
  std::uint8_t errorKind = 0;        // of an error file: 1 fatal, 2 non-fatal
  std::optional<CspWriter> writer;   // open for writing
  std::set<std::uint32_t> readers;   // consoles (addresses) that have it open for reading
};

struct CspState {
  // The three flags of the system-information answer.
  bool adaptersReady = true;  // adapters configured
  bool pastWindow = false;    // the CEC is past its download window
  bool tableAccess = true;    // tables may be written
  // Download window: open until ended or until its time ran out (scaled).
  bool windowOpen = false;
  std::chrono::steady_clock::time_point windowEnds{};
  unsigned windowRefusals = 0;  // injected: refuse this many begin-download requests
  std::uint8_t refusalStatus = kCspOutsideWindow;
  // Strict windows: the MP flags, route, path and microcode tables (3, 5,
  // 6, 8) open for writing only while the download window is open.
  bool strictWindows = false;
  // Adapters (chips) whose slices of the route and path tables were written
  // while the window was open: each takes them into its own tables (0x8005,
  // 0x8006) when the window ends.
  std::set<unsigned> windowRoutes, windowPaths;
  // Event registration words as the daemon set them.
  std::uint32_t noteEvents = 0, noteHandler = 0;
  std::uint32_t orvEvents = 0, orvHandler = 0;
  std::optional<std::uint16_t> frameNumber;  // set by the daemon; else the CEC's frame
  std::uint8_t iplDelay = 0;
  std::uint16_t pollFreq = 30;
  std::uint8_t pollTimeout = 10;
  std::uint8_t pollStat = 1;
  // Asyncs sent and not yet acknowledged, by sequence number.
  std::uint16_t nextAsyncSeq = 1;
  std::vector<std::uint16_t> unacknowledged;
  std::map<std::uint16_t, unsigned> acks;  // acknowledgements received, by sequence number
  CecBoot boot;                             // the CEC's boot (CecBoot.h)
};

// Table operations on one CEC; `ip` is the requesting console's address.
std::uint8_t openTableForRead(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint32_t& size);
std::uint8_t openTableForWrite(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint32_t offset,
                               std::uint32_t size, std::uint8_t mode);
// `offset` counts from the start of the opened range.
std::uint8_t writeTable(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint32_t offset,
                        const std::uint8_t* data, std::uint32_t count);
// `offset` is the real offset; the data is cut at the table's end.
std::uint8_t readTable(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint32_t offset, std::uint32_t count,
                       std::vector<std::uint8_t>& out);
std::uint8_t closeTable(Cec& cec, std::uint32_t id, std::uint32_t ip, std::uint8_t mode);
std::uint8_t tableSize(Cec& cec, std::uint32_t id, std::uint32_t& size);
// A console that went away: its opens of the CEC's tables are dropped.
void releaseTables(Cec& cec, std::uint32_t ip);
// Ends the download window: closed, and every working adapter whose slices
// of tables 5 and 6 were written in it takes them into 0x8005 and 0x8006.
void endDownloadWindow(Cec& cec);
// Ids of the error files of one kind (1 fatal, 2 non-fatal) waiting, in
// ascending order. An error file closed after its read (flag 0x80) is gone.
std::vector<std::uint32_t> errorFiles(const Cec& cec, std::uint8_t kind);
void addErrorFile(Cec& cec, std::uint32_t id, std::vector<std::uint8_t> contents, std::uint8_t kind = 2);

// Applies the valid entries of the adapter init table (32-byte SCOM records
// from offset 0x20) to the adapters' registers, as the CSP does at IPL.
// Returns the number of entries applied.
unsigned applyInitTable(Cec& cec);

// Adapter chips and their SCOM device numbers (chips 0-7 give 2, 3, 6, 7, 8,
// 9, 12, 13); nullopt for a number that is no adapter.
std::uint32_t chipToDevice(unsigned chip);
std::optional<unsigned> deviceToChip(std::uint32_t device);

// One SCOM command on an adapter's registers (unwritten ones read 0):
// access 0 reads, 1 writes `data`, 2 writes the bits of `data` under `mask`.
// A write to the address kErrorOrPort above an error register of an error
// macro (its base + 0x50, 0x60, 0x70) ORs its data (under the mask) into it. Returns the
// register's value afterwards.
inline constexpr std::uint32_t kErrorOrPort = 0x7C0;
bool isErrorRegister(std::uint32_t addr);
std::uint64_t scomAccess(std::map<std::uint32_t, std::uint64_t>& regs, std::uint8_t access, std::uint32_t addr,
                         std::uint64_t data, std::uint64_t mask);

}  // namespace hwsim
