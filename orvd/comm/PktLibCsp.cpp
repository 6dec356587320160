// Request builders of the service-processor (CSP) family.
#include "CSP_MSG.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PktLib.h"

namespace {

constexpr std::uint8_t kMajorCsp = 0x40;
constexpr std::uint8_t kMinorCsp = 0x57;

// The CSP requests' cage id: the low byte of the location shifted right by 4.
std::uint8_t cspCageId(loc_id_t loc) { return static_cast<std::uint8_t>((loc.word & 0xff) >> 4); }

}  // namespace

int PktLib::OrvSetEvent(loc_id_t loc, std::uint32_t a, std::uint32_t b) {
  ORV_Glob::Trace("int PktLib::OrvSetEvent (loc_id_t, unsigned int, unsigned int)");
  auto* m = new CSP_MSG;
  // The frame number stands in for the virtual port until the transport
  // replaces it with the CEC's port.
  FillHeader(*m, CSP_ORVSETEVENT, kMajorCsp, kMinorCsp, loc, loc.frame(), cspCageId(loc), 16);
  m->csp.command = 2;
  m->csp.resouce = 1;
  m->csp.opcode = 0x46;
  orv::putBe32(m->csp.b, a);
  orv::putBe32(m->csp.b + 4, b);
  return AddRequest(m, true);
}
