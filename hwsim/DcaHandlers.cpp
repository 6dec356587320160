// The DCA of a switch board, reached through its frame's BPC as command
// 0x71: JTAG access to the board's eight chips (read, write, one register on
// several chips, masked write), reset, power status, riser inventory, BIST
// and I2C registers, the scratch record, the acknowledgement of its asyncs,
// and its attention indicator and identify LEDs; the engineering classes
// are DcaEngineering.cpp's.
//
// Chips and risers answer only while the board has power; the DCA itself
// answers its own commands (power status, scratch, acknowledgements,
// indicators) always. A register reads back what was last written to it
// (0 before). Errors come back in the DCA's status bytes; a cage without a
// switch board gets the BPC's "cage not present".

#include "BpcPayload.h"
#include "ByteOrder.h"
#include "ChipRegisters.h"
#include "DcaEngineering.h"
#include "Dispatch.h"

#include <algorithm>
#include <optional>

namespace hwsim {

namespace {

// DCA command classes and commands.
constexpr std::uint8_t kClassSwitch = 0x02;
constexpr std::uint8_t kClassIndicator = 0x06;
constexpr std::uint8_t kClassRiserI2c = 0x49;

constexpr std::uint8_t kJtagRead = 0x72;
constexpr std::uint8_t kJtagWrite = 0x77;
constexpr std::uint8_t kJtagMulti = 0x57;
constexpr std::uint8_t kJtagMask = 0x78;
constexpr std::uint8_t kDcaReset = 0x54;
constexpr std::uint8_t kPowerStatus = 0x53;
constexpr std::uint8_t kRiserInventory = 0x69;
constexpr std::uint8_t kRiserBist = 0x42;
constexpr std::uint8_t kReadFsm = 0x6d;
constexpr std::uint8_t kWriteFsm = 0x4d;
constexpr std::uint8_t kAsyncAck = 0x41;
constexpr std::uint8_t kReadRiserI2c = 0x41;  // in class 0x49
constexpr std::uint8_t kJtagIds = 0x49;

constexpr std::uint8_t kAttnSupport = 1, kAttnList = 2, kAttnSetState = 3, kAttnGetState = 4;
constexpr std::uint8_t kLedSupport = 5, kLedList = 6, kLedSetState = 7, kLedGetState = 8;

struct DcaCommand {
  const DcaRequest& req;
  SwitchBoard& board;
  ClusterModel& model;

