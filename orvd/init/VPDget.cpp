// VPD collection jobs, without their reads.
#include "VPDget.h"

#include <algorithm>

constinit buildVPD vb;

bool VPDget::weCare(std::uint8_t fru) {
  return (fru >= 0x80 && fru <= 0x83) || (fru >= 0x88 && fru <= 0x8A) ||
         (fru >= 0x90 && fru <= 0x91) || (fru >= 0xA0 && fru <= 0xAF) || fru == 0xE8;
}

void VPDget::sendVPDreads() { reads_initiated = true; }

int VPDget::handleVPDresp(MSG*) {
  if (ack_count > 0) --ack_count;
  return 0;
}

int VPDget::riserCardPlugged(int riser, int plugged) {
  if (riser < 0 || riser > 15 || reads_initiated) return 0;
  auto id = static_cast<std::uint8_t>(0xA0 + riser);
  auto at = std::find(FRUids.begin(), FRUids.end(), id);
  if (plugged == 1 && at == FRUids.end())
    FRUids.push_back(id);
  else if (plugged == 0 && at != FRUids.end())
    FRUids.erase(at);
  return 0;
}

void buildVPD::updateLocid(loc_id_t) {}
