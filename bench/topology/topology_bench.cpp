// Topology recognition on the device-database stand-in, for the largest
// cluster: 8 planes of 48 switch boards (16 ISBs, 32 NSBs) and 64 CECs with
// an adapter on every plane. Each step runs on the database as the steps
// before it leave it, with the link-entry reads it makes; beside them one
// full read of the link table, the floor of any step that walks it.
//
// QEL_ROOT must name a scratch folder (bench/topology/run sets one): the
// steps write the init log and the event log.
#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <variant>

#include "ClusterDevDB.h"
#include "DeviceDB.h"
#include "InitContext.h"
#include "InitGlobals.h"
#include "ORV_Init.h"
#include "ORV_Startup.h"
#include "ProcessTransport.h"
#include "Wiring.h"

namespace {

const hwsim::ClusterModel& cluster() {
  static const hwsim::ClusterModel m = [] {
    hwsim::GenerateOptions o{32, 64, 8, 1};
    o.seed = 1;
    return std::get<hwsim::ClusterModel>(hwsim::generateCluster(o));
  }();
  return m;
}

enum class Stage { Recorded, Planes, Recognised, Adapters };

// A fresh bring-up context and an init object on it.
struct FreshInit {
  InitContext context{InitContext::Fresh{}, orvtest::processTransport()};
  ORV_Init core{context};
};

// A fresh database and init object, brought as far as `stage`.
std::unique_ptr<FreshInit> prepare(Stage stage) {
  orvStartup();
  initCoreStartup(orvtest::processTransport());
  auto init = std::make_unique<FreshInit>();
  DeviceDB& devDB = init->context.devDB;
  orvtest::recordSwitchSide(cluster(), devDB);
  if (stage == Stage::Recorded) return init;
  const int planes = init->core.topology.findConnectedComponents();
  if (stage == Stage::Planes) return init;
  init->core.topology.recognizeTopologies(planes);
  if (stage == Stage::Recognised) return init;
  orvtest::recordAdapterSide(cluster(), devDB);
  return init;
}

void setCounters(benchmark::State& state) {
  state.counters["link_entries"] = static_cast<double>(DeviceDB::num_sw_links + DeviceDB::num_sma_links);
  state.counters["boards"] = static_cast<double>(cluster().switches.size());
}

void BM_ListLinkTable(benchmark::State& state) {
  auto init = prepare(Stage::Adapters);
  for (auto _ : state) {
    std::list<LinkTblEntry> links;
    init->core.devDB.ListLinkTblEntry(links);
    benchmark::DoNotOptimize(links.size());
  }
  setCounters(state);
}
BENCHMARK(BM_ListLinkTable)->Unit(benchmark::kMillisecond);

void BM_FindConnectedComponents(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto init = prepare(Stage::Recorded);
    state.ResumeTiming();
    benchmark::DoNotOptimize(init->core.topology.findConnectedComponents());
  }
  setCounters(state);
}
BENCHMARK(BM_FindConnectedComponents)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RecognizeTopologies(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto init = prepare(Stage::Planes);
    state.ResumeTiming();
    benchmark::DoNotOptimize(init->core.topology.recognizeTopologies(8));
  }
  setCounters(state);
}
BENCHMARK(BM_RecognizeTopologies)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdNetworks(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto init = prepare(Stage::Adapters);
    state.ResumeTiming();
    benchmark::DoNotOptimize(init->core.topology.idNetworks(8));
  }
  setCounters(state);
}
BENCHMARK(BM_IdNetworks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
