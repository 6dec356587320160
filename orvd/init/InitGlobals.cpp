// The bring-up's process-wide objects, their start-up, the names exported
// for an outside library, and the init log's writers.
#include "InitGlobals.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "DevTrace.h"
#include "LogFile.h"
#include "LogRegistry.h"
#include "MP_Regs_Cmd_t.h"
#include "MSS_list.h"
#include "Mutex.h"
#include "NeverDestroyed.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "TableLog.h"
#include "TraceLine.h"
#include "Traceit.h"
#include "TuvoLog.h"

namespace {

// Built by initCoreStartup and never destroyed.
constinit tuvo::NeverDestroyed<PktLib> pktObject{tuvo::kBuildLater};
constinit tuvo::NeverDestroyed<LogFile> initLogObject{tuvo::kBuildLater};
constinit tuvo::NeverDestroyed<Traceit> initTrObject{tuvo::kBuildLater};
// The init core's trace client.
constinit Traceit& init_tr = initTrObject.get();

// Held for one write of the init log.
constinit Mutex initLogLock;

std::once_flag startupOnce;

// The init log among the program's logs: its text is written by a thread
// of the log's own once the daemon asks (a write then costs its writer no
// file system call).
class InitLogEntry final : public qel::BackgroundLog {
 public:
  void writeInBackground() override;
  void drain() override;
};
constinit InitLogEntry initLogEntry;

// The shared tables' lines: to the init log and, at their level, to the
// init core's trace client.
void writeTableLine(const char* line, unsigned traceLevel, std::source_location where) {
  traceit(line);
  initTraceCopy(TraceCopy(traceLevel, 0, where), line);
}

}  // namespace

// The names an outside library refers to (no header declares them: the
// daemon's own code reaches the packet library through the bring-up
// context and the log through the writers below).
extern PktLib& pkt;
extern LogFile& initLog;
constinit PktLib& pkt = pktObject.get();
constinit LogFile& initLog = initLogObject.get();

PktLib& initTaskPkt() { return pkt; }

void setInitLogLimit(int bytes) { initLog.setByteLimit(bytes); }

void initCoreStartup(Transport& link) {
  std::call_once(startupOnce, [&link] {
    pktObject.build(INIT_MSGQ, link);
    initLogObject.build(1, qel::qelPath("/var/qel/log/ORV_Init.log"));
    initTrObject.build();
    orvshared::setTableLog(&writeTableLine);
    devdb::setDevTrace(static_cast<void (*)(const char*)>(&traceit));
  });
  qel::registerLog(initLogEntry);
}

void traceit(const char* text) {
  Guard g(initLogLock);
  initLog.writeText(text);
}

namespace {

void traceitView(std::string_view text) {
  Guard g(initLogLock);
  initLog.writeText(text);
}

// The longest line initTrace writes (its buffer less the terminator).
constexpr std::size_t kMaxLine = 1023;

}  // namespace

void InitLogEntry::writeInBackground() {
  Guard g(initLogLock);
  initLog.writeInBackground();
}

void InitLogEntry::drain() { initLog.drain(); }

void checkInitLogSize() {
  Guard g(initLogLock);
  initLog.checkLogSize();
}

void traceit(char* text) { traceit(static_cast<const char*>(text)); }

void sysevent(const char* text) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "SYSEVENT: %s\n", text);
  traceit(buf);
}

void tstamp(char* buf) {
  // Converted once a second per thread, not once a line.
  const std::tm t = tuvo::localTime(std::time(nullptr));
  // Each field is two digits; the modulo tells the compiler so.
  auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
  std::snprintf(buf, 20, "%02u/%02u/%02u %02u:%02u:%02u ", two(t.tm_mon + 1), two(t.tm_mday),
                two(t.tm_year), two(t.tm_hour), two(t.tm_min), two(t.tm_sec));
}

void PrintScomVecPlain(const std::vector<MP_Regs_Cmd_t>& vec) {
  initTrace(0, "SCOM vector size  = %d\n", static_cast<int>(vec.size()));
  for (const MP_Regs_Cmd_t& r : vec)
    initTrace(0, "isValid %02x cmd %02x chipSelectMode %02x chipID %08x SCOMaddr %08x data %.16llx dataMask %.16llx\n",
              r.isValid, r.cmd, r.chipSelectMode, r.chipID, r.SCOMaddr, static_cast<unsigned long long>(r.regval),
              static_cast<unsigned long long>(r.dataMask));
}

void initTraceCopy(const TraceCopy& copy, const char* line) {
  // While no collector listens the record would only be dropped.
  if (copy.level == 0 || init_tr.idle()) return;
  qel::sendLine(init_tr,
                {.level = copy.level,
                 .type = qel::TRACE_TYPE_TEXT,
                 .location = copy.loc,
                 .component = "ORV_Init",
                 .file = qel::baseName(copy.where.file_name()),
                 .revision = "v1",
                 .line = copy.where.line(),
                 .host = ORV_Glob::hostname},
                line);
}

void initTraceV(const TraceCopy& copy, const char* fmt, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, args);
  traceit(line);
  initTraceCopy(copy, line);
}

void initTrace(TraceCopy copy, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  initTraceV(copy, fmt, args);
  va_end(args);
}

void InitLogLines::add(TraceCopy copy, const char* fmt, ...) {
  char line[kMaxLine + 1];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  if (n < 0) return;
  addLine(copy, std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxLine)));
}

void InitLogLines::addLine(const TraceCopy& copy, std::string_view line) {
  line = line.substr(0, std::min(line.find('\0'), kMaxLine));
  if (copy.level != 0) qel::LogLines<TraceCopy>::addLine(copy, line);
  else qel::LogLines<TraceCopy>::addLine(line);
}

bool InitLog::keepsCopies() { return init_tr.connected(); }

void InitLog::release(InitLogLines& lines) {
  if (lines.empty()) return;
  traceitView(lines.text());
  if (lines.copyCount() == 0) return;
  std::string line;
  lines.forEachCopy([&line](const TraceCopy& copy, std::string_view text) {
    line.assign(text);
    initTraceCopy(copy, line.c_str());
  });
}
