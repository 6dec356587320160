#include "MSG.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "OrvEndian.h"
#include "OrvLog.h"
#include "TuvoLog.h"

using namespace orv;

MsgSerial::MsgSerial() {
  // Constant-initialised: nothing runs at static construction.
  static constinit std::atomic<std::uint64_t> last{0};
  value_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

MSG::MSG()
    : msgstart(static_cast<std::int32_t>(MSG_START)),
      msgopcode(0),
      msgstate(MSG_INTERNAL),
      tid(0),
      tseq(0),
      tnum(0),
      clientfd(-1),
      user1(0),
      retry(0),
      busytry(3),
      life{0, 0},
      returncode(MSG_GOOD),
      hw() {}

MSG::~MSG() = default;

void MSG::Decode() {}

std::uint8_t* MSG::payloadBytes() { return nullptr; }

std::size_t MSG::payloadCapacity() const { return 0; }

int MSG::setAnswer(const void* data, std::size_t len) { return setPayload(data, len, 0); }

unsigned int MSG::ChipToDev(unsigned int chip) {
  static const unsigned int kDev[8] = {2, 3, 6, 7, 8, 9, 12, 13};
  return chip < 8 ? kDev[chip] : 0;
}

namespace {

// Field-by-field copies between a message's image fields and a frame
// buffer's, without going through the wire bytes.
void copyImage(const MSG& m, XFER_MSG& x) {
  x.msgstart = m.msgstart;
  x.msgopcode = m.msgopcode;
  x.msgstate = m.msgstate;
  x.tid = m.tid;
  x.tseq = m.tseq;
  x.tnum = m.tnum;
  x.clientfd = m.clientfd;
  x.user1 = m.user1;
  x.retry = m.retry;
  x.busytry = m.busytry;
  x.life_sec = static_cast<std::int32_t>(m.life.tv_sec);
  x.life_usec = static_cast<std::int32_t>(m.life.tv_usec);
  x.returncode = m.returncode;
  x.hw = m.hw;
}

void copyImage(const XFER_MSG& x, MSG& m) {
  m.msgstart = x.msgstart;
  m.msgopcode = x.msgopcode;
  m.msgstate = x.msgstate;
  m.tid = x.tid;
  m.tseq = x.tseq;
  m.tnum = x.tnum;
  m.clientfd = x.clientfd;
  m.user1 = x.user1;
  m.retry = x.retry;
  m.busytry = x.busytry;
  m.life.tv_sec = x.life_sec;
  m.life.tv_usec = x.life_usec;
  m.returncode = x.returncode;
  m.hw = x.hw;
}

}  // namespace

void MSG::getImage(std::uint8_t* out) const {
  XFER_MSG x;
  copyImage(*this, x);
  x.imageToWire(out);
}

void MSG::setImage(const std::uint8_t* in) {
  XFER_MSG x;
  x.imageFromWire(in);
  copyImage(x, *this);
}

int MSG::setPayload(const void* data, std::size_t len, std::size_t offset) {
  const std::size_t cap = payloadCapacity();
  const std::size_t room = offset < cap ? cap - offset : 0;
  const std::size_t n = std::min(len, room);
  if (n > 0) std::memcpy(payloadBytes() + offset, data, n);
  if (n == len) return 0;
  returncode = MSG_DECODE_ERR;
  std::ostringstream os;
  os << "MSG::setPayload " << msgtypestr() << " payload of " << len << " bytes at offset " << offset
     << " exceeds the " << cap << " bytes of its record; clipped";
  orvError(os.str());
  return -1;
}

int MSG::toXfer(XFER_MSG& x) const {
  copyImage(*this, x);
  const std::size_t cap = std::min(payloadCapacity(), XFER_PAYLOAD_SIZE);
  const std::size_t n = std::min<std::size_t>(hw.length, cap);
  if (n > 0) std::memcpy(x.payload, payloadBytes(), n);
  if (n == hw.length) return 0;
  x.hw.length = static_cast<std::uint16_t>(n);
  x.returncode = MSG_DECODE_ERR;
  const_cast<MSG*>(this)->returncode = MSG_DECODE_ERR;
  std::ostringstream os;
  os << "MSG::toXfer " << msgtypestr() << " length " << hw.length << " exceeds the " << cap
     << " bytes of its record; clipped";
  orvError(os.str());
  return -1;
}

int MSG::fromXfer(const XFER_MSG& x) {
  copyImage(x, *this);
  return setAnswer(x.payload, std::min<std::size_t>(x.hw.length, XFER_PAYLOAD_SIZE));
}

namespace {

// A stream whose buffer is lent by the caller: every dump on this thread
// writes through it, so its locale and format state are set up once per
// thread, not once per dump. `busy` sends a dump made while another is
// being written (a dump that dumps) to a stream of its own.
struct DumpStream {
  std::ostringstream os{std::ios_base::out | std::ios_base::ate};
  bool busy = false;
};

// Appends `v` in lower-case hex without leading zeros, as a stream in hex
// mode writes an unsigned 32-bit value.
void appendHex(std::string& out, std::uint32_t v) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void appendHex(std::string& out, std::int32_t v) { appendHex(out, static_cast<std::uint32_t>(v)); }

}  // namespace

void MSG::appendDump(std::string& out) const {
  thread_local DumpStream ds;
  if (ds.busy) {
    std::ostringstream os(std::move(out), std::ios_base::out | std::ios_base::ate);
    dump(os);
    out = std::move(os).str();
    return;
  }
  ds.busy = true;
  struct Release {
    DumpStream& ds;
    ~Release() {
      ds.busy = false;
      ds.os.clear();
    }
  } release{ds};
  std::ostringstream& os = ds.os;
  // A fresh stream's format state, whatever the last dump left.
  os.flags(std::ios_base::skipws | std::ios_base::dec);
  os.fill(' ');
  os.width(0);
  os.precision(6);
  os.str(std::move(out));
  dump(os);
  out = std::move(os).str();
}

std::string MSG::dumpText() const {
  std::string out;
  out.reserve(512);
  appendDump(out);
  return out;
}

void MSG::dump(std::ostream& os) const { baseDump(os); }

void MSG::baseDump(std::ostream& os) const {
  std::string t;
  const std::size_t n = std::min<std::size_t>({hw.length, 1400, payloadCapacity()});
  t.reserve(512 + 4 * n + n / 25 * 2);
  baseDumpText(t, n);
  os.write(t.data(), static_cast<std::streamsize>(t.size()));
  // Callers go on writing decimal after the header dump.
  os << std::dec << std::flush;
}

void MSG::baseDumpText(std::string& t, std::size_t n) const {
  // Signed 16-bit fields widen with their sign: -1 prints as ffffffff.
  auto w = [](std::int16_t v) { return static_cast<std::int32_t>(v); };
  auto u = [](std::uint8_t v) { return static_cast<std::uint32_t>(v); };
  auto hex = [&t](auto v) { appendHex(t, v); };
  t += "MSG DUMP START: TID:";
  hex(tid);
  t += " Tseq:";
  hex(w(tseq));
  t += " -----------------------------------";
  t += "\n\tMSG ";
  hex(msgstart);
  t += " msgstate ";
  hex(w(msgstate));
  t += " msgopcode ";
  hex(w(msgopcode));
  t += " retry ";
  hex(w(retry));
  t += " clientfd ";
  hex(clientfd);
  t += " returncode ";
  t += msgErrText(returncode);

  t += "\n\tXFER ";
  hex(std::uint32_t{hw.start});
  t += " LIFE:";
  // "hh:mm:ss " of the message's birth; nothing when it has no local time
  // (a converted time always has a day of the month).
  const std::tm tmv = tuvo::localTime(static_cast<time_t>(life.tv_sec));
  if (tmv.tm_mday != 0) {
    auto two = [&t](int v) {
      t.push_back(static_cast<char>('0' + v / 10 % 10));
      t.push_back(static_cast<char>('0' + v % 10));
    };
    two(tmv.tm_hour);
    t.push_back(':');
    two(tmv.tm_min);
    t.push_back(':');
    two(tmv.tm_sec);
    t.push_back(' ');
  }
  t += " Major:";
  hex(u(hw.major));
  t += " Minor:";
  hex(u(hw.minor));
  t += ", seqnum:";
  hex(std::uint32_t{hw.seqnum});
  t += ", ip:";
  hex(std::uint32_t{hw.ip});
  t += "\n\tmsgtype:";
  hex(u(hw.msgtype));
  t += "-";
  t += msgtypestr();
  t += ", id:";
  hex(u(hw.id));
  t += msgqidstr();
  t += ", vport:";
  hex(std::uint32_t{hw.vport});
  t += ", cageid:";
  hex(u(hw.cageid));
  t += ", length:";
  hex(std::uint32_t{hw.length});
  t += " user1 ";
  hex(u(hw.user1));
  t += " user2 ";
  hex(u(hw.user2));
  const loc_id_t loc = hw.loc;
  t += "\n\tloc_id:  nwk ";
  hex(std::uint32_t{loc.network()});
  t += " plane ";
  hex(std::uint32_t{loc.plane()});
  t += " type ";
  hex(std::uint32_t{loc.type()});
  t += " frame ";
  hex(std::uint32_t{loc.frame()});
  t += " slot ";
  hex(std::uint32_t{loc.uid()});
  t += " chip ";
  hex(std::uint32_t{loc.chip()});
  t += " ";
  t += "\n\tpayload:";
  // Each byte as "[hh]", a value below 0x10 padded with a blank; a line
  // break after every 25 bytes.
  const std::uint8_t* p = payloadBytes();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = p[i];
    const char cell[4] = {'[', b < 0x10 ? ' ' : "0123456789abcdef"[b >> 4],
                          "0123456789abcdef"[b & 0xf], ']'};
    t.append(cell, sizeof cell);
    if (i % 25 == 24) t += "\n\t";
  }
}

