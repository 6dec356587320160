// The device, link and network tables of the switch network.
//
// The tables are process-wide: every DeviceDB object is a cheap handle onto
// the same devices, links and networks, so the init task's object, the
// external interface's own and the short-lived ones of routing all see one
// state. The tables start empty with the process and are filled by the
// bring-up. Devices are found by frame, cage and chip; the type, network and
// plane fields of a location passed in are ignored for the lookup.
//
// Every operation is safe when several threads call it on one object or on
// several: one reader/writer lock guards all three tables; no operation
// calls out while holding it. Listings and dumps copy or walk the whole
// table under the shared lock (linear cost). It is the one reader/writer
// lock of the process (the runtime has no shared kind; readers of several
// threads walk the tables at once); its place in the order: README "Locks".
// Every change of the wiring (devices, links, neighbours, networks, planes)
// is counted (linkChangeCount), so a reader that keeps a copy of what
// getNeighbor, getNetworkPlane and numPlanes answered can tell whether it
// is current; changes of statuses and endpoint ids are counted with them
// (statusChangeCount), for a copy of those.
//
// Results: 0 success; 4 not found for the existence tests, lookups and
// getNeighbor; -1 for a setter whose device or link is unknown;
// getNetworkPlane 19 on failure; getRouteTableValid (one adapter) 20 when
// valid.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

#include "DevTypes.h"

struct topo_t {
  std::uint32_t num_ISBs = 0;
  std::uint32_t num_NSBs = 0;
  std::uint32_t num_endpoints = 0;
};

struct DeviceTblEntry {
  devdb::loc_id_t loc_id;
  devdb::status_t status = devdb::UNKNOWN;
  std::uint16_t switch_board = 0;                 // switch number of the board, 0 none
  std::uint16_t endpoint_id = devdb::kNoEpid;     // adapters
  std::uint32_t plane_id = 0;                     // physical plane, 0 none
  union {
    std::uint32_t chip_reporting_mask = 0;        // switch chips: register 0x29
    std::uint32_t RouteTableValid;                // adapters: route-currency word
  };
  std::uint16_t diag_stat = 0;
  devdb::SMAstate_t CSPscratch;
};

struct LinkTblEntry {
  devdb::lnk_id_t lnk_id;
  devdb::lnk_id_t neighbor_id;       // zero location: none
  devdb::lnk_id_t exp_neighbor_id;   // zero location: none
  devdb::status_t status = devdb::UNKNOWN;
  std::uint16_t switch_board = 0;
  std::uint8_t riser_type = 0;
  std::uint32_t plane_id = 0;
  std::uint32_t link_reporting_mask = 0;  // bit r: error row r reported for this port
  std::uint16_t scn = devdb::kNoScn;
};

struct NetworkTblEntry {
  std::uint32_t network_id = 0;
  std::uint32_t num_planes = 0;
  std::uint32_t plane_id = 0;
  topo_t logical;
  topo_t physical;
};

// One switch board's link tally (SwitchSummary).
struct sw_sum {
  devdb::loc_id_t loc;
  std::uint32_t s2sok = 0, onboardok = 0, smaok = 0;
  std::uint32_t s2serr = 0, onboarderr = 0, smaerr = 0;
  std::uint32_t miswires = 0;
};

class DeviceDB {
 public:
  using loc_id_t = devdb::loc_id_t;
  using lnk_id_t = devdb::lnk_id_t;
  using status_t = devdb::status_t;

  static constexpr int kNotFound = 4;
  static constexpr int kNoNetwork = 19;
  static constexpr int kRouteTableValid = 20;

  // Set by the init core after a topology recognition, polled by others.
  static std::atomic<bool> db_ready;
  // Lowest switch connection number of plane 1 (valid after setAllScns).
  static std::atomic<std::uint16_t> p1_low_scn;
  // Counts of switch chips, adapters, switch links and adapter links.
  static std::atomic<std::int32_t> num_sw, num_sma, num_sw_links, num_sma_links;

  // Grows with every change that may alter what getNeighbor,
  // getNetworkPlane or numPlanes answer (never falls): equal counts before
  // and after a set of those reads mean none of their answers changed
  // between them. Statuses, reporting masks, scratch data, endpoint ids
  // and route flags are not counted.
  std::uint64_t linkChangeCount() const;
  // Grows with every change that may alter a device's or link's status or
  // an adapter's endpoint id, and with every change counted above (never
  // falls): equal counts mean getStatus and getSMAloc answer as before.
  std::uint64_t statusChangeCount() const;
  // Grows with every change counted above and every change of an expected
  // neighbour (never falls): equal counts mean ListSMAs, ListGoodSMAs and
  // ListBadLinks answer as before.
  std::uint64_t listChangeCount() const;

  // Building. build_from_file replaces the tables by a description file;
  // build_from_file2 adds one to them. Malformed files change nothing.
  int build_from_file(const char* path);
  int build_from_file2(const char* path);
  int createDeviceAndLinkEntries(unsigned frame, unsigned cage, unsigned flags);
  int createSMAEntries(loc_id_t loc);
  int createNetworkEntry(const NetworkTblEntry& entry);
  int refreshNetworkTable(std::list<NetworkTblEntry> entries);
  int deleteRecords(loc_id_t& loc);                 // device and its links
  int deleteRecords(loc_id_t& loc, unsigned port);  // one link end
  void clearTables();

  // Existence and kinds.
  int DeviceExists(loc_id_t& loc);
  bool DeviceExists(unsigned frame, unsigned cage);
  int DeviceChipExists(loc_id_t& loc);
  int DeviceLinkExists(loc_id_t& loc, unsigned port);
  int getDevType(loc_id_t& loc);  // fills the type field
  std::uint8_t getRiserType(loc_id_t& loc, unsigned port);
  int setRiserType(loc_id_t& loc, unsigned port, std::uint8_t type);
  unsigned getRiserId(unsigned chip, unsigned port);  // 1-16, 0 for no riser
  static const char* riserString(std::uint8_t type);
  int setTypeSwitch(unsigned frame, std::uint16_t cage, std::uint8_t type, std::uint16_t switch_num);

