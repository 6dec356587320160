// routeIO, registers: the adapter's MP-available bit and its four broadcast
// registers (SCOM through the CSP), and the MLT registers of a switch
// board's eight chips (JTAG through the board's DCA). Every request carries
// tag 0.

#include "ORV_Glob.h"
#include "PktLib.h"
#include "routeIO.h"
#include "RouteTrace.h"

using routetrace::kLogOnly;
using routetrace::kResult;

namespace {

constexpr std::uint8_t kScomRead = 0;
constexpr std::uint8_t kScomWrite = 1;
constexpr std::uint8_t kScomWriteMasked = 2;

constexpr std::uint32_t kMPavailRegister = 0x6050;
constexpr std::uint64_t kMPavailBit = 1ull << 60;
// The four broadcast registers, 16 apart.
constexpr std::uint32_t kBcastRegisters[4] = {0x28840, 0x28850, 0x28860, 0x28870};

constexpr std::uint8_t kAllChips = 0xFF;
constexpr std::uint32_t kMltRegister = 0x92;

}  // namespace

int routeIO::setMPavail(loc_id_t loc) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "setMPavail - Not SNM, no download");
    return 0;
  }
  trace(loc, kResult, "setMPavail - SNM, downloading.");
  PktLib& pkt = pkt_;
  // Under the mask only bit 60 changes.
  const int rc = pkt.AccessSCOMRegister(loc, kScomWriteMasked, kMPavailRegister, kMPavailBit, kMPavailBit, 0, 0);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "setMPavail done. rc=%d", rc);
  return rc;
}

int routeIO::downloadBcast(loc_id_t loc, std::uint64_t reg, int /*index*/) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "downloadBcast - Not SNM, no download");
    return 0;
  }
  trace(loc, kResult, "downloadBcast - SNM, downloading. Reg value=0x%llx", reg);
  PktLib& pkt = pkt_;
  int rc = 0;
  // Like every SCOM value, `reg` goes most significant byte first, so the
  // registers receive `reg` itself.
  for (std::uint32_t addr : kBcastRegisters) rc = pkt.AccessSCOMRegister(loc, kScomWrite, addr, reg, 0, 0, 0);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "downloadBcast done. rc=%d", rc);
  return rc;
}

int routeIO::uploadBcast(loc_id_t loc, int /*index*/) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "uploadBcast - Not SNM, no upload");
    return 0;
  }
  trace(loc, kResult, "uploadBcast - SNM, uploading.");
  PktLib& pkt = pkt_;
  int rc = 0;
  for (std::uint32_t addr : kBcastRegisters) rc = pkt.AccessSCOMRegister(loc, kScomRead, addr, 0, 0, 0, 0);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "uploadBcast done. rc=%d", rc);
  return rc;
}

unsigned char routeIO::chipMapper(int chip) {
  return chip >= 0 && chip < 8 ? static_cast<unsigned char>(1u << chip) : 0;
}

int routeIO::downloadMLT(loc_id_t loc, std::vector<std::uint32_t>& mlt) {
  if (!ORV_Glob::isaSNM()) {
    trace(loc, kResult, "downloadMLT - Not SNM, no download");
    return 0;
  }
  trace(loc, kResult, "downloadMLT - SNM, downloading.");
  PktLib& pkt = pkt_;
  // Chip i takes mlt[i]; a list of other than eight values comes back at
  // once with code 10.
  const int rc = pkt.SwJtagMulti(loc, kAllChips, kMltRegister, mlt, 0, 0);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "downloadMLT done. rc=%d", rc);
  return rc;
}

int routeIO::uploadMLT(loc_id_t loc) {
  trace(loc, kResult, ORV_Glob::isaSNM() ? "uploadMLT - SNM, uploading." : "uploadMLT -  Not SNM, still uploading");
  PktLib& pkt = pkt_;
  const int rc = pkt.SwJtagRead(loc, kAllChips, {0x34, 0x44, kMltRegister}, 0, 0);
  pkt.QueueRequests(0);
  trace(loc, kResult | kLogOnly, "uploadMLT done. rc=%d", rc);
  return rc;
}