int countbits(unsigned char c) { return __builtin_popcount(c); }

namespace {
template <class T>
void reverseBytes(T& v) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  std::reverse(b, b + sizeof(T));
  std::memcpy(&v, b, sizeof(T));
}
}  // namespace

void membits::int2(unsigned int& v) { reverseBytes(v); }
void membits::ushort2(unsigned short& v) { reverseBytes(v); }
void membits::huge2(unsigned long long& v) { reverseBytes(v); }
void membits::int2() { std::reverse(c, c + 4); }
void membits::ushort2() { std::reverse(c, c + 2); }
void membits::huge2() { std::reverse(c, c + 8); }
void membits::swapc(unsigned char& a, unsigned char& b) { std::swap(a, b); }

namespace {

// Appends `v` in lower-case hex, at least `width` digits (zeros in front).
void appendHexPadded(std::string& out, std::uint64_t v, std::size_t width) {
  char buf[16];
  std::size_t n = 0;
  do {
    buf[n++] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0);
  if (n < width) out.append(width - n, '0');
  while (n > 0) out.push_back(buf[--n]);
}

// Walks the fields of `format` over the record (at most `limit` bytes),
// handing each field that fits to emit(k, f, q): its index, its format
// character and its bytes. The walk ends at the first field that does not
// fit or at an unknown character.
template <class Emit>
void walkFields(const std::uint8_t* p, const char* format, std::size_t limit, Emit emit) {
  std::size_t used = 0;
  for (std::size_t k = 0; format[k] != '\0'; ++k) {
    const char f = format[k];
    std::size_t size = 0;
    switch (f) {
      case 'b': case 'B': size = 1; break;
      case 's': case 'S': size = 2; break;
      case 'i': case 'I': size = 4; break;
      case 'h': case 'H': size = 8; break;
      case '1': case '2': case '4': case '8': size = static_cast<std::size_t>(f - '0'); break;
      case 'x': {
        if (used >= limit) return;
        const std::size_t room = limit - used;
        const void* nul = std::memchr(p + used, 0, room);
        if (nul == nullptr) return;  // no terminated text inside the record
        size = static_cast<const std::uint8_t*>(nul) - (p + used) + 1;
        break;
      }
      default: return;
    }
    if (size > limit - std::min(used, limit)) return;
    emit(k, f, p + used);
    used += size;
  }
}

}  // namespace

