/*
 * Settles the expected replies of one switch board as JTAG answers arrive, and records in the
 * device database which chip and port each of its links meets. A request puts its register address
 * in ack_list, and its reply takes it out again, an error reply included, so that what is left
 * there is still outstanding. A neighbour check takes the location word as an argument but the
 * neighbour's port from port_ids_rcvd, so that register has to be stored before the check runs.
 * Adapters newly found behind node ports go back into the endpoint map or wait in node_links. The
 * event log helpers trace integer exceptions and return, so a failed log entry does not stop the
 * work.
 */
#include "Switch.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "EventLog.h"
#include "InitGlobals.h"
#include "MsgTypes.h"
#include "PktLib.h"

namespace swdb {

devdb::status_t status(loc_id_t l, unsigned port) {
  devdb::loc_id_t d = l;
  return DeviceDB().getStatus(d, port);
}
devdb::status_t status(loc_id_t l) {
  devdb::loc_id_t d = l;
  return DeviceDB().getStatus(d);
}
int setStatus(loc_id_t l, unsigned port, devdb::status_t s) {
  devdb::loc_id_t d = l;
  return DeviceDB().setStatus(d, port, s);
}
int setStatus(loc_id_t l, devdb::status_t s) {
  devdb::loc_id_t d = l;
  return DeviceDB().setStatus(d, s);
}
int setStatuses(loc_id_t l, devdb::status_t s) {
  devdb::loc_id_t d = l;
  return DeviceDB().setStatuses(d, s);
}
int neighbor(loc_id_t l, unsigned port, loc_id_t& nbr, unsigned& nbrPort) {
  // The lookup works on copies, and the caller's values are replaced only on return code 0.
  // checkNbrRcvd relies on this when it passes in the received neighbour as the fallback.
  devdb::loc_id_t d = l, n = nbr;
  unsigned p = nbrPort;
  int rc = DeviceDB().getNeighbor(d, port, n, p);
  if (rc == 0) {
    nbr = n;
    nbrPort = p;
  }
  return rc;
}
int expNeighbor(loc_id_t l, unsigned port, loc_id_t& nbr, unsigned& nbrPort) {
  devdb::loc_id_t d = l, n = nbr;
  unsigned p = nbrPort;
  int rc = DeviceDB().getExpNeighbor(d, port, n, p);
  if (rc == 0) {
    nbr = n;
    nbrPort = p;
  }
  return rc;
}
int link(loc_id_t a, unsigned pa, loc_id_t b, unsigned pb) {
  devdb::loc_id_t da = a, dbb = b;
  return DeviceDB().linkNeighbors(da, pa, dbb, pb);
}
int clearNeighbor(loc_id_t l, unsigned port) {
  devdb::loc_id_t d = l, none;
  return DeviceDB().setNeighbor(d, port, none, 0);
}
std::uint8_t riserType(loc_id_t l, unsigned port) {
  devdb::loc_id_t d = l;
  return DeviceDB().getRiserType(d, port);
}
int setRiserType(loc_id_t l, unsigned port, std::uint8_t type) {
  devdb::loc_id_t d = l;
  return DeviceDB().setRiserType(d, port, type);
}
int networkPlane(loc_id_t& l) {
  devdb::loc_id_t d = l;
  int rc = DeviceDB().getNetworkPlane(d);
  if (rc == 0) l = d;
  return rc;
}

}  // namespace swdb

void syseventf(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  sysevent(text);
}

void logSwitchError(std::uint8_t component, std::uint16_t code, FRU_loc_id_t fru, const char* text,
                    const unsigned char* data, unsigned dataLen) {
  // Only exceptions of type int are caught here; one of another type would pass through to the
  // caller.
  try {
    SNSwtHWErrLog(component, code, 0x100, fru.extRefCode(), text, data, dataLen);
  } catch (int e) {
    initTrace({}, "logSwitchError: event log exception %d for \"%s\"\n", e, text);
  }
}

