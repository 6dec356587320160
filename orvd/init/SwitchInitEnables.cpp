// SwitchInit: the chip enables, the location-id write and the trace of a
// script's register dump.
#include <cstdio>
#include <string>

#include "DeviceDB.h"
#include "InitGlobals.h"
#include "PktLib.h"
#include "SwitchInit.h"
#include "SwitchState.h"

namespace {

// Request 1, to every enabled chip.
const std::vector<tqx_register_t> kConfigRegs = {
    {0x1e, 0x01ff0a0a}, {R_REG_20, 0x000f0002}, {0x21, 0x0f000000}, {0x44, 0x8000001d}, {0x2a, 0xff00fa3d},
    {0x2b, 0x51000000}, {0x2c, 0x00000000},     {0x2d, 0x000f0002}, {0x28, 0xffffffff},
};
// Request 2; an ISB also gets the last two.
const std::vector<tqx_register_t> kReportRegs = {
    {0x2e, 0x00000000}, {0x2f, 0x00e10000}, {R_DIAGSTAT, 0x00000000}, {0x29, 0xfeffbc00},
    {0x25, 0xffffffff}, {0x26, 0x00ff00ff}, {R_ERREP_23, 0x00ff00ff}, {R_ERREP_27, 0xff00ffff},
};

// Lists the chips of a mask in ascending order: mask 0x25 gives 0, 2, 5. Vectors with one value
// per chip are built from this list, so the n-th value stands for the n-th set bit.
std::vector<std::uint32_t> chipsOf(std::uint8_t mask) {
  std::vector<std::uint32_t> out;
  for (unsigned c = 0; c < 8; ++c)
    if (mask & (1u << c)) out.push_back(c);
  return out;
}

}  // namespace

// Marks the powered chips, builds the whole enable sequence and queues it once at the end, after
// addACK has recorded what each request is to be answered with. Every path returns 0, so the
// result does not tell whether anything was sent.
int SwitchInit::sendEnables() {
  static const char* const kWho = "SwitchInit::sendEnables";
  devdb::loc_id_t d = locid;
  devDB.getDevType(d);
  // The type must be in locid before the ISB test further down, which picks the register set and
  // the enable mask.
  locid.setType(d.type());
  if (state != S_INIT_STARTED) {
    initTrace({1, locid.word}, "%s: f%u-%u in state %d, no enables sent\n", kWho, locid.frame(), locid.uid(), state);
    return 0;
  }
  // The state moves on before the chips are looked at, so it stays S_ENABLE even when none of them
  // is powered on.
  state = S_ENABLE;
  for (unsigned c = 0; c < 8; ++c) {
    const loc_id_t L = chipLoc(c);
    const devdb::status_t st = swdb::status(L);
    if (st != devdb::POWERED_ON) {
      initTrace({1, locid.word}, "%s: f%u-%u chip %u status %u, not enabled\n", kWho, locid.frame(), locid.uid(), c,
                static_cast<unsigned>(st));
      continue;
    }
    // Bits are only added here: a chip already in the mask stays in the requests below even if the
    // status test skipped it this time.
    switch_init_state = static_cast<std::uint8_t>(switch_init_state | (1u << c));
    locids[c] = L.word;
    swdb::setStatus(L, devdb::INITIALIZED);
    for (unsigned p = 0; p < 8; ++p)
      if (swdb::status(L, p) == devdb::RCVR_GOOD) swdb::setStatus(L, p, devdb::INITIALIZED);
  }
  if (switch_init_state == 0) {
    initTrace({1, locid.word}, "%s: f%u-%u has no chips powered on\n", kWho, locid.frame(), locid.uid());
    return 0;
  }
  const bool isb = locid.type() == ISB;
  const std::uint8_t low = switch_init_state & 0x0f, high = switch_init_state & 0xf0;
  auto write = [&](std::uint8_t mask, const std::vector<tqx_register_t>& regs) {
    pkt.SwJtagWrite(locid, mask, regs);
    for (const tqx_register_t& r : regs) addACK(JWRITE, r.addr);
  };
  // Writes one address with a different value per chip and expects a single acknowledgement,
  // whereas `write` expects one per register.
  auto multi = [&](std::uint8_t mask, std::uint32_t addr, const std::vector<std::uint32_t>& values) {
    pkt.SwJtagMulti(locid, mask, addr, values);
    addACK(JWRITED, addr);
  };

  write(switch_init_state, kConfigRegs);
  // Other boards leave out R_ERREP_23 and R_ERREP_27 here because chips 0-3 and 4-7 get them
  // separately below. Both must therefore stay at the end of kReportRegs.
  write(switch_init_state, isb ? kReportRegs : std::vector<tqx_register_t>(kReportRegs.begin(), kReportRegs.end() - 2));
  if (!isb) {
    // A request for no chip would be refused and make the board unusable:
    // an empty chip set sends nothing.
    if (low != 0) {
      write(low, {{R_ERREP_23, 0x00ff00ff}, {R_ERREP_27, 0xff00ffff}});
      std::vector<std::uint32_t> rep;
      for (std::uint32_t c : chipsOf(low)) rep.push_back(link_sync_err_rep[c]);
      multi(low, R_ERREP_24, rep);
    }
    // The first enable gives chips 4-7 only the bits of ports 4-7 (0x0f) and leaves those of cable
    // ports 0-3 clear. The flag is dropped even when no chip of that half is enabled, so the next
    // call takes the other branch.
    if (tables.switches.IsInitialEnable(locid)) {
      if (high != 0) write(high, {{R_ERREP_23, 0x000f000f}, {R_ERREP_27, 0xff000f0f}});
      tables.switches.setInitialEnable(locid, false);
    } else {
      // Later enables open error reporting on the node ports that have a
      // neighbour, for all four node chips.
      std::vector<std::uint32_t> r23, r24, r27;
      // The requests below use the fixed mask 0xf0, so each vector needs four values in chip
      // order, including those for chips that are not enabled.
      for (unsigned c = 4; c < 8; ++c) {
        const std::uint8_t active = getActiveNodePorts(c);
        std::uint32_t v23 = 0x000f000f, v24 = 0xff000f0f, v27 = 0xff000f0f;
        for (unsigned p = 0; p < 4; ++p) {
          if (!(active & (0x80u >> p))) continue;
          // With port 2 active, v23 becomes 0x002f002f and v27 0xff002f2f; v24 becomes 0xff002f2f
          // on an enabled chip but 0xff000f2f on one that is not.
          v23 |= 0x00800080u >> p;
          v24 |= 0x80u >> p;
          if (switch_init_state & (1u << c)) v24 |= 0x8000u >> p;
          v27 |= 0x8080u >> p;
        }
        r23.push_back(v23);
        r24.push_back(v24);
        r27.push_back(v27);
      }
      multi(0xf0, R_ERREP_23, r23);
      multi(0xf0, R_ERREP_24, r24);
      multi(0xf0, R_ERREP_27, r27);
    }
  }
  std::vector<tqx_register_t> enables;
  for (std::uint32_t c : chipsOf(switch_init_state)) {
    tqx_register_t r;
    // Chips 4-7 of a board that is not an ISB get a mask without the bits 0xf000, while the value
    // is the same for every chip.
    r.mask = (!isb && c >= 4) ? 0xffff0fff : 0xffffffff;
    r.value = 0xffffff00;
    enables.push_back(r);
  }
  pkt.SwJtagMask(locid, switch_init_state, R_ENABLES1F, enables);
  addACK(JWRITEM, R_ENABLES1F);
  pkt.QueueRequests(0);
  return 0;
}

