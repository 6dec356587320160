// SwitchEvent: construction, riser changes, link-up handling and the
// event reads, the read, masked-write and write replies, the error-enable
// writes, and the neighbour verification after a link came up with its
// adapter side.
#include "SwitchEvent.h"

#include <cstdio>
#include <string>

#include "CecStates.h"
#include "DCA_ASYNC_MSG.h"
#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "EventLog.h"
#include "InitGlobals.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "PktLib.h"

namespace {

// Goes out together with EventCount on each read and masked write that this class queues.
constexpr std::uint8_t kEventTag = 0x80;

// Initial values of the error-reporting registers 0x23-0x28.
constexpr std::uint32_t kErrRepInit[6] = {0x00ff00ff, 0xff00ffff, 0xffffffff, 0x00ff00ff, 0xff00ffff, 0xffffffff};

// The adapter's CEC has booted (past TABLES_LOCKED); a CEC not in the
// table counts as not booted.
bool cecBooted(CecStates& cecs, loc_id_t adapter) {
  // The return value of getCecState is not looked at. The preset is what makes a failed lookup
  // count as not booted, so it must stay at a state that is not above TABLES_LOCKED.
  CecState::cec_state_t st = CecState::UNKNOWN;
  cecs.getCecState(adapter, st);
  return st > CecState::TABLES_LOCKED;
}

// The location with its network and plane, and type, from the database.
loc_id_t withDbFields(loc_id_t l) {
  swdb::networkPlane(l);
  devdb::loc_id_t d = l;
  // The type is replaced only when the database answers with 0; otherwise the type that came in
  // with the location stays.
  if (DeviceDB().getDevType(d) == 0) l.setType(d.type());
  return l;
}

std::uint16_t scnOf(loc_id_t l) { return DeviceDB().getScn(l); }

}  // namespace

// The kind is kept as eventType and steers the replies: for kind 3 the neighbour registers of
// ports 0-3 go to verifyNbrRcvd, for other kinds to checkNbrRcvd.
SwitchEvent::SwitchEvent(InitContext& context, loc_id_t loc, std::uint8_t& number, std::uint32_t kind)
    : Switch(context, loc), eventType(kind), EventCount(number) {
  optype = OP_EVENT;
}

// Delegates so that optype is set in one place. The parameters here are ordered differently from
// those of loc_id_t::make, so take care when changing either list.
SwitchEvent::SwitchEvent(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage,
                         std::uint8_t& number, std::uint32_t kind)
    : SwitchEvent(context, loc_id_t::make(frame, cage, 0, type, plane, network), number, kind) {}

SwitchEvent::~SwitchEvent() = default;

// One entry in any of the lists is enough. The request methods add entries with addACK, and the
// reply handlers take them off on success and on failure alike.
bool SwitchEvent::OutstandingAcks() const {
  for (const auto& l : ack_list)
    if (!l.empty()) return true;
  return false;
}

// Compares by cage only, not by the whole location. The result is an index into CecNbrs, or
// CecNbrs.size() when no entry matches, so a caller must test for that before indexing.
unsigned SwitchEvent::locateCec(loc_id_t cec) const {
  unsigned i = 0;
  for (; i < CecNbrs.size(); ++i)
    if (sameCage(CecNbrs[i], cec)) break;
  return i;
}

// Keeps the first location seen for a cage; a second one from the same cage is dropped.
void SwitchEvent::addCecNbr(loc_id_t cec) {
  if (locateCec(cec) == CecNbrs.size()) CecNbrs.push_back(cec);
}

// Appends to the entries already there instead of replacing them, and does not look for duplicates
// by cage as addCecNbr does.
void SwitchEvent::setCecNbrs(const std::vector<loc_id_t>& cecs) { CecNbrs.insert(CecNbrs.end(), cecs.begin(), cecs.end()); }

void SwitchEvent::printACKs() {
  initTrace({1, locid.word}, "%s: ACK list for f%u-%u event %u\n", "SwitchEvent :: printACKs", locid.frame(),
            locid.uid(), EventCount);
  Switch::printACKs();
}

// ---- riser changes -------------------------------------------------------------

int SwitchEvent::RiserStatusChange(RiserStatChg_MSG* m) {
  static const char* const kWho = "SwitchEvent::RiserStatusChange";
  auto bytes = [](const std::uint8_t* b) {
    std::string s;
    // Room for a blank, two hex digits and the terminating null.
    char x[4];
    for (unsigned i = 0; i < 16; ++i) {
      std::snprintf(x, sizeof x, " %02x", b[i]);
      s += x;
    }
    return s;
  };
  sysevent("Riser Status Change:");
  syseventf("\t prev%s", bytes(m->prev).c_str());
  syseventf("\t cur%s", bytes(m->cur).c_str());
  for (unsigned r = 0; r < 16; ++r) {
    const std::uint8_t p = m->prev[r], c = m->cur[r];
    if (p == c) continue;
    const loc_id_t L = chipLoc(kRiserChip[r]);
    // A riser carries two neighbouring ports of its chip, a and a + 1: ports 2 and 3 for an even
    // riser number, 0 and 1 for an odd one. Riser 5, for example, stands for ports 0 and 1 of chip
    // kRiserChip[5].
    const unsigned a = r % 2 == 0 ? 2 : 0;
    const FRU_loc_id_t fru = fruLoc(0, 1, r, FRU_RISER);
    int rc1 = 0, rc2 = 0;
    if ((c & 0x80) && !(p & 0x80)) {
      if (swdb::riserType(L, a) != 0) {
        // The database still holds a riser here: its removal was missed.
        syseventf("Riser unplug event assumed for riser %u in f%u-%u", r, locid.frame(), locid.uid());
        initTrace({1, locid.word}, "%s:Begin Log error for RISER_UNPLUG\n", kWho);
        logSwitchError(0x50, 0xFEEB, fru, "Riser card unplugged");
        initTrace({1, locid.word}, "%s:finish Log error for RISER_UNPLUG\n", kWho);
      }
      syseventf("Riser %u in f%u-%u has been plugged (riser id byte 0x%02x)", r, locid.frame(), locid.uid(), c);
      const std::uint8_t t = decodeRiserByte(c);
      // 128 is the decoded type of a bad riser. The error is logged, but the type is still stored
      // below, so the database shows that something is plugged.
      if (t == 128) {
        logSwitchError(0x50, static_cast<std::uint16_t>(c & 0xE3), fru, "Error on riser card");
        syseventf("Bad riser %u in f%u-%u (riser id byte 0x%02x)", r, locid.frame(), locid.uid(), c);
      }
      rc1 = swdb::setRiserType(L, a, t);
      rc2 = swdb::setRiserType(L, a + 1, t);
    } else if (!(c & 0x80) && (p & 0x80)) {
      logSwitchError(0x50, 0xFEEB, fru, "Riser card unplugged");
      syseventf("Riser %u in f%u-%u has been unplugged (riser id byte 0x%02x)", r, locid.frame(), locid.uid(), c);
      swdb::setRiserType(L, a, 0);
      swdb::setRiserType(L, a + 1, 0);
      // With the riser gone nothing is known about its two ports, so their old status must not
      // outlive it.
      rc1 = swdb::setStatus(L, a, devdb::UNKNOWN);
      rc2 = swdb::setStatus(L, a + 1, devdb::UNKNOWN);
    }
    if (rc1 != 0 || rc2 != 0) {
      syseventf("RiserStatusChange: devDB error %d, %d for f%u-%u", rc1, rc2, L.frame(), L.uid());
      return 3;
    }
  }
  return 0;
}