void logSwitchEvent(std::uint16_t id, const char* name, std::initializer_list<std::uint32_t> values,
                    const char* what) {
  // At most five values; each goes as a 32-bit integer (kind 3, size 4).
  std::uint32_t v[5] = {};
  // The limit keeps the copy inside v. Only counts 2 and 5 have a call of their own; any other
  // count logs just the first value, so a list of three loses two, and an empty list logs 0
  // because v starts zeroed.
  std::size_t n = std::min<std::size_t>(values.size(), 5);
  std::copy_n(values.begin(), n, v);
  try {
    switch (n) {
      case 2:
        SNSystemEventLog(id, name, 2, 3, 4, &v[0], 3, 4, &v[1]);
        break;
      case 5:
        SNSystemEventLog(id, name, 5, 3, 4, &v[0], 3, 4, &v[1], 3, 4, &v[2], 3, 4, &v[3], 3, 4, &v[4]);
        break;
      default:
        SNSystemEventLog(id, name, 1, 3, 4, &v[0]);
        break;
    }
  } catch (int) {
    initTrace({}, "SYSEVENT: Got System Event exception for %s\n", what ? what : name);
  }
}

// With the unset word 0xffffffff, nbrPort gives 15 for every port. checkNbrRcvd refuses ports
// above 7, so a port-id register not yet read is not taken for a real neighbour port.
Switch::Switch(InitContext& context, loc_id_t loc) : InitHandles(context), locid(loc) {
  std::fill(std::begin(port_ids_rcvd), std::end(port_ids_rcvd), kPortIdsUnset);
}

Switch::Switch(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame,
               unsigned cage)
    : Switch(context, loc_id_t::make(frame, cage, 0, type, plane, network)) {}

Switch::~Switch() = default;

int Switch::SwJtagReadResp(SwJtagRead_MSG*) { return 0; }

int Switch::checkSendEnables(unsigned, std::uint32_t) { return 0; }

// One call takes out one entry. Two requests outstanding for the same register hold two equal
// entries, and the second stays until its own reply comes.
void Switch::removeACK(S_ACK_type_t kind, std::uint32_t value) {
  auto& l = ack_list[kind];
  auto it = std::find(l.begin(), l.end(), value);
  if (it != l.end()) l.erase(it);
}

bool Switch::findACK(S_ACK_type_t kind, std::uint32_t value) const {
  const auto& l = ack_list[kind];
  return std::find(l.begin(), l.end(), value) != l.end();
}

void Switch::printACKs() {
  // The names are indexed by S_ACK_type_t, so their order must follow that enum.
  static const char* const kNames[SW_MAX_ACK_TYPE] = {"JRead", "JReadConnx", "JWrite", "JWriteMulti", "JWriteMask",
                                                       "QRiser", "QI2C",  "QDcaStat",   "QRiserBist",  "DCARead"};
  initTrace({1, locid.word}, "Outstanding responses for switch f%u-%u:\n", locid.frame(), locid.uid());
  for (unsigned k = 0; k < SW_MAX_ACK_TYPE; ++k) {
    const auto& l = ack_list[k];
    if (l.empty()) continue;
    std::string line = std::string(" Jtype ") + kNames[k] + "  registers:";
    char item[32];
    // Kinds 0 to 4 hold register addresses, which are worth listing; for the later kinds only the
    // number of entries is printed.
    if (k <= JWRITEM) {
      for (std::uint32_t a : l) {
        std::snprintf(item, sizeof item, " %02x", a);
        line += item;
      }
    } else {
      std::snprintf(item, sizeof item, " list size is %d", static_cast<int>(l.size()));
      line += item;
    }
    line += "\n";
    traceit(line.c_str());
    initTraceCopy({1, locid.word}, line.c_str());
  }
}

// Only bits 0-1 and 5-7 decide the result; bits 2-4 are ignored. For example 0x03 gives 5, 0x83
// and 0xa3 give 3, 0x80 gives 4, 0x81 gives 2 and 0x82 gives 1, while 0x43 and 0xa0 fall through
// to 128.
std::uint8_t Switch::decodeRiserByte(std::uint8_t b) {
  const unsigned low = b & 3u, top = b & 0xe0u;
  if (low == 3) {
    if (b < 0x20) return 5;
    if (top == 0x80 || top == 0xa0) return 3;
    return 128;
  }
  if (top == 0x80) {
    if (low == 0) return 4;
    if (low == 1) return 2;
    return 1;
  }
  return 128;
}

