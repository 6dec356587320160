// Route test injection: one internal message per operation, traced once
// and put on ROUTE_MSGQ.
#include "routeUnitTest.h"

#include "MSGQ.h"
#include "MsgTypes.h"
#include "RouteTrace.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "RouteGeneration.h"

using routetrace::kLogOnly;
using routetrace::kResult;

namespace {

// Common start of every injected message: user1 and the return code are cleared here, and the
// caller fills in the fields its type needs. The caller owns the message until it moves it into
// the queue.
std::unique_ptr<Orv_MSG> internalMsg(std::uint8_t type, loc_id_t loc) {
  auto m = Notice(type, loc);
  m->hw.user1 = 0;
  m->returncode = 0;
  return m;
}

}  // namespace

void routeUnitTest::sendGenIdeal() {
  auto m = internalMsg(QV_GENERATEIDEALROUTES, loc_id_t(0));
  m->network = 1;
  m->plane = 0;
  // The trace reads the location out of the message, so it has to come before the move, which
  // leaves `m` empty.
  trace(m->hw.loc, kResult | kLogOnly, "sendGenIdeal - requeue genIdeal to myself");
  pkt.ReQueueMsg(ROUTE_MSGQ, std::move(m));
}

// The record joins the caller's list before the message is queued, so it is already there when the
// message is handled. Both carry the same index. Each call appends another record, even for an
// adapter that has one.
void routeUnitTest::sendSmaPathErr(loc_id_t loc, int index, std::list<deltaRoutes>& DeltaRoutes) {
  deltaRoutes d;
  d.deltaLoc = loc;
  d.index = index;
  d.deltaType = 2;  // a repair: the path error's handler repairs the route
  DeltaRoutes.push_back(d);
  auto m = internalMsg(QV_SMAPATHERR, loc);
  m->index = static_cast<std::uint32_t>(index);
  m->table = 3;
  trace(loc, kResult | kLogOnly, "sendPathErr  - requeue SmaPathErr to myself. index: %d", index);
  pkt.ReQueueMsg(ROUTE_MSGQ, std::move(m));
}

void routeUnitTest::sendSmaRecable(loc_id_t loc, std::uint16_t oldEp, std::uint16_t oldScn, std::uint16_t newScn) {
  auto m = internalMsg(QV_SMARECABLE, loc);
  m->epid = oldEp;
  m->old_scn = oldScn;
  m->new_scn = newScn;
  trace(loc, kResult | kLogOnly, "sendSmaRecable  - requeue SmaRecable to myself. newScn: %d", int{newScn});
  pkt.ReQueueMsg(ROUTE_MSGQ, std::move(m));
}

// Leaves the repair list alone, unlike sendSmaPathErr. A negative table wraps when cast: -1
// travels as 0xFFFFFFFF.
void routeUnitTest::sendSmaRouteParity(loc_id_t loc, std::uint16_t index, int table) {
  auto m = internalMsg(QV_SMAROUTEPARITYERR, loc);
  m->index = index;
  m->table = static_cast<std::uint32_t>(table);
  trace(loc, kResult | kLogOnly, "sendSmaRouteParity  - requeue SmaRouteParity to myself. index: %d", int{index});
  pkt.ReQueueMsg(ROUTE_MSGQ, std::move(m));
}

// Fills the same fields as sendSmaRouteParity, so the message type alone tells the two apart.
void routeUnitTest::sendSmaLinkUp(loc_id_t loc, std::uint16_t index, int table) {
  auto m = internalMsg(QV_SMALINKUP, loc);
  m->index = index;
  m->table = static_cast<std::uint32_t>(table);
  trace(loc, kResult | kLogOnly, "sendSmaLinkUp  - requeue SmaLinkUp to myself. index: %d", int{index});
  pkt.ReQueueMsg(ROUTE_MSGQ, std::move(m));
}
