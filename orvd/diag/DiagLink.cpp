/*
 * Sends diagnostic requests one at a time and picks their replies out of a queue shared with other
 * traffic. Each sender draws a tag, has the packet library build the request with the tag split
 * over two header bytes, and calls await(), which releases the request and reads messages until
 * the matching one comes. Requests and the exit message met on the way go to the backlog, which
 * next() empties before it turns to the queue again. Once the exit message is held, await() still
 * releases requests but returns at once.
 */
#include "DiagLink.h"

#include "DiagTrace.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "PktLib.h"

namespace {

constexpr DiagTrace::Origin kWait{"Diags::waitReply", "utilities", "1.14"};

// An inclusive range check, so it relies on the request types being numbered without a foreign
// type between the two ends.
bool isDiagRequest(std::uint8_t type) { return type >= EXT_LINK_TEST && type <= EXT_CANCEL_WRAP; }

// Rebuilds the tag from the header, user1 as the high byte: 0x01 and 0x2C give 0x012C. The senders
// split it the same way.
std::uint16_t tagOf(const MSG& m) { return static_cast<std::uint16_t>((m.hw.user1 << 8) | m.hw.user2); }

}  // namespace

DiagLink::DiagLink(PktLib& p, DiagTrace& t) : pkt(p), tr(t) {}

// Frees the messages that next() never handed on; the backlog holds raw owning pointers.
DiagLink::~DiagLink() {
  for (MSG* m : backlog) delete m;
}

std::unique_ptr<MSG> DiagLink::next() {
  if (!backlog.empty()) {
    std::unique_ptr<MSG> m(backlog.front());
    backlog.pop_front();
    return m;
  }
  MSG* m = nullptr;
  // firstTaken is set only after a message was really received, so a failed first GetAsync is
  // tried again as GetAsync.
  const int rc = firstTaken ? pkt.GetMsg(m, nullptr) : pkt.GetAsync(m, nullptr);
  if (rc != 0 || m == nullptr) return nullptr;
  firstTaken = true;
  return std::unique_ptr<MSG>(m);
}

bool DiagLink::isMaster() { return ORV_Glob::isaSNM(); }

std::uint16_t DiagLink::nextTag() {
  // After 65535 the counter wraps and skips 0, so the sequence continues with 1.
  if (++seq == 0) seq = 1;
  return seq;
}

std::unique_ptr<MSG> DiagLink::await(std::uint8_t type, std::uint16_t tag) {
  // Must stay ahead of the exitHeld test: it releases the request just built, so that cleanup
  // writes still go out while the daemon ends.
  pkt.QueueRequests(0);
  if (exitHeld) return nullptr;
  for (;;) {
    MSG* got = nullptr;
    if (pkt.GetMsg(got, nullptr) != 0 || got == nullptr) return nullptr;
    std::unique_ptr<MSG> m(got);
    const std::uint8_t t = m->hw.msgtype;
    // Type and address alone would also fit the late reply to an earlier step of the same kind;
    // the tag tells them apart.
    if (t == type && ORV_Glob::isMyIp(m->hw.ip) && tagOf(*m) == tag) return m;
    if (isDiagRequest(t)) {
      DIAG_TRACE(tr, kWait, m->hw.loc, m->hw.user2, "Request type %d held until the running test ends", t);
      backlog.push_back(m.release());
      continue;
    }
    if (t == QV_ORVEXIT) {
      DIAG_TRACE(tr, kWait, m->hw.loc, 0, "ORV_Diag: exit message while a test runs, the test ends");
      // The exit message is queued as well as flagged, so the request loop still gets it through
      // next(), behind the requests held earlier.
      backlog.push_back(m.release());
      exitHeld = true;
      return nullptr;
    }
    DIAG_TRACE(tr, kWait, m->hw.loc, m->hw.user2, "Message (%d) originated from ZOV %u tag %u dropped, waiting for %d",
               t, m->hw.ip, tagOf(*m), type);
  }
}