// ---- link-up and the event reads -----------------------------------------------

int SwitchEvent::SwitchLinkUp(SwLinkStatChg_MSG* m) {
  static const char* const kWho = "SwitchEvent::SwitchLinkUp";
  syseventf("%s: link up bits %02x %02x %02x %02x %02x %02x %02x %02x", kWho, m->prev[0], m->prev[1], m->prev[2],
            m->prev[3], m->prev[4], m->prev[5], m->prev[6], m->prev[7]);
  // The port ids are requested ahead of the neighbour registers and for all eight chips, because
  // checkNbrRcvd records no link for a chip whose port ids have not arrived. The request stays
  // pending until the first QueueRequests below.
  pkt.SwJtagRead(locid, 0xff, {R_PORTIDS}, kEventTag, EventCount);
  addACK(JREAD, R_PORTIDS);
  for (unsigned c = 0; c < 8; ++c) {
    const loc_id_t L = chipLoc(c);
    std::vector<std::uint32_t> regs;
    swUpdate update(L);
    for (unsigned p = 0; p < 8; ++p) {
      if (!(m->prev[c] & (1u << p))) continue;
      syseventf("f%u-%u chip %u port %u newly timed", locid.frame(), locid.uid(), c, p);
      if (c >= 4 && p < 4) {
        // Ports 0-3 of chips 4-7 get a send-enable update only if the database knows the neighbour
        // and its CEC has booted. The same ports of chips 0-3 need no such check, and ports 4-7
        // are not put in the update at all.
        loc_id_t n;
        unsigned np = 0;
        if (swdb::neighbor(L, p, n, np) == 0 && !emptyLoc(n) && cecBooted(tables.cecs, n)) update.addToPortmask(0x80u >> p);
      } else if (c < 4 && p < 4) {
        // The update mask counts ports from the high bit, the message from the low one: port 2 is
        // tested with 0x04 above and added here as 0x20.
        update.addToPortmask(0x80u >> p);
        sendEnableLinkType = 2;
      }
      if (int rc = swdb::setStatus(L, p, devdb::RCVR_GOOD); rc != 0) {
        syseventf("SwitchEvent::SwitchLinkUp: setStatus rc %d for f%u-%u chip %u port %u", rc, locid.frame(),
                  locid.uid(), c, p);
        // The port-id read may still wait: it goes with this event's reads.
        pkt.QueueRequests(0);
        return 3;
      }
      // The status is stored before the read is queued, since checkNbrRcvd hands a port below
      // RCVR_GOOD straight to the base class.
      regs.push_back(R_NBR_94 + p);
      addACK(JREAD, R_NBR_94 + p);
    }
    // A chip without a qualifying port is left out, so that no empty update is passed on.
    if (update.getPortmask() != 0) SwEnableUpdates.includeUpdate(update);
    if (!regs.empty()) {
      pkt.SwJtagRead(L, static_cast<std::uint8_t>(1u << c), regs, kEventTag, EventCount);
      pkt.QueueRequests(0);
    }
  }
  // No port came up: the port-id read still goes, so the event ends.
  if (pkt.Pending() != 0) pkt.QueueRequests(0);
  return 0;
}

// Each register describes two ports, 0x0b ports 0 and 1, and 0x0c ports 2 and 3. It is read if
// either port is in the mask: with port 3 alone only 0x0c is read. The chip is the one in locid.
void SwitchEvent::readRcvrInit() {
  const unsigned c = locid.chip();
  std::vector<std::uint32_t> regs;
  for (std::uint32_t reg : {0x0bu, 0x0cu}) {
    const unsigned first = 2 * (reg - 0x0b);
    if (!inPortMask(first) && !inPortMask(first + 1)) continue;
    regs.push_back(reg);
    addACK(JREAD, reg);
    initTrace({1, locid.word}, "%s for f%u-%u %u reg 0x%02x\n", "SwitchEvent::readRcvrInit", locid.frame(),
              locid.uid(), c, reg);
  }
  // With no port selected nothing is sent and no acknowledgement is expected.
  if (regs.empty()) return;
  pkt.SwJtagRead(locid, static_cast<std::uint8_t>(1u << c), regs, kEventTag, EventCount);
  pkt.QueueRequests(0);
}

// Reads the port ids, the receiver states and the neighbour registers of the masked ports in one
// request. With ports 1 and 2 in the mask, the list is port ids, 0x0b, neighbour 1, 0x0c,
// neighbour 2.
void SwitchEvent::readLinkStatuses() {
  const unsigned c = locid.chip();
  std::vector<std::uint32_t> regs{R_PORTIDS};
  addACK(JREAD, R_PORTIDS);
  auto add = [&](std::uint32_t reg) {
    regs.push_back(reg);
    addACK(JREAD, reg);
    initTrace({1, locid.word}, "%s for f%u-%u %u reg 0x%02x\n", "SwitchEvent::readLinkStatuses", locid.frame(),
              locid.uid(), c, reg);
  };
  for (unsigned p = 0; p < 4; ++p) {
    // Testing on the even port adds a shared register once per pair. It also puts the receiver
    // state ahead of the neighbour registers of that pair, which matters because checkRcvrStates
    // can set the INITIALIZED status that verifyNbrRcvd asks for.
    if (p % 2 == 0 && (inPortMask(p) || inPortMask(p + 1))) add(0x0b + p / 2);
    if (inPortMask(p)) add(R_NBR_94 + p);
  }
  pkt.SwJtagRead(locid, static_cast<std::uint8_t>(1u << c), regs, kEventTag, EventCount);
  pkt.QueueRequests(0);
}

