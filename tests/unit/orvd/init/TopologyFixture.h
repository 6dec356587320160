// What the topology tests share: a fresh bring-up context and init object
// on it per test, description texts loaded into the database, the system events
// logged since the test began, and the statuses a test reads back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceDB.h"
#include "EventLog.h"
#include "InitContext.h"
#include "InitGlobals.h"
#include "ORV_Init.h"
#include "ProcessTransport.h"
#include "TestSupport.h"

namespace topotest {

inline devdb::loc_id_t chip(unsigned frame, unsigned cage, unsigned c) {
  return devdb::loc_id_t::make(frame, cage, c, devdb::NSB);
}
inline devdb::loc_id_t sma(unsigned frame, unsigned cage, unsigned c) {
  return devdb::loc_id_t::make(frame, cage, c, devdb::SMA);
}

class TopologyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initCoreStartup(orvtest::processTransport()); }

  void SetUp() override {
    freshInit();
    eventsAtStart = orvtest::readFile(qel::eventLogPath()).size();
  }

  // Replaces (or, with add, extends) the database by a description text.
  void loadDesc(const std::string& text, bool add = false) {
    const std::string path = std::string(::getenv("QEL_ROOT")) + "/topology.devdb";
    orvtest::writeFile(path, text);
    ASSERT_EQ(add ? devDB.build_from_file2(path.c_str()) : devDB.build_from_file(path.c_str()), 0) << text;
  }
  void loadFile(const std::string& path, bool add = false) {
    ASSERT_EQ(add ? devDB.build_from_file2(path.c_str()) : devDB.build_from_file(path.c_str()), 0) << path;
  }

  // The data fields of system event `id` logged since the test began, one
  // string per event ("4 2" for 4035 with NSB 4, ISB 2).
  std::vector<std::string> events(int id) const {
    std::vector<std::string> out;
    std::istringstream in(orvtest::readFile(qel::eventLogPath()).substr(eventsAtStart));
    const std::string key = " SystemEvent " + std::to_string(id) + " ";
    for (std::string line; std::getline(in, line);) {
      std::size_t at = line.find(key);
      if (at == std::string::npos) continue;
      std::string rest = line.substr(at + key.size());
      std::size_t sp = rest.find(' ');  // past the name
      out.push_back(sp == std::string::npos ? "" : rest.substr(sp + 1));
    }
    return out;
  }

  std::string linkStatus(devdb::loc_id_t l, unsigned port) {
    return DeviceDB::statString(devDB.getStatus(l, port));
  }
  std::string devStatus(devdb::loc_id_t l) { return DeviceDB::statString(devDB.getStatus(l)); }
  unsigned linkPlane(devdb::loc_id_t l, unsigned port) {
    std::uint32_t p = 99;
    devDB.getPlaneID(l, port, p);
    return p;
  }

  // A fresh bring-up context and an init object on it, in place of the
  // last ones.
  void freshInit() {
    init.reset();
    context.reset();
    context = std::make_unique<InitContext>(InitContext::Fresh{}, orvtest::processTransport());
    init = std::make_unique<ORV_Init>(*context);
  }

  std::unique_ptr<InitContext> context;
  DeviceDB devDB;  // a handle on the tables the bring-up fills
  std::unique_ptr<ORV_Init> init;
  std::size_t eventsAtStart = 0;
};

}  // namespace topotest
