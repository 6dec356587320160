// The route controller message by message, without a transport: what each
// message type makes the loop write or queue, the adapter asyncs' filter,
// the ideal table set-up, the download bookkeeping driven by the requests it
// queued handed back as their own replies, the tally and the error texts.
//
// Requests are taken off the output queue the way the transport takes them;
// a reply is the request object with its return code (and CSP status) set,
// as the transport returns it. The route log is read back from the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "EP_map.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "ORV_Glob.h"
#include "ORV_Route.h"
#include "Orv_MSG.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "RouteCluster.h"
#include "RouteGeneration.h"
#include "RouteLogging.h"
#include "SharedTables.h"
#include "TestSupport.h"

namespace {

using orvtest::drain;
using orvtest::readFile;
using orvtest::RouteCluster;
using orvtest::RouteClusterOptions;

// The status sits in a different base or class depending on the message, so each is tried in turn.
// A message that fits none of them, such as one without a CSP header, is left as it is.
void setStatus(MSG& m, std::uint8_t status) {
  if (auto* c = dynamic_cast<CspFamily<CSP_PKT>*>(&m)) c->csp.status = status;
  else if (auto* c2 = dynamic_cast<CspFamily<CSP2_PKT>*>(&m)) c2->csp.status = status;
  else if (auto* w = dynamic_cast<WriteTableEntries_MSG*>(&m)) w->csp.status = status;
}

// One request as the test sees it before handing it back.
struct Sent {
  std::uint8_t type = 0;
  // Stays 0 for a request that names no table.
  std::uint32_t table = 0;
  loc_id_t loc;
  // Copied from hw.user1, where the route task puts the tag that tells apart requests for the same
  // table.
  std::uint8_t tag = 0;
};

// The table number is a member of three unrelated request classes. The result 0 stands for any
// other message, and countType() reads 0 as "whichever table".
std::uint32_t tableOf(const MSG& m) {
  if (auto* o = dynamic_cast<const OpenWriteTable_MSG*>(&m)) return o->fileid;
  if (auto* w = dynamic_cast<const WriteTableEntries_MSG*>(&m)) return w->fileid;
  if (auto* c = dynamic_cast<const CloseTableEntries_MSG*>(&m)) return c->fileid;
  return 0;
}

// Runs one route controller without its message loop: a test posts messages by hand, then looks at
// the output queue, the controller's lists and the two log files. The queues, the database and the
// ORV_Glob flags outlive a test, so SetUp and TearDown both put them back to a known state.
class RouteTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORV_ROUTE_TRACE_MASK", "4", 1);
    // Tests start as the master console. Those for a backup switch this off themselves, before
    // they post anything.
    ORV_Glob::setSNM(true);
    ORV_Glob::handleNewTopology = true;
    // Requests left by an earlier test would otherwise be taken for this one's.
    drain(OUTPUT_MSGQ);
    route = std::make_unique<ORV_Route>(pkt, tables);
    route->start();
    logPath = qel::qelPath("/var/qel/log/ORV_Route.log");
    eventPath = qel::qelPath("/var/qel/log/eventlog.txt");
    // Both positions are taken after start(), so lines written while the controller starts do not
    // count in a test.
    logFrom = readFile(logPath).size();
    eventFrom = readFile(eventPath).size();
  }

  // The controller goes first, then the queue is emptied and the shared state reset. Clearing
  // through temporary DeviceDB and EP_map objects is enough, because the tables are shared by all
  // objects of these classes.
  void TearDown() override {
    route.reset();
    drain(OUTPUT_MSGQ);
    DeviceDB().clearTables();
    EP_map().clearMap();
    ORV_Glob::setSNM(true);
    ORV_Glob::handleNewTopology = true;
    ::unsetenv("ORV_ROUTE_TRACE_MASK");
  }

  // Reads the file anew at each call and returns the part written since SetUp or the last
  // markLog().
  std::string log() const { return readFile(logPath).substr(logFrom); }
  std::string events() const { return readFile(eventPath).substr(eventFrom); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  // Counts places where the text occurs, not whole lines, so a text that is part of another
  // message counts there too.
  int count(const std::string& text) const { return orvtest::countOf(log(), text); }
  // Forgets what was written so far.
  void markLog() {
    logFrom = readFile(logPath).size();
    eventFrom = readFile(eventPath).size();
  }

  // handle() takes over the message, so a caller must not touch or delete it afterwards. Its
  // result, which says whether the loop goes on, is dropped here; tests that need it call handle()
  // themselves.
  void post(MSG* m) { route->handle(m); }

  // Builds a plain notice. A return code other than 0 makes the handlers take it as a failed
  // message and log an error.
  static Orv_MSG* notice(std::uint8_t type, loc_id_t loc = loc_id_t(), int rc = 0) {
    auto* m = new Orv_MSG;
    m->hw.msgtype = type;
    m->hw.loc = loc;
    m->returncode = rc;
    return m;
  }
  // The header location is that of the first adapter in the list, or the default one for an empty
  // list.
  static SmaNeedRoutes_MSG* handOver(const std::vector<loc_id_t>& smas) {
    auto* m = new SmaNeedRoutes_MSG;
    m->hw.msgtype = QV_SMANEEDSROUTES;
    m->sma_list.assign(smas.begin(), smas.end());
    if (!smas.empty()) m->hw.loc = smas.front();
    return m;
  }

  // Every request queued so far, in order, each handed back as its reply
  // with the return code (and CSP status) `answer` gives; replies queue new
  // requests, which are answered in turn, until none is left. Returns what
  // was sent.
  std::vector<Sent> answerAll(const std::function<int(const Sent&, int index)>& answer = nullptr) {
    std::vector<Sent> sent;
    for (;;) {
      // The queue is emptied into a batch before any reply goes in. Requests caused by these
      // replies land in the queue and make up the next round, so the order of sending is kept.
      auto batch = drain(OUTPUT_MSGQ);
      if (batch.empty()) return sent;
      for (auto& m : batch) {
        // What the test needs is copied out now, because post() gives the message away.
        Sent s{m->hw.msgtype, tableOf(*m), m->hw.loc, m->hw.user1};
        // The index is the number of requests sent before this one, counted over all rounds.
        const int rc = answer ? answer(s, static_cast<int>(sent.size())) : 0;
        sent.push_back(s);
        // A status other than 0 is reported on two levels, as a CSP error in the return code and
        // as the status itself. An answer of 6 gives MSG_CSP_ERR with status 6.
        m->returncode = rc == 0 ? 0 : MSG_CSP_ERR;
        setStatus(*m, static_cast<std::uint8_t>(rc));
        post(m.release());
      }
    }
  }
  // The requests queued so far, left unanswered.
  std::vector<std::unique_ptr<MSG>> queued() { return drain(OUTPUT_MSGQ); }

  SharedTables tables;  // the route task's, fresh for each test
  // Declared, like the tables, before the controller that uses it, so both exist for as long as
  // the controller does.
  PktLib pkt{ROUTE_MSGQ, orvtest::processTransport()};
  std::unique_ptr<ORV_Route> route;
  std::string logPath, eventPath;
  std::size_t logFrom = 0, eventFrom = 0;
};

// Counts the requests of one type. Table 0, the default, accepts each table.
int countType(const std::vector<Sent>& sent, std::uint8_t type, std::uint32_t table = 0) {
  int n = 0;
  for (const Sent& s : sent)
    if (s.type == type && (table == 0 || s.table == table)) ++n;
  return n;
}

// ---- dispatch ----------------------------------------------------------------

TEST_F(RouteTask, EachTypeOutsideTheTableIsOneErrorLine) {
  for (std::uint8_t type : {std::uint8_t{QV_MSSLISTCHANGE}, std::uint8_t{AC_RESETWARN}, std::uint8_t{HS_CSPUP}}) {
    auto* m = new MSG;
    m->hw.msgtype = type;
    // True means the loop goes on: an unknown message costs one line and does not stop the
    // controller.
    EXPECT_TRUE(route->handle(m));
  }
  EXPECT_EQ(count("Routing: Unknown or unexpected command"), 3);
}

TEST_F(RouteTask, AMessageOfTheWrongClassIsDroppedWithItsHandlersLine) {
  const struct {
    std::uint8_t type;
    const char* line;
  } cases[] = {
      {DCA_SWJTAGREAD, "SwJtagRead reply: ERROR dynamic_cast() failed"},
      {DCA_SWJTAGMULTI, "SwJtagMulti reply: ERROR dynamic_cast() failed"},
      {CSP_OPENREADTABLE, "OpenRead reply: ERROR dynamic_cast() failed"},
      {CSP_OPENWRITETABLE, "OpenWrite reply: ERROR - dynamic_cast() failed"},
      {CSP_READTBL, "ReadTbl reply: ERROR dynamic_cast() failed"},
      {CSP_WRITETBL, "WriteTbl: ERROR dynamic_cast() failed"},
      {CSP_CLOSETBL, "CloseTbl reply: ERROR dynamic_cast() failed"},
      {CSP_ACCESSSCOMREG, "AccessScom reply: ERROR dynamic_cast() failed"},
      {CSP_BEGINDOWNLOAD, "BeginDownLoad reply: ERROR dynamic_cast() failed"},
      {CSP_ENDDOWNLOAD, "EndDownLoad reply: ERROR dynamic_cast() failed"},
      {CSP_GETSYSINFO, "GetSysInfo reply: ERROR dynamic_cast() failed"},
      {AC_SMAINITIALIZED, "SmaInitialized async: ERROR dynamic_cast() failed"},
      {AC_DOWNLOADBEGIN, "AC_DownloadB reply: ERROR dynamic_cast() failed"},
      {AC_DOWNLOADEND, "AC_DownLoadE async: ERROR dynamic_cast() failed"},
      {AC_IPLREADY, "AC_IplReady async: ERROR dynamic_cast() failed"},
      {AC_PREDOWNLOAD, "AC_PreDownLoad async: ERROR dynamic_cast() failed"},
      {QV_INTERNAL, "Internal: ERROR - dynamic_cast() failed"},
      {QV_MLTDOWNLOAD, "MltDownLoad: ERROR - dynamic_cast() failed"},
      {QV_NEWADAPTER, "NewAdapter: ERROR - dynamic_cast() failed"},
      {QV_GENERATEIDEALROUTES, "GenIdeal: ERROR dynamic_cast() failed"},
      {QV_SMANEEDSROUTES, "SmaNeeds: ERROR dynamic_cast() failed"},
      {QV_SMARECABLE, "SmaRecable: ERROR dynamic_cast() failed"},
      {QV_SMALINKUP, "SmaLinkUp: ERROR dynamic_cast() failed"},
      {QV_SMALINKDOWN, "SmaLinkDown: ERROR dynamic_cast() failed"},
      {QV_SWITCHLINKUP, "SwitchLinkUp: ERROR dynamic_cast() failed"},
      {QV_SWITCHLINKDOWN, "SwitchLinkDown: ERROR dynamic_cast() failed"},
      {QV_SMAPATHERR, "SmaPathErr: ERROR dynamic_cast() failed"},
      {QV_SMAROUTEPARITYERR, "SmaRouteParityErr: ERROR dynamic_cast() failed"},
  };
  // Each type is sent as a bare MSG, so the cast to the class its handler expects gives null. The
  // handler has to log its own text, queue nothing and keep the loop running.
  for (const auto& c : cases) {
    SCOPED_TRACE(msgTypeName(c.type));
    // Moves the start of the log for each case, so that a count of 1 speaks for this message
    // alone.
    markLog();
    auto* m = new MSG;  // of no class but the base
    m->hw.msgtype = c.type;
    EXPECT_TRUE(route->handle(m));
    EXPECT_EQ(count(c.line), 1);
    EXPECT_TRUE(queued().empty());
  }
}

