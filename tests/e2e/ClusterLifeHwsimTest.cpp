// The life of one running cluster, as a user sees it: a generated cluster
// (two planes of four NSBs with their ISBs, eight CECs, two BPAs a frame)
// brought up to OPERATIONAL by a master console with a backup beside it,
// then changed step by step, each step checked from outside only: hwsim's
// tables, registers and frame record, the daemons' logs, the event log and
// the output and exit codes of quorrin and the tools.
//
//   1. The switch-to-switch cable that carries the most routes pulled with
//      its link-down attention: both ends marked in the link table, both
//      consoles' route tasks told, the routes over it cut until the
//      operator's re-route (each CEC's system information asked with
//      re-routing on) writes the repaired words into the adapters' own
//      tables; then no word to an adapter leaves by the pulled port and each
//      reaches its adapter. The cable back: the link comes up, the ends
//      return to their status and the detours stay.
//   2. An adapter's switch cable moved to a free node port: every route word
//      of every adapter walks (by hwsim's wiring alone) to the adapter of
//      its endpoint id, the moved one's from its new port.
//   3. (ClusterLifeStorm, below) An attention storm on one board.
//   4. Link verify and line continuity on a good cable, and on one hwsim
//      makes faulty: the results quorrin prints, the chips' registers as
//      they were before.
//   5. A switch board powered off and on through quorrin: it comes back up
//      and every adapter's tables stay valid.
//   6. The VPD database the daemon filled from hwsim's images, as pelvane
//      reports it.
//   7. Microcode: a DCA through dunmarl, an MDA through mendrel, a CEC's
//      adapters through quorrin; each new level read back.
//   8. The console's script run through quorrin: every CEC asked what its
//      lines name, each answered.
//   9. The master stopped: the backup takes over the OPERATIONAL cluster.
//      (TheBackupFinishesTheReRouteTheMasterWasWriting, below: the master
//      stopped during step 1's deltas.)
// At the end no console's log shows a lost request, a failed
// de-registration or a message it could not handle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>
#include <variant>
#include <string>
#include <vector>

#include "ClusterFile.h"
#include "ClusterScenario.h"
#include "QuorrinRun.h"
#include "RouteWalker.h"
#include "TestSupport.h"
#include "UcodeFixtures.h"