// The reply goes to checkSendEnables, which decides whether a masked write has to follow.
void SwitchEvent::readSendEnables() {
  const unsigned c = locid.chip();
  pkt.SwJtagRead(locid, static_cast<std::uint8_t>(1u << c), {R_ENABLES1F}, kEventTag, EventCount);
  addACK(JREAD, R_ENABLES1F);
  pkt.QueueRequests(0);
}

// ---- replies ---------------------------------------------------------------------

int SwitchEvent::SwJtagReadResp(SwJtagRead_MSG* m) {
  static const char* const kWho = "SwitchEvent::SwJtagReadResp";
  const unsigned n = m->dca.regcnt;
  initTrace({1, locid.word}, "SwitchEvent handling response to Jtag read, f%u-%u (%u regs)\n", locid.frame(),
            locid.uid(), n);
  if (m->GetRet() != 0) {
    errorLine(kWho, m);
    // The expected replies are removed on failure as well; otherwise OutstandingAcks would stay
    // true for reads that will not be answered again.
    removeErrorACKs(m->regvals, n, {JREADCONNX, JREAD});
    DCApktError(m);
    return 12;
  }
  int result = 0;
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned c = 0; c < 8; ++c) {
      auto& regs = m->regvals[c];
      // Chips that were not asked have an empty list, and lists may differ in length, so each
      // position is checked per chip.
      if (regs.empty() || i >= regs.size()) continue;
      tqx_register_t& R = regs[i];
      initTrace({1, locid.word}, "%s entered for register %02x (%08x) event type %u\n", kWho, R.addr, R.value,
                eventType);
      removeACK(JREAD, R.addr);
      const std::uint32_t a = R.addr;
      if (a == 0x0b || a == 0x0c) {
        result = checkRcvrStates(c, R);
      } else if (a == R_ENABLES1F) {
        result = checkSendEnables(c, R.value);
        initTrace({1, locid.word}, "rc %d from checkSendEnables\n", result);
      } else if (a >= 0x94 && a <= 0x97) {
        // Ports 0-3 are the only ones whose handling depends on the event type. Kind 3 compares
        // the word with the database, the others record the link that it describes.
        result = eventType == 3 ? verifyNbrRcvd(c, a - R_NBR_94, R.value) : checkNbrRcvd(c, a - R_NBR_94, R.value);
      } else if (a >= 0x98 && a <= 0x9b) {
        result = checkNbrRcvd(c, a - R_NBR_94, R.value);
      } else if (a == R_PORTIDS) {
        initTrace({1, locid.word}, "SwitchEvent port ids received for f%u-%u chip %u: %08x\n", locid.frame(),
                  locid.uid(), c, R.value);
        // The separate flag tells a received value from the initial one, since the value alone
        // could not show whether the read was answered.
        port_ids_rcvd[c] = R.value;
        portIdsRcvd[c] = true;
      } else {
        syseventf("SwitchEvent::SwJtagReadResp: Unknown register address 0x%08x", a);
      }
    }
  }
  return result;
}

// Moves a link to INITIALIZED once both ends have good receivers: this end by its hardware bit,
// the far end by its status in the database. If the far end is not at RCVR_GOOD, only a trace is
// written and both states stay as they are.
int SwitchEvent::checkRcvrStates(unsigned c, tqx_register_t& R) {
  static const char* const kWho = "SwitchEvent::checkRcvrStates";
  const loc_id_t L = chipLoc(c);
  initTrace({1, locid.word}, "%s: f%u-%u chip %u, regval %08x\n", kWho, locid.frame(), locid.uid(), c, R.value);
  // Register 0x0b gives ports 0 and 1, and 0x0c gives ports 2 and 3.
  const unsigned first = 2 * (R.addr - 0x0b);
  for (unsigned p = first; p < first + 2; ++p) {
    if (inPortMask(p)) {
      initTrace({1, locid.word}, "%s: check rcvr state for f%u-%u chip %u port %u\n", kWho, locid.frame(),
                locid.uid(), c, p);
      loc_id_t N;
      unsigned q = 0;
      if ((R.value & (1u << 23)) && swdb::neighbor(L, p, N, q) == 0 && !emptyLoc(N)) {
        const devdb::status_t st = swdb::status(N, q);
        if (st == devdb::RCVR_GOOD) {
          swdb::setStatus(L, p, devdb::INITIALIZED);
          swdb::setStatus(N, q, devdb::INITIALIZED);
          initTrace({1, locid.word}, "%s: f%u-%u %u port %u and neighbor f%u-%u %u port %u are INITIALIZED\n", kWho,
                    L.frame(), L.uid(), c, p, N.frame(), N.uid(), N.chip(), q);
          // Error reporting is switched on only now, after both ends have been marked INITIALIZED.
          writeNodePortErrorEnables(c, p, true);
        } else {
          initTrace({1, locid.word}, "%s: f%u-%u %u port %u status %u\n", kWho, N.frame(), N.uid(), N.chip(), q,
                    static_cast<unsigned>(st));
        }
      }
    }
    // The state of the second port sits 16 bits lower, at bit 7, and is moved up to bit 23 for the
    // next pass. The shift must also happen when the first port is not in the mask. It changes the
    // caller's register, whose original value is gone afterwards.
    R.value <<= 16;
  }
  return 0;
}