TEST_F(RouteTask, TracedRepliesAndNoticesWriteTheirLines) {
  const loc_id_t cec = loc_id_t::make(7, 3, 2, SMA);
  const loc_id_t chip = loc_id_t::make(1, 2, 5, NSB);
  // A case holds a function that makes the message rather than the message, since handle() takes
  // it over and it has to be made just before it is posted.
  struct Case {
    std::function<MSG*()> make;
    const char* line;
  };
  // The cases pair successes with failures: the same message type logs its success text with
  // return code 0 and its error text, with the code in it, otherwise. The location prints as frame
  // and slot, so frame 7, slot 3 reads f7-3.
  const Case cases[] = {
      {[&] { auto* m = new SwJtagWrite_MSG; m->hw.msgtype = DCA_SWJTAGWRITE; return m; },
       "SwJtagWrite reply: SwJtagWrite success"},
      {[&] { auto* m = new SwJtagMulti_MSG; m->hw.msgtype = DCA_SWJTAGMULTI; m->returncode = 2; return m; },
       "SwJtagMulti reply - ERROR from SwJtagMulti(): 2"},
      {[&] { auto* m = new CSP_MSG; m->hw.msgtype = CSP_CLEARNOTE; m->hw.loc = cec; return m; },
       "ClearNote reply f7-3: Received CSP_CLEARNOTE success"},
      {[&] { auto* m = new CSP_MSG; m->hw.msgtype = CSP_CLEARNOTE; m->hw.loc = cec; m->returncode = 4; return m; },
       "ClearNote reply f7-3: ERROR on CSP_CLEARNOTE: comm error: 4"},
      {[&] { auto* m = notice(QV_SMALINKDOWN, cec); m->port = 1; return m; }, "SmaLinkDown. port=1"},
      {[&] { auto* m = notice(QV_SWITCHLINKUP, chip); m->port = 6; return m; }, "SwitchLinkUp. port=6"},
      {[&] { return notice(QV_SWITCHLINKDOWN, chip, 2); }, "SwitchLinkDown: ERROR in QV_SWITCHLINKDOWN msg"},
      {[&] { return notice(QV_NEWADAPTER, cec); }, "NewAdapter."},
      {[&] {
         // The register reply carries a list. One entry marked valid is enough to have its value
         // printed.
         auto* m = new SCOMRegister_MSG;
         m->hw.msgtype = CSP_ACCESSSCOMREG;
         MP_Regs_Cmd_t r{};
         r.isValid = 1;
         r.cmd = 2;
         r.SCOMaddr = 0x6050;
         r.regval = 0x1000000000000000ULL;
         m->scomlist.push_back(r);
         return m;
       },
       "reply - SCOMMRegister regval=0x1000000000000000"},
      {[&] {
         auto* m = new CspDownloadEnd_MSG;
         m->hw.msgtype = AC_DOWNLOADEND;
         m->hw.loc = cec;
         m->attn.seqnum = 5;
         m->returncode = 2;
         return m;
       },
       "AC_DownLoadE async f7-3: ERROR on AC_DOWNLOADEND: comm error: 2  seqnum: 0x5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    markLog();
    post(c.make());
    EXPECT_EQ(count(c.line), 1);
  }
  // Checked once after the loop, which covers the requests of all cases together.
  EXPECT_TRUE(queued().empty()) << "traced messages queue nothing";
}

TEST_F(RouteTask, TheExitEndsTheLoopAndLeavesDownloadsAsTheyAre) {
  route->pendingLocs.push_back(routeLocs{});
  // False is what ends the loop. The pending entry stays in its list, so the exit neither finishes
  // nor drops a download.
  EXPECT_FALSE(route->handle(notice(QV_ORVEXIT)));
  EXPECT_TRUE(logged("OrvExit - Processing QV_ORVEXIT"));
  EXPECT_EQ(route->pendingLocs.size(), 1u);
  EXPECT_TRUE(queued().empty());
}

// ---- the adapter asyncs -------------------------------------------------------

SmaInitialized_MSG* initialized(loc_id_t cec, std::uint16_t seq) {
  // The sequence number is what the filter compares, so two messages with the same location and
  // number count as one event.
  auto* m = new SmaInitialized_MSG;
  m->hw.msgtype = AC_SMAINITIALIZED;
  m->hw.loc = cec;
  m->attn.seqnum = seq;
  return m;
}

TEST_F(RouteTask, TheMasterAcknowledgesEachSmaInitializedOnce) {
  const loc_id_t cec = loc_id_t::make(9, 1);
  // The numbers 0, 0, 7, 7 give two new asyncs and two repeats. The leading 0 checks that a CEC
  // not heard from before is not mistaken for one whose last number was 0.
  for (std::uint16_t seq : {std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{7}, std::uint16_t{7}}) post(initialized(cec, seq));
  auto acks = queued();
  ASSERT_EQ(acks.size(), 2u) << "the first async numbered 0 is new; each repeat is not";
  for (const auto& a : acks) {
    // The acknowledgement is a clear-note request sent to the CEC the async came from.
    EXPECT_EQ(a->hw.msgtype, CSP_CLEARNOTE);
    EXPECT_EQ(a->hw.loc, cec);
  }
  EXPECT_EQ(count("SmaInitialized f9-1: Acking the AC_SMAINITIALIZED async"), 2);
  EXPECT_EQ(count("SmaInitialized f9-1: AC_SMAINITIALIZED already handled"), 2);
}

// The same async twice leaves no trace at all on a backup: no request, and no line, not even the
// one for a repeat.
TEST_F(RouteTask, ABackupNeitherFiltersNorAcknowledges) {
  ORV_Glob::setSNM(false);
  const loc_id_t cec = loc_id_t::make(9, 2);
  post(initialized(cec, 4));
  post(initialized(cec, 4));
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(logged("SmaInitialized f9-2"));
}

TEST_F(RouteTask, TheOtherAdapterAsyncsAreFilteredOnEveryConsole) {
  ORV_Glob::setSNM(false);
  const loc_id_t cec = loc_id_t::make(9, 3);
  // Both kinds carry number 11. Each is taken the first time and refused the second, so the number
  // of one kind does not block the other.
  for (int i = 0; i < 2; ++i) {
    auto* m = new CspDownloadBegin_MSG;
    m->hw.msgtype = AC_DOWNLOADBEGIN;
    m->hw.loc = cec;
    m->attn.seqnum = 11;
    post(m);
    auto* p = new PreDownload_MSG;
    p->hw.msgtype = AC_PREDOWNLOAD;
    p->hw.loc = cec;
    p->attn.seqnum = 11;
    post(p);
  }
  EXPECT_EQ(count("AC_DownLoadB async f9-3: Received AC_DOWNLOADBEGIN success"), 1);
  EXPECT_EQ(count("AC_DownLoadB f9-3: AC_DOWNLOADBEGIN already handled"), 1);
  EXPECT_EQ(count("PreDownLoad f9-3: AC_PREDOWNLOAD already handled"), 1);
  EXPECT_TRUE(queued().empty());
}

// ---- ideal table set-up ------------------------------------------------------

TEST_F(RouteTask, OnlyTheSevenSizeClassesHaveATopology) {
  // The count has to match exactly. There is no rounding, so 17 and 96 give TOP_0 just as 0 and
  // 1024 do.
  const struct {
    int endpoints;
    Topology_t t;
  } cases[] = {{16, TOP_16}, {32, TOP_32},  {48, TOP_48}, {64, TOP_64},  {128, TOP_128}, {256, TOP_256},
               {512, TOP_512}, {0, TOP_0},  {17, TOP_0},  {96, TOP_0},   {100, TOP_0},   {1024, TOP_0}};
  for (const auto& c : cases) EXPECT_EQ(ORV_Route::topologyFor(c.endpoints), c.t) << c.endpoints;
}

TEST_F(RouteTask, AnUnsupportedCountBuildsNothingAndLogsTheError) {
  // A good build comes first, so that the refusal below has tables to drop.
  route->endPtsPlane = 48;
  ASSERT_EQ(route->GenIdealTables(), 0);
  EXPECT_EQ(route->topology, TOP_48);
  ASSERT_TRUE(route->RtTable && route->PT && route->MLT);
  EXPECT_EQ(route->RtTable->getTopology(), TOP_48);

  route->endPtsPlane = 96;
  // The failed call also takes away the 48-endpoint tables. Code that uses RtTable has to allow
  // for null after it.
  EXPECT_EQ(route->GenIdealTables(), -1);
  EXPECT_EQ(route->topology, TOP_0);
  EXPECT_FALSE(route->RtTable);
  EXPECT_TRUE(logged("GenIdealTables - ERROR. Number of endpoints not supported: 96"));
  EXPECT_NE(events().find("Bad endpoint number"), std::string::npos);

  // The failure does not last: a supported count builds new tables.
  route->endPtsPlane = 512;
  ASSERT_EQ(route->GenIdealTables(), 0);
  EXPECT_EQ(route->topology, TOP_512);
  EXPECT_EQ(route->RtTable->getTopology(), TOP_512);
}

// The network table of the device database with these plane counts.
void planes(const std::vector<unsigned>& counts) {
  // Writes one row per plane, all in network 1. The middle figure of the topology is the count
  // divided by 16, so 32 endpoints give 2 and 0 endpoints give 0.
  DeviceDB db;
  for (std::size_t q = 0; q < counts.size(); ++q) {
    NetworkTblEntry net;
    net.network_id = 1;
    net.num_planes = static_cast<std::uint32_t>(counts.size());
    net.plane_id = static_cast<std::uint32_t>(q);
    net.logical = topo_t{0, counts[q] / 16, counts[q]};
    net.physical = net.logical;
    db.createNetworkEntry(net);
  }
}

TEST_F(RouteTask, TheIdealRouteRequestBuildsForTheLargestPlaneOnce) {
  // The planes differ, which brings the warning, and the tables follow the larger one: 32
  // endpoints rather than 16 or the sum of 48.
  planes({32, 16});
  post(notice(QV_GENERATEIDEALROUTES));
  EXPECT_TRUE(logged("GenIdeal - Warning. Asymetric planes not supported."));
  EXPECT_EQ(route->topology, TOP_32);
  EXPECT_EQ(route->NumTotalEndPts, 32);

  markLog();
  // The same count again builds nothing, so numGenIdeal stays at 1.
  post(notice(QV_GENERATEIDEALROUTES));
  EXPECT_TRUE(logged("GenIdeal - Ideal Routes already exist for 32 endpoints"));
  EXPECT_EQ(route->numGenIdeal, 1);

  // The old plane rows are removed first, otherwise the new ones would stand beside them.
  DeviceDB().clearTables();
  planes({64, 64});
  markLog();
  // 64 differs from the 32 built before, so the tables are replaced. The planes are equal now and
  // the warning stays away.
  post(notice(QV_GENERATEIDEALROUTES));
  EXPECT_TRUE(logged("GenIdeal: A second, different Topology requested."));
  EXPECT_FALSE(logged("Asymetric"));
  EXPECT_EQ(route->topology, TOP_64);
  EXPECT_EQ(route->RtTable->getTopology(), TOP_64);
}

TEST_F(RouteTask, EndpointsComeFromTheDatabase) {
  // Two planes of 128 make 256 endpoints in total, while the topology is chosen by the 128 of one
  // plane.
  planes({128, 128});
  EXPECT_EQ(route->establishEndPoints(), 1);
  EXPECT_EQ(route->Num_Planes, 2);
  EXPECT_EQ(route->endPtsPlane, 128);
  EXPECT_EQ(route->NumTotalEndPts, 256);
  // The tables of a late build are those of one plane.
  ASSERT_EQ(route->GenIdealTables(), 0);
  EXPECT_EQ(route->topology, TOP_128);

  // A plane without endpoints fails and keeps the counts.
  DeviceDB().clearTables();
  // The refusal returns -1 before it changes a count, so the 128 and 256 of the good call are
  // still there.
  planes({0});
  EXPECT_EQ(route->establishEndPoints(), -1);
  EXPECT_TRUE(logged("establishEndPoints. ERROR - Plane 0 endpoints=-1"));
  EXPECT_EQ(route->endPtsPlane, 128);
  EXPECT_EQ(route->NumTotalEndPts, 256);
}

// ---- MLT values ---------------------------------------------------------------

TEST_F(RouteTask, MltDownloadsNeedTablesASwitchNumberAndASwitch) {
  RouteClusterOptions o;
  o.nsbs = 2;
  o.cecs = 2;
  RouteCluster cluster(o);
  // The board is taken from the cluster's own model, so the database has a switch number for it.
  const hwsim::SwitchBoard& b = cluster.model().switches.front();
  const loc_id_t board = loc_id_t::make(b.frame, b.cage, 0, NSB);

  // Asked for too early: the values come out of the ideal tables, which are not built yet.
  post(notice(QV_MLTDOWNLOAD, board));
  EXPECT_TRUE(logged("MltDownLoad - ERROR. GENERATE_IDEAL not complete."));

  post(notice(QV_GENERATEIDEALROUTES));
  ASSERT_EQ(route->topology, TOP_32);
  markLog();
  post(notice(QV_MLTDOWNLOAD, board));
  auto sent = queued();
  // Eight values are logged but one request goes out, as they travel together in a multi request.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->hw.msgtype, DCA_SWJTAGMULTI);
  EXPECT_EQ(count("MltDownLoad - mlt=0x"), 8);

  // A board the database has no number for, and an adapter location.
  markLog();
  // Frame 90 is not part of this cluster, so the lookup of its switch number fails.
  post(notice(QV_MLTDOWNLOAD, loc_id_t::make(90, 1, 0, NSB)));
  EXPECT_TRUE(logged("MltDownLoad - ERROR. No MLT's to download."));
  loc_id_t wrongType = board;
  // The same board with an adapter's type is refused because of the type alone.
  wrongType.setType(SMA);
  post(notice(QV_MLTDOWNLOAD, wrongType));
  EXPECT_TRUE(logged("MltDownLoad - ERROR. Not a switch locid."));
  post(notice(QV_MLTDOWNLOAD, board, 2));
  EXPECT_TRUE(logged("MltDownLoad: ERROR in QV_MLTDOWNLOAD msg"));
  EXPECT_TRUE(queued().empty());
}

// ---- the hand-over and the download bookkeeping --------------------------------

class RouteDownload : public RouteTask {
 protected:
  // Adds a small cluster to the base set-up: one switch board, one plane and four CECs. The order
  // matters: the base makes the controller, the cluster fills the database, and the ideal tables
  // are built from that. A hand-over needs all three.
  void SetUp() override {
    RouteTask::SetUp();
    RouteClusterOptions o;
    o.nsbs = 1;
    o.onePlane = true;
    o.cecs = 4;
    cluster = std::make_unique<RouteCluster>(o);
    // The CECs are added to the shared table, where the window uses are counted.
    for (unsigned e = 0; e < 4; ++e) tables.cecs.addCec(cecLoc(e));
    post(notice(QV_GENERATEIDEALROUTES));
    ASSERT_EQ(route->topology, TOP_16);
    // Drops the lines of the set-up, so the tests see just what their own messages log.
    markLog();
  }
  // The cluster goes before the base clears the tables it filled.
  void TearDown() override {
    cluster.reset();
    RouteTask::TearDown();
  }

  loc_id_t adapterOf(unsigned cec, unsigned chip) const { return cluster->at(cec, chip)->loc; }
  // Names the CEC itself: frame and cage, with chip and type left at their defaults.
  loc_id_t cecLoc(unsigned cec) const {
    const hwsim::Cec& c = cluster->model().cecs[cec];
    return loc_id_t::make(c.frame, c.cage);
  }
  // Finds the controller's entry for a CEC by frame and cage. It gives null when the CEC is not
  // listed, so tests check that before they use it. The pointer leads into the controller's own
  // list.
  const CECs* cecRecord(unsigned cec) const {
    for (const CECs& c : route->downloadedCECs)
      if (c.CECframe == static_cast<int>(cecLoc(cec).frame()) && c.CECcage == static_cast<int>(cecLoc(cec).uid()))
        return &c;
    return nullptr;
  }
  // Gives the first entry for this adapter in the finished list, or null. An adapter moves there
  // from the pending list whether its download went well or not, so `success` has to be looked at
  // as well.
  const routeLocs* finished(loc_id_t l) const {
    for (const routeLocs& r : route->finishedLocs)
      if (r.sentLoc == l) return &r;
    return nullptr;
  }
  bool pending(loc_id_t l) const {
    for (const routeLocs& r : route->pendingLocs)
      if (r.sentLoc == l) return true;
    return false;
  }

  std::unique_ptr<RouteCluster> cluster;
};

TEST_F(RouteDownload, AHandOverClearsTheFlagsAndQueuesEachRouteTable) {
  post(handOver({adapterOf(0, 0), adapterOf(0, 1)}));
  // Two adapters of one CEC share a single use of its window.
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 1) << "the route task's use";
  // The flag goes down with the hand-over and comes back up when the last download has ended.
  EXPECT_FALSE(ORV_Glob::handleNewTopology);
  EXPECT_TRUE(route->activeIdealDownLoad);
  EXPECT_EQ(route->routeMagic, 6) << "an open, one load per route set, a close";
  auto sent = queued();
  // Three requests clear the flags for the CEC, then each adapter gets an open, four writes and a
  // close: 3 + 2 * 6 = 15.
  ASSERT_EQ(sent.size(), 3u + 2 * 6);
  EXPECT_EQ(sent[0]->hw.user1, 0x27) << "the MP flags cleared first";
  for (std::size_t i = 3; i < sent.size(); ++i) {
    EXPECT_EQ(tableOf(*sent[i]), 5u);
    EXPECT_EQ(sent[i]->hw.user1, 1);
  }
  const CECs* c = cecRecord(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->numSMAs, 2);
  // Both adapters stay pending until their replies come in.
  EXPECT_EQ(route->pendingLocs.size(), 2u);
}