namespace {

using orvtest::Child;
using orvtest::countOf;
using orvtest::HwsimControl;
using orvtest::TempRoot;
using ::testing::HasSubstr;
using ::testing::Not;

using orvtest::kCommLog;
using orvtest::kEventLog;
using orvtest::kInitLog;
using orvtest::kRecovLog;
using orvtest::kRouteLog;
using orvtest::OrvdProcess;
const char* const kAdapterDone = "pathMPflagsBcast - DOWNLOAD COMPLETED.";

struct End {
  unsigned frame = 0, cage = 0, chip = 0, port = 0;
  std::string text() const {
    return "sw:" + std::to_string(frame) + ":" + std::to_string(cage) + ":" + std::to_string(chip) + ":" +
           std::to_string(port);
  }
  std::string key() const {
    return std::to_string(frame) + " " + std::to_string(cage) + " " + std::to_string(chip) + " " + std::to_string(port);
  }
};

class ClusterLife : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DCA of frame 1 cage 8 with the MDA behind it, whose DSP a DCA's
    // microcode install updates as well.
    cluster.rewriteCluster(cluster.clusterText() + "fru 1 8 0x98 type 0x52 level 0x0101\n");
    ASSERT_EQ(cluster.cecs().size(), 8u);
    cluster.startHwsim();
  }

  HwsimControl& ctl() { return cluster.ctl(); }

  // quorrin against a console, waiting a minute for its answer.
  orvtest::QuorrinOutcome quorrin(const std::vector<std::string>& args, int ext, const TempRoot& root) {
    Child q(orvtest::quorrinArgs(args), orvtest::quorrinEnv(root.dir(), ext, orvtest::freePort(), orvtest::kClientMinute));
    return orvtest::outcomeOf(q, orvtest::kClientMinuteWait);
  }
  orvtest::QuorrinOutcome quorrin(const std::vector<std::string>& args) { return quorrin(args, masterExt, master); }
  // A tool of the master's console (pelvane, mendrel, dunmarl) as a shell
  // runs it, at hwsim's time scale (its FRUs take their time).
  orvtest::QuorrinOutcome tool(const char* name, const std::vector<std::string>& args) {
    return tool(name, args, classScale());
  }
  // pelvane asks the daemon through quorrin, which waits a minute for the
  // answer at this scale.
  orvtest::QuorrinOutcome pelvane(const std::vector<std::string>& args) {
    return tool("pelvane", args, orvtest::kClientMinute);
  }
  orvtest::QuorrinOutcome tool(const char* name, const std::vector<std::string>& args, const std::string& scale) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), orvtest::binPath(name));
    Child t(argv, {{"QEL_ROOT", master.dir()},
                   {"QEL_HWSERVER_PORT", std::to_string(cluster.hw().port())},
                   {"QEL_EXT_PORT", std::to_string(masterExt)},
                   {"QEL_TRACE_PORT", std::to_string(orvtest::freePort())},
                   {"QEL_TIME_SCALE", scale}});
    return orvtest::outcomeOf(t, std::chrono::seconds(180));
  }

  // The master's link table: each port's line by "frame cage chip port".
  std::map<std::string, std::string> linkTable() { return linkTable(masterExt, master); }
  std::map<std::string, std::string> linkTable(int ext, const TempRoot& root) {
    const orvtest::QuorrinOutcome o = quorrin({"dump", "-l"}, ext, root);
    EXPECT_EQ(o.status, 0) << o.err;
    return orvtest::linkTableRows(o.out);
  }
  // The status word of a link table line (its tenth field).
  static int statusOf(const std::string& line) { return orvtest::linkStatusOf(line); }

  // Both consoles (or the master alone) up to OPERATIONAL, the master's
  // tables in.
  void startConsoles(bool withBackup = true) {
    first = &cluster.startMaster({.args = options, .scale = scale});
    masterExt = first->extPort();
    ASSERT_TRUE(cluster.waitOperational(*first)) << first->log(kInitLog);
    ASSERT_TRUE(first->waitForLog(kRouteLog, kAdapterDone, adapters())) << "every adapter's tables";
    ASSERT_TRUE(first->waitForLog(kRecovLog, "main: Device DB ready."));
    if (!withBackup) return;
    second = &cluster.startBackup({.args = options, .scale = scale});
    backupExt = second->extPort();
    ASSERT_TRUE(cluster.waitOperational(*second)) << second->log(kInitLog);
    ASSERT_TRUE(second->waitForLog(kRecovLog, "main: Device DB ready."));
  }
  // The lines of `text` that hold `what`.
  static std::string linesWith(const std::string& text, const std::string& what) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.find(what) != std::string::npos) out += line + "\n";
    return out;
  }
  // No console lost a request, failed to de-register or met a message it
  // could not handle. Copies of another client's replies are dropped when
  // they name no queue of this console (quorrin's, a tool's) or carry an
  // error: nobody here asked for them.
  void expectNothingLost() {
    static const char* const kTrouble[] = {
        "Unknown message type", "Could not de-register", "Unknown ASYNC received", "Unknown Broadcast received",
        "Send Packet Dropped",  "Recv packet dropped",   "no open connection",     "dropped a late reply",
        "originated from ZOV",  "is not of its class"};
    for (const OrvdProcess* console : {first, second})
      for (const char* log : {kCommLog, kInitLog, kRouteLog, kRecovLog}) {
        if (console == nullptr) continue;
        const std::string text = console->log(log);
        for (const char* t : kTrouble)
          EXPECT_EQ(linesWith(text, t), "") << log << (console == first ? " of the master" : " of the backup");
        EXPECT_EQ(countOf(text, "unknown MSGQ"),
                  countOf(text, "NewBroadcast: packet destined to OUTPUT or unknown MSGQ received - no message made!"))
            << log;
      }
  }

  std::uint32_t reg(const End& e, unsigned addr) {
    const std::string v =
        ctl().command("reg " + std::to_string(e.frame) + " " + std::to_string(e.cage) + " " + std::to_string(e.chip) + " " +
                      std::to_string(addr))
            .at(0);
    return static_cast<std::uint32_t>(std::stoul(v.substr(v.find(' ') + 1), nullptr, 0));
  }
  // The chip's error enables and its error and status registers.
  std::vector<std::uint32_t> registers(const End& e) {
    std::vector<std::uint32_t> v;
    for (unsigned a = 0x23; a <= 0x29; ++a) v.push_back(reg(e, a));
    v.push_back(reg(e, 0x11e));
    return v;
  }

  // The route and path valid words of every adapter carry the size class.
  void expectEveryAdapterValid() {
    for (const orvtest::ClusterCec& c : cecs())
      for (unsigned chip = 0; chip < 2; ++chip)
        for (std::uint32_t base : {0x30u, 0x70u})
          EXPECT_EQ(ctl().cspTable(c.frame, c.cage, 3, base + 4 * chip, 4), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(nsbs), 0, 0, 0}))
              << "f" << c.frame << "-" << c.cage << " chip " << chip << " MP word " << base;
  }

  // The switch-to-switch cables of the description, NSB end first.
  std::vector<std::pair<End, End>> switchCables() {
    std::vector<std::pair<End, End>> out;
    std::istringstream in(cluster.clusterText());
    for (std::string line; std::getline(in, line);) {
      End a, b;
      if (std::sscanf(line.c_str(), "cable sw:%u:%u:%u:%u sw:%u:%u:%u:%u", &a.frame, &a.cage, &a.chip, &a.port,
                      &b.frame, &b.cage, &b.chip, &b.port) == 8 &&
          (a.frame != b.frame || a.cage != b.cage))
        out.push_back({b, a});
    }
    return out;
  }

  // An adapter's own route tables, the ones its packets follow: route set k
  // of chip `chip`, one word per destination endpoint id.
  std::vector<std::uint64_t> routeSet(const hwsim::Cec& c, unsigned chip, unsigned k) {
    const auto b = ctl().cspTable(c.frame, c.cage, 0x8005, chip * 0x8000u + k * 0x2000u, 8 * endpoints());
    std::vector<std::uint64_t> words;
    for (std::size_t e = 0; e + 8 <= b.size(); e += 8) {
      std::uint64_t word = 0;
      for (std::size_t j = 0; j < 8; ++j) word = word << 8 | b[e + j];
      words.push_back(word);
    }
    return words;
  }
  // Every route word of every adapter, by (cec, chip, set).
  std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<std::uint64_t>> allRoutes(
      const hwsim::ClusterModel& model) {
    std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<std::uint64_t>> all;
    for (unsigned i = 0; i < model.cecs.size(); ++i)
      for (unsigned chip = 0; chip < 2; ++chip)
        for (unsigned k = 0; k < 4; ++k) all[{i, chip, k}] = routeSet(model.cecs[i], chip, k);
    return all;
  }

  struct RouteWalks {
    std::vector<std::string> faults;
    std::map<unsigned, std::pair<unsigned, unsigned>> endOf;  // entry -> (cec index, chip)
    int walked = 0;
    int cut = 0;  // words that reach an adapter over `full` only
    std::set<unsigned> cutCecs;  // the CECs (model index) of such words
  };
  // Walks every non-empty word of every adapter's four route sets through
  // `model`'s wiring. A word that ends at an empty node port there is a
  // route to an endpoint without an adapter, unless it reaches an adapter
  // over the `full` wiring: then the model's missing cable cut it.
  RouteWalks walkRoutes(const hwsim::ClusterModel& model, const hwsim::ClusterModel& full) {
    hwsim::GenerateOptions g;
    g.nsbs = nsbs;
    g.cecs = 8;
    g.planes = 2;
    const orvtest::RouteWalker walker(model, g), fullWalker(full, g);
    RouteWalks r;
    for (const auto& [at, words] : allRoutes(model)) {
      const auto [i, chip, k] = at;
      const std::string where = "cec " + std::to_string(i) + " chip " + std::to_string(chip) + " set " +
                                std::to_string(k) + " entry ";
      for (std::size_t e = 0; e < words.size(); ++e) {
        if (words[e] == 0) continue;
        const orvtest::RouteWalker::Walk w = walker.fromAdapter(i, chip, words[e]);
        if (!w.ok) {
          const orvtest::RouteWalker::Walk f = fullWalker.fromAdapter(i, chip, words[e]);
          if (f.ok && f.end.kind == orvtest::RouteWalker::Device::Adapter) {
            ++r.cut;
            r.cutCecs.insert(i);
            r.faults.push_back(where + std::to_string(e) + " cut: " + w.fault);
            continue;
          }
          // A route to a node port with no adapter cabled: an empty endpoint.
          if (w.end.kind == orvtest::RouteWalker::Device::None && w.path.size() > 1 &&
              w.path.back().kind == orvtest::RouteWalker::Device::Switch)
            continue;
        }
        ++r.walked;
        if (!w.ok || w.end.kind != orvtest::RouteWalker::Device::Adapter) {
          r.faults.push_back(where + std::to_string(e) + ": " + w.fault + " ends at " +
                             orvtest::RouteWalker::describe(w.end));
          continue;
        }
        const auto to = std::make_pair(w.end.unit, w.end.chip);
        const auto [it, fresh] = r.endOf.emplace(static_cast<unsigned>(e), to);
        if (!fresh && it->second != to)
          r.faults.push_back(where + std::to_string(e) + " ends at " + orvtest::RouteWalker::describe(w.end));
      }
    }
    return r;
  }
  // Every non-empty word walks to an adapter, and one entry leads every
  // adapter to the same one: the entry's endpoint; every adapter is some
  // entry's. Returns the adapter each entry leads to.
  std::map<unsigned, std::pair<unsigned, unsigned>> expectEveryRouteWalks(const hwsim::ClusterModel& model) {
    return expectEveryRouteWalks(model, model);
  }
  std::map<unsigned, std::pair<unsigned, unsigned>> expectEveryRouteWalks(const hwsim::ClusterModel& model,
                                                                         const hwsim::ClusterModel& full) {
    const RouteWalks r = walkRoutes(model, full);
    for (const std::string& f : r.faults) ADD_FAILURE() << f;
    EXPECT_GT(r.walked, 0);
    std::set<std::pair<unsigned, unsigned>> reached;
    for (const auto& [entry, at] : r.endOf) reached.insert(at);
    EXPECT_EQ(reached.size(), static_cast<std::size_t>(adapters()));
    return r.endOf;
  }
  static hwsim::ClusterModel modelOf(const std::string& text) {
    auto parsed = hwsim::parseCluster(text);
    EXPECT_TRUE(std::holds_alternative<hwsim::ClusterModel>(parsed));
    return std::get<hwsim::ClusterModel>(std::move(parsed));
  }
  // The switch cable that carries the most routes (the chip pair on two
  // boards that most walks over the whole wiring step across), NSB end
  // first, and the wiring without it.
  void busiestCable(const hwsim::ClusterModel& wired, End& nsb, End& isb, hwsim::ClusterModel& pulled) {
    const auto cables = switchCables();
    ASSERT_FALSE(cables.empty());
    hwsim::GenerateOptions g;
    g.nsbs = nsbs;
    g.cecs = 8;
    g.planes = 2;
    const orvtest::RouteWalker walker(wired, g);
    std::map<std::pair<unsigned, unsigned>, int> across;  // (board * 8 + chip) pair -> walks
    for (const auto& [at, words] : allRoutes(wired))
      for (std::uint64_t word : words) {
        if (word == 0) continue;
        const auto w = walker.fromAdapter(std::get<0>(at), std::get<1>(at), word);
        if (!w.ok || w.end.kind != orvtest::RouteWalker::Device::Adapter) continue;
        for (std::size_t i = 1; i < w.path.size(); ++i) {
          const auto& x = w.path[i - 1];
          const auto& y = w.path[i];
          if (x.kind != orvtest::RouteWalker::Device::Switch || y.kind != orvtest::RouteWalker::Device::Switch ||
              x.unit == y.unit)
            continue;
          const unsigned p = x.unit * 8 + x.chip, q = y.unit * 8 + y.chip;
          ++across[{std::min(p, q), std::max(p, q)}];
        }
      }
    auto unitOf = [&](const End& e) {
      for (unsigned b = 0; b < wired.switches.size(); ++b)
        if (wired.switches[b].frame == e.frame && wired.switches[b].cage == e.cage) return b * 8 + e.chip;
      return ~0u;
    };
    int most = 0;
    for (const auto& [n, i] : cables) {
      const unsigned p = unitOf(n), q = unitOf(i);
      const auto it = across.find({std::min(p, q), std::max(p, q)});
      if (it != across.end() && it->second > most) {
        most = it->second;
        nsb = n;
        isb = i;
      }
    }
    ASSERT_GT(most, 0) << "no switch cable carries a route";
    pulled = wired;
    std::erase_if(pulled.cables, [&](const hwsim::Cable& k) {
      return k.a.kind == hwsim::EndKind::Switch && k.b.kind == hwsim::EndKind::Switch &&
             ((k.a.frame == nsb.frame && k.a.cage == nsb.cage && k.a.chip == nsb.chip && k.a.port == nsb.port) ||
              (k.b.frame == nsb.frame && k.b.cage == nsb.cage && k.b.chip == nsb.chip && k.b.port == nsb.port));
    });
    ASSERT_EQ(pulled.cables.size() + 1, wired.cables.size());
  }
  // The cable pulled at its NSB end with the Link Synchronization Failure
  // attention of the port (row 6: register 5, bit 16 + port from the top).
  void pull(const End& nsb) {
    const std::string board = std::to_string(nsb.frame) + " " + std::to_string(nsb.cage);
    const std::string chip = std::to_string(nsb.chip);
    for (unsigned r = 4; r <= 10; ++r) ctl().command("reg " + board + " " + chip + " " + std::to_string(r) + " 0");
    ctl().command("reg " + board + " " + chip + " 5 " + std::to_string(1u << (15 - nsb.port)));
    ctl().command("uncable " + nsb.text());
    ctl().command("dcaasync " + board + " attn " + chip);
  }
  // The operator's re-route: each CEC asked for its system information with
  // re-routing on (the route task's manual option 23).
  void reroute(int ext, const TempRoot& root, const std::vector<orvtest::ClusterCec>& which) {
    for (const orvtest::ClusterCec& c : which) {
      const orvtest::QuorrinOutcome o =
          quorrin({"orv", "-I", "-q", "3", "-r", "23", "-i", "1", "-w", "1", "-e", "0", "-y", "1", "-f",
                   std::to_string(c.frame), "-c", std::to_string(c.cage), "-h", "0"},
                  ext, root);
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, "0\n");
    }
  }

  bool windowsClosed() {
    for (const orvtest::ClusterCec& c : cecs())
      if (ctl().command("csp " + std::to_string(c.frame) + " " + std::to_string(c.cage)).at(0).find("window closed") ==
          std::string::npos)
        return false;
    return true;
  }

  // The steps of the cluster's life (the numbers of the list above).

  // 1. The busiest switch-to-switch cable (`nsb` to `isb`; `pulled` is the
  // wiring without it) pulled, the routes over it re-routed, and the cable
  // put back.
  void pullTheCableAndPutItBack(const hwsim::ClusterModel& wired, const End& nsb, const End& isb,
                                const hwsim::ClusterModel& pulled) {
    expectEveryRouteWalks(wired);
    const auto table = linkTable();
    ASSERT_TRUE(table.count(nsb.key()) && table.count(isb.key())) << nsb.key() << " / " << isb.key();
    const int nsbStatus = statusOf(table.at(nsb.key())), isbStatus = statusOf(table.at(isb.key()));
    ASSERT_NE(nsbStatus, 13);
    ASSERT_NE(isbStatus, 13);
    pull(nsb);
    const std::string down = " frame " + std::to_string(nsb.frame) + " cage " + std::to_string(nsb.cage) + " chip " +
                             std::to_string(nsb.chip) + " port " + std::to_string(nsb.port) + " is 13.";
    EXPECT_TRUE(first->waitForLog(kRecovLog, down)) << first->log(kRecovLog);
    EXPECT_TRUE(first->waitForLog(kRouteLog, "SwitchLinkDown. port=" + std::to_string(nsb.port)));
    EXPECT_TRUE(second->waitForLog(kRouteLog, "SwitchLinkDown. port=" + std::to_string(nsb.port)));
    EXPECT_TRUE(orvtest::waitUntil([&] {
      const auto t = linkTable();
      return statusOf(t.at(nsb.key())) == 13 && statusOf(t.at(isb.key())) == 13;
    })) << linkTable().at(nsb.key())
        << "\n"
        << linkTable().at(isb.key());
    expectEveryAdapterValid();
    // The link-down notice changes no table by itself: the routes over the
    // pulled cable are cut until a re-route.
    const auto beforeRepair = allRoutes(wired);
    EXPECT_GT(walkRoutes(pulled, wired).cut, 0);

    // The re-route: each CEC asked for its system information with re-routing
    // on; the reply repairs every ready adapter's routes around the bad link
    // and writes the repaired words as deltas into the adapters' own tables.
    const int repaired = countOf(first->log(kRouteLog), "handleBadpath: The repaired routes will be downloaded.");
    const int replies = countOf(first->log(kRouteLog), "GetSysInfo reply: Adapters");
    reroute(masterExt, master, cecs());
    EXPECT_TRUE(first->waitForLog(kRouteLog, "GetSysInfo reply: Adapters", replies + static_cast<int>(cecs().size())));
    EXPECT_TRUE(orvtest::waitUntil([&] { return walkRoutes(pulled, wired).cut == 0 && windowsClosed(); },
                                   std::chrono::seconds(90)))
        << "routes still cut: " << walkRoutes(pulled, wired).cut;
    // The route log is written out in the background: its line can reach
    // the file after the repaired words reach the adapters.
    EXPECT_TRUE(first->waitForLog(kRouteLog, "handleBadpath: The repaired routes will be downloaded.", repaired + 1));
    const auto repairedRoutes = allRoutes(wired);
    EXPECT_NE(repairedRoutes, beforeRepair);
    {
      SCOPED_TRACE("after the pull and the re-route");
      // No word to an adapter leaves by the pulled port; each still reaches it.
      expectEveryRouteWalks(pulled, wired);
    }
    expectEveryAdapterValid();

    ctl().command("cable " + nsb.text() + " " + isb.text());
    EXPECT_TRUE(orvtest::waitUntil(
        [&] {
          const auto t = linkTable();
          return statusOf(t.at(nsb.key())) == nsbStatus && statusOf(t.at(isb.key())) == isbStatus;
        },
        std::chrono::seconds(90)))
        << linkTable().at(nsb.key()) << "\n"
        << linkTable().at(isb.key());
    // The link coming up goes to recovery only: the detours stay, and they
    // walk over the whole wiring as well.
    EXPECT_EQ(allRoutes(wired), repairedRoutes);
    expectEveryRouteWalks(wired);
    expectEveryAdapterValid();
  }

  // 2. An adapter cable moved to a free node port.
  void moveAnAdapterCable(const hwsim::ClusterModel& wired) {
    hwsim::ClusterModel model = wired;
    ASSERT_TRUE(orvtest::waitUntil([&] { return windowsClosed(); }));
    const auto before = expectEveryRouteWalks(model);

    std::set<std::tuple<unsigned, unsigned, unsigned, unsigned>> used;
    hwsim::Cable* moved = nullptr;
    for (hwsim::Cable& k : model.cables) {
      for (const hwsim::CableEnd* e : {&k.a, &k.b})
        if (e->kind == hwsim::EndKind::Switch) used.insert({e->frame, e->cage, e->chip, e->port});
      if (!moved && (k.a.kind == hwsim::EndKind::Adapter) != (k.b.kind == hwsim::EndKind::Adapter)) moved = &k;
    }
    ASSERT_NE(moved, nullptr);
    hwsim::CableEnd& sw = moved->a.kind == hwsim::EndKind::Switch ? moved->a : moved->b;
    hwsim::CableEnd to = sw;
    bool found = false;
    for (unsigned chip = 4; chip < 8 && !found; ++chip)
      for (unsigned port = 0; port < 4 && !found; ++port)
        if (!used.count({sw.frame, sw.cage, chip, port})) {
          to.chip = chip;
          to.port = port;
          found = true;
        }
    ASSERT_TRUE(found);
    const End fromEnd{sw.frame, sw.cage, sw.chip, sw.port}, toEnd{to.frame, to.cage, to.chip, to.port};
    const int done = countOf(first->log(kRouteLog), kAdapterDone);
    ctl().command("recable " + fromEnd.text() + " " + toEnd.text());
    sw = to;
    ASSERT_TRUE(first->waitForLog(kRouteLog, "SmaRecable - Route table magic number is"))
        << first->log(kRouteLog);
    ASSERT_TRUE(first->waitForLog(kRouteLog, kAdapterDone, done + 1));
    ASSERT_TRUE(orvtest::waitUntil([&] { return windowsClosed(); }));
    {
      SCOPED_TRACE("after the move " + fromEnd.text() + " -> " + toEnd.text());
      // Each endpoint's entry still leads to its adapter, the moved one's
      // to its new port; the entry of that port's connection leads there too.
      const auto after = expectEveryRouteWalks(model);
      for (const auto& [entry, at] : before) {
        ASSERT_TRUE(after.count(entry)) << "entry " << entry;
        EXPECT_EQ(after.at(entry), at) << "entry " << entry;
      }
      EXPECT_EQ(after.size(), before.size() + 1);
    }
    expectEveryAdapterValid();
  }

  // 4. Diagnostics on the good cable `nsb` to `isb`, and on it made faulty.
  void diagnoseTheCable(const End& nsb, const End& isb) {
    const auto before = registers(nsb), beforeFar = registers(isb);
    const auto ports = linkTable();
    const std::vector<std::string> at = {"-f", std::to_string(nsb.frame), "-c", std::to_string(nsb.cage), "-h",
                                         std::to_string(nsb.chip),   "-p", std::to_string(nsb.port)};
    auto diag = [&](const char* test) {
      std::vector<std::string> args = {"diag", "-t", test};
      args.insert(args.end(), at.begin(), at.end());
      return quorrin(args, masterExt, master);
    };
    const orvtest::QuorrinOutcome verify = diag("0");
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, "0");
    const orvtest::QuorrinOutcome line = diag("1");
    EXPECT_EQ(line.status, 0) << line.err;
    EXPECT_EQ(line.out, "0");
    EXPECT_EQ(registers(nsb), before);
    EXPECT_EQ(registers(isb), beforeFar);

    const int lineEntries = countOf(first->log(kEventLog), "\"Line Contin.\"");
    ctl().command("line " + nsb.text() + " faulty");
    const orvtest::QuorrinOutcome bad = diag("1");
    EXPECT_EQ(bad.out, "23") << "a line that carries no good pattern: " << bad.err;
    EXPECT_EQ(countOf(first->log(kEventLog), "\"Line Contin.\""), lineEntries + 1);
    ctl().command("line " + nsb.text() + " whole");
    EXPECT_EQ(registers(nsb), before);
    EXPECT_EQ(registers(isb), beforeFar);
    const auto after = linkTable();
    EXPECT_EQ(after.at(nsb.key()), ports.at(nsb.key()));
    EXPECT_EQ(after.at(isb.key()), ports.at(isb.key()));
    EXPECT_THAT(first->log(kEventLog), HasSubstr("LinkVerifEnd"));
    EXPECT_THAT(first->log(kEventLog), HasSubstr("LineContEnd"));
  }

  // 5. The switch board of `nsb` powered off and on.
  void powerCycleTheBoardOf(const End& nsb) {
    const std::string f = std::to_string(nsb.frame), c = std::to_string(nsb.cage);
    const std::string begins = "SystemEvent 4031 SwtInitBeg " + f + " " + c;
    const int inits = countOf(first->log(kEventLog), begins);
    const orvtest::QuorrinOutcome off = quorrin({"pwr", "-S", "0", "-f", f, "-c", c});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "0");
    const orvtest::QuorrinOutcome on = quorrin({"pwr", "-S", "1", "-f", f, "-c", c});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "0");
    EXPECT_TRUE(first->waitForLog(kEventLog, begins, inits + 1)) << first->log(kEventLog);
    const orvtest::QuorrinOutcome env = quorrin({"pwr", "-E", "-f", f, "-c", c});
    EXPECT_EQ(env.status, 0);
    EXPECT_THAT(env.out, HasSubstr("800 1200 2400 350")) << "a powered cage's readings";
    expectEveryAdapterValid();
  }

  // 6. The VPD database and pelvane.
  void checkTheVpdDatabase() {
    ASSERT_TRUE(orvtest::installQuorrin(master));
    const hwsim::ClusterModel model = modelOf(cluster.clusterText());
    // Each switch board's machine type and serial as its image holds them.
    for (const hwsim::SwitchBoard& b : model.switches) {
      const std::string f = std::to_string(b.frame), c = std::to_string(b.cage);
      const std::string hex = ctl().command("vpd " + f + " " + c + " 0x01").at(0).substr(5);
      std::string text;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
      const std::string want = f + " " + c + " " + text.substr(0, 8).c_str() + "*" + text.substr(8, 7).c_str() + "\n";
      orvtest::QuorrinOutcome o;
      EXPECT_TRUE(orvtest::waitUntil([&] {
        o = pelvane({"-y", "switch", "-f", f, "-c", c});
        return o.status == 0 && o.out == want;
      })) << o.out << o.err << " wanted " << want;
    }
    // One line per frame of the network's switch boards, with the frame's
    // machine type and serial.
    std::set<unsigned> frames;
    for (const hwsim::SwitchBoard& b : model.switches) frames.insert(b.frame);
    const orvtest::QuorrinOutcome bpas = pelvane({"-y", "bpa", "-n", "1"});
    EXPECT_EQ(bpas.status, 0) << bpas.err;
    for (unsigned f : frames) {
      const std::string m = hwsim::defaultFrameMtms(f);
      EXPECT_THAT(bpas.out, HasSubstr(std::to_string(f) + " 255 " + m.substr(0, 8) + "*" + m.substr(8) + "\n"));
    }
    EXPECT_EQ(countOf(bpas.out, "\n"), static_cast<int>(frames.size())) << bpas.out;
  }

  // 7. Microcode: one FRU through dunmarl, one through mendrel, one adapter
  // through quorrin.
  void installMicrocode() {
    // hwsim's view of a FRU: "level 0x..., checksum 0x..." and the like.
    auto fru = [&](unsigned cage, unsigned id) {
      std::map<std::string, std::string> out;
      std::istringstream in(ctl().command("fru 1 " + std::to_string(cage) + " " + std::to_string(id)).at(0));
      for (std::string k, v; in >> k >> v;) out[k] = v;
      return out;
    };
    auto hex = [](std::uint32_t v) {
      char b[16];
      std::snprintf(b, sizeof b, "0x%x", v);
      return std::string(b);
    };
    orvtest::ImageSpec dca, mda;
    dca.level = 0xe523;
    mda.level = 0x0102;
    orvtest::writeDcfFile(master, "dcaf.img", orvtest::packetImage(dca));
    orvtest::writeDcfFile(master, "mdaf.img", orvtest::packetImage(mda));
    orvtest::writeDcfFile(master, "dcf.2533", orvtest::dcfFile(0x2533, {orvtest::dcfRecord(0x46, "dcaf.img", 0xe523, 2)}));
    orvtest::writeDcfFile(master, "dcf.2534", orvtest::dcfFile(0x2534, {orvtest::dcfRecord(0x52, "mdaf.img", 0x0102, 2)}));

    // dunmarl: the DCA of cage 8 alone; the other cages' DCAs keep theirs.
    orvtest::QuorrinOutcome o = tool("dunmarl", {"-d", "-v", "2533", "-t", "46", "-i", "90", "-c", "8", "-p", "100"});
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, HasSubstr(" 1 Fru(s) installed successfully.\n")) << o.out;
    EXPECT_EQ(fru(8, 0x90)["level"], "0xe523");
    EXPECT_EQ(fru(8, 0x90)["checksum"], hex(orvtest::imageChecksum(dca)));
    o = tool("dunmarl", {"-lf", "-p", "100"});
    EXPECT_THAT(o.out, HasSubstr("id: 0x90\ttype: 0x46\tcage: 0x8\tucode: 0xe523\n")) << o.out;
    EXPECT_EQ(countOf(o.out, "\ttype: 0x46\tcage: 0x"), 8);
    EXPECT_EQ(countOf(o.out, "\ttype: 0x46\tcage: 0x") - countOf(o.out, "ucode: 0xe523"), 7);

    // mendrel: the frame installed from a DCF that names the MDA alone.
    o = tool("mendrel", {"installframe", "2534", "-m", hwsim::defaultFrameMtms(1)});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "0 0 0 0 0 0\n");
    EXPECT_EQ(fru(8, 0x98)["level"], "0x102");
    o = tool("mendrel", {"listfrus", "-p", "100"});
    EXPECT_THAT(o.out, HasSubstr("\n98 52 8 98 102 ")) << o.out;
    EXPECT_THAT(o.out, HasSubstr("\n90 46 8 90 e523 ")) << o.out;
    EXPECT_THAT(orvtest::readFile(master.path("/var/qel/correctiveservice/frame/last_installed")),
                HasSubstr("\n2534 "));

    // quorrin adptucode: one CEC's adapters take a new level.
    const orvtest::ClusterCec& c = cecs().back();
    const std::string f = std::to_string(c.frame), g = std::to_string(c.cage);
    master.write(std::string(orvtest::kAdapterUcodeFolder) + "LVL00007.ucode", orvtest::adapterUcodeImage("LVL00007"));
    const int downloads = countOf(first->log(kEventLog), "SystemEvent 4083 UcodeDwnld " + f + " " + g);
    o = quorrin({"adptucode", "-D", f + "," + g, "-T", "LVL00007"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "0\n");
    EXPECT_TRUE(first->waitForLog(kInitLog, "FINISH UCODE DOWNLOAD for f" + f + "-" + g + ", YOU CAN POWER OFF"))
        << first->log(kInitLog);
    EXPECT_TRUE(first->waitForLog(kEventLog, "SystemEvent 4083 UcodeDwnld " + f + " " + g, downloads + 1));
    EXPECT_EQ(countOf(first->log(kEventLog), "SystemEvent 4083 UcodeDwnld " + f + " " + g), downloads + 1);
    const auto level = ctl().cspTable(c.frame, c.cage, 8, 8, 8);
    EXPECT_EQ(std::string(level.begin(), level.end()), "LVL00007");
    o = quorrin({"adptucode", "-P"});
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, HasSubstr(f + " " + g + " LVL00007\n"));
  }

  // 8. The console's script through quorrin orv -s.
  void runTheConsoleScript() {
    ASSERT_TRUE(orvtest::waitUntil([&] { return countOf(orvtest::readFile(master.path("/orvtest.in")), "STOP") > 0; }));
    const std::string script = orvtest::readFile(master.path("/orvtest.in"));
    const int blocks = countOf(script, "GETSMAFRAME");  // one block per CSP port
    EXPECT_EQ(blocks, static_cast<int>(cecs().size())) << script;
    const std::uint64_t mark = ctl().record().back().index + 1;
    const orvtest::QuorrinOutcome run = quorrin({"orv", "-s"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0\n");
    ASSERT_TRUE(first->waitForLog(kCommLog, ">>> PktTbl finished command execution <<<"))
        << first->log(kCommLog);
    const std::string out = orvtest::readFile(master.path("/orvtest.out"));
    EXPECT_THAT(out, Not(HasSubstr("TIMEOUT")));
    EXPECT_THAT(out, Not(HasSubstr("unexpected reply")));
    EXPECT_EQ(countOf(out, "CEC Get SMA Frame Number OK\n"), blocks) << out;
    EXPECT_EQ(countOf(out, "CEC Get Time of Day OK\n"), blocks) << out;
    // Each CEC's service processor port was asked its frame number (type
    // 101), as the script's GETSMAFRAME lines name; the request goes out
    // before the block's SET, so its location word is the last SET's.
    std::set<std::uint32_t> asked;
    for (const HwsimControl::Frame& f : ctl().record(mark))
      if (f.major() == 0x40 && f.msgtype() == 101) asked.insert(f.vport());
    for (const orvtest::ClusterCec& c : cecs()) EXPECT_TRUE(asked.count(c.vport)) << "port " << c.vport;
  }

  // 9. The master stopped: the backup takes over, the link of `nsb` in its
  // table.
  void stopTheMasterForTheBackup(const End& nsb) {
    ASSERT_EQ(first->stop(), 0);
    ASSERT_TRUE(second->waitForLog(kCommLog, "COMM_TASK - ORV change to Master Network Manager"))
        << second->log(kCommLog);
    ASSERT_TRUE(second->waitForLog(kRouteLog, "ChangeToSnm. I am now the Master orvd."));
    const orvtest::QuorrinOutcome dump = quorrin({"dump", "-l"}, backupExt, backup);
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_THAT(dump.out, HasSubstr(nsb.key() + " "));
    expectEveryAdapterValid();
    EXPECT_TRUE(second->running());
  }

  // The size class (endpoints per plane) and the time scale: 64 and 100 in
  // the suite; the road bench sets ORV_LIFE_CLASS (up to 512) and
  // ORV_LIFE_SCALE.
  static unsigned classNsbs() {
    const char* v = std::getenv("ORV_LIFE_CLASS");
    const unsigned n = v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) / 16 : 4;
    for (unsigned ok : {1u, 2u, 3u, 4u, 8u, 16u, 32u})
      if (n == ok) return n;
    return 4;
  }
  static std::string classScale() {
    const char* v = std::getenv("ORV_LIFE_SCALE");
    return v && *v ? v : "100";
  }
  unsigned nsbs = classNsbs();
  int endpoints() const { return 32 * static_cast<int>(nsbs); }  // both planes
  int adapters() const { return 2 * static_cast<int>(cecs().size()); }
  std::string scale = classScale();  // the daemons' time scale
  std::vector<std::string> options;  // the daemons' options
  orvtest::ClusterScenario cluster{{.boards = nsbs, .cecs = 8, .planes = 2, .options = {"--bpas", "2"}},
                                   {.file = "/life.cluster", .twoConsoles = true, .scale = classScale()}};
  const TempRoot& master = cluster.root();
  const TempRoot& backup = cluster.backupRoot();
  const std::vector<orvtest::ClusterCec>& cecs() const { return cluster.cecs(); }
  OrvdProcess* first = nullptr;   // the master console
  OrvdProcess* second = nullptr;  // the backup
  int masterExt = 0, backupExt = 0;
};

