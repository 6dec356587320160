// Topology recognition: the switch boards grouped into planes, each plane
// matched against the wiring its size implies (boards identified, miswires
// found, the device database updated), and later the adapters' chip
// positions voted onto planes that are paired into networks.
//
// Owner and thread: one object, a member of the bring-up core (ORV_Init),
// which hands it the device-database handle and the packet library it
// works with; every member runs on the init thread and nothing here is
// locked. It keeps the planes and placed boards for the daemon's life and
// the per-plane work area between runs (tests read both).
//
// Two entry points: recognize() once the switch hardware is in (planes,
// then each plane's boards), identifyNetworks() once the adapters' link
// information is in. The steps they run are public for tests. Log texts
// keep the names of the bring-up core ("ORV_Init::...").
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "DeviceDB.h"
#include "LocId.h"
#include "Topology.h"

class PktLib;

class TopologyRecognition {
 public:
  TopologyRecognition(DeviceDB& db, PktLib& pkt) : db(db), pkt(pkt) {}
  TopologyRecognition(const TopologyRecognition&) = delete;
  TopologyRecognition& operator=(const TopologyRecognition&) = delete;

  // ---- entry points ----
  // Finds the planes (system event 4034 with their count) and recognises
  // each: 0; the plane search's negative result when a database call
  // failed; -1 when no hypothesis fits a plane (the daemon's shutdown has
  // been started). The plane count is kept for identifyNetworks.
  int recognize();
  // Network identification over the planes of the last recognize():
  // idNetworks' result.
  int identifyNetworks() { return idNetworks(planeCount); }
  // The result of the last plane search (0 before any).
  int planes() const { return planeCount; }

  // ---- planes (TopologyPlanes.cpp) ----
  // Plane discovery: the highest plane id in use, -1 when a database call
  // failed. Reads the whole link table twice (linear walks): new boards
  // joining planes of earlier runs, then new planes breadth first.
  int findConnectedComponents();
  // Each step: 0, or -1 after a failed database call; `planeId` is the
  // highest plane id seen so far.
  int joinKnownPlanes(std::uint32_t& planeId);
  int buildNewPlanes(std::uint32_t& planeId);

  // ---- boards of each plane (TopologyRecognition.cpp) ----
  // Recognises every plane of sp_vector: 0; -1 after a plane no hypothesis
  // fits (the daemon's shutdown has been started, ORVExit).
  int recognizeTopologies(int num_components);
  // Sets ISB_count and NSB_count for a plane of bd_count boards, logs event
  // 4035; returns NSB_count, 0 when no hypothesis fits.
  int guessTop(int bd_count);
  void initSwchArrays();
  void getActuals(unsigned plane_num, unsigned a_num_bds);
  void buildTheo(int a_num_bds);
  int measISB(int ISB_count, int i, int b);
  int measNSB(int ISB_count, int n, int b);
  void idISBs(int a_num_bds);
  void idNSBs(int a_num_bds);
  void pictureSwitches(int a_num_bds);
  void updateDBs(int num_components, unsigned int plane_num, int a_num_bds);
  void seekPlaneMiswires();

  // ---- networks (TopologyNetworks.cpp) ----
  static constexpr unsigned kPlanes = 8;  // physical planes 1-8; 0 = none
  // Votes of each adapter chip position for each plane.
  using PlaneVotes = std::uint32_t[8][kPlanes + 1];
  // Network identification: 0; -1 a link-table read failed; -2 no adapter
  // is cabled to a switch.
  int idNetworks(int num_components);
  // Its steps: every adapter port 0 cabled to a switch votes for the switch
  // end's plane (0, -1, -2 as above); the winning plane of each position;
  // the pairs of positions made networks, reported and recorded.
  int collectVotes(PlaneVotes& vote);
  void chooseWinners(const PlaneVotes& vote, int num_components);
  void assignNetworks(const PlaneVotes& vote);
  void setNetworkPlane(int network, int plane, int newNetwork, int newPlane);
  void GetLogicalTopo(int network, int plane, topo_t& logicalInfo);
  // 0; -1 a link-table read failed.
  int seekAdapterMiswires();

  // ---- state ----
  // Planes and boards found so far; kept for the daemon's life.
  std::vector<numSwitchInPlane> sp_vector;
  std::list<physSwitch> curSwitch_list;
  std::int16_t TrcTopRec = 2;  // 2: per-board lines; above 2: details, diagrams
  // Per-plane scratch, holding the last plane's results after a run.
  board theo[kBoardSlots];     // theoretical wiring, by logical board number
  board swch[kBoardSlots];     // actual wiring, by actual board index
  std::int32_t BA[kBoardSlots] = {};  // logical board -> actual index, 0 none
  std::int32_t bdCount = 0;
  std::int32_t ISB_count = 0;
  std::int32_t NSB_count = 0;
  // Network identification: per adapter chip position.
  std::uint32_t winner[8] = {};
  loc_id_t chipAffil[8] = {};
  bool initTopology = true;  // the first pass writes the network table itself
  std::int32_t numPlanes = 0;
  std::list<NetworkTblEntry> temp_network_list;

 private:
  // One network's plane sizes to the log and system event 4036.
  void reportNetwork(int network, int plane);

  DeviceDB& db;
  PktLib& pkt;
  // The result of the last plane search, given to network identification.
  int planeCount = 0;
};