void Switch::errorLine(const char* who, const DCA_MSG* m) const {
  initTrace({1, locid.word}, "%s: error (%02x %02x %02x ) in msg from f%u-%u\n", who, m->dca.status0,
            m->dca.status1, m->dca.status2, locid.frame(), locid.uid());
}

void Switch::removeErrorACKs(const std::vector<tqx_register_t> (&regvals)[8], unsigned regcnt,
                             std::initializer_list<S_ACK_type_t> kinds) {
  // Stops after the first chip that has a register list, so a register named for several chips
  // loses one entry of each kind, not one per chip. The index is held below both regcnt and the
  // list's length, as the reply's count may exceed what was decoded.
  for (const auto& regs : regvals) {
    if (regs.empty()) continue;
    for (unsigned i = 0; i < regcnt && i < regs.size(); ++i)
      for (S_ACK_type_t k : kinds) removeACK(k, regs[i].addr);
    return;
  }
}

int Switch::DCApktError(DCA_MSG* m) {
  static const char* const kWho = "Switch::DCApktError";
  const int rc = m->GetRet();
  // Codes without a case are returned untraced. Only the frame-down case changes the board's state
  // or the database.
  switch (rc) {
    case MSG_DCA_ERR:
    case MSG_UNKNOWN_REMOTE:
      if (m->dca.status0 & 0x80)
        initTrace({1, locid.word}, "%s: remote error - malformed packet\n", kWho);
      else
        initTrace({1, locid.word}, "%s: remote error. Status bytes %02x %02x %02x\n", kWho, m->dca.status0,
                  m->dca.status1, m->dca.status2);
      break;
    case MSG_HWSERVER_ERR:
      initTrace({1, locid.word}, "%s: Hardware Server Error\n", kWho);
      break;
    case MSG_VPORT_DOWN:
      initTrace({1, locid.word}, "%s: Frame Down Error for frame %u. Updating Device DB\n", kWho, locid.frame());
      swdb::setStatuses(locid, devdb::UNREACHABLE_ON_SERVICE_NETWORK);
      state = S_FRAME_DOWN;
      break;
    default:
      break;
  }
  return rc;
}

// "Active" here means that the database has a non-empty neighbour; the link status is traced but
// does not filter. Neighbours on ports 0 and 2 give 0x80 | 0x20 = 0xa0.
std::uint8_t Switch::getActiveNodePorts(unsigned chip) {
  std::uint8_t mask = 0;
  const loc_id_t me = chipLoc(chip);
  for (unsigned p = 0; p < 4; ++p) {
    loc_id_t nbr;
    unsigned np = 0;
    // Both tests are needed, since a link record can exist with an empty neighbour.
    if (swdb::neighbor(me, p, nbr, np) != 0 || emptyLoc(nbr)) continue;
    mask = static_cast<std::uint8_t>(mask | (0x80u >> p));
    initTrace(0, "Switch::getActiveNodePorts: f%u-%u chip %u port %u (status %u) to f%u-%u %u %u (status %u)\n",
              me.frame(), me.uid(), chip, p, swdb::status(me, p), nbr.frame(), nbr.uid(), nbr.chip(), np,
              swdb::status(nbr, np));
  }
  return mask;
}

int Switch::SwJtagMaskResp(SwJtagMask_MSG* m) {
  initTrace({1, locid.word}, "Handling response to Jtag write/mask, f%u-%u (%d regs)\n", locid.frame(), locid.uid(),
            m->dca.regcnt);
  const unsigned n = m->dca.regcnt;
  if (m->GetRet() == 0) {
    for (unsigned i = 0; i < n; ++i)
      for (const auto& regs : m->regvals)
        if (i < regs.size()) removeACK(JWRITEM, regs[i].addr);
    return 0;
  }
  errorLine("Switch::SwJtagMaskResp", m);
  // The entries are removed on an error too, as no further reply will settle them. The result is
  // 12 whatever code DCApktError returns.
  removeErrorACKs(m->regvals, n, {JWRITEM});
  DCApktError(m);
  return 12;
}