TEST_F(RouteDownload, EveryTableInTurnThenTheFlagAndTheWindowsEnd) {
  post(handOver({adapterOf(1, 0), adapterOf(1, 1)}));
  // Each good reply moves its adapter on: the last route reply starts the path table, the last
  // path reply starts the MP flags, and the last reply to those finishes the adapter.
  const auto sent = answerAll();
  // Per adapter: 6 route, 3 path (one load of 16), 6 MP operations.
  EXPECT_EQ(countType(sent, CSP_WRITETBL, 5), 8);
  // One path table is opened for each of the two adapters.
  EXPECT_EQ(countType(sent, CSP_OPENWRITETABLE, 6), 2);
  // Table 3 is opened once to clear the flags and then twice for each adapter, which makes 1 + 2 *
  // 2 = 5.
  EXPECT_EQ(countType(sent, CSP_OPENWRITETABLE, 3), 1 + 4);
  EXPECT_EQ(countType(sent, CSP_ENDDOWNLOAD), 1);
  // The window may close only after both adapters are done, or the last writes would fall outside
  // it.
  EXPECT_EQ(sent.back().type, CSP_ENDDOWNLOAD) << "after the last write";
  for (unsigned chip : {0u, 1u}) {
    const routeLocs* r = finished(adapterOf(1, chip));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->success);
    loc_id_t l = adapterOf(1, chip);
    // The database has a location type of its own, made here from the same 32-bit word.
    devdb::loc_id_t dl(l.word);
    EXPECT_NE(DeviceDB().getRouteTableValid(dl), 0) << "the route-table-valid flag";
  }
  EXPECT_TRUE(route->pendingLocs.empty());
  EXPECT_FALSE(route->activeIdealDownLoad);
  EXPECT_TRUE(ORV_Glob::handleNewTopology);
  // The use taken at the hand-over has been given back once, not once per adapter.
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(1)), 0);
  EXPECT_EQ(count("pathMPflagsBcast - DOWNLOAD COMPLETED."), 2);
}

TEST_F(RouteDownload, OneFailedRouteWriteEndsThatAdapterOnceItsRepliesAreIn) {
  const loc_id_t a = adapterOf(2, 0), b = adapterOf(2, 1);
  post(handOver({a, b}));
  // The 15 requests are kept and answered by hand: 0 to 2 clear the flags, 3 to 8 are adapter a's
  // and 9 to 14 are adapter b's.
  auto requests = queued();
  // The flag clearing, then adapter a's six route operations.
  for (std::size_t i = 0; i < 3; ++i) post(requests[i].release());
  for (std::size_t i = 3; i < 9; ++i) {
    MSG* m = requests[i].release();
    // Index 3 is the open and 4 the first write, so 5 is the second write. The replies after it
    // are good.
    if (i == 5) {  // the second write fails
      m->returncode = MSG_CSP_ERR;
      setStatus(*m, 6);
    }
    post(m);
    // The failure does not end the adapter at once. It stays pending until reply 8, the last of
    // its six, so no late reply arrives for an adapter that is already gone.
    if (i < 8) {
      EXPECT_TRUE(pending(a)) << "reply " << i;
    }
  }
  EXPECT_FALSE(pending(a));
  const routeLocs* r = finished(a);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->success);
  // One failed reply counts as one error, although the whole adapter has failed.
  EXPECT_EQ(r->dlErrors.CSPerrors, 1);
  EXPECT_TRUE(queued().empty()) << "no path table for a";
  EXPECT_TRUE(logged("WriteTbl: reply - ERROR from writeRouteTable() error: 7  MSG_REMOTE_ERR_CSP "));
  EXPECT_TRUE(logged("ERROR. CSP Status: 0x6 - Command Failed"));
  EXPECT_TRUE(logged(" Success SMAs=0  DB errors=0  CSP errors=1"));
  ASSERT_NE(cecRecord(2), nullptr);
  // A failed adapter counts as processed too; otherwise the CEC would never be complete and its
  // window would stay open.
  EXPECT_EQ(cecRecord(2)->finishSMAs, 1);

  // b goes on and ends well; the CEC's window ends once.
  for (std::size_t i = 9; i < requests.size(); ++i) post(requests[i].release());
  const auto sent = answerAll();
  EXPECT_EQ(countType(sent, CSP_ENDDOWNLOAD), 1);
  ASSERT_NE(finished(b), nullptr);
  EXPECT_TRUE(finished(b)->success);
}

TEST_F(RouteDownload, FiveGoodMpRepliesAndAFailureEndTheDownloadFailed) {
  const loc_id_t a = adapterOf(3, 0);
  post(handOver({a}));
  // Counts the replies for the flag table. Those tagged 0x27 clear the flags at the start and are
  // left out, so 4 means the fourth of the adapter's six closing operations.
  int mp = 0;
  const auto sent = answerAll([&](const Sent& s, int) {
    if (s.table == 3 && s.tag != 0x27 && ++mp == 4) return 6;
    return 0;
  });
  ASSERT_NE(finished(a), nullptr);
  // Six replies came in but just five were good, and that has to finish the adapter as failed
  // rather than leave it waiting for a sixth success.
  EXPECT_FALSE(finished(a)->success);
  devdb::loc_id_t dl(a.word);
  EXPECT_EQ(DeviceDB().getRouteTableValid(dl), 0) << "no flag for a failed download";
  // The window ends after a failed download as it does after a good one.
  EXPECT_EQ(countType(sent, CSP_ENDDOWNLOAD), 1);
}

TEST_F(RouteDownload, ADuplicateRouteReplyStartsNoSecondPathTable) {
  const loc_id_t a = adapterOf(0, 0);
  post(handOver({a}));
  auto requests = queued();
  // Keeps a copy of the route table's close, made before the original is handed over and gone.
  std::unique_ptr<MSG> copy;
  for (auto& m : requests) {
    if (m->hw.msgtype == CSP_CLOSETBL && tableOf(*m) == 5) copy = std::make_unique<CloseTableEntries_MSG>(
                                                          *dynamic_cast<CloseTableEntries_MSG*>(m.get()));
    post(m.release());
  }
  auto paths = queued();
  // An open, one write and a close.
  EXPECT_EQ(paths.size(), 3u) << "the path table";
  // The repeated close comes when the six route replies have already been counted. It must not
  // look like the end of the route table a second time.
  post(copy.release());
  EXPECT_TRUE(queued().empty());
}

TEST_F(RouteDownload, AnotherUserOfTheWindowKeepsItOpen) {
  // Taken before the hand-over, so the route task's use is the second.
  tables.cecs.beginWindow(cecLoc(1));  // the bring-up still holds it
  post(handOver({adapterOf(1, 0), adapterOf(1, 1)}));
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(1)), 2);
  const auto sent = answerAll();
  // Giving back one of two uses leaves the count at 1, and the end request is held back while it
  // is above 0.
  EXPECT_EQ(countType(sent, CSP_ENDDOWNLOAD), 0);
  EXPECT_TRUE(logged("still in use."));
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(1)), 1);
  EXPECT_TRUE(ORV_Glob::handleNewTopology);
}

TEST_F(RouteDownload, RefusedAdaptersFinishFailedAndTheWindowStillGoesBack) {
  // Cleared after the cluster filled it, so the adapters are still in the database but have lost
  // their endpoint ids.
  EP_map().clearMap();  // no adapter has an endpoint id
  post(handOver({adapterOf(2, 0), adapterOf(2, 1)}));
  EXPECT_EQ(count("SmaNeeds - ERROR getEP() failure. loc: "), 2);
  EXPECT_EQ(count("   This loc will not be downloaded!!!"), 2);
  const CECs* c = cecRecord(2);
  ASSERT_NE(c, nullptr);
  // Refused adapters are counted as given, processed and failed in one go. That makes the CEC
  // complete although no table was written.
  EXPECT_EQ(c->numSMAs, 2);
  EXPECT_EQ(c->finishSMAs, 2);
  EXPECT_EQ(c->errors, 2);
  const auto sent = answerAll();
  // The use taken for the hand-over has to go back even when each adapter is refused, and as the
  // last use it sends the end request.
  EXPECT_EQ(countType(sent, CSP_ENDDOWNLOAD), 1);
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(2)), 0);
  EXPECT_EQ(route->finishedLocs.size(), 2u);
}

