/*
 * Turns trace calls into text lines for the route log and the trace client. A RouteTrace call
 * tests its flags against the mask, packs its values into an Arg array and goes to emit, which
 * formats them with appendRouteFormat and lays out the log line with compose. One lock guards the
 * shared log file and the sending of trace records. Between beginBatch and the matching endBatch
 * the calling thread's log lines gather in memory and are written in one piece. RouteError and
 * SysEvent bypass all this and make event-log entries.
 */
#include "RouteLogging.h"

#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string_view>

#include "EventLog.h"
#include "LogFile.h"
#include "Mutex.h"
#include "NeverDestroyed.h"
#include "QelEnv.h"
#include "TraceLine.h"
#include "Traceit.h"

RouteLogging* logIt = nullptr;
LogFile* routeLog = nullptr;

namespace {

constexpr const char* kRouteLogPath = "/var/qel/log/ORV_Route.log";
constexpr std::size_t kLineLimit = 126;  // what a 128-byte buffer with a 127-byte limit holds
// Indexed by trace level; each level adds one bit to the level below. Level 2 gives mask 3, which
// lets through flags with 0x01 or 0x02 set.
constexpr int kMaskOf[5] = {0, 1, 3, 7, 15};
constexpr std::size_t kKeptBatchRoom = 1u << 20;

using Arg = RouteLogging::Arg;

// The route log's lock: held for every line written to it, its size check
// and its opening, so that a second thread that traces (a test, a bench, a
// tool) never interleaves with the route thread. Made on first use.
Mutex& routeLogLock() {
  static tuvo::NeverDestroyed<Mutex> lock;
  return *lock;
}

Arg I(int v) {
  Arg a{Arg::Int, {}};
  a.i = v;
  return a;
}
Arg U(std::uint64_t v) {
  Arg a{Arg::U64, {}};
  a.u = v;
  return a;
}
// Keeps the pointer, not the characters, so the text must live until emit returns. emit formats at
// once even in a batch, so a caller's local buffer is enough.
Arg S(const char* v) {
  Arg a{Arg::Str, {}};
  a.s = v;
  return a;
}

// The mask of ORV_ROUTE_TRACE_MASK: a decimal level read as strtol reads it.
int maskFromEnvironment() {
  const char* text = std::getenv("ORV_ROUTE_TRACE_MASK");
  if (text == nullptr) return 3;
  // Text that does not start with a number reads as 0 and selects mask 0, which silences every
  // RouteTrace form. A level outside 0 to 4, such as 7, gives mask 3 as if the variable were
  // unset.
  long level = std::strtol(text, nullptr, 10);
  return level >= 0 && level <= 4 ? kMaskOf[level] : 3;
}

// " nwk 1 plane 0 type 1 frame 3 slot 5 chip 2 ", made in place and
// appended at once.
void appendLocationFields(std::string& out, loc_id_t l) {
  char b[112];  // the names' 37 characters, six values of at most 10 digits, a space
  char* p = b;
  const auto field = [&p](std::string_view name, std::uint32_t v) {
    std::memcpy(p, name.data(), name.size());
    // Ten characters hold the largest 32-bit value, 4294967295, so the conversion cannot fail and
    // ptr is where the next name starts. No terminator is written; the append below goes by
    // length.
    p = std::to_chars(p + name.size(), p + name.size() + 10, v).ptr;
  };
  field(" nwk ", l.network());
  field(" plane ", l.plane());
  field(" type ", l.type());
  field(" frame ", l.frame());
  field(" slot ", l.uid());
  field(" chip ", l.chip());
  *p++ = ' ';
  out.append(b, static_cast<std::size_t>(p - b));
}

bool isIntegerConversion(char c) {
  return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c';
}

// One conversion: `head` holds "%", the flags, width and precision; the
// value is printed with the "ll" length so that any argument fits.
void appendInteger(std::string& out, std::string_view head, char conv, bool isLong, const Arg& a) {
  bool isSigned = conv == 'd' || conv == 'i' || conv == 'c';
  std::uint64_t raw = 0;
  if (a.kind == Arg::Int) {
    // Sign extension comes first, then the cut to 32 bits for a short unsigned conversion: -1
    // prints as ffffffff with %x and as sixteen f digits with %llx.
    raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(a.i));
    if (!isLong && !isSigned) raw &= 0xFFFFFFFFu;
  } else {
    raw = a.u;
    // Without "ll" the 32-bit console reads the low half of the value.
    if (!isLong) raw = isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(raw)))
                                : (raw & 0xFFFFFFFFu);
  }
  // A bare conversion ("%d", "%x", ...) as printf prints it, without a
  // format string: most route lines have only these.
  if (head.size() == 1 && conv != 'c' && conv != 'o') {
    char buf[24];
    std::to_chars_result r{};
    if (isSigned) r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(raw));
    else r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(raw), conv == 'u' ? 10 : 16);
    if (conv == 'X')
      for (char* c = buf; c != r.ptr; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    return;
  }
  std::string f(head);
  // %c takes an int, so it gets no ll here and its value is cast to int in both print calls below.
  if (conv == 'c') {
    f += 'c';
  } else {
    f += "ll";
    f += conv;
  }
  char buf[128];
  int n = conv == 'c'      ? std::snprintf(buf, sizeof buf, f.c_str(), static_cast<int>(raw))
          : isSigned       ? std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(raw))
                           : std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(raw));
  if (n < 0) return;
  // snprintf returns the full length even when it had to cut, and the terminator needs one place
  // more. A conversion such as %200d therefore fails this test and is printed again below into a
  // string of 201 bytes.
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  if (conv == 'c') std::snprintf(big.data(), big.size(), f.c_str(), static_cast<int>(raw));
  else if (isSigned) std::snprintf(big.data(), big.size(), f.c_str(), static_cast<long long>(raw));
  else std::snprintf(big.data(), big.size(), f.c_str(), static_cast<unsigned long long>(raw));
  out.append(big.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string routeFormat(const char* fmt, const Arg* args, int nargs) {
  std::string out;
  appendRouteFormat(out, fmt, args, nargs);
  return out;
}

// A small printf that reads tagged values in place of varargs, so a conversion that does not suit
// its value prints nothing instead of misreading memory. It appends, leaving what out already
// holds; fmt must not be null.
void appendRouteFormat(std::string& out, const char* fmt, const Arg* args, int nargs) {
  int next = 0;
  const char* p = fmt;
  while (*p != '\0') {
    if (*p != '%') {
      // Route texts are short: a plain scan costs less than a library call.
      const char* q = p;
      while (*q != '\0' && *q != '%') ++q;
      out.append(p, static_cast<std::size_t>(q - p));
      p = q;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    const char* start = p++;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
      ++p;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    // head stops before the length letters: for %-8llu it is %-8. A size of 1 means no flags,
    // width or precision, which the fast paths test for.
    const std::string_view head(start, static_cast<std::size_t>(p - start));
    int longs = 0;
    // The letters stay out of head because appendInteger puts in its own ll. Only two l count as
    // long; %lu, %hu and %zu print the low 32 bits.
    while (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'j') {
      if (*p == 'l') ++longs;
      ++p;
    }
    char conv = *p;
    if (conv == '\0') {
      out.append(start);
      break;
    }
    ++p;
    if (next >= nargs) continue;  // a conversion without its value prints nothing
    // The value is used up even when the conversion is not handled, such as %f, so later
    // conversions stay matched to their values.
    const Arg& a = args[next++];
    if (conv == 's') {
      const char* s = a.kind == Arg::Str ? (a.s ? a.s : "(null)") : "";
      // A bare "%s" is the text itself.
      if (head.size() == 1) {
        out += s;
        continue;
      }
      char buf[256];
      int n = std::snprintf(buf, sizeof buf, (std::string(head) + 's').c_str(), s);
      if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) out.append(buf, static_cast<std::size_t>(n));
      else if (n >= 0) out += s;
    } else if (isIntegerConversion(conv) && a.kind != Arg::Str) {
      appendInteger(out, head, conv, longs >= 2, a);
    }
  }
}

void openRouteLog() {
  Guard hold(routeLogLock());
  if (routeLog == nullptr) routeLog = new LogFile(1, qel::qelPath(kRouteLogPath));
}

void setRouteLogByteLimit(int limit) {
  Guard hold(routeLogLock());
  if (routeLog != nullptr) routeLog->setByteLimit(limit);
}

void checkRouteLogSize() {
  Guard hold(routeLogLock());
  if (routeLog != nullptr) routeLog->checkLogSize();
}

RouteLogging::RouteLogging() : tr(new Traceit()), routeLogOn(false), routeTraceMask(3) {
  // The variable only brings out this notice; the next line switches logging on either way.
  if (std::getenv("ORV_ROUTE_LOG") != nullptr) std::cout << "RouteLog Env variable is ON" << std::endl;
  routeLogOn = true;
  routeTraceMask = maskFromEnvironment();
  openRouteLog();
}

// Only the trace client belongs to this logger. The route log stays open because other loggers
// share it.
RouteLogging::~RouteLogging() { delete tr; }

int RouteLogging::getTraceLevel() const {
  for (int level = 0; level < 5; ++level)
    if (kMaskOf[level] == routeTraceMask) return level;
  return -1;
}

int RouteLogging::setTraceLevel(int level) {
  if (level < 0 || level > 4) return -1;
  routeTraceMask = kMaskOf[level];
  return 0;
}

// The route-log text of one line, appended to `out`: a formatted text cut
// to the line limit (the caller writes "ERROR - Message too long" first),
// the location fields after or before it, the line break.
void RouteLogging::compose(std::string& out, std::string_view text, loc_id_t loc, bool formatted, bool before,
                           bool after, int flags) {
  std::string_view shown = text;
  if (formatted && shown.size() > kLineLimit) shown = shown.substr(0, kLineLimit);
  // Two conditions must agree: the calling form permits the location and the flags ask for it,
  // 0x40 after the text, 0x20 before it. After wins when both hold. Flags 0x42 pass the mask from
  // level 2 up and put the location last.
  if (after && (flags & 0x40)) {
    out += shown;
    appendLocationFields(out, loc);
  } else if (before && (flags & 0x20)) {
    appendLocationFields(out, loc);
    out += shown;
  } else {
    out += shown;
  }
  out += '\n';
}

void RouteLogging::emit(loc_id_t loc, const char* fmt, const Arg* args, int nargs, bool formatted, bool before,
                        bool after, unsigned level, const char* file, int line, int flags) {
  // Flag 0x80 keeps a line from the trace client, so lines with flags 0x88 go to the route log
  // alone, and only at level 4.
  const bool toTrace = (flags & 0x80) == 0 && !tr->idle();  // else the record would only be dropped
  std::string_view text = fmt ? fmt : "";
  // Relaxed order is enough: only the thread that stored its own id can find it here, and another
  // thread reads some value that is not its own.
  if (batchOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    // The thread that holds the batch: the batch and its text buffer are
    // its own until it ends the batch, so the line needs no lock.
    if (formatted) {
      // Separate from text_, which another thread may be filling under the lock at this moment.
      batchText_.clear();
      appendRouteFormat(batchText_, fmt, args, nargs);
      text = batchText_;
    }
    if (routeLogOn) {
      if (formatted && text.size() > kLineLimit) batch_ += "ERROR - Message too long\n";
      compose(batch_, text, loc, formatted, before, after, flags);
    }
    if (toTrace) {
      // Trace records are not batched; they go out at once, ahead of the log line still waiting in
      // batch_.
      Guard hold(routeLogLock());
      sendTrace(loc, text, level, file, line);
    }
    return;
  }
  Guard hold(routeLogLock());  // the route log, this logger's trace client and buffers
  const bool toLog = routeLogOn && routeLog != nullptr;
  if (!toTrace && !toLog) return;
  if (formatted) {
    // text views this buffer from here on, so text_ must stay unchanged until both outputs are
    // done. clear leaves its memory for the next line.
    text_.clear();
    appendRouteFormat(text_, fmt, args, nargs);
    text = text_;
  }
  if (toLog) {
    if (formatted && text.size() > kLineLimit) routeLog->writeText("ERROR - Message too long\n");
    line_.clear();
    compose(line_, text, loc, formatted, before, after, flags);
    routeLog->writeText(line_);
  }
  if (toTrace) sendTrace(loc, text, level, file, line);
}

void RouteLogging::sendTrace(loc_id_t loc, std::string_view text, unsigned level, const char* file, int line) {
  // The copy supplies the terminator that a view need not have. The trace client gets the full
  // text, not the 126-character cut. Both callers hold routeLogLock.
  const std::string record(text);
  qel::sendLine(*tr,
                {.level = level,
                 .entity = "123-1234#1234",
                 .location = loc.word,
                 .component = "ORV_Route",
                 .file = file,
                 .revision = "1.0",
                 .line = static_cast<unsigned>(line)},
                record.c_str());
}

// batchDepth_ is guarded by the route log's lock, which the callers hold; emit compares the owner
// alone because it asks before taking the lock.
bool RouteLogging::batchedHere() const {
  return batchDepth_ > 0 && batchOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void RouteLogging::beginBatch() {
  Guard hold(routeLogLock());
  // A batch is the route log's once it is open: lines are only collected then.
  if (routeLog == nullptr) return;
  if (batchDepth_ > 0 && !batchedHere()) return;  // another thread's: write directly
  // Nested calls by the owner only raise the depth. A begin refused above changes nothing, and its
  // endBatch is ignored by the owner test there, so callers can pair the two without checking a
  // result.
  if (batchDepth_++ == 0) batchOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void RouteLogging::endBatch() {
  Guard hold(routeLogLock());
  if (!batchedHere()) return;
  if (--batchDepth_ > 0) return;
  // A default id equals no running thread's, so emit returns to the direct path. The lock is held
  // until the text is written, which keeps other threads' lines out of the block.
  batchOwner_.store(std::thread::id(), std::memory_order_relaxed);
  if (!batch_.empty() && routeLogOn && routeLog != nullptr) routeLog->writeText(batch_);
  batch_.clear();
  // A batch of a large hand-over is some MB: its room is not kept.
  if (batch_.capacity() > kKeptBatchRoom) batch_.shrink_to_fit();
}

// Applies the same limit as compose to a line in the caller's own buffer, without the lock. A text
// of 130 characters yields the notice line and then its first 126.
void RouteLogging::appendLogLine(std::string& out, std::string_view text) {
  if (text.size() > kLineLimit) {
    out += "ERROR - Message too long\n";
    text = text.substr(0, kLineLimit);
  }
  out += text;
  out += '\n';
}

void RouteLogging::RouteLogLines(std::string_view lines) {
  if (lines.empty()) return;
  Guard hold(routeLogLock());
  if (!routeLogOn || routeLog == nullptr) return;
  // The lines bring their own breaks and are neither masked nor traced. Joining an open batch
  // keeps them in order with the lines gathered before.
  if (batchedHere()) batch_ += lines;
  else routeLog->writeText(lines);
}

// ---- the sixteen forms: mask test first, then one line ------------------

void RouteLogging::RouteTrace(loc_id_t loc, const char* text, unsigned level, const char* file, int line,
                              int flags) {
  // One shared bit is enough to pass; flags without any of the low four bits never pass a mask set
  // by level.
  if ((routeTraceMask & flags) == 0) return;
  // Passed on unformatted: a percent sign prints as it stands and the text is not cut to the line
  // limit.
  emit(loc, text, nullptr, 0, false, false, true, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, std::uint64_t v, unsigned level, const char* file,
                              int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {U(v)};
  // This form and the two string-only forms below allow the location on either side of the text,
  // as the flags choose.
  emit(loc, fmt, a, 1, true, true, true, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, const char* s, unsigned level, const char* file,
                              int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {S(s)};
  emit(loc, fmt, a, 1, true, true, true, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, const char* s1, const char* s2, unsigned level,
                              const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {S(s1), S(s2)};
  emit(loc, fmt, a, 2, true, true, true, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i, std::uint64_t v, unsigned level,
                              const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i), U(v)};
  emit(loc, fmt, a, 2, true, false, true, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, std::uint64_t v, unsigned level,
                              const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i1), I(i2), U(v)};
  emit(loc, fmt, a, 3, true, false, true, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, unsigned level,
                              const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i1), I(i2), I(i3), I(i4)};
  // This form and those after it permit neither position, so the location never shows in the route
  // log, whatever the flags; it still goes with the trace record.
  emit(loc, fmt, a, 4, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, int i5,
                              unsigned level, const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i1), I(i2), I(i3), I(i4), I(i5)};
  emit(loc, fmt, a, 5, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, int i5, int i6,
                              unsigned level, const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i1), I(i2), I(i3), I(i4), I(i5), I(i6)};
  emit(loc, fmt, a, 6, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, int i5, int i6,
                              int i7, unsigned level, const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i1), I(i2), I(i3), I(i4), I(i5), I(i6), I(i7)};
  emit(loc, fmt, a, 7, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, int i4, int i5, int i6,
                              int i7, int i8, unsigned level, const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i1), I(i2), I(i3), I(i4), I(i5), I(i6), I(i7), I(i8)};
  emit(loc, fmt, a, 8, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, const char* s, int i, unsigned level,
                              const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {S(s), I(i)};
  emit(loc, fmt, a, 2, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, const char* s, int i1, int i2, unsigned level,
                              const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {S(s), I(i1), I(i2)};
  emit(loc, fmt, a, 3, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i, const char* s, unsigned level,
                              const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i), S(s)};
  emit(loc, fmt, a, 2, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i1, const char* s, int i2, unsigned level,
                              const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i1), S(s), I(i2)};
  emit(loc, fmt, a, 3, true, false, false, level, file, line, flags);
}