void Switch::updateSendEnables(std::uint32_t value, unsigned chip) {
  // The chip field stays changed in the board's own location after the call; code that needs a
  // certain chip should use chipLoc or set it again.
  locid.setChip(chip);
  // The mask is ORed in, so it can set bits 8-15 but not clear any already set in value. Value
  // 0x00000001 with mask 0xf0 gives 0x0000f001.
  const std::uint32_t out = value | (static_cast<std::uint32_t>(sendEnablePortmask) << 8);
  initTrace({1, locid.word}, "Switch::updateSendEnables: f%u-%u chip %u reg in %08x out %08x\n", locid.frame(),
            locid.uid(), chip, value, out);
  pkt.SwJtagWrite(locid, static_cast<std::uint8_t>(1u << chip), {tqx_register_t(R_ENABLES1F, out)});
  // The expected reply is entered before QueueRequests releases the request.
  addACK(JWRITE, R_ENABLES1F);
  pkt.QueueRequests(0);
}

// The chip comes from the argument and not from locid, whose chip field only tells which chip was
// worked on last.
FRU_loc_id_t Switch::fruLoc(unsigned port, unsigned chip, unsigned card, unsigned type) const {
  FRU_loc_id_t f;
  f.setPort(port).setChip(chip).setCard(card).setType(type).setCageType(SWITCH_CG);
  f.setCage(locid.uid()).setFrame(locid.frame()).setPlane(locid.plane()).setNetwork(locid.network());
  return f;
}