  // Statuses. getStatus answers UNKNOWN_DEVICE for an unknown location.
  status_t getStatus(loc_id_t& loc);
  status_t getStatus(loc_id_t& loc, unsigned port);
  int setStatus(loc_id_t& loc, status_t st);
  int setStatus(loc_id_t& loc, unsigned port, status_t st);
  // A chip location: the device and its links; a board, frame or chassis
  // location (type DCA, BPA, BOARD, CHASSIS, RISER): every device of its
  // frame and cage.
  int setStatuses(loc_id_t& loc, status_t st);
  int setStatuses(int frame, int cage, status_t st);
  int setAllStatus(status_t st);
  int setFrameStatuses(int frame, status_t st, unsigned flags);
  static const char* statString(status_t st);
  int setSwitchDiagState(loc_id_t& loc, std::uint16_t state);
  int updateChipReporting(loc_id_t& loc, std::uint32_t value);
  int updateLinkReporting(loc_id_t& loc, const devdb::tqx_register_t& reg);

  // Entries.
  int getDeviceEntry(loc_id_t& loc, DeviceTblEntry& entry);
  int getLinkEntry(loc_id_t& loc, unsigned port, LinkTblEntry& entry);

  // Neighbours. An empty location with port 0 clears a neighbour.
  // getNeighbor gives the neighbour's current network and plane (0 and 0
  // when it has none), not those it was linked with: compare devices
  // (sameDevice), not location words.
  int getNeighbor(loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nbr_port);
  int setNeighbor(loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned nbr_port);
  int linkNeighbors(loc_id_t& a, unsigned port_a, loc_id_t& b, unsigned port_b);
  int getExpNeighbor(loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nbr_port);
  int setExpNeighbor(loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned nbr_port);
  int checkForSwitchMiswires(loc_id_t board);  // 1 when found

  // Networks and planes. Plane ids are physical (1-8); a network's planes
  // are its plane 0 (A) and plane 1 (B).
  int getNetworkPlane(loc_id_t& loc);
  int setNetworkPlane(loc_id_t& loc, unsigned network, unsigned plane);
  int setNetworkPlane(int num_planes, int plane_a, int plane_b, int network, int num_endpoints);
  int getPlaneID(loc_id_t& loc, std::uint32_t& plane);
  int getPlaneID(loc_id_t& loc, unsigned port, std::uint32_t& plane);
  int setPlaneID(loc_id_t& loc, unsigned plane);
  int setPlaneID(loc_id_t& loc, unsigned port, unsigned plane);
  int numNetworks();
  int numPlanes(int network, std::vector<int>& planes);  // -1 unknown network
  int listNetworkIds(std::list<int>& ids);
  int GetLogicalTopo(int network, int plane, topo_t& topo);  // -1 none
  int getMaxTopo(unsigned& size);
  int getLogicalEpCounts(std::vector<int>& counts);
  // Endpoints the system size supports in a network: a plane's endpoints
  // times the network's planes, since endpoint ids run over every plane
  // (1024 when unknown, 1024 at most).
  unsigned maxEndpoints(unsigned network);

  // Listings (copies).
  int ListDeviceTblEntry(std::list<DeviceTblEntry>& out);
  int ListLinkTblEntry(std::list<LinkTblEntry>& out);
  int ListNetworkTblEntry(std::list<NetworkTblEntry>& out);
  int ListLocationIDs(std::list<loc_id_t>& out);
  int ListSMAs(int network, std::list<loc_id_t>& out);
  int ListGoodSMAs(int network, std::list<loc_id_t>& out);
  int ListBadLinks(int network, std::list<lnk_id_t>& out);
  int ListActiveEndpoints(int network);
  int getCandidateList(std::list<loc_id_t>& out, const unsigned* ring);
  int getCECsma(loc_id_t cec, std::list<lnk_id_t>& out);
  int getSMAchips(loc_id_t cec, std::vector<unsigned>& chips);
  int getSMAchips(loc_id_t cec, std::list<unsigned>& chips);
  int getSMAloc(std::uint16_t epid, loc_id_t& loc);
  int SwitchSummary(std::vector<sw_sum>& sums, std::vector<loc_id_t>& uninit, unsigned& miswires);
  int switchCount();
  // Writes the table as text to `path` (used as given; callers root it).
  int dumpTable(devdb::db_table_t table, const char* path);
  // Writes the recognised topology to "/var/qel/log/devdb.topology".
  int writeTopology();

  // Endpoint ids, connection numbers, scratch data, route-table flags.
  int getEPid(loc_id_t loc, std::uint16_t& epid);
  int setEPid(loc_id_t loc, std::uint16_t epid);
  int getSwitchNum(loc_id_t& loc, std::uint16_t& switch_num);
  std::uint16_t getScn(loc_id_t loc);
  int setAllScns();
  int getScratchData(loc_id_t loc, devdb::SMAstate_t& state);
  int setScratchData(loc_id_t loc, const devdb::SMAstate_t& state);
  int getRouteTableValid(loc_id_t& loc);
  int getRouteTableValid(int network, std::list<loc_id_t>& out);
  // What the listing above returns (0 or kNotFound) without the list: it
  // stops at the first adapter of the network whose route tables are valid.
  int anyRouteTableValid(int network);
  int setRouteTableValid(loc_id_t& loc, std::uint32_t word);

 private:
  int buildFromFile(const char* path, bool replace);
};