TEST_F(RouteDownload, AConnectionBeyondTheTablesIsRefusedAndTheOthersGoOn) {
  // Adapter (3,1) now reaches connection 16, one beyond the network's.
  const loc_id_t big = adapterOf(3, 1);
  const unsigned epid = cluster->at(3, 1)->epid;
  // With 16 connections the valid numbers are 0 to 15, so 16 is the first one too large.
  ASSERT_EQ(EP_map().setCurrentSCN(1, static_cast<std::uint16_t>(epid), 16), 0);
  post(handOver({big, adapterOf(3, 0)}));
  EXPECT_TRUE(logged("SmaNeeds - ERROR Bad Ep - Too large: " + std::to_string(epid) + "  max=16"));
  // The refusal concerns one adapter. The other, listed after it, is still started.
  EXPECT_TRUE(pending(adapterOf(3, 0)));
  ASSERT_NE(finished(big), nullptr);
  // Counted as a database error, not a CSP error, because no request was sent for this adapter.
  EXPECT_EQ(finished(big)->dlErrors.DBerrors, 1);
  const auto sent = answerAll();
  EXPECT_EQ(countType(sent, CSP_ENDDOWNLOAD), 1);
  ASSERT_NE(finished(adapterOf(3, 0)), nullptr);
  EXPECT_TRUE(finished(adapterOf(3, 0))->success);
}

TEST_F(RouteDownload, AFailedConnectionCheckEndsAnUnusedWindowAtOnce) {
  // A connection number the network cannot have makes the check fail.
  EP_map().setCurrentSCN(1, cluster->at(0, 0)->epid, 40);
  post(handOver({adapterOf(0, 0), adapterOf(0, 1)}));
  EXPECT_TRUE(logged("SmaNeeds. ERROR in needNewRoutes, discontinuing"));
  EXPECT_NE(events().find("SmaNeeds. needNewRoutes() failed"), std::string::npos);
  auto sent = queued();
  // No table request goes out, just the end of the window that was open for these adapters.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->hw.msgtype, CSP_ENDDOWNLOAD);

  // With another user holding the window, nothing is sent.
  tables.cecs.beginWindow(cecLoc(0));
  post(handOver({adapterOf(0, 0), adapterOf(0, 1)}));
  EXPECT_TRUE(queued().empty());
}

TEST_F(RouteDownload, ABackupTakesTheAdaptersInAndSendsNoTable) {
  ORV_Glob::setSNM(false);
  post(handOver({adapterOf(1, 0), adapterOf(1, 1)}));
  EXPECT_TRUE(queued().empty()) << "no table requests on a backup";
  // The adapters are remembered as pending, and the CEC's window use is counted as on the master.
  EXPECT_EQ(route->pendingLocs.size(), 2u);
  EXPECT_TRUE(ORV_Glob::handleNewTopology) << "a backup never writes the flag";
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(1)), 1);

  // Promoted, the same adapters handed over again download once, and the
  // window's one route use goes back.
  ORV_Glob::setSNM(true);
  post(notice(QV_CHANGETOSNM));
  EXPECT_TRUE(logged("ChangeToSnm. I am now the Master orvd."));
  // The adapters are still pending from the first hand-over. They must not be entered twice, which
  // the two finished entries at the end confirm.
  post(handOver({adapterOf(1, 0), adapterOf(1, 1)}));
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(1)), 1) << "one use however often handed over";
  const auto sent = answerAll();
  // One end request shows that the use taken as a backup and the second hand-over did not add up
  // to two.
  EXPECT_EQ(countType(sent, CSP_ENDDOWNLOAD), 1);
  EXPECT_TRUE(route->pendingLocs.empty());
  EXPECT_EQ(route->finishedLocs.size(), 2u);
  EXPECT_TRUE(ORV_Glob::handleNewTopology);
}

TEST_F(RouteDownload, ChangeToSnmOnAStillBackupConsoleStops) {
  // The notice alone does not promote the console: with the flag still off the handler logs that
  // and stops.
  ORV_Glob::setSNM(false);
  post(notice(QV_CHANGETOSNM));
  EXPECT_TRUE(logged("ChangeToSnm. looks like I am still a Slave orvd."));
  // A failed notice is turned away with an error line of its own.
  post(notice(QV_CHANGETOSNM, loc_id_t(), 3));
  EXPECT_TRUE(logged("Routing: ERROR in QV_CHANGETOSNM msg"));
}

TEST_F(RouteDownload, TheLinkUpTagAlsoSetsMpAvailable) {
  const loc_id_t a = adapterOf(0, 1);
  routeLocs r;
  r.sentLoc = a;
  // The record is made to look as if six good flag replies were already counted, so the last step
  // can be called directly without a download before it.
  r.MPflagsSuccessCnt = 6;
  route->pendingLocs.push_back(r);
  // Lists the CEC, as a hand-over would have done.
  route->storeCEC(a, 0, 1);
  // 0x19 is the tag used for a link-up. With it the first request sent is a register access
  // instead of a table.
  EXPECT_EQ(route->pathMPflagsBcast(a, 3, 0x19), 0);
  auto sent = queued();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]->hw.msgtype, CSP_ACCESSSCOMREG);
  EXPECT_TRUE(logged("Calling setMPavail() for loc:"));
}

TEST_F(RouteDownload, CecCountsAndListCleanUp) {
  const loc_id_t a = adapterOf(2, 0);
  // With the second argument 1 the adapter is entered as processed and failed at once. The result
  // is 1 for a CEC that is new in the list and 0 for one already there, whose counters go up
  // instead.
  EXPECT_EQ(route->storeCEC(a, 1, 1), 1);
  ASSERT_NE(cecRecord(2), nullptr);
  EXPECT_EQ(cecRecord(2)->numSMAs, 1);
  EXPECT_EQ(cecRecord(2)->finishSMAs, 1);
  EXPECT_EQ(cecRecord(2)->errors, 1);
  EXPECT_EQ(route->storeCEC(a, 1, 1), 0);
  EXPECT_EQ(cecRecord(2)->numSMAs, 2);
  EXPECT_EQ(cecRecord(2)->finishSMAs, 2);
  EXPECT_EQ(cecRecord(2)->errors, 2);

  // A CEC not in the list: no counter changes, and every listed CEC being
  // finished clears the download flag.
  route->activeIdealDownLoad = true;
  // CEC 3 is not listed, so nothing is counted for it. The check over the listed CECs still runs:
  // CEC 2 has 2 of 2 processed, which ends the active download.
  route->finishCEC(adapterOf(3, 0));
  EXPECT_TRUE(logged("finishCEC - Didn't find this CEC number"));
  EXPECT_EQ(cecRecord(2)->finishSMAs, 2);
  EXPECT_FALSE(route->activeIdealDownLoad);

  // Never downloaded: nothing removed, counters kept, the count raised.
  const int before = route->numSmaNeedsRoutes;
  // Held in a unique_ptr because CEClistCleanUp(), unlike handle(), leaves the message with its
  // caller.
  std::unique_ptr<SmaNeedRoutes_MSG> msg(handOver({adapterOf(1, 0)}));
  route->CEClistCleanUp(msg.get());
  EXPECT_TRUE(logged("CEClistCleanUp - First time for this CEC"));
  EXPECT_EQ(route->numSmaNeedsRoutes, before + 1);
  EXPECT_EQ(cecRecord(2)->numSMAs, 2);

  // Listed twice among the finished: both go, the CEC's counters restart.
  routeLocs r;
  r.sentLoc = a;
  // Entered twice on purpose: a clean-up that stopped at the first match would leave one behind.
  route->finishedLocs.push_back(r);
  route->finishedLocs.push_back(r);
  std::unique_ptr<SmaNeedRoutes_MSG> again(handOver({a}));
  route->CEClistCleanUp(again.get());
  EXPECT_TRUE(route->finishedLocs.empty());
  // Starting again from 0 keeps the next download of this CEC from being complete before its
  // replies are in.
  EXPECT_EQ(cecRecord(2)->numSMAs, 0);
  EXPECT_EQ(cecRecord(2)->errors, 0);
}

// ---- tally and texts ---------------------------------------------------------

TEST_F(RouteTask, ReturnCodesAndCspStatusesHaveTheirTexts) {
  EXPECT_STREQ(ORV_Route::commLayerErr(0), " MSG_GOOD ");
  EXPECT_STREQ(ORV_Route::commLayerErr(2), " MSG_TIMEDOUT_ERR ");
  EXPECT_STREQ(ORV_Route::commLayerErr(8), " MSG_REMOTE_ERR_DCA ");
  // Codes without a name, above or below the range, share one text, so the caller gets a printable
  // string for any of them.
  EXPECT_STREQ(ORV_Route::commLayerErr(9), ORV_Route::commLayerErr(-1)) << "no name: one text for all";

  const struct {
    int status;
    const char* line;
  } cases[] = {
      {1, "ERROR. CSP Status: 0x1 - Invalid Command"},  {4, "ERROR. CSP Status: 0x4 - Invalid Command Sequence"},
      {5, "CSP Status: 0x5 - Unknown CSP error."},      {7, "CSP Status: 0x7 - Unknown CSP error."},
      {0x0C, "ERROR. CSP Status: 0xc - Function Disabled"}, {0x11, "ERROR. CSP Status: 0x11 - Outside Update Window"},
      {0x1C, "CSP Status: 0x1c - Unknown CSP error."},   {0x1D, "ERROR. CSP Status: 0x1d - Flash Colision"},
      {0x1E, "CSP Status: 0x1e - Unknown CSP error."},   {0, "CSP Status: 0x0 - Unknown CSP error."},
  };
  // Covers statuses with a text, gaps between them such as 5 and 7, and the values on both sides
  // of 0x1D.
  for (const auto& c : cases) {
    markLog();
    route->CSPLayerErr(c.status);
    EXPECT_EQ(count(c.line), 1) << c.status;
    // An event is written for 0x1D alone; for the others the text must be missing from the event
    // log.
    EXPECT_EQ(events().find("Flash Colision") != std::string::npos, c.status == 0x1D) << c.status;
  }
}

TEST_F(RouteTask, StampsAreTwoDigitFields) {
  std::tm t{};
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  // tm_mon counts from 0, so 1 prints as 02. tm_year counts from 1900, so 104 is 2004 and prints
  // as 04.
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_year = 104;
  char out[25];
  ORV_Route::formatTimeStamp(t, out);
  EXPECT_STREQ(out, "09:05:07");
  ORV_Route::formatDateStamp(t, out);
  EXPECT_STREQ(out, "02/03/04");
  // 110 stands for 2010. Its last two digits have to be printed, not the three of the raw value.
  t.tm_year = 110;
  ORV_Route::formatDateStamp(t, out);
  EXPECT_STREQ(out, "02/03/10");
  // Eight characters is the length of a stamp such as 09:05:07.
  EXPECT_EQ(std::string(route->timeStamp()).size(), 8u);
}