int Switch::checkNbrRcvd(unsigned c, unsigned p, std::uint32_t word) {
  static const char* const kWho = "Switch::checkNbrRcvd";
  loc_id_t n(word);
  // Port 0 sits in the top four bits: from the word 0x01234567, port 2 shifts right by 20 and
  // yields 2.
  std::uint32_t np = nbrPort(c, p);
  const loc_id_t me = chipLoc(c);

  // An adapter on a link already initialised may not report its frame: the
  // database's neighbour stands for it.
  if (n.frame() == 0 && n.type() == SMA && swdb::status(me, p) == devdb::INITIALIZED) {
    // The received values seed the lookup, so they survive if the database has no record. If the
    // result is still an adapter there is nothing left to compare; otherwise the database's values
    // go through the checks below.
    loc_id_t d = n;
    unsigned dp = np;
    swdb::neighbor(me, p, d, dp);
    n = d;
    np = dp;
    if (n.type() == SMA) return 0;
  }

  // A cage of 0 is accepted only from an adapter, and a chip has no port above 7.
  if (n.frame() == 0 || (n.uid() == 0 && n.type() != SMA) || np > 7) {
    syseventf("%s: received location id register does not contain valid neighbor information "
              "(%01x %01x %01x %04x %02x %01x)",
              kWho, n.network(), n.plane(), n.type(), n.frame(), n.uid(), n.chip());
    if (int rc = swdb::setStatus(me, p, devdb::UNKNOWN_NEIGHBOR); rc != 0) {
      syseventf("%s: setStatus rc %d for frame %u cage %u chip %u port %u", kWho, rc, me.frame(), me.uid(), c, p);
      return 3;
    }
    return 0;
  }

  const devdb::status_t st = swdb::status(me, p);
  // A link in any other status is not recorded, yet the result is 0: only a failed status write
  // counts as an error.
  if (st != devdb::RCVR_GOOD && st != devdb::INITIALIZED) {
    syseventf("%s: frame %u cage %u chip %u port %u link status %u, not recording neighbor info", kWho, me.frame(),
              me.uid(), c, p, static_cast<unsigned>(st));
    return 0;
  }

  // A port that reports itself is looped back. This must be settled before the database
  // comparison, which would otherwise treat it as an ordinary neighbour and could mark it
  // INITIALIZED.
  if (np == p && sameChip(n, me)) {
    swdb::link(me, p, me, p);
    swdb::setStatus(me, p, devdb::WRAPPED);
    return 0;
  }

  loc_id_t d;
  unsigned dq = 0;
  swdb::neighbor(me, p, d, dq);

  if (emptyLoc(d)) {
    swdb::link(me, p, n, np);
    // A node port's neighbour is an adapter only when its word says so: an
    // ISB's chips 4-7 face other switch boards.
    if (c >= 4 && p < 4 && n.type() == SMA) {
      devdb::loc_id_t dn = n;
      if (devDB.DeviceChipExists(dn) == 0) {
        // An adapter whose route table is valid is only re-entered in the endpoint map, and only
        // if its scratchpad entry is valid and its endpoint id is available. It is not queued in
        // node_links even when that fails; only one without a valid route table is.
        if (devDB.getRouteTableValid(dn) == DeviceDB::kRouteTableValid) {
          devdb::SMAstate_t s;  // connection number and endpoint id 0xfff
          devDB.getScratchData(dn, s);
          EP_map map;
          if (s.valid == 1 && map.isAvailableEPid(dn, s.epid)) {
            int rc = map.addToMap(dn, s.epid, s.scn);
            initTrace({1, locid.word}, "%s: f%u-%u %u back in the endpoint map, epid %u scn %u (rc %d)\n", kWho,
                      n.frame(), n.uid(), n.chip(), s.epid, s.scn, rc);
          } else {
            initTrace({1, locid.word}, "%s: f%u-%u %u not put back in the endpoint map (valid %u, epid %u)\n", kWho,
                      n.frame(), n.uid(), n.chip(), s.valid, s.epid);
          }
        } else {
          node_lnk_t l;
          l.loc = n;
          // Both ports carry the marker, so a reader of node_links must test for kNotFilled before
          // using them as port numbers.
          l.port = kNotFilled;
          l.sw_nbr_loc = me;
          l.sw_nbr_port = kNotFilled;
          l.lnkup_type = SMAEvent::SMA_NEW;
          node_links.push_back(l);
        }
      }
    }
    return 0;
  }

  // The report agrees with the database, so both ends of the link are marked, not just this
  // board's.
  if (sameChip(d, n) && dq == np) {
    swdb::setStatus(me, p, devdb::INITIALIZED);
    swdb::setStatus(n, np, devdb::INITIALIZED);
    return 0;
  }

  syseventf("Neighbor regs from frame %u cage %u chip %u port %u do not match devDB", me.frame(), me.uid(), c, p);
  syseventf("Neighbor regs are frame %u cage %u chip %u port %u, devDB has frame %u cage %u chip %u port %u",
            n.frame(), n.uid(), n.chip(), np, d.frame(), d.uid(), d.chip(), dq);
  // Must run before the new link is stored, because it finds the former partners through the old
  // records. Run afterwards, it would follow the new link and clear the neighbour just recorded.
  consistencyCheck(me, p, n, np);
  swdb::link(me, p, n, np);
  return 0;
}

// A former partner is cleared only if its own record still points back. If A port 1 names X port 3
// and X port 3 names A port 1, X's record is cleared; if X port 3 already names another chip, it
// is left alone. The records of a and b themselves are left for the caller to overwrite.
bool Switch::consistencyCheck(loc_id_t a, unsigned pa, loc_id_t b, unsigned pb) {
  loc_id_t x, y;
  unsigned xp = 0, yp = 0;
  if (swdb::neighbor(a, pa, x, xp) == 0 && !emptyLoc(x) && swdb::neighbor(x, xp, y, yp) == 0 && sameChip(y, a) &&
      yp == pa)
    swdb::clearNeighbor(x, xp);
  loc_id_t w, v;
  unsigned wp = 0, vp = 0;
  if (swdb::neighbor(b, pb, w, wp) != 0) return true;
  if (!emptyLoc(w) && swdb::neighbor(w, wp, v, vp) == 0 && sameChip(v, b) && vp == pb) swdb::clearNeighbor(w, wp);
  return true;
}