TEST_F(ClusterLife, OneRunningClusterLivesThroughItsChanges) {
  ASSERT_NO_FATAL_FAILURE(startConsoles());
  expectEveryAdapterValid();

  const hwsim::ClusterModel wired = modelOf(cluster.clusterText());
  ASSERT_TRUE(orvtest::waitUntil([&] { return windowsClosed(); }));
  End nsb, isb;
  hwsim::ClusterModel pulled;
  ASSERT_NO_FATAL_FAILURE(busiestCable(wired, nsb, isb, pulled));
  SCOPED_TRACE("cable " + nsb.text() + " " + isb.text());
  ASSERT_NO_FATAL_FAILURE(pullTheCableAndPutItBack(wired, nsb, isb, pulled));
  ASSERT_NO_FATAL_FAILURE(moveAnAdapterCable(wired));
  ASSERT_NO_FATAL_FAILURE(diagnoseTheCable(nsb, isb));
  ASSERT_NO_FATAL_FAILURE(powerCycleTheBoardOf(nsb));
  ASSERT_NO_FATAL_FAILURE(checkTheVpdDatabase());
  ASSERT_NO_FATAL_FAILURE(installMicrocode());
  ASSERT_NO_FATAL_FAILURE(runTheConsoleScript());
  ASSERT_NO_FATAL_FAILURE(stopTheMasterForTheBackup(nsb));
  expectNothingLost();
}