// Returns 13 when all wanted send enables are already on, which includes an empty
// sendEnablePortmask. Otherwise it queues the write and returns 0. Chips 0-3 are not examined.
int SwitchEvent::checkSendEnables(unsigned c, std::uint32_t v) {
  // Moves register bits 12-15 to bits 4-7, where the port mask has ports 3 to 0. A value of 0xa000
  // gives 0xa0, ports 0 and 2 enabled; against a wanted mask of 0xc0 port 1 is lacking, so a write
  // follows.
  const std::uint32_t e = (v & 0xf000) >> 8;
  initTrace({1, locid.word}, "%s: f%u-%u chip %u reg in %08x send_enables %x Event portmask %x (%d CECs)\n",
            "SwitchEvent::checkSendEnables", locid.frame(), locid.uid(), c, v, e, sendEnablePortmask,
            static_cast<int>(CecNbrs.size()));
  if (c < 4) return 0;
  if ((e & sendEnablePortmask) == sendEnablePortmask) return 13;
  updateSendEnables(v, c);
  return 0;
}

bool SwitchEvent::queueMask(unsigned c, std::uint32_t addr, std::uint32_t mask, std::uint32_t value) {
  // Off the SNM neither a write nor an expected reply is added, so the event does not wait for an
  // answer to something it did not send.
  if (!ORV_Glob::isaSNM()) return false;
  tqx_register_t r;
  r.mask = mask;
  r.value = value;
  // Only adds the write to the pending requests. The caller has to call QueueRequests when the
  // result is true.
  pkt.SwJtagMask(chipLoc(c), static_cast<std::uint8_t>(1u << c), addr, {r}, kEventTag, EventCount);
  addACK(JWRITEM, addr);
  return true;
}

void SwitchEvent::updateSendEnables(std::uint32_t v, unsigned c) {
  // Leaves the object's own location pointing at this chip after the call.
  locid.setChip(c);
  // The reverse of the shift in checkSendEnables. As the same bits serve as mask and value, the
  // write can turn enables on but not off, and the other bits of the register are untouched. The
  // value read earlier is used for the trace only.
  const std::uint32_t bits = static_cast<std::uint32_t>(sendEnablePortmask) << 8;
  initTrace({1, locid.word}, "%s: set send enables for f%u-%u %u: reg in %08x data out %08x mask out %08x\n",
            "SwitchEvent::updateSendEnables", locid.frame(), locid.uid(), c, v, bits, bits);
  if (queueMask(c, R_ENABLES1F, bits, bits)) pkt.QueueRequests(0);
}

// Turns reporting on or off for one of ports 0-3 in three registers. Switching off writes zeros
// under the same mask, so other ports keep their setting. Higher ports are ignored.
void SwitchEvent::writeNodePortErrorEnables(unsigned c, unsigned p, bool on) {
  initTrace({1, locid.word}, "%s %s for f%u-%u %u %u\n", "writeNodePortErrorEnables", on ? "ON" : "OFF",
            locid.frame(), locid.uid(), c, p);
  if (p > 3) return;
  // Each port owns one bit per used byte, counted from the high end: port 1 gives 0x00400040 for
  // the first register and 0x00004040 for the other two.
  const std::uint32_t m23 = 0x00800080u >> p, m24 = 0x00008080u >> p;
  bool queued = queueMask(c, R_ERREP_23, m23, on ? m23 : 0);
  // The call stands before && so that it is always made; in the other order a false result would
  // skip the remaining writes.
  queued = queueMask(c, R_ERREP_24, m24, on ? m24 : 0) && queued;
  queued = queueMask(c, R_ERREP_27, m24, on ? m24 : 0) && queued;
  if (queued) pkt.QueueRequests(0);
}

// Enables error reporting for one port in six consecutive registers, with a separate request for
// each. A port above 7 is refused because the shift would carry its bit into the next byte.
void SwitchEvent::writeErrorEnables(unsigned c, unsigned p) {
  if (p > 7) return;
  for (unsigned i = 0; i < 6; ++i) {
    const std::uint32_t r = R_ERREP_23 + i;
    // Takes the port's bit in each byte and keeps those that the initial value has set. For port
    // 0, the first register gets 0x80808080 & 0x00ff00ff = 0x00800080 and the second 0x80808080 &
    // 0xff00ffff = 0x80008080.
    const std::uint32_t mask = (0x80808080u >> p) & kErrRepInit[i];
    initTrace({1, locid.word}, "SwitchEvent::%s: f%u-%u chip %u write %08x under mask %08x to reg %02x (init value %08x)\n",
              "writeErrorEnables", locid.frame(), locid.uid(), c, mask, mask, r, kErrRepInit[i]);
    if (queueMask(c, r, mask, mask)) pkt.QueueRequests(0);
  }
}

// Shared handling for both kinds of write reply. A failed reply has its expected entries removed
// and returns 12 without calling each; a good one removes the entry of every returned register and
// then calls each with the chip and the register.
template <class Each>
int SwitchEvent::writeReply(DCA_MSG* m, const std::vector<tqx_register_t> (&regvals)[8], S_ACK_type_t kind,
                            const char* who, Each each) {
  const unsigned n = m->dca.regcnt;
  if (m->GetRet() != 0) {
    // The temporary string lives until the end of this statement, so the pointer stays valid
    // during the call.
    errorLine((std::string("SwitchEvent::") + who).c_str(), m);
    removeErrorACKs(regvals, n, {kind});
    DCApktError(m);
    return 12;
  }
  for (unsigned i = 0; i < n; ++i)
    for (unsigned c = 0; c < 8; ++c) {
      const auto& regs = regvals[c];
      if (i >= regs.size()) continue;
      const tqx_register_t& R = regs[i];
      initTrace({1, locid.word}, "SwitchEvent::%s entered for chip %u register %02x, value %08x\n", who, c, R.addr,
                R.value);
      removeACK(kind, R.addr);
      each(c, R);
    }
  return 0;
}

int SwitchEvent::SwJtagMaskResp(SwJtagMask_MSG* m) {
  initTrace({1, locid.word}, "Handling response to Jtag write/mask, f%u-%u (%u regs)\n", locid.frame(), locid.uid(),
            m->dca.regcnt);
  return writeReply(m, m->regvals, JWRITEM, "SwJtagMaskResp", [this](unsigned, const tqx_register_t& R) {
    // Marks the send-enable step as finished; replies to the error-enable writes only clear their
    // expected entries.
    if (R.addr == R_ENABLES1F) sendEnablesDone = true;
  });
}

