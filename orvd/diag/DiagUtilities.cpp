// Diags, part five: enabling and disabling one switch-chip port, the cage
// LED, the fixed identity values, the diagnostic trace and summary files
// (rotated to ".old" at 200,000 bytes).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "MsgTypes.h"
#include "QelEnv.h"

using namespace diag;

namespace {

DiagTrace::Origin ut(const char* fn) { return {fn, "utilities", "1.14"}; }

constexpr char kSeparator[] = "===============================================================\n";
// 63 equals signs, the newline and the terminating null: 65 bytes.
static_assert(sizeof(kSeparator) == 63 + 2);

// 1: exists and is full; 0: exists, not full; -1: missing; -2: lookup failed.
int sizeState(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts as missing. Another stat error gives -2, on which the callers give up
  // before they rename or truncate anything.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? -1 : -2;
  // Full starts at exactly the limit: 199,999 bytes give 0, 200,000 give 1.
  return st.st_size > Diags::kFileLimit - 1 ? 1 : 0;
}

}  // namespace

std::string Diags::get_zov_name() {
#ifdef ORV_ZOV_NAME
  return ORV_ZOV_NAME;
#else
  return "localhost";
#endif
}

// Reads both enable registers, changes the port's bit in each and writes them back, because one
// register holds the bits of several ports and the others must keep their state. The two bits have
// opposite senses: enabling sets the one in 0x1f and clears the one in 0x20.
int Diags::portEnables(loc_id_t& loc, int port, bool enable) {
  static const auto o = ut(enable ? "enablePort" : "disablePort");
  // Checked before anything is sent: the shifts below need a port of 0-7, and the chip must fit
  // the 8-bit write mask.
  if (port < 0 || port > 7 || loc.chip() > 7) return RC_READ;
  std::vector<std::uint32_t> v;
  bool ok = false;
  switch (link.read(loc, loc.chip(), {R_ENABLES1F, R_REG_20}, v, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "ORV_Diag: JTag Read operation failed, rc = (%d)\n", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "ORV_Diag: Unexpected request (%d) originated from ZOV %d.\n", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  // A reply can arrive without good values, so v must not be indexed before this test.
  if (!ok) return RC_READ;
  // Port 2 gives 0x2000 in 0x1f and 0x20000000 in 0x20.
  const std::uint32_t enableBit = 0x8000u >> port, disableBit = 0x80000000u >> port;
  const std::uint32_t r1f = enable ? (v[0] | enableBit) : (v[0] & ~enableBit);
  const std::uint32_t r20 = enable ? (v[1] & ~disableBit) : (v[1] | disableBit);
  int written = 0;
  // The mask names one chip (chip 3 gives 0x08), and both registers go out in one request.
  switch (link.write(loc, static_cast<std::uint8_t>(1u << loc.chip()), {{R_ENABLES1F, r1f}, {R_REG_20, r20}},
                     written)) {
    case DiagLink::Step::NotBuilt:
      // The code for a write that was not sent depends on the direction: 8 when enabling, 9 when
      // disabling.
      return enable ? RC_READ : RC_WRITE;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "ORV_Diag: Unexpected request (%d) originated from ZOV %d.\n", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  return written == 0 ? RC_OK : writeFailed(o, enable ? "enablePort" : "disablePort", loc, port, written);
}

int Diags::enablePort(loc_id_t& loc, int port) { return portEnables(loc, port, true); }
int Diags::disablePort(loc_id_t& loc, int port) { return portEnables(loc, port, false); }

// The LED belongs to a cage, so the port plays no part and the trace lines carry port 0.
int Diags::ledState(loc_id_t& loc, std::uint8_t state) {
  static const auto o = ut(state != 0 ? "flashLED" : "stopFlashLED");
  std::uint8_t cage = 0;
  switch (link.ledControl(loc, state, cage)) {
    case DiagLink::Step::NotBuilt:
      return RC_FAIL;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, 0, "ORV_Diag: Unexpected request (%d) originated from ZOV %d.\n", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  DIAG_TRACE(tr, o, loc, 0, "Handling response to LED Control cage %d.\n", cage);
  return RC_OK;
}

int Diags::flashLED(loc_id_t& loc, int) { return ledState(loc, 1); }
int Diags::stopFlashLED(loc_id_t& loc, int) { return ledState(loc, 0); }

// A full file is renamed to ".old" and a new one started; a smaller one is appended to. The member
// is replaced only after the new open succeeds, so a failure leaves the earlier stream in use.
int Diags::openDiagTrFile() {
  const std::string path = qel::qelPath(kTraceFile);
  const int s = sizeState(path);
  if (s == -2) return -1;
  if (s == 1 && std::rename(path.c_str(), (path + ".old").c_str()) != 0) return -1;
  std::FILE* f = std::fopen(path.c_str(), s == 0 ? "a" : "w");
  if (f == nullptr) return -1;
  if (DIAGTFP != nullptr) std::fclose(DIAGTFP);
  DIAGTFP = f;
  return 0;
}

int Diags::openSummaryFile() {
  const std::string path = qel::qelPath(kSummaryFile);
  const int s = sizeState(path);
  if (s == -2) return -1;
  // Unlike the trace file, an existing summary is moved aside whatever its size, so each
  // successful open starts with an empty file.
  if (s >= 0 && std::rename(path.c_str(), (path + ".old").c_str()) != 0) return -1;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return -1;
  if (DIAGSFP != nullptr) std::fclose(DIAGSFP);
  DIAGSFP = f;
  return 0;
}

// Works on the caller's stream member by reference. A missing or full file gets a new stream; a
// file below the limit keeps the open one, or is opened for append if there is none.
int Diags::trimFile(const char* name, std::FILE*& stream, const char* what) {
  const std::string path = qel::qelPath(name);
  const int s = sizeState(path);
  if (s == -2) return -1;
  if (s == -1 || s == 1) {
    if (s == 1 && std::rename(path.c_str(), (path + ".old").c_str()) != 0) return -1;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return -1;
    // After a rename the old stream still refers to the ".old" file, so it must be closed and
    // replaced for later text to reach the new one.
    if (stream != nullptr) std::fclose(stream);
    stream = f;
    // Nothing was trimmed when the file was merely missing, so it starts without separator or
    // notice.
    if (s == -1) return 0;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::fputs(kSeparator, stream);
    std::fprintf(stream, "%02d/%02d/%02d %02d:%02d:%02d ORV_Diag thread %s trimmed.\n", tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, what);
    std::fflush(stream);
    return 0;
  }
  if (stream == nullptr) {
    stream = std::fopen(path.c_str(), "a");
    if (stream == nullptr) return -1;
  }
  std::fputs(kSeparator, stream);
  std::fflush(stream);
  return 0;
}

int Diags::trimDiagTrFile() { return trimFile(kTraceFile, DIAGTFP, "log file"); }
int Diags::trimSummaryFile() { return trimFile(kSummaryFile, DIAGSFP, "summary file"); }

// Text is dropped while no file is open. The flush hands each piece to the system at once, so it
// is not left in the stdio buffer.
void Diags::traceIt(const std::string& text) {
  if (DIAGTFP == nullptr) return;
  std::fputs(text.c_str(), DIAGTFP);
  std::fflush(DIAGTFP);
}

void Diags::summarizeIt(const std::string& text) {
  if (DIAGSFP == nullptr) return;
  std::fputs(text.c_str(), DIAGSFP);
  std::fflush(DIAGSFP);
}
