// The VPD database files a test needs, written through libpellow's writer
// into a temporary root, and small builders of their records.
//
// writeVpdDatabase sets QEL_ROOT of this process to the root while it
// writes (and restores it). Test thread only.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"
#include "vpdRecords.h"

namespace orvtest {

loc_id_t vpdLoc(unsigned type, unsigned frame, unsigned cage, unsigned chip = 0);
fru_stanza vpdFru(const char* ds, const char* pn, const char* fn, const char* cc, const char* yl,
                  const char* sn = "YL10SN000001", const char* ec = "H81234");
chassisVPD switchRecord(unsigned frame, unsigned cage, const mtms& sw);
bpaVPD frameRecord(unsigned frame, const mtms& frameMtms);
smaVPD adapterRecord(unsigned frame, unsigned cage, unsigned chip, const mtms& cec, loc_id_t neighbour);

void writeVpdDatabase(const TempRoot& root, const std::vector<chassisVPD>& chassis,
                      const std::vector<bpaVPD>& bpas, const std::vector<smaVPD>& smas);

}  // namespace orvtest