  Answer reply(const RequestContext& ctx, std::uint8_t chipmask, std::uint8_t regcnt,
               const std::vector<std::uint8_t>& data) const {
    if (data.size() > kDcaMaxData) return fail(ctx, kDcaErrTooLong);
    return Answer::good(ctx.header(), dcaReply(req, chipmask, regcnt, data));
  }
  Answer fail(const RequestContext& ctx, std::uint8_t error) const {
    return Answer::good(ctx.header(), dcaReply(req, req.chipmask, req.regcnt, {}, error));
  }
};

std::vector<unsigned> chipsOf(std::uint8_t mask) {
  std::vector<unsigned> chips;
  for (unsigned c = 0; c < kChipsPerBoard; ++c)
    if (mask & (1u << c)) chips.push_back(c);
  return chips;
}

// Data: n addresses. Answer: the addresses, then for each register in turn
// its value on each chip of the mask, chips ascending.
Answer jtagRead(RequestContext& ctx, DcaCommand& c) {
  unsigned n = c.req.regcnt;
  if (c.req.data.size() < 2u * n) return c.fail(ctx, kDcaErrBadRequest);
  std::vector<unsigned> chips = chipsOf(c.req.chipmask);
  std::vector<std::uint8_t> d(c.req.data.begin(), c.req.data.begin() + 2 * n);
  if (d.size() + 4u * n * chips.size() > kDcaMaxData) return c.fail(ctx, kDcaErrTooLong);
  for (unsigned i = 0; i < n; ++i) {
    std::uint32_t addr = getBe16(&c.req.data[2 * i]);
    for (unsigned chip : chips) appendBe32(d, readChipRegister(c.model, c.board, chip, addr));
  }
  return c.reply(ctx, c.req.chipmask, static_cast<std::uint8_t>(n), d);
}

// Data: n addresses, then n values; every chip of the mask takes them all.
Answer jtagWrite(RequestContext& ctx, DcaCommand& c) {
  unsigned n = c.req.regcnt;
  if (c.req.data.size() < 6u * n) return c.fail(ctx, kDcaErrBadRequest);
  for (unsigned i = 0; i < n; ++i) {
    std::uint32_t addr = getBe16(&c.req.data[2 * i]);
    std::uint32_t value = getBe32(&c.req.data[2 * n + 4 * i]);
    for (unsigned chip : chipsOf(c.req.chipmask)) writeChipRegister(c.board, chip, addr, value);
  }
  return c.reply(ctx, c.req.chipmask, static_cast<std::uint8_t>(n),
                 std::vector<std::uint8_t>(c.req.data.begin(), c.req.data.begin() + 6 * n));
}

// Data: the address, then one value per chip of the mask.
Answer jtagMulti(RequestContext& ctx, DcaCommand& c) {
  std::vector<unsigned> chips = chipsOf(c.req.chipmask);
  std::size_t need = 2 + 4 * chips.size();
  if (chips.empty() || c.req.data.size() < need) return c.fail(ctx, kDcaErrBadRequest);
  std::uint32_t addr = getBe16(c.req.data.data());
  for (std::size_t k = 0; k < chips.size(); ++k)
    writeChipRegister(c.board, chips[k], addr, getBe32(&c.req.data[2 + 4 * k]));
  return c.reply(ctx, c.req.chipmask, 1, std::vector<std::uint8_t>(c.req.data.begin(), c.req.data.begin() + need));
}

// Data: the address, then per chip of the mask a value and a mask; the
// masked bits take the value's, the others keep theirs. Answer: the request
// data, then each chip's new register value.
Answer jtagMask(RequestContext& ctx, DcaCommand& c) {
  std::vector<unsigned> chips = chipsOf(c.req.chipmask);
  std::size_t need = 2 + 8 * chips.size();
  if (chips.empty() || c.req.data.size() < need) return c.fail(ctx, kDcaErrBadRequest);
  std::uint32_t addr = getBe16(c.req.data.data());
  std::vector<std::uint8_t> d(c.req.data.begin(), c.req.data.begin() + need);
  for (std::size_t k = 0; k < chips.size(); ++k) {
    std::uint32_t value = getBe32(&c.req.data[2 + 8 * k]);
    std::uint32_t mask = getBe32(&c.req.data[6 + 8 * k]);
    std::uint32_t reg = readChipRegister(c.model, c.board, chips[k], addr);
    writeChipRegister(c.board, chips[k], addr, (reg & ~mask) | (value & mask));
    appendBe32(d, readChipRegister(c.model, c.board, chips[k], addr));
  }
  return c.reply(ctx, c.req.chipmask, 1, d);
}

// Power status, POR progress, POR return code, four switch status bytes,
// six unused, asyncs waiting for acknowledgement, interface levels.
Answer powerStatus(RequestContext& ctx, DcaCommand& c) {
  std::vector<std::uint8_t> d{powerStatusByte(c.board), porProgressByte(c.board)};
  appendBe32(d, 0);
  appendBe32(d, 0);
  d.resize(16, 0);
  appendBe16(d, static_cast<std::uint16_t>(c.board.unacked.size()));
  appendBe16(d, c.board.interfaceLevel);
  appendBe16(d, c.board.interfaceLevel);
  return c.reply(ctx, 0, 0, d);
}

Answer riserInventory(RequestContext& ctx, DcaCommand& c) {
  std::vector<std::uint8_t> d;
  for (unsigned r = 0; r < kRisersPerBoard; ++r) d.push_back(riserIdByte(c.board, r));
  return c.reply(ctx, 0, 0, d);
}

// Ring 0: the board, one signature per chip; ring r (1-16): riser r,
// a status word and its signature.
Answer riserBist(RequestContext& ctx, DcaCommand& c) {
  unsigned ring = c.req.ring;
  if (ring > kRisersPerBoard) return c.fail(ctx, kDcaErrBadRequest);
  std::vector<std::uint8_t> d;
  if (ring == 0) {
    for (unsigned chip = 0; chip < kChipsPerBoard; ++chip) appendBe32(d, readChipRegister(c.model, c.board, chip, 0x36));
  } else {
    if (!(riserIdByte(c.board, ring - 1) & 0x80)) return c.fail(ctx, kDcaErrNoDevice);
    auto bad = c.board.riserBist.find(ring - 1);
    appendBe32(d, 0);
    appendBe32(d, bad == c.board.riserBist.end() ? kRiserBistGood : bad->second);
  }
  return c.reply(ctx, 0, 0, d);
}

// The I2C register dump (DcaEngineering.h): five switch words (POR
// attention, riser attention, risers plugged, risers needing an id, riser
// LEDs), then per riser its id and register id bytes, its presence word
// and its cable word.
Answer riserI2c(RequestContext& ctx, DcaCommand& c) { return c.reply(ctx, 0, 0, i2cRegisterDump(c.model, c.board, true)); }

// Ring 0: each chip's JTAG identity (an NSB's chips and an ISB's differ);
// ring r: riser r's id byte and its identity word, a third word 0.
Answer jtagIds(RequestContext& ctx, DcaCommand& c) {
  unsigned ring = c.req.ring;
  if (ring > kRisersPerBoard) return c.fail(ctx, kDcaErrBadRequest);
  std::vector<std::uint8_t> d;
  if (ring == 0) {
    const std::uint32_t id = c.board.kind == BoardKind::ISB ? kJtagIdIsb : kJtagIdNsb;
    for (unsigned chip = 0; chip < kChipsPerBoard; ++chip) appendBe32(d, id);
    return c.reply(ctx, 0, kChipsPerBoard, d);
  }
  std::uint8_t riser = riserIdByte(c.board, ring - 1);
  appendBe32(d, riser);
  appendBe32(d, (riser & 0x80) ? kJtagIdRiser + (riser & 3u) : 0);
  appendBe32(d, 0);
  return c.reply(ctx, 0, 3, d);
}

Answer writeFsm(RequestContext& ctx, DcaCommand& c) {
  if (c.req.data.size() < c.board.fsm.size()) return c.fail(ctx, kDcaErrBadRequest);
  std::copy_n(c.req.data.begin(), c.board.fsm.size(), c.board.fsm.begin());
  return c.reply(ctx, 0, 0, std::vector<std::uint8_t>(c.board.fsm.begin(), c.board.fsm.end()));
}

Answer asyncAck(RequestContext& ctx, DcaCommand& c) {
  if (c.req.data.size() < 2) return c.fail(ctx, kDcaErrBadRequest);
  std::uint16_t seq = getBe16(c.req.data.data());
  c.board.unacked.erase(seq);  // a repeated acknowledgement changes nothing but its count
  c.board.resends.erase(seq);
  ++c.board.acks[seq];
  return c.reply(ctx, 0, 0, c.req.data);
}

// A zero-terminated text, padded to whole words.
void appendText(std::vector<std::uint8_t>& d, const std::string& text) {
  d.insert(d.end(), text.begin(), text.end());
  d.push_back(0);
  if (d.size() % 2) d.push_back(0);
}

// The location code text of an LED request (from data byte 2); nullopt when
// it is not terminated within the data. Two data bytes alone name the
// drawer's LED (the empty code).
std::optional<std::string> ledCode(const std::vector<std::uint8_t>& data) {
  if (data.size() == 2) return std::string();
  for (std::size_t i = 2; i < data.size(); ++i)
    if (data[i] == 0) return std::string(data.begin() + 2, data.begin() + static_cast<std::ptrdiff_t>(i));
  return std::nullopt;
}

Answer indicator(RequestContext& ctx, DcaCommand& c) {
  const std::vector<std::uint8_t>& in = c.req.data;
  std::vector<std::uint8_t> d;
  switch (c.req.minor) {
    case kAttnSupport:
    case kLedSupport:
      d = {0, 1};  // supported
      break;
    case kAttnList:
      appendText(d, unitCode(c.board) + "-P1");
      break;
    case kAttnSetState:
      if (in.size() < 2) return c.fail(ctx, kDcaErrBadRequest);
      c.board.attnState = in[1];
      d = {0, c.board.attnState};
      break;
    case kAttnGetState:
      d = {0, c.board.attnState};
      break;
    case kLedList:
      if (c.req.ring > kRisersPerBoard) return c.fail(ctx, kDcaErrBadRequest);
      if (c.req.ring > 0 && !(riserIdByte(c.board, c.req.ring - 1) & 0x80)) return c.fail(ctx, kDcaErrNoDevice);
      appendText(d, ledList(c.board, c.req.ring));
      break;
    case kLedSetState:
    case kLedGetState: {
      auto code = ledCode(in);
      if (!code || in.size() < 2) return c.fail(ctx, kDcaErrBadRequest);
      if (!isLedCode(c.board, *code)) return c.fail(ctx, kDcaErrNoDevice);
      if (c.req.minor == kLedSetState) c.board.leds[*code] = in[1];
      auto it = c.board.leds.find(*code);
      d = {0, it == c.board.leds.end() ? std::uint8_t{0} : it->second};
      appendText(d, *code);
      break;
    }
    default:
      return c.fail(ctx, kDcaErrUnknownCommand);
  }
  return c.reply(ctx, 0, 0, d);
}

}  // namespace

Answer dcaPassThrough(RequestContext& ctx, PowerFrame& frame) {
  const std::vector<std::uint8_t>& p = ctx.payload();
  std::uint8_t seq = p.size() > 1 ? p[1] : 0;
  std::optional<DcaRequest> req = DcaRequest::parse(p);
  if (!req) return Answer::good(ctx.header(), bpcReply(kBpcBadCommand, seq));
  SwitchBoard* board = ctx.model().switchAt(frame.number, req->cage);
  if (!board) {
    // The BPC answers for the DCA it could not reach, the record unchanged.
    std::vector<std::uint8_t> a = dcaReply(*req, req->chipmask, req->regcnt, {});
    a[0] = kBpcCageNotPresent;
    return Answer::good(ctx.header(), a);
  }
  DcaCommand c{*req, *board, ctx.model()};
  // Commands that reach the chips or the risers need the board's power.
  auto powered = [&](Answer (*f)(RequestContext&, DcaCommand&)) {
    return board->powered ? f(ctx, c) : c.fail(ctx, kDcaErrNotPowered);
  };
  if (req->major == kClassSwitch) {
    switch (req->minor) {
      case kJtagRead: return powered(jtagRead);
      case kJtagWrite: return powered(jtagWrite);
      case kJtagMulti: return powered(jtagMulti);
      case kJtagMask: return powered(jtagMask);
      case kRiserInventory: return powered(riserInventory);
      case kJtagIds: return powered(jtagIds);
      case kRiserBist: return powered(riserBist);
      case kPowerStatus: return powerStatus(ctx, c);
      case kReadFsm: return c.reply(ctx, 0, 0, std::vector<std::uint8_t>(board->fsm.begin(), board->fsm.end()));
      case kWriteFsm: return writeFsm(ctx, c);
      case kAsyncAck: return asyncAck(ctx, c);
      case kDcaReset: return c.reply(ctx, 0, 0, {});
      default: break;
    }
  } else if (req->major == kClassRiserI2c && req->minor == kReadRiserI2c) {
    return powered(riserI2c);
  } else if (req->major == kClassIndicator) {
    return indicator(ctx, c);
  } else if (auto answer = dcaEngineeringCommand(ctx, *board, *req)) {
    return *answer;
  }
  return c.fail(ctx, kDcaErrUnknownCommand);
}

}  // namespace hwsim
