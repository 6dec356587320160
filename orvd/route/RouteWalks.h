// A compact copy of what the route checks read from the device database and
// the endpoint map while they follow a route: for every device, the answer
// the database gives for each of its ports (the neighbour and its network
// and plane), its own network and plane, and its endpoint map entry. A walk
// over the copy is a chain of array look-ups instead of one locked tree
// search per hop, and gives the same endpoint id as AdapterRoutes'
// walk through DBaccess, hop for hop the same rules (the sister of an
// adapter found by rule where the database cannot name it).
//
// The copy is taken from the database's public answers and stays in use
// while neither the database's wiring nor the map's ids have changed since
// (their change counts; status changes do not count). After a change the walks go to the database until about as many
// walks as a new copy costs have been done, then the copy is taken anew, so
// a database that changes all the time costs at most twice the plain walk.
// A walk that would write a route trace line (detail tracing on, or the
// sister found by rule while results are traced) is left to the database
// walk, so the route log reads as before.
//
// Beside it, for the route tests of a repair pass: each link end's status
// and each endpoint id's adapter as the database answers them. That part
// is kept while no status, endpoint id or wiring of the database has
// changed (statusChangeCount), and is taken anew on the same terms as the wiring's copy.
// A test that meets a missing or bad link is left to the database walk,
// which writes its lines.
//
// Owned by the route generation and shared by its adapters' route tables.
// Not thread safe: the route thread alone uses it (the database and the map
// guard themselves).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "DeviceDB.h"
#include "EP_map.h"
#include "LocId.h"
#include "RouteTrace.h"

class RouteWalks : public routetrace::Logged {
 public:
  using Logged::Logged;
  // True with `ep` the endpoint id the route from the adapter at `start`
  // reaches (0xFFFFFFFF: none), as AdapterRoutes::verifyRoute finds it;
  // false when the caller must walk the database itself.
  bool endpointOf(loc_id_t start, std::uint64_t route, std::uint32_t& ep);

  // True with `result` what AdapterRoutes::testRoute answers for the route
  // from the adapter at `start`, when every link it crosses is there and
  // good (0, or 4 through the sister); false when the caller must walk the
  // database itself (a finding, a trace line, or a stale copy).
  bool testRoute(loc_id_t start, std::uint64_t route, int& result);

  // True with `rc` and `epid` what DBaccess::getEP answers for the adapter
  // at `l` (its endpoint id; the map's own result); false when the caller
  // must ask the map (also while detail tracing is on, as getEP writes a
  // line there).
  bool endpointIdOf(loc_id_t l, int& rc, std::uint16_t& epid);

  // True with `rc` and `loc` what DeviceDB::getSMAloc answers for `epid`;
  // false when the caller must ask the database.
  bool smaLoc(std::uint16_t epid, int& rc, loc_id_t& loc);

  // True with `status` what DBaccess::getSMAlinkStatus answers for the
  // adapter at `loc` when the database knows the switch link of the
  // adapter and of its sister; false when the caller must ask it.
  bool smaLinkStatus(loc_id_t loc, int& status);

  // True with `partner` the adapter at the far end of the adapter's port 1
  // with its network and plane, as DBaccess::getPair finds it when the
  // database names it; false when the caller must ask the database (also
  // while detail tracing is on, as the database's way writes lines, and
  // while no current copy is held: one look-up per adapter costs less in
  // the database than a new copy, so this one never takes it).
  bool partnerOf(loc_id_t adapter, loc_id_t& partner);

  // Copies of the statuses and endpoint ids taken so far (for tests).
  unsigned stateCopies() const { return stateCopies_; }

  // Copies taken so far (for tests).
  unsigned copies() const { return copies_; }

 private:
  static constexpr std::uint32_t kPorts = 8;  // ports a device has in the database
  static constexpr int kNone = -1;

  // The database's answer for one port: its result and, on success, the
  // neighbour as given (network and plane as they stand) and its index.
  struct Hop {
    std::uint32_t nbr = 0;
    std::int32_t index = kNone;
    std::int32_t rc = 0;
    std::uint32_t port = 15;  // the neighbour's port
  };
  // A device's own answers: its network and plane (getNetworkPlane), its
  // endpoint map entry (getEPinfo).
  struct Device {
    std::int32_t npRc = 0;
    std::uint32_t net = 0, plane = 0;
    std::int32_t epRc = 0;
    std::uint16_t epid = 0xFFFF;
  };

  // A copy is held and neither change count has moved since.
  bool held() const;
  // held(), or a new copy taken now when a stale one has paid for it.
  bool current();
  void copy();
  int indexOf(loc_id_t l) const;
  // One hop from `at` (index `i`) by `port`, as DBaccess::getNeighbor: 0 or
  // the database's failure; kAsk when only the database can answer.
  static constexpr int kAsk = -1000;
  int hop(int i, loc_id_t at, std::uint32_t port, bool sisterTraced, loc_id_t& next, int& nextIndex) const;
  // As hop, with the neighbour's port as DBaccess::getNeighbor gives it.
  int hop(int i, loc_id_t at, std::uint32_t port, bool sisterTraced, loc_id_t& next, int& nextIndex,
          std::uint32_t& nextPort) const;
  // The statuses and endpoint ids: current, or copied now when a stale
  // copy has cost `weight` more database look-ups than a new one.
  bool statesCurrent(unsigned weight);
  void copyStates();

  DeviceDB db_;
  EP_map map_;
  bool copied_ = false;
  std::uint64_t dbChanges_ = 0, mapChanges_ = 0;
  unsigned staleWalks_ = 0;
  unsigned copies_ = 0;
  std::unordered_map<std::uint32_t, int> index_;  // frame, cage and chip -> device index
  std::vector<Device> devices_;
  std::vector<Hop> hops_;        // kPorts per device
  int planes_[8] = {};           // DBaccess::numPlanes of each network
  std::uint32_t lastKey_ = 0;    // the last start looked up
  int lastIndex_ = kNone;

  bool statesCopied_ = false;
  std::uint64_t stateChanges_ = 0;
  unsigned statesOf_ = 0;        // the wiring copy (copies_) the states index
  unsigned staleStates_ = 0;
  unsigned stateCopies_ = 0;
  std::vector<std::uint32_t> status_;                  // kPorts per device: getStatus
  std::unordered_map<std::uint16_t, std::uint32_t> smaOf_;  // endpoint id -> getSMAloc's location
};
