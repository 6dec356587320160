#include "MSG.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "OrvEndian.h"
#include "OrvLog.h"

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
  return setPayload(x.payload, std::min<std::size_t>(x.hw.length, XFER_PAYLOAD_SIZE));
}

std::string MSG::dumpText() const {
  std::ostringstream os;
  dump(os);
  return os.str();
}

void MSG::dump(std::ostream& os) const { baseDump(os); }

void MSG::baseDump(std::ostream& os) const {
  // Signed 16-bit fields widen with their sign: -1 prints as ffffffff.
  auto w = [](std::int16_t v) { return static_cast<std::int32_t>(v); };
  auto u = [](std::uint8_t v) { return static_cast<unsigned int>(v); };
  os << std::hex;
  os << "MSG DUMP START: TID:" << tid << " Tseq:" << w(tseq) << " -----------------------------------";
  os << "\n\tMSG " << msgstart << " msgstate " << w(msgstate) << " msgopcode " << w(msgopcode)
     << " retry " << w(retry) << " clientfd " << clientfd << " returncode " << msgErrText(returncode);

  char when[16] = "";
  time_t secs = life.tv_sec;
  struct tm tmv;
  if (localtime_r(&secs, &tmv) != nullptr) strftime(when, 12, "%T ", &tmv);
  os << "\n\tXFER " << hw.start << " LIFE:" << when << " Major:" << u(hw.major) << " Minor:"
     << u(hw.minor) << ", seqnum:" << hw.seqnum << ", ip:" << hw.ip;
  os << "\n\tmsgtype:" << u(hw.msgtype) << "-" << msgtypestr() << ", id:" << u(hw.id)
     << msgqidstr() << ", vport:" << hw.vport << ", cageid:" << u(hw.cageid)
     << ", length:" << hw.length << " user1 " << u(hw.user1) << " user2 " << u(hw.user2);
  const loc_id_t loc = hw.loc;
  os << "\n\tloc_id: "
     << " nwk " << loc.network() << " plane " << loc.plane() << " type " << loc.type() << " frame "
     << loc.frame() << " slot " << loc.uid() << " chip " << loc.chip() << " ";
  os << "\n\tpayload:";
  const std::uint8_t* p = payloadBytes();
  const std::size_t n = std::min<std::size_t>({hw.length, 1400, payloadCapacity()});
  for (std::size_t i = 0; i < n; ++i) {
    os << "[" << std::setw(2) << u(p[i]) << "]";
    if (i % 25 == 24) os << "\n\t";
  }
  os << std::dec << std::flush;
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

void dumpfields(std::ostream& os, const void* data, const char* format, const char* const* names,
                std::size_t limit) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  std::size_t used = 0;
  os << std::hex << std::setfill('0');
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
    const std::uint8_t* q = p + used;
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
    used += size;
  }
}