void RouteLogging::RouteTrace(loc_id_t loc, const char* fmt, int i1, int i2, int i3, const char* s,
                              unsigned level, const char* file, int line, int flags) {
  if ((routeTraceMask & flags) == 0) return;
  const Arg a[] = {I(i1), I(i2), I(i3), S(s)};
  emit(loc, fmt, a, 4, true, false, false, level, file, line, flags);
}

// ---- error-log entry and system event ------------------------------------

void RouteLogging::RouteError(std::uint64_t refcodeExt, const char* detail_data) {
  static constexpr char kDescriptor[] = "RESOURCE Class:S\n:SRC";
  const char* detail = detail_data ? detail_data : "";
  // The entry object is not used after it is made. An exception from it is reported on standard
  // output and goes no further, so a failed log entry does not stop the caller.
  try {
    SNMicrocodeLog entry(8, 1, 0x100, refcodeExt, "ORV_Route", reinterpret_cast<const unsigned char*>(kDescriptor),
                         sizeof kDescriptor - 1, 1, static_cast<unsigned>(std::strlen(detail)), 4, detail);
  } catch (...) {
    std::cout << "Routing - RouteError exception" << std::endl;
  }
}

void RouteLogging::SysEvent(std::uint16_t detail_data) {
  // Widened because the event is given the address of a 32-bit value; declared outside the try, it
  // outlives the event object.
  std::uint32_t value = detail_data;
  try {
    SNSystemEventLog event(4061, "BadPath Perm", 1, 3, 4, &value);
  } catch (...) {
    std::cout << "Routing - SysEvent exception" << std::endl;
  }
}
