// SwitchInit: construction, the power, riser and BIST replies, the JTAG
// read, write and multi-write replies with the chip checks, and the
// connection reads with the receiver states. The chip enables, location ids
// and register dumps are in SwitchInitEnables.cpp.
#include "SwitchInit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "DeviceDB.h"
#include "InitGlobals.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "SwitchState.h"

namespace {

constexpr std::uint8_t kPowerGood = 0x91;
constexpr std::uint8_t kPorComplete = 0x80;
constexpr std::uint32_t DCA_INTERFACE_LEVEL = 2;
constexpr std::uint32_t kChipBistGood = 0xd1c4f2ef;
constexpr std::uint32_t kRiserBistGood = 0x28279be6;
// These are results of decodeRiserByte, not raw id bytes. Kinds 1, 2 and 4 have no name here and
// are compared as plain numbers in RiserQueryResp.
constexpr std::uint8_t kRiserNone = 5, kRiserWrap = 3, kRiserBad = 128;

// The six connection read groups, in the order they are sent: the port ids
// come before the neighbour registers they belong to.
const std::vector<std::uint32_t> kConnxGroups[6] = {
    {R_BIST, R_LOCID, 0x0b}, {0x0c, 0x0d, 0x0e}, {R_PORTIDS, 0x94, 0x95},
    {0x96, 0x97, 0x98},      {0x99, 0x9a, 0x9b}, {R_DIAGSTAT, R_TOD_HIGH, R_ENABLES1F},
};

// Consoles in the hardware server's registration list (read under the
// global log lock, which guards it).
std::size_t registeredConsoles() {
  std::vector<HsRegisterItem> list;
  ORV_Glob::GetHsRegLst(list);
  return list.size();
}

}  // namespace

// Entry c of locids belongs to chip c, so the push order matters. link_sync_err_rep starts with
// the same default for all eight chips, and checkRcvrStates adds a bit for each port it finds
// good.
SwitchInit::SwitchInit(InitContext& context, loc_id_t loc) : Switch(context, loc), link_sync_err_rep(8, REG24_DEFAULT) {
  optype = OP_INIT;
  state = S_UNKNOWN;
  switch_num = 0;
  for (unsigned c = 0; c < 8; ++c) locids.push_back(loc_id_t(locid).setChip(c).word);
}

// loc_id_t::make takes its arguments in another order than this constructor. They are all plain
// numbers, so a swapped pair would still compile and give the wrong board.
SwitchInit::SwitchInit(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame,
                       unsigned cage)
    : SwitchInit(context, loc_id_t::make(frame, cage, 0, type, plane, network)) {}

SwitchInit::~SwitchInit() = default;

// ---- power, risers, BIST ----------------------------------------------------

int SwitchInit::sendQryDCAStat() {
  // The reply comes back with the user byte; a refusal comes back as a reply.
  int rc = pkt.GetSwitchPowerStatus(locid, 0x11);
  // A refusal by the builder returns before QSTAT is listed, so the board does not wait for a
  // reply to a query that was not queued.
  if (rc != 0) {
    syseventf("PktLib GetDcaStatus returned %d", rc);
    return rc;
  }
  pkt.QueueRequests(0);
  addACK(QSTAT, 7);
  return 0;
}

