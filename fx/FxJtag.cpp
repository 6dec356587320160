// Fx: the JTAG commands (read, write, IDs, interposers, reset, power,
// ring, scan), the display of their replies and the scan of a chip's ring
// through low-level 0x70 commands.
#include <bit>
#include <cstring>

#include "Fx.h"

namespace fx {

namespace {

// Pairs a chip's JTAG ID with the length of its ring in bits. An ID without a row here ends the
// scan, so a new kind of chip needs its own row.
struct Scan_lengths {
  std::uint32_t JTAG_id;
  int bit_length;
};
constexpr Scan_lengths scan_len_table[] = {{0x01FA9049, 120000}, {0x21FA9049, 150823}, {0x31FA9049, 150823}};
// Ring position of chips 0-7 (1 is first on the ring).
constexpr int ring_location[8] = {4, 6, 2, 8, 1, 7, 3, 5};
// Indexed by ring position minus one, not by chip number: chip 0 is at position 4 and uses row 3.
constexpr std::uint8_t IR_allscan[8][5] = {
    {0x1f, 0xff, 0xff, 0xff, 0xff}, {0xf8, 0xff, 0xff, 0xff, 0xff}, {0xff, 0xc7, 0xff, 0xff, 0xff},
    {0xff, 0xfe, 0x3f, 0xff, 0xff}, {0xff, 0xff, 0xf1, 0xff, 0xff}, {0xff, 0xff, 0xff, 0x8f, 0xff},
    {0xff, 0xff, 0xff, 0xfc, 0x7f}, {0xff, 0xff, 0xff, 0xff, 0xe3}};
// 960 bits are 120 bytes, or 60 words: the size of the zero block in scan and of the data room in
// scan_msg.
constexpr int kChunkBits = 960;
constexpr std::size_t kC70Data = 10;  // data offset of a 0x70 reply

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

bool given(std::uint32_t v) { return v != kNotGiven; }

}  // namespace

// The chips and registers are remembered in read_chips and read_regs. Two operand lists replace
// both, one list replaces the registers and keeps the chips, and no list repeats the last read.
// list_args[i][k] is item i of operand k.
void Fx::jtag_read() {
  read_chips.ring_target = ring_target;
  if (given(list_count[1])) {
    std::uint32_t map = 0;
    for (std::uint32_t i = 0; i < list_count[0]; ++i) {
      if (list_args[i][0] > 7) {
        io.print("Chip number 0x%x is too big.\n", list_args[i][0]);
        return;
      }
      map |= 1u << list_args[i][0];
    }
    // Stored after the loop, so that a bad chip number leaves the remembered map and count as they
    // were.
    read_chips.chip_map = map;
    // Counting bits instead of operands makes a repeated chip count once: 3 3 5 gives map 0x28 and
    // a count of 2.
    read_chip_count = std::popcount(map);
    read_regs.clear();
    for (std::uint32_t i = 0; i < list_count[1]; ++i) read_regs.push_back(list_args[i][1]);
  } else if (given(list_count[0])) {
    read_regs.clear();
    for (std::uint32_t i = 0; i < list_count[0]; ++i) read_regs.push_back(list_args[i][0]);
  }
  if (read_regs.empty()) {
    io.print("At least one register address must be specified on read.\n");
    return;
  }
  if (read_chip_count <= 0) {
    io.print("At least one chip number must be specified on read.\n");
    return;
  }
  const std::size_t R = read_regs.size(), C = static_cast<std::size_t>(read_chip_count);
  // A register costs 2 bytes plus 4 per chip: 3 registers on 8 chips need 6 + 96 = 102 and pass, 4
  // need 8 + 128 = 136 and are refused. The limit of 14 matters for a single chip, where 15
  // registers would need just 90.
  if (2 * R + 4 * R * C > 116 || R > 14) {
    io.print("Reading too many regs. DCA response would exceed 128 bytes\n");
    return;
  }
  for (std::uint32_t r : read_regs)
    if (r > 0x1FF) {
      io.print("JTAG register address 0x%x is out of range\n", r);
      return;
    }
  JMessage m;
  m.comm_opcode = READ_SUP_REGS;
  m.u.rs.chips = read_chips;
  m.u.rs.addr_count = static_cast<std::uint32_t>(R);
  for (std::size_t i = 0; i < R; ++i) m.u.rs.addr[i] = read_regs[i];
  // 12 bytes for the ring, the chip map and the address count, then 4 per address.
  m.payload_length = static_cast<std::uint32_t>(12 + 4 * R);
  // sw_response counts this down as good read replies come in.
  pending_read_ctr = send_all_ACTIVE(m, offset_to_union + m.payload_length);
  prompt_delay_limit = 20;
}

// One register with several values becomes WRITE_DISTINCT; otherwise the registers pair up with
// their values, and the chips in the map get the same ones. The operands are checked before the
// message is built, so a refused write sends nothing.
void Fx::jtag_write() {
  if (!given(list_count[2])) {
    io.print("\"write\" needs three operands: chip target(s), reg target(s) and new value(s).\n");
    return;
  }
  const std::uint32_t C = list_count[0], R = list_count[1], V = list_count[2];
  if (C >= 2 && R == 1 && V >= 2 && V != C) {
    io.print("The chip count and value count must match for writing distinct values.\n");
    return;
  }
  if (R >= 2 && V != R) {
    io.print("The register count and value count must match for writing the same values.\n");
    return;
  }
  // At 6 bytes per register, 19 need 114 and pass, while 20 need 120 and are refused.
  if (6 * R > 118) {
    io.print("Writing too many regs. Doesn't fit in 128 byte DCA request\n");
    return;
  }
  std::uint32_t map = 0;
  for (std::uint32_t i = 0; i < C; ++i) {
    if (list_args[i][0] > 7) {
      io.print("Chip number 0x%x is too big.\n", list_args[i][0]);
      return;
    }
    map |= 1u << list_args[i][0];
  }
  for (std::uint32_t i = 0; i < R; ++i)
    if (list_args[i][1] > 0x1FF) {
      io.print("JTAG register address 0x%x is out of range\n", list_args[i][1]);
      return;
    }
  JMessage m;
  if (R == 1 && V > 1) {
    m.comm_opcode = WRITE_DISTINCT;
    m.u.wd.chips = {ring_target, map};
    m.u.wd.addr = list_args[0][1];
    // The bound of 8 stops the copy at one value for each possible chip.
    for (std::uint32_t k = 0; k < V && k < 8; ++k) m.u.wd.new_value[k] = list_args[k][2];
    m.payload_length = 12 + 4 * V;
  } else {
    m.comm_opcode = WRITE_SUP_REGS;
    m.u.ws.chips = {ring_target, map};
    m.u.ws.addr_count = R;
    for (std::uint32_t i = 0; i < R; ++i) m.u.ws.regs[i] = {list_args[i][1], list_args[i][2]};
    m.payload_length = 12 + 8 * R;
  }
  send_all_ACTIVE(m, offset_to_union + m.payload_length);
}

// Asks about the ring in ring_target. scan_start also calls this to set its scans going.
void Fx::IDs() {
  JMessage m;
  m.comm_opcode = TQX_SW_MGMT;
  m.u.sm.tqx_mgmt_cmd = TQXMC_GET_JTAG_ID;
  m.u.sm.target = ring_target;
  m.payload_length = 8;
  send_all_ACTIVE(m, 56);
}

void Fx::interposers() {
  JMessage m;
  m.comm_opcode = TQX_SW_MGMT;
  m.u.sm.tqx_mgmt_cmd = TQXMC_GET_RISER_IDS;
  m.payload_length = 8;
  send_all_ACTIVE(m, 56);
}

void Fx::reset() {
  if (!given(arg[0])) {
    io.print("Invalid operand for reset.  (Try \"help\".)\n");
    return;
  }
  if (!(arg[0] <= 16 || arg[0] == 255)) {
    io.print("Reset operand out of range.  (Try \"help\".)\n");
    return;
  }
  JMessage m;
  m.comm_opcode = TQX_SW_MGMT;
  m.u.sm.tqx_mgmt_cmd = TQXMC_RESET_COMP;
  m.u.sm.target = arg[0];
  m.payload_length = 8;
  send_all_ACTIVE(m, 56);
}

void Fx::power() {
  // 0 stands for "no known word", so this relies on neither request code being 0.
  std::uint32_t cmd = 0;
  if (key_word == "on") cmd = PWR_ON_REQUEST;
  if (key_word == "off") cmd = PWR_OFF_REQUEST;
  if (cmd == 0) {
    io.print("Power what?  (Try \"help power\".)\n");
    return;
  }
  JMessage m;
  m.comm_opcode = POWER_CONTROL;
  m.u.pc.pwr_cmd = cmd;
  m.payload_length = 4;
  send_all_ACTIVE(m, 52);
}

// Sends nothing: the stored ring is picked up by later reads, writes and ID requests.
void Fx::specify_ring() {
  if (!given(arg[0])) {
    io.print("Currently targeted JTAG ring is %d\n", ring_target);
    return;
  }
  if (arg[0] > 16) {
    io.print("Ring operand out of range.  (Try \"help\".)\n");
    return;
  }
  ring_target = arg[0];
}

// Shows one reply. The response time is the present minus the time carried in corr. A nonzero
// return code is printed, in decimal when negative and in hex otherwise, and ends the handling, so
// the cases below deal with successful replies.
void Fx::sw_response(Session& dca, const JMessage& m) {
  const double rt = seconds(now()) - (static_cast<double>(m.corr.sec) + static_cast<double>(m.corr.usec) / 1e6);
  if (m.DCA_return_code != 0) {
    FXLOG(io, "Got a DCA return code: %08x", m.DCA_return_code);
    if (static_cast<std::int32_t>(m.DCA_return_code) < 0) {
      io.print("Got a DCA return code: %d\n", static_cast<std::int32_t>(m.DCA_return_code));
    } else {
      io.print("Got a DCA return code: %08x\n", m.DCA_return_code);
      io.print("(A return code with bit zero off is for engineering use only.)\n");
    }
    return;
  }
  FXLOG(io, "Got a %s. Response time: %13.9f seconds.", requestName(m.comm_opcode), rt);
  switch (m.comm_opcode) {
    case WRITE_SUP_RESP:
    case WRITE_D_RESP:
      if (write_ok) io.print("OK\n");
      break;
    case READ_SUP_RESP: {
      const std::uint32_t R = m.u.rs_resp.addr_count;
      const std::uint32_t map = m.u.rs_resp.chips.chip_map;
      int k = 0;
      for (std::uint32_t c = 0; c < 8; ++c) {
        // Chips missing from the map have no block of values, so k, which counts the chips shown,
        // finds the values instead of c.
        if (!(map & (1u << c))) continue;
        char line[300];
        int n = k == 0 ? std::snprintf(line, sizeof line, "%3d", dca.session_number)
                       : std::snprintf(line, sizeof line, "   ");
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %2d - ", c);
        // Stopping at 280 leaves room in the 300-byte line for one more value of 9 characters, so
        // n can't pass the end.
        for (std::uint32_t i = 0; i < R && n < 280; ++i) {
          // The values start after the first R entries, with R for each chip. With R = 2 the
          // second chip (k = 1) has entries 4 and 5.
          const std::size_t at = R * static_cast<std::size_t>(k + 1) + i;
          if (at >= 29) break;
          n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%08x ", m.u.rs_resp.value[at]);
        }
        io.print("%s\n", line);
        FXLOG(io, "%s", line);
        ++k;
      }
      if (pending_read_ctr > 0) --pending_read_ctr;
      break;
    }
    case TQX_SW_MGMT_RESP:
      if (m.u.sm_resp.tqx_mgmt_cmd == TQXMC_GET_RISER_IDS) {
        std::string line;
        char b[32];
        std::snprintf(b, sizeof b, "%3d -", dca.session_number);
        line = b;
        for (int slot = 1; slot <= 16; ++slot) {
          if (slot % 4 == 1) {
            std::snprintf(b, sizeof b, "%2d: ", slot);
            line += b;
          }
          const std::uint32_t id = m.u.sm_resp.interposer_ids[slot - 1];
          // Bit 0x80 marks an occupied slot.
          line += (id & 0x80) ? std::string(interposerName(id)) + " " : "--- ";
        }
        io.print("%s\n", line.c_str());
      } else if (m.u.sm_resp.tqx_mgmt_cmd == TQXMC_GET_JTAG_ID) {
        std::string line;
        char b[64];
        std::snprintf(b, sizeof b, "%3d -", dca.session_number);
        line = b;
        const std::uint32_t ring = m.u.sm_resp.ID_info.ring_target;
        // Ring 0 brings the IDs of eight chips. Other rings bring an interposer ID in entry 0 and
        // a JTAG ID in entry 1, and ring 129 has a further one in entry 2.
        if (ring == 0) {
          for (int c = 0; c < 8; ++c) {
            if (c) line += "\n     ";
            std::snprintf(b, sizeof b, "%2d %08X", c, m.u.sm_resp.ID_info.jtag_id[c]);
            line += b;
          }
        } else if (m.u.sm_resp.ID_info.jtag_id[0] & 0x80) {
          std::snprintf(b, sizeof b, " %s %08X", interposerName(m.u.sm_resp.ID_info.jtag_id[0]),
                        m.u.sm_resp.ID_info.jtag_id[1]);
          line += b;
          if (ring == 129) {
            std::snprintf(b, sizeof b, " %08X ", m.u.sm_resp.ID_info.jtag_id[2]);
            line += b;
          }
        } else {
          std::snprintf(b, sizeof b, " No interposer installed on ring %u", ring);
          line += b;
        }
        io.print("%s\n", line.c_str());
      }
      break;
    default: break;
  }
}

// Gives the active DCA sessions an output file, a fresh ScanControl and a callback, then requests
// the JTAG IDs. That reply is the first event scan handles, so state and callback must be in place
// before the request goes out.
void Fx::scan_start() {
  if (!given(arg[0]) || arg[0] > 7) {
    io.print("Scan target must be a chip number between 0 and 7.  (Use \"help scan\")\n");
    return;
  }
  int started = 0;
  for (Session* s : open_session) {
    if (s->session_state != ACTIVE || s->dest_type != DCA) continue;
    char name[64];
    // Chip and session number in the name keep scans that run side by side out of one another's
    // files.
    std::snprintf(name, sizeof name, "scan_out.chip%u.%u", arg[0], s->session_number);
    std::FILE* f = std::fopen(name, "w");
    if (!f) {
      io.print("Can't open \"%s\" for write. errno=%d \n", name, errno);
      return;
    }
    s->f_stream = f;
    s->scan = ScanControl{};
    s->scan.chip = arg[0];
    s->scan.state = GET_JTAG_ID;
    s->scan_callback = [this](Session& d, const std::uint8_t* r, std::size_t n, bool t) { scan(d, r, n, t); };
    FXLOG(io, "Starting scan on DCA: %s:%d", s->host_and_port.c_str(), s->cage);
    ++started;
  }
  if (started == 0) {
    io.print("No scans started.  No DCA sessions are \"ACTIVE\".\n");
    return;
  }
  io.print("%d scan operation(s) started.  This will take about a minute.\n", started);
  const std::uint32_t ring = ring_target;
  // IDs reads ring_target, and the scan needs ring 0, where the chips are. The user's ring is put
  // back afterwards.
  ring_target = 0;
  IDs();
  ring_target = ring;
}

// The head has the layout of bpc70cmd's, with 'f' and 'x' in place of source and sequence, but
// goes to one session. The shift length is words * 16 + bits. cmd has room for 120 data bytes
// after the head, so dataLen must not exceed that.
void Fx::scan_msg(Session& dca, std::uint8_t minor, std::uint8_t words, std::uint8_t bits, const std::uint8_t* data,
                  std::size_t dataLen) {
  std::uint8_t cmd[131] = {};
  cmd[0] = kCmdLowLevel;
  cmd[1] = 0;
  cmd[2] = static_cast<std::uint8_t>(dca.cage);
  cmd[3] = 'f';
  cmd[4] = 'x';
  cmd[5] = 0x01;
  cmd[6] = minor;
  cmd[7] = 0;
  cmd[8] = 0;
  cmd[9] = words;
  cmd[10] = bits;
  if (data) std::memcpy(cmd + 11, data, dataLen);
  send_DCA(dca, cmd, 11 + dataLen);
}

namespace {

// Clearing f_stream keeps a second call from closing the file twice; clearing the callback
// detaches the session from scan.
void endScan(Session& d) {
  if (d.f_stream) std::fclose(d.f_stream);
  d.f_stream = nullptr;
  d.scan_callback = nullptr;
}

}  // namespace

// A state machine driven by replies: a call handles one reply and, unless the scan ends, sends one
// command and sets the state for its answer. The path runs from GET_JTAG_ID to UPDATE_IR, through
// DR_SHIFT_BYPASS_BITS if other chips come first on the ring, then to DR_GET_FIRST and on to
// DR_GET_NEXT until the last chunk is in.
void Fx::scan(Session& d, const std::uint8_t* r, std::size_t len, bool timedOut) {
  ScanControl& sc = d.scan;
  const int left = sc.bits_to_scan - sc.bits_read;
  // The order matters: r isn't read after a timeout or when the reply is empty. A nonzero first
  // byte is a failure code.
  if (timedOut || len < 1 || r[0] != 0) {
    if (timedOut)
      io.print("Scan operation for %s:%d chip %d timed out with %d bits remaining to be read\n",
               d.host_and_port.c_str(), d.cage, sc.chip, left);
    else
      io.print("Scan operation for %s:%d chip %d failed with %d bits remaining to be read. Bad BPA Return Code\n",
               d.host_and_port.c_str(), d.cage, sc.chip, left);
    endScan(d);
    return;
  }
  auto dataStep = [&](bool first) {
    const int remaining = sc.bits_to_scan - sc.bits_read;
    int chunk = first ? (remaining % 120) * 8 : kChunkBits;
    // A zero or oversized chunk becomes 960 bits, or what is left if less. A 120000-bit ring gives
    // zero here and is read in 125 full chunks.
    if (chunk == 0 || chunk > remaining) chunk = std::min(kChunkBits, remaining);
    // Counted on request, not on arrival, so that the last request is recognised while it is built
    // and gets minor 0x07.
    sc.bits_read += chunk;
    const bool last = sc.bits_read >= sc.bits_to_scan;
    std::uint8_t zeros[120] = {};
    // A full chunk is 60 words and 0 bits; 239 bits would be 14 words and 15 bits.
    scan_msg(d, last ? 0x07 : 0x06, static_cast<std::uint8_t>(chunk / 16), static_cast<std::uint8_t>(chunk % 16),
             zeros, sizeof zeros);
    sc.state = first ? DR_GET_FIRST : DR_GET_NEXT;
    sc.chunk = chunk;
  };
  switch (sc.state) {
    case GET_JTAG_ID: {
      // The ID occupies bytes 14 to 17, so a shorter reply can't hold it.
      if (len < 18) {
        io.print("Scan failed - JTAG ID %08x not found in the scan length table\n", 0u);
        endScan(d);
        return;
      }
      const std::uint32_t id = std::uint32_t{r[14]} << 24 | std::uint32_t{r[15]} << 16 | std::uint32_t{r[16]} << 8 | r[17];
      int bits = 0;
      for (const Scan_lengths& row : scan_len_table)
        if (row.JTAG_id == id) bits = row.bit_length;
      if (bits == 0) {
        io.print("Scan failed - JTAG ID %08x not found in the scan length table\n", id);
        endScan(d);
        return;
      }
      sc.bits_to_scan = bits;
      sc.bits_read = 0;
      sc.buffer.assign(static_cast<std::size_t>(bits) / 8 + 100, 0);
      FXLOG(io, "JTAG ID %08x found during scan. Will scan %d bits.", id, bits);
      scan_msg(d, 0x0A, 3, 8, IR_allscan[ring_location[sc.chip] - 1], 5);
      sc.state = UPDATE_IR;
      return;
    }
    case UPDATE_IR: {
      const int p = ring_location[sc.chip];
      // The p - 1 chips ahead add one bypass bit each: chip 3 at position 8 skips 7 bits, while
      // chip 4 at position 1 goes straight to its data.
      if (p > 1) {
        FXLOG(io, "Skipping over %d bypass bits before starting scan", p - 1);
        std::uint8_t zero = 0;
        scan_msg(d, 0x06, 0, static_cast<std::uint8_t>(p - 1), &zero, 1);
        sc.state = DR_SHIFT_BYPASS_BITS;
        return;
      }
      FXLOG(io, "No bypass bits to skip for chip %d", sc.chip);
      dataStep(true);
      return;
    }
    case DR_SHIFT_BYPASS_BITS: dataStep(true); return;
    case DR_GET_FIRST:
    case DR_GET_NEXT: {
      // The chunk's bits, as many bytes as it holds, into the file.
      const std::size_t bytes = static_cast<std::size_t>(sc.chunk + 7) / 8;
      // A reply shorter than the chunk adds the bytes it has, and one without data adds none.
      const std::size_t have = len > kC70Data ? std::min(bytes, len - kC70Data) : 0;
      if (d.f_stream && have) std::fwrite(r + kC70Data, 1, have, d.f_stream);
      // bits_read already includes the chunk just written, so reaching the total means this was
      // the last reply.
      if (sc.bits_read < sc.bits_to_scan) {
        dataStep(false);
        return;
      }
      endScan(d);
      io.print("scan complete - %d\n", d.session_number);
      return;
    }
    default: endScan(d);
  }
}

}  // namespace fx
