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
// (their change counts; status changes do not count). After a change the
// walks go to the database until about as many walks as a new copy costs
// have been done, then the copy is taken anew, so a database that changes
// all the time costs at most twice the plain walk. Both copies are
// tuvo::Cached values keyed by those counts; the rule for a stale one is
// RouteWalks::Kept's.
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
#include <vector>

#include "Cached.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "LocId.h"

class RouteWalks {
 public:
  // True with `ep` the endpoint id the route from the adapter at `start`
  // reaches (0xFFFFFFFF: none), as AdapterRoutes::verifyRoute finds it;
  // false when the caller must walk the database itself.
  bool endpointOf(loc_id_t start, std::uint64_t route, std::uint32_t& ep);
  // The same for the four routes of a destination from `start`, those of
  // 0 and 1 (no route) not walked: bit k set when `ep[k]` is the answer
  // for `routes[k]`, clear when the caller must walk that one itself.
  unsigned endpointsOf(loc_id_t start, const std::uint64_t (&routes)[4], std::uint32_t (&ep)[4]);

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
  unsigned stateCopies() const { return states_.copies; }

  // Copies taken so far (for tests).
  unsigned copies() const { return wiring_.copies; }

 private:
  static constexpr std::uint32_t kPorts = 8;  // ports a device has in the database
  static constexpr int kNone = -1;

  // A copy kept by change counts, and the rule for a stale one: the walks
  // ask the database until they have made about as many look-ups as a new
  // copy costs, then it is taken anew.
  template <class T, class Key>
  struct Kept {
    tuvo::Cached<T, Key> cached;
    bool made = false;    // a copy was taken (current or stale)
    unsigned stale = 0;   // look-ups asked of the database since it went stale
    unsigned copies = 0;  // copies taken so far
    // The copy for `key`: the kept one, or one taken now by `make` when none
    // was taken or the stale one's look-ups (`weight` each) reached `cost`;
    // null when the caller must ask the database.
    template <class Make>
    T* get(const Key& key, unsigned weight, unsigned cost, Make&& make) {
      if (T* kept = cached.find(key)) return kept;
      if (made && (stale += weight) < cost) return nullptr;
      T& fresh = cached.refill();
      make(fresh);
      cached.keep(key);
      made = true;
      stale = 0;
      ++copies;
      return &fresh;
    }
  };

  // Devices by frame, cage and chip (the low 24 bits of a location): an
  // open table of their indices, a few probes a look-up.
  class DeviceIndex {
   public:
    void assign(const std::vector<std::uint32_t>& keys);
    int find(std::uint32_t key) const;

   private:
    struct Slot {
      std::uint32_t key = kEmpty;
      std::int32_t index = kNone;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::uint32_t slot(std::uint32_t key) const { return (key * 0x9E3779B1u) >> shift_; }
    std::vector<Slot> slots_;
    std::uint32_t shift_ = 32, mask_ = 0;
  };

  // The database's answer for one port: on success the neighbour as given
  // (network and plane as they stand) and its index (kNone: not a device of
  // the copy), else kFailed. Eight bytes, so a walk's chain of look-ups
  // stays in the cache; the neighbour's port is beside it (Wiring::ports).
  static constexpr int kFailed = -2;
  struct Hop {
    std::uint32_t nbr = 0;
    std::int32_t index = kFailed;
  };
  // A device's own answers: its network and plane (getNetworkPlane), its
  // endpoint map entry (getEPinfo).
  struct Device {
    std::int32_t npRc = 0;
    std::uint32_t net = 0, plane = 0;
    std::int32_t epRc = 0;
    std::uint16_t epid = 0xFFFF;
  };
  // What the walks read of the wiring and the map.
  struct Wiring {
    DeviceIndex index;
    std::vector<Device> devices;
    std::vector<Hop> hops;            // kPorts per device
    std::vector<std::uint8_t> ports;  // the neighbour's port of each hop
    int planes[8] = {};               // DBaccess::numPlanes of each network
    int indexOf(loc_id_t l) const { return index.find(l.word & 0x00ffffffu); }
  };
  struct WiringKey {
    std::uint64_t links = 0, ids = 0;  // the database's and the map's change counts
    bool operator==(const WiringKey&) const = default;
  };
  // The link statuses and the adapters by endpoint id, for the repair's tests.
  struct States {
    std::vector<std::uint32_t> status;  // kPorts per device of the wiring copy: getStatus
    std::vector<std::uint32_t> smaOf;   // endpoint id -> getSMAloc's location; 0: none
  };
  struct StatesKey {
    std::uint64_t statuses = 0;  // the database's status change count
    unsigned wiring = 0;         // the wiring copy the statuses are indexed by
    bool operator==(const StatesKey&) const = default;
  };

  // The wiring copy when one is held and neither change count has moved.
  const Wiring* held();
  // held(), or a new copy taken now when none was or a stale one has paid
  // for it (each walk asked of the database counts `walks`).
  const Wiring* current(unsigned walks = 1);
  void copy(Wiring& w);
  // The index of the walk's start, kept from the last one.
  int startIndex(const Wiring& w, loc_id_t start);
  // One hop from `at` (index `i`) by `port`, as DBaccess::getNeighbor: 0
  // with the neighbour, its index and (when asked for) its port; kFailed
  // where the database fails; kAsk when only the database can answer.
  static constexpr int kAsk = -1000;
  static int hop(const Wiring& w, int i, loc_id_t at, std::uint32_t port, bool sisterTraced, loc_id_t& next,
                 int& nextIndex, std::uint32_t* nextPort);
  // The walk of endpointOf over `w`; false when only the database can answer.
  static bool walk(const Wiring& w, int startIndex, loc_id_t start, std::uint64_t route, bool sisterTraced,
                   std::uint32_t& ep);
  // The statuses and endpoint ids for the current wiring copy (`w`, set to
  // it), copied now when a stale copy has cost `weight` more database
  // look-ups than a new one; null when the caller must ask the database.
  const States* statesCurrent(const Wiring*& w, unsigned weight);
  void copyStates(const Wiring& w, States& s);

  DeviceDB db_;
  EP_map map_;
  Kept<Wiring, WiringKey> wiring_;
  std::uint32_t lastKey_ = 0;  // the last start looked up
  int lastIndex_ = kNone;
  Kept<States, StatesKey> states_;
};