void dumpfields(std::ostream& os, const void* data, const char* format, const char* const* names,
                std::size_t limit) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  os << std::hex << std::setfill('0');
  // The lines are made as text and written at once when the stream would
  // write them plainly (the usual case: a dump's own stream); flags that
  // change how a number or a padded field looks take the stream's way.
  constexpr std::ios_base::fmtflags kLooks = std::ios_base::uppercase | std::ios_base::showbase |
                                             std::ios_base::showpos | std::ios_base::left |
                                             std::ios_base::internal;
  if ((os.flags() & kLooks) == 0 && os.width() == 0) {
    std::string text;
    text.reserve(256);
    walkFields(p, format, limit, [&](std::size_t k, char f, const std::uint8_t* q) {
      const auto field = [&](std::uint64_t v, std::size_t width) {
        text += names[k];
        text += ": ";
        appendHexPadded(text, v, width);
      };
      switch (f) {
        case 'b': case 'B': field(q[0], 2); break;
        case 's': field(getLe16(q), 4); break;
        case 'S': field(getBe16(q), 4); break;
        case 'i': field(getLe32(q), 8); break;
        case 'I': field(getBe32(q), 8); break;
        case 'h': field(getLe64(q), 16); break;
        case 'H': field(getBe64(q), 16); break;
        case 'x':
          text += names[k];
          text += ": ";
          text += reinterpret_cast<const char*>(q);
          break;
        default: break;  // a skip prints nothing but the end of line
      }
      text.push_back('\n');
    });
    if (!text.empty()) {
      os.write(text.data(), static_cast<std::streamsize>(text.size()));
      os.flush();
    }
    return;
  }
  walkFields(p, format, limit, [&](std::size_t k, char f, const std::uint8_t* q) {
    switch (f) {
      case 'b': case 'B':
        os << names[k] << ": " << std::setw(2) << static_cast<unsigned int>(q[0]);
        break;
      case 's': os << names[k] << ": " << std::setw(4) << getLe16(q); break;
      case 'S': os << names[k] << ": " << std::setw(4) << getBe16(q); break;
      case 'i': os << names[k] << ": " << std::setw(8) << getLe32(q); break;
      case 'I': os << names[k] << ": " << std::setw(8) << getBe32(q); break;
      case 'h': os << names[k] << ": " << std::setw(16) << getLe64(q); break;
      case 'H': os << names[k] << ": " << std::setw(16) << getBe64(q); break;
      case 'x': os << names[k] << ": " << reinterpret_cast<const char*>(q); break;
      default: break;  // a skip prints nothing but the end of line
    }
    os << std::endl;
  });
}
