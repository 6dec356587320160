#include "CSP_MSG.h"

#include <sstream>

#include "OrvEndian.h"
#include "OrvLog.h"

using namespace orv;

namespace {

const char* const kCspNames[] = {"Status   ", "Command  ", "Resource ", "opcode   "};

// Undoes the uid packing of adapter locations (uid stored times 16).
loc_id_t unpackLoc(std::uint32_t word) {
  loc_id_t l(word);
  if (l.type() == SMA) l.setUid(l.uid() >> 4);
  return l;
}

}  // namespace

void CSP_MSG::Decode() {
  if (csp.status != 0) returncode = MSG_CSP_ERR;
}

void CSP_MSG::dump(std::ostream& os) const {
  if (returncode != 0) {
    baseDump(os);
  } else {
    os << "CSP MSG DUMP START: --------------------------------------------\n";
    dumpfields(os, reinterpret_cast<const std::uint8_t*>(&csp) + 4, "bbbb", kCspNames,
               sizeof(csp) - 4);
  }
  os << cspErrText(csp.status) << " : --------------------------------------------" << std::endl;
}

void CSP2_MSG::Decode() {
  if (csp.status != 0) returncode = MSG_CSP_ERR;
}

void CSP2_MSG::dump(std::ostream& os) const {
  if (returncode != 0) {
    baseDump(os);
  } else {
    os << "CSP LARGE MSG DUMP START: ---------------------------------------\n";
    dumpfields(os, reinterpret_cast<const std::uint8_t*>(&csp) + 4, "bbbb", kCspNames,
               sizeof(csp) - 4);
  }
  os << cspErrText(csp.status) << " : --------------------------------------------" << std::endl;
}

GetCECMTMS_MSG::~GetCECMTMS_MSG() {
  machine = nullptr;
  sn = nullptr;
}

bool GetCspSysInfo_MSG::isReady(unsigned int chip) const {
  return (adapter_ready >> (31 - ChipToDev(chip))) & 1u;
}

bool GetSmaLinkInfo_MSG::isPresent(unsigned int chip) const {
  return (SMApresent >> (31 - ChipToDev(chip))) & 1u;
}

bool GetSmaLinkInfo_MSG::isFunctional(unsigned int chip) const {
  return (SMAfunctional >> (31 - ChipToDev(chip))) & 1u;
}

int GetSmaLinkInfo_MSG::Extract(unsigned int i, SMAlink_t& link) const {
  if (i >= smainfo.size()) {
    std::ostringstream os;
    os << "GetSmaLinkInfo_MSG::Extract no link entry " << i << " of " << smainfo.size();
    orvError(os.str());
    return -1;
  }
  const SmaLinkInfo& e = smainfo[i];
  link.link0Timing = (e.link0status >> 24) == 0;
  link.link1Timing = (e.link1status >> 24) == 0;
  link.SMAloc = unpackLoc(static_cast<std::uint32_t>(e.mac0a >> 20));
  link.port0_nbr_loc = unpackLoc(static_cast<std::uint32_t>(e.mac0status));
  link.port1_nbr_loc = unpackLoc(static_cast<std::uint32_t>(e.mac1status));
  link.port0_nbr_port = static_cast<std::uint8_t>((e.mac0status >> 33) & 7);
  link.port1_nbr_port = static_cast<std::uint8_t>((e.mac1status >> 33) & 7);
  link.port0_link_enable = static_cast<std::uint8_t>((e.mac0a >> 57) & 1);
  link.port0_port_enable = static_cast<std::uint8_t>((e.mac0a >> 58) & 1);
  link.port1_link_enable = static_cast<std::uint8_t>((e.mac1a >> 57) & 1);
  link.port1_port_enable = static_cast<std::uint8_t>((e.mac1a >> 58) & 1);
  link.physicalID_reg = static_cast<std::uint16_t>(e.physid >> 16);
  return 0;
}

std::uint64_t GetSmaLinkInfo_MSG::Mac1Status(unsigned int i) const {
  return i < smainfo.size() ? smainfo[i].mac1status : 0;
}

SCOMRegister_MSG::SCOMRegister_MSG() {}

void SmaLinkInfo::fromWire(const std::uint8_t* in) {
  smadevice = getBe32(in + 0);
  chipid = getBe32(in + 4);
  mac0a = getBe64(in + 8);
  mac0b = getBe64(in + 16);
  mac0status = getBe64(in + 24);
  mac1a = getBe64(in + 32);
  mac1b = getBe64(in + 40);
  mac1status = getBe64(in + 48);
  link0status = getBe32(in + 56);
  link1status = getBe32(in + 60);
  physid = getBe32(in + 64);
  pad1 = getBe32(in + 68);
}

void SmaLinkInfo::toWire(std::uint8_t* out) const {
  putBe32(out + 0, smadevice);
  putBe32(out + 4, chipid);
  putBe64(out + 8, mac0a);
  putBe64(out + 16, mac0b);
  putBe64(out + 24, mac0status);
  putBe64(out + 32, mac1a);
  putBe64(out + 40, mac1b);
  putBe64(out + 48, mac1status);
  putBe32(out + 56, link0status);
  putBe32(out + 60, link1status);
  putBe32(out + 64, physid);
  putBe32(out + 68, pad1);
}