int SwitchEvent::SwJtagWriteResp(SwJtagWrite_MSG* m) {
  initTrace({1, locid.word}, "Handling response to Jtag write, f%u-%u (%u regs)\n", locid.frame(), locid.uid(),
            m->dca.regcnt);
  return writeReply(m, m->regvals, JWRITE, "SwJtagWriteResp", [this](unsigned c, const tqx_register_t& R) {
    // The send-enable register is no error-reporting register and so must not reach
    // updateLinkReporting.
    if (R.addr == R_ENABLES1F) return;
    devdb::loc_id_t d = chipLoc(c);
    devDB.updateLinkReporting(d, devdb::tqx_register_t{R.addr, R.value});
  });
}

// ---- neighbour verification --------------------------------------------------------

int SwitchEvent::verifyNbrRcvd(unsigned c, unsigned p, std::uint32_t word) {
  static const char* const kWho = "SwitchEvent::verifyNbrRcvd";
  const loc_id_t L = chipLoc(c);
  const loc_id_t N(word);
  if (!portIdsRcvd[c & 7]) {
    initTrace({1, locid.word}, "%s: no port ids for f%u-%u chip %u, neighbor of port %u not verified\n", kWho,
              L.frame(), L.uid(), c, p);
    return 0;
  }
  const unsigned P = nbrPort(c, p);
  // Only links that the database considers complete are checked; a port still coming up is no
  // mismatch.
  if (swdb::status(L, p) != devdb::INITIALIZED) return 0;
  initTrace({1, locid.word}, "%s entered for f%u-%u %u %u\n", kWho, L.frame(), L.uid(), c, p);
  loc_id_t D;
  unsigned Q = 0;
  swdb::neighbor(L, p, D, Q);
  if (!sameChip(D, N) || Q != P) {
    initTrace({1, locid.word}, "%s: ERROR - f%u-%u %u %u devDB neighbor is f%u-%u %u %u - hardware value f%u-%u %u %u\n",
              kWho, L.frame(), L.uid(), c, p, D.frame(), D.uid(), D.chip(), Q, N.frame(), N.uid(), N.chip(), P);
    swdb::setStatus(L, p, devdb::UNKNOWN_NEIGHBOR);
  }
  return 0;
}