int SwitchInit::SwitchPowerStatusResp(SwitchPowerStat_MSG* m) {
  static const char* const kWho = "SwitchInit::SwitchPowerStatusResp";
  // The entry goes before the return code is looked at, so that an error reply does not leave the
  // query outstanding. The other reply handlers keep to the same order.
  removeACK(QSTAT, 7);
  interface_level = m->current_interface_level;
  if (m->GetRet() != 0) {
    errorLine(kWho, m);
    return DCApktError(m);
  }
  if (m->current_interface_level != DCA_INTERFACE_LEVEL)
    initTrace({1, locid.word},
              "%s: The interface level %d is different than DCA_INTERFACE_LEVEL %d,\tthe switch will not be used\n",
              kWho, m->current_interface_level, DCA_INTERFACE_LEVEL);
  // All three conditions must hold. A board with good power that reports level 3 is recorded as
  // POWERED_OFF on all its chips and ends with 11, just like one without power.
  const bool good = m->power_status == kPowerGood && m->por_progress == kPorComplete &&
                    m->current_interface_level == DCA_INTERFACE_LEVEL;
  const devdb::status_t chips = good ? devdb::POWERED_ON : devdb::POWERED_OFF;
  for (unsigned c = 0; c < 8; ++c) {
    // The first failed write ends the loop: a failure at chip 5 leaves chips 0 to 4 with the new
    // status and 5 to 7 with the old one.
    if (int rc = swdb::setStatuses(chipLoc(c), chips); rc != 0) {
      syseventf("SwitchPowerStatusResp: setStatus rc %d for f%u-%u chip %u", rc, locid.frame(), locid.uid(), c);
      return 3;
    }
  }
  if (!good) {
    initTrace({1, locid.word}, "SwitchPowerStatusResp: Switch in f%u-%u is powered off or has incompatible interface level\n",
              locid.frame(), locid.uid());
    return 11;
  }
  state = S_POWERED_ON;
  if (int rc = pkt.RiserInventory(locid); rc != 0) {
    syseventf("PktLib RiserInventory returned %d", rc);
    return rc;
  }
  // The I2C registers are requested here, ahead of the connection reads that RiserQueryResp
  // starts, because checkRcvrStates looks in I2Cregs to tell whether a cable is present.
  pkt.ReadRiserI2CRegs(locid);
  addACK(QI2C, 6);
  addACK(QRIS, 5);
  // On the master the board is not marked here but in SwJtagWriteResp, once an answer names one of
  // the three reset registers. On a backup no such entry is listed, so the mark is set at once.
  if (!tables.switches.handleErrors(locid)) {
    if (ORV_Glob::isaSNM()) {
      pkt.SwJtagWrite(locid, 0xff,
                      {tqx_register_t(R_RESET_40, 0), tqx_register_t(R_RESET_41, 0), tqx_register_t(R_RESET_42, 0)});
      addACK(JWRITE, R_RESET_40);
      addACK(JWRITE, R_RESET_41);
      addACK(JWRITE, R_RESET_42);
    } else {
      // A backup's write would only be refused: the master resets the
      // registers, and this console handles the board's errors as well.
      tables.switches.setErrorHandling(locid, true);
    }
  }
  pkt.QueueRequests(0);
  return 0;
}

int SwitchInit::ReadRiserI2CResp(RiserI2C_MSG* m) {
  removeACK(QI2C, 6);
  if (m->GetRet() != 0) {
    errorLine("SwitchInit::ReadRiserI2CResp", m);
    return DCApktError(m);
  }
  // The index is the riser slot counted from 0; checkRcvrStates gets there with riserNumber() - 1.
  for (unsigned i = 0; i < 16; ++i) I2Cregs[i] = m->regs[i];
  return 0;
}

