/*
 * Converts BPC and DCA messages between raw bytes and the model's state. A pass-through payload is
 * opened by DcaRequest::parse, and dcaReply echoes its fields into the answer. The LED and link
 * helpers only read the board. The async builders return finished frames without sending them;
 * dcaAsync also changes the board, recording the sequence number as unacknowledged and keeping
 * copies of the frame. Event data is built first, by chipAttentionEvent or powerCompleteEvent, and
 * handed to dcaAsync.
 */
#include "BpcPayload.h"

#include "OrvEndian.h"
#include "ChipRegisters.h"
#include "TimeScale.h"

#include <chrono>
#include <cstdio>

namespace hwsim {

// The four status bytes at offsets 11 to 14 are skipped, and bytes behind the counted data are
// ignored.
std::optional<DcaRequest> DcaRequest::parse(const std::vector<std::uint8_t>& p) {
  if (p.size() < kDcaData) return std::nullopt;
  DcaRequest r;
  r.cage = p[kDcaCage];
  r.srcid = p[3];
  r.seqnum = p[4];
  r.major = p[kDcaMajor];
  r.minor = p[kDcaMinor];
  r.ring = p[kDcaRing];
  r.chipmask = p[kDcaChipMask];
  r.wordcnt = p[kDcaWordCount];
  r.regcnt = p[kDcaRegCount];
  // A word count of 58 gives 116 bytes, the most accepted, and needs a payload of at least 131; 59
  // gives 118 and is refused.
  std::size_t bytes = 2u * r.wordcnt;
  if (bytes > kDcaMaxData || p.size() < kDcaData + bytes) return std::nullopt;
  r.data.assign(p.begin() + kDcaData, p.begin() + static_cast<std::ptrdiff_t>(kDcaData + bytes));
  return r;
}

std::vector<std::uint8_t> bpcReply(std::uint8_t status, std::uint8_t seq, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out{status, seq};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The BPC status stays good even for a DCA error, which travels in the record's status bytes.
// There is no BPC sequence byte here, so the fields sit one byte earlier than in the request: cage
// at 1, data at 14.
std::vector<std::uint8_t> dcaReply(const DcaRequest& req, std::uint8_t chipmask, std::uint8_t regcnt,
                                   const std::vector<std::uint8_t>& data, std::uint8_t error) {
  std::vector<std::uint8_t> out{kBpcGood,  req.cage,  req.srcid, req.seqnum,
                                req.major, req.minor, req.ring,  chipmask,
                                static_cast<std::uint8_t>(data.size() / 2),
                                regcnt,
                                error,  // status3: the kind of error
                                0,
                                0,
                                error};  // status0: its detail
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Ports 0 and 2 up give 0x05.
std::uint8_t linkStatus(const ClusterModel& model, const SwitchBoard& board, unsigned chip) {
  std::uint8_t bits = 0;
  for (unsigned p = 0; p < kPortsPerChip; ++p)
    if (portPath(model, board, chip, p).up) bits = static_cast<std::uint8_t>(bits | (1u << p));
  return bits;
}

// Frame 0x12, cage 5 gives "U7040.012.005". The masks bound the digits, so the text fits the
// buffer.
std::string unitCode(const SwitchBoard& board) {
  char b[32];
  std::snprintf(b, sizeof b, "U7040.%03X.%03X", board.frame & 0xfff, board.cage & 0xff);
  return b;
}

// Riser codes count from 1 like the rings, and an empty riser position is listed too.
std::string ledList(const SwitchBoard& board, unsigned ring) {
  const std::string unit = unitCode(board);
  if (ring == 0) return unit + "-P1," + unit + "-E1," + unit + "-E2";
  return unit + "-P1-C" + std::to_string(ring);
}

// "P1-C4" matches at r = 4 and tests riser index 3; bit 7 of the id byte tells that a riser is
// plugged. A number beyond the board's risers matches nothing.
bool isLedCode(const SwitchBoard& board, const std::string& code) {
  if (code.empty() || code == "P1" || code == "E1" || code == "E2") return true;
  for (unsigned r = 1; r <= kRisersPerBoard; ++r)
    if (code == "P1-C" + std::to_string(r)) return (riserIdByte(board, r - 1) & 0x80) != 0;
  return false;
}

const VirtualPort* upBpaPort(const PowerFrame& frame) {
  for (const VirtualPort& p : frame.bpas)
    if (p.up) return &p;
  return nullptr;
}

// The payload is 12 bytes plus two for each cage, so two cages make 16. A cage with neither a
// switch board nor a CEC is reported as unpowered.
HwFrame bpaStatusAsync(const ClusterModel& model, const PowerFrame& frame, std::uint32_t vport,
                       const std::vector<unsigned>& cages) {
  // One counter serves all frames and wraps from 255 to 0; its value fills both the BPC sequence
  // and the async number.
  static std::uint8_t asyncNumber = 0;
  std::uint8_t n = ++asyncNumber;
  HwFrame f;
  f.hdr.major = kMajorAsync;
  f.hdr.minor = kAsyncBpa;
  f.hdr.vport = vport;
  f.hdr.loc = makeLoc(frame.number, 0);
  // 0x7B and the BPC sequence, then the record: async number, frame, two
  // mask bytes, five source bytes, then the (cage, status) pairs.
  f.payload = {kBpcStatusAsync, n, n, static_cast<std::uint8_t>(frame.number >> 8),
               static_cast<std::uint8_t>(frame.number), 0, 0,
               static_cast<std::uint8_t>(cages.empty() ? 0 : cages.front()), 0, 0, 0, 0};
  for (unsigned cage : cages) {
    bool powered = false;
    if (const SwitchBoard* s = model.switchAt(frame.number, cage)) powered = s->powered;
    else if (const Cec* c = model.cecAt(frame.number, cage)) powered = c->powered;
    f.payload.push_back(static_cast<std::uint8_t>(cage));
    f.payload.push_back(powered ? kCagePowered : 0);
  }
  f.hdr.length = static_cast<std::uint16_t>(f.payload.size());
  return f;
}

HwFrame dcaAsync(SwitchBoard& board, std::uint32_t vport, std::uint8_t letter, const std::vector<std::uint8_t>& event,
                 std::optional<std::uint16_t> chosen) {
  // A chosen number is taken as given and the count goes on from it: after 0xFFFF the increment
  // wraps to 0 and the next async gets 1.
  if (chosen) board.asyncSeq = *chosen;
  else if (++board.asyncSeq == 0) board.asyncSeq = 1;  // 0 is never given out
  std::uint16_t seq = board.asyncSeq;
  board.unacked.insert(seq);
  // Counts DCA asyncs of all boards together, apart from the board's own sequence number.
  static std::uint8_t bpcSeq = 0;
  HwFrame f;
  f.hdr.major = kMajorAsync;
  f.hdr.minor = kAsyncBpa;
  f.hdr.vport = vport;
  f.hdr.loc = makeLoc(board.frame, board.cage);
  f.payload = {kBpcDcaAsync, ++bpcSeq, letter, static_cast<std::uint8_t>(board.cage),
               static_cast<std::uint8_t>(board.frame >> 8), static_cast<std::uint8_t>(board.frame)};
  orv::appendBe16(f.payload, seq);
  // Time of day: microseconds of the wall clock.
  auto tod = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::size_t at = f.payload.size();
  f.payload.resize(at + 8);
  orv::putBe64(f.payload.data() + at, static_cast<std::uint64_t>(tod));
  f.payload.insert(f.payload.end(), event.begin(), event.end());
  f.hdr.length = static_cast<std::uint16_t>(f.payload.size());
  // Copied only now that payload and length are complete, since the copies kept here and for the
  // resend must equal the frame returned.
  board.lastAsync = f;
  // The resend entry is keyed by sequence number and needs both a delay and a count above zero;
  // its first due time is one scaled delay from now.
  if (board.resendMs > 0 && board.resendTimes > 0)
    board.resends[seq] = {f, std::chrono::steady_clock::now() + tuvo::scaled(std::chrono::milliseconds(board.resendMs)),
                          board.resendTimes};
  return f;
}

// The chip must be a valid index into the board's chips, as it is not checked here. The event is
// 46 bytes: kind, chip and eleven 32-bit registers.
std::vector<std::uint8_t> chipAttentionEvent(const SwitchBoard& board, unsigned chip, std::uint8_t kind) {
  // Muteness is tested before the stored registers, so their old values do not show; a register
  // never stored reads 0.
  auto reg = [&](std::uint32_t addr) -> std::uint32_t {
    if (board.chips[chip].mute) return kMuteValue;  // a chip without power reads all ones
    const auto& regs = board.chips[chip].regs;
    auto it = regs.find(addr);
    return it == regs.end() ? 0 : it->second;
  };
  std::vector<std::uint8_t> e{kind, static_cast<std::uint8_t>(chip)};
  for (std::uint32_t addr = 3; addr <= 10; ++addr) orv::appendBe32(e, reg(addr));  // FECR, then 4-10
  orv::appendBe32(e, reg(0x32));  // time of day
  orv::appendBe32(e, reg(0x33));
  orv::appendBe32(e, reg(0x34));  // switch location
  return e;
}

// Eight bytes: the two status bytes, two zeros, then the interface level twice.
std::vector<std::uint8_t> powerCompleteEvent(const SwitchBoard& board) {
  std::vector<std::uint8_t> e{powerStatusByte(board), porProgressByte(board), 0, 0};
  orv::appendBe16(e, board.interfaceLevel);
  orv::appendBe16(e, board.interfaceLevel);
  return e;
}

}  // namespace hwsim