TEST_F(RouteTask, TheTallyCountsFinishedPendingAndDeltaRecords) {
  // Three records with different numbers, so a sum that leaves one of them out shows up in the
  // line.
  routeLocs good;
  good.sentLoc = loc_id_t::make(4, 1, 0, SMA);
  good.success = true;
  routeLocs linkUp = good;
  linkUp.sentLoc.setChip(1);
  linkUp.success = false;
  // The tag -1 marks an adapter that came through a link-up. A little further down -2 marks one
  // that was recabled.
  linkUp.whichSmaNeedsRoutes = -1;
  // One database error and two CSP errors.
  linkUp.dlErrors = {1, 2};
  routeLocs waiting;
  // A pending record has its errors counted as well: 2 + 3 gives the 5 CSP errors of the totals
  // line.
  waiting.dlErrors.CSPerrors = 3;
  route->finishedLocs = {good, linkUp};
  route->pendingLocs = {waiting};
  route->storeCEC(good.sentLoc, 0, 1);
  route->numSmaNeedsRoutes = 2;
  route->Num_Planes = 2;
  route->NumTotalEndPts = 256;

  route->activeIdealDownLoad = true;
  // The argument is printed as Total Locs and is not derived from the lists, which hold three
  // records here.
  route->showTally(5);
  EXPECT_TRUE(logged("                     SMA download tally for 2 SMANeedsRoutes"));
  EXPECT_TRUE(logged(" Success SMAs=1  DB errors=1  CSP errors=5  Total Locs=5  Recabled=0  Smalinkup=1"));
  EXPECT_TRUE(logged("activeDownload: TRUE"));
  EXPECT_TRUE(logged("Number of planes=2    Number of EndPoints=256"));
  EXPECT_TRUE(logged(" CEC ID=4-1  SMAs given=1  processed=0  errors=0  deltaReady=0 numDeltas=0"));
  EXPECT_FALSE(logged("Success Deltas")) << "no delta line without delta records";
  EXPECT_FALSE(logged("         Success=")) << "no per-CEC counts while a download is active";

  markLog();
  // With no download active the tally adds a line of counts under each CEC.
  route->activeIdealDownLoad = false;
  // A second CEC's adapter counts only into its own CEC's line.
  routeLocs elsewhere = good;
  elsewhere.sentLoc.setFrame(5);
  elsewhere.whichSmaNeedsRoutes = -2;
  route->finishedLocs.push_back(elsewhere);
  route->storeCEC(elsewhere.sentLoc, 0, 1);
  deltaLocs d;
  // The delta record expects three replies and has one error. It is not marked finished, so the
  // line shows Failed=1 and Finished=0.
  d.magic = 3;
  d.dlErrors.CSPerrors = 1;
  route->deltaLocList.push_back(d);
  route->showTally(5);
  EXPECT_TRUE(logged(" Success Deltas=0    CSP errors=1    Failed=1    Finished=0"));
  // CEC 4-1 has the good and the link-up record: one success, one failure and 1 + 2 = 3 errors.
  EXPECT_TRUE(logged("         Success=1    Failed=1   Errors=3   Recabled=0   Smalinkup=1"));
  EXPECT_TRUE(logged("         Success=1    Failed=0   Errors=0   Recabled=1   Smalinkup=0"));
  EXPECT_TRUE(logged("activeDownload: FALSE"));
}

// The per-CEC lines are kept between tallies: each change of a value they
// show must be in the next tally.
TEST_F(RouteTask, EveryTallyShowsTheCecValuesAsTheyStandThen) {
  const loc_id_t a = loc_id_t::make(4, 1, 0, SMA);
  route->storeCEC(a, 0, 1);
  // The steps write straight into the controller's entry, without a call that could announce the
  // change. A kept line has to be compared with the values themselves.
  CECs& c = route->downloadedCECs.front();
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* line;
  };
  // Each step keeps what the ones before it set, so the expected lines build up. The second step
  // changes nothing and still needs its line, which shows that a kept line is printed again.
  const std::vector<Step> steps = {
      {"as made", [] {}, " CEC ID=4-1  SMAs given=1  processed=0  errors=0  deltaReady=0 numDeltas=0\n"},
      {"unchanged", [] {}, " CEC ID=4-1  SMAs given=1  processed=0  errors=0  deltaReady=0 numDeltas=0\n"},
      {"given", [&] { c.numSMAs = 2; }, " CEC ID=4-1  SMAs given=2  processed=0  errors=0  deltaReady=0 numDeltas=0\n"},
      {"processed", [&] { c.finishSMAs = 1; }, " CEC ID=4-1  SMAs given=2  processed=1  errors=0  deltaReady=0 numDeltas=0\n"},
      {"errors", [&] { c.errors = 3; }, " CEC ID=4-1  SMAs given=2  processed=1  errors=3  deltaReady=0 numDeltas=0\n"},
      {"ready", [&] { c.deltaDlReady = 1; }, " CEC ID=4-1  SMAs given=2  processed=1  errors=3  deltaReady=1 numDeltas=0\n"},
      {"deltas", [&] { c.numDeltas = 7; }, " CEC ID=4-1  SMAs given=2  processed=1  errors=3  deltaReady=1 numDeltas=7\n"},
  };
  // Holds back the lines of counts, so just the CEC line is under test in the loop.
  route->activeIdealDownLoad = true;
  for (const Step& s : steps) {
    markLog();
    s.change();
    route->showTally(1);
    // One line in all, so an outdated line beside the right one would be noticed too.
    EXPECT_EQ(count(" CEC ID="), 1) << s.what;
    EXPECT_EQ(count(s.line), 1) << s.what;
  }

  // The counts line follows the finished adapters of the CEC.
  route->activeIdealDownLoad = false;
  routeLocs done;
  done.sentLoc = a;
  done.success = true;
  route->finishedLocs.push_back(done);
  // The finished list changed after the tallies above, and the counts have to come from it as it
  // is now.
  markLog();
  route->showTally(1);
  EXPECT_EQ(count("         Success=1    Failed=0   Errors=0   Recabled=0   Smalinkup=0\n\n"), 1);
  routeLocs failed = done;
  failed.sentLoc.setChip(1);
  failed.success = false;
  failed.whichSmaNeedsRoutes = -2;
  // One error of each kind, which the CEC's line adds up to Errors=2.
  failed.dlErrors = {1, 1};
  route->finishedLocs.push_back(failed);
  markLog();
  route->showTally(1);
  EXPECT_EQ(count("         Success=1    Failed=1   Errors=2   Recabled=1   Smalinkup=0\n\n"), 1);
  // Still one line for the CEC: the second adapter is added to the counts and does not get a line
  // of its own.
  EXPECT_EQ(count("         Success="), 1);
}

// The index of the adapter lists answers as the walk from the front did:
// the first entry of a location, also after entries of it were erased; the
// tally's sums follow every entry that comes, goes or is updated.
TEST(LocListTest, FindGivesTheFirstEntryOfALocationAndTheTotalsFollowTheEntries) {
  // Two adapters of one CEC that differ in the chip, so they need separate keys.
  const loc_id_t a = loc_id_t::make(4, 1, 0, SMA), b = loc_id_t::make(4, 1, 1, SMA);
  // The tag tells entries of one location apart, which is how the checks know which of them find()
  // gave.
  const auto entry = [](loc_id_t l, int tag, int csp = 0) {
    routeLocs r;
    r.sentLoc = l;
    r.whichSmaNeedsRoutes = tag;
    r.dlErrors.CSPerrors = csp;
    return r;
  };
  using List = LocList<routeLocs, AdapterKey, DownloadTotals>;
  // Location a is entered three times around b. The CSP errors are 1 + 2 + 0 + 4 = 7, and the tag
  // -1 of b is the one link-up.
  List list = {entry(a, 1, 1), entry(b, -1, 2), entry(a, 3), entry(a, 4, 4)};
  EXPECT_EQ(list.find(a.word)->whichSmaNeedsRoutes, 1);
  EXPECT_EQ(list.find(b.word)->whichSmaNeedsRoutes, -1);
  EXPECT_EQ(list.count(a.word), 3);
  EXPECT_EQ(list.totals().cspErrors, 7);
  EXPECT_EQ(list.totals().linkUps, 1);
  // With the first entry gone the index has to move on to the next one of the same location, tag
  // 3. The sum loses 1 and becomes 6.
  list.erase(list.find(a.word));
  EXPECT_EQ(list.find(a.word)->whichSmaNeedsRoutes, 3);
  EXPECT_EQ(list.totals().cspErrors, 6);
  // An entry of the location behind the first goes: the first stays.
  list.erase(std::prev(list.end()));
  EXPECT_EQ(list.find(a.word)->whichSmaNeedsRoutes, 3);
  EXPECT_EQ(list.totals().cspErrors, 2);
  // The change is made inside update(), so the totals can follow the entry from its old values to
  // its new ones.
  list.update(list.find(b.word), [](routeLocs& r) {
    r.dlErrors.DBerrors = 5;
    r.success = true;
  });
  EXPECT_EQ(list.totals().dbErrors, 5);
  EXPECT_EQ(list.totals().success, 1);
  // The last entry of a goes, so the location must vanish from the index: find() gives end() and
  // the count is 0.
  list.erase(list.find(a.word));
  EXPECT_TRUE(list.find(a.word) == list.end());
  EXPECT_EQ(list.count(a.word), 0);
  // A location that was removed can come back and is found again.
  list.push_back(entry(a, 5));
  EXPECT_EQ(list.find(a.word)->whichSmaNeedsRoutes, 5);
  // A copy has an index and sums of its own.
  List copy = list;
  // Clearing the original has to empty its index and sums but leave those of the copy alone.
  list.clear();
  EXPECT_TRUE(list.find(b.word) == list.end());
  EXPECT_EQ(list.totals().dbErrors, 0);
  ASSERT_TRUE(copy.find(b.word) != copy.end());
  EXPECT_EQ(copy.totals().dbErrors, 5);
  std::vector<int> order;
  // Walking the copy shows the order of entry: b first, then the a that was added last.
  for (const routeLocs& r : copy) order.push_back(r.whichSmaNeedsRoutes);
  EXPECT_EQ(order, (std::vector<int>{-1, 5}));
}

// ---- delta processing -----------------------------------------------------------

class RouteDeltas : public RouteDownload {
 protected:
  // A record of adapter `chip` of CEC e toward destination `index`, with
  // `changed` of its four routes marked.
  deltaRoutes record(unsigned e, unsigned chip, int index, int changed = 1, int type = 1) const {
    deltaRoutes r;
    r.deltaLoc = loc_id_t::make(cecLoc(e).frame(), cecLoc(e).uid(), chip, SMA);
    r.index = index;
    r.deltaType = type;
    for (int k = 0; k < 4; ++k) {
      // Each route gets a value of its own: index 5 gives 0x5000 to 0x5003. The first `changed` of
      // them are marked as updated, and the rest are to be left alone.
      r.VR.routes[static_cast<std::size_t>(k)] = 0x1000ull * static_cast<unsigned>(index) + static_cast<unsigned>(k);
      r.VR.validUpdate[static_cast<std::size_t>(k)] = k < changed;
    }
    return r;
  }
  // Puts the record straight on the route table's list, past the code that normally finds the
  // changes. The table must exist, which the set-up of RouteDownload sees to.
  void queue(const deltaRoutes& r) { route->RtTable->DeltaRoutes.push_back(r); }
  std::list<deltaRoutes>& deltas() { return route->RtTable->DeltaRoutes; }
};

TEST_F(RouteDeltas, NothingQueuedOrNoCecListedSendsNothing) {
  route->deltaProcessing(1, 3);
  // The second count uses the shorter text that all lines of this call start with, so it shows
  // that no other line was written.
  EXPECT_EQ(count("deltaProcessing - Nothing in DeltaRoutes list.\n"), 1);
  EXPECT_EQ(count("deltaProcessing - "), 1);
  queue(record(0, 0, 3));
  queue(record(1, 0, 4));
  // The two records belong to CECs that are not listed, so neither can be sent, and both must
  // survive the call.
  route->deltaProcessing(1, 3);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(deltas().size(), 2u) << "set aside, then back in the queue";
  // Looked at before isCECDeltaReady() is called, since that call can add a CEC to the list.
  EXPECT_TRUE(route->downloadedCECs.empty());
  EXPECT_EQ(route->isCECDeltaReady(cecLoc(0)), -1);
}