int SwitchInit::RiserQueryResp(RiserInventory_MSG* m) {
  static const char* const kWho = "SwitchInit::RiserQueryResp";
  removeACK(QRIS, 5);
  if (m->GetRet() != 0) {
    errorLine(kWho, m);
    return DCApktError(m);
  }
  std::string ids;
  char b[8];
  for (std::uint8_t id : m->id_bytes) {
    std::snprintf(b, sizeof b, " %02x", id);
    ids += b;
  }
  initTrace({1, locid.word}, "%s: riser id bytes for f%u-%u:%s\n", kWho, locid.frame(), locid.uid(), ids.c_str());

  unsigned bistReads = 0;
  for (unsigned r = 0; r < 16; ++r) {
    const unsigned chip = kRiserChip[r];
    // A riser carries two neighbouring ports of its chip: an even slot has ports 2 and 3, an odd
    // slot ports 0 and 1. Slot 4, for example, gives first = 2. Ports 4 to 7 are onboard links and
    // have no slot here.
    const unsigned first = r % 2 == 0 ? 2 : 0;
    const loc_id_t L = chipLoc(chip);
    const std::uint8_t id = m->id_bytes[r];
    const std::uint8_t t = decodeRiserByte(id);
    if (t == kRiserNone) {
      // NO_RISER has to be recorded before the receiver states arrive: checkRcvrStates leaves a
      // port with this status alone instead of calling it disabled or timing.
      swdb::setStatus(L, first, devdb::NO_RISER);
      swdb::setStatus(L, first + 1, devdb::NO_RISER);
    } else if (t == kRiserWrap) {
      logSwitchError(0x50, 0xF0FE, fruLoc(0, 1, r, FRU_RISER), "Riser Wrap Installed");
      syseventf("Riser wrap installed in slot %u in f%u-%u (riser id byte 0x%02x)", r + 1, locid.frame(), locid.uid(),
                id);
    } else if (t == kRiserBad) {
      // The error code is the top three bits of the id byte: 0xE5 gives 7.
      logSwitchError(0x50, static_cast<std::uint16_t>(id >> 5), fruLoc(0, 1, r, FRU_RISER), "Riser error");
      syseventf("Bad riser %u in f%u-%u (riser id byte 0x%02x)", r, locid.frame(), locid.uid(), id);
    } else if (t == 1 || t == 2 || t == 4) {
      // The BIST read counts risers from 1. The reply brings the number back in JtagRing, which
      // must match the QBIST entry, and ReadRiserBistResp subtracts 1 again for the part location.
      pkt.ReadRiserBist(L, static_cast<std::uint8_t>(r + 1));
      addACK(QBIST, r + 1);
      ++bistReads;
    }
    // The type is written for every slot, empty and bad ones included, and for both ports alike.
    // checkRcvrStates relies on that when it looks up the type once per pair, and checkDiagStat
    // uses it to recognise a wrap riser.
    const int rc1 = swdb::setRiserType(L, first, t);
    const int rc2 = swdb::setRiserType(L, first + 1, t);
    if (rc1 != 0 || rc2 != 0) {
      syseventf("RiserQueryResp: riser %u: devDB error %d, %d for f%u-%u", r + 1, rc1, rc2, locid.frame(),
                locid.uid());
      return 3;
    }
  }
  if (bistReads == 0) {
    // Nothing would ever read this board's connections: give it up rather
    // than hold the bring-up waiting for them.
    initTrace({1, locid.word}, "%s: no riser of f%u-%u can be tested, the switch will not be used\n", kWho,
              locid.frame(), locid.uid());
    return 11;
  }
  logSwitchEvent(4031, "SwtInitBeg", {locid.frame(), locid.uid()});
  // The BIST reads built in the loop have no release of their own; the first QueueRequests in
  // sendReadConnx sends them along with the first register group.
  sendReadConnx();
  return 0;
}

int SwitchInit::ReadRiserBistResp(DcaRiserBist_MSG* m) {
  static const char* const kWho = "SwitchInit::ReadRiserBistResp";
  removeACK(QBIST, m->JtagRing);
  if (m->GetRet() != 0) {
    errorLine(kWho, m);
    return DCApktError(m);
  }
  const unsigned ring = m->JtagRing;
  // A wrong signature is reported but does not stop the bring-up: the riser keeps its recorded
  // type and its ports are still judged by their receiver states.
  if (m->RiserBist[1] != kRiserBistGood) {
    logSwitchError(0x50, 0xF0F1, fruLoc(0, 1, ring - 1, FRU_RISER), "Bad RS_bist");
    initTrace({1, locid.word}, "%s: riser %u signature %08x does not match expected %08x\n", kWho, ring - 1,
              m->RiserBist[1], kRiserBistGood);
  }
  return 0;
}

// ---- connection reads and receiver states -----------------------------------

int SwitchInit::sendReadConnx() {
  // Each group is a request of its own, read from all eight chips, but the list holds one entry
  // per register address, not one per chip.
  for (const auto& group : kConnxGroups) {
    pkt.SwJtagRead(locid, 0xff, group, 0, 0);
    pkt.QueueRequests(0);
    for (std::uint32_t a : group) addACK(JREADCONNX, a);
  }
  // Until the board reaches S_INITIALIZED, SwJtagReadResp merely takes the send-enable value of
  // the last group off the list; it rewrites nothing from it.
  state = S_INIT_STARTED;
  return 0;
}

