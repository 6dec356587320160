/*
 * Turns headers and frames into their wire bytes and back, builds answers from request headers,
 * converts bytes to and from hex text, and cuts a received stream into frames. A reader appends
 * whatever arrived with feed() and then calls next() until it returns nothing, since one read may
 * hold several frames or only part of one. Both work on buf_, where pos_ marks the first unread
 * byte. Skipping and resynchronising are kept as state, so either can continue across later feeds.
 */
#include "HwFrame.h"

#include "OrvEndian.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace hwsim {

// Fields are placed one by one because the wire layout is packed: seqnum starts at offset 14,
// which is not 4-byte aligned. Any offset changed here must change in decode() too.
std::array<std::uint8_t, kHeaderSize> HwHeader::encode() const {
  std::array<std::uint8_t, kHeaderSize> b{};
  orv::putLe32(&b[0], start);
  b[4] = major;
  b[5] = minor;
  orv::putLe16(&b[6], length);
  orv::putLe32(&b[8], vport);
  b[12] = cageid;
  b[13] = reserved1;
  orv::putLe32(&b[14], seqnum);
  orv::putLe32(&b[18], loc);
  orv::putLe32(&b[22], ip);
  b[26] = msgtype;
  b[27] = id;
  b[28] = user1;
  b[29] = user2;
  return b;
}

// Reads 30 bytes without a length check and accepts any start value; next() checks both around its
// call.
HwHeader HwHeader::decode(const std::uint8_t* b) {
  HwHeader h;
  h.start = orv::getLe32(&b[0]);
  h.major = b[4];
  h.minor = b[5];
  h.length = orv::getLe16(&b[6]);
  h.vport = orv::getLe32(&b[8]);
  h.cageid = b[12];
  h.reserved1 = b[13];
  h.seqnum = orv::getLe32(&b[14]);
  h.loc = orv::getLe32(&b[18]);
  h.ip = orv::getLe32(&b[22]);
  h.msgtype = b[26];
  h.id = b[27];
  h.user1 = b[28];
  h.user2 = b[29];
  return h;
}

std::vector<std::uint8_t> HwFrame::bytes() const {
  HwHeader h = hdr;
  // The length comes from the payload, so a stale hdr.length does no harm; hdr itself stays
  // unchanged.
  h.length = static_cast<std::uint16_t>(payload.size());
  auto head = h.encode();
  std::vector<std::uint8_t> out(head.size() + payload.size());
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return out;
}

HwFrame makeAnswer(const HwHeader& request, std::uint8_t major, std::uint8_t minor,
                   std::vector<std::uint8_t> payload) {
  HwFrame f;
  f.hdr = request;  // correlator, target and reserved byte as received
  f.hdr.start = kFrameStart;
  f.hdr.major = major;
  f.hdr.minor = minor;
  f.payload = std::move(payload);
  f.hdr.length = static_cast<std::uint16_t>(f.payload.size());
  return f;
}

std::string toHex(const std::uint8_t* data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[data[i] >> 4]);
    s.push_back(digits[data[i] & 0xf]);
  }
  return s;
}

std::optional<std::vector<std::uint8_t>> fromHex(const std::string& text) {
  std::vector<std::uint8_t> out;
  // High digit waiting for its partner, or -1 between bytes. For "4f", half becomes 4, then 4 << 4
  // | 15 gives 0x4f.
  int half = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') {
      if (half >= 0) return std::nullopt;  // a separator inside a byte
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(half << 4 | v));
      half = -1;
    }
  }
  // An odd digit count fails here, while empty text yields an empty vector rather than nullopt.
  if (half >= 0) return std::nullopt;
  return out;
}

void FrameParser::feed(const std::uint8_t* data, std::size_t n) {
  // Drop what was consumed before growing the buffer, so it stays small.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 65536) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buf_.insert(buf_.end(), data, data + n);
}

std::optional<HwFrame> FrameParser::next() {
  for (;;) {
    std::size_t avail = buf_.size() - pos_;
    // With length 5000 and 1000 payload bytes buffered, 4000 remain to be dropped from later feeds
    // before parsing resumes.
    if (skip_ > 0) {
      std::size_t drop = std::min(skip_, avail);
      pos_ += drop;
      skip_ -= drop;
      if (skip_ > 0) return std::nullopt;
      continue;
    }
    if (resyncing_) {
      // Look for the next start marker; keep up to three bytes that may be
      // the beginning of one.
      static const std::uint8_t marker[4] = {0xAB, 0xAB, 0xAB, 0xAB};
      std::size_t i = pos_;
      for (; i + 4 <= buf_.size(); ++i)
        if (std::memcmp(&buf_[i], marker, 4) == 0) break;
      if (i + 4 > buf_.size()) {
        // With 10 unread bytes and no marker, 7 are discarded and 3 kept, so a marker split across
        // two feeds is still found.
        std::size_t keep = std::min<std::size_t>(3, buf_.size() - pos_);
        pos_ = buf_.size() - keep;
        return std::nullopt;
      }
      pos_ = i;
      resyncing_ = false;
      avail = buf_.size() - pos_;
    }
    if (avail < kHeaderSize) return std::nullopt;
    HwHeader h = HwHeader::decode(&buf_[pos_]);
    if (h.start != kFrameStart) {
      refusals_.push_back({"frame without start marker; resynchronising", std::nullopt});
      // Staying set across calls, this gives one refusal per loss of step, not one per discarded
      // byte.
      resyncing_ = true;
      ++pos_;  // the marker search starts after the bad header's first byte
      continue;
    }
    if (h.length > kMaxPayload) {
      refusals_.push_back({"frame length " + std::to_string(h.length) + " exceeds " +
                               std::to_string(kMaxPayload),
                           h});
      pos_ += kHeaderSize;
      skip_ = h.length;
      continue;
    }
    // pos_ has not moved, so the same header is decoded again once more bytes arrive.
    if (avail < kHeaderSize + h.length) return std::nullopt;
    HwFrame f;
    f.hdr = h;
    f.payload.assign(buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + kHeaderSize),
                     buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + kHeaderSize + h.length));
    pos_ += kHeaderSize + h.length;
    return f;
  }
}

}  // namespace hwsim