// The window mode of a call: estimates by the first batch.
TEST_F(RouteDeltas, TheFirstBatchChoosesOneWindowPerCecOrPerAdapter) {
  struct Case {
    const char* what;
    // Goes into perSMAwindow, the limit the estimated number of operations is held against.
    int cutoff;
    int firstAdapter;   // records of chip 0
    int otherAdapters;  // records of chips 1-3, as many each
    int type;
    int changed;
    const char* line;
    // The number of begin requests expected, and of end requests as well.
    int windows;
  };
  // Three records of one adapter are estimated at 38 operations, and four adapters with three each
  // at 4 * 38 = 152. That stays under a cut-off of 400 but is above 100, which gives each of the
  // four adapters its own window. The last case has 35 * 4 = 140 changed routes and an estimate of
  // 420, and still uses one window for the CEC.
  const Case cases[] = {
      {"three records", 400, 3, 0, 1, 1, " 38 I/O opers max per CEC. Open window per CEC", 1},
      {"twelve of four adapters", 400, 3, 3, 1, 1, " 152 I/O opers max per CEC. Open window per CEC", 1},
      {"cut-off 100", 100, 3, 3, 1, 1, " 152 I/O opers max per CEC. Open window per SMA", 4},
      {"140 changed re-routes", 400, 35, 0, 2, 4, " 420 I/O opers max per CEC. Open window per CEC", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    markLog();
    route->perSMAwindow = c.cutoff;
    // Lists the CEC and makes it ready; without this its records would wait in the queue.
    route->setDeltaReady(cecLoc(0), 0x17);
    for (int i = 0; i < c.firstAdapter; ++i) queue(record(0, 0, 10 + i, c.changed, c.type));
    for (unsigned chip = 1; chip <= 3; ++chip)
      for (int i = 0; i < c.otherAdapters; ++i) queue(record(0, chip, 10 + i, c.changed, c.type));
    route->deltaProcessing(1, 3);
    EXPECT_EQ(count(c.line), 1);
    // Taken off the queue once and then counted, since a second call would find the queue empty.
    const auto sent = queued();
    int begins = 0, ends = 0, writes = 0;
    std::uint8_t lastType = 0;
    for (const auto& m : sent) {
      if (m->hw.msgtype == CSP_BEGINDOWNLOAD) ++begins;
      if (m->hw.msgtype == CSP_ENDDOWNLOAD) ++ends;
      if (m->hw.msgtype == CSP_WRITETBL) ++writes;
      lastType = m->hw.msgtype;
    }
    EXPECT_EQ(begins, c.windows);
    EXPECT_EQ(ends, c.windows);
    EXPECT_EQ(lastType, CSP_ENDDOWNLOAD);
    // Begin first and end last, so no table request falls outside a window.
    EXPECT_EQ(sent.front()->hw.msgtype, CSP_BEGINDOWNLOAD);
    // One write for each changed route: 12 for the twelve records with one change each, 140 for
    // the last case.
    EXPECT_EQ(writes, (c.firstAdapter + 3 * c.otherAdapters) * c.changed);
    EXPECT_TRUE(deltas().empty());
    EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 0);
    // One entry per adapter, not per record; the first one lists the indices of all its records.
    EXPECT_EQ(route->deltaLocList.size(), static_cast<std::size_t>(1 + (c.otherAdapters > 0 ? 3 : 0)));
    EXPECT_EQ(route->deltaLocList.front().indices.size(), static_cast<std::size_t>(c.firstAdapter));
    EXPECT_TRUE(ORV_Glob::handleNewTopology);
    // Removes the entries, or the next case would count them as its own.
    route->deltaLocList.clear();
  }
}

TEST_F(RouteDeltas, AWindowHeldByAnotherUserIsNeitherBegunNorEnded) {
  route->setDeltaReady(cecLoc(1), 0x17);
  // The window is already open for another user, so the count goes from 1 to 2 and back to 1
  // during the call.
  tables.cecs.beginWindow(cecLoc(1));
  queue(record(1, 0, 5));
  route->deltaProcessing(1, 3);
  const auto sent = queued();
  for (const auto& m : sent) {
    EXPECT_NE(m->hw.msgtype, CSP_BEGINDOWNLOAD);
    EXPECT_NE(m->hw.msgtype, CSP_ENDDOWNLOAD);
  }
  // The tables themselves are still sent; they use the window that is open.
  EXPECT_FALSE(sent.empty());
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(1)), 1);
  EXPECT_TRUE(logged("still in use."));
}

TEST_F(RouteDeltas, ReadinessOfTheCecs) {
  // An unlisted CEC is listed ready by 0x17 only.
  route->setDeltaReady(cecLoc(2), 0x18);
  EXPECT_EQ(cecRecord(2), nullptr);
  EXPECT_TRUE(logged("setDeltaReady - There are no CECs in downloaded list"));
  route->setDeltaReady(cecLoc(2), 0x17);
  ASSERT_NE(cecRecord(2), nullptr);
  EXPECT_TRUE(logged("setDeltaReady - SETREADY, adding cec to list."));
  EXPECT_EQ(cecRecord(2)->deltaDlReady, 1);
  // The entry made here has no adapters. It is there for the delta state alone.
  EXPECT_EQ(cecRecord(2)->numSMAs, 0);
  route->setDeltaReady(cecLoc(2), 7);
  route->setDeltaReady(cecLoc(2), 0x29);
  route->setDeltaReady(cecLoc(2), 0x30);
  // Three calls with other codes leave the count at 2, so one of them does not raise it.
  EXPECT_EQ(cecRecord(2)->numDeltas, 2);
  EXPECT_EQ(route->isCECDeltaReady(cecLoc(2)), 1);
  // Taking readiness away also sets the number of deltas back to 0.
  route->setDeltaReady(cecLoc(2), 0x18);
  EXPECT_EQ(cecRecord(2)->numDeltas, 0);
  EXPECT_EQ(cecRecord(2)->deltaDlReady, 0);
  EXPECT_EQ(route->isCECDeltaReady(cecLoc(2)), 0);
  // Not ready: its records wait.
  queue(record(2, 0, 9));
  route->deltaProcessing(1, 3);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(deltas().size(), 1u);
  EXPECT_TRUE(logged("deltaProcessing -  Cannot download delta's to:\n   "));
  // Removes the waiting record, so that the next call deals with CEC 3 alone.
  deltas().clear();

  // An unlisted CEC at IPL_READY is listed, made ready and served at once;
  // one in another state is listed, not ready.
  tables.cecs.changeCecState(cecLoc(3), CecState::IPL_READY);
  queue(record(3, 1, 4));
  route->deltaProcessing(2, 2);
  ASSERT_NE(cecRecord(3), nullptr);
  EXPECT_EQ(cecRecord(3)->deltaDlReady, 1);
  EXPECT_TRUE(deltas().empty());
  // The queued messages are turned into Sent records first, because countType() works on those.
  EXPECT_EQ(countType([&] {
              std::vector<Sent> s;
              for (auto& m : queued()) s.push_back(Sent{m->hw.msgtype, tableOf(*m), m->hw.loc, m->hw.user1});
              return s;
            }(),
                      CSP_OPENWRITETABLE, 0x8005),
            1) << "a change with commit 2 goes to the adapter's own tables";
  tables.cecs.changeCecState(cecLoc(1), CecState::TABLES_LOCKED);
  // The result is -1 because the CEC was not listed when asked about. The call lists it all the
  // same, as not ready.
  EXPECT_EQ(route->isCECDeltaReady(cecLoc(1)), -1);
  ASSERT_NE(cecRecord(1), nullptr);
  EXPECT_EQ(cecRecord(1)->deltaDlReady, 0);
}

TEST_F(RouteDeltas, RepliesCountIntoTheBatchThatWaitsAndPreDownloadDropsAll) {
  route->setDeltaReady(cecLoc(0), 0x17);
  queue(record(0, 0, 5));
  route->deltaProcessing(1, 3);
  // The adapter's location, built the same way as in record(), so that it matches the entries.
  const loc_id_t a = loc_id_t::make(cecLoc(0).frame(), cecLoc(0).uid(), 0, SMA);
  ASSERT_EQ(route->deltaLocList.size(), 1u);
  EXPECT_EQ(route->deltaLocList.front().magic, 5) << "open, one write, close, two updates";
  // The replies, good and one failed, as the transport returns them.
  int failed = 0;
  // The counter goes up just for writes, so the first write fails with status 6 and all other
  // replies are good.
  const auto sent = answerAll([&](const Sent& s, int) { return s.type == CSP_WRITETBL && failed++ == 0 ? 6 : 0; });
  const deltaLocs& first = route->deltaLocList.front();
  // The failed reply counts toward the five as well. Without that the batch would never be
  // finished.
  EXPECT_EQ(first.cnt, 5);
  EXPECT_TRUE(first.finished);
  EXPECT_FALSE(first.success);
  EXPECT_EQ(first.dlErrors.CSPerrors, 1);
  EXPECT_EQ(cecRecord(0)->numDeltas, 1) << "one delta table closed";
  EXPECT_GE(count("trackDeltas - This loc is finished with delta's:"), 1);

  // A second batch of the same adapter: its replies go to it, not to the
  // finished first.
  queue(record(0, 0, 6, 2));
  route->deltaProcessing(1, 3);
  ASSERT_EQ(route->deltaLocList.size(), 2u);
  answerAll();
  // The first batch has its five replies and must stay at five, although it is the first entry for
  // this adapter in the list.
  EXPECT_EQ(route->deltaLocList.front().cnt, 5);
  EXPECT_EQ(route->deltaLocList.back().cnt, route->deltaLocList.back().magic);
  EXPECT_TRUE(route->deltaLocList.back().finished);

  // Another queued record of the CEC and one of another CEC.
  queue(record(0, 1, 7));
  queue(record(1, 0, 7));
  markLog();
  // The location names chip 0, yet the queued record of chip 1 goes too: the removal is for the
  // whole CEC. The two finished batches go with it, and the record of CEC 1 stays.
  route->removeDeltas(a);
  EXPECT_EQ(count("removeDeltas - Removing this delta index: 7"), 1);
  EXPECT_EQ(count("removeDeltas - Removing loc with this magic: "), 2);
  EXPECT_TRUE(route->deltaLocList.empty());
  ASSERT_EQ(deltas().size(), 1u);
  EXPECT_EQ(deltas().front().deltaLoc.frame(), cecLoc(1).frame());
  // A second call finds nothing in either list and logs that for each.
  route->removeDeltas(a);
  EXPECT_TRUE(logged("removeDeltas - No DeltaRoutes for f"));
  EXPECT_TRUE(logged("removeDeltas - Nothing in the deltaLocList list"));
  (void)a;
  (void)sent;
}

TEST_F(RouteDeltas, ABackupCountsItsUseButSendsNoRequest) {
  ORV_Glob::setSNM(false);
  route->setDeltaReady(cecLoc(0), 0x17);
  queue(record(0, 0, 5));
  // A record without a changed route, of the other type, to cover that path on a backup as well.
  queue(record(0, 1, 5, 0, 2));
  route->deltaProcessing(1, 3);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 0);
  // The records are used up on a backup too, so they do not pile up and go out later when it
  // becomes master.
  EXPECT_TRUE(deltas().empty());
  ASSERT_EQ(route->deltaLocList.size(), 2u);
  // With nothing sent there are no replies to wait for, so the expected number is 0.
  EXPECT_EQ(route->deltaLocList.front().magic, 0);
  EXPECT_TRUE(ORV_Glob::handleNewTopology) << "a backup never writes the flag";
}

// ---- the handlers after the first download -------------------------------------

TEST_F(RouteDeltas, APortDownGivesOneWindowUseBackAndSendsNothing) {
  // Two uses are taken, so that giving back one can be told from clearing the count.
  tables.cecs.beginWindow(cecLoc(0));
  tables.cecs.beginWindow(cecLoc(0));
  const loc_id_t csp = cecLoc(0);  // a CSP's port: any type but BPA
  post(notice(QV_VPORTDOWN, csp));
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 1);
  EXPECT_TRUE(logged("VportDown is CSP - New CEC use_count is: 1"));
  tables.cecs.endWindow(cecLoc(0));  // the other use given back
  // At 0 there is nothing to give back. The count has to stay there and not go below.
  post(notice(QV_VPORTDOWN, csp));
  EXPECT_TRUE(logged("VportDown is CSP - Not in DL window, use_count is: 0"));
  loc_id_t bpa = cecLoc(0);
  // The type alone turns the notice into one for a BPA, which has no download window.
  bpa.setType(BPA);
  post(notice(QV_VPORTDOWN, bpa));
  EXPECT_TRUE(logged("VportDown is BPA - No action"));
  // A failed notice ends in an error line and does not touch the count.
  post(notice(QV_VPORTDOWN, csp, 4));
  EXPECT_TRUE(logged("VportDown reply f"));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 0);
}

TEST_F(RouteDeltas, APathErrorBeforeAnyTablesIsStillAnsweredAndReadBack) {
  // Takes away the tables the set-up built, as if the error came in before the ideal routes were
  // made.
  route->RtTable.reset();
  // The answer goes to the recovery queue, which the fixture does not empty.
  drain(RECOV_MSGQ);
  auto* err = notice(QV_SMAPATHERR, adapterOf(0, 0));
  err->index = 0x30005;  // the destination's endpoint id in the low 16 bits
  err->err_enable = true;
  post(err);
  EXPECT_TRUE(logged("SmaPathErr: Not ready to handle bad path error yet."));
  EXPECT_TRUE(logged("SmaPathErr. dest_id=5"));
  auto answers = drain(RECOV_MSGQ);
  ASSERT_EQ(answers.size(), 1u);
  auto* a = dynamic_cast<Orv_MSG*>(answers.front().get());
  ASSERT_NE(a, nullptr);
  // The answer carries the flag switched off and the whole index, not just the low half used as
  // the destination.
  EXPECT_FALSE(a->err_enable);
  EXPECT_EQ(a->index, 0x30005u);
  int reads = 0;
  for (auto& m : queued())
    if (m->hw.msgtype == CSP_READTBL) {
      ++reads;
      // The tag that marks the one read of the path table sent for this error.
      EXPECT_EQ(m->hw.user1, 0x21);
    }
  EXPECT_EQ(reads, 1);
}

