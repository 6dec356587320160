// The hardware-server frame: a 30-byte header and `length` payload bytes,
// back to back on the stream, header fields little-endian.
//
// HwHeader is the decoded header (plain values, host order); encode() and
// decode() are the only places that know the byte layout. FrameParser cuts a
// console's byte stream into frames and refuses what does not fit: a header
// without the start marker (the stream is searched for the next marker) and a
// length above kMaxPayload (the payload is skipped so the stream stays in
// step). Bytes 14-29 are the requester's correlator; every answer copies them.
//
// Value types; a FrameParser belongs to one connection and is used by the
// simulator's single thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace hwsim {

inline constexpr std::uint32_t kFrameStart = 0xABABABABu;
inline constexpr std::size_t kHeaderSize = 30;
inline constexpr std::size_t kCorrelatorOffset = 14;
inline constexpr std::size_t kCorrelatorSize = 16;
// Largest payload a console's frame buffer holds; longer frames are refused.
inline constexpr std::size_t kMaxPayload = 4096;

// Frame classes (`major`).
inline constexpr std::uint8_t kMajorQuery = 0x10;
inline constexpr std::uint8_t kMajorRegister = 0x20;
inline constexpr std::uint8_t kMajorCsp = 0x40;
inline constexpr std::uint8_t kMajorBpa = 0x80;
inline constexpr std::uint8_t kMajorAsync = 0xA0;
inline constexpr std::uint8_t kMajorError = 0xB0;

// Minor codes of the requests and of the asyncs.
inline constexpr std::uint8_t kMinorQueryCsps = 0x17;
inline constexpr std::uint8_t kMinorQueryBpas = 0x1A;
inline constexpr std::uint8_t kMinorRegister = 0x40;
inline constexpr std::uint8_t kMinorBpaCommand = 0x54;
inline constexpr std::uint8_t kMinorCspCommand = 0x57;
inline constexpr std::uint8_t kAsyncCspAlert = 0x70;
inline constexpr std::uint8_t kAsyncBpa = 0x71;  // BPC status ('{') or DCA event
inline constexpr std::uint8_t kAsyncBpaUp = 0x72;
inline constexpr std::uint8_t kAsyncBpaDown = 0x73;
inline constexpr std::uint8_t kAsyncCspUp = 0x74;
inline constexpr std::uint8_t kAsyncCspDown = 0x75;
inline constexpr std::uint8_t kAsyncRegList = 0x76;

// Message types the management requests carry in byte 26.
inline constexpr std::uint8_t kTypeRegistration = 1;
inline constexpr std::uint8_t kTypeQueryBpa = 2;
inline constexpr std::uint8_t kTypeQueryCsp = 3;

// A good answer carries the request's minor plus one (0x40 -> 0x41,
// 0x1a -> 0x1b, 0x54 -> 0x55, 0x57 -> 0x58).
inline std::uint8_t replyMinor(std::uint8_t requestMinor) {
  return static_cast<std::uint8_t>(requestMinor + 1);
}

struct HwHeader {
  std::uint32_t start = kFrameStart;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t length = 0;
  std::uint32_t vport = 0;
  std::uint8_t cageid = 0;
  std::uint8_t reserved1 = 0;
  std::uint32_t seqnum = 0;
  std::uint32_t loc = 0;
  std::uint32_t ip = 0;
  std::uint8_t msgtype = 0;
  std::uint8_t id = 0;
  std::uint8_t user1 = 0;
  std::uint8_t user2 = 0;

  std::array<std::uint8_t, kHeaderSize> encode() const;
  static HwHeader decode(const std::uint8_t* bytes);  // kHeaderSize bytes

  // Frame and cage of the target location (bits 12-23 and 4-11).
  unsigned locFrame() const { return (loc >> 12) & 0xfff; }
  unsigned locCage() const { return (loc >> 4) & 0xff; }
};
static_assert(sizeof(std::array<std::uint8_t, kHeaderSize>) == 30);

struct HwFrame {
  HwHeader hdr;
  std::vector<std::uint8_t> payload;

  // Header (with `length` set from the payload) and payload, ready to write.
  std::vector<std::uint8_t> bytes() const;
};

// An answer to `request`: its correlator bytes unchanged, the target fields
// (vport, cage, location) copied, the given class, minor and payload.
HwFrame makeAnswer(const HwHeader& request, std::uint8_t major, std::uint8_t minor,
                   std::vector<std::uint8_t> payload);

// Location word of a frame and cage (the other fields 0).
inline std::uint32_t makeLoc(unsigned frame, unsigned cage) {
  return ((frame & 0xfff) << 12) | ((cage & 0xff) << 4);
}

std::string toHex(const std::uint8_t* data, std::size_t n);
inline std::string toHex(const std::vector<std::uint8_t>& v) { return toHex(v.data(), v.size()); }
// Parses hex digits (blanks and ':' between bytes are allowed); nullopt when
// the text is not whole bytes of hex.
std::optional<std::vector<std::uint8_t>> fromHex(const std::string& text);

// Cuts one connection's stream into frames.
class FrameParser {
 public:
  struct Refusal {
    std::string reason;
    std::optional<HwHeader> header;  // set when the header itself was readable
  };

  void feed(const std::uint8_t* data, std::size_t n);
  // Next complete frame, if any. Refusals met on the way are queued in
  // refusals() in stream order.
  std::optional<HwFrame> next();
  std::deque<Refusal>& refusals() { return refusals_; }
  std::size_t pendingBytes() const { return buf_.size() - pos_; }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t skip_ = 0;  // payload bytes of a refused frame still to drop
  bool resyncing_ = false;
  std::deque<Refusal> refusals_;
};

}  // namespace hwsim