int SwitchInit::updateSwitchLocids() {
  static const char* const kWho = "SwitchInit::updateSwitchLocids";
  // Set before the network check, so it is true even when no location ids are written.
  loc_updates_sent = true;
  loc_id_t l = locid;
  if (swdb::networkPlane(l) == DeviceDB::kNoNetwork) {
    initTrace({1, locid.word}, "%s: f%u-%u has no network, location ids not written\n", kWho, locid.frame(),
              locid.uid());
    return 0;
  }
  std::vector<std::uint32_t> words;
  // All eight chips get a word, whatever switch_init_state holds; the position in the vector is
  // the chip number, matching mask 0xff.
  for (unsigned c = 0; c < 8; ++c) words.push_back(loc_id_t(l).setChip(c).word);
  pkt.SwJtagMulti(locid, 0xff, R_LOCID, words, 0, 0);
  addACK(JWRITED, R_LOCID);
  pkt.QueueRequests(0);
  return 0;
}

// Turns the dump sideways: regvals holds one list of registers per source, and each trace line
// shows one register across all lists. A failed read goes to DCApktError, whose result is
// returned.
int SwitchInit::ReadRegsResp(SwJtagRead_MSG* m) {
  initTrace({1, locid.word}, "SwitchInit::ReadRegsResp: register dump of f%u-%u (%d regs)\n", locid.frame(),
            locid.uid(), m->dca.regcnt);
  if (m->GetRet() != 0) {
    initTrace({1, locid.word}, "SwitchInit::ReadRegsResp: status bytes %02x %02x %02x\n", m->dca.status0,
              m->dca.status1, m->dca.status2);
    return DCApktError(m);
  }
  for (unsigned i = 0; i < m->dca.regcnt; ++i) {
    std::string line;
    char b[32];
    bool first = true;
    for (const auto& regs : m->regvals) {
      // A shorter list is skipped without a placeholder, so later values move left on that line.
      // The address printed comes from the first list that has entry i, which relies on the lists
      // sharing one order.
      if (i >= regs.size()) continue;
      if (first) {
        std::snprintf(b, sizeof b, "  Reg %02x: ", regs[i].addr);
        line += b;
        first = false;
      }
      std::snprintf(b, sizeof b, " %08x", regs[i].value);
      line += b;
    }
    if (first) continue;
    line += "\n";
    traceit(line.c_str());
    initTraceCopy({1, locid.word}, line.c_str());
  }
  return 0;
}