// One register describes two ports: the high half belongs to `port`, the low half to `port` + 1.
// Each half is judged by itself, so one port can become RCVR_GOOD while the other is reported.
int SwitchInit::checkRcvrStates(unsigned chip, unsigned port, tqx_register_t& reg, unsigned char) {
  static const char* const kWho = "SwitchInit::checkRcvrStates";
  // All ones must be caught first: both halves would have bit 0x80 set and two ports without a
  // valid answer would be recorded as good.
  if (reg.value == 0xFFFFFFFF) {
    initTrace({1, locid.word}, "%s: f%u-%u chip %u register %02x gave no valid answer\n", kWho, locid.frame(),
              locid.uid(), chip, reg.addr);
    return 0;
  }
  const loc_id_t L = chipLoc(chip);
  const std::uint8_t riser = swdb::riserType(L, port);  // both ports share one riser
  for (unsigned k = 0; k < 2; ++k) {
    const unsigned p = port + k;
    const std::uint32_t s = k == 0 ? reg.value >> 16 : reg.value & 0xffff;
    if (s & 0x80) {
      // Port 0 sets 0x8000, port 3 sets 0x1000 and port 7 sets 0x0100. Bits are added here and not
      // taken back if a later read finds the port down.
      link_sync_err_rep[chip] |= 0x8000u >> p;
      if (int rc = swdb::setStatus(L, p, devdb::RCVR_GOOD); rc != 0) {
        syseventf("checkRcvrStates: setStatus rc %d for f%u-%u chip %u, port %u", rc, locid.frame(), locid.uid(),
                  chip, p);
        return 3;
      }
      continue;
    }
    // The code is bits 8 to 14 of the half. The text chosen from it serves the trace alone; the
    // first matching reason wins, while the status below depends on the port and the code.
    const unsigned code = (s >> 8) & 0x7f;
    const char* why = (s & 0x8000) ? "disabled" : (s & 0x40) ? "discarding data" : code == 0 ? "cannot interpret" : "timing";
    initTrace({1, L.word}, "%s: f%u-%u chip %u port %u not operational (%04x): %s\n", kWho, locid.frame(),
              locid.uid(), chip, p, s, why);
    if (swdb::status(L, p) == devdb::NO_RISER) continue;
    // An onboard link has no riser or cable that could explain its silence, so whatever the code
    // says it becomes KNOWN_DISABLED and is logged. The write's result is held back until the
    // error has been logged.
    if (port >= 4) {
      const int rc = swdb::setStatus(L, p, devdb::KNOWN_DISABLED);
      logSwitchError(0x20, 0xF0FF, fruLoc(p, chip, 1, FRU_SWITCH),
                     k == 0 ? "Onboard link disabled " : "Onboard link Disabled ");
      if (rc != 0) {
        syseventf("checkRcvrStates: setStatus rc %d for f%u-%u chip %u, port %u", rc, locid.frame(), locid.uid(),
                  chip, p);
        return 3;
      }
    } else if (code == 0) {
      // With code 0, a kind 1 riser whose half has the top bit set is logged as bad and the port's
      // status stays as it was; other ports become PROBABLY_DISABLED.
      if (riser == 1 && (s & 0x8000))
        logSwitchError(0x50, 0xF0FF, fruLoc(0, 1, riserNumber(chip, p) - 1, FRU_RISER), "Bad Riser");
      else
        swdb::setStatus(L, p, devdb::PROBABLY_DISABLED);
    } else {
      // Either of a port's two bits counts as a cable. With reg2 = 0x0080 the first port of the
      // pair has one and becomes TIMING; the second has none and, on a kind 1 riser, becomes
      // PROBABLY_DISABLED. On other risers the bits are ignored and both ports become TIMING.
      const std::uint16_t cables = I2Cregs[riserNumber(chip, p) - 1].reg2;
      const bool noCable = k == 0 ? (cables & 0x0088) == 0 : (cables & 0x1001) == 0;
      swdb::setStatus(L, p, riser == 1 && noCable ? devdb::PROBABLY_DISABLED : devdb::TIMING);
    }
  }
  return 0;
}

// ---- JTAG replies and chip checks -------------------------------------------

