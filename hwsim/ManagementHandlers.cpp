// The hardware server's own requests: registration of a console and the
// enumeration of the BPA and CSP ports.

#include "OrvEndian.h"
#include "Dispatch.h"
#include "Simulator.h"

namespace hwsim {

namespace {

constexpr std::size_t kRegistrationLength = 16;  // address, seconds, microseconds, class mask

// Registration: the console's entry (its address and start time as it
// gives them) joins the list at the end, or is renewed in place; the answer
// is the whole list, and the change goes to every registered console.
Answer registration(RequestContext& ctx) {
  const std::vector<std::uint8_t>& p = ctx.payload();
  if (p.size() < kRegistrationLength) return Answer::error(ctx.header(), kHsErrBadFrame);
  RegEntry e;
  e.ip = orv::getLe32(&p[0]);
  e.sec = orv::getLe32(&p[4]);
  e.usec = orv::getLe32(&p[8]);
  Simulator& sim = ctx.simulator();
  sim.registerConsole(ctx.console(), e);
  ctx.sendAsync(sim.registrationAsync());
  return Answer::good(ctx.header(), sim.registrationPayload());
}

Answer portList(RequestContext& ctx, const std::vector<std::uint32_t>& ports) {
  std::vector<std::uint8_t> p;
  for (std::uint32_t v : ports) orv::appendLe32(p, v);
  return Answer::good(ctx.header(), std::move(p));
}

Answer queryBpas(RequestContext& ctx) { return portList(ctx, ctx.model().bpaPorts()); }
Answer queryCsps(RequestContext& ctx) { return portList(ctx, ctx.model().cspPorts()); }

}  // namespace

// Registration and queries are answered whatever the message type byte
// holds: other clients fill the correlator differently.
void addManagementHandlers(Dispatch& table) {
  table.add(kMajorRegister, kMinorRegister, Dispatch::kAnyType, registration);
  table.add(kMajorQuery, kMinorQueryBpas, Dispatch::kAnyType, queryBpas);
  table.add(kMajorQuery, kMinorQueryCsps, Dispatch::kAnyType, queryCsps);
}

}  // namespace hwsim
