// The MLT register values (switch register 0x92) of one plane size class,
// and the broadcast register values of the adapter ports.
//
// The ideal-table set-up makes one object for the plane's topology and runs
// generateMltEntries and createBcastRegValue on it at once; the MLT download
// of a switch board asks getMltEntry for the board's eight values, one per
// chip position, by the board's switch number within the plane (ISBs are
// numbered first). It only computes and traces.
//
// Owned by the route task's controller. Not thread safe: the route thread
// alone uses it.
#pragma once

#include <cstdint>
#include <vector>

#include "RouteTrace.h"
#include "RouteTypes.h"

struct MltEntry {
  int level = 0;                // selects the entry
  std::uint32_t reg_value = 0;  // the register value
};

class MltGeneration : public routetrace::Logged {
 public:
  explicit MltGeneration(Topology_t _topology, RouteLogging* log = nullptr);

  // Appends the topology's entries (a second call appends them again, which
  // changes no lookup); an unknown topology appends nothing.
  void generateMltEntries();
  // Appends the eight values of switch number `swt` to `mlt`, which keeps
  // what it held. A position whose level has no entry appends nothing, so
  // does a switch number outside 1-24 (TOP_256) or 1-48 (TOP_512), or a
  // topology outside the seven classes.
  void getMltEntry(std::uint16_t swt, std::vector<std::uint32_t>& mlt);
  void createBcastRegValue();
  // Port 0's value for 0, port 1's for any other port.
  std::uint64_t getBcastReg(int port) const { return port == 0 ? bcastreg_port0 : bcastreg_port1; }
  // Writes "MLTEntries.dump" in the working directory (under QEL_ROOT), after
  // generating the entries and the broadcast values. 0, or -1 when the file
  // cannot be written.
  int dumpMltEntries();

  Topology_t getTopology() const { return topology; }
  const std::vector<MltEntry>& entries() const { return mlt_entry; }

 private:
  Topology_t topology;
  std::vector<MltEntry> mlt_entry;
  std::uint64_t bcastreg_port0 = 0;
  std::uint64_t bcastreg_port1 = 0;
};