// Handles a neighbour word after a link came up: starts error reporting and the notice, logs the
// link, then settles it as wrapped, already known, new or recabled. A mismatch on an adapter link
// is passed to nodePortLinkUp. Returns 3 if a status cannot be stored; the early exits for an
// unusable word or missing port ids return 0.
int SwitchEvent::checkNbrRcvd(unsigned c, unsigned p, std::uint32_t word) {
  static const char* const kWho = "checkNbrRcvd";
  const loc_id_t N(word);
  const unsigned P = nbrPort(c, p);
  const loc_id_t L = withDbFields(chipLoc(c));
  initTrace({1, locid.word}, "SwitchEvent::%s: f%u-%u chip %u port %u to f%u-%u chip %u port %u (0x%08x)\n", kWho,
            L.frame(), L.uid(), c, p, N.frame(), N.uid(), N.chip(), P, word);

  // Error reporting and the recovery task's notice, for every port.
  if (N.type() == SMA && (emptyLoc(N) || !cecBooted(tables.cecs, N))) {
    initTrace({1, locid.word},
              "SwitchEvent::%s: not enabling error reporting for f%u-%u %u %u - neighbor is SMA in non-booted CEC\n",
              kWho, L.frame(), L.uid(), c, p);
  } else if (swdb::status(L, p) != devdb::ERROR_THRESHOLD_REACHED) {
    // A port in ERROR_THRESHOLD_REACHED gets neither the error enables nor the notice.
    writeErrorEnables(c, p);
    initTrace({1, locid.word}, "SwitchEvent::%s: enqueue QV_SWITCHLINKUP for f%u-%u, chip %u port %u\n", kWho,
              L.frame(), L.uid(), c, p);
    auto up = Notice(QV_SWITCHLINKUP, L);
    up->port = p;
    pkt.ReQueueMsg(RECOV_MSGQ, std::move(up));
  }

  if (emptyLoc(N) || word == 0xffffffff) {
    initTrace({1, locid.word}, "SwitchEvent::%s: link in f%u-%u chip %u port %u is up but neighbor loc invalid\n", kWho,
              L.frame(), L.uid(), c, p);
    // Error reporting and the notice above have already been done by now: the link is up even if
    // its far end cannot be named.
    return 0;
  }
  // The far port comes from this chip's own port-id read: without it no
  // link is recorded.
  if (!portIdsRcvd[c & 7] || P > 7) {
    initTrace({1, locid.word}, "SwitchEvent::%s: no valid port ids for f%u-%u chip %u, port %u not recorded\n", kWho,
              L.frame(), L.uid(), c, p);
    return 0;
  }
  // Relies on the order of the status values: whatever ranks below RCVR_GOOD is left to the base
  // class.
  if (swdb::status(L, p) < devdb::RCVR_GOOD) return Switch::checkNbrRcvd(c, p, word);
  if (p >= 4) {
    initTrace({1, locid.word}, "SwitchEvent::%s: onboard link came up, calling Switch::checkNbrRcvd\n", kWho);
    return Switch::checkNbrRcvd(c, p, word);
  }

  // A node port faces an adapter only when the board is an NSB and the
  // word is an adapter's; anything else is a link between switches.
  const bool s2s = c < 4 || L.type() == ISB || N.type() != SMA;
  const FRU_loc_id_t here = fruLoc(p, c, 1, FRU_SWITCH);
  // A riser has two ports, numbered from 1, so ports 0 and 2 become 1, and ports 1 and 3 become 2.
  FRU_loc_id_t riser = fruLoc((p & 1) + 1, 1, devDB.getRiserId(c, p), FRU_RISER);
  // A failure to log, thrown as an int, is caught and traced only, so that the link is still
  // recorded below.
  try {
    // The longer of the two texts has 96 characters, as each code prints as 16 hex digits. It
    // therefore fits, and len is the real length of the text; snprintf would return a larger
    // number if it were cut.
    char data[160];
    if (s2s) {
      FRU_loc_id_t far;
      far.setPort(P).setChip(N.chip()).setCard(1).setType(FRU_SWITCH).setCageType(SWITCH_CG);
      far.setCage(N.uid()).setFrame(N.frame()).setPlane(N.plane()).setNetwork(N.network());
      FRU_loc_id_t farRiser = far;
      farRiser.setPort((P & 1) + 1).setChip(1).setCard(devDB.getRiserId(N.chip(), P)).setType(FRU_RISER);
      int len = std::snprintf(data, sizeof data, "refcodeExt_endptDevs=%.16llx\n refcodeExt_riserDevs=%.16llx, %.16llx \n",
                              static_cast<unsigned long long>(far.extRefCode()),
                              static_cast<unsigned long long>(riser.extRefCode()),
                              static_cast<unsigned long long>(farRiser.extRefCode()));
      SNSwtHWErrLog(0x60, 0x0510, 0x100, here.extRefCode(), "Sw link up", reinterpret_cast<unsigned char*>(data),
                    static_cast<unsigned>(len));
    } else {
      FRU_loc_id_t far;
      const unsigned ac = N.chip();
      // Adapter chips 0, 1, 4 and 5 are on card 1 and the others on card 2; chip 5 gives card 1,
      // chip 6 card 2.
      far.setPort(P).setChip(ac).setCard(ac == 0 || ac == 1 || ac == 4 || ac == 5 ? 1 : 2).setType(FRU_ADAPTER);
      far.setCageType(CEC_CG).setCage(N.uid()).setFrame(N.frame()).setPlane(N.plane()).setNetwork(N.network());
      int len = std::snprintf(data, sizeof data, "refcodeExt_endptDevs=%.16llx\n refcodeExt_riserDevs=%.16llx\n",
                              static_cast<unsigned long long>(far.extRefCode()),
                              static_cast<unsigned long long>(riser.extRefCode()));
      SNSwtHWErrLog(0x60, 0x0060, 0x100, here.extRefCode(), "Adpt link up", reinterpret_cast<unsigned char*>(data),
                    static_cast<unsigned>(len));
    }
  } catch (int e) {
    initTrace({1, locid.word}, "%s: errlog exception %d for %s\n", kWho, e, s2s ? "SWITCH_LINK_UP" : "ADAPTER_LINK_UP");
  }

  if (P == p && sameChip(N, L)) {
    initTrace({1, locid.word}, "%s: f%u-%u chip %u port %u is wrapped\n", kWho, L.frame(), L.uid(), c, p);
    // The port is recorded as its own neighbour, and the recabling logic below is skipped.
    swdb::link(L, p, L, p);
    swdb::setStatus(L, p, devdb::WRAPPED);
    initTrace({1, locid.word}, "%s: log the error for WRAP_PLUG_INSTALLED for f%u-%u, chip %u, port%u\n", kWho,
              L.frame(), L.uid(), c, p);
    logSwitchError(0x20, 0xF0FE, fruLoc(p, c, riserNumber(c, p) - 1, FRU_SWITCH), "Wrap plug Installed ");
    initTrace({1, locid.word}, "%s: end of log the error for WRAP_PLUG_INSTALLED for f%u-%u, chip %u, port%u\n", kWho,
              L.frame(), L.uid(), c, p);
    return 0;
  }

  loc_id_t D;
  unsigned Q = 0;
  swdb::neighbor(L, p, D, Q);
  if (!emptyLoc(D) && sameChip(D, N) && Q == P) {
    initTrace({1, locid.word}, "SwitchEvent::checkNbrRcvd: neighbor info in devDB matches what we read from hardware\n");
    loc_id_t E, F;
    unsigned e = 0, f = 0;
    swdb::expNeighbor(L, p, E, e);
    swdb::expNeighbor(N, P, F, f);
    if (s2s) {
      bool miswired = false;
      if (!emptyLoc(E) && (!sameChip(N, E) || P != e)) {
        initTrace({1, locid.word}, "%s: s-s miswire. f%u-%u %u %u nbr is f%u-%u %u %u, expect f%u-%u %u %u\n", kWho,
                  L.frame(), L.uid(), c, p, N.frame(), N.uid(), N.chip(), P, E.frame(), E.uid(), E.chip(), e);
        swdb::setStatus(N, P, devdb::MISWIRED);
        miswired = true;
      }
      if (!emptyLoc(F) && (!sameChip(L, F) || p != f)) {
        initTrace({1, locid.word}, "%s: s-s miswire. f%u-%u %u %u nbr is f%u-%u %u %u, expect f%u-%u %u %u\n", kWho,
                  N.frame(), N.uid(), N.chip(), P, L.frame(), L.uid(), c, p, F.frame(), F.uid(), F.chip(), f);
        swdb::setStatus(N, P, devdb::MISWIRED);
        miswired = true;
      }
      // Both directions are checked before leaving, so that a mismatch on either side is traced.
      if (miswired) return 0;
    } else if (N.network() != F.network() || N.plane() != F.plane()) {
      initTrace({1, locid.word},
                "%s: s-sma miswire. nw %u plane %u f%u-%u %u %u nbr is nw %u plane %u f%u-%u %u %u, expect nw %u plane %u \n",
                kWho, N.network(), N.plane(), N.frame(), N.uid(), N.chip(), P, L.network(), L.plane(), L.frame(),
                L.uid(), c, p, F.network(), F.plane());
      swdb::setStatus(N, P, devdb::MISWIRED);
      return 0;
    }
    // The far side is set first; if that fails, this side keeps its status and the caller gets 3.
    if (int rc = swdb::setStatus(N, P, devdb::INITIALIZED); rc != 0) {
      syseventf("SwitchEvent::checkNbrRcvd: setStatus rc %d for f%u-%u chip %u port %u", rc, N.frame(), N.uid(),
                N.chip(), P);
      return 3;
    }
    swdb::setStatus(L, p, devdb::INITIALIZED);
    return 0;
  }

  initTrace({1, locid.word}, "SwitchEvent::checkNbrRcvd: neighbor info in devDB doesn't match what we read from hardware\n");
  initTrace({1, locid.word}, "\thdwr: f%u-%u %u %u \tDB: f%u-%u %u %u\n", N.frame(), N.uid(), N.chip(), P, D.frame(),
            D.uid(), D.chip(), Q);
  if (!s2s) return nodePortLinkUp(c, p, L, N, P, D, Q);

  initTrace({1, locid.word}, "SwitchEvent::checkNbrRcvd: switch-to-switch link came up\n");
  auto miswireLine = [&](loc_id_t E, unsigned e) {
    syseventf("SwitchEvent::checkNbrRcvd: s-s miswire - f%u-%u chip %u port %u to f%u-%u chip %u port %u - expect to "
              "f%u-%u chip %u port %u",
              L.frame(), L.uid(), c, p, N.frame(), N.uid(), N.chip(), P, E.frame(), E.uid(), E.chip(), e);
  };
  loc_id_t E;
  unsigned e = 0;
  if (emptyLoc(D)) {
    // The link is recorded as found, even if it turns out to be miswired; the status alone carries
    // that verdict. A missing expectation also counts as miswired here.
    swdb::link(L, p, N, P);
    swdb::expNeighbor(L, p, E, e);
    if (emptyLoc(E) || !sameChip(N, E) || P != e) {
      miswireLine(E, e);
      swdb::setStatus(L, p, devdb::MISWIRED);
      swdb::setStatus(N, P, devdb::MISWIRED);
    } else if (swdb::status(N, P) == devdb::UNKNOWN_DEVICE) {
      // Neither status is changed while the far side is UNKNOWN_DEVICE, though the link itself is
      // already recorded.
      syseventf("SwitchEvent::checkNbrRcvd: got neighbor info for f%u-%u chip %u port %u (f%u-%u chip %u port %u) - "
                "other side not known. Wait for other side info",
                L.frame(), L.uid(), c, p, N.frame(), N.uid(), N.chip(), P);
    } else {
      syseventf("SwitchEvent::checkNbrRcvd: set status as INITIALIZED for f%u-%u chip %u port %u and its neibhbor "
                "f%u-%u chip %u port %u",
                L.frame(), L.uid(), c, p, N.frame(), N.uid(), N.chip(), P);
      swdb::setStatus(L, p, devdb::INITIALIZED);
      swdb::setStatus(N, P, devdb::INITIALIZED);
    }
    return 0;
  }
  syseventf("Neighbor regs from f%u-%u chip %u port %u do not match devDB", L.frame(), L.uid(), c, p);
  syseventf("Neighbor regs are f%u-%u chip %u port %u, devDB has f%u-%u chip %u port %u", N.frame(), N.uid(), N.chip(),
            P, D.frame(), D.uid(), D.chip(), Q);
  initTrace({1, locid.word}, "%s:Begin Log system event for SWITCH_RECABLE at line %d\n", kWho, __LINE__);
  logSwitchEvent(4038, "SWTRecable", {L.network(), D.word, Q, N.word, P}, "SWITCH_RECABLE");
  initTrace({1, locid.word}, "%s:finish Log system event for SWITCH_RECABLE at line %d\n", kWho, __LINE__);
  // The new link replaces the old one only if the consistency check accepts it. The status of both
  // ends is set in either case.
  if (consistencyCheck(L, p, N, P)) swdb::link(L, p, N, P);
  swdb::expNeighbor(L, p, E, e);
  syseventf("SwitchEvent::checkNbrRcvd: expected Neighbor is f%u-%u chip %u port %u", E.frame(), E.uid(), E.chip(), e);
  const devdb::status_t st = emptyLoc(E) || !sameChip(N, E) || P != e ? devdb::MISWIRED : devdb::INITIALIZED;
  if (st == devdb::MISWIRED) miswireLine(E, e);
  swdb::setStatus(L, p, st);
  swdb::setStatus(N, P, st);
  return 0;
}