TEST_F(RouteDeltas, AParityRequestOutOfRangeOrFailedIsNotAnswered) {
  drain(RECOV_MSGQ);
  auto* err = notice(QV_SMAROUTEPARITYERR, adapterOf(0, 0));
  // One past the 16 endpoints, so 17, is refused with a log line and no answer.
  err->index = static_cast<std::uint32_t>(route->NumTotalEndPts) + 1;
  post(err);
  EXPECT_TRUE(logged("SmaRouteParityErr - index: 17 greater than NumTotalEndPts: 16"));
  post(notice(QV_SMAROUTEPARITYERR, adapterOf(0, 0), 2));
  EXPECT_TRUE(logged("SmaRouteParityErr: ERROR in QV_SMAROUTEPARITYERR msg"));
  EXPECT_TRUE(drain(RECOV_MSGQ).empty());
  // Equal to the count is taken; in a state without a window no use is
  // taken or given back.
  err = notice(QV_SMAROUTEPARITYERR, adapterOf(0, 0));
  err->index = static_cast<std::uint32_t>(route->NumTotalEndPts);
  post(err);
  // The queue held nothing before this, so the one answer belongs to the index of exactly 16.
  EXPECT_EQ(drain(RECOV_MSGQ).size(), 1u);
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 0);
}

// Recabling in each CEC state: the window opened before the route table
// (commit 3) in IPL_READY, commit 2 inside a window, nothing in another
// state. The recabling's use is held by the CEC's entry until the adapter
// has finished (its path and MP flag tables come later), then given back
// with the end request when no one else holds the window. A backup keeps
// its counts and sends no table or window request.
TEST_F(RouteDeltas, ARecablingDownloadsByTheCecsState) {
  struct Case {
    // The state the CEC is put in before the recabling arrives.
    CecState::cec_state_t state;
    bool master;
    int tag;  // of the route table; 0 none sent
    bool window;  // its own begin and end
    // Whether the CEC's entry keeps a window use after the message. A backup holds one too,
    // although it sends nothing.
    bool held;
  };
  for (const Case c : {Case{CecState::IPL_READY, true, 3, true, true},
                       Case{CecState::IPL_DOWNLOAD, true, 2, false, true},
                       Case{CecState::TABLES_LOCKED, true, 0, false, false},
                       Case{CecState::IPL_READY, false, 0, false, true}}) {
    SCOPED_TRACE(std::to_string(c.state) + (c.master ? " master" : " backup"));
    ORV_Glob::setSNM(c.master);
    markLog();
    // Starts each case without CEC entries, so no held use is left over from the case before.
    route->downloadedCECs.clear();
    tables.cecs.changeCecState(cecLoc(2), c.state);
    // In the download state someone else has the window open, which the test stands in for with a
    // use of its own.
    const bool opened = c.state == CecState::IPL_DOWNLOAD;
    if (opened) tables.cecs.beginWindow(cecLoc(2));  // the window's opener
    auto* m = notice(QV_SMARECABLE, adapterOf(2, 0));
    // The endpoint id and connection number are the ones the adapter has already, so the message
    // is valid and changes no assignment.
    m->epid = cluster->at(2, 0)->epid;
    m->new_scn = cluster->at(2, 0)->scn;
    post(m);
    std::vector<std::uint8_t> types;
    int tagged = 0;
    for (auto& q : queued()) {
      types.push_back(q->hw.msgtype);
      // Counts the requests for the route table that carry the expected tag.
      if (tableOf(*q) == 5 && q->hw.user1 == c.tag) ++tagged;
    }
    EXPECT_EQ(c.window, !types.empty() && types.front() == CSP_BEGINDOWNLOAD);
    EXPECT_NE(std::count(types.begin(), types.end(), CSP_ENDDOWNLOAD), 1) << "no end before the paths";
    if (c.tag != 0) {
      // All operations of the route table, routeMagic of them, carry the tag: 3 when the window is
      // opened for it, 2 inside an open one.
      EXPECT_EQ(tagged, route->routeMagic) << "the route table with its tag";
    } else {
      EXPECT_TRUE(types.empty());
    }
    if (c.state == CecState::TABLES_LOCKED) {
      EXPECT_TRUE(logged("SmaRecable - Cannot perform downloads on CEC: f"));
    }
    ASSERT_NE(cecRecord(2), nullptr);
    EXPECT_EQ(cecRecord(2)->windowHeld, c.held);
    // IPL_DOWNLOAD gives 1 + 1 = 2, IPL_READY gives 1 on master and backup alike, and
    // TABLES_LOCKED gives 0.
    EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(2)), (opened ? 1 : 0) + (c.held ? 1 : 0));
    // The adapter is entered as pending in each case, even when nothing could be sent.
    EXPECT_TRUE(pending(adapterOf(2, 0)));
    // The adapter's download finished: the held use goes back, and the
    // end request goes out when it was the last.
    if (opened) tables.cecs.endWindow(cecLoc(2));
    // Called directly in place of the replies that would finish the adapter. The opener's use is
    // gone by now, so the held one is the last.
    route->finishCEC(adapterOf(2, 0));
    types.clear();
    for (auto& q : queued()) types.push_back(q->hw.msgtype);
    // The end request needs both a held use and the master role. A backup gives its use back
    // silently.
    EXPECT_EQ(types, c.held && c.master ? std::vector<std::uint8_t>{CSP_ENDDOWNLOAD} : std::vector<std::uint8_t>{});
    EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(2)), 0);
    // The adapter never got its replies, so it is taken out by hand before the next case enters it
    // again.
    route->pendingLocs.clear();
  }
  route->downloadedCECs.clear();
  ORV_Glob::setSNM(true);
}

// A link-up holds its window until the adapter's download has finished:
// the begin before the route table, the end only once finishCEC gives the
// use back; inside the sender's window the sender's use is the one held.
TEST_F(RouteDeltas, ALinkUpHoldsItsWindowUntilTheAdaptersDownloadHasFinished) {
  // In this state the CEC has no window open, so the link-up has to begin one itself.
  tables.cecs.changeCecState(cecLoc(3), CecState::IPL_READY);
  post(notice(QV_SMALINKUP, adapterOf(3, 1)));
  std::vector<std::uint8_t> types;
  for (auto& q : queued()) types.push_back(q->hw.msgtype);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), CSP_BEGINDOWNLOAD);
  // The path and flag tables are still to come, so an end request now would leave them without a
  // window.
  EXPECT_EQ(std::count(types.begin(), types.end(), CSP_ENDDOWNLOAD), 0);
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(3)), 1);
  ASSERT_NE(cecRecord(3), nullptr);
  EXPECT_EQ(cecRecord(3)->deltaDlReady, 1) << "a new CEC entry is ready for deltas";
  EXPECT_TRUE(cecRecord(3)->windowHeld);
  route->finishCEC(adapterOf(3, 1));
  types.clear();
  for (auto& q : queued()) types.push_back(q->hw.msgtype);
  EXPECT_EQ(types, std::vector<std::uint8_t>{CSP_ENDDOWNLOAD});
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(3)), 0);

  // Inside the sender's window: no begin, the sender's use held and given
  // back at the end.
  tables.cecs.changeCecState(cecLoc(3), CecState::IPL_DOWNLOAD);
  // Stands for the use the sender of the link-up takes before it sends the notice.
  tables.cecs.beginWindow(cecLoc(3));
  post(notice(QV_SMALINKUP, adapterOf(3, 0)));
  types.clear();
  for (auto& q : queued()) types.push_back(q->hw.msgtype);
  EXPECT_EQ(std::count(types.begin(), types.end(), CSP_BEGINDOWNLOAD), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), CSP_ENDDOWNLOAD), 0);
  // Still 1: the sender's use was taken over and no second one was added.
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(3)), 1);
  // A second link-up while the use is held: its sender's use goes back at
  // once, the window stays open.
  tables.cecs.beginWindow(cecLoc(3));
  post(notice(QV_SMALINKUP, adapterOf(3, 1)));
  types.clear();
  for (auto& q : queued()) types.push_back(q->hw.msgtype);
  EXPECT_EQ(std::count(types.begin(), types.end(), CSP_ENDDOWNLOAD), 0);
  // The count went to 2 with the second sender and is back at 1 after its notice, so the CEC holds
  // one use for both adapters.
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(3)), 1);
  // The queue is read after both calls, so the check is that two finished adapters bring one end
  // request between them.
  route->finishCEC(adapterOf(3, 0));
  route->finishCEC(adapterOf(3, 1));
  types.clear();
  for (auto& q : queued()) types.push_back(q->hw.msgtype);
  EXPECT_EQ(types, std::vector<std::uint8_t>{CSP_ENDDOWNLOAD});
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(3)), 0);
}

}  // namespace

// ---- the manual options -------------------------------------------------------

class RouteInternal : public RouteDownload {
 protected:
  // The option number travels in user1, which has 8 bits, and the value in vport. A negative value
  // goes through as unsigned, so -1 is sent as 0xFFFFFFFF.
  static Orv_MSG* option(int opt, int value, loc_id_t at, int rc = 0) {
    Orv_MSG* m = notice(QV_INTERNAL, at, rc);
    m->hw.user1 = static_cast<std::uint8_t>(opt);
    m->hw.vport = static_cast<std::uint32_t>(value);
    return m;
  }
  // The option run, its requests taken off the output queue unanswered.
  std::vector<std::unique_ptr<MSG>> run(int opt, int value, loc_id_t at) {
    post(option(opt, value, at));
    return queued();
  }
  // Reduces the requests to their types, so a test can compare a whole sequence at once.
  static std::vector<std::uint8_t> types(const std::vector<std::unique_ptr<MSG>>& sent) {
    std::vector<std::uint8_t> t;
    for (const auto& m : sent) t.push_back(m->hw.msgtype);
    return t;
  }
  // True when a begin comes first and an end last. What lies between is not looked at.
  static bool bracketed(const std::vector<std::unique_ptr<MSG>>& sent) {
    return sent.size() >= 2 && sent.front()->hw.msgtype == CSP_BEGINDOWNLOAD &&
           sent.back()->hw.msgtype == CSP_ENDDOWNLOAD;
  }
  void writeFile(const char* name, const std::string& text) {
    // The path goes through qelPath(), as do the log paths in SetUp, so the file lies where the
    // controller looks for it.
    const std::string path = qel::qelPath(std::string("/tmp/") + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0644);
    // Remembered so that TearDown can delete it even when the test ends early.
    files.push_back(path);
  }
  void TearDown() override {
    // A test may have removed its file already; remove() returns false for that and does not
    // throw.
    for (const std::string& f : files) std::filesystem::remove(f);
    // Options can post messages to the route task's own queue, which the base fixture does not
    // empty.
    drain(ROUTE_MSGQ);
    RouteDownload::TearDown();
  }
  std::vector<std::string> files;
};

TEST(RouteInternalAmount, TheValueElseTheEndpointCountElse32) {
  // The first argument is the option's value, the second the endpoint count. A value above 0 wins
  // even when it is smaller than the count, as 40 does against 64.
  EXPECT_EQ(ORV_Route::upAmt(0, 0), 32);
  EXPECT_EQ(ORV_Route::upAmt(0, 64), 64);
  EXPECT_EQ(ORV_Route::upAmt(40, 0), 40);
  EXPECT_EQ(ORV_Route::upAmt(40, 64), 40);
}

TEST_F(RouteInternal, ABadMessageOrAnUnknownOptionOpensNoWindow) {
  // The return code is checked before the option, so a failed message with a known option does
  // nothing.
  post(option(14, 0, adapterOf(0, 0), 2));
  EXPECT_TRUE(logged("Internal: ERROR in QV_INTERNAL msg"));
  EXPECT_TRUE(queued().empty());
  // 40 is not an option. The empty queue shows that the number is checked before a window is
  // begun.
  EXPECT_TRUE(run(40, 0, adapterOf(0, 0)).empty());
  EXPECT_TRUE(logged("Internal - Unsupported manual download option."));
  EXPECT_TRUE(logged("Internal: case=40  inputVal=0"));
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 0);
}

