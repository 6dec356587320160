// Several threads reading and writing the device database and the endpoint
// map through their own handles at once: nothing is lost, nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <thread>
#include <vector>

#include "DeviceDB.h"
#include "EP_map.h"
#include "TestSupport.h"

using namespace devdb;

TEST(DeviceDBConcurrency, ThreadsReadAndWriteOneDatabase) {
  orvtest::TempRoot root;
  DeviceDB init;
  EP_map map;
  // The tables and the map are emptied first because the counts at the end are exact.
  init.clearTables();
  map.clearMap();
  // Eight CECs with two adapters each make the 16 adapters expected at the end.
  constexpr unsigned kBoards = 4, kCecs = 8, kRounds = 200;
  // The boards exist before the threads start, so the threads can cable and update them in
  // whatever order they run.
  for (unsigned b = 1; b <= kBoards; ++b) {
    ASSERT_EQ(init.createDeviceAndLinkEntries(1, b, 0), 0);
    ASSERT_EQ(init.setTypeSwitch(1, static_cast<std::uint16_t>(b), NSB, static_cast<std::uint16_t>(b)), 0);
    for (unsigned c = 0; c < 8; ++c) {
      loc_id_t l = loc_id_t::make(1, b, c);
      init.setPlaneID(l, 1);
    }
  }
  ASSERT_EQ(init.setNetworkPlane(1, 1, 1, 1, 64), 0);
  NetworkTblEntry e;
  e.network_id = 1;
  e.num_planes = 1;
  e.logical = {0, kBoards, 16 * kBoards};
  ASSERT_EQ(init.createNetworkEntry(e), 0);

  // Ends the fourth thread; the other three run a fixed number of rounds.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Bring-up: adapters arrive, are cabled, get ids and statuses.
  threads.emplace_back([&] {
    DeviceDB db;
    EP_map ep;
    for (unsigned c = 0; c < kCecs; ++c) {
      for (unsigned chip = 0; chip < 2; ++chip) {
        // CECs take frames 2 to 9, clear of the boards in frame 1.
        loc_id_t a = loc_id_t::make(2 + c, 1, chip, SMA);
        db.createSMAEntries(a);
        loc_id_t s = loc_id_t::make(1, 1 + c % kBoards, 4 + chip, NSB);
        // The 16 adapters get 16 different switch ports. CEC 5 with chip 1, for example, goes to
        // board 2, chip 5, port 1.
        db.linkNeighbors(a, 0, s, c / kBoards);
        db.getNetworkPlane(a);
        // The map entry is made before the statuses are set, so an adapter is already in the map
        // when it becomes INITIALIZED. The final check compares the number stored here with what
        // getScn gives after setAllScns.
        ep.addToMap(a, db.getScn(a), db.getScn(a));
        db.setStatus(a, INITIALIZED);
        db.setStatus(a, 0, INITIALIZED);
      }
    }
    db.setAllScns();
    DeviceDB::db_ready = true;
  });
  // Recovery: link statuses flip on every switch port.
  threads.emplace_back([&] {
    DeviceDB db;
    for (unsigned r = 0; r < kRounds; ++r) {
      // Chip and port have the same number in a round, so on chips 4 and 5 this thread touches
      // ports 4 and 5 and leaves the adapters' ports 0 and 1 alone.
      loc_id_t l = loc_id_t::make(1, 1 + r % kBoards, r % 8);
      db.setStatus(l, r % 8, (r & 1) ? ERROR_DISABLED : INITIALIZED);
      db.updateLinkReporting(l, tqx_register_t{0x23 + r % 6, r});
      loc_id_t n;
      unsigned np = 0;
      db.getNeighbor(l, r % 8, n, np);
    }
  });
  // Routing: route flags and listings.
  threads.emplace_back([&] {
    DeviceDB db;
    EP_map ep;
    for (unsigned r = 0; r < kRounds; ++r) {
      std::list<loc_id_t> smas;
      // The list holds whichever adapters have come up so far, so its length depends on timing and
      // is not checked here.
      db.ListGoodSMAs(1, smas);
      for (loc_id_t a : smas) db.setRouteTableValid(a, 1);
      std::list<lnk_id_t> bad;
      db.ListBadLinks(1, bad);
      std::list<ep_map_t> m;
      ep.getEPmapping(smas, m);
    }
  });
  // The external interface: table copies and dumps until the others end.
  threads.emplace_back([&] {
    DeviceDB db;
    // The dump goes below the temporary root and is rewritten in each pass.
    std::string path = root.path("/var/qel/log/dev_tab");
    while (!stop) {
      std::list<DeviceTblEntry> d;
      std::list<LinkTblEntry> l;
      db.ListDeviceTblEntry(d);
      db.ListLinkTblEntry(l);
      db.dumpTable(LINK_TABLE, path.c_str());
      std::vector<sw_sum> s;
      std::vector<loc_id_t> u;
      unsigned mis = 0;
      db.SwitchSummary(s, u, mis);
      (void)DeviceDB::db_ready.load();
    }
  });
  // The last thread is left out because it loops until stop is set; joining it here would wait
  // forever.
  for (std::size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  stop = true;
  threads.back().join();

  EXPECT_TRUE(DeviceDB::db_ready);
  EXPECT_EQ(DeviceDB::num_sma.load(), static_cast<int>(2 * kCecs));
  std::list<loc_id_t> good;
  ASSERT_EQ(init.ListGoodSMAs(1, good), 0);
  // A good adapter lost between two threads would show up as a smaller count, and a torn map
  // update as a differing number in the loop below.
  EXPECT_EQ(good.size(), 2u * kCecs);
  for (loc_id_t a : good) {
    std::uint16_t scn = 0, epid = 0;
    EXPECT_EQ(map.getEPinfo(a, scn, epid), 0);
    EXPECT_EQ(scn, init.getScn(a));
  }
}
