// A simulated cluster recorded in the device-database stand-in the way the
// daemon's bring-up records it, for in-process tests of what follows the
// bring-up (topology recognition, network identification, routing) without
// running the switch and adapter exchanges.
//
// recordSwitchSide is what the switch boards' connection reads leave before
// topology recognition: every board's chips and links; chips POWERED_ON,
// or POWERED_OFF with their links for a board that is off; on-board links
// and switch cables between powered boards linked on both ends and
// INITIALIZED; a wrap plug linked to itself and WRAPPED; a cable port facing
// a working adapter of a powered CEC linked one-sided to the adapter (whose
// records do not exist yet) and RCVR_GOOD; any other cable port
// PROBABLY_DISABLED.
//
// recordAdapterSide is what the CECs' link information adds afterwards:
// each fitted adapter of a powered CEC with its records; a broken one
// BAD_SMA with its links; a working one INITIALIZED, its port 0 linked to
// whatever it is cabled to (a switch port, another adapter, itself behind a
// wrap plug; INITIALIZED, the switch end too, or PROBABLY_DISABLED when
// uncabled) and its port 1 linked to its partner adapter.
//
// Both write through the given handle onto the process-wide tables; the
// caller clears them first when it wants a fresh database. Not thread safe.
#pragma once

#include <string>
#include <vector>

#include "ClusterModel.h"
#include "DeviceDB.h"

namespace orvtest {

void recordSwitchSide(const hwsim::ClusterModel& m, DeviceDB& db);
void recordAdapterSide(const hwsim::ClusterModel& m, DeviceDB& db);

// The location of a switch chip or an adapter of the model (type NSB or SMA).
devdb::loc_id_t switchLoc(unsigned frame, unsigned cage, unsigned chip);
devdb::loc_id_t adapterLoc(unsigned frame, unsigned cage, unsigned chip);

// A status the cluster file's comments promise, one per line:
//   # expect link sw:F:C:CHIP:PORT STATUS     (or sma:F:C:ADAPTER:PORT)
//   # expect device sma:F:C:ADAPTER STATUS    (or sw:F:C:CHIP)
struct ExpectedStatus {
  bool link = true;
  devdb::loc_id_t loc;
  unsigned port = 0;
  std::string status;  // the status name, e.g. "MISWIRED"
};
// The expectations of a cluster file's text; a malformed line is skipped.
std::vector<ExpectedStatus> expectedStatuses(const std::string& text);

}  // namespace orvtest