// Step::Reply says only that a reply came; the values count only when ok is true. They are preset
// to kJtagNoValue, so an address without a record keeps that marker.
DiagLink::Step DiagLink::read(loc_id_t loc, unsigned chip, const std::vector<std::uint32_t>& addrs,
                              std::vector<std::uint32_t>& values, bool& ok) {
  ok = false;
  values.assign(addrs.size(), kJtagNoValue);
  // The limit on chip protects both the one-byte mask, where chip 5 becomes 0x20, and the index
  // into regvals.
  if (!ORV_Glob::isaSNM() || chip > 7) return Step::NotBuilt;
  const std::uint16_t tag = nextTag();
  if (pkt.SwJtagRead(loc, static_cast<std::uint8_t>(1u << chip), addrs, static_cast<std::uint8_t>(tag >> 8),
                     static_cast<std::uint8_t>(tag)) != 0)
    return Step::NotBuilt;
  std::unique_ptr<MSG> m = await(DCA_SWJTAGREAD, tag);
  if (!m) return Step::NotAnswered;
  auto* r = dynamic_cast<SwJtagRead_MSG*>(m.get());
  if (r == nullptr || r->GetRet() != 0) return Step::Reply;
  const std::vector<tqx_register_t>& list = r->regvals[chip];
  ok = true;
  // Records are matched by address, not by position, so the reply may list them in another order.
  // One missing value clears ok, but the loop goes on and fills in the rest.
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    bool found = false;
    for (const tqx_register_t& e : list)
      if (e.addr == addrs[i]) {
        values[i] = e.value;
        found = true;
        break;
      }
    if (!found || values[i] == kJtagNoValue) ok = false;
  }
  return Step::Reply;
}

DiagLink::Step DiagLink::write(loc_id_t loc, std::uint8_t chipmask, const std::vector<tqx_register_t>& regs,
                               int& rc, bool wait) {
  rc = 0;
  if (!ORV_Glob::isaSNM()) return Step::NotBuilt;
  const std::uint16_t tag = nextTag();
  if (pkt.SwJtagWrite(loc, chipmask, regs, static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)) != 0)
    return Step::NotBuilt;
  if (!wait) {
    // await() normally releases the request; without a wait it has to be done here. A later
    // await() drops the reply, since its tag no longer matches.
    pkt.QueueRequests(0);
    return Step::Reply;
  }
  std::unique_ptr<MSG> m = await(DCA_SWJTAGWRITE, tag);
  if (!m) return Step::NotAnswered;
  rc = m->GetRet();
  return Step::Reply;
}

namespace {

DiagLink::DcaStatus statusOf(const DCA_MSG& m) { return {m.dca.status0, m.dca.status1, m.dca.status2}; }

}  // namespace

DiagLink::Step DiagLink::riserInventory(loc_id_t loc, int& rc, DcaStatus& status, std::uint8_t (&ids)[16]) {
  const std::uint16_t tag = nextTag();
  if (pkt.RiserInventory(loc, static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)) != 0)
    return Step::NotBuilt;
  std::unique_ptr<MSG> m = await(DCA_RISERINVENTORY, tag);
  if (!m) return Step::NotAnswered;
  auto* r = dynamic_cast<RiserInventory_MSG*>(m.get());
  // A reply of the wrong class is reported as MSG_PARAM_ERR, and status and ids then keep the
  // caller's values.
  rc = r == nullptr ? MSG_PARAM_ERR : r->GetRet();
  if (r != nullptr) {
    status = statusOf(*r);
    for (int i = 0; i < 16; ++i) ids[i] = r->id_bytes[i];
  }
  return Step::Reply;
}

// Follows riserInventory(): the outputs other than rc are written only when the reply has the
// expected class. The signature is the second word of the reply's RiserBist array.
DiagLink::Step DiagLink::riserBist(loc_id_t loc, std::uint8_t ring, int& rc, DcaStatus& status,
                                   std::uint8_t& replyRing, std::uint32_t& signature) {
  const std::uint16_t tag = nextTag();
  if (pkt.ReadRiserBist(loc, ring, static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)) != 0)
    return Step::NotBuilt;
  std::unique_ptr<MSG> m = await(DCA_RISERBIST, tag);
  if (!m) return Step::NotAnswered;
  auto* r = dynamic_cast<DcaRiserBist_MSG*>(m.get());
  rc = r == nullptr ? MSG_PARAM_ERR : r->GetRet();
  if (r != nullptr) {
    status = statusOf(*r);
    replyRing = r->JtagRing;
    signature = r->RiserBist[1];
  }
  return Step::Reply;
}

DiagLink::Step DiagLink::ledControl(loc_id_t loc, std::uint8_t state, std::uint8_t& cageid) {
  if (!ORV_Glob::isaSNM()) return Step::NotBuilt;
  const std::uint16_t tag = nextTag();
  if (pkt.LEDControl(loc, state, static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)) != 0)
    return Step::NotBuilt;
  std::unique_ptr<MSG> m = await(BPA_LEDCONTROL, tag);
  if (!m) return Step::NotAnswered;
  // The cage id comes from the common header, so no cast to a reply class is needed.
  cageid = m->hw.cageid;
  return Step::Reply;
}