// Settles a switch-to-adapter link that differs from the database. An empty D means this port had
// no neighbour, so the adapter is new or has moved here; otherwise the port had another one. L and
// N are copies, so refreshing them does not affect the caller.
int SwitchEvent::nodePortLinkUp(unsigned c, unsigned p, loc_id_t L, loc_id_t N, unsigned P, loc_id_t D, unsigned Q) {
  static const char* const kWho = "checkNbrRcvd";
  initTrace({1, locid.word}, "SwitchEvent::checkNbrRcvd: switch-to-sma link came up nbr_loc is %08x\n", N.word);
  loc_id_t F;
  unsigned f = 0;
  swdb::expNeighbor(N, P, F, f);
  if (N.network() != F.network() || N.plane() != F.plane()) {
    swdb::setStatus(N, P, devdb::MISWIRED);
    initTrace({1, locid.word},
              "SwitchEvent::checkNbrRcvd: switch-to-sma link MISWIRED, the expected network is %u and plane id is %u\n",
              F.network(), F.plane());
    return 0;
  }
  EP_map map;
  auto recableNotice = [&](std::uint16_t epid, std::uint16_t oldScn, std::uint16_t newScn) {
    auto n = Notice(QV_SMARECABLE, N);
    n->epid = epid;
    n->old_scn = oldScn;
    n->new_scn = newScn;
    map.PrintEPmap();
    initTrace({1, locid.word}, "%s: Enqueue QV_SMARECABLE to ORV_Route, f%u-%u %u epid %u old_scn %u new_scn %u\n",
              "checkNbrRcvd", N.frame(), N.uid(), N.chip(), epid, oldScn, newScn);
    pkt.ReQueueMsg(ROUTE_MSGQ, std::move(n));
  };
  auto recableEvent = [&](loc_id_t was, unsigned wasPort) {
    initTrace({1, locid.word}, "%s:Begin Log system event for SMA_RECABLE at line %d\n", kWho, __LINE__);
    logSwitchEvent(4039, "SMARecable", {N.network(), was.word, wasPort, L.word, p}, "SMA_RECABLE");
    initTrace({1, locid.word}, "%s:finish Log system event for SMA_RECABLE at line %d\n", kWho, __LINE__);
  };
  auto record = [&](lnkup_type_t kind) {
    node_lnk_t l;
    l.loc = N;
    l.port = kNotFilled;
    l.sw_nbr_loc = L;
    l.sw_nbr_port = p;
    l.lnkup_type = kind;
    node_links.push_back(l);
  };

  if (emptyLoc(D)) {
    locid.setChip(c);
    loc_id_t O;
    unsigned o = 0;
    // The adapter's former switch port has to be read before the link below overwrites it, as it
    // alone tells a moved adapter from a new one.
    swdb::neighbor(N, P, O, o);
    swdb::link(L, p, N, P);
    lnkup_type_t kind = SMAEvent::SMA_NEW;
    if (!emptyLoc(O)) {
      initTrace({1, locid.word},
                "SwitchEvent::checkNbrRcvd: found SMA f%u-%u %u port %u recabled to f%u-%u %u port %u, formerly cabled "
                "to f%u-%u %u port %u\n",
                N.frame(), N.uid(), N.chip(), P, L.frame(), L.uid(), c, p, O.frame(), O.uid(), O.chip(), o);
      L = withDbFields(L);
      N = withDbFields(N);
      recableEvent(O, o);
      // A network of 0 on the switch side skips this comparison, whereas the path for a replaced
      // neighbour further down treats it as miswired.
      if (L.network() != 0 && (N.network() != L.network() || N.plane() != L.plane())) {
        initTrace({1, locid.word}, "SwitchEvent::%s: f%u-%u %u in nw/p %u/%u recabled to f%u-%u %u %u in nw/p %u/%u - miswire\n",
                  kWho, N.frame(), N.uid(), N.chip(), N.network(), N.plane(), L.frame(), L.uid(), c, p, L.network(),
                  L.plane());
        swdb::setStatus(L, p, devdb::MISWIRED);
        swdb::setStatus(N, P, devdb::MISWIRED);
        return 0;
      }
      // The former switch port must not go on naming an adapter that is now cabled here.
      swdb::clearNeighbor(O, o);
      std::uint16_t scn = devdb::kNoScn, epid = devdb::kNoEpid;
      devdb::loc_id_t dn = N;
      // This lookup supplies the old SCN and the epid for the notice. Without them the recable
      // cannot be passed on, so the adapter is marked as failed and no node link is recorded.
      if (map.getEPinfo(dn, scn, epid) != 0) {
        initTrace({1, locid.word}, "%s: failed to get scn for f%u-%u %u from EPmap, cannot process recable\n", kWho,
                  N.frame(), N.uid(), N.chip());
        swdb::setStatus(N, devdb::INITIALIZATION_FAILED);
        return 0;
      }
      swdb::setStatus(L, p, devdb::INITIALIZED);
      swdb::setStatus(N, P, devdb::INITIALIZED);
      // Asked for after the new link is in the database, so the map and the notice get this value
      // as the new SCN beside the old one from the map.
      const std::uint16_t now = scnOf(N);
      map.setCurrentSCN(N.network(), epid, now);
      recableNotice(epid, scn, now);
      kind = SMAEvent::SMA_RECABLE;
    } else {
      initTrace({1, locid.word}, "SwitchEvent::checkNbrRcvd: found new SMA f%u-%u %u connected to f%u-%u %u\n",
                N.frame(), N.uid(), N.chip(), L.frame(), L.uid(), c);
    }
    swdb::link(L, p, N, P);
    record(kind);
    return 0;
  }

  initTrace({1, locid.word}, "SwitchEvent::checkNbrRcvd: devDB nbr of f%u-%u %u %u is f%u-%u %u %u\n", L.frame(),
            L.uid(), c, p, D.frame(), D.uid(), D.chip(), Q);
  L = withDbFields(L);
  N = withDbFields(N);
  initTrace({1, locid.word}, "SwitchEvent::checkNbrRcvd: nw/p are %u/%u and %u/%u\n", L.network(), L.plane(),
            N.network(), N.plane());
  if (L.network() == 0 || N.network() != L.network() || N.plane() != L.plane()) {
    initTrace({1, locid.word},
              "SwitchEvent::%s: f%u-%u chip %u port 0 has been miswired.\n\tIt is cabled to network %u plane %u.\n\tIt "
              "should be cabled to network %u plane %u.\n",
              kWho, N.frame(), N.uid(), N.chip(), L.network(), L.plane(), N.network(), N.plane());
    // Leaves before any link is cleared, so the database keeps its previous neighbours.
    return 0;
  }
  // Must be taken before the links change, because it is sent as the old SCN in the notice, while
  // the new one is read after relinking.
  const std::uint16_t s0 = scnOf(N);
  initTrace({1, locid.word}, "got old scn %u for f%u-%u %u %u\n", s0, N.frame(), N.uid(), N.chip(), P);
  initTrace({1, locid.word}, "%s: previous nbr of f%u-%u %u %u is f%u-%u %u %u - reset to 0\n", kWho, L.frame(),
            L.uid(), c, p, D.frame(), D.uid(), D.chip(), Q);
  swdb::clearNeighbor(L, p);
  // The adapter the database had here keeps no link to this port either: a
  // later recable of it would otherwise clear the new link.
  loc_id_t back;
  unsigned backPort = 0;
  if (swdb::neighbor(D, Q, back, backPort) == 0 && sameChip(back, L) && backPort == p) swdb::clearNeighbor(D, Q);
  loc_id_t B;
  unsigned b = 0;
  // Read before the new link is written. An empty B means the adapter had no previous port, and
  // then neither recable event, notice nor node link follows.
  swdb::neighbor(N, P, B, b);
  if (!emptyLoc(B)) {
    initTrace({1, locid.word}, "%s: previous nbr of f%u-%u %u %u is f%u-%u %u %u - reset to 0\n", kWho, N.frame(),
              N.uid(), N.chip(), P, B.frame(), B.uid(), B.chip(), b);
    swdb::clearNeighbor(N, P);
  }
  swdb::link(L, p, N, P);
  swdb::setStatus(L, p, devdb::INITIALIZED);
  swdb::setStatus(N, P, devdb::INITIALIZED);
  if (emptyLoc(B)) {
    initTrace({1, locid.word}, "%s: f%u-%u %u %u had no previous neighbor. Add to EP map, download routes\n", kWho,
              N.frame(), N.uid(), N.chip(), P);
    return 0;
  }
  recableEvent(B, b);
  devdb::loc_id_t dn = N;
  const std::uint16_t epid = map.getEPid(dn), now = scnOf(N);
  // The new SCN is invalidated first and then given to this epid; in the reverse order the
  // invalidation would act on the fresh assignment.
  map.invalidateScn(N.network(), now);
  map.setCurrentSCN(N.network(), epid, now);
  recableNotice(epid, s0, now);
  locid.setChip(c);
  record(SMAEvent::SMA_RECABLE);
  return 0;
}