int SwitchInit::SwJtagReadResp(SwJtagRead_MSG* m) {
  static const char* const kWho = "SwitchInit::SwJtagReadResp";
  const unsigned n = m->dca.regcnt;
  // The reply does not say whether it answers a connection read or a later single read, so entries
  // of both kinds are cleared for its registers.
  auto dropEntries = [&] { removeErrorACKs(m->regvals, n, {JREADCONNX, JREAD}); };
  if (m->GetRet() != 0) {
    errorLine(kWho, m);
    dropEntries();
    state = S_UNUSEABLE;
    return DCApktError(m);
  }
  // One failed read makes the board unusable for good in this handler. Replies still on their way
  // are not evaluated, but their entries must go so that the list can drain.
  if (state == S_UNUSEABLE) {
    initTrace({1, locid.word}, "%s: switch in f%u-%u is unuseable, ignoring response packet\n", kWho, locid.frame(),
              locid.uid());
    dropEntries();
    return 0;
  }
  // The outer loop runs over registers, the inner one over chips. The port ids of all chips are
  // therefore stored before the first neighbour register of the same reply is checked. Chips with
  // no values, or fewer than regcnt announces, are skipped.
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned c = 0; c < 8; ++c) {
      auto& regs = m->regvals[c];
      if (regs.empty() || i >= regs.size()) continue;
      tqx_register_t& r = regs[i];
      removeACK(JREADCONNX, r.addr);
      removeACK(JREAD, r.addr);
      const std::uint32_t v = r.value;
      int rc = 0;
      switch (r.addr) {
        case 0x0b:
        case 0x0c:
        case 0x0d:
        case 0x0e:
          // The address gives the first port of the pair: 0x0b is port 0, 0x0e is port 6.
          rc = checkRcvrStates(c, 2 * (r.addr - 0x0b), r, m->hw.user1);
          break;
        case R_ENABLES1F:
          if (state == S_INITIALIZED && locid.type() == ISB) rc = checkSendEnables(c, v);
          break;
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x28:
          // Reporting values read during the bring-up are dropped; the database is updated from
          // them once the board is S_INITIALIZED.
          if (state == S_INITIALIZED) {
            devdb::loc_id_t d = chipLoc(c);
            devDB.updateLinkReporting(d, devdb::tqx_register_t{r.addr, v});
          }
          break;
        case R_CHIPREP_29:
          if (state == S_INITIALIZED) {
            devdb::loc_id_t d = chipLoc(c);
            if (int e = devDB.updateChipReporting(d, v); e != 0) {
              syseventf("SwJtagReadResp: updateChipReporting rc %d for f%u-%u chip %u", e, locid.frame(), locid.uid(),
                        c);
              rc = 3;
            }
          }
          break;
        case R_DIAGSTAT:
          rc = checkDiagStat(c, v);
          break;
        case R_TOD_HIGH:
          break;
        case R_LOCID:
          rc = checkLocID(c, v);
          break;
        case R_BIST:
          rc = checkSignature(c, v);
          break;
        case 0x94:
        case 0x95:
        case 0x96:
        case 0x97:
        case 0x98:
        case 0x99:
        case 0x9a:
        case 0x9b:
          rc = checkNbrRcvd(c, r.addr - R_NBR_94, v);
          // 0x94 is port 0 and 0x9b is port 7.
          break;
        case R_PORTIDS:
          port_ids_rcvd[c] = v;
          break;
        // These registers need no check, but they are listed so that their replies do not end up
        // in the unknown-register message.
        case 0x1e:
        case R_REG_20:
        case 0x21:
        case 0x2a:
        case 0x2b:
        case 0x2c:
        case 0x2d:
        case 0x2e:
        case 0x2f:
        case 0x44:
          break;
        default:
          syseventf("SwitchInit::SwJtagReadResp: Unknown register address 0x%08x", r.addr);
          break;
      }
      // A failure leaves the rest of the reply unhandled, and the entries of its later registers
      // stay on the list.
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int SwitchInit::SwJtagWriteResp(SwJtagWrite_MSG* m) {
  static const char* const kWho = "SwitchInit::SwJtagWriteResp";
  if (m->GetRet() != 0) {
    errorLine(kWho, m);
    DCApktError(m);
    state = S_UNUSEABLE;
  }
  // Only the register addresses matter, so one chip's list is enough. It need not be chip 0's:
  // checkDiagStat writes to a single chip.
  const std::vector<tqx_register_t>* regs = nullptr;
  for (const auto& l : m->regvals)
    if (!l.empty()) {
      regs = &l;
      break;
    }
  if (regs == nullptr) return 2;
  for (unsigned i = 0; i < m->dca.regcnt && i < regs->size(); ++i) {
    const std::uint32_t a = (*regs)[i].addr;
    removeACK(JWRITE, a);
    if (a == R_RESET_40 || a == R_RESET_41 || a == R_RESET_42) tables.switches.setErrorHandling(locid, true);
  }
  return 0;
}

int SwitchInit::SwJtagMultiResp(SwJtagMulti_MSG* m) {
  static const char* const kWho = "SwitchInit::SwJtagMultiResp";
  if (m->GetRet() != 0) {
    errorLine(kWho, m);
    DCApktError(m);
    state = S_UNUSEABLE;
  }
  const std::vector<tqx_register_t>* regs = nullptr;
  for (const auto& l : m->regvals)
    if (!l.empty()) {
      regs = &l;
      break;
    }
  if (regs == nullptr) {
    initTrace({1, locid.word}, "SwJtagMultiResp: no data!\n");
    return 2;
  }
  // A multi-write is tracked by the address of its first register alone.
  const std::uint32_t a = regs->front().addr;
  if (ORV_Glob::isaSNM()) {
    removeACK(JWRITED, a);
  } else if (a == R_LOCID) {
    // The master wrote the location ids: the board is complete here too.
    loc_updates_sent = true;
    // Together with loc_updates_sent this satisfies canDelete, although this console enabled no
    // chip itself.
    switch_init_state = 0xff;
  }
  return 0;
}

int SwitchInit::checkSignature(unsigned chip, std::uint32_t v) {
  // Unlike a wrong location id, a bad signature sets no bit in chip_error_mask, so the chip must
  // still be enabled before the board counts as complete.
  if (v != kChipBistGood) {
    initTrace({1, locid.word}, "%s: ERROR - signature for chip %u is %08x, expect %08x\n",
              "SwitchInit::checkSignature", chip, v, kChipBistGood);
    logSwitchError(0x10, 0xF0F1, fruLoc(0, chip, 1, FRU_SWITCH), "Bad bist");
  }
  return 0;
}

int SwitchInit::checkLocID(unsigned chip, std::uint32_t v) {
  const loc_id_t got(v);
  // The tests run from the widest mismatch down, since a board differing in both frame and cage
  // would also match the single tests. A chip of frame 3, cage 5 that reports frame 3, cage 6 gets
  // F0F8. Network, plane and type are shown in the message but not compared.
  std::uint32_t code = 0;
  if (got.chip() != chip) code = 0xBB10F0F9;
  else if (got.frame() != locid.frame() && got.uid() != locid.uid()) code = 0xBB10F0FA;
  else if (got.uid() != locid.uid()) code = 0xBB10F0F8;
  else if (got.frame() != locid.frame()) code = 0xBB10F0F7;
  if (code == 0) return 0;
  logSwitchError(0x10, static_cast<std::uint16_t>(code & 0xffff), fruLoc(0, chip, 1, FRU_SWITCH), "Bad locid reg");
  syseventf("checkLocID: Bad Loc ID for f%u-%u chip %u: rcvd loc id %08x - nw %u, p %u, type %u, f %u, cage %u, chip %u",
            locid.frame(), locid.uid(), chip, v, got.network(), got.plane(), got.type(), got.frame(), got.uid(),
            got.chip());
  if (int rc = swdb::setStatuses(chipLoc(chip), devdb::BAD_LOCATION_ID); rc != 0) {
    syseventf("checkLocID: setStatus rc %d for f%u-%u chip %u", rc, locid.frame(), locid.uid(), chip);
    return 3;
  }
  // canDelete accepts this bit in place of an enabled chip. With chip 2 wrong the mask is 0x04,
  // and an enable state of 0xfb completes the board.
  chip_error_mask = static_cast<std::uint8_t>(chip_error_mask | (1u << chip));
  return 0;
}

int SwitchInit::checkDiagStat(unsigned chip, std::uint32_t v) {
  static const char* const kWho = "SwitchInit::checkDiagStat";
  // All ones would otherwise pass the top-bit test below and be taken for active diagnostics.
  if (v == 0xffffffff) {
    initTrace({1, locid.word}, "%s: Bad register value 0x%08x, returning\n", kWho, v);
    return 0;
  }
  if (v & 0x80000000u) {
    // Unless exactly one console is registered, the diagnostics may still be in use: the upper
    // half of the value is recorded, the register is left alone and the wrap plug check is
    // skipped. With a single console the bit is taken as a leftover.
    if (registeredConsoles() != 1) {
      devdb::loc_id_t d = chipLoc(chip);
      if (int rc = devDB.setSwitchDiagState(d, static_cast<std::uint16_t>(v >> 16)); rc != 0) {
        syseventf("checkDiagStat: setSwitchDiagState rc %d for f%u-%u chip %u", rc, locid.frame(), locid.uid(), chip);
        return 3;
      }
      return 0;
    }
    initTrace({1, locid.word}, "%s: Switch diags active during prior orvd execution. Reset diags register\n", kWho);
    // Only the master's write would reach the chip.
    if (ORV_Glob::isaSNM()) {
      pkt.SwJtagWrite(locid, static_cast<std::uint8_t>(1u << chip), {tqx_register_t(R_DIAGSTAT, 0)});
      addACK(JWRITE, R_DIAGSTAT);
      pkt.QueueRequests(0);
    }
  }
  const loc_id_t L = chipLoc(chip);
  for (unsigned p = 0; p < 4; ++p) {
    // Port 0 is bit 23 and port 3 is bit 20, so 0x00400000 skips port 1. After a reset above, this
    // still tests the value read before it.
    if (v & (1u << (23 - p))) continue;  // the port is under diagnostics
    // A wrap riser was already logged by RiserQueryResp, so only a plug on another riser is
    // reported here.
    if (swdb::status(L, p) == devdb::WRAPPED && swdb::riserType(L, p) != kRiserWrap)
      logSwitchError(0x20, 0xF0FE, fruLoc(p, chip, riserNumber(chip, p) - 1, FRU_SWITCH), "Wrap plug Installed ");
  }
  return 0;
}

int SwitchInit::checkSendEnables(unsigned chip, std::uint32_t v) {
  if (chip < 4) return 0;
  // All four bits must be set: 0xf000 passes, while 0x7000 has the enables written again. The port
  // mask is widened to all eight ports before the call.
  if ((v & 0xf000) != 0xf000) {
    sendEnablePortmask = 0xff;
    updateSendEnables(v, chip);
  }
  return 0;
}

// The key must cover every value the format shows; a value left out of it could change while the
// old text is still returned. The reference points into `kept` and its text changes at the next
// rebuild.
const std::string& keptSwitchLine(SwitchInit::KeptLine& kept, std::uint64_t key, const char* fmt, ...) {
  // `made` is needed because 0 is a possible key, which an untouched line would otherwise match.
  if (kept.made && kept.key == key) return kept.text;
  char line[1024];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  // vsnprintf returns the length the whole line would have had, so 1500 must be cut to the 1023
  // characters really in the buffer. A negative result gives an empty line.
  kept.text.assign(line, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
  kept.made = true;
  kept.key = key;
  return kept.text;
}

std::uint64_t switchLineKey(const SwitchInit& s) {
  // The location fills the upper 32 bits, the state bits 16 to 23, the enabled chips bits 8 to 15
  // and the error mask the lowest eight. State 3 with 0xfb and 0x04 gives a lower half of
  // 0x0003fb04. The cast keeps the state within its eight bits, away from the location.
  return std::uint64_t{s.locid.word} << 32 | std::uint64_t{static_cast<std::uint8_t>(s.state)} << 16 |
         std::uint64_t{s.switch_init_state} << 8 | s.chip_error_mask;
}