// Step 3 with its own master: run with -x (the analysis leaves the
// reporting of an error alone, so only the flood's mask and its restore
// touch the enable registers) and at a slower scale, so that a hundred
// attentions fit the flood window (60 s) and the link-down minute (12 s)
// is long enough to be watched. No backup: a backup follows the master's
// register reads by their broadcasts and, in a storm, falls behind by its
// reply waits; what it does with a flood is the recovery scenario's.
class ClusterLifeStorm : public ClusterLife {
 protected:
  ClusterLifeStorm() {
    scale = "5";
    options = {"-x"};
  }
};

//   3. An attention storm on one switch board: the board masked for its
//      link-down minute and restored exactly afterwards, the console
//      answering quorrin throughout.
TEST_F(ClusterLifeStorm, AnAttentionStormOnOneBoardIsMaskedAndRestored) {
  ASSERT_NO_FATAL_FAILURE(startConsoles(false));
  const End nsb = switchCables().at(0).first;
  const std::string board = std::to_string(nsb.frame) + " " + std::to_string(nsb.cage);
  const std::string flood = "Frame " + std::to_string(nsb.frame) + ", Cage " + std::to_string(nsb.cage);
  auto boardRegisters = [&] {
    std::map<unsigned, std::vector<std::uint32_t>> v;
    for (unsigned c = 0; c < 8; ++c) v[c] = registers(End{nsb.frame, nsb.cage, c, 0});
    return v;
  };
  // Every adapter's switch port comes up with its CEC after OPERATIONAL;
  // the storm begins once their enables are set and answered.
  const int links = 2 * static_cast<int>(cecs().size());
  ASSERT_TRUE(first->waitForLog(kRecovLog, "main: Link at nwk ", links)) << first->log(kRecovLog);
  ASSERT_TRUE(cluster.waitLinkEnables(*first, links)) << first->log(kInitLog);
  const auto before = boardRegisters();
  auto statuses = [&] {
    std::map<std::string, int> out;
    for (const auto& [key, line] : linkTable())
      if (key.rfind(board + " ", 0) == 0) out[key] = statusOf(line);
    return out;
  };
  const auto statusBefore = statuses();
  ASSERT_EQ(statusBefore.size(), 64u);
  auto answers = [&](int ext, const TempRoot& root) {
    const orvtest::QuorrinOutcome o = quorrin({"dump", "-l"}, ext, root);
    return o.status == 0 && o.out.find(nsb.key()) != std::string::npos;
  };

  // A hundred LCRC Threshold Errors of chip 4 port 0, one after another.
  for (unsigned r = 4; r <= 10; ++r) ctl().command("reg " + board + " 4 " + std::to_string(r) + " 0");
  ctl().command("reg " + board + " 4 4 " + std::to_string(0x00800000u));
  ctl().command("dcaasync " + board + " attn 4 count=100");
  EXPECT_TRUE(answers(masterExt, master)) << "during the storm";
  const char* const disabled = "WorkArea::addError: Link Flooding Threshold reached. Link disabled for 1 minute(s).\n";
  ASSERT_TRUE(first->waitForLog(kRecovLog, disabled)) << first->log(kRecovLog);
  EXPECT_THAT(first->log(kRecovLog), HasSubstr(flood + ", Link Flood Count = 100/100\n"));
  ASSERT_TRUE(first->waitForLog(kRecovLog, "main: SNM ACKed Switch Chip Attention Packet with", 100));

  // Masked for the minute: the noise rows of every chip off, every port of
  // the board at ERROR_THRESHOLD_REACHED (19), and quorrin still answers.
  for (unsigned c = 0; c < 8; ++c)
    EXPECT_NE(registers(End{nsb.frame, nsb.cage, c, 0}), before.at(c)) << "chip " << c << " masked";
  for (const auto& [key, status] : statuses()) EXPECT_EQ(status, 19) << key;
  EXPECT_TRUE(answers(masterExt, master)) << "the master while the board is masked";
  ASSERT_THAT(first->log(kRecovLog), Not(HasSubstr("reenableLink: Reenabling Link")))
      << "the link-down minute ended before the masked board was looked at";

  // After the minute: every register and status as before.
  ASSERT_TRUE(first->waitForLog(kRecovLog, "main: 1 links were reenabled.\n")) << first->log(kRecovLog);
  EXPECT_EQ(boardRegisters(), before);
  EXPECT_TRUE(orvtest::waitUntil([&] { return statuses() == statusBefore; })) << "the board's link statuses";
  EXPECT_TRUE(answers(masterExt, master));
  expectEveryAdapterValid();
  expectNothingLost();
}

