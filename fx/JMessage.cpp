/*
 * Turns fx message records into big-endian command bytes and reply bytes back into records,
 * keeping no state between calls. Outbound, fx2dca picks a builder by comm_opcode; the 0x71
 * builders let head71 lay down the common head and then add their own bytes, while power commands
 * are four bytes without that head. Inbound, dca2fx deals with failures and power acknowledgements
 * first, then picks a decoder by the letter in byte 5. The decoders check their own data lengths
 * but rely on dca2fx for the 14-byte reply head. A length of 0 means there is no result to use.
 */
#include "JMessage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "FxIo.h"

namespace fx {

namespace {

// Indexed directly by request code, so the order must follow JRequestTypes, from 0 to 17.
const char* const kRequestNames[] = {
    "JTAG_ATTENTION", "JTAG_BUSY",          "DCA_NOT_RESPONDING",  "WRITE_SUP_REGS",      "WRITE_SUP_RESP",
    "WRITE_DISTINCT", "WRITE_D_RESP",       "READ_SUP_REGS",       "READ_SUP_RESP",       "POWER_CONTROL",
    "POWER_CONTROL_RESP", "TQX_SW_MGMT",    "TQX_SW_MGMT_RESP",    "READ_SCRATCHPAD",     "READ_SCRATCHPAD_RESP",
    "WRITE_SCRATCHPAD", "WRITE_SCRATCHPAD_RESP", "ASYNC_REQUEST"};

constexpr std::uint8_t kMajorSwitch = 0x02;
constexpr std::uint8_t kTag[2] = {'f', 'x'};
constexpr std::uint8_t kReturnFill[4] = {0x31, 0x41, 0x59, 0x27};

void putBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void putBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t getBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The head every 0x71 command shares.
void head71(std::uint8_t cage, char letter, std::uint8_t* out) {
  // Bytes 7 to 10 (ring, chip map, data length, register count) stay zero unless a builder sets
  // them, so builders must call this before writing their own fields.
  std::memset(out, 0, kC71Head);
  out[0] = kCmdDca;
  out[1] = 0;
  out[2] = cage;
  out[3] = kTag[0];
  out[4] = kTag[1];
  out[5] = kMajorSwitch;
  out[6] = static_cast<std::uint8_t>(letter);
  std::memcpy(out + 11, kReturnFill, 4);
}

// Counts only chips 0 to 7, the same range the 'W' builder walks: map 0x05 gives 2.
int chipsIn(std::uint32_t map) { return std::popcount(map & 0xFFu); }

// The reply fields fill the message's head.
void replyHead(JMessage& m) {
  m.func_id = 0x12345678;
  m.node_id = 0xFEDCBA98;
  m.resource_type = 0x0FEEDFED;
  m.resource_opcode = 0x0FED0FED;
}

}  // namespace

const char* requestName(std::uint32_t code) {
  return code < sizeof kRequestNames / sizeof kRequestNames[0] ? kRequestNames[code] : "";
}

const char* interposerName(std::uint32_t id) {
  static const char* const names[] = {"LDC", "FBC", "LDO", "WRP"};
  // The mask keeps the index inside the four names whatever the identity: 6 gives 2, "LDO".
  return names[id & 3];
}

// Lays out all the 16-bit addresses first, then the 32-bit values. A 'w' carries one value per
// register, a 'W' one per chip in the map, and a read none, so its values may be null. Nothing
// here checks the size of `out`; the caller must bound count.
std::size_t tes_jsup_cmd(std::uint8_t cage, char letter, std::uint8_t ring, std::uint8_t count, std::uint8_t map,
                         const std::uint32_t* addrs, const std::uint32_t* values, std::uint8_t* out) {
  head71(cage, letter, out);
  out[7] = ring;
  out[8] = map;
  out[10] = count;
  std::uint8_t* d = out + kC71Head;
  std::size_t n = 0;
  for (unsigned i = 0; i < count; ++i, n += 2) putBe16(d + n, addrs[i] & 0xFFFF);
  if (letter == 'w') {
    for (unsigned i = 0; i < count; ++i, n += 4) putBe32(d + n, values[i]);
  } else if (letter == 'W') {
    // Values are packed, not indexed by chip number: with map 0x05, chip 0 takes values[0] and
    // chip 2 takes values[1].
    for (int c = 0, k = 0; c < 8; ++c)
      if (map & (1u << c)) {
        putBe32(d + n, values[k++]);
        n += 4;
      }
  }
  // The data length goes out in 16-bit words. A 'w' of 2 registers has 4 + 8 = 12 data bytes, so
  // this is 6 and the command is 27 bytes long.
  out[9] = static_cast<std::uint8_t>(n / 2);
  return kC71Head + n;
}

std::size_t tes_cage_power_on(std::uint8_t cage, std::uint8_t* out) {
  out[0] = kCmdPowerOn;
  out[1] = 0;
  out[2] = cage;
  out[3] = 0xFF;
  return 4;
}

std::size_t tes_cage_power_off(std::uint8_t cage, std::uint8_t* out) {
  out[0] = kCmdPowerOff;
  out[1] = 0;
  out[2] = cage;
  out[3] = 0xFF;
  return 4;
}

std::size_t tes_reset_cmd(std::uint8_t cage, std::uint8_t target, std::uint8_t* out) {
  head71(cage, 'T', out);
  out[7] = target;
  return kC71Head;
}

std::size_t tes_get_riser_ids(std::uint8_t cage, std::uint8_t* out) {
  head71(cage, 'i', out);
  return kC71Head;
}

std::size_t tes_jtag_id_req(std::uint8_t cage, std::uint8_t ring, std::uint8_t* out) {
  head71(cage, 'I', out);
  out[7] = ring;
  return kC71Head;
}

std::size_t tes_read_scratchpad(std::uint8_t cage, std::uint8_t* out) {
  head71(cage, 'm', out);
  return kC71Head;
}

std::size_t tes_write_scratchpad(std::uint8_t cage, const std::uint8_t* data, std::uint8_t words, std::uint8_t* out) {
  head71(cage, 'M', out);
  std::size_t bytes = std::size_t{words} * 2;
  // Clamps to the 114 bytes left behind the head; the word count is taken after the clamp so that
  // it matches what is copied.
  if (bytes > kC71Max - kC71Head) bytes = kC71Max - kC71Head;
  out[9] = static_cast<std::uint8_t>(bytes / 2);
  std::memcpy(out + kC71Head, data, bytes);
  return kC71Head + bytes;
}

std::size_t fx2dca(const JMessage& m, std::uint8_t* out, FxIo& io) {
  const auto cage = static_cast<std::uint8_t>(m.slot_id);
  switch (m.comm_opcode) {
    case READ_SUP_REGS: {
      std::uint32_t n = m.u.rs.addr_count;
      // The limit is the size of the addr array; 14 addresses make a command of 15 + 28 = 43
      // bytes.
      if (n > 14) return 0;
      return tes_jsup_cmd(cage, 'r', static_cast<std::uint8_t>(m.u.rs.chips.ring_target),
                          static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(m.u.rs.chips.chip_map), m.u.rs.addr,
                          nullptr, out);
    }
    case WRITE_SUP_REGS: {
      std::uint32_t n = m.u.ws.addr_count;
      // Tighter than the 29 pairs the record can hold: 19 registers fill the command to exactly
      // kC71Max, 15 + 114 = 129.
      if (n > 19) return 0;  // 6 bytes a register in 114
      std::uint32_t addrs[29], values[29];
      // The record interleaves addresses and values, but the builder wants them as two separate
      // arrays.
      for (std::uint32_t i = 0; i < n; ++i) {
        addrs[i] = m.u.ws.regs[i].addr;
        values[i] = m.u.ws.regs[i].new_value;
      }
      return tes_jsup_cmd(cage, 'w', static_cast<std::uint8_t>(m.u.ws.chips.ring_target),
                          static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(m.u.ws.chips.chip_map), addrs,
                          values, out);
    }
    case WRITE_DISTINCT:
      // One address with a value for each chip, so the count is fixed at 1 and the map decides how
      // many values are sent.
      return tes_jsup_cmd(cage, 'W', static_cast<std::uint8_t>(m.u.wd.chips.ring_target), 1,
                          static_cast<std::uint8_t>(m.u.wd.chips.chip_map), &m.u.wd.addr, m.u.wd.new_value, out);
    case POWER_CONTROL:
      if (m.u.pc.pwr_cmd == PWR_ON_REQUEST) return tes_cage_power_on(cage, out);
      if (m.u.pc.pwr_cmd == PWR_OFF_REQUEST) return tes_cage_power_off(cage, out);
      io.print("fxmsg->u.pc.pwr_cmd: 0x%x not recognized.\n", m.u.pc.pwr_cmd);
      return 0;
    case TQX_SW_MGMT:
      switch (m.u.sm.tqx_mgmt_cmd) {
        case TQXMC_RESET_COMP: return tes_reset_cmd(cage, static_cast<std::uint8_t>(m.u.sm.target), out);
        case TQXMC_GET_RISER_IDS: return tes_get_riser_ids(cage, out);
        case TQXMC_GET_JTAG_ID: return tes_jtag_id_req(cage, static_cast<std::uint8_t>(m.u.sm.target), out);
        default:
          io.print("tqx_mgmt_cmd: 0x%x not recognized.\n", m.u.sm.tqx_mgmt_cmd);
          return 0;
      }
    case READ_SCRATCHPAD: return tes_read_scratchpad(cage, out);
    case WRITE_SCRATCHPAD:
      // Capped at the 32-byte scratchpad and sent in whole words, so an odd last byte is dropped:
      // a payload of 5 sends 4 bytes.
      return tes_write_scratchpad(cage, m.u.scratchpad,
                                  static_cast<std::uint8_t>(std::min<std::uint32_t>(m.payload_length, 32) / 2), out);
    default:
      FXLOG(io, "fxmsg->comm_opcode: 0x%x not recognized.", m.comm_opcode);
      return 0;
  }
}

namespace {

// Reads, writes and distinct writes: R addresses, then per register i the
// values of the C chips, which go to value[R*(c+1)+i].
std::size_t tes_c71_resp(const std::uint8_t* r, std::size_t len, JMessage& m, FxIo& io) {
  const unsigned R = r[9];
  const char minor = static_cast<char>(r[5]);
  // A 'w' reply is read as one value per register, however many chips its map names.
  const unsigned C = minor == 'w' ? 1 : static_cast<unsigned>(chipsIn(r[7]));
  const std::size_t need = kC71ReplyData + 2u * R + 4u * R * C;
  // The first test protects value[29], the second the reply buffer. With 2 chips, 9 registers fit
  // (27 entries) and 10 do not (30).
  if (R + R * C > 29 || need > len) {
    FXLOG(io, "A 0x71 reply of %zu bytes does not hold %u registers of %u chips; ignored", len, R, C);
    return 0;
  }
  const std::uint8_t* d = r + kC71ReplyData;
  for (unsigned i = 0; i < R; ++i) m.u.rs_resp.value[i] = std::uint32_t{d[2 * i]} << 8 | d[2 * i + 1];
  const std::uint8_t* v = d + 2 * R;
  // Turns the order around: the reply groups values by register, the record by chip. For R = 2 and
  // C = 2, the reply's second value (register 0, chip index 1) lands in value[4]. The index c
  // counts chips present in the map, not chip numbers.
  for (unsigned i = 0; i < R; ++i)
    for (unsigned c = 0; c < C; ++c) m.u.rs_resp.value[R * (c + 1) + i] = getBe32(v + 4 * (i * C + c));
  m.u.rs_resp.chips = {r[6], r[7]};
  m.u.rs_resp.addr_count = R;
  m.comm_opcode = minor == 'r' ? READ_SUP_RESP : minor == 'w' ? WRITE_SUP_RESP : WRITE_D_RESP;
  // The 12 bytes are ring_target, chip_map and addr_count.
  m.payload_length = (R + R * C) * 4 + 12;
  return offset_to_union + m.payload_length;
}

std::size_t tes_jtag_id_resp(const std::uint8_t* r, std::size_t len, JMessage& m, FxIo& io) {
  // Byte 8 counts 16-bit words, two to an identity.
  const unsigned ids = r[8] / 2u;
  // Byte 9 is bounded separately because it, not ids, sets the payload length below; 9 gives 48
  // bytes, inside the union.
  if (ids > 8 || kC71ReplyData + 4u * ids > len || r[9] > 9) {
    FXLOG(io, "A JTAG identity reply of %zu bytes does not hold %u identities; ignored", len, ids);
    return 0;
  }
  m.comm_opcode = TQX_SW_MGMT_RESP;
  m.u.sm_resp.tqx_mgmt_cmd = TQXMC_GET_JTAG_ID;
  m.u.sm_resp.return_code = 0;
  m.u.sm_resp.ID_info.ring_target = r[6];
  for (unsigned k = 0; k < ids; ++k) m.u.sm_resp.ID_info.jtag_id[k] = getBe32(r + kC71ReplyData + 4 * k);
  m.payload_length = r[9] * 4u + 12;
  return offset_to_union + m.payload_length;
}

std::size_t tes_riser_resp(const std::uint8_t* r, std::size_t len, JMessage& m, FxIo& io) {
  if (kC71ReplyData + 16 > len) {
    FXLOG(io, "A riser identity reply of %zu bytes is short; ignored", len);
    return 0;
  }
  m.comm_opcode = TQX_SW_MGMT_RESP;
  m.u.sm_resp.tqx_mgmt_cmd = TQXMC_GET_RISER_IDS;
  m.u.sm_resp.return_code = 0;
  // Each identity byte becomes a 32-bit entry, hence the 72 bytes: two leading words and 16 * 4.
  // With the 48 before the union that makes 120.
  for (int i = 0; i < 16; ++i) m.u.sm_resp.interposer_ids[i] = r[kC71ReplyData + i];
  m.payload_length = 72;
  return 120;
}

std::size_t scratchResp(const std::uint8_t* r, std::size_t len, JMessage& m, std::uint32_t code, FxIo& io) {
  // Byte 8 counts 16-bit words; 16 of them fill the scratchpad and give a message of 80 bytes.
  std::size_t bytes = std::size_t{r[8]} * 2;
  if (bytes > 32 || kC71ReplyData + bytes > len) {
    FXLOG(io, "A scratchpad reply of %zu bytes does not hold %zu bytes; ignored", len, bytes);
    return 0;
  }
  m.comm_opcode = code;
  std::memcpy(m.u.scratchpad, r + kC71ReplyData, bytes);
  return offset_to_union + bytes;
}

}  // namespace

std::size_t dca2fx(const std::uint8_t* r, std::size_t len, std::uint8_t sent, JMessage& m, FxIo& io) {
  // Done before any check, so these four fields are overwritten even when 0 is returned.
  replyHead(m);
  if (len < 1) return 0;
  if (r[0] == 0x7A) {
    FXLOG(io, "Unexpected entry to dca2fx() for a DCA asynch request");
    return 0;
  }
  if (r[0] != 0) {
    char code[9];
    // Shows up to four bytes, with 00 for those the reply lacks; eight digits and the terminator
    // fill code exactly.
    std::snprintf(code, sizeof code, "%02x%02x%02x%02x", r[0], len > 1 ? r[1] : 0, len > 2 ? r[2] : 0,
                  len > 3 ? r[3] : 0);
    io.print("Negative ack %s from the BPC\n", code);
    FXLOG(io, "Negative ack %s from the BPC", code);
    return 0;
  }
  // Must come before the length check below, since a power acknowledgement needs no DCA head; the
  // result is the message without a payload.
  if (sent == kCmdPowerOn || sent == kCmdPowerOff) {
    m.comm_opcode = POWER_CONTROL_RESP;
    m.DCA_return_code = 0;
    return offset_to_union;
  }
  if (sent != kCmdDca) {
    io.print("Unexpected bpc_cmd_sent: 0x%x (should not occur).\n", sent);
    return 0;
  }
  // Covers every head byte read from here on, including the return code in bytes 10 to 13 and the
  // counts the decoders use.
  if (len < kC71ReplyData) {
    FXLOG(io, "A DCA reply of %zu bytes is shorter than its head; ignored", len);
    return 0;
  }
  m.DCA_return_code = getBe32(r + 10);
  // Only a code with the top bit set stops here, with comm_opcode left as the caller had it;
  // 0x00000001 is still decoded.
  if (m.DCA_return_code != 0 && (m.DCA_return_code & 0x80000000u)) return offset_to_union;
  switch (r[5]) {
    case 'I': return tes_jtag_id_resp(r, len, m, io);
    case 'M': return scratchResp(r, len, m, WRITE_SCRATCHPAD_RESP, io);
    case 'T':
      m.comm_opcode = TQX_SW_MGMT_RESP;
      m.u.sm_resp.tqx_mgmt_cmd = TQXMC_RESET_COMP;
      m.u.sm_resp.return_code = 0;
      // 48 bytes before the union plus tqx_mgmt_cmd and return_code.
      return 56;
    case 'W':
    case 'r':
    case 'w': return tes_c71_resp(r, len, m, io);
    case 'i': return tes_riser_resp(r, len, m, io);
    case 'm': return scratchResp(r, len, m, READ_SCRATCHPAD_RESP, io);
    default:
      m.comm_opcode = DCA_NOT_RESPONDING;
      io.print("Unexpected DCAmsg->cmd_minor: '%c' (0x%2X)\n", static_cast<char>(r[5]), r[5]);
      return 0;
  }
}

}  // namespace fx
