// What the switch bring-up tests share: the init globals built, a fresh
// bring-up context per test, this console the master, the queues empty; helpers that make boards and adapters in the database, read
// statuses, and take the requests a test's objects queued.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "InitContext.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "ProcessTransport.h"
#include "QueueDrain.h"
#include "QelEnv.h"
#include "Switch.h"
#include "TestSupport.h"

namespace swtest {

inline loc_id_t chip(unsigned frame, unsigned cage, unsigned c, unsigned type = NSB) {
  return loc_id_t::make(frame, cage, c, type);
}
inline loc_id_t sma(unsigned frame, unsigned cage, unsigned c) { return loc_id_t::make(frame, cage, c, SMA); }

class SwitchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initCoreStartup(orvtest::processTransport()); }
  void SetUp() override {
    ORV_Glob::setSNM(true);
    for (int q : {OUTPUT_MSGQ, INIT_MSGQ, ROUTE_MSGQ, RECOV_MSGQ}) orvtest::drain(q);
    eventsBefore = events().size();
  }
  void TearDown() override {
    for (int q : {OUTPUT_MSGQ, INIT_MSGQ, ROUTE_MSGQ, RECOV_MSGQ}) orvtest::drain(q);
    ORV_Glob::setSNM(true);
  }

  // A board's eight chips and their links in the database.
  void board(unsigned frame, unsigned cage) { devDB.createDeviceAndLinkEntries(frame, cage, 0); }
  void adapter(unsigned frame, unsigned cage, unsigned c) { devDB.createSMAEntries(sma(frame, cage, c)); }

  static devdb::status_t status(loc_id_t l, unsigned port) { return swdb::status(l, port); }
  static devdb::status_t status(loc_id_t l) { return swdb::status(l); }
  static void setStatus(loc_id_t l, unsigned port, devdb::status_t s) { swdb::setStatus(l, port, s); }
  static lnk_id_t nbr(loc_id_t l, unsigned port) {
    lnk_id_t n;
    unsigned p = 0;
    swdb::neighbor(l, port, n.loc_id, p);
    n.port = p;
    return n;
  }
  static void link(loc_id_t a, unsigned pa, loc_id_t b, unsigned pb) { swdb::link(a, pa, b, pb); }

  // The requests released onto the output queue since the last call.
  static std::vector<std::unique_ptr<MSG>> sent() { return orvtest::drain(OUTPUT_MSGQ); }

  // Event log lines written since the test began.
  std::vector<std::string> newEvents() const {
    auto all = events();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(eventsBefore, all.size())), all.end());
  }
  static std::vector<std::string> events() {
    std::vector<std::string> out;
    std::string text = orvtest::readFile(qel::eventLogPath());
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  // Whether some new event line holds every one of the texts.
  bool logged(std::initializer_list<const char*> texts) const {
    for (const std::string& l : newEvents()) {
      bool all = true;
      for (const char* t : texts) all = all && l.find(t) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

  InitContext context{InitContext::Fresh{}, orvtest::processTransport()};
  PktLib& pkt = context.pkt;
  DeviceDB& devDB = context.devDB;
  SharedTables& tables = context.tables;
  std::size_t eventsBefore = 0;
};

// A JTAG read reply as the transport hands it back: the request's lists
// with values filled in.
inline std::unique_ptr<SwJtagRead_MSG> readReply(loc_id_t board, std::uint8_t chipmask,
                                                 const std::vector<std::uint32_t>& addrs,
                                                 const std::vector<std::vector<std::uint32_t>>& values, int rc = 0) {
  auto m = std::make_unique<SwJtagRead_MSG>();
  m->hw.loc = board;
  m->dca.chipmask = chipmask;
  m->dca.regcnt = static_cast<std::uint8_t>(addrs.size());
  m->returncode = rc;
  unsigned k = 0;
  for (unsigned c = 0; c < 8; ++c) {
    if (!(chipmask & (1u << c))) continue;
    for (unsigned i = 0; i < addrs.size(); ++i)
      m->regvals[c].emplace_back(addrs[i], k < values.size() && i < values[k].size() ? values[k][i] : 0);
    ++k;
  }
  return m;
}

}  // namespace swtest