TEST_F(RouteInternal, TheStatisticsListTheBookkeepingAndTheMenu) {
  route->internalStore = 0;
  // The value 5 asks for the internalStore line and does not change internalStore, which is still
  // 0 afterwards.
  post(option(0, 5, adapterOf(0, 0)));
  EXPECT_EQ(route->internalStore, 0);
  EXPECT_TRUE(logged("Internal - internalStore=0"));
  for (const char* line : {"Internal - List of successfully downloaded SMA's", "Internal - List of Failed downloaded SMA's",
                           "Internal - List of Recabled SMA's", "Internal - No pending locs.",
                           "Internal - No Delta'd locs.", "Internal - List of CEC's downloaded to",
                           "          quorrin options", "31. deltaProcessing. 1-create, 2-download, 0-list",
                           "0. Statistics\n"})
    EXPECT_TRUE(logged(line)) << line;
  EXPECT_TRUE(queued().empty());
  // After a download: the adapter listed, its CEC with its counts.
  post(handOver({adapterOf(1, 0)}));
  answerAll();
  markLog();
  post(option(0, 0, adapterOf(0, 0)));
  EXPECT_EQ(count("1 - SMA: "), 1);
  EXPECT_TRUE(logged("  CEC ID: f" + std::to_string(cecLoc(1).frame()) + "-" + std::to_string(cecLoc(1).uid()) +
                     "   number of SMA's: 1   finished SMA's: 1   Delta Ready: "));
  // With the value 0 this line is left out.
  EXPECT_FALSE(logged("Internal - internalStore="));
}

TEST_F(RouteInternal, RoutesFromAFileGoIntoOneWindowAtTheStartIndex) {
  std::string words;
  // Writes the numbers 1 to 10, one per line. Spread over four route sets they give 10 / 4 = 2
  // whole entries each, and the last two words are left over.
  for (int i = 0; i < 10; ++i) words += std::to_string(i + 1) + "\n";
  writeFile("Routing.routes.in", words);
  // Option 3 writes to table 0x8005 from index 300 on, and option 4 below writes to table 5.
  auto sent = run(3, 300, adapterOf(0, 0));
  EXPECT_TRUE(bracketed(sent));
  EXPECT_EQ(route->internalStore, 2) << "10 words: 2 entries per route set";
  int opens = 0;
  for (const auto& m : sent)
    if (auto* o = dynamic_cast<OpenWriteTable_MSG*>(m.get())) {
      ++opens;
      EXPECT_EQ(o->fileid, 0x8005u);
    }
  // The four sets go through a single open.
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 0);
  // To flash: table 5.
  sent = run(4, 0, adapterOf(0, 0));
  for (const auto& m : sent)
    if (auto* o = dynamic_cast<OpenWriteTable_MSG*>(m.get())) {
      EXPECT_EQ(o->fileid, 5u);
    }
  // Out of range: an error line and only the window.
  for (int start : {-1, 1024, 1023}) {
    SCOPED_TRACE(start);
    markLog();
    sent = run(3, start, adapterOf(0, 0));
    // The window is begun before the range is checked, so it has to be ended again even though
    // nothing was written.
    EXPECT_EQ(types(sent), (std::vector<std::uint8_t>{CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}));
    EXPECT_EQ(count("ERROR"), 1);
  }
  // No file: its line, nothing but the window.
  std::filesystem::remove(qel::qelPath("/tmp/Routing.routes.in"));
  markLog();
  EXPECT_EQ(types(run(3, 0, adapterOf(0, 0))), (std::vector<std::uint8_t>{CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}));
  EXPECT_TRUE(logged("getRoutesFromFile. Cannot open "));
}

TEST_F(RouteInternal, ManualPathsCarryTheOptionsFlagAndTheEndpointIdAsSource) {
  // An adapter whose endpoint id and connection number differ.
  loc_id_t at;
  int epid = -1;
  // Both loops stop at the first adapter where the numbers differ. If they were equal, the check
  // of the source below could not tell which of them was used.
  for (unsigned e = 0; e < 4 && epid < 0; ++e)
    for (unsigned c = 0; c < 2 && epid < 0; ++c)
      if (cluster->at(e, c)->epid != cluster->at(e, c)->scn) at = adapterOf(e, c), epid = cluster->at(e, c)->epid;
  ASSERT_GE(epid, 0);
  // Each option writes the same path table with a different flag byte in its entries.
  const struct {
    int opt;
    std::uint8_t flag;
  } cases[] = {{6, 0x24}, {7, 0x00}, {8, 0x27}, {9, 0x22}, {10, 0x21}, {11, 0x2F}, {21, 0x26}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opt);
    auto sent = run(c.opt, 0, at);
    EXPECT_TRUE(bracketed(sent));
    int entries = 0;
    for (const auto& m : sent) {
      if (m->hw.msgtype != CSP_WRITETBL) continue;
      const auto p = orvtest::payloadOf(*m);
      // The first 20 bytes come before the entries, so a longer payload holds at least part of an
      // entry.
      ASSERT_GT(p.size(), 20u);
      // Entries are 8 bytes long: the flag in the first, then the source in two bytes with the
      // high one first.
      for (std::size_t at8 = 20; at8 + 8 <= p.size(); at8 += 8, ++entries) {
        EXPECT_EQ(p[at8], c.flag);
        EXPECT_EQ((p[at8 + 1] << 8) | p[at8 + 2], epid);
      }
    }
    // Added up over all writes there is one entry for each endpoint, 16 here.
    EXPECT_EQ(entries, route->NumTotalEndPts);
  }
  // Before the ideal tables exist: one error line, the window still bracketed.
  route->RtTable.reset();
  markLog();
  EXPECT_EQ(types(run(6, 0, at)), (std::vector<std::uint8_t>{CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}));
  EXPECT_EQ(count("ERROR"), 1);
}

TEST_F(RouteInternal, UploadAmountsOutsideTheTableAreRefused) {
  for (int opt : {12, 13, 18}) {
    // One value below the range and one above it: 1024 is the largest amount, so 1025 is the first
    // refused.
    for (int value : {-1, 1025}) {
      SCOPED_TRACE(std::to_string(opt) + " " + std::to_string(value));
      markLog();
      EXPECT_EQ(types(run(opt, value, adapterOf(0, 0))),
                (std::vector<std::uint8_t>{CSP_BEGINDOWNLOAD, CSP_ENDDOWNLOAD}));
      EXPECT_TRUE(logged("Internal - ERROR. Bad amount: "));
    }
  }
  // The value 0 is not refused: it asks for the default amount.
  auto sent = run(18, 0, adapterOf(0, 0));
  EXPECT_TRUE(bracketed(sent));
  // Counts since the last markLog() in the loop above, whose own call was refused and uploaded
  // nothing.
  EXPECT_EQ(count("Internal - uploading Route. table="), 4);
}

TEST_F(RouteInternal, AnotherUserKeepsTheWindowAndABackupSendsNoWindowRequest) {
  // Another user's use, taken first, so the option's own use is the second.
  tables.cecs.beginWindow(cecLoc(0));
  auto sent = run(14, 0, adapterOf(0, 0));
  // A manual option sends its begin even with the window in use. Just the end depends on the
  // count.
  EXPECT_EQ(sent.front()->hw.msgtype, CSP_BEGINDOWNLOAD);
  EXPECT_NE(sent.back()->hw.msgtype, CSP_ENDDOWNLOAD);
  EXPECT_TRUE(logged(" - Internal - f" + std::to_string(cecLoc(0).frame()) + "-" +
                     std::to_string(cecLoc(0).uid()) + " still in use."));
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 1);
  // Option 29 gives that use back without an end request; 28 reports it.
  EXPECT_TRUE(run(29, 0, adapterOf(0, 0)).empty());
  EXPECT_TRUE(logged("Internal - use_count: 0"));
  // Both options log the same text, so the log is marked to make the next check speak for option
  // 28.
  markLog();
  EXPECT_TRUE(run(28, 0, adapterOf(0, 0)).empty());
  EXPECT_TRUE(logged("Internal - use_count: 0"));
  // On a backup an option that would open a window sends nothing and leaves the count at 0.
  ORV_Glob::setSNM(false);
  EXPECT_TRUE(run(20, 1, adapterOf(0, 0)).empty());
  EXPECT_EQ(tables.cecs.getWindowUseCount(cecLoc(0)), 0);
  ORV_Glob::setSNM(true);
}

TEST_F(RouteInternal, TraceLevelRerouteFlagAndDeltaList) {
  markLog();
  // Levels go from 0 to 4, so 7 is refused and the level stays as it was.
  run(30, 7, adapterOf(0, 0));
  EXPECT_TRUE(logged("Internal - ERROR. Bad Trace Level: 7"));
  run(30, 3, adapterOf(0, 0));
  EXPECT_TRUE(logged("Internal - Trace Level set to: 3"));
  EXPECT_EQ(route->routeLogger()->getTraceLevel(), 3);
  // Puts back the level of the fixture, so the options below log as in the other tests.
  route->routeLogger()->setTraceLevel(4);
  // This option asks for system information without a window around the request. The value 0
  // leaves rerouting off and 1 turns it on.
  EXPECT_EQ(types(run(23, 0, adapterOf(0, 0))), std::vector<std::uint8_t>{CSP_GETSYSINFO});
  EXPECT_FALSE(route->activeReroute);
  run(23, 1, adapterOf(0, 0));
  EXPECT_TRUE(route->activeReroute);
  run(31, 0, adapterOf(0, 0));
  EXPECT_TRUE(logged("Internal. DeltaRoutes list is empty."));
}

TEST_F(RouteInternal, InjectedMessagesGoOnTheRouteQueue) {
  // Leftovers would shift the positions that the checks below rely on.
  drain(ROUTE_MSGQ);
  const loc_id_t at = adapterOf(1, 0);
  const auto& a = *cluster->at(1, 0);
  markLog();
  // The messages are posted in the order of these four calls, so q[0] to q[3] follow it.
  run(26, 2, at);
  run(25, 300, at);
  run(27, 1, at);
  run(24, 5, at);
  auto q = drain(ROUTE_MSGQ);
  // The messages wait in the queue, as no loop is running here to take them off.
  ASSERT_EQ(q.size(), 4u);
  auto* parity = dynamic_cast<Orv_MSG*>(q[0].get());
  ASSERT_NE(parity, nullptr);
  EXPECT_EQ(parity->hw.msgtype, QV_SMAROUTEPARITYERR);
  EXPECT_EQ(parity->hw.loc, at);
  EXPECT_EQ(parity->index, a.epid);
  EXPECT_EQ(parity->table, 2u);
  auto* recable = dynamic_cast<Orv_MSG*>(q[1].get());
  ASSERT_NE(recable, nullptr);
  EXPECT_EQ(recable->hw.msgtype, QV_SMARECABLE);
  EXPECT_EQ(recable->epid, a.epid);
  // The old connection number and the endpoint id are looked up for the adapter; the option's
  // value supplies just the new number, 300.
  EXPECT_EQ(recable->old_scn, a.scn);
  EXPECT_EQ(recable->new_scn, 300);
  auto* up = dynamic_cast<Orv_MSG*>(q[2].get());
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->hw.msgtype, QV_SMALINKUP);
  EXPECT_EQ(up->index, a.epid);
  EXPECT_EQ(up->table, 1u);
  auto* path = dynamic_cast<Orv_MSG*>(q[3].get());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->hw.msgtype, QV_SMAPATHERR);
  EXPECT_EQ(path->index, 5u);
  EXPECT_EQ(path->table, 3u);
  EXPECT_FALSE(path->err_enable);
  // The option number of the message that caused them is not passed on, so it cannot be read as a
  // tag.
  for (const auto& m : q) EXPECT_EQ(m->hw.user1, 0);
  // The path error also puts an entry in the delta list, toward the same destination 5.
  ASSERT_EQ(route->RtTable->DeltaRoutes.size(), 1u);
  const deltaRoutes& d = route->RtTable->DeltaRoutes.back();
  EXPECT_EQ(d.deltaLoc, at);
  EXPECT_EQ(d.index, 5);
  // Four routes of 0 with none marked as changed: the entry names the adapter and the destination
  // but has no route to write.
  EXPECT_EQ(d.VR.routes, std::vector<std::uint64_t>(4, 0));
  EXPECT_EQ(d.VR.validUpdate, std::vector<bool>(4, false));
  EXPECT_EQ(count(" to myself"), 4);
  EXPECT_TRUE(logged("sendSmaRecable  - requeue SmaRecable to myself. newScn: 300"));
  EXPECT_TRUE(logged("sendPathErr  - requeue SmaPathErr to myself. index: 5"));
  // 31 lists the queued entry.
  markLog();
  run(31, 0, at);
  EXPECT_EQ(count("1 - SMA: "), 1);
}