//   9. (during step 1) The master stopped while it writes the re-route's
//      deltas: the backup takes over with the pulled link marked down at
//      both ends (from its copies of the master's reads, or, where it
//      missed them, from its own reads of the receiver states as it becomes
//      master), and the re-route run again on it finishes them; every word
//      to an adapter then reaches it without the pulled cable.
TEST_F(ClusterLife, TheBackupFinishesTheReRouteTheMasterWasWriting) {
  ASSERT_NO_FATAL_FAILURE(startConsoles());
  ASSERT_TRUE(orvtest::waitUntil([&] { return windowsClosed(); }));
  const hwsim::ClusterModel wired = modelOf(cluster.clusterText());
  End nsb, isb;
  hwsim::ClusterModel pulled;
  ASSERT_NO_FATAL_FAILURE(busiestCable(wired, nsb, isb, pulled));
  SCOPED_TRACE("cable " + nsb.text() + " " + isb.text());
  pull(nsb);
  const std::string port = "SwitchLinkDown. port=" + std::to_string(nsb.port);
  ASSERT_TRUE(first->waitForLog(kRouteLog, port));
  ASSERT_TRUE(second->waitForLog(kRouteLog, port));
  ASSERT_TRUE(orvtest::waitUntil([&] { return statusOf(linkTable().at(nsb.key())) == 13; }));
  const int cut = walkRoutes(pulled, wired).cut;
  ASSERT_GT(cut, 0);

  // The master's re-route under way: the route-table writes to one CEC go
  // unanswered, and the master is stopped once every other CEC's repaired
  // words are in, while it still waits on that one.
  const auto cutBefore = walkRoutes(pulled, wired).cutCecs;
  ASSERT_GE(cutBefore.size(), 2u) << "the cable carries the routes of one CEC only";
  const unsigned held = *cutBefore.begin();
  const hwsim::Cec& heldCec = wired.cecs.at(held);
  const std::uint64_t mark = ctl().record().back().index + 1;
  ctl().fault("drop 1000000 type=90 frame=" + std::to_string(heldCec.frame) + " cage=" + std::to_string(heldCec.cage));
  reroute(masterExt, master, cecs());
  EXPECT_TRUE(orvtest::waitUntil([&] { return walkRoutes(pulled, wired).cutCecs == std::set<unsigned>{held}; },
                                 std::chrono::seconds(90)))
      << "the other CECs' deltas";
  bool sent = false;
  for (const HwsimControl::Frame& f : ctl().record(mark))
    sent = sent || (f.major() == 0x40 && f.msgtype() == 90 && f.frame() == heldCec.frame && f.cage() == heldCec.cage);
  EXPECT_TRUE(sent) << "the master began the held CEC's deltas";
  ASSERT_EQ(first->stop(), 0);
  ctl().fault("clear");
  ASSERT_GT(walkRoutes(pulled, wired).cut, 0);

  // The backup takes over and, asked again, writes what is still cut.
  ASSERT_TRUE(second->waitForLog(kRouteLog, "ChangeToSnm. I am now the Master orvd."));
  ASSERT_TRUE(orvtest::waitUntil([&] { return statusOf(linkTable(backupExt, backup).at(nsb.key())) == 13; }))
      << linkTable(backupExt, backup).at(nsb.key());
  reroute(backupExt, backup, cecs());
  EXPECT_TRUE(orvtest::waitUntil([&] { return walkRoutes(pulled, wired).cut == 0 && windowsClosed(); },
                                 std::chrono::seconds(90)))
      << "routes still cut: " << walkRoutes(pulled, wired).cut;
  expectEveryRouteWalks(pulled, wired);
  expectEveryAdapterValid();
  expectNothingLost();
}

}  // namespace
